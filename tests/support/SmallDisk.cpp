#include "support/SmallDisk.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace apit8::test {

namespace {
const char* const kFiller = ".apit8-filler";

std::string options(std::size_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0755"; }
}  // namespace

std::optional<SmallDisk> SmallDisk::mount(const fs::path& folder, std::string* whyNot, std::size_t bytes) {
  fs::create_directories(folder);
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options(bytes).c_str()) != 0) {
    if (whyNot) *whyNot = "cannot mount a tmpfs on " + folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return SmallDisk(folder, bytes);
}

SmallDisk::SmallDisk(SmallDisk&& other) noexcept : folder_(std::move(other.folder_)), bytes_(other.bytes_) {
  other.folder_.clear();
}

SmallDisk::~SmallDisk() {
  if (folder_.empty()) return;
  if (::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);  // a process still in it
}

void SmallDisk::fill() {
  const fs::path file = folder_ / kFiller;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot fill " + folder_.string() + ": " + std::strerror(errno));
  const std::vector<char> block(4096, 'x');
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // The last few bytes of a page.
  while (::write(fd, "x", 1) == 1) {
  }
  ::close(fd);
}

void SmallDisk::release() {
  std::error_code ec;
  fs::remove(folder_ / kFiller, ec);
}

void SmallDisk::remount(bool readOnly) {
  const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (::mount("tmpfs", folder_.c_str(), "tmpfs", flags, options(bytes_).c_str()) != 0)
    throw std::runtime_error("cannot remount " + folder_.string() + ": " + std::strerror(errno));
}

void SmallDisk::readOnly() { remount(true); }
void SmallDisk::writable() { remount(false); }

std::optional<ReadOnlyFolder> ReadOnlyFolder::make(const fs::path& folder, std::string* whyNot) {
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    if (whyNot) *whyNot = "cannot bind-mount " + folder.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    if (whyNot) *whyNot = "cannot make " + folder.string() + " read-only: " + std::strerror(errno);
    ::umount2(folder.c_str(), MNT_DETACH);
    return std::nullopt;
  }
  return ReadOnlyFolder(folder);
}

ReadOnlyFolder::~ReadOnlyFolder() {
  if (folder_.empty()) return;
  if (::umount2(folder_.c_str(), 0) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
}

std::vector<std::string> withoutDacOverride() {
  std::vector<std::string> launcher = {"/usr/bin/setpriv", "--bounding-set=-dac_override", "--inh-caps=-dac_override"};
  // As a service account of the database's group would be, so that the embedded engine still
  // reaches its lock folder (0770, of that group).
  if (const struct group* g = ::getgrnam("firebird")) launcher.push_back("--groups=" + std::to_string(g->gr_gid));
  launcher.push_back("--");
  return launcher;
}

bool pidNamespacePermitted(std::string* whyNot) {
  if (std::system("/usr/bin/unshare --pid --fork --kill-child /bin/true >/dev/null 2>&1") == 0) return true;
  if (whyNot) *whyNot = "unshare --pid is not permitted here (or util-linux's unshare is missing)";
  return false;
}

std::vector<std::string> confinedHost(const std::string& beside) {
  std::vector<std::string> launcher = withoutDacOverride();
  launcher.insert(launcher.end(), {"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--",
                                   "/bin/sh", "-c", "sleep " + beside + " & exec \"$@\"", "sh"});
  return launcher;
}

}  // namespace apit8::test
