#include "modules/uSM.h"

#include <memory>

namespace apit8 {

rest::ServerClass TSM::serverClass() {
  return rest::ServerClass("TSM", [] { return std::make_unique<TSM>(); });
}

}  // namespace apit8
