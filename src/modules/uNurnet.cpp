#include "modules/uNurnet.h"

#include <memory>

namespace apit8 {

rest::ServerClass Tnurnet::serverClass() {
  return rest::ServerClass("Tnurnet");
}

}  // namespace apit8
