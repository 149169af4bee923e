// TsmMOLogRematricula: the acceptance log of the re-enrolment site (what a family accepted, from
// where, with which signature request) and the forms it submits.
#pragma once

#include "enrolment/usmMO.h"
#include "forms/smMOLogRematricula.h"

namespace apit8 {

class TsmMOLogRematricula : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST logRematricula: {"Id"} refreshes a row (204); {"Codigo", "Descricao", ...} creates the
  // student's row of the year and document (201 with it) or refreshes it (204); posts of one
  // student run one after another, so one row is made whatever arrives at the same moment.
  Answer updatelogRematricula(json::Value Data);
  // POST buscaLogRematricula: {"codigo"}: the student's rows of the year (200, a list).
  Answer updatebuscaLogRematricula(json::Value Data);
  // POST Forms: {"Nome completo do aluno", "Tipo de Fórmulário", ...}: stored whole (201).
  Answer updateForms(json::Value Data);

 private:
  void travarAluno(std::int64_t codigo);

  forms::smMOLogRematricula form{Conexao};
};

}  // namespace apit8
