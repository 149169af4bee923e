// Queries of the re-enrolment module's documents: the contract template of the schools with one
// of their own, the login link to the enrolment-fee slip filed among the student's files, and the
// acceptance-log rows of the documents made for it.
#pragma once

#include "forms/smMOLogRematricula.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/Frame.h"

namespace apit8::forms {

struct smMOTextos {
  explicit smMOTextos(db::Connection& conexao);

  // School 21: the contract of the student's course (CODIGO, ANO); rContrato may be NULL.
  db::Query qryContrato;
  // School 61: the cycle of the course of the student's year row (CODIGO, ANO).
  db::Query qryCicloDoCurso;
  // The first instalment of the re-enrolment year with the party's web password, at the schools
  // that file the slip's login link (CODIGO): ID, CODIGO, CODESCOLA, USR, PSENHANET.
  db::Query QryTemp2;
  // Files of a student by description (CODIGO, DESCRICAO), and a new one (key from its generator).
  db::Query QryContaArquivos;
  db::Query QryInsArquivo;  // (CODIGO, DESCRICAO, ARQUIVO, USUARIO)
  // The log row of a student, document and year conf 12 `valor` (CODIGO, DESCRICAO).
  db::Query QryLogDocumento;
  db::Query QryLogDocumentoId;  // (ID)
  // A new log row of a document made (ID, CODIGO, ANO, DESCRICAO, ARQUIVOORIGINAL).
  db::Query QryInsLogDocumento;
  // The student's row, locked (CODIGO): a student's log rows are written one request at a time.
  db::Query QryTravaAluno;

  inline static const frame::FieldMap kLogDocumento{
      {"Id", "ID"},
      {"Codigo", "CODIGO"},
      {"Ano", "ANO"},
      {"Descricao", "DESCRICAO"},
      {"RequestSignatureKey", "REQUESTSIGNATUREKEY"},
      {.key = "DtCadastro", .field = "DTCADASTRO", .value = smMOLogRematricula::dataHora},
      {.key = "DtAtualizacao", .field = "DTATUALIZACAO", .value = smMOLogRematricula::dataHoraOuNulo},
      {"Ip", "IP"},
      {"Sms", "SMS"},
      {"JsonText", "JSONTEXT"},
      {"ArquivoOriginal", "ARQUIVOORIGINAL"},
      {"ArquivoAssinado", "ARQUIVOASSINADO"}};
};

}  // namespace apit8::forms
