// The host's HTTP front through raw sockets: idle keep-alive connections, slow clients, the
// limits and their answers, HEAD and the verbs the REST layer does not map, and the stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <latch>
#include <optional>
#include <thread>

#include "ModuleHost.h"
#include "RawConnection.h"
#include "platform/json/Json.h"

namespace fs = std::filesystem;
using namespace apit8::testing;
using namespace std::chrono_literals;

namespace {

const Credentials kUser{"app", "s3nh@"};
const std::string kFixedPage = "<html><head><title>DataSnap Server</title></head><body>DataSnap Server</body></html>";
// "app:s3nh@" in Base64.
const std::string kAuthorization = "Authorization: Basic YXBwOnMzbmhA\r\n";

// The files a test process may open: its own connections count too.
// True when it may open `needed` of them.
bool raiseDescriptorLimit(rlim_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed;
}

std::string get(const std::string& path, const std::string& extra = {}) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

ModuleHost startHost(std::vector<std::string> args = {}) {
  return ModuleHost({.library = testModuleLibrary(),
                     .deployIni = deployWithAccount(kUser.user, kUser.password),
                     .apiIni = "",
                     .start = true,
                     .hostArgs = std::move(args)});
}

// A request the host refuses: sent on a connection of its own, answered `status` with
// {"error": ...}, and the connection closed with nothing after that answer.
struct Refused {
  const char* what;
  std::string request;
  int status;
};

void expectRefused(int port, const Refused& c) {
  Connection conn(port);
  conn.send(c.request);
  auto a = conn.answer();
  ASSERT_TRUE(a) << c.what;
  EXPECT_EQ(a->status, c.status) << c.what;
  EXPECT_TRUE(isErrorObject(a->body)) << c.what << ": " << a->body;
  EXPECT_EQ(a->header("Connection").value_or(""), "close") << c.what;
  EXPECT_TRUE(conn.closedWithin(5s)) << c.what;
  EXPECT_EQ(conn.unread(), "") << c.what;
}

// Calls of TTeste/segura hold their worker until the test opens their gate, a file in the host's
// folder; each one shows it was taken by a worker with a file of its own there.
class Gate {
 public:
  Gate(const ModuleHost& host, std::string name) : folder_(host.folder()), name_(std::move(name)) {}
  ~Gate() { open(); }
  std::string call(const std::string& tag) const {
    return get("/datasnap/rest/TTeste/segura/" + name_ + "/" + tag, kAuthorization);
  }
  // True once `n` of its calls are held by workers.
  bool held(std::size_t n, std::chrono::seconds patience = 60s) const {
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      std::size_t in = 0;
      for (const auto& e : fs::directory_iterator(folder_)) {
        std::string file = e.path().filename().string();
        if (file.starts_with(name_ + ".") && file.ends_with(".in")) ++in;
      }
      if (in >= n) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  void open() const { std::ofstream(folder_ / (name_ + ".open")).close(); }

 private:
  fs::path folder_;
  std::string name_;
};

// The busy answer says what happened: the call waited the whole --max-wait, or the waiting calls
// held as many bytes as the host takes.
std::string waitedBody(int seconds) {
  return R"({"error":"The server is busy: this call waited )" + std::to_string(seconds) +
         R"( s (--max-wait) and every worker was serving another call all that time. Try again shortly."})";
}
const std::string kTooManyBytesBody =
    R"({"error":"The server is busy: the calls waiting for a worker hold as many bytes as it takes )"
    R"((--max-waiting-bytes). Try again shortly."})";

void expectBusy(const Answer& a, const std::string& body) {
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.header("Retry-After").value_or(""), "1");
  EXPECT_EQ(a.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  EXPECT_EQ(a.body, body);
  EXPECT_NE(a.header("Connection").value_or(""), "close");
}

// The first of the connections to have something to read, within `patience`; -1 when none.
int firstReadable(const std::vector<int>& fds, std::chrono::milliseconds patience) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  if (poll(p.data(), p.size(), static_cast<int>(patience.count())) <= 0) return -1;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i].revents != 0) return static_cast<int>(i);
  return -1;
}

}  // namespace

