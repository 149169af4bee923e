// One office process and the Python worker that drives it: start, requests, end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/office/Office.h"

namespace apit8::office::detail {

class Worker {
 public:
  // Starts both processes and waits until the worker has connected to the office.
  // EOfficeError (with what the processes logged) when that fails; nothing is left behind.
  static std::unique_ptr<Worker> start(const OfficeOptions& options);
  ~Worker();  // end()
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Sends one request and waits for its answer. On a time-out, a lost worker or an office
  // failure the processes are ended and EOfficeTimeout / EOfficeError raised; a request the
  // worker refused (a missing file, no open document) raises EOfficeError and keeps them.
  nlohmann::json call(nlohmann::json request, std::chrono::milliseconds timeout);

  // Kills both processes by their own ids (those that were started and are not reaped yet; none
  // when the start failed before them), reaps them and removes the profile, pipes and logs.
  // Idempotent.
  void end();

  bool alive();  // both processes still running and no failure seen
  bool healthy() const { return !ended_ && !broken_; }
  std::size_t conversions = 0;
  pid_t officePid() const { return officePid_.load(); }
  pid_t workerPid() const { return workerPid_.load(); }

 private:
  Worker() = default;
  void spawnWorker(const OfficeOptions& options);
  void spawnOffice(const OfficeOptions& options);
  void waitReady(const OfficeOptions& options);
  std::string readLine(std::chrono::steady_clock::time_point deadline, const std::string& what);
  void sendLine(const std::string& line, std::chrono::steady_clock::time_point deadline, const std::string& what);
  std::string logTail() const;
  [[noreturn]] void fail(const std::string& message);

  std::filesystem::path folder_;
  std::filesystem::path profile_;
  std::string pipeName_;
  int channel_ = -1;  // our end of the worker's standard input and output
  // Read by the statistics of other threads; -1 before a process is started and once it is
  // reaped, so that no id but one of our own live processes is ever signalled.
  std::atomic<pid_t> workerPid_{-1};
  std::atomic<pid_t> officePid_{-1};
  pid_t group_ = 0;     // the worker's process group, which the office joins
  std::string buffer_;  // answer bytes read past the last line
  std::uint64_t nextId_ = 1;
  bool ended_ = false;
  bool broken_ = false;
};

// Every worker alive now, for the statistics.
// `bytes` random bytes from the system, in lower-case hexadecimal (two digits a byte).
std::string randomHex(std::size_t bytes);

void registerWorker(Worker* worker);
std::vector<int> liveProcessIds();
std::uint64_t endedProcesses();
std::uint64_t timedOutCalls();

}  // namespace apit8::office::detail
