// How many statements the process runs in the embedded Firebird engine at once.
//
// The embedded engine runs inside this process and every attachment's statements share its cores
// and its page latches: past about one statement a core they slow each other down, so that the
// whole runs slower than fewer at a time would (grade entry of 16 classes at once ran at half the
// rate of 8 on a machine of 8 cores). The statements, commits and prepares of all the process's
// embedded attachments therefore go in a few at a time, in places of a gate.
//
// A statement that finds every place taken waits for one at most kGateWait and then runs anyway:
// a statement may wait inside the engine for a row that another transaction holds (up to the
// lock time-out) while keeping its place, and the transaction that holds the row must still be
// able to finish. A gate never refuses and never holds a statement longer than that bound.
#pragma once

#include <chrono>
#include <cstdint>

namespace apit8::db::detail {

inline constexpr std::chrono::milliseconds kGateWait{100};

// A place for `limit` statements at once (0: as many as the cores the process may run on; below
// 0: no gate, for an attachment to a server, which has cores of its own). `limit` is read at each
// entry, so a changed setting holds from the next statement on. A thread already in the engine (a
// commit around its statement) does not take a second place.
class EngineTurn {
 public:
  explicit EngineTurn(int limit);
  ~EngineTurn();
  EngineTurn(const EngineTurn&) = delete;
  EngineTurn& operator=(const EngineTurn&) = delete;

 private:
  bool placed_ = false;
  bool entered_ = false;
};

struct GateStatistics {
  std::uint64_t waits = 0;     // statements that found every place taken and waited
  std::uint64_t overruns = 0;  // of those, the ones that ran without a place after kGateWait
  int mostAtOnce = 0;          // most statements in the engine at once, overruns included
};
GateStatistics gateStatistics();
void resetGateMostAtOnce();

}  // namespace apit8::db::detail
