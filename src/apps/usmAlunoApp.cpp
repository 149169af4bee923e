#include "apps/usmAlunoApp.h"

#include <memory>

namespace apit8 {

TsmAlunoApp::TsmAlunoApp() {
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
}

void TsmAlunoApp::ConexaoBeforeConnect(db::Connection& sender) { useSchoolDatabase(sender); }

rest::ServerClass TsmAlunoApp::serverClass() {
  return rest::ServerClass("TsmAlunoApp", [] { return std::make_unique<TsmAlunoApp>(); });
}

}  // namespace apit8
