// The queries of the school app's feeds in the general module TSM, on the installation's
// database (and the hosting's MySQL lorvan1 for the bank slips).
#pragma once

#include <string>
#include <string_view>

#include "forms/smIsCool.h"

namespace apit8::forms {

// GROUP_SECTION of the students: the group name (grade '0') or the course code, "-" and the
// class. The groups: the activities of the student's year record and a row for the class itself
// (course code "-" class), whatever the record's state.
struct smSMIsCool : smIsCool {
  explicit smSMIsCool(db::Connection& conexao);
};

// TSM's students statement with `filtro` in place of the window (for measurements).
std::string smSMIsCoolAlunosSql(std::string_view filtro);

}  // namespace apit8::forms
