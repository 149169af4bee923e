// Times of calls through apit8-host, for the benchmarks of bench/enrolment and bench/modules:
// every timed call must answer 200 (a call that fails fast is no figure), and the figures are
// percentiles of the calls made.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace apit8::bench {

class Timings {
 public:
  // Times one call; an answer other than 200 ends the benchmark.
  template <typename Call>
  void measure(const char* name, Call&& call) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = call();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (r.status != 200) {
      std::fprintf(stderr, "bench: %s answered %d: %.200s\n", name, r.status, r.body.c_str());
      std::exit(1);
    }
    ms_.push_back(ms);
    sorted_ = false;
  }

  // The q-th fraction of the times, in milliseconds (q in [0, 1]); 0 when none was timed.
  double percentile(double q) {
    if (ms_.empty()) return 0;
    if (!sorted_) std::sort(ms_.begin(), ms_.end());
    sorted_ = true;
    return ms_[std::min(ms_.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms_.size())))];
  }

  std::size_t count() const { return ms_.size(); }
  void reserve(std::size_t n) { ms_.reserve(n); }

 private:
  std::vector<double> ms_;
  bool sorted_ = true;
};

}  // namespace apit8::bench
