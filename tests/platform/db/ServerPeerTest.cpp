// A database server is a peer: an attachment to a server that takes the connection and never
// answers fails within the connect time-out (not the client library's 180 s), a server known dead
// fails the next attachments at once, and a good server beside it is served all the while. Every
// round trip to a server that stops answering ends within its bound.
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/db/detail/ServerQuestion.h"
#include "platform/peer/Peer.h"

namespace apit8::db {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class ServerPeer : public ::testing::Test {
 protected:
  void SetUp() override { peer::forgetAll(); }
  void TearDown() override {
    peer::forgetAll();
    clearPool();
  }

  static ConnectionParams silentFirebird(const testing::SilentServer& silent) {
    ConnectionParams p;
    p.driver = Driver::Firebird;
    p.server = "127.0.0.1";
    p.port = silent.port();
    p.database = "/srv/escola906.fdb";
    p.user = "SYSDBA";
    p.password = "sem-resposta";
    p.connectTimeoutSeconds = 1;
    p.peers = {.callsAtOnce = 2, .placeWait = milliseconds(200), .failuresToDead = 2, .coolDown = milliseconds(60000)};
    return p;
  }

  // The attachment's failure and how long it took.
  static std::pair<std::string, Clock::duration> attach(const ConnectionParams& p) {
    Connection c("conEscola", p);
    c.setPooling(Pooling::Unpooled);
    const auto t0 = Clock::now();
    try {
      c.open();
    } catch (const EDatabaseEngineError& e) {
      EXPECT_EQ(e.scope(), ErrorScope::Connection) << e.what();
      return {e.what(), Clock::now() - t0};
    }
    ADD_FAILURE() << "a server that never answers was taken for a database";
    return {"", Clock::now() - t0};
  }
};

TEST_F(ServerPeer, AFirebirdServerThatAcceptsAndNeverAnswersFailsTheAttachmentWithinItsConnectTimeOut) {
  testing::SilentServer silent;
  const auto [what, took] = attach(silentFirebird(silent));
  EXPECT_GE(took, milliseconds(900)) << what;
  EXPECT_LT(took, milliseconds(1000 + 3000)) << what;
  EXPECT_GE(silent.accepted(), 1);
}

TEST_F(ServerPeer, AServerKnownDeadFailsItsAttachmentsAtOnceAndTheCallsPastItsBoundWaitNoTimeOut) {
  testing::SilentServer silent;
  const ConnectionParams p = silentFirebird(silent);

  // Five attachments at once, two places: two wait the connect time-out, three fail after the
  // short wait and one question whether the server answers (a connection of its own, left
  // unanswered).
  constexpr int kCalls = 5;
  std::latch start(kCalls);
  std::vector<Clock::duration> took(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.emplace_back([&, i] {
      start.arrive_and_wait();
      took[i] = attach(p).second;
    });
  for (auto& c : calls) c.join();
  int waited = 0;
  for (const auto& t : took) {
    if (t >= milliseconds(900)) ++waited;
    EXPECT_LT(t, milliseconds(1000 + 3000));
  }
  EXPECT_EQ(waited, 2);
  const std::string peerName = "firebird://127.0.0.1:" + std::to_string(silent.port());
  EXPECT_EQ(peer::figures(peerName).asked, 1u);
  EXPECT_EQ(peer::figures(peerName).letThrough, 0u);
  EXPECT_EQ(silent.accepted(), 2 + 1);

  // Two without an answer: the server is dead, the next attachment fails at once, unsent.
  const auto [what, next] = attach(p);
  EXPECT_LT(next, milliseconds(500)) << what;
  EXPECT_NE(what.find(peerName), std::string::npos) << what;
  EXPECT_EQ(silent.accepted(), 2 + 1);

  // Another server is not held behind it.
  const std::optional<testing::ServerSettings> server = testing::firebirdServer();
  if (!server) GTEST_SKIP() << testing::kNoFirebirdServer;
  testing::FreshDatabase good(testing::Road::Tcp);
  Connection c("conEscola", good.params());
  Query q("QryUm", &c, "select 1 from rdb$database");
  q.open();
  EXPECT_FALSE(q.eof());
}

// A server that answered the attachment and then stops answering in the middle of a statement
// does not hold the call past the read time-out and the cancel's grace: the statement fails as a
// lost connection, and the connection is not handed out again.
TEST_F(ServerPeer, AStatementThatAServerNeverAnswersFailsWithinTheReadTimeOut) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  testing::FreshDatabase good(testing::Road::Tcp);
  testing::FreezingProxy proxy(good.params().port);
  ConnectionParams p = good.params();
  p.port = proxy.port();
  p.readTimeoutSeconds = 1;
  Connection c("conEscola", p);
  c.setPooling(Pooling::Unpooled);
  {
    Query q("QryUm", &c, "select count(*) from rdb$relations");
    q.open();
    EXPECT_FALSE(q.eof());
  }
  proxy.freeze();
  const auto t0 = Clock::now();
  try {
    Query q("QryDois", &c, "select count(*) from rdb$fields");
    q.open();
    ADD_FAILURE() << "a server that never answered gave rows";
  } catch (const EDatabaseEngineError& e) {
    EXPECT_EQ(e.scope(), ErrorScope::Connection) << e.what();
    EXPECT_NE(std::string(e.what()).find("No answer from the database server within 1 s"), std::string::npos)
        << e.what();
  }
  const auto took = Clock::now() - t0;
  EXPECT_GE(took, milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(1 + 2 + 3));
  EXPECT_FALSE(c.connected());
}

// Through a proxy that freezes: the school's database on the test server, every wait bounded at 1 s.
struct FrozenLater {
  FrozenLater() : proxy(good.params().port) {
    params = good.params();
    params.port = proxy.port();
    params.readTimeoutSeconds = 1;
    params.connectTimeoutSeconds = 1;
  }
  testing::FreshDatabase good{testing::Road::Tcp};
  testing::FreezingProxy proxy;
  ConnectionParams params;
};

// `n` connections of their own (not pooled), each attached and answered once.
std::vector<std::unique_ptr<Connection>> attached(const ConnectionParams& params, int n) {
  std::vector<std::unique_ptr<Connection>> c;
  for (int i = 0; i < n; ++i) {
    c.push_back(std::make_unique<Connection>("conEscola", params));
    c.back()->setPooling(Pooling::Unpooled);
    Query q("QryUm", c.back().get(), "select 1 from rdb$database");
    q.open();
  }
  return c;
}

// How long the work took, and that it failed as a lost connection.
template <typename Work>
Clock::duration failsAsLost(Work work) {
  const auto t0 = Clock::now();
  try {
    work();
    ADD_FAILURE() << "a server that never answered did the work";
  } catch (const EDatabaseEngineError& e) {
    EXPECT_EQ(e.scope(), ErrorScope::Connection) << e.what();
  }
  return Clock::now() - t0;
}

// Starting a transaction is a round trip too: a write (its own transaction) and an explicit
// transaction begun on a frozen server fail within the read time-out and the cancel's grace.
TEST_F(ServerPeer, ATransactionStartedOnAFrozenServerFailsWithinItsBound) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  for (const bool explicitly : {false, true}) {
    SCOPED_TRACE(explicitly ? "startTransaction" : "a write of its own");
    FrozenLater f;
    Connection c("conEscola", f.params);
    c.setPooling(Pooling::Unpooled);
    c.ExecSQL("execute block as begin end");  // attached, and the write's statement prepared
    f.proxy.freeze();
    const auto took = failsAsLost([&] {
      if (explicitly)
        c.StartTransaction();
      else
        c.ExecSQL("execute block as begin end");
    });
    EXPECT_LT(took, std::chrono::seconds(1 + 2 + 2));
  }
}

