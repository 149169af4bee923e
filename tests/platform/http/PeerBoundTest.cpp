// The outgoing client and the bound of each address: a bank that stops answering holds no more
// than its calls at once, the calls past them fail before anything is sent, a bank known dead fails
// its calls at once, one that answers again is used again; and every call is one connection.
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/Client.h"
#include "platform/peer/Peer.h"
#include "support/FakeBank.h"

namespace apit8::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::FakeAnswer;
using test::FakeBank;
using test::TestCertificates;

Options quick() {
  Options o;
  o.caFile = TestCertificates::get().caFile;
  o.connectTimeout = std::chrono::seconds(5);
  o.readTimeout = std::chrono::seconds(3);
  o.peers = {.callsAtOnce = 2, .placeWait = milliseconds(200), .failuresToDead = 2, .coolDown = milliseconds(1000)};
  return o;
}

struct Outcome {
  bool answered = false;
  Error::Cause cause = Error::Cause::BadRequest;
  bool requestSent = false;
  Clock::duration took{};
};

Outcome call(const std::string& url, const Options& o) {
  Outcome out;
  const auto t0 = Clock::now();
  try {
    send({.method = "POST", .url = url, .body = "titulo"}, o);
    out.answered = true;
  } catch (const Error& e) {
    out.cause = e.cause();
    out.requestSent = e.requestSent();
  }
  out.took = Clock::now() - t0;
  return out;
}

class PeerBound : public ::testing::Test {
 protected:
  void SetUp() override { peer::forgetAll(); }
  void TearDown() override { peer::forgetAll(); }
};

TEST_F(PeerBound, ABankThatStopsAnsweringHoldsOnlyItsCallsAtOnceAndIsUsedAgainOnceItAnswers) {
  FakeBank bank;
  FakeBank other;
  bank.script("/boleto", FakeAnswer::stall());
  other.script("/municipio", {.body = "ok"});
  const Options o = quick();

  // Six calls on the bank at once, two places: two wait for the bank, four fail after the short
  // wait with nothing sent; a call to another service meanwhile is answered at once.
  constexpr int kCalls = 6;
  std::latch start(kCalls + 1);
  std::vector<Outcome> outcomes(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.emplace_back([&, i] {
      start.arrive_and_wait();
      outcomes[i] = call(bank.address() + "/boleto", o);
    });
  start.arrive_and_wait();
  std::this_thread::sleep_for(milliseconds(100));
  const Outcome bystander = call(other.address() + "/municipio", o);
  for (auto& c : calls) c.join();

  EXPECT_TRUE(bystander.answered);
  EXPECT_LT(bystander.took, milliseconds(2000));
  int timedOut = 0, unavailable = 0;
  for (const Outcome& r : outcomes) {
    ASSERT_FALSE(r.answered);
    if (r.cause == Error::Cause::Timeout) {
      ++timedOut;
      EXPECT_TRUE(r.requestSent);
    } else {
      EXPECT_EQ(r.cause, Error::Cause::Unavailable);
      EXPECT_FALSE(r.requestSent);  // nothing was sent: nothing can have been registered
      EXPECT_LT(r.took, milliseconds(2000));  // never the bank's read time-out of 3 s
      ++unavailable;
    }
  }
  EXPECT_EQ(timedOut, 2);
  EXPECT_EQ(unavailable, 4);
  EXPECT_EQ(bank.requests("/boleto").size(), 2u);

  // Two time-outs in a row: the bank is known dead and its calls fail at once, also once it
  // answers again, until the cool-down has passed.
  bank.script("/boleto", {.body = "registrado"});
  const Outcome dead = call(bank.address() + "/boleto", o);
  EXPECT_EQ(dead.cause, Error::Cause::Unavailable);
  EXPECT_FALSE(dead.requestSent);
  EXPECT_LT(dead.took, milliseconds(150));
  EXPECT_EQ(bank.requests("/boleto").size(), 2u);

  std::this_thread::sleep_for(milliseconds(1100));
  EXPECT_TRUE(call(bank.address() + "/boleto", o).answered);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(call(bank.address() + "/boleto", o).answered);
  EXPECT_FALSE(peer::figures(peer::nameOf("https", "127.0.0.1", bank.port())).dead);
}

TEST_F(PeerBound, ARefusedPortIsAnsweredAtOnceAndAfterARunOfRefusalsIsNotTriedAgainForTheCoolDown) {
  test::ClosedPort closed;
  const Options o = quick();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call(closed.address() + "/x", o).cause, Error::Cause::Refused);
  const Outcome next = call(closed.address() + "/x", o);
  EXPECT_EQ(next.cause, Error::Cause::Unavailable);
  EXPECT_LT(next.took, milliseconds(500));
}

// A call that fails on its own set-up (its certificate, its authorities file) before it reaches
// the peer is no news of the peer: a dead bank stays dead, a live one is not counted toward dead.
TEST_F(PeerBound, AFaultOfTheCallsOwnSetUpIsNoNewsOfThePeer) {
  FakeBank bank;
  bank.script("/boleto", FakeAnswer::stall());
  const std::string name = peer::nameOf("https", "127.0.0.1", bank.port());
  struct Case {
    const char* what;
    void (*spoil)(Options&);
  } cases[] = {
      {"a client certificate that cannot be read", [](Options& o) { o.certificateFile = "/nonexistent/cert.pem"; }},
      {"an authorities file that cannot be read", [](Options& o) { o.caFile = "/nonexistent/ca.pem"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer::forgetAll();
    Options o = quick();
    // Two time-outs: the bank is dead; after its cool-down a call may try it.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(call(bank.address() + "/boleto", o).cause, Error::Cause::Timeout);
    ASSERT_TRUE(peer::figures(name).dead);
    std::this_thread::sleep_for(milliseconds(1100));
    Options spoilt = o;
    c.spoil(spoilt);
    const Outcome own = call(bank.address() + "/boleto", spoilt);
    EXPECT_EQ(own.cause, Error::Cause::Tls);
    EXPECT_FALSE(own.requestSent);
    EXPECT_TRUE(peer::figures(name).dead) << "a call that never reached the bank took it for alive";

    // Nor do such faults count toward dead: a live bank stays alive however many there are.
    peer::forgetAll();
    bank.script("/ok", {.body = "ok"});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(call(bank.address() + "/ok", spoilt).cause, Error::Cause::Tls);
    EXPECT_FALSE(peer::figures(name).dead);
    EXPECT_TRUE(call(bank.address() + "/ok", o).answered);
  }
  EXPECT_EQ(bank.requests("/ok").size(), 2u);
}

TEST_F(PeerBound, EveryCallIsOneConnection) {
  FakeBank bank;
  bank.script("/x", {.body = "ok"});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(send({.url = bank.address() + "/x"}, quick()).body, "ok");
  EXPECT_EQ(bank.requests().size(), 3u);
  // The fake counts a connection when it hands it to a handler; the last one may still be on its
  // way there.
  const auto until = Clock::now() + std::chrono::seconds(2);
  while (bank.connections() < 3 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(bank.connections(), 3);
}

}  // namespace
}  // namespace apit8::http
