// The queries of the school app's feeds in the per-school module TJX, on the hosted school's
// database (and the hosting's MySQL lorvan1 for the bank slips).
#pragma once

#include "forms/smIsCool.h"

namespace apit8::forms {

// GROUP_SECTION of the students: the group name (grade '0'), " - " and the class, or the class
// alone. The groups: only the activities, and only of a confirmed year record without a leave.
struct smJXIsCool : smIsCool {
  explicit smJXIsCool(db::Connection& conexao);
};

}  // namespace apit8::forms