// The question whether a server answers, asked without an attachment: a running Firebird or
// MariaDB server says something at once; one that takes the connection and says nothing, and a
// port where nothing listens, do not, within the question's bound.
TEST_F(ServerPeer, TheQuestionWhetherAServerAnswersTellsARunningServerFromASilentOne) {
  const std::optional<testing::ServerSettings> fb = testing::firebirdServer();
  const std::optional<testing::ServerSettings> my = testing::mysqlServer();
  if (!fb || !my) GTEST_SKIP() << testing::kNoFirebirdServer;
  testing::SilentServer silent;
  int closed = 0;
  {
    testing::SilentServer gone;
    closed = gone.port();
  }
  struct Case {
    const char* what;
    unsigned port;
    detail::Greeting greeting;
    bool answers;
  };
  for (const Case c : {Case{"firebird", static_cast<unsigned>(fb->port), detail::Greeting::Firebird, true},
                       Case{"mariadb", static_cast<unsigned>(my->port), detail::Greeting::MySql, true},
                       Case{"silent", static_cast<unsigned>(silent.port()), detail::Greeting::Firebird, false},
                       Case{"silent mysql", static_cast<unsigned>(silent.port()), detail::Greeting::MySql, false},
                       Case{"closed", static_cast<unsigned>(closed), detail::Greeting::Firebird, false}}) {
    SCOPED_TRACE(c.what);
    const auto t0 = Clock::now();
    EXPECT_EQ(detail::serverAnswers("127.0.0.1", c.port, c.greeting, milliseconds(500)), c.answers);
    EXPECT_LT(Clock::now() - t0, milliseconds(500 + 1000));
  }
}