TEST(HostConnections, IdleKeepAliveConnectionsHoldNoWorker) {
  constexpr int kIdle = 2000;
  if (!raiseDescriptorLimit(kIdle + 256)) GTEST_SKIP() << "the system lets a process open too few files";
  ModuleHost host = startHost();  // 32 workers
  std::vector<Connection> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) idle.emplace_back(host.port());
  // Each has been used once, fifty at a time (all at once they would overrun the worker queue).
  int answered = 0;
  for (std::size_t first = 0; first < idle.size(); first += 50) {
    std::size_t end = std::min(idle.size(), first + 50);
    for (std::size_t i = first; i < end; ++i) idle[i].send(get("/"));
    for (std::size_t i = first; i < end; ++i) {
      auto a = idle[i].answer();
      if (a && a->status == 200 && a->body == kFixedPage) ++answered;
    }
  }
  ASSERT_EQ(answered, kIdle);

  // With every one of them open and idle, other clients are served at once.
  for (int i = 0; i < 20; ++i) {
    Connection other(host.port());
    std::string tag = std::to_string(i);
    other.send(get("/datasnap/rest/TTeste/eco/" + tag + "/x", kAuthorization));
    auto a = other.answer(5s);
    ASSERT_TRUE(a) << "call " << i << " got no answer within 5 s";
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, R"({"result":[")" + tag + R"(|x"]})");
  }
  // The idle connections were kept and still serve.
  for (int i = 0; i < kIdle; i += 97) {
    idle[static_cast<std::size_t>(i)].send(get("/datasnap/rest/TTeste/soma/2/" + std::to_string(i), kAuthorization));
    auto a = idle[static_cast<std::size_t>(i)].answer(5s);
    ASSERT_TRUE(a) << "idle connection " << i;
    EXPECT_EQ(a->body, R"({"result":[)" + std::to_string(2 + i) + "]}");
  }
}

TEST(HostConnections, SlowClientsAreClosedAfterTheRequestTimeout) {
  ModuleHost host = startHost({"--request-timeout", "1", "--keep-alive-timeout", "1"});
  struct Case {
    const char* what;
    std::string first;  // sent at once
    bool drip;          // then one more header byte every 100 ms
  } cases[] = {
      {"connects and sends nothing", "", false},
      {"headers that never end", "GET / HTTP/1.1\r\nHost: x\r\n", false},
      {"headers a byte at a time", "GET / HTTP/1.1\r\n", true},
      {"a body that stops half-way",
       "POST /datasnap/rest/TTeste/Corpo HTTP/1.1\r\nHost: x\r\n" + kAuthorization +
           "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"a\"",
       false},
  };
  for (const auto& c : cases) {
    Connection conn(host.port());
    conn.send(c.first);
    bool closed = false;
    if (c.drip) {
      for (int i = 0; i < 60 && !closed; ++i) {
        try {
          conn.send("X");
        } catch (const std::runtime_error&) {
          closed = true;  // reset by the host
          break;
        }
        closed = conn.closedWithin(100ms);
      }
    } else {
      closed = conn.closedWithin(6s);
    }
    EXPECT_TRUE(closed) << c.what;
    EXPECT_EQ(conn.unread(), "") << c.what;  // closed without an answer
  }

  // A kept-alive connection is closed once it has been idle for the keep-alive time-out.
  Connection kept(host.port());
  kept.send(get("/"));
  auto a = kept.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, kFixedPage);
  EXPECT_TRUE(kept.closedWithin(6s));
}

