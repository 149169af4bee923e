// The service's log, "log.log": one dated line per entry, newest first, CR LF, Windows-1252 (or
// UTF-8 when the file starts with a byte order mark). Several processes may write to one folder:
// a lock file beside the log ("log.log.lock") orders them, and the lines that come while another
// call writes the log wait in "log.log.pending" beside it, in the order they came, for the next
// rewrite, which takes them all; a call whose line another call of its process, still running,
// is to write returns as soon as its line waits there, so a large log holds back few calls. A
// process's rewrites of one log are paced by their bytes (4 MiB at once, then 8 MiB a second), so
// that a flood of lines on a large log leaves the disk to the database; a call waits for the pace
// at most 250 ms, and a call that comes meanwhile takes over that wait.
// Past deploy.ini [Log] MaxBytes (1 MiB) the log is renamed "log.log.1", replacing the older
// one, and a new log begins; so it is too when the disk has no room for the rewrite, so that the
// newest lines still reach the file.
//
// Every line is one line: the message goes through `textoDeLinha`, the one writer of logged
// values, which the support mail uses too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace apit8 {

// A value as a log line or the support mail writes it: control characters escaped (\r, \n, \t,
// and \u0000 for the others, C1 controls and the Unicode line and paragraph separators
// included), so a value never starts a line; a run of 13 to 19 digits that passes the Luhn check
// masked to its last four ("************0007"); and a text longer than deploy.ini [Log]
// MaxValueChars (4,000 characters) cut there, with "… (N bytes)" saying how long it was.
std::string textoDeLinha(std::string_view valor);
// The same with the limit given (characters, at least 1).
std::string textoDeLinha(std::string_view valor, std::size_t maxCaracteres);

class TLog {
 public:
  // Never builds an object: raises "Para obter uma instância de TLog utilize TLog.Log!".
  TLog();
  static TLog& Log();

  // Puts "dd/mm/yyyy HH:mm:ss: " + AMSG at the top of log.log in the module's folder (Local) or in
  // the deployment's HostingFolder (see pastaDaHospedagem). Never raises; a line that cannot be
  // written now keeps waiting for the next rewrite (or is lost when it cannot even wait), and the
  // file keeps its previous content whole. Without a HostingFolder the hosting's line is not
  // written; with a relative one it goes to the module's log, after the message that refuses the
  // folder.
  void Add(const std::string& AMSG, bool Local = true);
  // Several lines at once, in order, in one rewrite of the log when the pace allows.
  void Add(const std::vector<std::string>& messages, bool Local = true);

 private:
  struct Token {};
  explicit TLog(Token) {}
};

}  // namespace apit8
