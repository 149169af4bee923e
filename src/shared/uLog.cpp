#include "shared/uLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/ArquivoDeTrabalho.h"
#include "shared/Settings.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {
const settings::Declare kSettings{
    {.section = "Log",
     .key = "MaxBytes",
     .byDefault = "1048576",
     .meaning = "size in bytes past which log.log is renamed log.log.1 (replacing the older one)"},
    {.section = "Log",
     .key = "MaxValueChars",
     .byDefault = "4000",
     .meaning = "characters of a logged message (and of the text of a support notice) past which it is cut, "
                "with \"… (N bytes)\" after it (a value below 1: 4000)"},
};
}  // namespace

namespace fs = std::filesystem;

namespace {

bool passaLuhn(std::string_view digitos) {
  int soma = 0;
  bool dobra = false;
  for (std::size_t i = digitos.size(); i-- > 0;) {
    int d = digitos[i] - '0';
    if (dobra && (d *= 2) > 9) d -= 9;
    soma += d;
    dobra = !dobra;
  }
  return soma % 10 == 0;
}

std::string escapeU(unsigned codigo) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", codigo);
  return buf;
}

bool digito(char c) { return c >= '0' && c <= '9'; }

// The bytes of the UTF-8 sequence that begins at `c` (1 for a byte that begins none).
std::size_t comprimentoUtf8(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

}  // namespace

