// The components of the students' app module, as data.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/uConexao.h"

namespace apit8::forms {

struct smAlunoApp {
  db::Connection Conexao{"Conexao", firebirdParams()};
};

}  // namespace apit8::forms
