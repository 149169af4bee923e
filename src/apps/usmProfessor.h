// Server module TsmProfessor: the teachers' app.
#pragma once

#include "forms/smProfessor.h"
#include "platform/rest/ServerClass.h"

namespace apit8 {

class TsmProfessor : public rest::ServerModule, public forms::smProfessor {
 public:
  TsmProfessor();

  // The class as the REST layer serves it: its factory and its operations.
  static rest::ServerClass serverClass();

  // Connection handlers.
  void ConexaoBeforeConnect(db::Connection& sender);
  void ConexaoError(db::Connection& sender, const db::EDatabaseError& error);
  void conLorvan1BeforeConnect(db::Connection& sender);
  void conBrovaneBeforeConnect(db::Connection& sender);
};

}  // namespace apit8
