#include "enrolment/usmMO.h"

#include <memory>

namespace apit8 {

rest::ServerClass TsmMO::serverClass() {
  return rest::ServerClass("TsmMO");
}

}  // namespace apit8
