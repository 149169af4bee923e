#include "modules/uNurnet.h"

#include <memory>

namespace apit8 {

rest::ServerClass Tnurnet::serverClass() {
  return rest::ServerClass("Tnurnet", [] { return std::make_unique<Tnurnet>(); });
}

}  // namespace apit8
