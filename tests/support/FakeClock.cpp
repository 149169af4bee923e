#include "support/FakeClock.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace apit8::test {

namespace fs = std::filesystem;

FakeClock::FakeClock() {
  std::string pattern = (fs::temp_directory_path() / "apit8-clock-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for the fake clock");
  folder_ = pattern;
  file_ = folder_ / "faketimerc";
  write();
}

FakeClock::~FakeClock() {
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

fs::path FakeClock::library() {
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu/faketime", "/usr/lib/aarch64-linux-gnu/faketime",
                             "/usr/lib/i386-linux-gnu/faketime", "/usr/lib/faketime"}) {
    const fs::path p = fs::path(folder) / "libfaketimeMT.so.1";
    if (fs::exists(p)) return p;
  }
  return {};
}

void FakeClock::atInstant(std::int64_t epochSeconds) {
  using namespace std::chrono;
  const std::int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  offset_ = epochSeconds - now;
  write();
}

void FakeClock::step(long long seconds) {
  offset_ += seconds;
  write();
}

// Written beside and renamed into place, so the library never reads half a line.
void FakeClock::write() const {
  const fs::path next = folder_ / "faketimerc.next";
  {
    std::ofstream out(next, std::ios::trunc);
    out << (offset_ >= 0 ? "+" : "") << offset_ << "\n";
    if (!out) throw std::runtime_error("cannot write the fake clock's file");
  }
  fs::rename(next, file_);
}

std::vector<std::string> FakeClock::launcher(const std::string& tz) const {
  return {"/usr/bin/env",
          "TZ=" + tz,
          "LD_PRELOAD=" + library().string(),
          "FAKETIME_TIMESTAMP_FILE=" + file_.string(),
          "FAKETIME_CACHE_DURATION=1",
          "FAKETIME_DONT_FAKE_MONOTONIC=1",
          "FAKETIME_DISABLE_SHM=1",
          "NO_FAKE_STAT=1"};
}

std::int64_t utcInstant(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days d = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                    std::chrono::day{static_cast<unsigned>(day)}};
  return duration_cast<seconds>(d.time_since_epoch()).count() + hour * 3600 + minute * 60 + second;
}

}  // namespace apit8::test
