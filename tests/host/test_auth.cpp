// The credential gate through real HTTP against apit8-host: the bound on key derivations, the
// failures of one client address and their cool-down, X-Forwarded-For from trusted proxies only,
// and that nothing refused reaches a method. Clients come from addresses of the loopback range.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

#include "ModuleHost.h"
#include "RawConnection.h"
#include "platform/format/Base64.h"
#include "platform/rest/PasswordHash.h"

namespace fs = std::filesystem;
using namespace apit8::testing;
using namespace std::chrono_literals;

namespace {

// The account the tests' verified calls use (a cheap hash), and a known name whose hash is slow
// to derive, so that its derivations are still running while a test looks.
const std::string kApp = "Authorization: Basic YXBwOnMzbmhA\r\n";  // app:s3nh@
constexpr int kSlowIterations = 1'500'000;

std::string basic(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + apit8::format::Base64Encode(user + ":" + password) + "\r\n";
}

std::string get(const std::string& path, const std::string& extra) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

// A call of TTeste/Conta, which counts the calls that reach it.
std::string counted(const std::string& authorization, const std::string& extra = {}) {
  return "POST /datasnap/rest/TTeste/Conta HTTP/1.1\r\nHost: x\r\n" + authorization + extra +
         "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
}

std::optional<Answer> once(int port, const std::string& source, const std::string& request,
                           std::chrono::milliseconds patience = 60s) {
  Connection c(port, source);
  c.send(request);
  return c.answer(patience);
}

// What TTeste/contagem answers: {"result":[the calls of TTeste/Conta so far]}.
std::string callsCounted(int port) {
  auto a = once(port, "127.0.0.1", get("/datasnap/rest/TTeste/contagem", kApp));
  return a ? a->body : "no answer";
}
const std::string kNoCalls = R"({"result":[0]})";

// A refusal that says when to try again, in the REST layer's form and with its CORS headers.
void expectRetryLater(const Answer& a, int status, const std::string& what) {
  EXPECT_EQ(a.status, status) << what << ": " << a.body;
  EXPECT_TRUE(isErrorObject(a.body)) << what << ": " << a.body;
  EXPECT_GE(std::stoi(a.header("Retry-After").value_or("0")), 1) << what;
  EXPECT_EQ(a.header("access-control-allow-origin").value_or(""), "*") << what;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether the log has `part` (the gate's lines reach it from a thread of their own, a moment after
// the answer that they speak of).
bool waitForLog(const ModuleHost& host, const std::string& part, std::size_t times = 1) {
  for (auto until = std::chrono::steady_clock::now() + 20s;; std::this_thread::sleep_for(10ms)) {
    if (occurrences(readFile(host.folder() / "log.log"), part) >= times) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

ModuleHost startHost(const std::string& rest, std::vector<std::string> args = {}) {
  std::string deploy = deployWithAccount("app", "s3nh@") + "slow = " +
                       apit8::rest::hashPassword("the right one", kSlowIterations) + "\nother = " +
                       apit8::rest::hashPassword("outra", 1000) + "\n[Rest]\n" + rest;
  return ModuleHost({.library = testModuleLibrary(),
                     .deployIni = deploy,
                     .apiIni = "",
                     .start = true,
                     .sharedFolder = {},
                     .hostArgs = std::move(args)});
}

// Calls of TTeste/segura hold their worker until the gate's file is in the host's folder.
void holdWorkers(const ModuleHost& host, int n, std::vector<Connection>& holders) {
  for (int i = 0; i < n; ++i) {
    holders.emplace_back(host.port());
    holders.back().send(get("/datasnap/rest/TTeste/segura/g/h" + std::to_string(i), kApp));
  }
  auto until = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    int in = 0;
    for (const auto& e : fs::directory_iterator(host.folder()))
      if (e.path().filename().string().starts_with("g.h") && e.path().extension() == ".in") ++in;
    if (in >= n) return;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the workers were not all held";
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace

// More wrong passwords at once than the derivations may take: those past the bound are refused
// at once, 503 with Retry-After, the others answered 403 after their derivation, all while every
// worker is held by another call; then, while the bound is full again, a verified pair is
// answered 200. None of them reaches the method.
TEST(HostAuthentication, PairsPastTheDerivationBoundAreRefusedAtOnceAndHoldNoWorker) {
  ModuleHost host = startHost("AuthDerivations = 1\nAuthHoldBackMs = 0\n", {"--threads", "2"});
  ASSERT_EQ(callsCounted(host.port()), kNoCalls);
  std::vector<Connection> holders;
  holdWorkers(host, 2, holders);

  // One derivation runs and four wait (the gate's line); each from an address of its own.
  constexpr int kCallers = 12;
  std::vector<std::optional<Answer>> answers(kCallers);
  std::vector<int> arrival(kCallers, -1);
  std::atomic<int> arrived{0};
  {
    std::latch start(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
      callers.emplace_back([&, i] {
        Connection c(host.port(), "127.0.1." + std::to_string(10 + i));
        start.arrive_and_wait();
        c.send(counted(basic("slow", "wrong " + std::to_string(i))));
        answers[static_cast<std::size_t>(i)] = c.answer(120s);
        arrival[static_cast<std::size_t>(i)] = arrived++;
      });
    for (auto& t : callers) t.join();
  }
  int refused = 0, denied = 0, lastRefusal = -1, firstDenial = kCallers;
  for (int i = 0; i < kCallers; ++i) {
    const auto& a = answers[static_cast<std::size_t>(i)];
    ASSERT_TRUE(a) << "call " << i << " got no answer while every worker was held";
    if (a->status == 503) {
      expectRetryLater(*a, 503, "call " + std::to_string(i));
      ++refused;
      lastRefusal = std::max(lastRefusal, arrival[static_cast<std::size_t>(i)]);
    } else {
      EXPECT_EQ(a->status, 403) << "call " << i << ": " << a->body;
      EXPECT_EQ(a->body, R"({"error":"Access denied"})");
      ++denied;
      firstDenial = std::min(firstDenial, arrival[static_cast<std::size_t>(i)]);
    }
  }
  EXPECT_EQ(refused, kCallers - 5) << "past the bound of one derivation and four waiting";
  EXPECT_EQ(denied, 5);
  EXPECT_LT(lastRefusal, firstDenial) << "a refusal waited for a derivation";

  // The workers go free; the bound fills again, and a verified pair passes meanwhile.
  std::ofstream(host.folder() / "g.open").close();
  for (auto& h : holders) ASSERT_TRUE(h.answer(60s));
  std::vector<Connection> slow;
  for (int i = 0; i < 3; ++i) {
    slow.emplace_back(host.port(), "127.0.2." + std::to_string(10 + i));
    slow.back().send(counted(basic("slow", "again " + std::to_string(i))));
  }
  auto verified = once(host.port(), "127.0.0.1", get("/datasnap/rest/TTeste/eco/a/b", kApp));
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->status, 200);
  EXPECT_EQ(verified->body, R"({"result":["a|b"]})");
  std::vector<pollfd> fds;
  for (auto& c : slow) fds.push_back({c.descriptor(), POLLIN, 0});
  EXPECT_EQ(poll(fds.data(), fds.size(), 0), 0) << "the verified pair waited for the derivations";
  for (auto& c : slow) {
    auto a = c.answer(120s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 403);
  }
  EXPECT_EQ(callsCounted(host.port()), kNoCalls) << "a request without the right password reached the method";
}

// An address past its failures within the window is refused without a derivation (429, its
// Retry-After the cool-down), even for a right pair not verified before, while a pair verified
// before still passes from it and other addresses are served as before; the log says so once;
// after the cool-down the address is heard again.
TEST(HostAuthentication, AnAddressPastItsFailuresIsRefusedUntilTheCoolDownEnds) {
  ModuleHost host = startHost("AuthFailures = 3\nAuthWindowSeconds = 600\nAuthCoolDownSeconds = 3\n");
  const std::string guesser = "127.0.3.5";
  auto first = once(host.port(), guesser, get("/datasnap/rest/TTeste/eco/1/2", kApp));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);  // a pair verified before the failures
  for (int i = 0; i < 3; ++i) {
    auto a = once(host.port(), guesser, counted(basic("app", "guess " + std::to_string(i))));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 403) << "guess " << i;
  }
  struct Case {
    const char* what;
    std::string source;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"a wrong password", guesser, counted(basic("app", "guess 4")), 429},
      {"a name without an account", guesser, counted(basic("ninguem", "x")), 429},
      {"a right pair not verified before", guesser, get("/datasnap/rest/TTeste/eco/x/y", basic("other", "outra")), 429},
      {"the pair verified before", guesser, get("/datasnap/rest/TTeste/eco/x/y", kApp), 200},
      {"another address, a wrong password", "127.0.3.6", counted(basic("app", "guess")), 403},
      {"another address, the right pair", "127.0.3.6", get("/datasnap/rest/TTeste/eco/x/y", basic("other", "outra")),
       200},
      {"the pair now verified, from the refused address", guesser,
       get("/datasnap/rest/TTeste/eco/x/y", basic("other", "outra")), 200},
      {"a wrong password once more", guesser, counted(basic("app", "guess 5")), 429},
  };
  for (const Case& c : cases) {
    auto a = once(host.port(), c.source, c.request);
    ASSERT_TRUE(a) << c.what;
    if (c.status == 429) {
      expectRetryLater(*a, 429, c.what);
      EXPECT_LE(std::stoi(a->header("Retry-After").value_or("0")), 3) << c.what;
    } else {
      EXPECT_EQ(a->status, c.status) << c.what << ": " << a->body;
    }
  }
  EXPECT_TRUE(waitForLog(host, "client address " + guesser + " had 3 failed authentications"));
  const std::string log = readFile(host.folder() / "log.log");
  EXPECT_EQ(occurrences(log, "client address " + guesser + " had 3 failed authentications"), 1u) << log;
  EXPECT_EQ(occurrences(log, "127.0.3.6"), 0u);
  EXPECT_EQ(log.find("guess"), std::string::npos) << "a password in the log";

  // The cool-down ends: a wrong password costs its derivation again (403), a right pair passes.
  std::optional<Answer> after;
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    after = once(host.port(), guesser, counted(basic("app", "later")));
    ASSERT_TRUE(after);
    if (after->status != 429) break;
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(after->header("Retry-After").value_or("1"))));
  }
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 403) << "the cool-down did not end";
  EXPECT_EQ(callsCounted(host.port()), kNoCalls) << "a refused request reached the method";
}

