// The service's log, "log.log": one dated line per entry, newest first, CR LF, Windows-1252.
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
