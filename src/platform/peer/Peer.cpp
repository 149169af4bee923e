#include "platform/peer/Peer.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace apit8::peer {

namespace detail {

using Clock = std::chrono::steady_clock;

struct State {
  int atOnce = 0;
  int failuresInARow = 0;
  bool dead = false;
  Clock::time_point deadUntil{};  // while dead: no call tries it before this
  int probes = 0;                 // calls trying a dead peer now
  Clock::time_point lastProbe{};
  Clock::time_point lastTurn{};     // when a place was last taken or freed
  Clock::time_point lastSign{};     // when the peer last answered a question whether it answers
  Clock::time_point lastSilence{};  // when a question began that the peer left unanswered
  bool asking = false;              // a call is asking it now
  std::condition_variable freed;
  std::uint64_t refusedFull = 0;
  std::uint64_t refusedDead = 0;
  std::uint64_t markedDead = 0;
  std::uint64_t asked = 0;
  std::uint64_t letThrough = 0;
};

}  // namespace detail

namespace {

using detail::Clock;
using detail::State;

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, std::shared_ptr<State>>& registry() {
  static std::map<std::string, std::shared_ptr<State>> peers;
  return peers;
}

std::shared_ptr<State> stateOf(const std::string& peer) {
  auto& peers = registry();
  auto it = peers.find(peer);
  if (it == peers.end()) {
    it = peers.emplace(peer, std::make_shared<State>()).first;
  }
  return it->second;
}

std::string milliseconds(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

Limits sane(Limits l) {
  const Limits byDefault;
  if (l.callsAtOnce <= 0) l.callsAtOnce = byDefault.callsAtOnce;
  if (l.placeWait.count() < 0) l.placeWait = byDefault.placeWait;
  if (l.failuresToDead <= 0) l.failuresToDead = byDefault.failuresToDead;
  if (l.coolDown.count() <= 0) l.coolDown = byDefault.coolDown;
  return l;
}

std::string deadText(const std::string& peer, const Limits& l) {
  return peer + " is taken for dead after " + std::to_string(l.failuresToDead) +
         " calls in a row without an answer; it is tried again every " + milliseconds(l.coolDown);
}

std::string fullText(const std::string& peer, const Limits& l) {
  return "the " + std::to_string(l.callsAtOnce) + " calls at once that " + peer +
         " is given have all been waiting on it for " + milliseconds(l.placeWait) + " or more" +
         (l.answers ? " and it left the question whether it answers unanswered" : "");
}

// The last news of the peer: a place taken or freed, or a question answered.
Clock::time_point lastNews(const State& s) { return std::max(s.lastTurn, s.lastSign); }

// Whether every place is taken and there has been no news of the peer for a whole wait (and, for
// a peer that is asked, a question since went unanswered): the calls that hold them wait on a peer
// that does not answer, so a wait for a place would only hold a worker for nothing.
bool stuck(const State& s, const Limits& l, Clock::time_point now) {
  if (s.atOnce < l.callsAtOnce || now - lastNews(s) < l.placeWait) return false;
  return !l.answers || s.lastSilence > lastNews(s);
}

// Whether the peer answered a question within the last wait: a full bound is then no reason to
// keep a call waiting, the calls that hold it are being answered, if slowly.
bool answering(const State& s, const Limits& l, Clock::time_point now) {
  return l.answers && s.lastSign != Clock::time_point{} && now - s.lastSign < l.placeWait;
}

// Whether a call now may try a dead peer: once its cool-down is over, and one more each cool-down
// while the calls trying it still wait (a peer that came back meanwhile is found by the newest of
// them, not only when the oldest times out).
bool mayTry(const State& s, const Limits& l, Clock::time_point now) {
  return now >= s.deadUntil && (s.probes == 0 || now - s.lastProbe >= l.coolDown) && s.atOnce < l.callsAtOnce;
}

}  // namespace

std::string nameOf(const std::string& scheme, const std::string& host, unsigned port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return scheme + "://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Place::Place(std::string peer, const Limits& limits) : limits_(sane(limits)) {
  std::unique_lock lock(registryMutex());
  std::shared_ptr<State> s = stateOf(peer);
  const Clock::time_point since = Clock::now();
  const Clock::time_point until = since + std::max(limits_.placeWait, limits_.answeringWait);
  auto take = [&](Clock::time_point now) {
    ++s->atOnce;
    s->lastTurn = now;
    state_ = std::move(s);
  };
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (s->dead) {
      if (!mayTry(*s, limits_, now)) {
        ++s->refusedDead;
        throw Unavailable(Refusal::Dead, peer, deadText(peer, limits_));
      }
      ++s->probes;
      s->lastProbe = now;
      ++s->atOnce;
      probe_ = true;
      state_ = std::move(s);
      return;
    }
    if (s->atOnce < limits_.callsAtOnce) {
      take(now);
      return;
    }
    if (answering(*s, limits_, now)) {
      ++s->letThrough;
      take(now);
      return;
    }
    if (stuck(*s, limits_, now)) {
      ++s->refusedFull;
      throw Unavailable(Refusal::Full, peer, fullText(peer, limits_));
    }
    if (now >= until) {
      ++s->refusedFull;
      throw Unavailable(Refusal::Full, peer,
                        "the " + std::to_string(limits_.callsAtOnce) + " calls at once that " + peer +
                            " is given were all waiting on it for " +
                            milliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(until - since)));
    }
    if (limits_.answers && !s->asking && now - lastNews(*s) >= limits_.placeWait) {
      // No news for a whole wait: this call asks, outside the lock, while the others wait for it.
      s->asking = true;
      ++s->asked;
      lock.unlock();
      bool answered = false;
      try {
        answered = limits_.answers();
      } catch (...) {
        answered = false;
      }
      lock.lock();
      s->asking = false;
      if (answered)
        s->lastSign = Clock::now();
      else
        s->lastSilence = now;
      s->freed.notify_all();
      continue;
    }
    // Wake when a place is freed or a question is answered, or when the news runs out.
    const Clock::time_point wake = s->asking ? until : std::min(until, lastNews(*s) + limits_.placeWait);
    s->freed.wait_until(lock, wake);
  }
}

