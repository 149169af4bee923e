// The components of the staff app's module TQuelar: its connection and its queries.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/uConexao.h"

namespace apit8::forms {

struct smQuelar {
  // The school's Firebird database.
  db::Connection Conexao{"Conexao", firebirdParams()};
};

struct smQuelarApp {
  explicit smQuelarApp(db::Connection& conexao);

  // The active user with a staff record, as ID (the staff code), SENHA (the stored form) and
  // USUARIO (the user's code): by the user's e-mail (LOGIN) or by the user's code (CODIGO).
  db::Query qryLoginEmail;
  db::Query qryLoginCodigo;
  // One staff member (codigo) with the name of the post: NOME, DTNASCIMENTO and ADMISSAO
  // (yyyy-mm-dd), CARGO, TELEFONE, ENDERECO, EMAIL.
  db::Query QryFunc;
  // Sets email and celular of the staff member codigo.
  db::Query QryUpdFunc;
  // Every staff member by name: CODIGO, DESCRICAO, ATIVO ('N' once they left), CARGO.
  db::Query QryFuncionarios;
  // One row per month of the year Ano (ID, DESCRICAO, ADIMPLENCIA, INADIMPLENCIA, DESPESA) for
  // the school's company: 2 at school 133, 1 at every other.
  db::Query QryValores;
};

}  // namespace apit8::forms
