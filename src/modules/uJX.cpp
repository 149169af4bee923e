#include "modules/uJX.h"

#include <memory>

namespace apit8 {

rest::ServerClass TJX::serverClass() {
  return rest::ServerClass("TJX");
}

}  // namespace apit8
