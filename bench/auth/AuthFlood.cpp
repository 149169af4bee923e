// The clients of the authentication benchmark (run.sh), on loopback only:
//
//   bench_auth_flood flood PORT CONNECTIONS SOURCES SECONDS fixed|new SPLIT
//       CONNECTIONS keep-alive connections, each from 127.0.0.(2 + i % SOURCES), call the bench
//       path as fast as answers come, with the account's user name and a wrong password (one for
//       each connection, or a new one every call). Prints "answers N", "answers_before_split N"
//       (those of the first SPLIT seconds) and "status S N" lines.
//   bench_auth_flood newcomer PORT SOURCE DELAY_MS
//       After DELAY_MS, one client from SOURCE with a pair never verified before (BENCH_NEW_AUTH,
//       the Authorization header's value) calls until it is answered 200, waiting as each
//       refusal's Retry-After says. Prints "first200_ms N" (or "first200_ms none").
//   bench_auth_flood probe PORT SAMPLES
//       The time of a 403 for the account's user name with a wrong password and for a user name
//       without an account, SAMPLES of each, interleaved, each from an address of its own.
//       Prints "known_ms MEDIAN" and "unknown_ms MEDIAN".
//
// The path is BENCH_PATH and the account's user name BENCH_USER (environment).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string base64(const std::string& in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += a[v >> 18 & 63], out += a[v >> 12 & 63], out += a[v >> 6 & 63], out += a[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += a[v >> 18 & 63], out += a[v >> 12 & 63], out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += a[v >> 18 & 63], out += a[v >> 12 & 63], out += a[v >> 6 & 63], out += '=';
  }
  return out;
}

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

struct Answer {
  int status = 0;
  int retryAfter = 0;
};

class Connection {
 public:
  Connection(int port, const std::string& source) : port_(port), source_(source) {}
  ~Connection() { shut(); }

  // One call; nullopt when the connection failed (it is opened again at the next call).
  std::optional<Answer> call(const std::string& request) {
    if (fd_ < 0 && !open()) return std::nullopt;
    if (!sendAll(request)) return shut(), std::nullopt;
    auto a = readAnswer();
    if (!a) shut();
    return a;
  }

 private:
  bool open() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source_.c_str(), &local.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return shut(), false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return shut(), false;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    buffer_.clear();
    return true;
  }
  void shut() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  bool sendAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool more() {
    char b[8192];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    buffer_.append(b, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<Answer> readAnswer() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!more()) return std::nullopt;
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    Answer a;
    if (head.size() < 12) return std::nullopt;
    a.status = std::atoi(head.c_str() + 9);
    std::size_t length = 0;
    bool closes = false;
    std::size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
      pos += 2;
      std::string line = head.substr(pos, head.find("\r\n", pos) - pos);
      for (std::size_t i = 0; i < line.size() && line[i] != ':'; ++i) line[i] = static_cast<char>(std::tolower(line[i]));
      if (line.rfind("content-length:", 0) == 0) length = std::strtoul(line.c_str() + 15, nullptr, 10);
      if (line.rfind("retry-after:", 0) == 0) a.retryAfter = std::atoi(line.c_str() + 12);
      if (line.rfind("connection:", 0) == 0 && line.find("close") != std::string::npos) closes = true;
    }
    while (buffer_.size() < length)
      if (!more()) return std::nullopt;
    buffer_.erase(0, length);
    if (closes) shut();
    return a;
  }

  int port_;
  std::string source_;
  int fd_ = -1;
  std::string buffer_;
};

std::string request(const std::string& path, const std::string& authorization) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization + "\r\n\r\n";
}

std::string wrongPassword(std::mt19937_64& random) { return "wrong-" + std::to_string(random()); }

int flood(int port, int connections, int sources, int seconds, bool fresh, int split) {
  const std::string path = env("BENCH_PATH"), user = env("BENCH_USER");
  std::mutex mutex;
  std::map<int, long long> statuses;
  std::atomic<long long> answers{0}, failures{0}, beforeSplit{0};
  std::latch start(connections);
  const auto began = Clock::now();
  const auto until = began + std::chrono::seconds(seconds);
  const auto splitAt = began + std::chrono::seconds(split);
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i)
    threads.emplace_back([&, i] {
      std::mt19937_64 random(static_cast<unsigned long long>(i) * 7919 + 17);
      const std::string source = "127.0.0." + std::to_string(2 + i % sources);
      const std::string fixed = request(path, "Basic " + base64(user + ":" + wrongPassword(random)));
      Connection c(port, source);
      std::map<int, long long> mine;
      start.arrive_and_wait();
      while (Clock::now() < until) {
        auto a = c.call(fresh ? request(path, "Basic " + base64(user + ":" + wrongPassword(random))) : fixed);
        if (!a) {
          ++failures;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        const auto now = Clock::now();
        if (now >= until) break;
        ++mine[a->status];
        ++answers;
        if (now < splitAt) ++beforeSplit;
      }
      std::lock_guard lock(mutex);
      for (auto [s, n] : mine) statuses[s] += n;
    });
  for (auto& t : threads) t.join();
  std::printf("answers %lld\nanswers_before_split %lld\nsocket_failures %lld\n", answers.load(), beforeSplit.load(),
              failures.load());
  for (auto [s, n] : statuses) std::printf("status %d %lld\n", s, n);
  return 0;
}

int newcomer(int port, const std::string& source, int delayMs) {
  const std::string path = env("BENCH_PATH"), authorization = env("BENCH_NEW_AUTH");
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  const auto since = Clock::now();
  Connection c(port, source);
  while (Clock::now() - since < std::chrono::seconds(60)) {
    auto a = c.call(request(path, authorization));
    if (a && a->status == 200) {
      std::printf("first200_ms %.0f\n", std::chrono::duration<double, std::milli>(Clock::now() - since).count());
      return 0;
    }
    if (a && a->status != 503 && a->status != 429) {
      std::printf("first200_ms none (answered %d)\n", a->status);
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::seconds(a ? std::max(1, a->retryAfter) : 1));
  }
  std::printf("first200_ms none\n");
  return 0;
}

int probe(int port, int samples) {
  const std::string path = env("BENCH_PATH"), user = env("BENCH_USER");
  std::vector<double> known, unknown;
  std::mt19937_64 random(42);
  for (int i = 0; i < samples * 2; ++i) {
    const bool isKnown = i % 2 == 0;
    // Each from an address of its own, so that no address comes near its bound of failures.
    const std::string source = "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
    const std::string name = isKnown ? user : "nobody" + std::to_string(random());
    Connection c(port, source);
    const auto since = Clock::now();
    auto a = c.call(request(path, "Basic " + base64(name + ":" + wrongPassword(random))));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    if (!a || a->status != 403) {
      std::printf("probe: answered %d, not 403\n", a ? a->status : 0);
      continue;
    }
    (isKnown ? known : unknown).push_back(ms);
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("known_ms %.2f\nunknown_ms %.2f\n", median(known), median(unknown));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 7 && a[0] == "flood")
    return flood(std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3]), std::stoi(a[4]), a[5] == "new", std::stoi(a[6]));
  if (a.size() == 4 && a[0] == "newcomer") return newcomer(std::stoi(a[1]), a[2], std::stoi(a[3]));
  if (a.size() == 3 && a[0] == "probe") return probe(std::stoi(a[1]), std::stoi(a[2]));
  std::fprintf(stderr, "usage: see the head of bench/auth/AuthFlood.cpp\n");
  return 2;
}
