// Server module TsmAlunoApp: the students' app.
#pragma once

#include "forms/smAlunoApp.h"
#include "platform/rest/ServerClass.h"

namespace apit8 {

class TsmAlunoApp : public rest::ServerModule, public forms::smAlunoApp {
 public:
  TsmAlunoApp();

  // The class as the REST layer serves it: its factory and its operations.
  static rest::ServerClass serverClass();

  void ConexaoBeforeConnect(db::Connection& sender);
};

}  // namespace apit8
