// Test support of the re-enrolment module: a module folder with two fresh fixture databases (the
// school's and its second database, both made by scripts/fixturedb.sh), its document folders
// (Temp and Path/Textos), the module served by apit8-host, HTTP calls of TsmMO, and one builder
// per kind of school record.
//
//   EscolaMO escola;                                    // both databases, host not started
//   escola.aluno({.codigo = 101, .nome = "ANA"});       // rows before the first call
//   HttpResult r = escola.post("Aluno", R"({"Codigo":"101"})");  // starts the host on first use
//
// The embedded engine lets one process open a database file: the builders and `scalar` stop the
// host first and use connections of the tests' own, closed again when the host starts at the
// next call. apiT8.ini is read again by the module at every connect, so `apiIni` changes it for
// the next call without a restart.
//
// With `.road = Road::Tcp` both databases are on the tests' Firebird server (the services of
// ./run test; `servidorFirebird()` says whether it is there): the builders and `scalar` then run
// beside the running host, and `segundoHost()` serves the same module folder, and so the same
// databases, from a second apit8-host process. `aoMesmoTempo` starts identical requests together.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../host/ModuleHost.h"
#include "../platform/db/DbTestSupport.h"

namespace apit8::testing::mo {

using Texto = std::optional<std::string>;

// The re-enrolment year of the fixture (conf 12 `chave` and `valor`): next year.
std::string anoRematricula();
// Today plus `dias` as "yyyy-mm-dd".
std::string hojeMais(int dias);

// Which of the two databases a record goes to.
enum class Banco { Escola, Segundo };

struct Aluno {  // a student and, unless told otherwise, the year row of the re-enrolment year
  int codigo = 101;
  std::string nome = "ANA CLARA SOUZA";
  bool comLetivo = true;
  Texto ano = std::nullopt;  // default: the re-enrolment year
  std::optional<int> idCurso = 1;
  Texto curso = "5ANO";
  Texto turma = "A";
  Texto confirmado = "N";
  std::optional<int> idCursoMensalidade = std::nullopt;  // the year row's plan
};

struct Parcela {  // an instalment (financeiro)
  std::optional<int> id = std::nullopt;  // default: from the generator
  int aluno = 101;
  Texto ano = std::nullopt;  // default: the re-enrolment year
  std::string parcela = "01";
  int itemDeConsumo = 0;
  std::string vencimento = hojeMais(30);  // yyyy-mm-dd
  std::string valor = "1000.00";
  Texto baixa = std::nullopt;  // date paid, yyyy-mm-dd
  Texto bolsa = std::nullopt;
  std::optional<int> acordo = std::nullopt;
};

struct Contratante {  // a person as the contracting party of a student in a year
  int id = 501;
  int aluno = 101;
  Texto ano = std::nullopt;  // default: the re-enrolment year
  std::string nome = "MARIA SOUZA";
  Texto documento = "12345678901";
  Texto email = "maria@familia.example";
  Texto celular = "71999990000";
};

struct Plano {  // a fee plan of a course and year, with its instalments
  int id = 1;
  std::string descricao = "PLANO ANUAL";
  Texto ano = std::nullopt;  // default: the re-enrolment year
  std::string curso = "5ANO";
  struct Mensalidade {
    std::string parcela;
    std::string valor;
    int ic = 0;
  };
  std::vector<Mensalidade> mensalidades = {{"01", "1000.00"}};
};

class EscolaMO {
 public:
  enum class Modulo { Producao, Teste };  // the module the host serves (Teste: with test classes)
  struct Options {
    Modulo modulo = Modulo::Producao;
    bool segundoBanco = true;  // [BD002] names the second database
    std::string deployExtra{};  // more of deploy.ini (sections may repeat: they add their keys)
    std::filesystem::path pastaDeTrabalho{};  // the host's working directory (none: the test's)
    db::testing::Road road = db::testing::Road::Embedded;  // Tcp: the databases on the test server
    std::vector<std::string> lancador{};  // what runs the host (see ModuleHost::Options::launcher)
    bool guardarErros = false;            // the host's standard error kept for erros()
    std::vector<std::string> opcoesDoHost{};  // more options for apit8-host ("--threads", "4")
  };
  EscolaMO();
  explicit EscolaMO(Options options);
  ~EscolaMO();

  // Records (the host is stopped first).
  void exec(const std::string& sql, Banco banco = Banco::Escola);
  std::string scalar(const std::string& sql, Banco banco = Banco::Escola);
  void aluno(const Aluno& a, Banco banco = Banco::Escola);
  // The instalment's id.
  int parcela(const Parcela& p, Banco banco = Banco::Escola);
  void contratante(const Contratante& c, Banco banco = Banco::Escola);
  void plano(const Plano& p, Banco banco = Banco::Escola);

  // apiT8.ini as the module reads it at the next connect (a text that lacks something of the one
  // before is left alone, while the host runs, until the module takes it: see test::saveSettings).
  std::string apiIniPadrao() const;  // both databases (or only the school's), Path and Temp
  void apiIni(const std::string& text);

  // Calls of TsmMO (the path below the class, already percent-encoded), and of any class.
  HttpResult get(const std::string& path);
  HttpResult post(const std::string& resource, const std::string& body);
  HttpResult call(const std::string& verb, const std::string& path, const std::string& body = {});
  // A call through the given host (host() or segundoHost()).
  HttpResult call(const ModuleHost& por, const std::string& verb, const std::string& path,
                  const std::string& body = {});

  ModuleHost& host();
  // A second apit8-host process on the same module folder (Road::Tcp only), started on first use.
  ModuleHost& segundoHost();
  void stop();
  std::filesystem::path temp() const;    // [DADOS] Temp
  std::filesystem::path textos() const;  // [DADOS] Path + "Textos"
  std::string logText() const;  // log.log as UTF-8
  std::string erros() const;     // what the host wrote on standard error (guardarErros)
  const db::ConnectionParams& params(Banco banco = Banco::Escola) const;

 private:
  db::Connection& seed(Banco banco);

  Options options_;
  db::testing::FreshDatabase escola_;
  db::testing::FreshDatabase segundo_;
  std::unique_ptr<db::Connection> seedEscola_, seedSegundo_;
  std::unique_ptr<ModuleHost> host_;
  std::unique_ptr<ModuleHost> segundoHost_;
  bool running_ = false;
};

// Whether the tests' Firebird server is there (the Road::Tcp schools need it).
bool servidorFirebird();

// Runs `pedido(0)` ... `pedido(n - 1)` each on a thread of its own, started together (a latch),
// and gives their answers in that order; a request that fails on the client's side (no answer
// in time) is status 0 with the failure in the body.
std::vector<HttpResult> aoMesmoTempo(int n, const std::function<HttpResult(int)>& pedido);

// The ids of the members of an answer object, in order (repeated names kept).
std::vector<std::string> chaves(const std::string& objectText);

}  // namespace apit8::testing::mo