// Far more calls than workers, all at once: each waits for a worker, whatever their number (an
// old count of waiting calls, still accepted, refuses none), and a connection's requests that
// wait behind each other are answered in their order.
TEST(HostConnections, CallsWaitForAWorkerWhateverTheirNumber) {
  ModuleHost host = startHost({"--threads", "2", "--queue", "1", "--max-wait", "120"});
  Gate gate(host, "g");
  std::vector<Connection> holders;
  for (int i = 0; i < 2; ++i) {
    holders.emplace_back(host.port());
    holders.back().send(gate.call("h" + std::to_string(i)));
  }
  ASSERT_TRUE(gate.held(2));

  constexpr int kCallers = 40;
  std::vector<std::optional<Answer>> answers(kCallers);
  std::latch start(kCallers), sent(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      Connection c(host.port());
      start.arrive_and_wait();
      c.send(get("/datasnap/rest/TTeste/eco/" + std::to_string(i) + "/x", kAuthorization));
      sent.count_down();
      answers[static_cast<std::size_t>(i)] = c.answer(120s);
    });
  Connection pipelined(host.port());
  pipelined.send(get("/datasnap/rest/TTeste/eco/p1/x", kAuthorization) +
                 get("/datasnap/rest/TTeste/eco/p2/x", kAuthorization) + get("/") +
                 get("/datasnap/rest/TTeste/eco/p3/x", kAuthorization));
  sent.wait();
  gate.open();
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCallers; ++i) {
    const auto& a = answers[static_cast<std::size_t>(i)];
    ASSERT_TRUE(a) << "call " << i << " got no answer";
    EXPECT_EQ(a->status, 200) << "call " << i << ": " << a->body;
    EXPECT_EQ(a->body, R"({"result":[")" + std::to_string(i) + R"(|x"]})");
  }
  for (int i = 0; i < 2; ++i) {
    auto a = holders[static_cast<std::size_t>(i)].answer(120s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, R"({"result":["h)" + std::to_string(i) + R"("]})");
  }
  for (const char* expected :
       {R"({"result":["p1|x"]})", R"({"result":["p2|x"]})", kFixedPage.c_str(), R"({"result":["p3|x"]})"}) {
    auto a = pipelined.answer(120s);
    ASSERT_TRUE(a) << expected;
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(a->body, expected);
  }
}

// A call that waits for a worker longer than the bound gets the busy answer, while every worker is
// still busy, and not before the bound; its connection stays open and is served later.
TEST(HostConnections, ACallThatWaitsPastTheBoundIsAnswered503) {
  ModuleHost host = startHost({"--threads", "2", "--max-wait", "1"});
  Gate gate(host, "g");
  std::vector<Connection> holders;
  for (int i = 0; i < 2; ++i) {
    holders.emplace_back(host.port());
    holders.back().send(gate.call("h" + std::to_string(i)));
  }
  ASSERT_TRUE(gate.held(2));

  constexpr int kCallers = 4;
  std::vector<Connection> waiting;
  for (int i = 0; i < kCallers; ++i) waiting.emplace_back(host.port());
  std::vector<std::optional<Answer>> answers(kCallers);
  std::vector<std::chrono::steady_clock::duration> waited(kCallers);
  std::latch start(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      auto n = static_cast<std::size_t>(i);
      start.arrive_and_wait();
      auto since = std::chrono::steady_clock::now();
      waiting[n].send(get("/datasnap/rest/TTeste/eco/" + std::to_string(i) + "/x", kAuthorization));
      answers[n] = waiting[n].answer(60s);
      waited[n] = std::chrono::steady_clock::now() - since;
    });
  for (auto& t : callers) t.join();
  for (int i = 0; i < kCallers; ++i) {
    auto n = static_cast<std::size_t>(i);
    ASSERT_TRUE(answers[n]) << "call " << i << " got no answer while the workers were busy";
    expectBusy(*answers[n], waitedBody(1));
    EXPECT_GE(waited[n], 1s) << "call " << i << " was refused before it had waited for the bound";
  }

  gate.open();
  for (auto& h : holders) {
    auto a = h.answer(60s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
  }
  for (int i = 0; i < kCallers; ++i) {
    auto n = static_cast<std::size_t>(i);
    waiting[n].send(get("/datasnap/rest/TTeste/eco/again" + std::to_string(i) + "/x", kAuthorization));
    auto a = waiting[n].answer(60s);
    ASSERT_TRUE(a) << "call " << i;
    EXPECT_EQ(a->body, R"({"result":["again)" + std::to_string(i) + R"(|x"]})");
  }
}

