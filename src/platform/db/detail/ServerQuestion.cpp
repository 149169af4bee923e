/*
 * Tests whether a database server is alive by opening a plain TCP connection and waiting for its
 * first sign, without logging in. serverAnswers takes one deadline at its start and spends it
 * across connecting, sending and waiting. serverLimits wraps that question in a callback that
 * holds its own copies of host and port, as it may run long after the call returns.
 */
#include "platform/db/detail/ServerQuestion.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace apit8::db::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Owns a descriptor and closes it when the scope ends; -1 means it holds none.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

int msLeft(Clock::time_point until) {
  // Past the deadline this must be 0 and not negative, because poll takes a negative time-out as
  // no limit.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFor(int fd, short events, Clock::time_point until) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, msLeft(until));
    // Readiness includes an error or a hang-up; the caller's next socket call tells which.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

void put32(std::string& out, std::uint32_t v) {
  // Highest byte first: 19 is written as 00 00 00 13 in hexadecimal.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The wire protocol's connect request (big-endian words): op_connect, for op_attach, connect
// version 3, the generic architecture, an empty file name, no protocols, an empty user block.
std::string firebirdConnect() {
  std::string p;
  put32(p, 1);   // op_connect
  put32(p, 19);  // op_attach
  put32(p, 3);   // connect version
  put32(p, 1);   // generic architecture
  put32(p, 0);   // file name: empty
  put32(p, 0);   // protocols offered: none
  put32(p, 0);   // user block: empty
  return p;
}

}  // namespace

bool serverAnswers(const std::string& host, unsigned port, Greeting greeting, std::chrono::milliseconds bound) {
  const Clock::time_point until = Clock::now() + bound;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  Socket s;
  int error = -1;
  for (addrinfo* a = found; a && error != 0; a = a->ai_next) {
    Socket tried;
    tried.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (tried.fd < 0) continue;
    if (::connect(tried.fd, a->ai_addr, a->ai_addrlen) != 0) {
      // A non-blocking connect goes on in the background. The socket turns writable when it ends,
      // well or not, and SO_ERROR then holds the outcome.
      if (errno != EINPROGRESS || !waitFor(tried.fd, POLLOUT, until)) continue;
      socklen_t len = sizeof error;
      if (::getsockopt(tried.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) continue;
    }
    error = 0;
    // The swap leaves -1 in `tried`, so its destructor does not close the connection just made.
    std::swap(s.fd, tried.fd);
  }
  ::freeaddrinfo(found);
  if (s.fd < 0) return false;
  if (greeting == Greeting::Firebird) {
    const std::string request = firebirdConnect();
    std::size_t sent = 0;
    while (sent < request.size()) {
      if (!waitFor(s.fd, POLLOUT, until)) return false;
      // MSG_NOSIGNAL turns a closed connection into an error code; otherwise SIGPIPE could end the
      // process.
      const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return true;  // the server dropped it: it runs
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
  }
  if (!waitFor(s.fd, POLLIN, until)) return false;
  char byte = 0;
  const ssize_t n = ::recv(s.fd, &byte, 1, 0);
  // One byte, an orderly close (0) and a reset all show a running server.
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

peer::Limits serverLimits(peer::Limits limits, int connectTimeoutSeconds, const std::string& host, unsigned port,
                          Greeting greeting, std::function<void()> silent) {
  // At least one second: a time-out of 0 gives a question bound of 250 ms, while 20 s gives 5 s,
  // cut to 2 s.
  const std::chrono::milliseconds connect = std::chrono::seconds(std::max(1, connectTimeoutSeconds));
  if (limits.answeringWait.count() == 0) limits.answeringWait = connect;
  if (!limits.answers)
    limits.answers = [host, port, greeting, silent = std::move(silent),
                      bound = std::min<std::chrono::milliseconds>(connect / 4, std::chrono::seconds(2))] {
      const bool answers = serverAnswers(host, port, greeting, bound);
      if (!answers && silent) silent();
      return answers;
    };
  return limits;
}

}  // namespace apit8::db::detail
