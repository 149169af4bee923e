// TsmMOValidaDados: the gate of online re-enrolment. It runs the school's checks in a fixed order
// and refuses at the first that fails with a message the site shows as HTML; when every check
// passes it answers the option rows of the school year with the student's current choices. It
// only reads.
#pragma once

#include <cstdint>
#include <string>

#include "enrolment/usmMO.h"
#include "forms/smMO.h"
#include "forms/smMOAluno.h"
#include "forms/smMORematricula.h"

namespace apit8 {

class TsmMOValidaDados : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST ValidaDados: {"CODIGO"}: 200 [{"col28", "col29", "op28", "op29"}] ([{}] without option
  // rows); a refusal or failure is 400 {"message"} and two log lines: the message, then the
  // statement that was run last.
  Answer updateValidaDados(json::Value Data);

 private:
  void verificar(std::int64_t codigo);
  json::Value opcoes(std::int64_t codigo);
  // Runs the query and keeps its statement for the failure's log line.
  db::Query& abrir(db::Query& q, db::NamedValues valores);

  std::string vSQL;
  forms::smMOAlunoRegistro registro{Conexao};
  forms::smMOAluno painel{Conexao, BD002};
  forms::smMOValidaDados form{Conexao};
};

}  // namespace apit8
