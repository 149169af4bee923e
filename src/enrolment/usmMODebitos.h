// TsmMODebitos: what the family owes and who answers for it: the student's contracting party, the
// open debts with their amounts corrected to today, and whether the enrolment fee of the
// re-enrolment year is paid in the school's database and, where the student is there too, in the
// second database. It only reads.
#pragma once

#include "enrolment/usmMO.h"
#include "forms/smMORematricula.h"

namespace apit8 {

class TsmMODebitos : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST Contratante: {"Codigo"}: the query runner's answer (rows, 404 without, 400 envelope).
  Answer updateContratante(json::Value Data);
  // POST Debito: {"Codigo"}: the same answers; the amounts in the dashboard's money text.
  Answer updateDebito(json::Value Data);
  // POST Pagou: {"descricao": the student's name}: 200 {"return": true|false}; 400 and the log
  // line "Pagou: " + message on a failure (the second database is always read).
  Answer updatePagou(json::Value Data);

 private:
  forms::smMODebitos form{Conexao, BD002};
};

}  // namespace apit8
