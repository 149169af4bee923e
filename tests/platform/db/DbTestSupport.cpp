/*
 * Supplies the surroundings of the database tests: server settings from the environment, throwaway
 * copies of a Firebird file, two loopback endpoints that imitate a hanging server, and helpers
 * that work over a separate connection. Settings flow from firebirdServer into FreshDatabase and
 * from mysqlServer into mysqlDatabase; the resulting ConnectionParams are what a test connects
 * with and hands to execOutside or scalarOutside. SilentServer and FreezingProxy do their work on
 * background threads that share atomic flags with the test thread. Their destructors raise the
 * stop flag, join the threads and only then close the listening socket.
 */
#include "DbTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace apit8::db::testing {

namespace fs = std::filesystem;

namespace {

// An unset variable and one set to nothing both come back as "", so callers need only test
// empty().
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The process id keeps parallel test processes apart in a shared directory and the counter keeps
// calls within one process apart: the first "school" in process 4711 becomes "school-4711-1.fdb".
std::string uniqueName(const std::string& name) {
  static std::atomic<int> counter{0};
  return name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".fdb";
}

// The directory is created once per process, on first use; the static initialiser also makes
// concurrent first calls wait for each other.
fs::path embeddedDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("apit8-dbtest-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

// The result ends up in googletest test names, so it has to stay plain letters, digits or
// underscores.
std::string roadName(Road road) { return road == Road::Embedded ? "Embedded" : "Tcp"; }

// The port alone decides whether there is a server. The other variables fall back to defaults,
// except the password, which stays empty.
std::optional<ServerSettings> firebirdServer() {
  if (env("APIT8_TEST_FB_PORT").empty()) return std::nullopt;
  ServerSettings s;
  s.host = env("APIT8_TEST_FB_HOST").empty() ? "127.0.0.1" : env("APIT8_TEST_FB_HOST");
  s.port = std::atoi(env("APIT8_TEST_FB_PORT").c_str());
  s.user = env("APIT8_TEST_FB_USER").empty() ? "SYSDBA" : env("APIT8_TEST_FB_USER");
  s.password = env("APIT8_TEST_FB_PASSWORD");
  s.dataDir = env("APIT8_TEST_FB_DATA").empty() ? embeddedDir().string() : env("APIT8_TEST_FB_DATA");
  return s;
}

std::optional<ServerSettings> mysqlServer() {
  if (env("APIT8_TEST_MYSQL_PORT").empty()) return std::nullopt;
  ServerSettings s;
  s.host = env("APIT8_TEST_MYSQL_HOST").empty() ? "127.0.0.1" : env("APIT8_TEST_MYSQL_HOST");
  s.port = std::atoi(env("APIT8_TEST_MYSQL_PORT").c_str());
  s.user = env("APIT8_TEST_MYSQL_USER");
  s.password = env("APIT8_TEST_MYSQL_PASSWORD");
  s.socket = env("APIT8_TEST_MYSQL_SOCKET");
  return s;
}

// Only host, port, user and password are carried over; the socket path of the settings is not part
// of the result.
std::optional<ConnectionParams> mysqlDatabase(const std::string& name) {
  auto servidor = mysqlServer();
  if (!servidor) return std::nullopt;
  ConnectionParams p;
  p.driver = Driver::MySQL;
  p.server = servidor->host;
  p.port = servidor->port;
  p.user = servidor->user;
  p.password = servidor->password;
  p.database = name;
  return p;
}

// On the Tcp road the test process writes the copy and the server opens it by the same path, so
// dataDir must name the same place for both. The missing-server exception comes before the copy,
// because a constructor that throws gets no destructor call to remove the file.
FreshDatabase::FreshDatabase(Road road, const std::string& name) {
  fs::path dir = embeddedDir();
  if (road == Road::Tcp) {
    auto server = firebirdServer();
    if (!server) throw std::runtime_error(kNoFirebirdServer);
    dir = server->dataDir;
    params_.server = server->host;
    params_.port = server->port;
    params_.user = server->user;
    params_.password = server->password;
    params_.protocol = "TCPIP";
  } else {
    params_.user = "SYSDBA";
  }
  path_ = (dir / uniqueName(name)).string();
  // Overwriting matters when a process id is reused: a leftover file of the same name would
  // otherwise make the copy throw.
  fs::copy_file(APIT8_FIXTURE_TEMPLATE, path_, fs::copy_options::overwrite_existing);
  params_.driver = Driver::Firebird;
  params_.database = path_;
  params_.characterSet = "UTF8";
}

FreshDatabase::~FreshDatabase() {
  clearPool();  // pooled connections still hold the file
  std::error_code ec;
  // The error_code overload reports a failed removal in ec instead of throwing out of the
  // destructor.
  fs::remove(path_, ec);
}

SilentServer::SilentServer(std::chrono::seconds holdFor) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("SilentServer: no socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into the same
  // structure.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listener_);
    throw std::runtime_error("SilentServer: cannot listen on the loopback interface");
  }
  port_ = ntohs(a.sin_port);
  const auto until = std::chrono::steady_clock::now() + holdFor;
  thread_ = std::thread([this, until] {
    // Accepted sockets are kept here so that clients see an open connection; nothing reads from
    // them, and they are closed when the loop ends.
    std::vector<int> held;
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{listener_, POLLIN, 0};
      // Waiting at most 50 ms lets the loop notice stop_ and the deadline even when no client
      // connects.
      if (::poll(&p, 1, 50) > 0) {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c >= 0) {
          held.push_back(c);
          ++accepted_;
        }
      }
    }
    for (int c : held) ::close(c);
  });
}

