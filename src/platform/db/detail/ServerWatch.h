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
//
// The waits on one server are counted: while it has answered none for a whole `placeWait` and its bound of them
// (`peer::Limits::callsAtOnce`) has been waiting that long, it is in doubt (it froze with them in flight). One call at
// a time then asks it with a cheap round trip whether it answers (a server busy with long statements does at once, and
// is no longer in doubt); the others wait up to `placeWait` for an answer and are then refused (ServerInDoubt), nothing
// sent, so that a server that froze with statements in flight holds a few workers, not all of them. When no call comes
// to ask (every new one is refused before its first statement, or every worker waits on the server), the watch asks
// itself, on a connection of its own (`peer::Limits::answers`). A question left unanswered ends the waits on that
// server in flight as their time-out would (they would wait on a server known silent); until the server answers again
// every wait on it is refused at once, and the next question is asked a `coolDown` later. A server that answers is
// never refused, however many statements it runs at once.
#pragma once

#include <ibase.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/peer/Peer.h"

namespace apit8::db::detail {

inline constexpr std::chrono::seconds kAbortGrace{2};

// The watched state of one attachment.
struct Watched {
  isc_db_handle* db = nullptr;
  std::atomic<bool> fired{false};    // a wait ran past the read time-out
  std::atomic<bool> spent{false};    // a wait ended after its cancel: no further round trip
  std::atomic<bool> lost{false};     // the connection failed: its waits end unanswered
  std::atomic<bool> givenUp{false};  // its server left a question unanswered: the wait was ended early
  int depth = 0;                     // waits armed on this thread (only the outermost one counts)
  std::chrono::seconds bound{0};     // the outermost wait's read time-out
  std::string peer;                  // the server, where the attachment is to one
  peer::Limits limits;
};

// A wait refused because its server has left its bound of waits unanswered.
class ServerInDoubt : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Admission {
  Go,   // the wait may begin
  Try,  // the server is in doubt: this call asks it first, then tells tried()
};
// Before a wait on the attachment's server (outside any other wait of the attachment). Raises
// ServerInDoubt when the wait is refused.
Admission admitWait(const Watched& attachment);
void tried(const Watched& attachment, bool answered);
// News of the server from outside its waits: it answered (an attachment was made), and is no
// longer silent; or it left a question on a connection of its own unanswered, and its waits in
// flight end now, as their time-out would end them.
void serverNews(const std::string& peer, bool answered);
// Whether the attachment's server left its last question unanswered and has answered nothing since.
bool knownSilent(const Watched& attachment);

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
