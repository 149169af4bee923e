// The components of the teachers' app module, as data: its connections (and, with their
// operations, its queries and stored procedures). One instance per call.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/uConexao.h"

namespace apit8::forms {

struct smProfessor {
  // The school's Firebird database.
  db::Connection Conexao{"Conexao", firebirdParams()};
  // The hosting's MySQL databases: the hosted copies of homework-diary entries, and one that no
  // operation uses. They connect only when an operation uses them.
  db::Connection conLorvan1{"conLorvan1", mysqlParams("lorvan1")};
  db::Connection conBrovane{"conBrovane", mysqlParams("brovane")};
};

}  // namespace apit8::forms
