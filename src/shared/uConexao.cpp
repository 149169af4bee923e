#include "shared/uConexao.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/format/Encoding.h"
#include "platform/format/IniFile.h"
#include "platform/format/SettingsFile.h"
#include "platform/rest/CallContext.h"
#include "shared/HttpSettings.h"
#include "shared/uLog.h"

#include "shared/Settings.h"
#include "shared/uDados.h"

extern char** environ;

namespace apit8 {

namespace {
const settings::Declare kSettings{
    {.section = "Database", .key = "User", .meaning = "the Firebird user of the school database"},
    {.section = "Database", .key = "Password", .secret = true, .meaning = "the password of that user"},
    {.section = "Database",
     .key = "Port",
     .byDefault = "0",
     .meaning = "the Firebird server's port where the server names none (a server written host/port keeps its "
                "own; 0: the client's default, 3050)"},
    {.section = "Database",
     .key = "Protocol",
     .meaning = "the connection's protocol, as the school's settings name it (TCPIP)"},
    {.section = "Database",
     .key = "ConnectTimeout",
     .meaning = "seconds an attachment to a Firebird server may take, from the TCP connection to the server's first "
                "answer (none: [Http] ConnectTimeout, 10); past it the attachment fails"},
    {.section = "Database",
     .key = "ReadTimeout",
     .meaning = "seconds one statement, prepare or commit may wait on a Firebird server (none: [Http] ReadTimeout, "
                "30; a write, LockTimeoutSeconds more); past it the statement is cancelled and, when the server does "
                "not answer that within 2 s, the "
                "attachment is closed: the call fails as on a lost connection"},
    {.section = "Database",
     .key = "MaxIdleSeconds",
     .byDefault = "300",
     .meaning = "an idle pooled attachment older than this is closed instead of reused"},
    {.section = "Database",
     .key = "LockTimeoutSeconds",
     .byDefault = "10",
     .meaning = "how long a write waits, in all, for a row that another request is changing; past it the call answers "
                "\"O registro está em uso; tente novamente.\""},
    {.section = "Database",
     .key = "ConflictRetries",
     .byDefault = "3",
     .meaning = "how many times a write that met a deadlock runs again (a write whose row another request changed and "
                "committed meanwhile runs again within the lock time-out)"},
    {.section = "Database",
     .key = "EngineStatements",
     .byDefault = "0",
     .meaning = "the embedded engine only: how many statements the process runs in it at once (0: as many as the "
                "cores the host may run on); one that finds them all running waits up to 100 ms for a place, then "
                "runs"},
    {.section = "MySQL.*",
     .key = "Server",
     .meaning = "the host of a MySQL database named by its section (`[MySQL.Hospedagem]`)"},
    {.section = "MySQL.*", .key = "Database", .meaning = "the database of that section"},
    {.section = "MySQL.*", .key = "User", .meaning = "the user of that section's database"},
    {.section = "MySQL.*", .key = "Password", .secret = true, .meaning = "the password of that user"},
    {.section = "MySQL.*", .key = "Port", .byDefault = "0", .meaning = "the port of that section's server (0: 3306)"},
    {.section = "MySQL.*",
     .key = "Socket",
     .meaning = "the local socket of that server, used when the host is empty or localhost"},
    {.section = "MySQL.*",
     .key = "MaxIdleSeconds",
     .byDefault = "300",
     .meaning = "an idle pooled connection older than this is closed instead of reused"},
    {.section = "MySQL.*",
     .key = "ConnectTimeout",
     .byDefault = "10",
     .meaning = "seconds to connect to that server; a time-out is a connection failure"},
    {.section = "MySQL.*",
     .key = "ReadTimeout",
     .byDefault = "30",
     .meaning = "seconds to wait for that server's answer (and for it to take a write)"},
};
}  // namespace

namespace {

db::ConnectionParams readFirebirdParams() {
  auto& s = DeploySettings::instance();
  db::ConnectionParams p;
  p.driver = db::Driver::Firebird;
  p.user = s.read("Database", "User");
  p.password = s.read("Database", "Password");
  p.port = static_cast<int>(s.readInteger("Database", "Port", 0));
  p.protocol = s.read("Database", "Protocol");
  p.maxIdleSeconds = static_cast<int>(s.readInteger("Database", "MaxIdleSeconds", p.maxIdleSeconds));
  p.lockTimeoutSeconds = static_cast<int>(s.readInteger("Database", "LockTimeoutSeconds", p.lockTimeoutSeconds));
  p.conflictRetries = static_cast<int>(s.readInteger("Database", "ConflictRetries", p.conflictRetries));
  p.engineStatements = static_cast<int>(s.readInteger("Database", "EngineStatements", p.engineStatements));
  p.connectTimeoutSeconds =
      static_cast<int>(s.readPositive("Database", "ConnectTimeout", s.readPositive("Http", "ConnectTimeout", 10)));
  p.readTimeoutSeconds =
      static_cast<int>(s.readPositive("Database", "ReadTimeout", s.readPositive("Http", "ReadTimeout", 30)));
  p.peers = peerLimits();
  return p;
}

// The environment's word on [Database]: every APIT8_DATABASE_ variable, name and value, in the
// environment's order. The same text and the same version of deploy.ini read the same values.
void databaseVariables(std::string& out) {
  constexpr std::string_view kPrefix = "APIT8_DATABASE_";
  out.clear();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, kPrefix.data(), kPrefix.size()) == 0) out.append(*e).append(1, '\0');
}

