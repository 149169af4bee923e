/*
 * Bounds how many threads work in the engine at once. An EngineTurn takes a place on construction,
 * after a limited wait if none is free, and returns it on destruction. One mutex guards the shared
 * counts.
 */
#include "platform/db/detail/EngineGate.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace apit8::db {

int processCores() {
  static const int n = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  }();
  return n;
}

}  // namespace apit8::db

namespace apit8::db::detail {

namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable freed;
  int placed = 0;  // statements holding a place
  int inside = 0;  // statements in the engine, with or without a place
  GateStatistics figures;
};

Gate& gate() {
  static Gate g;
  return g;
}

thread_local bool tInside = false;

int places(int limit) { return limit > 0 ? limit : processCores(); }

}  // namespace

EngineTurn::EngineTurn(int limit) {
  // A nested turn leaves entered_ false, so its destructor changes nothing while the outer turn
  // still runs.
  if (limit < 0 || tInside) return;
  entered_ = tInside = true;
  Gate& g = gate();
  const int n = places(limit);
  std::unique_lock lock(g.mutex);
  if (g.placed >= n) {
    ++g.figures.waits;
    if (!g.freed.wait_for(lock, kGateWait, [&] { return g.placed < n; })) ++g.figures.overruns;
  }
  // Still false after a time-out: with a limit of 8, a ninth statement makes inside 9 but placed
  // stays 8, and its destructor frees no place.
  placed_ = g.placed < n;
  if (placed_) ++g.placed;
  ++g.inside;
  g.figures.mostAtOnce = std::max(g.figures.mostAtOnce, g.inside);
}

EngineTurn::~EngineTurn() {
  if (!entered_) return;
  tInside = false;
  Gate& g = gate();
  {
    std::lock_guard lock(g.mutex);
    --g.inside;
    if (placed_) --g.placed;
  }
  if (placed_) g.freed.notify_one();
}

GateStatistics gateStatistics() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  return g.figures;
}

void resetGateMostAtOnce() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  // Statements still inside count towards the new peak, so it restarts from them, not from zero.
  g.figures.mostAtOnce = g.inside;
}

}  // namespace apit8::db::detail