std::string textoDeLinha(std::string_view valor, std::size_t maxCaracteres) {
  maxCaracteres = std::max<std::size_t>(maxCaracteres, 1);
  std::string out;
  out.reserve(std::min(valor.size(), maxCaracteres) + 16);
  std::size_t caracteres = 0;
  bool cortado = false;
  for (std::size_t i = 0; i < valor.size() && !cortado;) {
    const auto c = static_cast<unsigned char>(valor[i]);
    std::string parte;
    std::size_t bytes = 1, largura = 1;  // what it takes of the value, what it adds to the line
    if (digito(valor[i])) {
      std::size_t fim = i;
      while (fim < valor.size() && digito(valor[fim])) ++fim;
      bytes = largura = fim - i;
      const std::string_view corrida = valor.substr(i, bytes);
      if (bytes >= 13 && bytes <= 19 && passaLuhn(corrida))
        parte = std::string(bytes - 4, '*') + std::string(corrida.substr(bytes - 4));
      else
        parte = std::string(corrida);
    } else if (c < 0x20 || c == 0x7F) {
      parte = c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : escapeU(c);
      largura = parte.size();
    } else if (c == 0xC2 && i + 1 < valor.size() && static_cast<unsigned char>(valor[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(valor[i + 1]) <= 0x9F) {
      bytes = 2;
      parte = escapeU(static_cast<unsigned char>(valor[i + 1]));
      largura = parte.size();
    } else if (c == 0xE2 && i + 2 < valor.size() && static_cast<unsigned char>(valor[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(valor[i + 2]) == 0xA8 || static_cast<unsigned char>(valor[i + 2]) == 0xA9)) {
      bytes = 3;
      parte = escapeU(static_cast<unsigned char>(valor[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      largura = parte.size();
    } else {
      bytes = std::min(comprimentoUtf8(c), valor.size() - i);
      parte = std::string(valor.substr(i, bytes));
    }
    if (caracteres + largura > maxCaracteres) {
      // A digit run is cut within itself (masked already); an escape or a character whole.
      if (digito(valor[i])) out += parte.substr(0, maxCaracteres - caracteres);
      cortado = true;
      break;
    }
    out += parte;
    caracteres += largura;
    i += bytes;
  }
  if (cortado) out += "\u2026 (" + std::to_string(valor.size()) + " bytes)";
  return out;
}

std::string textoDeLinha(std::string_view valor) {
  const long long max = DeploySettings::instance().readInteger("Log", "MaxValueChars", 4000);
  return textoDeLinha(valor, static_cast<std::size_t>(max >= 1 ? max : 4000));
}

namespace {

// A file descriptor closed when its scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// An advisory lock on a whole open file, held for the scope.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) throw std::runtime_error("cannot lock a file of the log");
  }
  ~FileLock() { ::flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

fs::path beside(const fs::path& file, const char* suffix) {
  fs::path p = file;
  p += suffix;
  return p;
}

// The bytes of an open file from `offset` to its end.
std::string readFrom(int fd, off_t offset) {
  // Read in place, into a text of the file's size: a large log is not copied as it is read.
  struct stat st {};
  std::string out(::fstat(fd, &st) == 0 && st.st_size > offset ? std::size_t(st.st_size - offset) : 0, '\0');
  std::size_t have = 0;
  char more[4096];  // what the file gained since its size was read, without growing `out` for it
  for (;;) {
    const bool full = have == out.size();
    const ssize_t got = full ? ::pread(fd, more, sizeof more, offset + off_t(have))
                             : ::pread(fd, out.data() + have, out.size() - have, offset + off_t(have));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read a file of the log");
    }
    if (got == 0) break;
    if (full) out.append(more, std::size_t(got));
    have += std::size_t(got);
  }
  out.resize(have);
  return out;
}

// Writes every byte at `offset`; the errno of the failure otherwise (0: done).
int writeAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errno : ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += put;
  }
  return 0;
}

// The lines that wait for the log of one folder, "log.log.pending": one line a record (UTF-8,
// ended by "\n"; a line of the log never holds one), in the order they came, from every process
// of the folder. A caller puts its line here before it waits for the log, and whoever holds the
// log next writes every line that waits in one rewrite; a line stays here until the log that
// holds it is in place, so a process that dies loses none of its lines. A short lock on the
// file itself keeps an append and the removal of the lines written apart.
class Pending {
 public:
  explicit Pending(const fs::path& file) : path_(beside(file, ".pending")) {}

  // False when the line could not be put there whole (nothing of it stays).
  bool add(const std::string& line) const {
    Descriptor fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) return false;
    FileLock lock(fd.get());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    if (writeAt(fd.get(), line + "\n", st.st_size) == 0) return true;
    if (::ftruncate(fd.get(), st.st_size) != 0 && ::fstat(fd.get(), &st) == 0) {
      // What was put of the line cannot be taken back: it is ended, so no other line joins it.
      writeAt(fd.get(), "\n", st.st_size);
    }
    return false;
  }

  // The whole records waiting now, oldest first, and how many bytes they take.
  std::vector<std::string> take(std::size_t& bytes) const {
    std::vector<std::string> lines;
    bytes = 0;
    Descriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return lines;
    std::string all;
    {
      FileLock lock(fd.get());
      all = readFrom(fd.get(), 0);
    }
    const std::size_t end = all.rfind('\n');
    if (end == std::string::npos) return lines;
    bytes = end + 1;
    for (std::size_t at = 0; at < bytes;) {
      const std::size_t stop = all.find('\n', at);
      if (stop > at) lines.push_back(all.substr(at, stop - at));
      at = stop + 1;
    }
    return lines;
  }

  // Removes the first `bytes` (the records written), keeping what came after them.
  void drop(std::size_t bytes) const {
    if (bytes == 0) return;
    Descriptor fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) throw std::runtime_error("cannot open the lines waiting for the log");
    FileLock lock(fd.get());
    const std::string rest = readFrom(fd.get(), static_cast<off_t>(bytes));
    if (!rest.empty() && writeAt(fd.get(), rest, 0) != 0)
      throw std::runtime_error("cannot keep the lines waiting for the log");
    if (::ftruncate(fd.get(), static_cast<off_t>(rest.size())) != 0)
      throw std::runtime_error("cannot shorten the lines waiting for the log");
  }

 private:
  fs::path path_;
};

const std::string kBom = "\xEF\xBB\xBF";

bool noRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// Writes `content` beside the log and renames it into place; the errno of a failed write.
int replaceLog(const fs::path& file, std::initializer_list<std::string_view> parts) {
  ArquivoDeTrabalho temp = ArquivoDeTrabalho::aoLadoDe(file);
  {
    Descriptor fd(::open(temp.caminho().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return errno;
    off_t at = 0;
    for (std::string_view part : parts) {
      if (const int error = writeAt(fd.get(), part, at)) return error;
      at += off_t(part.size());
    }
  }
  std::error_code ec;
  fs::rename(temp.caminho(), file, ec);
  if (ec) return ec.value();
  temp.manter();
  return 0;
}

// The log "log.log.1" and a new one in the same encoding (the byte order mark, when it had one).
std::string rotate(const fs::path& file, const std::string& head) {
  std::error_code ec;
  fs::rename(file, beside(file, ".1"), ec);
  if (ec) throw std::runtime_error("cannot rotate the log");
  return head.compare(0, kBom.size(), kBom) == 0 ? kBom : std::string();
}

std::runtime_error cannotWrite(const fs::path& file, int error) {
  return std::runtime_error("cannot write " + file.string() + ": " +
                            std::error_code(error, std::generic_category()).message());
}

// Lines that the log could not take go to standard error as well, so that a supervisor's journal
// keeps them; each once, however often its rewrite fails.
void toStandardError(const std::vector<std::string>& lines, const std::string& why) {
  static std::mutex mutex;
  static std::unordered_set<std::string> said;
  std::lock_guard lock(mutex);
  for (const std::string& line : lines) {
    if (said.size() >= 4096) said.clear();
    if (!said.insert(line).second) continue;
    std::cerr << "apiT8: log.log did not take this line (" << why << "): " << line << std::endl;
  }
}

// Puts `lines` (oldest first) at the top of the log, newest first, in one rewrite. A log past
// maxBytes is rotated first, so that a rewrite stays bounded; and when the disk has no room for
// the new copy, the log is rotated and the lines begin a new one, so that they, the failures of
// a full disk above all, still reach the file.
// Returns the bytes written.
std::uintmax_t writeLines(const fs::path& file, const std::vector<std::string>& lines, std::uintmax_t maxBytes) {
  std::string old;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    const std::uintmax_t size = fs::file_size(file, ec);
    if (!ec && size > maxBytes) {
      std::string head(kBom.size(), '\0');
      std::ifstream in(file, std::ios::binary);
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<std::size_t>(in.gcount()));
      in.close();
      old = rotate(file, head);
    } else {
      Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0) throw std::runtime_error("cannot read the log");
      old = readFrom(fd.get(), 0);
    }
  }
  const bool utf8 = old.compare(0, kBom.size(), kBom) == 0;
  std::string text;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) text += *line + "\r\n";
  if (!utf8) text = format::Utf8ToCp1252(text);
  const std::string_view rest = std::string_view(old).substr(utf8 ? kBom.size() : 0);

  const int error = replaceLog(file, {utf8 ? std::string_view(kBom) : std::string_view(), text, rest});
  if (error == 0) return (utf8 ? kBom.size() : 0) + text.size() + rest.size();
  if (!noRoom(error) || rest.empty()) throw cannotWrite(file, error);
  const std::string head = rotate(file, old.substr(0, kBom.size()));
  if (const int again = replaceLog(file, {head, text})) throw cannotWrite(file, again);
  return head.size() + text.size();
}

