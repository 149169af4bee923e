// The peers the service waits on: an outside service by its address, a mail server, a database
// server by host and port. Each has one bound on the calls that wait on it at once and one state
// that fails its calls at once while it is known dead, so that a peer's bad day costs only the
// calls that need that peer, never the workers of everyone else.
//
//   peer::Place place("https://bank.example:443", limits);  // peer::Unavailable: nothing was sent
//   ... talk to the peer ...
//   place.answered();   // or place.noAnswer() after a time-out or a refused connection
//
// A call that finds the bound full waits for a place while places move (calls that hold them are
// being answered), up to `answeringWait`; it is refused once no place has been taken or freed for
// a whole `placeWait`, and at once while that lasts (the calls that hold them all wait on a peer
// that does not answer). Where calls take longer than `placeWait` even when the peer answers (an
// attachment to a database server over a far link), the peer can be given a cheap question
// (`answers`): once no place has moved for `placeWait`, one waiting call asks it, and an answer
// lets every call waiting then through, past the bound; a question left unanswered refuses them.
// After `failuresToDead` calls in a row that got no answer the peer is dead: its calls are refused
// at once for `coolDown`; then one call tries it (one more each cool-down while that one still
// waits), and the first answer lets every call through again. A full bound alone never marks a
// peer dead: a slow peer that answers keeps serving as many calls as the bound allows.
//
// The state is the process's own: it protects this process's workers, so no other host needs it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace apit8::peer {

struct Limits {
  int callsAtOnce = 8;                       // calls waiting on one peer at once
  std::chrono::milliseconds placeWait{500};  // longest wait for a place when they are all taken
  int failuresToDead = 3;                    // calls in a row without an answer that mark it dead
  std::chrono::milliseconds coolDown{5000};  // how long a dead peer's calls are refused at once
  // The longest wait for a place while places move (0: `placeWait`); a call's own connect
  // time-out, so that a wait for a place never outlasts the wait for the peer itself.
  std::chrono::milliseconds answeringWait{0};
  // Whether the peer answers now, asked within a short bound of its own; none: places that do not
  // move for `placeWait` are taken for a peer that does not answer.
  std::function<bool()> answers;
};

enum class Refusal {
  Full,  // every place was taken for the whole wait
  Dead,  // the peer is known dead (or being tried by another call)
};

// A call that did not get a place: nothing reached the peer.
class Unavailable : public std::runtime_error {
 public:
  Unavailable(Refusal why, std::string peer, const std::string& what)
      : std::runtime_error(what), why_(why), peer_(std::move(peer)) {}
  Refusal why() const { return why_; }
  const std::string& peer() const { return peer_; }

 private:
  Refusal why_;
  std::string peer_;
};

namespace detail {
struct State;
}

// One call's place at a peer, held while the call waits on it. A place whose outcome was never
// told (the call failed for a reason of its own) leaves the peer's state as it was.
class Place {
 public:
  // Waits for a place within the limits; Unavailable when there is none.
  Place(std::string peer, const Limits& limits);
  ~Place();
  Place(Place&& other) noexcept;
  Place& operator=(Place&&) = delete;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  // The peer answered (whatever it said): it is alive.
  void answered();
  // The peer did not answer: a time-out, or a refused connection.
  void noAnswer();

 private:
  enum class Outcome { Untold, Answered, NoAnswer };
  void release();

  std::shared_ptr<detail::State> state_;
  Limits limits_;
  bool probe_ = false;
  Outcome outcome_ = Outcome::Untold;
};

// Why a call to the peer would be refused at once now, without taking a place or counting a
// refusal: the peer is known dead and no call may try it yet, or every place is taken and none has
// moved for a whole `placeWait` (and, for a peer that is asked, its last question went
// unanswered). Empty while a call would be let through or would wait for a
// place. For a caller that has work of its own to do before it calls the peer, which it need not
// do for a call that would be refused.
std::optional<std::string> refusalNow(const std::string& peer, const Limits& limits);

// What the process knows of one peer, for tests, benchmarks and the log.
struct Figures {
  int atOnce = 0;     // calls holding a place now
  bool dead = false;  // known dead (its calls refused at once)
  std::uint64_t refusedFull = 0;
  std::uint64_t refusedDead = 0;
  std::uint64_t markedDead = 0;  // times it was found dead
  std::uint64_t asked = 0;       // questions asked whether it answers
  std::uint64_t letThrough = 0;  // calls let past the full bound by its answer
};
Figures figures(const std::string& peer);

// Forgets every peer (tests).
void forgetAll();

// The peer's name of an address: "<scheme>://<host>:<port>", an IPv6 host in brackets.
std::string nameOf(const std::string& scheme, const std::string& host, unsigned port);

}  // namespace apit8::peer
