#include "platform/db/detail/ServerWatch.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace apit8::db::detail {

namespace {

using Clock = std::chrono::steady_clock;

// One thread for the process watches every armed wait; it sleeps until the nearest deadline.
class Watchdog {
 public:
  static Watchdog& instance() {
    static Watchdog* dog = new Watchdog;  // never destroyed: its thread may outlive static destruction
    return *dog;
  }

  // Whether a wait on the attachment's server may begin; see admitWait.
  Admission admit(const Watched& attachment) {
    const std::string& peer = attachment.peer;
    if (peer.empty()) return Admission::Go;
    const peer::Limits& l = attachment.limits;
    std::unique_lock lock(mutex_);
    const Clock::time_point until = Clock::now() + l.placeWait;
    while (inDoubt(peer, l)) {
      Server& s = servers_[peer];
      if (!s.trying && Clock::now() - s.lastFailedTry >= l.coolDown) {
        s.trying = true;
        return Admission::Try;
      }
      if (silent(s))
        throw ServerInDoubt(peer +
                            " left the question whether it answers unanswered and has answered nothing since; it is " +
                            "asked again every " + std::to_string(l.coolDown.count()) + " ms");
      if (answered_.wait_until(lock, until) == std::cv_status::timeout) {
        if (!inDoubt(peer, l)) break;
        throw ServerInDoubt("the " + std::to_string(l.callsAtOnce) + " statements at once that " + peer +
                            " is given are all waiting on it, and it has answered none of them");
      }
    }
    return Admission::Go;
  }

  // The question of the call (or of the watch) that was trying the server came back.
  void tried(const std::string& peer, bool answered) {
    std::lock_guard lock(mutex_);
    Server& s = servers_[peer];
    s.trying = false;
    learn(peer, s, answered);
  }

  void news(const std::string& peer, bool answered) {
    std::lock_guard lock(mutex_);
    learn(peer, servers_[peer], answered);
  }

  bool knownSilent(const std::string& peer) {
    std::lock_guard lock(mutex_);
    const auto it = servers_.find(peer);
    return it != servers_.end() && silent(it->second);
  }

  std::uint64_t arm(std::shared_ptr<Watched> attachment, Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    const std::uint64_t id = ++next_;
    waits_.emplace(id, Wait{std::move(attachment), deadline, Clock::now(), false, 0});
    wake_.notify_one();
    return id;
  }

