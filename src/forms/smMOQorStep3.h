// Queries of the enrolment-fee link step of the schools 8, 14 and 81: the fee instalment of the
// school year with its contracting party's web password, and the student's link rows.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smMOQorStep3 {
  explicit smMOQorStep3(db::Connection& conexao);

  // (codigo) ID, CODIGO, CODESCOLA, USR, PSENHANET; the first row counts.
  db::Query QryTemp2;
  db::Query QryContaArquivo;  // (codigo, descricao) how many link rows of that description
  db::Query QryInsArquivo;    // (codigo, descricao, arquivo, usuario) a "URL" row, now
};

}  // namespace apit8::forms
