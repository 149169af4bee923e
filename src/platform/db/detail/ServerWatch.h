// How long one wait on a Firebird server may last. The client library has no read time-out: a
// server that took a statement and never answers holds the caller until the TCP connection breaks
// (with the system's keep-alive, hours). A watch arms each wait on a server (a statement with its
// fetches, a prepare, a commit); past the read time-out the wait is cancelled (fb_cancel_raise,
// which a server that still works answers at once with "operation was cancelled"), and when the
// server does not answer that either within kAbortGrace, the attachment is aborted
// (fb_cancel_abort: the client closes its connection), which ends the wait. Either way the
// attachment is then lost to the caller: a cancel that the server takes only after the wait ended
// would end the attachment's next statement, so an attachment whose wait was cancelled runs none.
// The cancels are made outside every lock that arming a wait needs, so a cancel that hangs holds
// no other statement.
#pragma once

#include <ibase.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace apit8::db::detail {

inline constexpr std::chrono::seconds kAbortGrace{2};

// The watched state of one attachment.
struct Watched {
  isc_db_handle* db = nullptr;
  std::atomic<bool> fired{false};  // a wait ran past the read time-out
  std::atomic<bool> spent{false};  // a wait ended after its cancel: no further round trip
  int depth = 0;                   // waits armed on this thread (only the outermost one counts)
  std::chrono::seconds bound{0};   // the outermost wait's read time-out
};

class ServerWatch {
 public:
  // No watch when `readTimeout` is not above 0.
  ServerWatch(const std::shared_ptr<Watched>& attachment, std::chrono::seconds readTimeout);
  ~ServerWatch();
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

 private:
  std::shared_ptr<Watched> attachment_;
  std::uint64_t id_ = 0;  // the armed wait; 0: none
};

}  // namespace apit8::db::detail
