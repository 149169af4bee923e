#include "modules/uQuelar.h"

#include "modules/uQuelarApp.h"

namespace apit8 {

TQuelar::TQuelar() {
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
}

void TQuelar::ConexaoBeforeConnect(db::Connection& sender) { useSchoolDatabase(sender); }

rest::ServerClass TQuelar::serverClass() {
  rest::ServerClass c("TQuelar");
  TQuelarApp::registrar(c);
  return c;
}

}  // namespace apit8
