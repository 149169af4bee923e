// The components of the teachers' app module, as data: its connections, its scratch queries and
// the queries of the school settings that every feature reads. Each feature's own queries live
// in smProfessor<Feature>.h/.cpp. One instance per call.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/uConexao.h"

namespace apit8::forms {

struct smProfessor {
  smProfessor();

  // The school's Firebird database.
  db::Connection Conexao{"Conexao", firebirdParams()};
  // The hosting's MySQL databases: the hosted copies of homework-diary entries, and one that no
  // operation uses. They connect only when an operation uses them.
  db::Connection conLorvan1{"conLorvan1", mysqlParams("lorvan1")};
  db::Connection conBrovane{"conBrovane", mysqlParams("brovane")};

  // Queries without fixed SQL: an operation sets the statement (never with request text in it).
  db::Query qryAux;
  db::Query QryTemp;
  db::Query QryGenerico;

  // School settings: a row of conf by id; configweb; config; empresa.
  db::Query qryConf;
  db::Query qryConfigWeb;
  db::Query qryConfig;
  db::Query qryEmpresa;
};

}  // namespace apit8::forms
