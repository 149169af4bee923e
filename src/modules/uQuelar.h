// Server module TQuelar.
#pragma once

#include "platform/rest/ServerClass.h"

namespace apit8 {

class TQuelar : public rest::ServerModule {
 public:
  // The class as the REST layer serves it: its factory and its operations.
  static rest::ServerClass serverClass();
};

}  // namespace apit8
