// The credential gate in the process: the client address, the pairs that wait, and the order in
// which they are verified. Its verification is a stand-in the test holds until it lets go.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/format/Base64.h"
#include "platform/rest/CredentialGate.h"

using namespace apit8::rest;

namespace {

HttpRequest call(const std::string& peer, const std::string& authorization, const std::string& forwarded = {}) {
  HttpRequest r;
  r.method = "GET";
  r.path = "/datasnap/rest/TTeste/eco/a";
  r.remoteAddress = peer;
  if (!authorization.empty()) r.headers.emplace_back("Authorization", "Basic " + authorization);
  if (!forwarded.empty()) r.headers.emplace_back("X-Forwarded-For", forwarded);
  return r;
}

// A verification that waits until the test opens it, and remembers the pairs in the order verified.
struct HeldVerification {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0;
  std::vector<std::string> order;

  bool verify(const std::string& user, const std::string& password) {
    std::unique_lock lock(mutex);
    ++running;
    order.push_back(user);
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    return password == "right";
  }
  void waitRunning(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running >= n; });
  }
  void letGo() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Outcomes told later, counted.
struct Outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CredentialGate::Outcome> told;
  CredentialGate::Later later() {
    return [this](CredentialGate::Outcome o) {
      std::lock_guard lock(mutex);
      told.push_back(std::move(o));
      changed.notify_all();
    };
  }
  void waitFor(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return told.size() >= n; });
  }
};

std::string credentials(const std::string& user, const std::string& password) {
  return apit8::format::Base64Encode(user + ":" + password);
}

}  // namespace

TEST(ClientAddress, FromTheHeaderOnlyBehindATrustedProxy) {
  const auto proxies = parseAddressRanges("127.0.0.1, 10.0.0.0/8; ::1");
  ASSERT_EQ(proxies.size(), 3u);
  struct Case {
    const char* peer;
    const char* forwarded;
    const char* client;
  } cases[] = {
      {"192.0.2.7", "", "192.0.2.7"},
      {"192.0.2.7", "203.0.113.9", "192.0.2.7"},  // an untrusted peer names no client
      {"127.0.0.1", "203.0.113.9", "203.0.113.9"},
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "198.51.100.1, 203.0.113.9", "203.0.113.9"},  // the last one the proxy appended
      {"127.0.0.1", "203.0.113.9, 10.1.2.3", "203.0.113.9"},      // through two trusted proxies
      {"127.0.0.1", "10.9.9.9, 10.1.2.3", "10.9.9.9"},            // only trusted ones: the first
      {"127.0.0.1", "not-an-address, 10.1.2.3", "not-an-address"},  // what cannot be read is the client
      {"127.0.0.1", "203.0.113.9, , 10.1.2.3", "203.0.113.9"},         // an empty item is no entry
      {"127.0.0.1", " 203.0.113.9 ", "203.0.113.9"},
      {"::ffff:127.0.0.1", "203.0.113.9", "203.0.113.9"},  // an IPv4 peer seen through IPv6
      {"::1", "2001:db8::5", "2001:db8::5"},
      {"10.200.0.1", "2001:db8::5", "2001:db8::5"},
      {"11.0.0.1", "203.0.113.9", "11.0.0.1"},
  };
  for (const auto& c : cases) {
    HttpRequest r = call(c.peer, "", c.forwarded);
    EXPECT_EQ(clientAddress(r, proxies), c.client) << c.peer << " / " << c.forwarded;
  }
  std::vector<std::string> bad;
  EXPECT_EQ(parseAddressRanges("10.0.0.0/33 nada 1.2.3.4/x ::/0", &bad).size(), 1u);
  EXPECT_EQ(bad, (std::vector<std::string>{"10.0.0.0/33", "nada", "1.2.3.4/x"}));
}