// Requests that wait hold their memory: one that would take the waiting requests past the bound is
// answered busy at once; the others, and a small one that still fits, are served.
TEST(HostConnections, WaitingRequestsPastTheMemoryBoundAreAnswered503) {
  ModuleHost host = startHost({"--threads", "1", "--max-waiting-bytes", "1000000", "--max-wait", "120"});
  Gate gate(host, "g");
  Connection holder(host.port());
  holder.send(gate.call("h"));
  ASSERT_TRUE(gate.held(1));

  // Three bodies of 400 kB: any two of them fit within the bound, the three do not.
  const std::string json = "\"" + std::string(400000, 'z') + "\"";
  const std::string post = "POST /datasnap/rest/TTeste/Corpo HTTP/1.1\r\nHost: x\r\n" + kAuthorization +
                           "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
                           "\r\n\r\n" + json;
  constexpr int kLarge = 3;
  std::vector<Connection> large;
  for (int i = 0; i < kLarge; ++i) large.emplace_back(host.port());
  {
    std::latch start(kLarge);
    std::vector<std::thread> senders;
    for (auto& c : large)
      senders.emplace_back([&] {
        start.arrive_and_wait();
        c.send(post);
      });
    for (auto& t : senders) t.join();
  }
  std::vector<int> fds;
  for (auto& c : large) fds.push_back(c.descriptor());
  int refused = firstReadable(fds, 60s);
  ASSERT_GE(refused, 0) << "no request was refused while the worker was busy";
  auto busy = large[static_cast<std::size_t>(refused)].answer(10s);
  ASSERT_TRUE(busy);
  expectBusy(*busy, kTooManyBytesBody);

  Connection small(host.port());
  small.send(get("/datasnap/rest/TTeste/eco/small/x", kAuthorization));
  EXPECT_EQ(firstReadable({small.descriptor()}, 300ms), -1) << "a small request that fits was not left waiting";
  gate.open();
  auto a = small.answer(60s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, R"({"result":["small|x"]})");
  for (int i = 0; i < kLarge; ++i) {
    if (i == refused) continue;
    auto served = large[static_cast<std::size_t>(i)].answer(60s);
    ASSERT_TRUE(served) << "request " << i;
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body.size(), std::string(R"({"result":[""]})").size() + json.size() + 2);
  }
  // The refused one may be sent again once there is room.
  auto& again = large[static_cast<std::size_t>(refused)];
  again.send(post);
  auto retried = again.answer(60s);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->status, 200);
}

TEST(HostConnections, TheFixedPageAndPreflightAreAnsweredWhileEveryWorkerIsBusy) {
  ModuleHost host = startHost({"--threads", "1"});
  // The worker is held, and a call waits for it.
  Gate gate(host, "g");
  Connection holder(host.port());
  holder.send(gate.call("h"));
  ASSERT_TRUE(gate.held(1));
  Connection c(host.port());
  c.send(get("/datasnap/rest/TTeste/eco/a/b", kAuthorization));
  Connection pageConnection(host.port());
  pageConnection.send(get("/"));
  auto page = pageConnection.answer(20s);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, kFixedPage);
  pageConnection.send("OPTIONS /datasnap/rest/TTeste/eco/a/b HTTP/1.1\r\nHost: t\r\n\r\n");
  auto preflight = pageConnection.answer(20s);
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  gate.open();
  auto rest = c.answer(60s);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->status, 200);
  EXPECT_EQ(rest->body, R"({"result":["a|b"]})");
  ASSERT_TRUE(holder.answer(60s));
}

TEST(HostConnections, ConnectionsBeyondTheLimitAreRefusedWithAnAnswer) {
  ModuleHost host = startHost({"--max-connections", "3"});
  std::vector<Connection> open;
  for (int i = 0; i < 3; ++i) {
    open.emplace_back(host.port());
    open.back().send(get("/"));
    ASSERT_TRUE(open.back().answer());
  }
  Connection extra(host.port());
  extra.send(get("/"));
  auto refused = extra.answer();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->header("Connection").value_or(""), "close");
  EXPECT_TRUE(isErrorObject(refused->body)) << refused->body;
  EXPECT_TRUE(extra.closedWithin(5s));

  // Once one of them closes, a new connection is served again.
  open.pop_back();
  std::optional<Answer> served;
  for (int attempt = 0; attempt < 50 && !(served && served->status == 200); ++attempt) {
    std::this_thread::sleep_for(50ms);
    Connection again(host.port());
    again.send(get("/"));
    served = again.answer();
  }
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, kFixedPage);
}

