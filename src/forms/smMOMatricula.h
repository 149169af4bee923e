// Queries of the enrolment confirmation and the contract: the school settings of the contract,
// the re-enrolment entry of the change log (tag "000000"), the enrolment of the year, and the
// procedure that creates the enrolment of a new year.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smMOMatricula {
  explicit smMOMatricula(db::Connection& conexao);

  // CODESCOLA, ANO (conf 12 `valor`), USUARIO (conf 14 `valor`), EMAILCC (conf 26 `chave`).
  db::Query QryEscola;
  // USUARIO: conf 14 `valor`, -1 without it.
  db::Query QryUsuario;
  // (codigo) 1 when the student exists, else 0.
  db::Query QryExisteAluno;
  // (codigo, ano, operador) how many re-enrolment entries; and a new one (obs "REMATRICULA " + ano).
  db::Query QryContaRematricula;
  db::Query QryInsRematricula;  // (operador, codigo, obs, ano)
  // (codigo, ano) the enrolment of the year confirmed now; and its enrolment date alone.
  db::Query QryConfirmaLetivo;
  db::Query QryDtMatricula;
  // SpgerarLetivo (codigo, anoanterior, ano, idcm).
  db::StoredProc SpgerarLetivo;
};

}  // namespace apit8::forms
