// The queries of the re-enrolment follow-up of the general module TSM.
#pragma once

#include <cstddef>
#include <string>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smSMRematricula {
  explicit smSMRematricula(db::Connection& conexao);

  // The school's code (ESCOLA) and the enrolment year (ANO, conf 12 trimmed).
  db::Query qryTemp;
  // The follow-up rows of the listed students; its statement comes from acompanhamentoSql, its
  // parameters C1 .. Cn are the student codes.
  db::Query qryAlunos;
};

// The follow-up statement takes the codes in chunks of at most kCodigosPorConsulta, each one IN
// list of bound parameters (the database takes at most 1,500 values in one list, and a statement
// text of 64 KB); the chunks' rows are merged in the statement's order.
inline constexpr std::size_t kCodigosPorConsulta = 500;
// The follow-up statement for `codigos` (1 to kCodigosPorConsulta) codes, parameters C1 .. Cn,
// ordered by the student's name and code.
std::string acompanhamentoSql(std::size_t codigos);
// The name of the parameter of the i-th code (from 1).
std::string parametroDoCodigo(std::size_t i);

}  // namespace apit8::forms
