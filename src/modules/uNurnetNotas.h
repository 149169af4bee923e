// TnurnetNotas: the student's grades on the portal, as one flat row per subject (technical
// courses) and as a grade sheet described by the school's catalogue of grade columns.
#pragma once

#include "forms/smNurnetNotas.h"
#include "modules/uNurnet.h"

namespace apit8 {

class TnurnetNotas : public Tnurnet {
 public:
  static void registrar(rest::ServerClass& c);

  // POST NotaT {"Codigo"}: the rows of QryNotaTec through the query runner (404 without subjects).
  Answer updateNotaT(json::Value Data);
  // POST NotaT2 {"Codigo"}: 200 {"Campos": [...], "Valores": [...]} written plainly, every leaf a
  // text: the catalogue's columns, then per subject one {"NOTA"} per column in the same order
  // ("-" for NULL), "STATUS" and "RESULTADO". A catalogue column that is neither computed by the
  // sheet nor a column of table nota is refused; every failure is answered 400 and logged.
  Answer updateNotaT2(json::Value Data);

 private:
  forms::smNurnetNotas form{Conexao};
};

}  // namespace apit8
