// Databases for the dataset tests: fresh copies of the school fixture, embedded or on the test
// server, and the settings of the servers that ./run test starts.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::db::testing {

enum class Road { Embedded, Tcp };

std::string roadName(Road road);

struct ServerSettings {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string socket;   // MySQL
  std::string dataDir;  // Firebird: where the server may open database files
};

// From the APIT8_TEST_FB_* and APIT8_TEST_MYSQL_* variables; empty when they are not set.
std::optional<ServerSettings> firebirdServer();
std::optional<ServerSettings> mysqlServer();
// The MySQL database `name` on that server, as a connection reaches it; empty without the server.
std::optional<ConnectionParams> mysqlDatabase(const std::string& name);

inline constexpr const char* kNoFirebirdServer =
    "APIT8_TEST_FB_PORT is not set: the Firebird server tests need the services of ./run test";
inline constexpr const char* kNoMySqlServer =
    "APIT8_TEST_MYSQL_PORT is not set: the MySQL tests need the services of ./run test";

// A fresh copy of the fixture database (test seed), removed again at the end.
class FreshDatabase {
 public:
  explicit FreshDatabase(Road road, const std::string& name = "school");
  ~FreshDatabase();
  FreshDatabase(const FreshDatabase&) = delete;
  FreshDatabase& operator=(const FreshDatabase&) = delete;

  const ConnectionParams& params() const { return params_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  ConnectionParams params_;
};

// A server on a loopback port that accepts every connection and never sends a byte, as a
// database server that hangs does. It lets go of its connections when it is destroyed, or after
// `holdFor` at the latest, so that a client without a time-out fails the test instead of hanging.
class SilentServer {
 public:
  explicit SilentServer(std::chrono::seconds holdFor = std::chrono::seconds(60));
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A loopback port that passes every connection on to a server on 127.0.0.1 and back, until it
// is frozen: from then on it passes nothing either way and holds the connections open, as a server
// that hangs in the middle of a conversation does (the kernel still takes what is sent).
class FreezingProxy {
 public:
  explicit FreezingProxy(int targetPort);
  ~FreezingProxy();
  FreezingProxy(const FreezingProxy&) = delete;
  FreezingProxy& operator=(const FreezingProxy&) = delete;
  int port() const { return port_; }
  void freeze() { frozen_ = true; }
  void thaw() {
    freezeAt_ = 0;
    frozen_ = false;
  }
  // The server's answers passed on so far (a chunk each), and a freeze once `answers` of them
  // have been: at the same point of a conversation however fast the machine runs it.
  long answers() const { return answers_.load(); }
  void freezeAtAnswer(long answers) { freezeAt_ = answers; }
  // Each answer of the server is held this long before it is passed on.
  void delayAnswers(std::chrono::milliseconds by) { answerDelay_ = by.count(); }

 private:
  void pump(int client);

  int listener_ = -1;
  int port_ = 0;
  int target_ = 0;
  std::atomic<bool> frozen_{false};
  std::atomic<long long> answerDelay_{0};
  std::atomic<long> answers_{0};
  std::atomic<long> freezeAt_{0};
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> pumps_;
};

// Runs a statement on a connection of its own that is not pooled (what another client sees).
void execOutside(const ConnectionParams& params, const std::string& sql);
// The first column of the first row of a query run on a connection of its own; "" without rows.
std::string scalarOutside(const ConnectionParams& params, const std::string& sql);

}  // namespace apit8::db::testing
