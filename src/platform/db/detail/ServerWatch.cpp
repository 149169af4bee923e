#include "platform/db/detail/ServerWatch.h"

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

  std::uint64_t arm(std::shared_ptr<Watched> attachment, Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    const std::uint64_t id = ++next_;
    waits_.emplace(id, Wait{std::move(attachment), deadline, false});
    wake_.notify_one();
    return id;
  }

  // After this returns no cancel is made for the wait: the attachment may be ended.
  void disarm(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    waits_.erase(id);
  }

 private:
  struct Wait {
    std::shared_ptr<Watched> attachment;
    Clock::time_point deadline;
    bool cancelled;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      const Clock::time_point now = Clock::now();
      Clock::time_point next = now + std::chrono::seconds(60);
      for (auto& [id, w] : waits_) {
        if (now >= w.deadline) {
          ISC_STATUS_ARRAY status;
          w.attachment->fired = true;
          if (!w.cancelled) {
            // A server that works answers the cancel at once; the statement fails with it.
            fb_cancel_operation(status, w.attachment->db, fb_cancel_raise);
            w.cancelled = true;
            w.deadline = now + kAbortGrace;
          } else {
            // No answer to the cancel either: the client closes the connection.
            fb_cancel_operation(status, w.attachment->db, fb_cancel_abort);
            w.deadline = Clock::time_point::max();
          }
        }
        if (w.deadline < next) next = w.deadline;
      }
      wake_.wait_until(lock, next);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Wait> waits_;
  std::uint64_t next_ = 0;
  std::thread thread_;
};

}  // namespace

ServerWatch::ServerWatch(const std::shared_ptr<Watched>& attachment, std::chrono::seconds readTimeout) {
  if (readTimeout.count() <= 0 || !attachment) return;
  attachment_ = attachment;
  if (attachment_->depth++ > 0) return;  // inside a wait that is watched already
  attachment_->fired = false;
  attachment_->bound = readTimeout;
  id_ = Watchdog::instance().arm(attachment_, Clock::now() + readTimeout);
}

ServerWatch::~ServerWatch() {
  if (!attachment_) return;
  if (id_ != 0) Watchdog::instance().disarm(id_);
  --attachment_->depth;
}

}  // namespace apit8::db::detail
