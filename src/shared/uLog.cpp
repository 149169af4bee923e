#include "shared/uLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/uDados.h"
#include "shared/Settings.h"

namespace apit8 {

namespace {
const settings::Declare kSettings{
    {.section = "Log", .key = "MaxBytes", .byDefault = "1048576",
     .meaning = "size in bytes past which log.log is renamed log.log.1 (replacing the older one)"},
    {.section = "Hosting", .key = "HostingFolder",
     .meaning = "the hosting folder: the published copies of documents, and the log of what happens there"},
};
}  // namespace

namespace fs = std::filesystem;

namespace {

std::mutex gLogMutex;

// Line breaks of the message become CR LF, so each part is a line of its own.
std::string withCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// An advisory lock on "log.log.lock" beside the log, held while the log is read and replaced, so
// that several processes writing to one folder lose no line.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& file) {
    fs::path lockFile = file;
    lockFile += ".lock";
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open the log's lock");
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        throw std::runtime_error("cannot lock the log");
      }
    }
  }
  ~FolderLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the log");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kBom = "\xEF\xBB\xBF";

// A log past maxBytes becomes "log.log.1" (replacing the older one) and the line starts a new
// log in the same encoding, so that a line never costs more than a bounded rewrite.
void addLine(const fs::path& file, const std::string& line, std::uintmax_t maxBytes) {
  FolderLock lock(file);
  std::string old;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    const std::uintmax_t size = fs::file_size(file, ec);
    if (!ec && size > maxBytes) {
      std::string head(kBom.size(), '\0');
      {
        std::ifstream in(file, std::ios::binary);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
      }
      fs::path older = file;
      older += ".1";
      fs::rename(file, older, ec);
      if (ec) throw std::runtime_error("cannot rotate the log");
      old = head == kBom ? kBom : std::string();
    } else {
      old = readAll(file);
    }
  }
  bool utf8 = old.compare(0, kBom.size(), kBom) == 0;
  std::string text = withCrLf(line) + "\r\n";
  std::string content = utf8 ? kBom + text + old.substr(kBom.size()) : format::Utf8ToCp1252(text) + old;

  // The new file is written beside the old one and renamed into place.
  std::random_device rd;
  fs::path temp = file;
  temp += ".tmp" + std::to_string(rd());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      throw std::runtime_error("cannot write the log");
    }
  }
  fs::rename(temp, file, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw std::runtime_error("cannot replace the log");
  }
}

}  // namespace

TLog::TLog() { throw std::runtime_error("Para obter uma instância de TLog utilize TLog.Log!"); }

TLog& TLog::Log() {
  static TLog instance{Token{}};
  return instance;
}

void TLog::Add(const std::string& AMSG, bool Local) {
  try {
    fs::path folder = Local ? ext::moduleFolder()
                            : fs::path(DeploySettings::instance().read("Hosting", "HostingFolder"));
    if (folder.empty()) return;  // no hosting folder configured: nowhere to write
    std::string line = format::FormatDateTime("dd/mm/yyyy HH:mm:ss", format::Now()) + ": " + AMSG;
    // deploy.ini [Log] MaxBytes: the size past which the log is rotated (default 1 MiB).
    const long long maxBytes = DeploySettings::instance().readInteger("Log", "MaxBytes", 1 << 20);
    std::lock_guard lock(gLogMutex);
    addLine(folder / "log.log", line, static_cast<std::uintmax_t>(std::max(0LL, maxBytes)));
  } catch (const std::exception&) {
    // Logging never disturbs the caller: the line is lost, the file is unchanged.
  }
}

}  // namespace apit8
