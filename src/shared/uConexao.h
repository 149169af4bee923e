// The database connections of the server modules: the parameters the deployment gives them, and
// the before-connect step that points a module's `Conexao` at the school database of apiT8.ini.
//
// deploy.ini, section "Database" (the school's Firebird databases): User, Password, Port,
// Protocol. Sections "MySQL.<name>" (the hosting's MySQL databases, e.g. "MySQL.lorvan1"):
// Server, Database, User, Password, Port, Socket (none has a built-in value), and ConnectTimeout
// and ReadTimeout in seconds (10 and 30 by default).
#pragma once

#include <string_view>

#include "platform/db/Connection.h"

namespace apit8 {

db::ConnectionParams firebirdParams();
db::ConnectionParams mysqlParams(std::string_view name);

// Sets "Server" and then "Database" of the connection from one access of TDados (which reads
// apiT8.ini again); an empty server opens the database file through the embedded engine.
void useSchoolDatabase(db::Connection& connection);
// The same for the second database (section "BD002").
void useSecondDatabase(db::Connection& connection);

}  // namespace apit8