TEST(HostConnections, RequestsBeyondTheLimitsGetTheirStatus) {
  ModuleHost host = startHost({"--max-body-mb", "1"});
  const std::string post = "POST /datasnap/rest/TTeste/Corpo HTTP/1.1\r\nHost: x\r\n" + kAuthorization +
                           "Content-Type: application/json\r\n";
  std::string chunk = std::string("1000\r\n") + std::string(0x1000, ' ') + "\r\n";
  std::string chunks;
  for (int i = 0; i < 300; ++i) chunks += chunk;  // 1.2 MB of blanks
  const Refused cases[] = {
      {"declared length above the limit", post + "Content-Length: 2000000\r\n\r\n", 413},
      {"chunks beyond the limit", post + "Transfer-Encoding: chunked\r\n\r\n" + chunks, 413},
      {"headers beyond their limit", get("/", "X-Big: " + std::string(70000, 'a') + "\r\n"), 431},
      {"request target beyond the limit", get("/" + std::string(70000, 'a')), 414},
      {"request target beyond the limit, no header sent", "GET /" + std::string(70000, 'a'), 414},
      {"a long target within the limit, the headers beyond it",
       get("/" + std::string(40000, 'a'), "X-Big: " + std::string(30000, 'b') + "\r\n"), 431},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
  };
  for (const auto& c : cases) expectRefused(host.port(), c);

  // Below the limit a body is read whole, also after "Expect: 100-continue" and in chunks.
  std::string json = "\"" + std::string(1000000, 'z') + "\"";
  Connection conn(host.port());
  conn.send(post + "Expect: 100-continue\r\nContent-Length: " + std::to_string(json.size()) + "\r\n\r\n");
  auto go = conn.answer();
  ASSERT_TRUE(go);
  EXPECT_EQ(go->status, 100);
  conn.send(json);
  auto a = conn.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // The method answers the text back, its two quotation marks escaped.
  EXPECT_EQ(a->body.size(), std::string(R"({"result":[""]})").size() + json.size() + 2);
  conn.send(post + "Transfer-Encoding: chunked\r\n\r\n5\r\n[1,2]\r\n0\r\n\r\n");
  a = conn.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, R"({"result":["[1,2]"]})");
}

// A request whose body cannot be framed is answered and its connection closed before the module
// sees it: what follows its head is never read as a request of its own. Each body carries such
// a request, which would call the module if the host read it.
TEST(HostConnections, RequestsWhoseBodyCannotBeFramedAreRefusedBeforeAnyCall) {
  ModuleHost host = startHost();
  const std::string conta = "/datasnap/rest/TTeste/Conta";
  const std::string smuggled =
      "POST " + conta + " HTTP/1.1\r\nHost: x\r\n" + kAuthorization + "Content-Length: 2\r\n\r\n{}";
  const std::string json = R"({"Codigo":1})" + smuggled;
  const std::string chunked = "5\r\n[1,2]\r\n0\r\n\r\n" + smuggled;
  auto post = [&](const std::string& version, const std::string& framing, const std::string& body) {
    return "POST " + conta + " HTTP/" + version + "\r\nHost: x\r\n" + kAuthorization +
           "Content-Type: application/json\r\n" + framing + "\r\n" + body;
  };
  const std::string length = "Content-Length: " + std::to_string(json.size()) + "\r\n";
  const Refused cases[] = {
      {"a coding other than chunked", post("1.1", "Transfer-Encoding: gzip\r\n", json), 400},
      {"a coding other than chunked, a request for its body", post("1.1", "Transfer-Encoding: gzip\r\n", smuggled),
       400},
      {"chunked, then another coding", post("1.1", "Transfer-Encoding: chunked, gzip\r\n", json), 400},
      {"chunked, then another coding on a line of its own",
       post("1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", json), 400},
      {"chunked twice", post("1.1", "Transfer-Encoding: chunked, chunked\r\n", chunked), 400},
      {"chunked twice on two lines",
       post("1.1", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked), 400},
      {"an empty list", post("1.1", "Transfer-Encoding: ,\r\n", json), 400},
      {"a coding and a length", post("1.1", "Transfer-Encoding: gzip\r\n" + length, json), 400},
      {"a length and then chunked", post("1.1", length + "Transfer-Encoding: chunked\r\n", chunked), 400},
      {"chunked and then a length", post("1.1", "Transfer-Encoding: chunked\r\n" + length, chunked), 400},
      {"codings in HTTP/1.0", post("1.0", "Transfer-Encoding: chunked\r\n", chunked), 400},
      {"a coding the host does not undo before chunked", post("1.1", "Transfer-Encoding: gzip, chunked\r\n", chunked),
       501},
  };
  for (const auto& c : cases) expectRefused(host.port(), c);
  Connection conn(host.port());
  conn.send(get("/datasnap/rest/TTeste/contagem", kAuthorization));
  auto calls = conn.answer();
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->body, R"({"result":[0]})");

  // One chunked coding, in any letter case and among empty elements, frames the body.
  conn.send(post("1.1", "Transfer-Encoding: , Chunked\r\n", "5\r\n[1,2]\r\n0\r\n\r\n"));
  auto served = conn.answer();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200) << served->body;
  EXPECT_EQ(served->body, R"({"result":[1]})");
}