// Behind a trusted proxy the client is the last address of X-Forwarded-For that is not a trusted
// proxy; from any other peer the header is ignored.
TEST(HostAuthentication, XForwardedForIsHonouredFromATrustedProxyOnly) {
  ModuleHost host =
      startHost("AuthFailures = 2\nAuthWindowSeconds = 600\nAuthCoolDownSeconds = 600\nTrustedProxies = 127.0.4.1, "
                "127.0.5.0/24\n");
  auto xff = [](const std::string& list) { return "X-Forwarded-For: " + list + "\r\n"; };
  auto wrong = [&](const std::string& source, const std::string& forwarded) {
    auto a = once(host.port(), source, counted(basic("app", "wrong"), forwarded.empty() ? "" : xff(forwarded)));
    return a ? a->status : 0;
  };
  // Two failures from a client behind the proxy, and two from a peer that names a client itself.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(wrong("127.0.4.1", "10.2.2.2"), 403);
    ASSERT_EQ(wrong("127.0.4.9", "10.8.8.8"), 403);
  }
  struct Case {
    const char* what;
    std::string source, forwarded;
    int status;
  };
  const Case cases[] = {
      {"the client behind the proxy", "127.0.4.1", "10.2.2.2", 429},
      {"another client behind the proxy", "127.0.4.1", "10.3.3.3", 403},
      {"the client, through two trusted proxies", "127.0.5.7", "10.2.2.2, 127.0.4.1", 429},
      {"the client, naming another before it", "127.0.4.1", "10.3.3.3, 10.2.2.2", 429},
      {"the proxy itself, without the header", "127.0.4.1", "", 403},
      {"the untrusted peer, whatever it names", "127.0.4.9", "10.4.4.4", 429},
      {"the untrusted peer, without the header", "127.0.4.9", "", 429},
      {"the address the untrusted peer named", "127.0.4.1", "10.8.8.8", 403},
  };
  for (const Case& c : cases) EXPECT_EQ(wrong(c.source, c.forwarded), c.status) << c.what;
  EXPECT_TRUE(waitForLog(host, "client address 10.2.2.2 had 2 failed"));
  EXPECT_TRUE(waitForLog(host, "client address 127.0.4.9 had 2 failed"));
  const std::string log = readFile(host.folder() / "log.log");
  EXPECT_NE(log.find("client address 10.2.2.2 had 2 failed"), std::string::npos) << log;
  EXPECT_NE(log.find("client address 127.0.4.9 had 2 failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("10.8.8.8"), std::string::npos) << log;
  EXPECT_EQ(callsCounted(host.port()), kNoCalls);
}

// A front end that adds a line of its own after the client's, or writes entries with a port or in
// brackets: each client is counted as itself. A guesser that names a new address in its own line
// is counted at the address the proxy saw, and cannot put anyone else in cool-down.
TEST(HostAuthentication, EveryLineAndFormOfXForwardedForCountsTheClientAsItself) {
  ModuleHost host = startHost(
      "AuthFailures = 2\nAuthWindowSeconds = 600\nAuthCoolDownSeconds = 600\nTrustedProxies = 127.0.4.1\n");
  auto status = [&](const std::string& request) {
    auto a = once(host.port(), "127.0.4.1", request);
    return a ? a->status : 0;
  };
  auto lines = [](std::initializer_list<std::string> list) {
    std::string out;
    for (const std::string& l : list) out += "X-Forwarded-For: " + l + "\r\n";
    return out;
  };
  const std::string victim = "198.51.100.23";
  // The guesser's own line names the victim, or a new address each time; the proxy's line names it.
  ASSERT_EQ(status(counted(basic("app", "guess 1"), lines({victim, "192.0.2.66"}))), 403);
  ASSERT_EQ(status(counted(basic("app", "guess 2"), lines({"203.0.113.2", "192.0.2.66"}))), 403);
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"the guesser, naming another new address", counted(basic("app", "guess 3"), lines({"203.0.113.3", "192.0.2.66"})),
       429},
      {"the guesser in one joined line", counted(basic("app", "guess 4"), lines({"203.0.113.4, 192.0.2.66"})), 429},
      {"the victim's right pair, never verified before",
       get("/datasnap/rest/TTeste/eco/x/y", basic("other", "outra") + lines({victim})), 200},
      {"a client with a port", counted(basic("app", "wrong"), lines({"198.51.100.4:51234"})), 403},
      {"the same client again", counted(basic("app", "wrong"), lines({"198.51.100.4:40000"})), 403},
      {"the same client, past its failures", counted(basic("app", "wrong"), lines({"198.51.100.4"})), 429},
      {"another client behind the same front end", counted(basic("app", "wrong"), lines({"198.51.100.99:40000"})),
       403},
      {"a client in brackets", counted(basic("app", "wrong"), lines({"[2001:db8::4]:51234"})), 403},
      {"an entry that cannot be read", counted(basic("app", "wrong"), lines({"unknown"})), 403},
      {"the proxy itself, without the header", counted(basic("app", "wrong")), 403},
  };
  for (const Case& c : cases) EXPECT_EQ(status(c.request), c.status) << c.what;
  EXPECT_TRUE(waitForLog(host, "client address 192.0.2.66 had 2 failed")) << readFile(host.folder() / "log.log");
  EXPECT_TRUE(waitForLog(host, "client address 198.51.100.4 had 2 failed")) << readFile(host.folder() / "log.log");
  const std::string log = readFile(host.folder() / "log.log");
  EXPECT_EQ(log.find("client address " + victim), std::string::npos) << log;
  EXPECT_EQ(log.find("client address 127.0.4.1"), std::string::npos) << log;
  EXPECT_EQ(callsCounted(host.port()), kNoCalls);
}

