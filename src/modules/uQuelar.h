// Server module TQuelar: the staff app.
//
// The REST class TQuelar is served by its feature class, derived from the frame class below (the
// connection to the school database):
//
//   feature                                       class        its queries (src/forms)   its tests (tests/modules)
//   login, profile, staff, financial summary      TQuelarApp   smQuelarApp                test_uQuelar
#pragma once

#include "forms/smQuelar.h"
#include "platform/rest/ServerClass.h"
#include "shared/Frame.h"

namespace apit8 {

class TQuelar : public frame::Module, public forms::smQuelar {
 public:
  TQuelar();

  // The class as the REST layer serves it: its factory and its operations.
  static rest::ServerClass serverClass();

  // The client library is the system's; the school database is the one apiT8.ini names now.
  void ConexaoBeforeConnect(db::Connection& sender);
};

}  // namespace apit8
