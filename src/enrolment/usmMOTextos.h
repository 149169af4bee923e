// TsmMOTextos: the documents of the re-enrolment site (contract, terms of a plan and the like),
// merged from the school's templates once per student, document and year and answered as PDF in
// Base64.
#pragma once

#include <filesystem>
#include <string>

#include "enrolment/usmMO.h"
#include "forms/smMOTextos.h"
#include "shared/uMesclagem.h"

namespace apit8 {

class TsmMOTextos : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // GET imptexto/codigo/arquivo: 200 [document reply]; the document is made on the first call
  // (the contract from the school's contract template) and answered from its PDF afterwards;
  // with the contract, the login link of the enrolment-fee slip is filed once at the schools that
  // use it. 400 {"message"} on failure.
  Answer imptexto(std::string codigo, std::string arquivo);
  // GET imptexto2/codigo/descricao: 201 with the new acceptance-log row of the document made,
  // 200 with the logged row (its signed file, else the first one). 400 {"message"} on failure.
  Answer imptexto2(std::string codigo, std::string descricao);

  // The document reply as its answer object: codigo, file_name, content_base64, md5.
  static json::Value resposta(const RespostaDeDocumento& r);

 private:
  // The template of the contract: the school's rule.
  std::string modeloDoContrato(const std::string& codigo, const std::string& ano);
  void arquivarLinkDoBoleto(const std::string& codigo);
  json::Value linhaDoLog(long long id);

  forms::smMOTextos form{Conexao};
};

}  // namespace apit8
