#include "apps/usmProfessor.h"

#include <memory>

namespace apit8 {

rest::ServerClass TsmProfessor::serverClass() {
  return rest::ServerClass("TsmProfessor", [] { return std::make_unique<TsmProfessor>(); });
}

}  // namespace apit8
