// The bounded pool of threads that run the module's calls (which block on the database).
#pragma once

#include <atomic>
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
  struct Limits {
    int threads = 16;  // calls that run at a time
    int queue = 100;   // calls that wait for a free thread
  };
  explicit WorkerPool(Limits limits);
  ~WorkerPool();  // same as stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands the task to a free thread or to the queue; false, and the task is dropped, when every
  // thread is busy and the queue is full.
  bool tryPost(std::function<void()> task);

  // Lets every task already taken run to its end, then ends the threads. Idempotent.
  void stop();

 private:
  // A thread of the pool. A task is handed straight to an idle one. An idle thread first waits
  // a few microseconds awake, so that a call that comes soon after the last one costs no
  // wake-up of a sleeping thread; then it sleeps until it is handed a task.
  struct Worker {
    enum State { Spinning, Sleeping, Handed };
    std::atomic<int> state{Spinning};  // also the word a sleeping thread waits on
    std::function<void()> task;        // set by whoever hands it over; empty: the pool stops
    std::thread thread;
  };
  void work(Worker& self);
  static void handOver(Worker& w);  // after w.task is set
  void waitForTask(Worker& w);

  const Limits limits_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<Worker*> idle_;  // the last one to become idle is woken first (still warm)
  std::size_t taken_ = 0;      // running plus waiting
  std::atomic<int> spinners_{0};
  bool stopping_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace apit8::host
