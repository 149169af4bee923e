#include "modules/uQuelar.h"

#include <memory>

namespace apit8 {

rest::ServerClass TQuelar::serverClass() {
  return rest::ServerClass("TQuelar", [] { return std::make_unique<TQuelar>(); });
}

}  // namespace apit8
