// The components of the re-enrolment module TsmMO, as data: its two connections, the queries of
// the school settings and of the change log that several features use. Each feature's own
// queries live in smMO<Feature>.h/.cpp (see forms/smProfessor.h for how a form declares a query).
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/uConexao.h"

namespace apit8::forms {

struct smMO {
  // The school's database ([DADOS] of apiT8.ini).
  db::Connection Conexao{"Conexao", firebirdParams()};
  // The school's second database ([BD002]), same schema; optional, so it connects only when an
  // operation uses it. The database account is the one of [Database] in deploy.ini.
  db::Connection BD002{"BD002", firebirdParams()};
};

// School settings of one database: a row of conf by id, and the one row of config.
struct smMOConf {
  explicit smMOConf(db::Connection& conexao);

  db::Query qryConf;  // (id)
  db::Query qryConfig;
};

// The change log, table log: the student's pending notice of registration changes, the rows
// tagged "999999" (QryLog), and the statements that post its first row.
struct smMOLog {
  explicit smMOLog(db::Connection& conexao);

  db::Query QryLog;     // (codigo) every column, the first row first
  db::Query QryLogIns;  // (codigo, obs)
  db::Query QryLogUpd;  // (id, codigo, obs)
};

// The student's registration record with the dashboard's flags (QryAluno) and the free places of
// the course of the student's year row (QryVagas).
struct smMOAlunoRegistro {
  explicit smMOAlunoRegistro(db::Connection& conexao);

  // (codigo) the 39 fields of the record, in answer order; no row for an unknown student.
  db::Query QryAluno;
  // (codigo) one column: 1 for a course without a limit, else its places less the other students
  // confirmed and not withdrawn; no row without a year row.
  db::Query QryVagas;
};

}  // namespace apit8::forms
