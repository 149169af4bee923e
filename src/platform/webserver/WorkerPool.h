// The bounded pool of threads that run the module's calls (which block on the database).
//
// A call that finds every thread busy waits for one, as long as it must: the number of waiting
// calls alone never refuses one. A waiting call is refused only when it has waited past a bound
// of time, or when the requests that wait would hold more memory than a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace apit8::host {

class WorkerPool {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    int threads = 16;                                      // calls that run at a time
    std::chrono::milliseconds maxWait{30000};              // longer waiting for a thread: refused
    std::size_t maxWaitingBytes = std::size_t{256} << 20;  // memory the waiting requests may hold
  };
  // A call: run with true on a thread of the pool, or with false when it is refused after it
  // waited past the bound (on the thread that found it so, outside the pool's lock).
  using Task = std::function<void(bool admitted)>;

  explicit WorkerPool(Limits limits);
  ~WorkerPool();  // same as stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands the task to a free thread, or lets it wait for one with the `bytes` its request holds.
  // False, and the task is dropped without a call, when the pool stops or when the waiting
  // requests would then hold more than the bound.
  bool tryPost(Task task, std::size_t bytes = 0);

  // Refuses every task that has waited longer than the bound at `now`, oldest first.
  void refuseOverdue(Clock::time_point now);

  // Lets every task already taken run to its end, then ends the threads. Idempotent.
  void stop();

  const Limits& limits() const { return limits_; }

 private:
  // A thread of the pool. A task is handed straight to an idle one. An idle thread first waits
  // a few microseconds awake, so that a call that comes soon after the last one costs no
  // wake-up of a sleeping thread; then it sleeps until it is handed a task.
  struct Worker {
    enum State { Spinning, Sleeping, Handed };
    std::atomic<int> state{Spinning};  // also the word a sleeping thread waits on
    Task task;                         // set by whoever hands it over; empty: the pool stops
    std::thread thread;
  };
  struct Waiting {
    Task task;
    std::size_t bytes;
    Clock::time_point since;
  };
  void work(Worker& self);
  static void handOver(Worker& w);  // after w.task is set
  void waitForTask(Worker& w);

  const Limits limits_;
  std::mutex mutex_;
  std::deque<Waiting> queue_;  // in the order they came: the oldest first
  std::size_t waitingBytes_ = 0;
  std::vector<Worker*> idle_;  // the last one to become idle is woken first (still warm)
  std::atomic<int> spinners_{0};
  bool stopping_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace apit8::host
