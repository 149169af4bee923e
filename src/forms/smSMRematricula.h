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

// The most codes one follow-up statement takes; the database takes at most kCodigosPorLista
// values in one IN list, so the statement joins lists of that size with OR.
inline constexpr std::size_t kCodigosPorLista = 1500;
inline constexpr std::size_t kMaxCodigos = 5000;
// The follow-up statement for `codigos` (1 to kMaxCodigos) codes, parameters C1 .. Cn.
std::string acompanhamentoSql(std::size_t codigos);
// The name of the parameter of the i-th code (from 1).
std::string parametroDoCodigo(std::size_t i);

}  // namespace apit8::forms
