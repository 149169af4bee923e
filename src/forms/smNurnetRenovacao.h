// The queries of the portal's contract renewal (Tnurnet).
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smNurnetRenovacao {
  explicit smNurnetRenovacao(db::Connection& conexao);

  // (codigo) The student's enrolments with a course and course group: IDCURSO, GRUPODOCURSO.
  db::Query QryCurso;
  // (codigo) The student's enrolments locked until the renewal's transaction ends: renewals of
  // one student, from any host, record their step one after the other.
  db::Query QryTravaAluno;
  // (codigo, idcurso, etapa) TOTAL: the rows of that step; RENOVADAS: those with a renewal date.
  db::Query QryContaEtapa;
  // (codigo, idcurso, data, hoje, agora, etapa) A new renewal row, made by the portal (usuario -1).
  db::Query QryInsereEtapa;
  // (codigo, idcurso, etapa, hoje, agora) The step's rows renewed by the portal: a date and time
  // already stored stay.
  db::Query QryAtualizaEtapa;
  // (chave, dono) The step's contract and receipt owed: its row of apit8_reserva, unless it is
  // there already.
  db::Query QryDeveDocumento;
  // (chave) The owed row locked until the transaction ends (DONO); no row when nothing is owed.
  db::Query QryTravaDevido;
  // (chave) The contract and receipt made: the owed row goes.
  db::Query QryDocumentoFeito;
  // (codigo) The renewal steps of the student's courses, once per contracting party: ETAPA,
  // DATARENOVACAO (the first renewal of the step), RENOVAVELATE (the step's date plus the
  // course's extension), EMAIL; by step.
  db::Query QryEtapas;
};

}  // namespace apit8::forms