Place::Place(Place&& other) noexcept
    : state_(std::move(other.state_)), limits_(other.limits_), probe_(other.probe_), outcome_(other.outcome_) {
  other.state_.reset();
}

Place::~Place() { release(); }

void Place::answered() { outcome_ = Outcome::Answered; }
void Place::noAnswer() { outcome_ = Outcome::NoAnswer; }

void Place::release() {
  if (!state_) return;
  std::lock_guard lock(registryMutex());
  State& s = *state_;
  --s.atOnce;
  if (probe_) --s.probes;
  const Clock::time_point now = Clock::now();
  s.lastTurn = now;
  switch (outcome_) {
    case Outcome::Untold:
      break;
    case Outcome::Answered:
      s.failuresInARow = 0;
      s.dead = false;
      break;
    case Outcome::NoAnswer:
      ++s.failuresInARow;
      if (s.dead && probe_) {
        s.deadUntil = std::max(s.deadUntil, now + limits_.coolDown);
      } else if (!s.dead && s.failuresInARow >= limits_.failuresToDead) {
        s.dead = true;
        s.deadUntil = now + limits_.coolDown;
        ++s.markedDead;
      }
      break;
  }
  // A waiter takes the freed place, or learns that the peer is dead.
  if (s.dead)
    s.freed.notify_all();
  else
    s.freed.notify_one();
  state_.reset();
}

std::optional<std::string> refusalNow(const std::string& peer, const Limits& limits) {
  const Limits l = sane(limits);
  std::lock_guard lock(registryMutex());
  const auto& peers = registry();
  const auto it = peers.find(peer);
  if (it == peers.end()) return std::nullopt;
  const State& s = *it->second;
  const Clock::time_point now = Clock::now();
  if (s.dead) {
    if (mayTry(s, l, now)) return std::nullopt;
    return deadText(peer, l);
  }
  if (stuck(s, l, now)) return fullText(peer, l);
  return std::nullopt;
}

Figures figures(const std::string& peer) {
  std::lock_guard lock(registryMutex());
  const auto& peers = registry();
  const auto it = peers.find(peer);
  if (it == peers.end()) return {};
  const State& s = *it->second;
  return {.atOnce = s.atOnce,
          .dead = s.dead,
          .refusedFull = s.refusedFull,
          .refusedDead = s.refusedDead,
          .markedDead = s.markedDead,
          .asked = s.asked,
          .letThrough = s.letThrough};
}

void forgetAll() {
  std::lock_guard lock(registryMutex());
  registry().clear();
}

}  // namespace apit8::peer