// A burst of first calls over a slow link (each answer of the server 200 ms late: an attachment
// takes longer than the wait for a place) is served as its attachments come: the calls past the
// bound ask the server whether it answers, and it does. None is refused.
TEST_F(ServerPeer, ABurstOfFirstCallsOverASlowLinkIsServedNoneRefused) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  FrozenLater f;
  f.params.connectTimeoutSeconds = 10;
  f.params.readTimeoutSeconds = 30;
  f.params.peers = {.callsAtOnce = 8, .placeWait = milliseconds(500), .failuresToDead = 3, .coolDown = milliseconds(5000)};
  f.proxy.delayAnswers(milliseconds(200));
  constexpr int kCalls = 32;
  std::latch start(kCalls);
  std::vector<std::string> failed(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i)
    calls.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        Connection c("conEscola", f.params);
        c.setPooling(Pooling::Unpooled);
        Query q("QryUm", &c, "select 1 from rdb$database");
        q.open();
        EXPECT_FALSE(q.eof());
      } catch (const std::exception& e) {
        failed[i] = e.what();
      }
    });
  for (auto& c : calls) c.join();
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(failed[i], "") << "call " << i;
  const peer::Figures fig = peer::figures("firebird://127.0.0.1:" + std::to_string(f.proxy.port()));
  EXPECT_EQ(fig.refusedFull, 0u);
  EXPECT_GE(fig.asked, 1u);
  EXPECT_GE(fig.letThrough, 1u);
}

// Idle connections to a server that froze are not asked one after the other, each with its own
// wait: the first that gets no answer drops the others, and the call fails within one bound.
TEST_F(ServerPeer, SeveralIdleConnectionsToAFrozenServerCostOneBound) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  FrozenLater f;
  {
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 4; ++i) {
      held.push_back(std::make_unique<Connection>("conEscola", f.params));
      Query q("QryUm", held.back().get(), "select 1 from rdb$database");
      q.open();
    }
  }  // four idle connections in the pool
  setPoolCheckAfterIdle(std::chrono::seconds(0));
  f.proxy.freeze();
  const auto took = failsAsLost([&] {
    Connection c("conEscola", f.params);
    Query q("QryUm", &c, "select 1 from rdb$database");
    q.open();
  });
  setPoolCheckAfterIdle(std::chrono::seconds(30));
  // One ping (1 s and the 2 s grace), the attachment anew (1 s), a margin; each of four in turn
  // would take 12 s.
  EXPECT_LT(took, std::chrono::seconds(1 + 2 + 1 + 3));
  EXPECT_EQ(poolStatistics().idle, 0u);
}

// A statement that the server leaves unanswered drops the idle connections to it as well: the
// next calls attach anew instead of each waiting out the read time-out on one of them.
TEST_F(ServerPeer, AStatementLeftUnansweredDropsTheIdleConnectionsToItsServer) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  FrozenLater f;
  Connection inUse("conEscola", f.params);
  {
    Query q("QryUm", &inUse, "select 1 from rdb$database");
    q.open();
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 3; ++i) {
      idle.push_back(std::make_unique<Connection>("conEscola", f.params));
      Query o("QryUm", idle.back().get(), "select 1 from rdb$database");
      o.open();
    }
  }
  ASSERT_EQ(poolStatistics().idle, 3u);
  f.proxy.freeze();
  failsAsLost([&] {
    Query q("QryDois", &inUse, "select count(*) from rdb$fields");
    q.open();
  });
  EXPECT_EQ(poolStatistics().idle, 0u);
}

