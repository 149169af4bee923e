#include "modules/uSM.h"

#include <memory>

namespace apit8 {

rest::ServerClass TSM::serverClass() {
  return rest::ServerClass("TSM");
}

}  // namespace apit8