SilentServer::~SilentServer() {
  stop_ = true;
  // The join comes before the close, since the thread still polls and accepts on the listener
  // until it ends.
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

FreezingProxy::FreezingProxy(int targetPort) : target_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("FreezingProxy: no socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(listener_);
    throw std::runtime_error("FreezingProxy: cannot listen on the loopback interface");
  }
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard lock(mutex_);
      // One thread for each connection, so a delayed or waiting conversation does not hold up the
      // others.
      pumps_.emplace_back([this, c] { pump(c); });
    }
  });
}

// Owns the client socket from here on and closes it on every way out. When one side ends or fails,
// both sides are closed.
void FreezingProxy::pump(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(target_));
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  char buffer[16384];
  bool open = true;
  while (open && !stop_) {
    // The counter is shared by all connections and checked between rounds: after freezeAtAnswer(3)
    // the third chunk still goes through, then everything stops. This is why thaw() clears
    // freezeAt_ first; otherwise the next round would freeze again.
    if (freezeAt_ > 0 && answers_ >= freezeAt_) frozen_ = true;
    if (frozen_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    for (int i = 0; i < 2 && open && !frozen_; ++i) {
      // A hang-up or error also sets revents without being asked for, so the recv below runs and
      // reports the end.
      if (p[i].revents == 0) continue;
      // One recv is one answer in the count: a reply of 40000 bytes needs at least three, as the
      // buffer takes 16384.
      const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      const int to = i == 0 ? server : client;
      if (to == client && answerDelay_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answerDelay_.load()));
      if (to == client) ++answers_;
      for (ssize_t sent = 0; sent < n;) {
        // send may take only part of the chunk, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an error result instead of a SIGPIPE that would end the test process.
        const ssize_t k = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
        if (k <= 0) {
          open = false;
          break;
        }
        sent += k;
      }
    }
  }
  ::close(server);
  ::close(client);
}

FreezingProxy::~FreezingProxy() {
  stop_ = true;
  // The acceptor is the only thread that adds to pumps_, so once it has ended the vector can be
  // walked without the mutex.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : pumps_)
    if (t.joinable()) t.join();
  ::close(listener_);
}

void execOutside(const ConnectionParams& params, const std::string& sql) {
  Connection c("Outside", params);
  c.setPooling(Pooling::Unpooled);
  c.ExecSQL(sql);
}

// A NULL in the first column also gives "", because a null field reads as empty text.
std::string scalarOutside(const ConnectionParams& params, const std::string& sql) {
  Connection c("Outside", params);
  c.setPooling(Pooling::Unpooled);
  Query q("QryOutside", &c, sql);
  q.open();
  return q.eof() ? std::string() : q.field(0).asString();
}

}  // namespace apit8::db::testing
