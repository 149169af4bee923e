// A settings file edited as an operator's editor or a shell does it, over the file itself: opened
// truncated, then the text in two writes with a pause between (`cut` bytes first). And the wait
// until such a file stands still for the service's reader (format::SettingsFile::kStill).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/format/IniFile.h"
#include "platform/format/SettingsFile.h"

namespace apit8::test {

inline void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) throw std::runtime_error("write failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

inline void writeInPlace(const std::filesystem::path& file, std::string_view text, std::size_t cut = std::string::npos,
                         std::chrono::microseconds pause = std::chrono::microseconds(0)) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  cut = std::min(cut, text.size());
  writeAll(fd, text.substr(0, cut));
  if (pause.count() > 0) std::this_thread::sleep_for(pause);
  writeAll(fd, text.substr(cut));
  ::close(fd);
}

// Sleeps until the file's last change is more than the reader's stillness before the clock.
inline void leaveAlone(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return;
  auto ns = [](const struct timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto changed = std::max(ns(st.st_mtim), ns(st.st_ctim));
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto wait = changed + format::SettingsFile::kStill + std::chrono::milliseconds(50) - ns(now);
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

// Writes the settings file anew and, when the new text lacks something of the old one (a section,
// a key, a value's end: what the service takes only from a file left still), waits until the
// service's next look takes it.
inline void saveSettings(const std::filesystem::path& file, const std::string& text) {
  std::string old;
  const bool existed = std::filesystem::exists(file);
  if (existed) {
    std::ifstream in(file, std::ios::binary);
    old.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  if (existed && format::SettingsFile::lacks(format::IniFile::parse(text), text, format::IniFile::parse(old), old))
    leaveAlone(file);
}

}  // namespace apit8::test
