// The host under libfaketime (Debian's faketime), at a moment of the test's choosing: the clock the
// host reads is the real one moved by an offset kept in a file of the test's own (in a mkdtemp
// folder), which the test may change while the host runs, as an NTP step or an operator setting
// the clock would. Only the wall clock moves; the monotonic clock stays the real one.
//
//   test::FakeClock relogio;
//   relogio.atInstant(instanteUtc);                    // before the host starts
//   EscolaMO escola({.lancador = relogio.launcher("UTC")});
//   ...
//   relogio.step(-3600);                               // an hour back, while it runs
//
// libfaketime reads the file again at most a second after it changed: a test waits for the host
// to show the new moment (an event, never a sleep) before it relies on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace apit8::test {

class FakeClock {
 public:
  FakeClock();  // the real clock (offset 0)
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  // The library, when this machine has it ("" when not: the test skips).
  static std::filesystem::path library();

  // The host's clock reads this instant (seconds since the epoch, UTC) now, and runs on from it.
  void atInstant(std::int64_t epochSeconds);
  // The host's clock moves by `seconds` (negative: back).
  void step(long long seconds);
  long long offset() const { return offset_; }

  // What runs the host: env with the zone TZ names (the machine's zone as the host sees it), the
  // library preloaded and its settings.
  std::vector<std::string> launcher(const std::string& tz = "UTC") const;

 private:
  void write() const;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  long long offset_ = 0;
};

// Seconds since the epoch of a UTC date and time.
std::int64_t utcInstant(int year, int month, int day, int hour, int minute, int second);

}  // namespace apit8::test
