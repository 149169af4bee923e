// A peer's bound and its dead state: who gets a place, who is refused, how soon, and how a dead
// peer is tried again. Calls start together on a latch; the bounds asserted hold on a loaded
// machine (a refusal "at once" is well under the wait it would otherwise have).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/peer/Peer.h"

namespace apit8::peer {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override { forgetAll(); }
  void TearDown() override { forgetAll(); }
};

std::optional<Refusal> refusalOf(const std::string& peer, const Limits& limits) {
  try {
    Place p(peer, limits);
    return std::nullopt;
  } catch (const Unavailable& e) {
    EXPECT_EQ(e.peer(), peer);
    return e.why();
  }
}

// Marks the peer dead: `failuresToDead` calls in a row without an answer.
void kill(const std::string& peer, const Limits& limits) {
  for (int i = 0; i < limits.failuresToDead; ++i) {
    Place p(peer, limits);
    p.noAnswer();
  }
}

TEST_F(PeerTest, TheCallsPastTheBoundWaitTheShortWaitAndAreRefusedWhileAnotherPeerIsServed) {
  const Limits limits{.callsAtOnce = 2, .placeWait = milliseconds(300), .failuresToDead = 3, .coolDown = milliseconds(5000)};
  std::vector<std::optional<Place>> held(2);
  for (auto& h : held) h.emplace("https://banco:443", limits);
  EXPECT_EQ(figures("https://banco:443").atOnce, 2);

  // Four more calls at once: none gets a place, each is refused after the short wait.
  std::latch start(4);
  std::vector<std::optional<Refusal>> why(4);
  std::vector<Clock::duration> took(4);
  std::vector<std::thread> calls;
  for (int i = 0; i < 4; ++i)
    calls.emplace_back([&, i] {
      start.arrive_and_wait();
      const auto t0 = Clock::now();
      why[i] = refusalOf("https://banco:443", limits);
      took[i] = Clock::now() - t0;
    });
  // Another peer is not held behind them.
  EXPECT_EQ(refusalOf("https://municipios:443", limits), std::nullopt);
  for (auto& c : calls) c.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(why[i], Refusal::Full);
    EXPECT_GE(took[i], milliseconds(250));
    EXPECT_LT(took[i], milliseconds(300 + 2000));
  }
  EXPECT_EQ(figures("https://banco:443").refusedFull, 4u);
  EXPECT_FALSE(figures("https://banco:443").dead);  // full is no sign of death

  // No place has moved for a whole wait: the next call is refused at once.
  const auto t0 = Clock::now();
  EXPECT_EQ(refusalOf("https://banco:443", limits), Refusal::Full);
  EXPECT_LT(Clock::now() - t0, milliseconds(250));

  // Once the places move again, a freed place goes to a call that waits for it.
  held[0].reset();
  held[0].emplace("https://banco:443", limits);
  std::thread waiter([&] { EXPECT_EQ(refusalOf("https://banco:443", limits), std::nullopt); });
  std::this_thread::sleep_for(milliseconds(50));
  held[0].reset();
  waiter.join();
}

TEST_F(PeerTest, ARunOfCallsWithoutAnAnswerMarksThePeerDeadAndItsCallsAreRefusedAtOnce) {
  const Limits limits{.callsAtOnce = 4, .placeWait = milliseconds(2000), .failuresToDead = 3, .coolDown = milliseconds(60000)};
  const std::string peer = "smtp://correio:587";
  {
    // An answer between the failures starts the run anew.
    for (int i = 0; i < 2; ++i) {
      Place p(peer, limits);
      p.noAnswer();
    }
    Place ok(peer, limits);
    ok.answered();
  }
  {
    Place p(peer, limits);  // a call whose outcome is not told changes nothing
  }
  for (int i = 0; i < 2; ++i) {
    Place p(peer, limits);
    p.noAnswer();
  }
  EXPECT_FALSE(figures(peer).dead);
  {
    Place p(peer, limits);
    p.noAnswer();
  }
  EXPECT_TRUE(figures(peer).dead);
  EXPECT_EQ(figures(peer).markedDead, 1u);

  const auto t0 = Clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(refusalOf(peer, limits), Refusal::Dead);
  EXPECT_LT(Clock::now() - t0, milliseconds(500));  // never the place wait of 2 s
  EXPECT_EQ(figures(peer).refusedDead, 5u);
}

