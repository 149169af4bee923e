// The queries of the education platform's exports of the general module TSM: the student base
// and the teacher base of the current school year.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smSMOrchestra {
  explicit smSMOrchestra(db::Connection& conexao);

  // The school's identification of the platform comes in as IE_CODIGO, IE_NOME (texts),
  // PERIODO_CODIGO and IE_ID (whole numbers); the year is the database's current year.
  db::Query QryOrchestra4eduBaseAluno;
  db::Query QryOrchestra4eduBaseProf;
};

}  // namespace apit8::forms
