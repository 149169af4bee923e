// Queries of the re-enrolment site's bank-slip payment: the registration record of slips
// (financeiroremessa), the slip source (the selectable procedure ecobranca), the procedure that
// records a registration, and the student's link rows (alunoarquivos).
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smMOBoleto {
  explicit smMOBoleto(db::Connection& conexao);

  // How many instalments of that id count as registered: a financeiroremessa row with registrado
  // 'S' whose NNro is the instalment's, or the instalment's without its last character (ID).
  db::Query QryRegistrado;
  // The instalment: its student (CODIGO) and due date (DTVENCIMENTO) (ID).
  db::Query QryParcela;
  // The slip source: the ecobranca row of the instalment, between two due dates
  // (DT1, DT2, SEUNUMERO).
  db::Query QryArq;
  // Records a registration: ARQRETORNO, IDFINANCEIRO, OCORRENCIA, NNRO, JSONTEXT, USUARIO,
  // REGISTRADO.
  db::StoredProc SPFINANCEIROREMESSA;
  // How many link rows the student has of a description (CODIGO, DESCRICAO).
  db::Query QryContaLink;
  // A link row, by the table's column order: key from the generator, student, description, link,
  // kind "URL", now, operator (CODIGO, DESCRICAO, ARQUIVO, USUARIO).
  db::Query QryInsLink;
};

}  // namespace apit8::forms
