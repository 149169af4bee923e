#include "modules/uKelvo.h"

#include "modules/uKelvoClientes.h"

namespace apit8 {

TKelvo::TKelvo() {
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
}

void TKelvo::ConexaoBeforeConnect(db::Connection& sender) { useSchoolDatabase(sender); }

rest::ServerClass TKelvo::serverClass() {
  rest::ServerClass c("TKelvo");
  TKelvoClientes::registrar(c);
  return c;
}

}  // namespace apit8
