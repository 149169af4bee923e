#include "apps/usmAlunoApp.h"

#include <memory>

namespace apit8 {

rest::ServerClass TsmAlunoApp::serverClass() {
  return rest::ServerClass("TsmAlunoApp", [] { return std::make_unique<TsmAlunoApp>(); });
}

}  // namespace apit8