// The forms front ends write: every line of the header as one list, an entry with a port, in
// brackets, quoted or as a Forwarded element; what cannot be read is a client of its own.
TEST(ClientAddress, EveryLineAndEveryFormOfAnEntry) {
  const auto proxies = parseAddressRanges("127.0.0.1, 10.0.0.0/8");
  struct Case {
    std::vector<std::string> lines;
    const char* client;
  } cases[] = {
      // A front end that adds its own line after the client's: the client's line names nobody.
      {{"203.0.113.7", "192.0.2.66"}, "192.0.2.66"},
      {{"203.0.113.7, 198.51.100.1", "192.0.2.66, 10.1.2.3"}, "192.0.2.66"},
      {{"192.0.2.66", "10.1.2.3"}, "192.0.2.66"},
      {{"", "192.0.2.66"}, "192.0.2.66"},
      {{"198.51.100.4:51234"}, "198.51.100.4"},
      {{"[2001:db8::4]"}, "2001:db8::4"},
      {{"[2001:db8::4]:51234"}, "2001:db8::4"},
      {{"198.51.100.4:51234, 10.1.2.3:8080"}, "198.51.100.4"},
      {{"\"[2001:db8::4]:51234\""}, "2001:db8::4"},
      {{"for=192.0.2.60;proto=https;by=203.0.113.43"}, "192.0.2.60"},
      {{"For=\"[2001:db8:cafe::17]:4711\""}, "2001:db8:cafe::17"},
      {{"198.51.100.4:_hidden"}, "198.51.100.4"},
      {{"[::ffff:198.51.100.4]:443"}, "198.51.100.4"},
      // Nothing that cannot be read is ever taken for the proxy, nor for an address it is not.
      {{"unknown"}, "unknown"},
      {{"198.51.100.4:99999999"}, "198.51.100.4:99999999"},
      {{"[198.51.100.4]"}, "[198.51.100.4]"},
      {{"[2001:db8::4"}, "[2001:db8::4"},
      {{"proto=https"}, "proto=https"},
      {{"192.0.2.66", "by=10.0.0.1"}, "by=10.0.0.1"},
      {{"a b\x01" "c"}, "a?b?c"},
      {{std::string(100, 'x')}, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
  };
  for (const auto& c : cases) {
    HttpRequest r = call("127.0.0.1", "", "");
    std::string joined;
    for (const auto& line : c.lines) {
      r.headers.emplace_back(line.size() % 2 ? "x-forwarded-for" : "X-Forwarded-For", line);
      joined += (joined.empty() ? "" : " | ") + line;
    }
    EXPECT_EQ(clientAddress(r, proxies), c.client) << joined;
  }
  // From a peer that is not trusted every line is ignored.
  HttpRequest r = call("192.0.2.7", "", "203.0.113.7");
  r.headers.emplace_back("X-Forwarded-For", "198.51.100.1");
  EXPECT_EQ(clientAddress(r, proxies), "192.0.2.7");
}

// One pair asked many times while its derivation runs is derived once, and each asker is told.
TEST(CredentialGate, OnePairAskedAtOnceIsDerivedOnce) {
  HeldVerification held;
  std::atomic<int> verifications{0};
  CredentialGate gate(2, {.verify = [&](const std::string& u, const std::string& p) {
                        ++verifications;
                        return held.verify(u, p);
                      }});
  Outcomes outcomes;
  constexpr int kAskers = 20;
  for (int i = 0; i < kAskers; ++i)
    EXPECT_FALSE(gate.admit(call("192.0.2." + std::to_string(i + 1), credentials("app", "right")), outcomes.later()));
  held.waitRunning(1);
  held.letGo();
  outcomes.waitFor(kAskers);
  EXPECT_EQ(verifications, 1);
  for (const auto& o : outcomes.told) EXPECT_EQ(o.kind, CredentialGate::Outcome::Kind::Call);
}

// With the line full, a pair from an address without failures takes the place of the last of a
// guessing address, which is refused; what waits is verified fewest failures first.
TEST(CredentialGate, AnAddressWithoutFailuresGoesBeforeAGuessingOne) {
  HeldVerification held;
  CredentialGate gate(1, {.verify = [&](const std::string& u, const std::string& p) { return held.verify(u, p); },
                          .settings = [] { return GateSettings{.failures = 100}; }});
  const std::string guesser = "198.51.100.1";
  // The guesser fails once (its address now has a failure).
  {
    Outcomes first;
    held.letGo();
    EXPECT_FALSE(gate.admit(call(guesser, credentials("g0", "wrong")), first.later()));
    first.waitFor(1);
    ASSERT_EQ(first.told[0].answer.status, 403);
    std::lock_guard lock(held.mutex);
    held.open = false;
    held.order.clear();
    held.running = 0;
  }
  // One pair runs (from a third address), and the line of four fills: two of the guesser (its
  // bound of two at a time), then two of fresh addresses.
  Outcomes outcomes;
  EXPECT_FALSE(gate.admit(call("203.0.113.50", credentials("running", "x")), outcomes.later()));
  held.waitRunning(1);
  EXPECT_FALSE(gate.admit(call(guesser, credentials("g1", "wrong")), outcomes.later()));
  EXPECT_FALSE(gate.admit(call(guesser, credentials("g2", "wrong")), outcomes.later()));
  auto third = gate.admit(call(guesser, credentials("g3", "wrong")), outcomes.later());
  ASSERT_TRUE(third) << "a third pair of one address at a time";
  EXPECT_EQ(third->answer.status, 503);
  EXPECT_FALSE(gate.admit(call("203.0.113.1", credentials("f1", "x")), outcomes.later()));
  EXPECT_FALSE(gate.admit(call("203.0.113.2", credentials("f2", "x")), outcomes.later()));
  // Full: a fresh address takes the guesser's last place.
  EXPECT_FALSE(gate.admit(call("203.0.113.3", credentials("f3", "right")), outcomes.later()));
  outcomes.waitFor(1);
  EXPECT_EQ(outcomes.told[0].answer.status, 503) << "the guesser's last pair gave way";
  EXPECT_EQ(outcomes.told[0].answer.headers, (Headers{{"Retry-After", "1"}}));
  held.letGo();
  outcomes.waitFor(6);
  EXPECT_EQ(held.order, (std::vector<std::string>{"running", "f1", "f2", "f3", "g1"}));
}

// Addresses that failed share a few derivations host-wide: a guesser with many addresses gets
// about one for each and a few more, then 429 without a derivation, said once per address in the
// log; an address without failures is still heard.
TEST(CredentialGate, AddressesThatFailedShareAFewDerivations) {
  std::atomic<int> verifications{0};
  std::mutex logMutex;
  std::vector<std::string> log;
  CredentialGate gate(1, {.verify =
                              [&](const std::string&, const std::string&) {
                                ++verifications;
                                return false;
                              },
                          .settings = [] { return GateSettings{.failures = 100}; },
                          .log =
                              [&](const std::string& line) {
                                std::lock_guard lock(logMutex);
                                log.push_back(line);
                              }});
  constexpr int kAddresses = 30;
  auto address = [](int i) { return "198.51.100." + std::to_string(i + 1); };
  auto ask = [&](int i, const std::string& password) {
    return gate.admitAndWait(call(address(i), credentials("app", password)));
  };
  for (int i = 0; i < kAddresses; ++i) ASSERT_EQ(ask(i, "first").answer.status, 403) << "each address's first try";
  int derived = 0, refused = 0;
  for (int i = 0; i < kAddresses; ++i) {
    auto o = ask(i, "second");
    if (o.answer.status == 403) ++derived;
    if (o.answer.status == 429) {
      ++refused;
      EXPECT_EQ(o.answer.headers, (Headers{{"Retry-After", "1"}}));
      EXPECT_GT(o.holdBack.count(), 0);
    }
  }
  // Ten at once, and two a second while the test runs.
  EXPECT_GE(derived, 10);
  EXPECT_LE(derived, 14);
  EXPECT_EQ(derived + refused, kAddresses);
  EXPECT_EQ(verifications, kAddresses + derived);
  std::lock_guard lock(logMutex);
  EXPECT_EQ(log.size(), static_cast<std::size_t>(refused));
  for (const auto& line : log) EXPECT_EQ(line.find("second"), std::string::npos) << "a password in the log";
  EXPECT_EQ(ask(kAddresses + 1, "fresh").answer.status, 403) << "an address without failures";
}
