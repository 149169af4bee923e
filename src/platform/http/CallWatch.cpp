#include "platform/http/CallWatch.h"

#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace apit8::http {

struct CallWatch::Armed::Entry {
  int fd = -1;
  Clock::time_point deadline;
  bool armed = true;  // under the watch's mutex
  std::atomic<bool> fired{false};
};

namespace {

using Entry = CallWatch::Armed::Entry;
using Clock = CallWatch::Clock;

// The process's one watch thread, started at the first call and kept until the process ends (a
// detached thread: it holds nothing that a process ending needs back).
class Watch {
 public:
  static Watch& instance() {
    static Watch* watch = new Watch();  // never destroyed: calls may end after static destruction began
    return *watch;
  }

  void arm(const std::shared_ptr<Entry>& e) {
    {
      std::lock_guard lock(mutex_);
      due_.emplace(e->deadline, e);
    }
    changed_.notify_one();
  }

  // Once this returns the socket is not touched any more.
  void disarm(const std::shared_ptr<Entry>& e) {
    std::lock_guard lock(mutex_);
    e->armed = false;
    for (auto [it, end] = due_.equal_range(e->deadline); it != end; ++it) {
      if (it->second == e) {
        due_.erase(it);
        break;
      }
    }
  }

 private:
  Watch() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto first = due_.begin();
      if (Clock::now() < first->first) {
        changed_.wait_until(lock, first->first);
        continue;
      }
      const std::shared_ptr<Entry> e = first->second;
      due_.erase(first);
      if (!e->armed) continue;
      // Under the mutex: the call cannot disarm (and then close the socket) meanwhile.
      e->fired = true;
      ::shutdown(e->fd, SHUT_RDWR);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::shared_ptr<Entry>> due_;
};

}  // namespace

CallWatch::Armed::Armed(int fd, Clock::time_point deadline) : entry_(std::make_shared<Entry>()) {
  entry_->fd = fd;
  entry_->deadline = deadline;
  if (fd < 0) {
    entry_->armed = false;
    return;
  }
  if (Clock::now() >= deadline) {
    entry_->fired = true;
    ::shutdown(fd, SHUT_RDWR);
    entry_->armed = false;
    return;
  }
  Watch::instance().arm(entry_);
}

CallWatch::Armed::~Armed() {
  if (entry_->armed) Watch::instance().disarm(entry_);
}

bool CallWatch::Armed::fired() const { return entry_->fired; }

}  // namespace apit8::http
