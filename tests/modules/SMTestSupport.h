// Test support of the general module TSM: the school and its folders of the re-enrolment tests
// (a fresh fixture database, Path and Temp, the production module served by apit8-host), the
// deployment lists and settings TSM reads, and HTTP calls of TSM.
//
//   EscolaSM escola;                               // database and folders, host not started
//   escola.exec("insert into pais ...");           // rows before the first call
//   HttpResult r = escola.get("Busca/pais");       // starts the host on first use
//
// With Road::Tcp the school's database is a fresh fixture copy on the tests' Firebird server
// (apiT8.ini Server=127.0.0.1, deploy.ini [Database] from the server's settings), which several
// requests and the tests' own connection use at once; exec and scalar then leave the host
// running, and the records go in through exec (the re-enrolment builders of mo() write to the
// embedded database only). A test of that road skips without the server (tcpSemServidor), and
// `segundoHost()` serves the same module folder, and so the same database, beside the first.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "enrolment/MOTestSupport.h"

namespace apit8::testing::sm {

// The deployment lists of the tests (deploy.ini [TSM]).
inline constexpr const char* kListas =
    "[TSM]\n"
    "BuscaTables=pais, profissao,ESTADOCIVIL;categoriacotidiano,semtabela\n"
    "Generators=auto_aluno,auto_pessoa, AUTO_TITULO\n"
    "DeleteTables=alunoobservacao,alunoarquivos,forms\n";

using db::testing::Road;

// True (and the reason given to GTEST_SKIP) when the tests' Firebird server is not running.
bool tcpSemServidor();

class EscolaSM {
 public:
  // `deployExtra`: more deploy.ini text after the lists.
  explicit EscolaSM(const std::string& deployExtra = {}, Road road = Road::Embedded);
  ~EscolaSM();

  void exec(const std::string& sql);
  std::string scalar(const std::string& sql);
  // apiT8.ini: the school's database, Path and Temp, then `extra` (another section).
  void apiIni(const std::string& extra) { escola_.apiIni(apiIniPadrao() + extra); }

  // Calls of TSM (the path below the class, already percent-encoded).
  HttpResult get(const std::string& path);
  HttpResult post(const std::string& resource, const std::string& body);

  // The school's builders and the host, for calls under another account.
  mo::EscolaMO& mo() { return escola_; }
  // A second apit8-host on the module folder (Road::Tcp only), started on first use.
  ModuleHost& segundoHost();
  // The school database's connection settings (Road::Tcp only), for a connection of the test's own.
  const db::ConnectionParams& params() const;

  void stop() {
    segundo_.reset();
    escola_.stop();
  }
  std::filesystem::path folder() const;  // the module's folder
  std::filesystem::path dados() const;   // [DADOS] Path
  std::string logText() const { return escola_.logText(); }

 private:
  std::string apiIniPadrao() const;
  db::Connection& tcp();

  mo::EscolaMO escola_;
  std::unique_ptr<db::testing::FreshDatabase> servidor_;  // Road::Tcp: the school's database
  std::unique_ptr<db::Connection> conexao_;              // the tests' connection to it
  std::unique_ptr<ModuleHost> segundo_;
};

}  // namespace apit8::testing::sm
