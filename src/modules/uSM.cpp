// TSM: the connection and the registration of every feature's operations.
#include "modules/uSM.h"

#include "modules/uSMCobranca.h"
#include "modules/uSMDeclaracaoIR.h"
#include "modules/uSMFotos.h"
#include "modules/uSMGeral.h"
#include "modules/uSMIndicacao.h"
#include "modules/uSMIsCool.h"
#include "modules/uSMOrchestra.h"
#include "modules/uSMRematricula.h"
#include "shared/uLog.h"

namespace apit8 {

TSM::TSM() {
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
  Conexao.setOnError([this](db::Connection& c, const db::EDatabaseError& e) { ConexaoError(c, e); });
}

// The client library is the system's; the school database is the one apiT8.ini names now.
void TSM::ConexaoBeforeConnect(db::Connection& sender) { useSchoolDatabase(sender); }

void TSM::ConexaoError(db::Connection&, const db::EDatabaseError& error) { TLog::Log().Add(error.what(), true); }

rest::ServerClass TSM::serverClass() {
  rest::ServerClass c("TSM");
  // The operations of each feature (one line per feature).
  TSMGeral::registrar(c);
  TSMFotos::registrar(c);
  TSMIndicacao::registrar(c);
  TSMOrchestra::registrar(c);
  TSMRematricula::registrar(c);
  TSMCobranca::registrar(c);
  TSMDeclaracaoIR::registrar(c);
  TSMIsCool::registrar(c);
  return c;
}

}  // namespace apit8