// A cancel that reaches the server after the statement it was made for had ended there (its
// answer late on the way) ends no later statement: the connection is not used again.
TEST_F(ServerPeer, ALateCancelReachesNoLaterStatement) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  FrozenLater f;
  f.params.readTimeoutSeconds = 2;
  Connection c("conEscola", f.params);
  c.setPooling(Pooling::Unpooled);
  c.StartTransaction();
  c.ExecSQL("execute block as begin end");
  f.proxy.delayAnswers(milliseconds(3000));  // past the read time-out, within the cancel's grace
  c.Commit();                                // its answer comes after the cancel went out
  f.proxy.delayAnswers(milliseconds(0));
  // Long enough for the server to look at the attachment's cancel state on its way.
  Query q("QryMuitas", &c, "select count(*) from rdb$fields a cross join rdb$fields b");
  EXPECT_NO_THROW(q.open());
  EXPECT_FALSE(q.eof());
}

// A server written "host/port" (a hosted school's dados.ini) names its own port: the port setting
// is for servers that name none, and is not added to it.
TEST_F(ServerPeer, AServerThatNamesItsPortKeepsItBesideThePortSetting) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  testing::FreshDatabase good(testing::Road::Tcp);
  const testing::SilentServer elsewhere;
  ConnectionParams p = good.params();
  p.server += "/" + std::to_string(p.port);
  p.port = elsewhere.port();
  Connection c("conEscola", p);
  c.setPooling(Pooling::Unpooled);
  Query q("QryUm", &c, "select 1 from rdb$database");
  q.open();
  EXPECT_FALSE(q.eof());
  EXPECT_EQ(elsewhere.accepted(), 0);
}

// A server that froze with statements in flight on connections already attached holds its bound
// of them: the next statement asks it once whether it answers, and after that the others are
// refused within the wait for a place, nothing sent, instead of waiting out the read time-out.
TEST_F(ServerPeer, AServerFrozenWithStatementsInFlightHoldsItsBoundAndRefusesTheRest) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  FrozenLater f;
  f.params.readTimeoutSeconds = 8;
  f.params.peers = {.callsAtOnce = 2, .placeWait = milliseconds(200), .failuresToDead = 3, .coolDown = milliseconds(60000)};
  std::vector<std::unique_ptr<Connection>> c = attached(f.params, 4);
  f.proxy.freeze();
  auto statement = [&](int i) {
    Query q("QryDois", c[std::size_t(i)].get(), "select count(*) from rdb$fields");
    q.open();
  };
  std::vector<std::thread> held;
  std::vector<Clock::duration> heldFor(2);
  for (int i = 0; i < 2; ++i) held.emplace_back([&, i] { heldFor[std::size_t(i)] = failsAsLost([&] { statement(i); }); });
  std::this_thread::sleep_for(milliseconds(300));
  // The bound is waiting and unanswered: this one asks the server, which does not answer in 1 s.
  EXPECT_LT(failsAsLost([&] { statement(2); }), std::chrono::seconds(1 + 2 + 1));
  const auto t0 = Clock::now();
  try {
    statement(3);
    ADD_FAILURE() << "a server in doubt was given another statement";
  } catch (const EDatabaseEngineError& e) {
    // Refused as a server in doubt, or (once the question went unanswered) as one known silent.
    const std::string what = e.what();
    EXPECT_TRUE(what.find("statements at once") != std::string::npos ||
                what.find("left the question whether it answers unanswered") != std::string::npos)
        << what;
  }
  EXPECT_LT(Clock::now() - t0, milliseconds(1000));
  for (auto& t : held) t.join();
  // Once the server left the question unanswered, the statements in flight on it ended too (the
  // cancel's 2 s grace after the question's 1 s), not at their 8 s time-out.
  for (const auto& t : heldFor) EXPECT_LT(t, std::chrono::seconds(1 + 1 + 2 + 2)) << "a statement in flight waited on";
}