// Writes the lines that wait (and `own`, which could not wait) under the log's lock: several
// processes may write to one folder, and "log.log.lock" beside the log orders them. Returns the
// bytes written (0: no line waited).
std::uintmax_t writeWaiting(const fs::path& file, const Pending& pending, const std::vector<std::string>& own,
                            std::uintmax_t maxBytes) {
  Descriptor lockFile(::open(beside(file, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lockFile.get() < 0) throw cannotWrite(beside(file, ".lock"), errno);
  FileLock lock(lockFile.get());
  std::size_t taken = 0;
  std::vector<std::string> lines = pending.take(taken);
  lines.insert(lines.end(), own.begin(), own.end());
  if (lines.empty()) return 0;
  std::uintmax_t written = 0;
  try {
    written = writeLines(file, lines, maxBytes);
  } catch (const std::exception& e) {
    // They keep waiting for the next rewrite; meanwhile the operator sees them.
    toStandardError(lines, e.what());
    throw;
  }
  pending.drop(taken);
  return written;
}

// Each rewrite writes the whole log, and a flood of lines (every call to a peer that is down logs
// its failure) would have the log rewritten back to back: on a log of several MiB, hundreds of
// them a second, and every commit of the school's database waits behind that disk. So the
// rewrites of one log by one process are paced by their bytes: kPaceBurst at once, then
// kPaceRate a second (a log of the default 1 MiB, 8 rewrites a second). The lines that come
// meanwhile wait together for the next rewrite, which takes them all.
using Clock = std::chrono::steady_clock;
constexpr double kPaceRate = 8.0 * 1024 * 1024;   // bytes a second
constexpr double kPaceBurst = 4.0 * 1024 * 1024;  // bytes
// The longest a call waits for the pace: past it, it writes. A call may log inside a transaction,
// whose locks others wait for.
constexpr auto kLongestPaceWait = std::chrono::milliseconds(250);

Clock::duration paceOf(double bytes) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / kPaceRate));
}

// The calls of this process that log to one folder. One of them at a time (the writer) takes the
// log's lock and writes every line that waits. One more (the next writer) waits for the writer and
// for the pace, and then writes every line that came meanwhile; a call that comes while one waits
// so takes its place, and the one it replaces returns: its line waits, and the new next writer, a
// call of this process that is still running, takes it. So a call is held back by the rewrite
// under way, by the pace at most kLongestPaceWait, and by its own rewrite, whatever the number of
// calls; and once every call that logged has returned, every line is in the log (or, when it
// cannot be written, still waits).
struct Writers {
  std::mutex mutex;
  std::condition_variable changed;
  pid_t process = 0;        // a child process starts afresh
  bool writing = false;     // a call of this process writes the log now
  std::uint64_t next = 0;   // the call that waits to write next (0: none); it has not taken the lines yet
  std::uint64_t calls = 0;  // the number of the last call that waited
  Clock::time_point due{};  // the pace: a rewrite may begin once kPaceBurst's time before this has come
};

