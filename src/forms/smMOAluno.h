// Queries of the student's dashboard on the re-enrolment site (TsmMOAluno): the first instalments
// of the re-enrolment year, the course plan, the persons, the exit modes, the obstacles to
// re-enrolment, and the full-time plans of the second database. The registration record and the
// free places are the module's own (smMOAlunoRegistro in smMO.h). The year is conf 12, from the
// column each query names.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/Frame.h"

namespace apit8::forms {

struct smMOAluno {
  smMOAluno(db::Connection& conexao, db::Connection& bd002);

  // (codigo) the first instalments of the year (conf 12 chave) when the student has a year row
  // of it: the instalment whose number is the first of the year row's fee plan ("01" without a
  // tuition entry). Money columns are NUMERIC(15,2).
  db::Query QryBuscaFin;
  // (codigo) the year row (conf 12 valor) with its course, shift and cycle.
  db::Query QryBuscaPlano;
  // (codigo) the contracting parties of the latest year that has one, the educational guardians
  // of the latest year that has one, the father and the mother, in that order, each row tagged
  // by TAGSTRING.
  db::Query QryDados;
  // The exit modes.
  db::Query QrySaida;
  inline static const frame::FieldMap kSaida{{"CODIGO", "CODIGO"}, {"DESCRICAO", "DESCRICAO"}};
  // (codigo, usuario) USUARIO: 1 when the online user exists; BLOQUEADO: 1 when the student's
  // latest pedagogical block has a reason that blocks; PENDENTE: 1 when an instalment of any
  // year is overdue, unpaid, above zero and not fully granted.
  db::Query QryObstaculos;

  // On the second database: the students of a name (descricao), the full-time plans of a year
  // for the course of the student's year row (codigo, ano), and the plan chosen on the year row
  // of conf 12 chave (codigo).
  db::Query QryAlunoBD002;
  db::Query QryPlanosBD002;
  db::Query QryPlanoEscolhidoBD002;
};

}  // namespace apit8::forms