// A server busy with more long statements than its bound answers a question at once: it is not in
// doubt, and a short statement beside them is served.
// A cursor whose watch fires while its rows are being written out (between two fetches) makes no
// further fetch on the connection that the watch ended: the stream fails as one left without an
// answer instead of waiting on that connection for ever.
TEST_F(ServerPeer, ACursorWhoseWatchFiredBetweenTwoFetchesFetchesNoMore) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  FrozenLater f;
  Connection c("conEscola", f.params);
  c.setPooling(Pooling::Unpooled);
  {
    Query q("QryUm", &c, "select 1 from rdb$database");
    q.open();
  }
  struct SlowReader final : RowStream {
    testing::FreezingProxy* proxy = nullptr;
    long rows = 0;
    void columns(const std::vector<Field>&) override {}
    void row(std::vector<Field>&) override {
      if (rows++ == 0) {
        proxy->freeze();
        std::this_thread::sleep_for(std::chrono::seconds(1 + 2 + 1));  // past the bound and the grace
      }
    }
  } reader;
  reader.proxy = &f.proxy;
  Query q("QryMuitas", &c, "select a.rdb$field_name, b.rdb$field_name from rdb$fields a cross join rdb$fields b");
  const auto took = failsAsLost([&] { q.stream(reader); });
  EXPECT_LT(took, std::chrono::seconds(4 + 3));
  EXPECT_GE(reader.rows, 1);
}

// A server that froze with its bound of statements in flight, and no call comes to ask it: the
// watch asks it itself on a connection of its own, and the statements end then, not at their
// read time-out. It froze just as it answered another statement, after they began.
TEST_F(ServerPeer, StatementsInFlightOnAFrozenServerEndWithoutAnotherCall) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  FrozenLater f;
  f.params.readTimeoutSeconds = 8;
  f.params.peers = {.callsAtOnce = 2, .placeWait = milliseconds(200), .failuresToDead = 3, .coolDown = milliseconds(60000)};
  std::vector<std::unique_ptr<Connection>> c = attached(f.params, 3);
  std::vector<Clock::duration> heldFor(2);
  std::vector<std::thread> held;
  std::latch begun(3);
  for (int i = 0; i < 2; ++i)
    held.emplace_back([&, i] {
      heldFor[std::size_t(i)] = failsAsLost([&] {
        // Long enough on any machine to be in flight at the freeze.
        Query q("QryLonga", c[std::size_t(i)].get(),
                "select count(*) from rdb$fields a cross join rdb$fields b cross join rdb$fields c");
        begun.arrive_and_wait();
        q.open();
      });
    });
  begun.arrive_and_wait();
  std::this_thread::sleep_for(milliseconds(100));
  {
    Query q("QryUm", c[2].get(), "select 1 from rdb$database");  // answered after they began
    q.open();
  }
  const auto frozenAt = Clock::now();
  f.proxy.freeze();
  for (auto& t : held) t.join();
  // The wait for a place, the question (a quarter of the 1 s connect time-out), the cancel's 2 s
  // grace, a margin; the read time-out would be 8 s and the grace.
  for (const auto& t : heldFor) EXPECT_LT(t, std::chrono::seconds(1 + 2 + 2)) << "a statement in flight waited on";
  EXPECT_LT(Clock::now() - frozenAt, std::chrono::seconds(1 + 2 + 2));
}

TEST_F(ServerPeer, AServerBusyWithLongStatementsServesTheNextOne) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  testing::FreshDatabase good(testing::Road::Tcp);
  ConnectionParams p = good.params();
  p.peers = {.callsAtOnce = 2, .placeWait = milliseconds(200), .failuresToDead = 3, .coolDown = milliseconds(60000)};
  std::latch start(4);
  std::vector<std::thread> longOnes;
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i)
    longOnes.emplace_back([&] {
      Connection c("conEscola", p);
      c.setPooling(Pooling::Unpooled);
      c.open();
      start.arrive_and_wait();
      Query q("QryMuitas", &c, "select count(*) from rdb$fields a cross join rdb$fields b cross join (select first 2 1 x from rdb$types) t");
      EXPECT_NO_THROW(q.open());
      ++done;
    });
  Connection c("conEscola", p);
  c.setPooling(Pooling::Unpooled);
  c.open();
  start.arrive_and_wait();
  std::this_thread::sleep_for(milliseconds(500));
  for (int i = 0; i < 3; ++i) {
    Query q("QryUm", &c, "select 1 from rdb$database");
    EXPECT_NO_THROW(q.open()) << "short statement " << i;
  }
  EXPECT_EQ(done.load(), 0) << "the long statements were not long";
  for (auto& t : longOnes) t.join();
}

}  // namespace
}  // namespace apit8::db
