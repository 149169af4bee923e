// Queries of the re-enrolment site's acceptance log (table logrematricula) and submitted forms
// (table forms). The year of every row is conf 12 `valor`, read by the operation and bound.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/Frame.h"

namespace apit8::forms {

struct smMOLogRematricula {
  explicit smMOLogRematricula(db::Connection& conexao);

  // Refreshes one row by its key: dtatualizacao now (ID).
  db::Query QryAtualizaLogId;
  // The student's row, locked (CODIGO); the school year's row conf 12, locked, for a code
  // without a student. The acceptance posts of one student take the lock first.
  db::Query QryTravaAluno;
  db::Query QryTravaAno;
  // How many rows a student has of a year and a document (CODIGO, ANO, DESCRICAO).
  db::Query QryContaLog;
  // A new row, dtcadastro now (ID, CODIGO, ANO, DESCRICAO, REQUESTSIGNATUREKEY, DTATUALIZACAO, IP,
  // SMS, JSONTEXT); ARQUIVOORIGINAL and ARQUIVOASSINADO NULL.
  db::Query QryInsLog;
  // Refreshes the rows of a student, year and document: dtatualizacao now and the JSON text
  // (CODIGO, ANO, DESCRICAO, JSONTEXT).
  db::Query QryAtualizaLog;
  // One row by its key (ID).
  db::Query QryLogId;
  // A student's rows of a year (CODIGO, ANO).
  db::Query QryBuscaLog;

  // Timestamps as "yyyy-mm-dd hh:nn:ss"; a NULL one as the zero date 1899-12-30 00:00:00, or as
  // null where the list says so.
  static json::Value dataHora(const db::Field& f);
  static json::Value dataHoraOuNulo(const db::Field& f);
  // The row just created (JsonText included) and a row of the list (without it).
  inline static const frame::FieldMap kLogCriado{{"Id", "ID"},
                                                 {"Codigo", "CODIGO"},
                                                 {"Ano", "ANO"},
                                                 {"Descricao", "DESCRICAO"},
                                                 {"RequestSignatureKey", "REQUESTSIGNATUREKEY"},
                                                 {.key = "DtCadastro", .field = "DTCADASTRO", .value = dataHora},
                                                 {.key = "DtAtualizacao", .field = "DTATUALIZACAO", .value = dataHora},
                                                 {"Ip", "IP"},
                                                 {"Sms", "SMS"},
                                                 {"JsonText", "JSONTEXT"}};
  inline static const frame::FieldMap kLogLista{
      {"Id", "ID"},
      {"Codigo", "CODIGO"},
      {"Ano", "ANO"},
      {"Descricao", "DESCRICAO"},
      {"RequestSignatureKey", "REQUESTSIGNATUREKEY"},
      {.key = "DtCadastro", .field = "DTCADASTRO", .value = dataHora},
      {.key = "DtAtualizacao", .field = "DTATUALIZACAO", .value = dataHoraOuNulo},
      {"Ip", "IP"},
      {"Sms", "SMS"}};

  // A submitted form, dtcadastro now (ID, NOME, ANO, DESCRICAO, JSONTEXT).
  db::Query QryInsForms;
  // One form by its key (ID).
  db::Query QryFormsId;
  inline static const frame::FieldMap kForm{{"Id", "ID"},
                                            {"Nome", "NOME"},
                                            {"Ano", "ANO"},
                                            {"Descricao", "DESCRICAO"},
                                            {.key = "DtCadastro", .field = "DTCADASTRO", .value = dataHora},
                                            {"JsonText", "JSONTEXT"}};
};

}  // namespace apit8::forms
