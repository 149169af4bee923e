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
// The same for a school whose database the hosting keeps: "Server" and "Database" of the section
// named by the school number with at least three digits ("007", "148", "1234") of "dados.ini" in
// deploy.ini [Hosting] HostingFolder, looked at again at every connect and taken whole
// (format::SettingsFile), each value logged as it is
// used ("Server: ...", "Database: ..."). A school without a section, a section without a
// database, or a HostingFolder unset or not absolute (dados.ini is never looked for in the working
// directory), fails the connect through the connection's error handler.
void useHostedSchoolDatabase(db::Connection& connection, int escola);

}  // namespace apit8
