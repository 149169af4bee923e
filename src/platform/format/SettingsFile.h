// A settings file that the service reads while it runs (apiT8.ini, deploy.ini, the hosting's
// dados.ini), taken whole or not at all: an operator may save one in place while calls read it.
//
//   std::shared_ptr<const IniFile> ini = SettingsFile::current(path);  // nullptr: no file
//
// Each look stats the file; its bytes are read again unless the last reading taken was made while
// the file was still and stat still gives that reading's stamp (times, size, inode, device). A
// reading is taken only when it may not have met a write:
// - stat gives the same stamp before and after the read, and the read brought as many bytes as
//   the stamp's size; otherwise the file changed while it was read;
// - and, while the file is not still (it changed less than `kStill` ago), the reading lacks
//   nothing that the last reading taken had: every section, every key, no value cut short, and a
//   last line as whole as that reading's. A file written in place passes through every prefix
//   of its text; a removal on purpose is taken once the file is still.
// Until a reading is taken, the last one taken serves. With none to serve (the first reading, or
// the first since the file was missing), a reading made while the file was not still is taken once
// stat gives its stamp again 100 ms later; while the file keeps changing it is read again, for 5 s
// at most. A file is still once its change time is
// more than `kStill` before the clock, or once stat has given its stamp for more than `kStill`
// (a clock behind the file system's). A file that goes missing keeps its last reading while its
// folder changed a moment ago, for `kStill` at most (an editor that moves the old file away
// before it writes the new one); then it is taken as missing.
//
// A thread that must not wait (one that serves connections) opens a `NoWait` scope: while it is
// open, a reading that would wait for the file to settle is not made; the reader gets the reading
// taken before the file went missing, when there is one, or `WouldWait`, and a thread that may
// wait makes the reading later.
//
// The object returned stays the same for as long as the file's bytes do, so a reader may keep
// what it derives from it while current() returns the same pointer. The state is per path and
// per process (a bounded number of paths, the least recently looked at forgotten first); it may
// be looked at from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/format/IniFile.h"

namespace apit8::format {

class SettingsFile {
 public:
  static constexpr std::chrono::milliseconds kStill{1000};

  // While one is open on a thread, no reading of that thread waits (see above).
  class NoWait {
   public:
    NoWait();
    ~NoWait();
    NoWait(const NoWait&) = delete;
    NoWait& operator=(const NoWait&) = delete;
  };
  // A reading that would have waited, asked inside a NoWait scope with nothing in memory to give.
  class WouldWait : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // The file's settings as its last whole reading has them; nullptr when there is no file.
  // WouldWait: inside a NoWait scope, only a wait would give a reading.
  static std::shared_ptr<const IniFile> current(const std::string& path);

  // Whether a reading `next` of a file lacks something of the last one taken, `last` (of the
  // texts `nextText` and `lastText`): a section, a key, a value's end, or the last line's end.
  static bool lacks(const IniFile& next, std::string_view nextText, const IniFile& last, std::string_view lastText);
};

}  // namespace apit8::format
