// Server module TKelvo: the customer list of the accounting system.
//
// The REST class TKelvo is served by its feature class, derived from the frame class below (the
// connection to the school database):
//
//   feature         class           its queries (src/forms)   its tests (tests/modules)
//   customer list   TKelvoClientes  smKelvoClientes            test_uKelvo
#pragma once

#include "forms/smKelvo.h"
#include "platform/rest/ServerClass.h"
#include "shared/Frame.h"

namespace apit8 {

class TKelvo : public frame::Module, public forms::smKelvo {
 public:
  TKelvo();

  // The class as the REST layer serves it: its factory and its operations.
  static rest::ServerClass serverClass();

  // The client library is the system's; the school database is the one apiT8.ini names now.
  void ConexaoBeforeConnect(db::Connection& sender);
};

}  // namespace apit8