TEST_F(PeerTest, ACallWaitingForAPlaceLearnsThatThePeerDiedAndIsRefusedThen) {
  const Limits limits{.callsAtOnce = 3, .placeWait = milliseconds(3000), .failuresToDead = 1, .coolDown = milliseconds(60000)};
  const std::string peer = "firebird://escola906:3050";
  std::vector<std::optional<Place>> held(3);
  for (auto& h : held) h.emplace(peer, limits);
  std::optional<Refusal> why;
  Clock::duration took{};
  std::latch waiting(1);
  std::thread waiter([&] {
    waiting.count_down();
    const auto t0 = Clock::now();
    why = refusalOf(peer, limits);
    took = Clock::now() - t0;
  });
  waiting.wait();
  std::this_thread::sleep_for(milliseconds(100));
  held[0]->noAnswer();
  held[0].reset();  // the place it frees is no use: the peer is dead now
  waiter.join();
  EXPECT_EQ(why, Refusal::Dead);
  EXPECT_LT(took, milliseconds(2500));  // not the whole wait of 3 s
}

TEST_F(PeerTest, AfterTheCoolDownOneCallTriesTheDeadPeerAndItsAnswerLetsEveryCallThrough) {
  const Limits limits{.callsAtOnce = 8, .placeWait = milliseconds(500), .failuresToDead = 2, .coolDown = milliseconds(300)};
  const std::string peer = "https://pix:443";
  kill(peer, limits);
  EXPECT_EQ(refusalOf(peer, limits), Refusal::Dead);
  std::this_thread::sleep_for(milliseconds(350));

  // Past the cool-down one call tries it; the others are still refused at once.
  std::optional<Place> probe;
  probe.emplace(peer, limits);
  EXPECT_EQ(refusalOf(peer, limits), Refusal::Dead);
  // The try fails: dead again for a whole cool-down.
  probe->noAnswer();
  probe.reset();
  EXPECT_EQ(refusalOf(peer, limits), Refusal::Dead);
  std::this_thread::sleep_for(milliseconds(350));

  // The next try is answered: everyone is let through.
  probe.emplace(peer, limits);
  probe->answered();
  probe.reset();
  EXPECT_FALSE(figures(peer).dead);
  std::vector<std::optional<Place>> all(8);
  for (auto& p : all) p.emplace(peer, limits);
}

TEST_F(PeerTest, ATryThatStillWaitsAfterACoolDownLetsOneMoreCallTry) {
  // A peer that came back while the first try still waits on its dead connection is found by
  // the next try, one cool-down later, not only when the first one times out.
  const Limits limits{.callsAtOnce = 8, .placeWait = milliseconds(500), .failuresToDead = 1, .coolDown = milliseconds(300)};
  const std::string peer = "https://sms:443";
  kill(peer, limits);
  std::this_thread::sleep_for(milliseconds(350));
  std::optional<Place> first;
  first.emplace(peer, limits);
  EXPECT_EQ(refusalOf(peer, limits), Refusal::Dead);
  std::this_thread::sleep_for(milliseconds(350));
  {
    Place second(peer, limits);
    second.answered();
  }
  EXPECT_FALSE(figures(peer).dead);
  EXPECT_EQ(refusalOf(peer, limits), std::nullopt);
  first.reset();
}

TEST_F(PeerTest, ALookAtThePeerSaysWhatACallWouldMeetAndTakesNothing) {
  // Asked before a call's own work: refused while the peer is dead and no call may try it, or
  // while its places are all held by calls that have waited a whole wait; the look itself neither
  // takes a place nor stands for the try.
  const Limits limits{.callsAtOnce = 1, .placeWait = milliseconds(200), .failuresToDead = 1, .coolDown = milliseconds(300)};
  const std::string peer = "https://banco:443";
  EXPECT_EQ(refusalNow(peer, limits), std::nullopt);  // never called
  {
    Place busy(peer, limits);  // every place taken: a call would wait, not be refused at once
    EXPECT_EQ(refusalNow(peer, limits), std::nullopt);
    std::this_thread::sleep_for(milliseconds(250));  // none has moved for a whole wait: refused
    const std::optional<std::string> full = refusalNow(peer, limits);
    ASSERT_TRUE(full.has_value());
    EXPECT_NE(full->find("calls at once"), std::string::npos) << *full;
    EXPECT_EQ(figures(peer).refusedFull, 0u);
  }
  EXPECT_EQ(refusalNow(peer, limits), std::nullopt);  // the place was freed
  kill(peer, limits);
  const std::optional<std::string> why = refusalNow(peer, limits);
  ASSERT_TRUE(why.has_value());
  EXPECT_NE(why->find(peer), std::string::npos) << *why;
  EXPECT_EQ(figures(peer).refusedDead, 0u);
  EXPECT_EQ(figures(peer).atOnce, 0);

  std::this_thread::sleep_for(milliseconds(350));
  EXPECT_EQ(refusalNow(peer, limits), std::nullopt);  // the cool-down is over: a call may try it
  std::optional<Place> probe;
  probe.emplace(peer, limits);  // the look left the try to this call
  EXPECT_TRUE(refusalNow(peer, limits).has_value());  // while it tries, the others are refused
  probe->answered();
  probe.reset();
  EXPECT_EQ(refusalNow(peer, limits), std::nullopt);
}

