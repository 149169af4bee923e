// The components of the accounting export's module TKelvo: its connection and its query.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/uConexao.h"

namespace apit8::forms {

struct smKelvo {
  // The school's Firebird database.
  db::Connection Conexao{"Conexao", firebirdParams()};
};

struct smKelvoClientes {
  explicit smKelvoClientes(db::Connection& conexao);

  // One row per customer or supplier with at least one title: CODIGO, DESCRICAO (upper-cased
  // by the database), DOC.
  db::Query QryTmp;
};

}  // namespace apit8::forms
