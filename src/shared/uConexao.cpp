#include "shared/uConexao.h"

#include <string>

#include "shared/uDados.h"

namespace apit8 {

db::ConnectionParams firebirdParams() {
  auto& s = DeploySettings::instance();
  db::ConnectionParams p;
  p.driver = db::Driver::Firebird;
  p.user = s.read("Database", "User");
  p.password = s.read("Database", "Password");
  p.port = static_cast<int>(s.readInteger("Database", "Port", 0));
  p.protocol = s.read("Database", "Protocol");
  return p;
}

db::ConnectionParams mysqlParams(std::string_view name) {
  auto& s = DeploySettings::instance();
  std::string section = "MySQL." + std::string(name);
  db::ConnectionParams p;
  p.driver = db::Driver::MySQL;
  p.server = s.read(section, "Server");
  p.database = s.read(section, "Database");
  p.user = s.read(section, "User");
  p.password = s.read(section, "Password");
  p.port = static_cast<int>(s.readInteger(section, "Port", 0));
  p.socket = s.read(section, "Socket");
  return p;
}

void useSchoolDatabase(db::Connection& connection) {
  connection.params().server = TDados::Dados().Server();
  connection.params().database = TDados::Dados().DataBase();
}

void useSecondDatabase(db::Connection& connection) {
  connection.params().server = TDados::Dados().Server002();
  connection.params().database = TDados::Dados().DataBase002();
}

}  // namespace apit8