// Every call's data module builds its connections' settings; they are read again only when
// deploy.ini or a variable of its [Database] section changed (per thread: nothing is shared).
db::ConnectionParams knownFirebirdParams() {
  struct Known {
    std::shared_ptr<const format::IniFile> ini;
    std::string variables;
    std::optional<db::ConnectionParams> params;
  };
  thread_local Known known;
  thread_local std::string variables;
  std::shared_ptr<const format::IniFile> ini = DeploySettings::instance().version();
  databaseVariables(variables);
  if (!known.params || known.ini != ini || known.variables != variables) {
    known.params = readFirebirdParams();
    known.ini = std::move(ini);
    known.variables = variables;
  }
  return *known.params;
}

// What a call read first; its other connections take the same.
struct FirebirdParamsOfCall {
  std::optional<db::ConnectionParams> params;
};

}  // namespace

db::ConnectionParams firebirdParams() {
  rest::CallContext* call = rest::CallContext::currentOrNull();
  if (call == nullptr) return knownFirebirdParams();
  auto& memo = call->local<FirebirdParamsOfCall>();
  if (!memo.params) memo.params = knownFirebirdParams();
  return *memo.params;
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
  p.maxIdleSeconds = static_cast<int>(s.readInteger(section, "MaxIdleSeconds", p.maxIdleSeconds));
  p.connectTimeoutSeconds = static_cast<int>(s.readInteger(section, "ConnectTimeout", p.connectTimeoutSeconds));
  p.readTimeoutSeconds = static_cast<int>(s.readInteger(section, "ReadTimeout", p.readTimeoutSeconds));
  p.peers = peerLimits();
  return p;
}

// One read of apiT8.ini gives both values, so a connection never pairs the server of one
// version of the file with the database of another.
void useSchoolDatabase(db::Connection& connection) {
  TDados& dados = TDados::Dados();
  connection.params().server = dados.Server();
  connection.params().database = dados.DataBase();
}

void useSecondDatabase(db::Connection& connection) {
  TDados& dados = TDados::Dados();
  connection.params().server = dados.Server002();
  connection.params().database = dados.DataBase002();
}

void useHostedSchoolDatabase(db::Connection& connection, int escola) {
  char secao[16];
  std::snprintf(secao, sizeof secao, "%.3d", escola);
  // Only the configured folder: a folder unset or relative would be the working directory's.
  std::filesystem::path pasta;
  try {
    pasta = pastaDaHospedagem();
  } catch (const EPastaDaHospedagem& e) {
    connection.params().server.clear();
    connection.params().database.clear();
    connection.fail(db::EDatabaseError(std::string(e.what()) + "; o dados.ini da escola " + secao + " não foi lido"));
  }
  const std::shared_ptr<const format::IniFile> dados = format::SettingsFile::current((pasta / "dados.ini").native());
  const std::string server = dados ? dados->read(secao, "Server") : std::string();
  const std::string database = dados ? dados->read(secao, "Database") : std::string();
  TLog::Log().Add("Server: " + server, true);
  TLog::Log().Add("Database: " + database, true);
  connection.params().server = server;
  connection.params().database = database;
  if (format::Trim(database).empty())
    connection.fail(db::EDatabaseError("A escola " + std::string(secao) +
                                       " não tem banco de dados na hospedagem (dados.ini, seção [" + secao + "])"));
}

}  // namespace apit8
