#include "platform/webserver/WorkerPool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace apit8::host {

namespace {

// How long an idle worker stays awake for the next call: longer than a client's turn-round
// between an answer and its next call on loopback or a LAN (some 30-60 us), so that a client
// calling one call after another finds a worker awake; waking a sleeping one costs more than that
// on a busy machine. Only one idle worker spins at a time.
constexpr std::chrono::microseconds kSpin{100};

// A sleeping worker waits on its state word, and only the thread that hands it a task wakes it:
// one system call on either side, and none while it is awake.
void sleepWhile(std::atomic<int>& word, int value) {
  while (word.load(std::memory_order_acquire) == value)
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wakeOne(std::atomic<int>& word) {
  syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void WorkerPool::handOver(Worker& w) {
  if (w.state.exchange(Worker::Handed, std::memory_order_acq_rel) == Worker::Sleeping) wakeOne(w.state);
}

void WorkerPool::waitForTask(Worker& w) {
  // One idle thread at a time stays awake; the others sleep at once.
  if (spinners_.fetch_add(1, std::memory_order_acq_rel) == 0) {
    auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 1;; ++i) {
      if (w.state.load(std::memory_order_acquire) == Worker::Handed) break;
      relax();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
  }
  spinners_.fetch_sub(1, std::memory_order_acq_rel);
  int spinning = Worker::Spinning;
  if (w.state.compare_exchange_strong(spinning, Worker::Sleeping, std::memory_order_acq_rel))
    sleepWhile(w.state, Worker::Sleeping);
}

WorkerPool::WorkerPool(Limits limits) : limits_(limits) {
  workers_.reserve(static_cast<std::size_t>(limits_.threads));
  for (int i = 0; i < limits_.threads; ++i) {
    auto& w = *workers_.emplace_back(std::make_unique<Worker>());
    w.thread = std::thread([this, &w] { work(w); });
  }
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::tryPost(Task task, std::size_t bytes) {
  Worker* idle = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (idle_.empty()) {
      if (bytes > limits_.maxWaitingBytes - std::min(waitingBytes_, limits_.maxWaitingBytes)) return false;
      waitingBytes_ += bytes;
      queue_.push_back({std::move(task), bytes, Clock::now()});
      return true;
    }
    // The awake one if there is one, else the last to become idle.
    auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                           [](Worker* w) { return w->state.load(std::memory_order_relaxed) == Worker::Spinning; });
    auto pick = it == idle_.rend() ? idle_.end() - 1 : std::next(it).base();
    idle = *pick;
    idle_.erase(pick);
    idle->task = std::move(task);
  }
  handOver(*idle);
  return true;
}

void WorkerPool::refuseOverdue(Clock::time_point now) {
  std::vector<Task> overdue;
  {
    std::lock_guard lock(mutex_);
    // Each call waits at the back of the line, so the oldest is always at its front.
    while (!queue_.empty() && now - queue_.front().since > limits_.maxWait) {
      waitingBytes_ -= queue_.front().bytes;
      overdue.push_back(std::move(queue_.front().task));
      queue_.pop_front();
    }
  }
  for (auto& task : overdue) task(false);
}

void WorkerPool::stop() {
  std::vector<Worker*> idle;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    idle.swap(idle_);
  }
  for (Worker* w : idle) handOver(*w);  // with no task: the thread ends
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
}

void WorkerPool::work(Worker& self) {
  Task task;
  for (;;) {
    task = nullptr;  // what the last task held goes before the next one is taken
    {
      std::unique_lock lock(mutex_);
      if (!queue_.empty()) {
        waitingBytes_ -= queue_.front().bytes;
        task = std::move(queue_.front().task);
        queue_.pop_front();
      } else if (stopping_) {
        return;
      } else {
        self.state.store(Worker::Spinning, std::memory_order_relaxed);
        idle_.push_back(&self);
        lock.unlock();
        waitForTask(self);
        if (!self.task) return;  // woken by stop()
        task = std::move(self.task);
        self.task = nullptr;
      }
    }
    task(true);
  }
}

}  // namespace apit8::host
