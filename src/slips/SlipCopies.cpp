#include "slips/SlipCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/extension/ModulePath.h"

namespace apit8::slips {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCopyFolder = "Cobranca";
constexpr const char* kSubject = "a cópia do boleto";

fs::path copyRoot(const SlipSettings& settings) {
  const fs::path& root = settings.copyRoot;
  if (root.empty()) return ext::moduleFolder();
  return root.is_relative() ? ext::moduleFolder() / root : root;
}

std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// Makes every missing folder of the path, each 0700; false with the system's reason when one can't
// be made or a part of the path is no folder.
bool makeFolders(const fs::path& path, std::string& why) {
  fs::path at;
  for (const fs::path& part : path) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      why = at.string() + " is no folder";
      return false;
    }
    if (errno != ENOENT) {
      why = at.string() + ": " + reason(errno);
      return false;
    }
    if (::mkdir(at.c_str(), 0700) == 0) {
      ::chmod(at.c_str(), 0700);   // whatever the process's umask left of it
    } else if (errno != EEXIST) {  // another registration may have made it just now
      why = "cannot make " + at.string() + ": " + reason(errno);
      return false;
    }
  }
  return true;
}

// The answer in the service's words; the log keeps the file and the system's reason.
CopyError copyError(const fs::path& file, int error) {
  return CopyError(EFileFailure(EFileFailure::answerFor(FileAction::Write, kSubject, error),
                                "cannot write the copy " + file.string() + ": " + reason(error)));
}

}  // namespace

bool SlipCopies::isSafeName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) return false;
  return true;
}

std::string SlipCopies::copyText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      out.append(text.substr(start));
      out += "\r\n";
      break;
    }
    out.append(text.substr(start, end - start));
    out += "\r\n";
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

SlipCopies::SlipCopies(const SlipSettings& settings, std::string_view accountFolder, std::string_view title,
                       std::string_view extension)
    : title_(title), extension_(extension) {
  if (!isSafeName(accountFolder) || !isSafeName(title)) {
    // The names themselves stay out of the log: they are what is not fit to be written.
    settings.log(std::string("slip copies left out: the ") +
                 (isSafeName(accountFolder) ? "title number" : "account folder") +
                 " is empty or holds characters other than 0-9, A-Z, a-z and \"-\"");
    return;
  }
  const fs::path folder = copyRoot(settings) / kCopyFolder / std::string(accountFolder);
  std::string why;
  if (!makeFolders(folder, why)) {
    settings.log("slip copies left out: " + why);
    return;
  }
  folder_ = folder;
}

void SlipCopies::writeRequest(std::string_view text) const { write("e" + title_ + extension_, text); }

void SlipCopies::writeAnswer(std::string_view text) const { write(title_ + extension_, text); }

void SlipCopies::write(const std::string& name, std::string_view text) const {
  if (!active()) return;
  const fs::path file = folder_ / name;
  const std::string content = copyText(text);
  std::string temporary = (folder_ / ("." + name + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());  // made 0600
  if (fd < 0) throw copyError(file, errno);
  auto fail = [&](int error) {
    ::unlink(temporary.c_str());
    throw copyError(file, error);
  };
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0600) != 0 || ::fdatasync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    fail(error);
  }
  if (::close(fd) != 0) fail(errno);
  if (::rename(temporary.c_str(), file.c_str()) != 0) fail(errno);
}

}  // namespace apit8::slips
