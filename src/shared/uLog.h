// The service's log, "log.log": one dated line per entry, newest first, CR LF, Windows-1252 (or
// UTF-8 when the file starts with a byte order mark). Several processes may write to one folder:
// a lock file beside the log ("log.log.lock") orders them. Past deploy.ini [Log] MaxBytes (1 MiB)
// the log is renamed "log.log.1", replacing the older one, and a new log begins.
#pragma once

#include <string>

namespace apit8 {

class TLog {
 public:
  // Never builds an object: raises "Para obter uma instância de TLog utilize TLog.Log!".
  TLog();
  static TLog& Log();

  // Puts "dd/mm/yyyy HH:mm:ss: " + AMSG at the top of log.log in the module's folder (Local) or in
  // the deployment's HostingFolder. Never raises; a line that cannot be written is lost, and the
  // file keeps its previous content whole.
  void Add(const std::string& AMSG, bool Local = true);

 private:
  struct Token {};
  explicit TLog(Token) {}
};

}  // namespace apit8