  // After this returns no cancel is made for the wait, nor is one still on its way: the
  // attachment may be ended.
  void disarm(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] {
      auto it = waits_.find(id);
      return it == waits_.end() || it->second.cancelling == 0;
    });
    auto it = waits_.find(id);
    if (it == waits_.end()) return;
    const Watched& w = *it->second.attachment;
    if (!w.peer.empty() && !w.fired && !w.lost) {
      servers_[w.peer].lastAnswer = Clock::now();
      answered_.notify_all();
    }
    waits_.erase(it);
  }

 private:
  struct Wait {
    std::shared_ptr<Watched> attachment;
    Clock::time_point deadline;
    Clock::time_point began;
    bool cancelled;
    int cancelling;  // cancels on their way for this wait
  };

  struct Server {
    Clock::time_point lastAnswer{};     // a wait on it that ended without the watch
    bool trying = false;                // a call is asking it whether it answers
    Clock::time_point lastFailedTry{};  // when one last got no answer
  };

  void learn(const std::string& peer, Server& s, bool answered) {
    if (answered)
      s.lastAnswer = std::max(s.lastAnswer, Clock::now());  // it works: the waits so far are its own
    else
      giveUp(peer, s);
    answered_.notify_all();
  }

  // The server is silent: its waits in flight end now, the way their time-out ends them.
  void giveUp(const std::string& peer, Server& s) {
    const Clock::time_point now = Clock::now();
    s.lastFailedTry = now;
    for (auto& [id, w] : waits_)
      if (w.attachment->peer == peer && !w.cancelled && w.deadline > now) {
        w.attachment->givenUp = true;
        w.deadline = now;
      }
    wake_.notify_one();
  }

  // Whether the server left its last question unanswered and has answered nothing since.
  static bool silent(const Server& s) { return s.lastFailedTry > s.lastAnswer; }

  // Whether the server is in doubt: it has answered no wait for a whole wait for a place while
  // its bound of waits has been waiting at least that long (it froze with them in flight, long
  // before it or just as it answered one), or it is silent. A server that answers any wait meanwhile,
  // however long its other statements run, is not.
  bool inDoubt(const std::string& peer, const peer::Limits& l) {
    const Server& s = servers_[peer];
    if (silent(s)) return true;
    const Clock::time_point now = Clock::now();
    if (now - s.lastAnswer < l.placeWait) return false;
    int waiting = 0;
    for (const auto& [id, w] : waits_)
      if (w.attachment->peer == peer && now - w.began >= l.placeWait) ++waiting;
    return waiting >= std::max(1, l.callsAtOnce);
  }

  // A server in doubt that no call has come to ask (every worker may be waiting on it) is asked by
  // the watch; when the next look is due in `next`.
  void askWhereNoneAsks(Clock::time_point now, Clock::time_point& next) {
    std::map<std::string, std::pair<const Watched*, int>> servers;
    for (const auto& [id, w] : waits_)
      if (!w.attachment->peer.empty() && w.attachment->limits.answers) {
        auto& [attachment, count] = servers.try_emplace(w.attachment->peer, w.attachment.get(), 0).first->second;
        ++count;
      }
    for (const auto& [peer, seen] : servers) {
      const peer::Limits& l = seen.first->limits;
      Server& s = servers_[peer];
      if (s.trying) continue;
      if (!inDoubt(peer, l)) {
        // Its bound is waiting: look again once they may have waited long enough.
        if (seen.second >= std::max(1, l.callsAtOnce))
          next = std::min(next, now + std::max<Clock::duration>(l.placeWait / 4, std::chrono::milliseconds(20)));
        continue;
      }
      if (now - s.lastFailedTry < l.coolDown) {
        next = std::min(next, s.lastFailedTry + l.coolDown);
        continue;
      }
      s.trying = true;
      std::thread([this, peer, answers = l.answers] {
        bool answered = false;
        try {
          answered = answers();
        } catch (...) {
          answered = false;
        }
        tried(peer, answered);
      }).detach();
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const Clock::time_point now = Clock::now();
      Clock::time_point next = now + std::chrono::seconds(60);
      for (auto& [id, w] : waits_) {
        if (now >= w.deadline) {
          w.attachment->fired = true;
          // A server that works answers the cancel at once and the statement fails with it; with
          // no answer to that either, the client closes the connection.
          const int how = w.cancelled ? fb_cancel_abort : fb_cancel_raise;
          w.deadline = w.cancelled ? Clock::time_point::max() : now + kAbortGrace;
          w.cancelled = true;
          ++w.cancelling;
          cancel(id, w.attachment, how);
        }
        if (w.deadline < next) next = w.deadline;
      }
      askWhereNoneAsks(now, next);
      wake_.wait_until(lock, next);
    }
  }

  // The cancel is made by a thread of its own: a call into the client library may wait on the
  // connection (a server that reads nothing), and neither the other waits' deadlines nor the
  // statements that arm and disarm theirs wait with it.
  void cancel(std::uint64_t id, std::shared_ptr<Watched> attachment, int how) {
    std::thread([this, id, attachment = std::move(attachment), how] {
      ISC_STATUS_ARRAY status;
      fb_cancel_operation(status, attachment->db, static_cast<unsigned short>(how));
      std::lock_guard lock(mutex_);
      if (auto it = waits_.find(id); it != waits_.end()) --it->second.cancelling;
      done_.notify_all();
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;      // a cancel came back
  std::condition_variable answered_;  // a server answered a wait
  std::map<std::string, Server> servers_;
  std::map<std::uint64_t, Wait> waits_;
  std::uint64_t next_ = 0;
  std::thread thread_;
};

}  // namespace

Admission admitWait(const Watched& attachment) { return Watchdog::instance().admit(attachment); }

void tried(const Watched& attachment, bool answered) { Watchdog::instance().tried(attachment.peer, answered); }

void serverNews(const std::string& peer, bool answered) { Watchdog::instance().news(peer, answered); }

bool knownSilent(const Watched& attachment) {
  return !attachment.peer.empty() && Watchdog::instance().knownSilent(attachment.peer);
}

ServerWatch::ServerWatch(const std::shared_ptr<Watched>& attachment, std::chrono::seconds readTimeout) {
  if (readTimeout.count() <= 0 || !attachment) return;
  attachment_ = attachment;
  if (attachment_->depth++ > 0) return;  // inside a wait that is watched already
  attachment_->fired = false;
  attachment_->givenUp = false;
  attachment_->bound = readTimeout;
  id_ = Watchdog::instance().arm(attachment_, Clock::now() + readTimeout);
}

ServerWatch::~ServerWatch() {
  if (!attachment_) return;
  if (id_ != 0) {
    Watchdog::instance().disarm(id_);
    if (attachment_->fired) attachment_->spent = true;
  }
  --attachment_->depth;
}

}  // namespace apit8::db::detail
