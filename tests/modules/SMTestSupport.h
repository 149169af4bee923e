// Test support of the general module TSM: the school and its folders of the re-enrolment tests
// (a fresh fixture database, Path and Temp, the production module served by apit8-host), the
// deployment lists and settings TSM reads, and HTTP calls of TSM.
//
//   EscolaSM escola;                               // database and folders, host not started
//   escola.exec("insert into pais ...");           // rows before the first call
//   HttpResult r = escola.get("Busca/pais");       // starts the host on first use
#pragma once

#include <filesystem>
#include <string>

#include "enrolment/MOTestSupport.h"

namespace apit8::testing::sm {

// The deployment lists of the tests (deploy.ini [TSM]).
inline constexpr const char* kListas =
    "[TSM]\n"
    "BuscaTables=pais, profissao,ESTADOCIVIL;categoriacotidiano,semtabela\n"
    "Generators=auto_aluno,auto_pessoa, AUTO_TITULO\n"
    "DeleteTables=alunoobservacao,alunoarquivos,forms\n";

class EscolaSM {
 public:
  // `deployExtra`: more deploy.ini text after the lists.
  explicit EscolaSM(const std::string& deployExtra = {});

  void exec(const std::string& sql) { escola_.exec(sql); }
  std::string scalar(const std::string& sql) { return escola_.scalar(sql); }
  // apiT8.ini: the school's database, Path and Temp, then `extra` (another section).
  void apiIni(const std::string& extra) { escola_.apiIni(escola_.apiIniPadrao() + extra); }

  // Calls of TSM (the path below the class, already percent-encoded).
  HttpResult get(const std::string& path);
  HttpResult post(const std::string& resource, const std::string& body);

  // The school's builders and the host, for calls under another account.
  mo::EscolaMO& mo() { return escola_; }

  void stop() { escola_.stop(); }
  std::filesystem::path folder() const;  // the module's folder
  std::filesystem::path dados() const;   // [DADOS] Path
  std::string logText() const { return escola_.logText(); }

 private:
  mo::EscolaMO escola_;
};

}  // namespace apit8::testing::sm