TEST(HostConnections, HeadAndVerbsTheRestLayerDoesNotMap) {
  ModuleHost host = startHost();
  {
    std::ofstream css(host.folder() / "a.css", std::ios::binary);
    css << "body { color: red }";
  }
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* contentType;
    std::size_t length;  // Content-Length: what GET would get
  } cases[] = {
      {"HEAD", "/", 200, "text/html", kFixedPage.size()},
      {"HEAD", "/nada/x", 200, "text/html", kFixedPage.size()},
      {"HEAD", "/a.css", 200, "text/css", 19},
      {"HEAD", "/datasnap/rest/TTeste/eco/a/b", 405, "application/json; charset=utf-8", 0},
      {"PATCH", "/datasnap/rest/TTeste/eco/a/b", 405, "application/json; charset=utf-8", 0},
      {"PATCH", "/datasnap/rest/TTeste/%22updateSemPrefixo%22", 405, "application/json; charset=utf-8", 0},
      {"TRACE", "/datasnap/rest/TNinguem/x", 405, "application/json; charset=utf-8", 0},
  };
  for (const auto& c : cases) {
    bool head = std::string(c.method) == "HEAD";
    Connection conn(host.port());
    conn.send(std::string(c.method) + " " + c.path + " HTTP/1.1\r\nHost: x\r\n" + kAuthorization + "\r\n");
    auto a = conn.answer(10s, head);
    ASSERT_TRUE(a) << c.method << " " << c.path;
    EXPECT_EQ(a->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(a->header("Content-Type").value_or(""), c.contentType) << c.method << " " << c.path;
    if (c.status == 405) {
      EXPECT_EQ(a->header("Allow").value_or(""), "GET, POST, PUT, DELETE, OPTIONS") << c.method << " " << c.path;
      if (!head) {
        EXPECT_TRUE(isErrorObject(a->body)) << c.method << " " << c.path << ": " << a->body;
      }
    } else {
      EXPECT_EQ(a->header("Content-Length").value_or(""), std::to_string(c.length)) << c.path;
      EXPECT_TRUE(a->header("access-control-allow-origin")) << c.path;
    }
    // No body follows a HEAD answer: the next answer on the connection starts right away.
    conn.send(get("/"));
    auto next = conn.answer();
    ASSERT_TRUE(next) << c.method << " " << c.path;
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, kFixedPage) << c.method << " " << c.path;
  }
}

TEST(HostConnections, PipelinedRequestsAreAnsweredInOrder) {
  ModuleHost host = startHost();
  Connection conn(host.port());
  conn.send(get("/datasnap/rest/TTeste/marca/um/200", kAuthorization) +
            get("/datasnap/rest/TTeste/eco/dois/x", kAuthorization) + get("/"));
  auto first = conn.answer(), second = conn.answer(), third = conn.answer();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->body, "um|um|um");
  EXPECT_EQ(second->body, R"({"result":["dois|x"]})");
  EXPECT_EQ(third->body, kFixedPage);
}

TEST(HostConnections, StopClosesIdleConnectionsAndFinishesTheCallsInFlight) {
  ModuleHost host = startHost();
  std::vector<Connection> idle;
  for (int i = 0; i < 50; ++i) {
    idle.emplace_back(host.port());
    idle.back().send(get("/"));
    ASSERT_TRUE(idle.back().answer());
  }
  Connection slow(host.port());
  slow.send(get("/datasnap/rest/TTeste/marca/lento/800", kAuthorization));
  std::this_thread::sleep_for(200ms);
  std::thread stopper([&] { host.stop(); });
  auto a = slow.answer(20s);
  stopper.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->body, "lento|lento|lento");
  EXPECT_EQ(a->header("Connection").value_or(""), "close");
  for (auto& c : idle) EXPECT_TRUE(c.closedWithin(1s));
}
