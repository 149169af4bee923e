#include "platform/webserver/WorkerPool.h"

namespace apit8::host {

WorkerPool::WorkerPool(Limits limits) : limits_(limits) {
  workers_.reserve(static_cast<std::size_t>(limits_.threads));
  for (int i = 0; i < limits_.threads; ++i) {
    auto& w = *workers_.emplace_back(std::make_unique<Worker>());
    w.thread = std::thread([this, &w] { work(w); });
  }
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::tryPost(std::function<void()> task) {
  Worker* idle = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || taken_ >= static_cast<std::size_t>(limits_.threads) + static_cast<std::size_t>(limits_.queue))
      return false;
    ++taken_;
    if (idle_.empty()) {
      queue_.push_back(std::move(task));
      return true;
    }
    idle = idle_.back();
    idle_.pop_back();
    idle->task = std::move(task);
  }
  idle->wake.release();
  return true;
}

void WorkerPool::stop() {
  std::vector<Worker*> idle;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    idle.swap(idle_);
  }
  for (Worker* w : idle) w->wake.release();  // with no task: the thread ends
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
}

void WorkerPool::work(Worker& self) {
  std::function<void()> task;
  bool ran = false;
  for (;;) {
    task = nullptr;  // what the last task held goes before the next one is taken
    {
      std::unique_lock lock(mutex_);
      if (ran) --taken_;
      ran = false;
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
      } else if (stopping_) {
        return;
      } else {
        idle_.push_back(&self);
        lock.unlock();
        self.wake.acquire();
        if (!self.task) return;  // woken by stop()
        task = std::move(self.task);
        self.task = nullptr;
      }
    }
    task();
    ran = true;
  }
}

}  // namespace apit8::host
