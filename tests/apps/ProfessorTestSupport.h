// Test support of the teachers' app module: a fresh school database, the production module
// served by apit8-host on it, HTTP calls of TsmProfessor, and one builder per kind of school row.
//
//   EscolaDeTeste escola;                                   // fresh database, host not started
//   escola.professor({.usuario = 20, .funcionario = 21});   // rows before the first call
//   HttpResult r = escola.get("getTurmas/20");             // starts the host on first use
//
// The embedded database is opened by one process at a time: the builders and `scalar` stop the
// host first and use a connection of the tests' own, which is closed when the host starts again
// at the next call. With `.banco = Road::Tcp` the database is on the tests' Firebird server
// (./run test starts it; without it the constructor throws, so a test skips first when
// db::testing::firebirdServer() is empty): the host keeps running while the tests write, and a
// second host may serve the same module folder and database (`segundoHost`).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../host/ModuleHost.h"
#include "../platform/db/DbTestSupport.h"

namespace apit8::testing::professor {

using NullableText = std::optional<std::string>;

// The synthetic stored-password alphabets of the tests (deploy.ini [Crypto]).
std::string cryptoIni();
// The stored form of a password under those alphabets (the module's own encoding).
std::string senhaGravada(const std::string& senha);
// A text as an SQL literal ('...' with quotes doubled), or null.
std::string lit(const NullableText& text);
std::string lit(const char* text);
// A whole number as an SQL literal, or null.
std::string num(std::optional<long long> n);
// The current school year of the fixture (conf id 24).
std::string anoAtual();
// A date of the current school year as "yyyy-mm-dd".
std::string dataDoAno(int mes, int dia);
// Today plus `dias` as "yyyy-mm-dd".
std::string hojeMais(int dias);
// Weekday of a "yyyy-mm-dd" date, 1 Sunday .. 7 Saturday.
int diaDaSemana(const std::string& data);

struct Professor {
  int usuario = 20;
  int funcionario = 20;
  std::string nome = "ANA PAULA SOUZA";
  NullableText apelido = "Prof. Ana";
  NullableText email = "ana.souza@escola.example";
  NullableText senha = std::nullopt;  // stored form, as the column holds it
  std::string ativo = "S";
  bool comFuncionario = true;
};

struct Curso {
  int id = 1;
  std::string codigo = "5ANO";
  std::string descricao = "5º Ano";
  NullableText descricaodoc = std::nullopt;
  NullableText turno = "M";
  NullableText ciclo = "2";
  NullableText serie = "5";
  NullableText ativo = "S";
  NullableText dtinicio = std::nullopt;
  NullableText dtfim = std::nullopt;
};

struct Disciplina {
  int id = 1;
  std::string codigo = "POR";
  std::string descricao = "LÍNGUA PORTUGUESA";
  NullableText nota = "S";
  NullableText d1 = std::nullopt;
};

struct CursoDisciplina {
  int id = 1;
  int idCurso = 1;
  std::string disciplina = "POR";
  int idDisciplina = 1;
  NullableText ano = std::nullopt;  // default: the current school year
  std::optional<long long> formula = 1;
  NullableText notaconceito = "N";
};

struct Matricula {
  int aluno = 101;
  NullableText ano = std::nullopt;  // default: the current school year
  int idCurso = 1;
  std::string curso = "5ANO";
  NullableText turma = "A";
  NullableText nro = "001";
  NullableText confirmado = "S";
  NullableText dtafastamento = std::nullopt;
};

struct Aula {  // one timetable slot
  int idCurso = 1;
  std::string turma = "A";
  NullableText ano = std::nullopt;  // default: the current school year
  std::string datai;
  int aula = 1;
  std::string horai = "07:30:00";
  std::string horaf = "08:20:00";
  std::vector<NullableText> disc = std::vector<NullableText>(7);          // Sunday first
  std::vector<std::optional<long long>> professor = std::vector<std::optional<long long>>(7);
};

class EscolaDeTeste {
 public:
  // The production module, or the tests' module (the same classes and the tests' own, such as
  // TTeste/estatisticasDoBanco).
  enum class Modulo { Producao, Teste };
  struct Options {
    std::string deployExtra;  // more deploy.ini text (mail settings, ...)
    db::testing::Road banco = db::testing::Road::Embedded;
    Modulo modulo = Modulo::Producao;
    int portaDoHost = 0;  // on the server: the host reaches it on this port (a proxy's), not its own
  };
  EscolaDeTeste();
  explicit EscolaDeTeste(Options options);
  ~EscolaDeTeste();

  // Rows (the host is stopped first).
  void exec(const std::string& sql);
  std::string scalar(const std::string& sql);
  void tipoCliente(const std::string& valor);
  void professor(const Professor& p);
  void curso(const Curso& c);
  void disciplina(const Disciplina& d);
  // A formula record whose weights 3 and 4 are given (-1: unit not used).
  void formula(int codigo, int peso3, int peso4);
  void cursoDisciplina(const CursoDisciplina& cd);
  void atribuirCurso(int funcionario, int idCurso, const std::string& curso, const NullableText& turma,
                     const NullableText& ano = std::nullopt);
  void atribuirDisciplina(int funcionario, int idCursoDisciplina, const NullableText& ano = std::nullopt);
  void aluno(int codigo, const std::string& nome);
  void matricula(const Matricula& m);
  void aula(const Aula& a);

  // Calls of TsmProfessor (the path below the class, already percent-encoded).
  HttpResult get(const std::string& path);
  HttpResult post(const std::string& method, const std::string& body);
  // The same call on a host of one's choice (host() or segundoHost()).
  static HttpResult post(const ModuleHost& em, const std::string& method, const std::string& body);
  // A call of any class of the module (the path below "/datasnap/rest/") on a host of one's choice.
  static HttpResult chamar(const ModuleHost& em, const std::string& verb, const std::string& path,
                           const std::string& body = {});

  // The statements the host's database layer has run so far, and the catalogue reads among
  // them (Modulo::Teste only).
  struct Comandos {
    long long executados = 0;
    long long doCatalogo = 0;
  };
  Comandos comandos();

  ModuleHost& host();
  // Another apit8-host process on the same module folder, so on the same database (Road::Tcp only).
  ModuleHost& segundoHost();
  void stop();
  // Leaves the database file to another process: the host stopped, the tests' connection closed.
  void soltar();
  const db::ConnectionParams& params() const { return db_.params(); }
  std::string logText() const;

 private:
  db::Connection& seed();

  db::testing::Road banco_;
  db::testing::FreshDatabase db_;
  std::unique_ptr<db::Connection> seed_;  // the tests' own connection (embedded: while the host is stopped)
  std::unique_ptr<ModuleHost> host_;
  std::unique_ptr<ModuleHost> segundo_;
  bool running_ = false;
  std::filesystem::path biblioteca_;
};

}  // namespace apit8::testing::professor
