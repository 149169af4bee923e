#include "apps/usmProfessor.h"

#include <memory>

#include "shared/uLog.h"

namespace apit8 {

TsmProfessor::TsmProfessor() {
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
  Conexao.setOnError([this](db::Connection& c, const db::EDatabaseError& e) { ConexaoError(c, e); });
  conLorvan1.setBeforeConnect([this](db::Connection& c) { conLorvan1BeforeConnect(c); });
  conBrovane.setBeforeConnect([this](db::Connection& c) { conBrovaneBeforeConnect(c); });
}

// The client library is the system's; the school database is the one apiT8.ini names now.
void TsmProfessor::ConexaoBeforeConnect(db::Connection& sender) { useSchoolDatabase(sender); }

void TsmProfessor::ConexaoError(db::Connection&, const db::EDatabaseError& error) {
  TLog::Log().Add(error.what(), true);
}

// The MySQL client library is the system's; every parameter of these connections is a setting.
void TsmProfessor::conLorvan1BeforeConnect(db::Connection&) {}
void TsmProfessor::conBrovaneBeforeConnect(db::Connection&) {}

rest::ServerClass TsmProfessor::serverClass() {
  return rest::ServerClass("TsmProfessor", [] { return std::make_unique<TsmProfessor>(); });
}

}  // namespace apit8
