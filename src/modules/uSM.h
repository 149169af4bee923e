// Server module TSM.
#pragma once

#include "platform/rest/ServerClass.h"

namespace apit8 {

class TSM : public rest::ServerModule {
 public:
  // The class as the REST layer serves it: its factory and its operations.
  static rest::ServerClass serverClass();
};

}  // namespace apit8
