// The components of the teachers' app module, as data: its connections and the queries of the
// school settings that several features read. Each feature's own queries live in
// smProfessor<Feature>.h/.cpp and are built only when one of that feature's operations is called.
//
// How a form declares a query, worked on smProfessorTurmas:
//   - a db::Query member named as the component, with a comment naming its parameters
//     (`db::Query qryDiscTurma;  // (IDCURSO, USUARIO)`);
//   - its SQL as a constant in the .cpp, built from the shared fragments of forms/Sql.h
//     (`sql::escola({sql::Extra::Chave})` for the school's settings row), and its declared
//     parameter types in the constructor;
//   - beside it, when an operation answers its rows under keys of its own, the field map
//     (`inline static const frame::FieldMap kDisciplina{{"Id", "ID"}, ...}`), which the operation
//     writes with frame::row / frame::rows.
// SQL never contains a request's text: values are bound by name (`q.open({{"usuario", x}})`),
// names taken from the catalogue are written with db::quotedIdentifier.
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

// School settings: a row of conf by id; configweb; config; empresa; and the school of a course
// (selectable procedure empresadocurso).
struct smProfessorConf {
  explicit smProfessorConf(db::Connection& conexao);

  db::Query qryConf;
  db::Query qryConfigWeb;
  db::Query qryConfig;
  db::Query qryEmpresa;
  db::Query QryEscola;
};

}  // namespace apit8::forms
