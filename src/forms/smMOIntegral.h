// Queries of the full-time plan, all on the second database (BD002): the student by name, the
// school-year row and its plan, the plan's first instalment row, and the student's first
// instalment of a plan, which one rule finds everywhere: student, year, parcela '01' and the
// plan's item of consumption.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smMOIntegral {
  explicit smMOIntegral(db::Connection& bd002);

  db::Query QryAlunoPorNome;     // (descricao) every student of that exact name
  db::Query QryTravaAluno;       // (codigo) the student's row, locked: one change of a plan at a time
  db::Query QryLetivo;           // (codigo, ano) the school-year row: id and the plan
  db::Query QryPlano;            // (codigo, ano, idcm) sets the plan, NULL for none
  db::Query QryPrimeiraDoPlano;  // (idcm) the plan's first instalment row: id, parcela, ic
  // The student's first instalment of a plan (codigo, ano, ic): its rows with dtbaixa.
  db::Query QryPrimeiraParcela;
  db::Query QryApagaPrimeiraParcela;  // (codigo, ano, ic) the unpaid one
  // The first instalment from the plan row and the school-year row (id, codigo, ano, parcela,
  // nnro, usuario, iddet, idletivo).
  db::Query QryInsParcela;
};

}  // namespace apit8::forms