TEST_F(PeerTest, ABoundFullOfCallsBeingAnsweredKeepsItsWaitersPastTheShortWait) {
  // One place, each call holding it 100 ms, eight calls at once: the last waits 700 ms, past the
  // 300 ms wait for a place, and is served, since a place moved all the while.
  const Limits limits{.callsAtOnce = 1,
                      .placeWait = milliseconds(300),
                      .failuresToDead = 3,
                      .coolDown = milliseconds(5000),
                      .answeringWait = milliseconds(5000)};
  constexpr int kCalls = 8;
  std::latch start(kCalls);
  std::vector<std::optional<Refusal>> why(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        Place p("https://municipios:443", limits);
        std::this_thread::sleep_for(milliseconds(100));
        p.answered();
      } catch (const Unavailable& e) {
        why[i] = e.why();
      }
    });
  for (auto& c : calls) c.join();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(why[i], std::nullopt) << "call " << i;
  EXPECT_EQ(figures("https://municipios:443").refusedFull, 0u);
}

TEST_F(PeerTest, APeerAskedWhetherItAnswersLetsItsWaitersThroughOrRefusesThem) {
  // One place held by a slow call; four calls wait. Once no place has moved for the short wait,
  // one of them asks the peer: an answer lets all four through, past the bound; silence refuses
  // them, and the next call at once, until a place moves.
  struct Case {
    bool answers;
    std::uint64_t letThrough;
    std::uint64_t refused;
  };
  for (const Case c : {Case{true, 4, 0}, Case{false, 0, 4}}) {
    SCOPED_TRACE(c.answers ? "answers" : "silent");
    forgetAll();
    std::atomic<int> asked{0};
    const Limits limits{.callsAtOnce = 1,
                        .placeWait = milliseconds(200),
                        .failuresToDead = 3,
                        .coolDown = milliseconds(5000),
                        .answeringWait = milliseconds(5000),
                        .answers = [&] {
                          ++asked;
                          std::this_thread::sleep_for(milliseconds(50));
                          return c.answers;
                        }};
    const std::string peer = "firebird://longe:3050";
    std::optional<Place> slow;
    slow.emplace(peer, limits);
    std::latch start(4);
    std::vector<Clock::duration> took(4);
    std::vector<std::thread> calls;
    for (int i = 0; i < 4; ++i)
      calls.emplace_back([&, i] {
        start.arrive_and_wait();
        const auto t0 = Clock::now();
        const std::optional<Refusal> why = refusalOf(peer, limits);
        took[i] = Clock::now() - t0;
        EXPECT_EQ(why.has_value(), !c.answers);
      });
    for (auto& t : calls) t.join();
    for (const auto& t : took) {
      EXPECT_GE(t, milliseconds(150));
      EXPECT_LT(t, milliseconds(200 + 50 + 2000));
    }
    EXPECT_EQ(asked.load(), 1);  // one question for all four
    EXPECT_EQ(figures(peer).letThrough, c.letThrough);
    EXPECT_EQ(figures(peer).refusedFull, c.refused);
    if (!c.answers) {
      const auto t0 = Clock::now();
      EXPECT_EQ(refusalOf(peer, limits), Refusal::Full);
      EXPECT_LT(Clock::now() - t0, milliseconds(150));
      EXPECT_TRUE(refusalNow(peer, limits).has_value());
      slow.reset();  // a place moved: the next call is served
      EXPECT_EQ(refusalOf(peer, limits), std::nullopt);
    }
  }
}

TEST_F(PeerTest, NamesAnAddressAsSchemeHostAndPort) {
  EXPECT_EQ(nameOf("https", "banco.example", 443), "https://banco.example:443");
  EXPECT_EQ(nameOf("firebird", "::1", 3050), "firebird://[::1]:3050");
}

}  // namespace
}  // namespace apit8::peer
