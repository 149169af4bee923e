#include "modules/uQuelar.h"

#include <memory>

namespace apit8 {

rest::ServerClass TQuelar::serverClass() {
  return rest::ServerClass("TQuelar");
}

}  // namespace apit8
