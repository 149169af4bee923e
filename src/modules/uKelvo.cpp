#include "modules/uKelvo.h"

#include <memory>

namespace apit8 {

rest::ServerClass TKelvo::serverClass() {
  return rest::ServerClass("TKelvo");
}

}  // namespace apit8
