// Test support of the web-portal module: the re-enrolment tests' school (a fresh fixture database
// served by the test module through apit8-host, see enrolment/MOTestSupport.h), calls of Tnurnet,
// the pinned day of the service's clock, and one builder per kind of school record.
//
//   EscolaPortal escola;                                   // a fresh database, host not started
//   escola.aluno({.codigo = 101, .senhaNet = "12345"});
//   escola.matricula({.aluno = 101});
//   HttpResult r = escola.post("LoginT", R"({"Escola":"1","Codigo":"101","SenhaNet":"12345"})");
//
// The portal's MySQL database points at a port where nothing listens unless the test hands the
// real server to the constructor: an operation that opened it would fail.
//
// With `.banco = Road::Tcp` the school database is a fresh fixture on the tests' Firebird server
// (./run test starts it; without it the constructor throws, so a test skips first when
// db::testing::firebirdServer() is empty), reached by the module over TCP; the host keeps
// running while the records are written. Instalments (`parcela`) are for the embedded road only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "enrolment/MOTestSupport.h"
#include "platform/db/Connection.h"
#include "platform/json/Json.h"

namespace apit8::testing::portal {

using mo::Texto;

// The current year of the service's clock as the tests pin it, and dates in it.
inline constexpr const char* kAno = "2026";

struct Curso {  // a course with its course group
  int id = 1;
  std::string codigo = "5ANO";
  std::string descricao = "5º ANO";
  Texto ciclo = "2";
  int grupo = 1;
  std::string codigoDoGrupo = "EF1";
  std::string descricaoDoGrupo = "ENSINO FUNDAMENTAL I";
};

struct Aluno {  // a row of aluno
  int codigo = 101;
  std::string nome = "ANA CLARA SOUZA";
  Texto sexo = "F";
  Texto nascimento = "2010-03-07";  // yyyy-mm-dd
  Texto senhaNet = "12345";
  Texto anoConclusao = std::nullopt;
  Texto colacaoDeGrau = std::nullopt;  // yyyy-mm-dd
};

struct Matricula {  // an enrolment (alunoletivo)
  int aluno = 101;
  std::string ano = kAno;
  int curso = 1;
  Texto turma = "A";
  Texto afastamento = std::nullopt;  // yyyy-mm-dd
};

struct Contratante {  // a person as the contracting party of a student
  int pessoa = 501;
  int aluno = 101;
  std::string ano = kAno;
  Texto senhaNet = "99999";
  Texto email = "maria@familia.example";
};

struct Bloqueio {  // a pedagogic block with its reason
  int id = 1;
  int aluno = 101;
  int motivo = 1;
  Texto bd = "B";
};

struct Tarefa {  // a row of the homework diary
  int id = 1;
  std::string data = std::string(kAno) + "-03-10 08:00:00";
  int curso = 1;
  Texto turma = "A";
  Texto disciplina = "POR";  // its code; its id is looked up
  Texto tarefa = "Ler o capítulo 1";
  Texto casaSala = "C";
  Texto conteudo = "Conteúdo";
  Texto casa = std::nullopt;
  Texto sala = std::nullopt;
  std::string situacao = "I";
};

struct Aviso {  // a notice of the portal (MySQL vejamais)
  int escola = 1;
  std::string descricao = "AVISO";
  std::string dataHora = "2026-03-10 08:00:00";
  int curso = 0;
  Texto grupo = std::nullopt;
  Texto turma = std::nullopt;
  std::string link = "https://escola.example/aviso";
};

class EscolaPortal {
 public:
  struct Options {
    // The MySQL server of the notices (none: a port where nothing listens).
    std::optional<db::ConnectionParams> portal = std::nullopt;
    db::testing::Road banco = db::testing::Road::Embedded;
    std::string deployExtra{};  // more of deploy.ini
    std::vector<std::string> lancador{};  // what runs the host (see ModuleHost::Options::launcher)
  };
  explicit EscolaPortal(std::optional<db::ConnectionParams> portal = std::nullopt);
  explicit EscolaPortal(Options options);

  // Records (embedded: the host is stopped first).
  void exec(const std::string& sql);
  std::string scalar(const std::string& sql);
  void codigoDaEscola(int codigo);  // config.codigo
  void curso(const Curso& c);
  void aluno(const Aluno& a);
  void matricula(const Matricula& m);
  void contratante(const Contratante& c);
  void bloqueio(const Bloqueio& b);
  void disciplina(int id, const std::string& codigo, const std::string& descricao);
  void tarefa(const Tarefa& t);
  // An instalment (see mo::Parcela; of the year kAno unless it names one); its id.
  int parcela(mo::Parcela p);
  void aviso(const Aviso& a);  // on the portal's database

  // Calls of Tnurnet (the path below the class).
  HttpResult get(const std::string& path);
  HttpResult post(const std::string& resource, const std::string& body);
  // Pins the day of the service's clock (yyyy-mm-dd) for every later call.
  void hoje(const std::string& dia);

  // Stops the host (it starts again, with the environment as it is then, at the next call).
  void reiniciar() {
    mo_.stop();
    fixarDeNovo_ = true;
  }
  mo::EscolaMO& mo() { return mo_; }
  const std::optional<db::ConnectionParams>& portal() const { return portal_; }

 private:
  HttpResult chamar(const std::string& verb, const std::string& path, const std::string& body);
  db::Connection& servidor();

  // On the Tcp road: the school database on the server and the tests' connection to it.
  std::unique_ptr<db::testing::FreshDatabase> noServidor_;
  std::unique_ptr<db::Connection> semente_;
  mo::EscolaMO mo_;
  std::optional<db::ConnectionParams> portal_;
  std::optional<std::string> dia_;
  bool fixarDeNovo_ = false;
};

// An answer's body as JSON; the texts of one key of every object of a list.
json::Value corpo(const HttpResult& r);
std::vector<std::string> valores(const json::Value& lista, const char* chave);
// The keys of an object, in order.
std::vector<std::string> chaves(const json::Value& objeto);

// A text as an SQL literal: NULL, or quoted with its quotes doubled.
std::string literal(const Texto& t);

// The portal's MySQL database on the tests' MariaDB server; nullopt without the services.
std::optional<db::ConnectionParams> bancoDoPortal();

}  // namespace apit8::testing::portal
