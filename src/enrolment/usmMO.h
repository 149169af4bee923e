// Server module TsmMO: the online enrolment and re-enrolment site.
//
// The REST class TsmMO is served by one C++ class per feature, each derived from the frame class
// TsmMO below (its two connections, the school settings, the change log, the body rules), as
// TsmProfessor is (see apps/usmProfessor.h for how to add an operation):
//
//   feature            class                   its queries (src/forms)   its tests (tests/enrolment)
//   connection tests   TsmMO                   smMO                      test_usmMOFrame
//   acceptance log     TsmMOLogRematricula     smMOLogRematricula        test_usmMOLogRematricula
//   student dashboard  TsmMOAluno              smMOAluno (+ smMO)        test_usmMOAluno
//   card payments      TsmMOCartao             smMOCartao                test_usmMOCartao
//   data updates       TsmMOAtualizacao        smMOAtualizacao           test_usmMOAtualizacao
//   full-time plan     TsmMOIntegral           smMOIntegral              test_usmMOIntegral
//   fee link step      TsmMOQorStep3           smMOQorStep3              test_usmMOQorStep3
//   document downloads TsmMOTextos             smMOTextos                test_usmMOTextos
//   bank-slip payment  TsmMOBoleto             smMOBoleto                test_usmMOBoleto
//   eligibility        TsmMOValidaDados        smMORematricula (+ smMO)  test_usmMORematricula
//   year's choices     TsmMOEscolhas           smMORematricula           test_usmMORematricula
//   debts and fee      TsmMODebitos            smMORematricula           test_usmMORematricula
//   confirmation       TsmMOMatricula          smMOMatricula, smMOToken  test_usmMOMatricula
//   token acceptance   TsmMOAceite             smMOToken                 test_usmMOAceite
//
// Bodies: keys are case-sensitive and never trimmed, every value is read as text (a string's
// characters, a number's literal as written) with `texto`/`textoOpcional`; a missing key or a
// list or object where a text is read is refused on the operation's road (registered once:
// Road::Message400 for the operations with an answer of their own, Road::Rest500 for the others).
// The site's copy of a body before it is read (written with escapes and read again) holds the same
// keys and values, so bodies are read as they arrive.
#pragma once

#include <chrono>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "forms/smMO.h"
#include "platform/rest/ServerClass.h"
#include "shared/Frame.h"

namespace apit8 {

class TsmMO : public frame::Module, public forms::smMO {
 public:
  TsmMO();

  // The REST class: the frame's operations and those of every feature.
  static rest::ServerClass serverClass();

  // Connection handlers: the databases of apiT8.ini at every connect, and a log line per error.
  void ConexaoBeforeConnect(db::Connection& sender);
  void ConexaoError(db::Connection& sender, const db::EDatabaseError& error);
  void BD002BeforeConnect(db::Connection& sender);
  void BD002Error(db::Connection& sender, const db::EDatabaseError& error);

  // GET Teste: 200 [{"RETORNO": "aberto:dd/mm/yyyy hh:nn:ss"}], Conexao closed after.
  Answer Teste();
  // GET TesteBD002: 200 "Ok!", or 404 with the message of the second database's failure.
  Answer TesteBD002();

  // --- School settings of one database (each read runs its query) ---
  class Configuracao {
   public:
    explicit Configuracao(db::Connection& conexao) : form_(conexao) {}
    // A row of conf; a NULL column is nullopt. nullopt when there is no row of that id.
    struct Linha {
      std::optional<std::string> chave, valor;
    };
    std::optional<Linha> conf(int id);
    // conf 12: the re-enrolment school year, from the column the operation names (both hold it).
    // Raises when the row is missing or the column is blank.
    enum class Coluna { Chave, Valor };
    std::string anoRematricula(Coluna coluna);
    // conf 14 `valor`: the user (usuario.codigo) as which online enrolment acts; nullopt when
    // the row or its value is missing.
    std::optional<std::string> usuarioOnline();
    // The same as a number; nullopt also when it is not a whole number.
    std::optional<long long> usuarioOnlineNumero();
    // conf 12 `chave` as text, the year of the documents' keys; "" when the row or value is missing.
    std::string anoDaChave();
    // The one row of config: the school's code and the item of consumption of the
    // pre-enrolment fee (nullopt when NULL). Raises when the table is empty.
    struct Config {
      int codigo = 0;
      std::optional<int> icPrematricula;
    };
    Config config();

   private:
    forms::smMOConf form_;
  };

  // --- The change log: the student's pending notice of registration changes (QryLog) ---
  class AvisoDeAlteracoes {
   public:
    explicit AvisoDeAlteracoes(db::Connection& conexao) : conexao_(conexao), form_(conexao) {}
    // The notice text of the student's first row (NULL as ""); nullopt when it has none.
    std::optional<std::string> ler(std::int64_t codigo);
    // Posts the student's row: edits the first row, or inserts one when there is none, with
    // `obs`, operador -1 and tag "999999". Every post is committed at once: inside a transaction
    // the transaction is committed and kept open, so the row stays when a later step fails;
    // outside one the posts of a student take turns, so that posts at the same moment insert one
    // row.
    void post(std::int64_t codigo, const std::optional<std::string>& obs);

   private:
    db::Connection& conexao_;
    forms::smMOLog form_;
  };

 protected:
  Configuracao& conf();     // of Conexao
  Configuracao& conf002();  // of BD002
  AvisoDeAlteracoes& QryLog();

  // A body value as a whole number (32 bits, as the tables keep codes and keys); a text that is
  // none raises the body's error, answered on the operation's road.
  static std::int64_t inteiro(std::string_view nome, const std::string& texto);
  static std::int64_t chaveInteira(const json::Value& corpo, std::string_view nome) {
    return inteiro(nome, texto(corpo, nome));
  }

 private:
  std::optional<Configuracao> conf_, conf002_;
  std::optional<AvisoDeAlteracoes> log_;
};

// deploy.ini [ReEnrolment] SiteURL without its trailing "/"; "" when it is not set.
std::string enderecoDoSiteDaRematricula();
// The slip login link of a page of the re-enrolment site ("/Rematricula", "/rematricula-qor"):
// the site's login page reads the school's code, the student and the contracting party's web
// password from it, so it never goes to the log.
std::string linkDeLoginDoBoleto(const std::string& site, std::string_view pagina, const std::string& codEscola,
                                const std::string& codigo, const std::string& pSenhaNet);
// Files a link among the student's files once per description, by the statements of
// forms::arquivos (`conta`: kContaArquivo, `inclui`: kIncluiArquivo); the link is made only for a
// new row. Calls for one student and description take turns (chaveDaVez "alunoarquivos", on any
// host), so of calls at the same moment one files the row and the others find it. Called outside
// any transaction of the connection.
void arquivarLinkUmaVez(db::Query& conta, db::Query& inclui, long long codigo, const std::string& descricao,
                        const std::function<std::string()>& link, const std::optional<std::string>& usuario);
// The key of a turn (db::runInTurn) of the re-enrolment's once-only writes: `escrita`, then each
// part after a ":", whole (a key of any length is one: db::runInTurn takes any text).
std::string chaveDaVez(std::string_view escrita, std::initializer_list<std::string_view> partes);
// When a request that finds the slip's registration or the contract claimed by another request
// stops waiting for it (deploy.ini [ReEnrolment] ClaimWaitSeconds from now).
std::chrono::steady_clock::time_point fimDaEsperaPelaVez();

}  // namespace apit8
