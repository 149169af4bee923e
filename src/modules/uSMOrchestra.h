// TSMOrchestra: the student base and the teacher base of the current school year in the column
// layout that the education platform Orchestra4edu imports.
#pragma once

#include "forms/smSMOrchestra.h"
#include "modules/uSM.h"

namespace apit8 {

class TSMOrchestra : public TSM {
 public:
  static void registrar(rest::ServerClass& c);

  // GET "Orchestra4eduBaseAluno", "Orchestra4eduBaseProf": the rows by the query runner.
  Answer Orchestra4eduBaseAluno();
  Answer Orchestra4eduBaseProf();

 private:
  Answer exportar(db::Query& q);

  forms::smSMOrchestra form{Conexao};
};

}  // namespace apit8
