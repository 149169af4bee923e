#include "platform/format/StampedFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/format/IniFile.h"

namespace apit8::format {

namespace {

constexpr long long kNanosecondsPerSecond = 1000000000LL;
// How long a file must have been left alone before a read for its stamp to stand for the bytes:
// more than a clock tick of any file system's times.
constexpr long long kSettledNs = kNanosecondsPerSecond;

}  // namespace

std::optional<StampedFile::Stamp> StampedFile::stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Stamp{st.st_mtim.tv_sec,
               st.st_mtim.tv_nsec,
               st.st_ctim.tv_sec,
               st.st_ctim.tv_nsec,
               static_cast<unsigned long long>(st.st_size),
               static_cast<unsigned long long>(st.st_ino),
               static_cast<unsigned long long>(st.st_dev)};
}

std::optional<StampedFile::Reading> StampedFile::read(const std::string& path, const Stamp& before) {
  struct timespec clock {};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  std::optional<std::string> bytes = IniFile::readBytes(path);
  if (!bytes) return std::nullopt;
  // The stamp stands for these bytes only when nothing came between the two stats and the file
  // was last changed well before the read.
  const std::optional<Stamp> after = stampOf(path);
  const long long changedNs = std::max(before.mtimeSec * kNanosecondsPerSecond + before.mtimeNsec,
                                       before.ctimeSec * kNanosecondsPerSecond + before.ctimeNsec);
  const long long readNs = static_cast<long long>(clock.tv_sec) * kNanosecondsPerSecond + clock.tv_nsec;
  const bool settled = after && *after == before && readNs - changedNs > kSettledNs;
  return Reading{std::move(*bytes), before, settled};
}

}  // namespace apit8::format