Writers& writersOf(const fs::path& file) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Writers>> all;
  std::lock_guard lock(mutex);
  auto& w = all[file.string()];
  if (!w || w->process != ::getpid()) {
    w = std::make_unique<Writers>();
    w->process = ::getpid();
  }
  return *w;
}

// Lines for the log of `file`, in order: they wait with the others (see Pending), and this call
// writes them, or leaves them to the next writer of this process (see Writers).
void addLines(const fs::path& file, const std::vector<std::string>& lines, std::uintmax_t maxBytes) {
  const Pending pending(file);
  std::vector<std::string> noRoom;
  for (const std::string& line : lines)
    if (!noRoom.empty() || !pending.add(line)) noRoom.push_back(line);
  if (!noRoom.empty()) {
    writeWaiting(file, pending, noRoom, maxBytes);  // no room even for the lines: they go straight in
    return;
  }
  Writers& w = writersOf(file);
  std::unique_lock lock(w.mutex);
  // The line was put to wait before this call became the next writer, and the next writer takes
  // the waiting lines only once it has stopped being next: whoever is next last takes the line.
  const std::uint64_t self = ++w.calls;
  w.next = self;
  w.changed.notify_all();
  const Clock::time_point latest = Clock::now() + kLongestPaceWait;
  const Clock::duration burst = paceOf(kPaceBurst);
  for (;;) {
    if (w.next != self) return;  // a later call writes the line
    if (w.writing) {
      w.changed.wait(lock);
      continue;
    }
    const Clock::time_point now = Clock::now();
    const Clock::time_point from = std::min(w.due - burst, latest);
    if (now >= from) break;
    w.changed.wait_until(lock, from);
  }
  w.next = 0;
  w.writing = true;
  lock.unlock();
  std::exception_ptr failure;
  std::uintmax_t written = 0;
  try {
    written = writeWaiting(file, pending, {}, maxBytes);
  } catch (const std::exception&) {
    failure = std::current_exception();  // the lines keep waiting for the next rewrite
  }
  lock.lock();
  w.writing = false;
  w.due = std::max(w.due, Clock::now()) + paceOf(double(written));
  w.changed.notify_all();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

TLog::TLog() { throw std::runtime_error("Para obter uma instância de TLog utilize TLog.Log!"); }

TLog& TLog::Log() {
  static TLog instance{Token{}};
  return instance;
}

void TLog::Add(const std::string& AMSG, bool Local) { Add(std::vector<std::string>{AMSG}, Local); }

void TLog::Add(const std::vector<std::string>& messages, bool Local) {
  if (messages.empty()) return;
  std::vector<std::string> lines;
  try {
    fs::path folder;
    std::string refusal;  // why the hosting's lines are written in the module's log
    if (Local) {
      folder = ext::moduleFolder();
    } else {
      try {
        folder = pastaDaHospedagem();
      } catch (const EPastaDaHospedagem& e) {
        if (!e.informada()) return;  // no hosting folder configured: nowhere to write
        // A relative folder would be the working directory's: the line goes to the module's log,
        // with the reason.
        folder = ext::moduleFolder();
        refusal = std::string(e.what()) + "; a linha do log da hospedagem foi escrita aqui: ";
      }
    }
    // The process's local time is the school's (relogio::usarZonaDaEscola); a line says when it
    // was written, never a moment that the tests pin.
    const std::string when = format::FormatDateTime("dd/mm/yyyy HH:mm:ss", format::Now()) + ": ";
    lines.reserve(messages.size());
    for (const std::string& message : messages) lines.push_back(when + textoDeLinha(refusal + message));
    // deploy.ini [Log] MaxBytes: the size past which the log is rotated (default 1 MiB).
    const long long maxBytes = DeploySettings::instance().readInteger("Log", "MaxBytes", 1 << 20);
    addLines(folder / "log.log", lines, static_cast<std::uintmax_t>(std::max(0LL, maxBytes)));
  } catch (const std::exception& e) {
    // Logging never disturbs the caller: the file is unchanged, and the lines, which wait for the
    // next rewrite or are lost, go to standard error.
    try {
      if (!lines.empty()) toStandardError(lines, e.what());
    } catch (const std::exception&) {
      // Not even standard error takes it (no memory left): there is nowhere else to say it.
    }
  }
}

}  // namespace apit8
