// Queries of the teachers' app login, password change and set-up.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/Frame.h"

namespace apit8::forms {

struct smProfessorLogin {
  explicit smProfessorLogin(db::Connection& conexao);

  // The active user who is an employee, with the client type and the school's name: by e-mail
  // (LOGIN) or by user code (CODIGO).
  db::Query qryLoginEmail;
  db::Query qryLoginCodigo;
  // The stored password of an employee user (USUARIO).
  db::Query qrySenhaAtual;
  // Stores the encoded password (SENHA) of an employee user (CODIGO).
  db::Query qryGravarSenha;
  // Concept grades of a year (ANO); occurrence types the app may record.
  db::Query qryConceitos;
  inline static const frame::FieldMap kConceito{{"codigo", "CODIGO"}};
  db::Query qryOcorrenciaTipo;
  inline static const frame::FieldMap kOcorrenciaTipo{{"Codigo", "CODIGO"}, {"Descricao", "DESCRICAO"}};
  // The catalogue's name of a table (TABELA, any letter case) that has the columns internet and
  // descricao, with the catalogue's names of those columns.
  db::Query qryTabelaAuxiliar;
  // The rows of that table; its statement is written from the catalogue's names only.
  db::Query QryTabelasAuxiliares;
};

}  // namespace apit8::forms