// One thread serves the connections, deploy.ini is removed and then written again slowly, and a
// REST call asks the gate meanwhile: a pre-flight on another connection is answered before the
// file is whole (the thread does not wait for the file), and the REST call, on its worker, once
// the file is whole.
TEST(HostAuthentication, ASettingsFileWrittenSlowlyHoldsNoConnection) {
  ModuleHost host = startHost("", {"--io-threads", "1"});
  const fs::path deploy = host.folder() / "deploy.ini";
  const std::string text = readFile(deploy);
  const std::string call = get("/datasnap/rest/TTeste/eco/a/b", kApp);
  auto first = once(host.port(), "127.0.0.1", call);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  fs::remove(deploy);
  std::this_thread::sleep_for(1500ms);  // the folder still: the file is taken as missing
  ASSERT_TRUE(once(host.port(), "127.0.0.1", call));

  constexpr int kChunks = 50;
  const std::size_t chunk = text.size() / kChunks + 1;
  std::atomic<bool> whole{false};
  std::ofstream out(deploy, std::ios::binary | std::ios::trunc);
  out << text.substr(0, chunk) << std::flush;
  std::thread writer([&] {
    for (std::size_t at = chunk; at < text.size(); at += chunk) {
      std::this_thread::sleep_for(50ms);
      out << text.substr(at, chunk) << std::flush;
    }
    out.close();
    whole = true;
  });
  Connection rest(host.port(), "127.0.0.1");
  rest.send(call);
  std::this_thread::sleep_for(200ms);  // the thread has read it and asked the gate
  Connection preflight(host.port(), "127.0.0.1");
  preflight.send("OPTIONS /datasnap/rest/TTeste/eco/a/b HTTP/1.1\r\nHost: x\r\n\r\n");
  auto options = preflight.answer(60s);
  const bool wholeAtPreflight = whole;
  auto answer = rest.answer(60s);
  writer.join();
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 200);
  EXPECT_FALSE(wholeAtPreflight) << "the pre-flight waited for the settings file";
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200) << answer->body;
}
