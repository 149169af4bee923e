// bench_http_idle PORT COUNT: opens COUNT keep-alive connections to 127.0.0.1:PORT, makes one
// "GET /" on each (fifty at a time) and leaves them open and idle. Prints "open COUNT" once they
// all are, waits for SIGTERM or SIGINT, then prints "kept N": how many the server still held
// open at that moment.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "bench_http_idle: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

// Reads one answer: the header, then Content-Length bytes of body.
bool readAnswer(int fd) {
  std::string data;
  char buf[4096];
  for (;;) {
    auto end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::size_t length = 0;
      auto at = data.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::strtoul(data.c_str() + at + 16, nullptr, 10);
      if (data.size() >= end + 4 + length) return data.compare(0, 12, "HTTP/1.1 200") == 0;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

// Still open: nothing to read, or something to read that is not the end of the stream.
bool stillOpen(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) == 0) return true;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
  char c;
  return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_http_idle PORT COUNT\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  int count = std::atoi(argv[2]);
  if (port <= 0 || port > 65535 || count <= 0) {
    std::fprintf(stderr, "usage: bench_http_idle PORT COUNT\n");
    return 2;
  }
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<int> fds;
  fds.reserve(static_cast<std::size_t>(count));
  for (int first = 0; first < count; first += 50) {
    int end = std::min(count, first + 50);
    for (int i = first; i < end; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) return fail("socket");
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("connect");
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return fail("send");
      fds.push_back(fd);
    }
    for (int i = first; i < end; ++i)
      if (!readAnswer(fds[static_cast<std::size_t>(i)])) {
        std::fprintf(stderr, "bench_http_idle: connection %d got no 200 answer\n", i);
        return 1;
      }
  }
  std::printf("open %d\n", count);
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  int kept = 0;
  for (int fd : fds) kept += stillOpen(fd) ? 1 : 0;
  std::printf("kept %d\n", kept);
  std::fflush(stdout);
  for (int fd : fds) close(fd);
  return 0;
}
