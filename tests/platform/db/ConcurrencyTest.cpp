// Writes that meet each other: a write waits for a row another transaction holds and runs again
// when that transaction committed a change of it; units of work run again whole; a lock held past
// the time-out fails; claims are taken by one request at a time and taken over when left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include "DbTestSupport.h"
#include "platform/db/Claim.h"
#include "platform/db/Transaction.h"
#include "platform/db/Turn.h"

namespace apit8::db {
namespace {

using testing::FreshDatabase;
using testing::Road;

class Concurrency : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    if (GetParam() == Road::Tcp && !testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
    db_ = std::make_unique<FreshDatabase>(GetParam());
    testing::execOutside(db_->params(), "create table contador (id integer not null primary key, n integer)");
    testing::execOutside(db_->params(), "insert into contador values (1, 0)");
  }
  void TearDown() override { db_.reset(); }

  int count() { return std::stoi(testing::scalarOutside(db_->params(), "select n from contador where id = 1")); }

  // Waits (bounded) until `n` statements whose text contains `head` + `tail` are running on the
  // server, which for a write of a held row means they wait for it. (The text is given in two
  // parts so that this query does not count itself.)
  bool waitingStatements(int n, const std::string& head = "contador ", const std::string& tail = "set") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string running = testing::scalarOutside(
          db_->params(), "select count(*) from mon$statements where mon$state = 1 and mon$sql_text containing '" +
                             head + "' || '" + tail + "'");
      if (std::stoi(running) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Holds the counter's row (adding 100, not committed yet) while `n` writers, started together,
  // each run `write` on a connection of their own; once every one waits for the row, the holder
  // commits. Returns how many writers failed. With `turn`, the holder holds the turn of that key
  // too (and ends it just before its commit), and the writers are awaited at the turn's row.
  int againstAHeldRow(int n, const std::function<void(Connection&)>& write, const std::string& turn = {}) {
    ConnectionParams holderParams = db_->params();
    holderParams.engineStatements = engineStatements_;
    Connection holder("Holder", holderParams);
    holder.setPooling(Pooling::Unpooled);
    holder.StartTransaction();
    holder.ExecSQL("update contador set n = n + 100 where id = 1");
    if (!turn.empty()) detail::takeTurn(holder, turn, "holder");
    std::latch start(n);
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    // A writer waits longer than the holder waits for them all, and than the others take in
    // turn after it, however slowly a loaded machine attaches the last of them.
    ConnectionParams patient = db_->params();
    patient.lockTimeoutSeconds = 120;
    patient.engineStatements = engineStatements_;
    for (int i = 0; i < n; ++i) {
      writers.emplace_back([&] {
        Connection c("Conexao", patient);
        start.arrive_and_wait();
        try {
          write(c);
        } catch (const EDatabaseError&) {
          ++failures;
        }
      });
    }
    // Every writer waits for the held row before the holder commits its change of it.
    EXPECT_TRUE(turn.empty() ? waitingStatements(n) : waitingStatements(n, "into apit8_", "reserva (chave"));
    if (!turn.empty()) detail::endTurn(holder, turn);
    holder.Commit();
    for (auto& w : writers) w.join();
    return failures.load();
  }

  std::unique_ptr<FreshDatabase> db_;
  int engineStatements_ = 0;  // the places of the embedded engine for the connections above
};

INSTANTIATE_TEST_SUITE_P(Roads, Concurrency, ::testing::Values(Road::Embedded, Road::Tcp),
                         [](const auto& info) { return testing::roadName(info.param); });

TEST_P(Concurrency, WritesWaitingForAHeldRowRunAgainAndAllApply) {
  constexpr int kWriters = 8;
  const PoolStatistics before = poolStatistics();
  const int failures =
      againstAHeldRow(kWriters, [](Connection& c) { c.ExecSQL("update contador set n = n + 1 where id = 1"); });

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(count(), 100 + kWriters);
  EXPECT_GE(poolStatistics().conflictRetries - before.conflictRetries, static_cast<std::uint64_t>(kWriters));
}

// One place in the embedded engine, and the writers keep it while they wait inside the engine for
// the held row: the holder's commit still goes in after the gate's wait, and every write applies.
TEST_P(Concurrency, WritesWaitingInsideTheEngineForAHeldRowKeepNoStatementOutOfIt) {
  constexpr int kWriters = 4;
  engineStatements_ = 1;
  const PoolStatistics before = poolStatistics();
  const int failures =
      againstAHeldRow(kWriters, [](Connection& c) { c.ExecSQL("update contador set n = n + 1 where id = 1"); });

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(count(), 100 + kWriters);
  const PoolStatistics after = poolStatistics();
  if (GetParam() == Road::Embedded)
    EXPECT_GE(after.engineOverruns - before.engineOverruns, 1u);  // the commit, at least
  else
    EXPECT_EQ(after.engineWaits, before.engineWaits);  // a server's statements pass no gate
}

// Connections started at once, each running short statements: no more of them in the embedded
// engine at a time than its places, but for the ones that ran after the gate's wait.
TEST_P(Concurrency, StatementsOfManyConnectionsGoIntoTheEngineNoMoreAtOnceThanItsPlaces) {
  constexpr int kConnections = 6;
  constexpr int kPlaces = 2;
  ConnectionParams params = db_->params();
  params.engineStatements = kPlaces;
  resetEngineMostAtOnce();
  const PoolStatistics before = poolStatistics();
  std::latch start(kConnections);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&] {
      Connection c("Conexao", params);
      c.setPooling(Pooling::Unpooled);
      start.arrive_and_wait();
      try {
        for (int k = 0; k < 300; ++k) {
          Query q("QryConta", &c, "select n from contador where id = 1");
          q.open();
        }
      } catch (const EDatabaseError&) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0);
  const PoolStatistics after = poolStatistics();
  if (GetParam() == Road::Embedded) {
    EXPECT_LE(after.engineMostAtOnce, kPlaces + static_cast<int>(after.engineOverruns - before.engineOverruns));
  } else {
    EXPECT_EQ(after.engineWaits, before.engineWaits);
  }
}

TEST_P(Concurrency, AUnitOfWorkRunsAgainWholeInAFreshTransaction) {
  constexpr int kWorkers = 8;
  std::atomic<int> runs{0};
  const int failures = againstAHeldRow(kWorkers, [&](Connection& c) {
    // Reads the value, then writes what it read plus one: only right when the read and the
    // write see the same row, so a unit that met a change must run again from its read.
    runInTransaction(c, [&] {
      ++runs;
      Query lock("QryLock", &c, "update contador set n = n where id = 1");
      lock.execSQL();
      Query read("QryRead", &c, "select n from contador where id = 1");
      read.open();
      const int n = read.field(0).asInteger();
      Query write("QryWrite", &c, "update contador set n = :n where id = 1");
      write.paramByName("n").setInteger(n + 1);
      write.execSQL();
    });
  });

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(count(), 100 + kWorkers);
  EXPECT_GT(runs.load(), kWorkers);  // some ran again
}

TEST_P(Concurrency, UnitsOfOneTurnRunOneAfterTheOtherAndAllApply) {
  constexpr int kWorkers = 8;
  std::atomic<int> runs{0};
  const int failures = againstAHeldRow(
      kWorkers,
      [&](Connection& c) {
        // Reads the value and writes what it read plus one, with no lock of the row of its own:
        // only the turn keeps two of them from reading the same value.
        runInTurn(c, "vez:7", "worker", [&] {
          ++runs;
          Query read("QryRead", &c, "select n from contador where id = 1");
          read.open();
          const int n = read.field(0).asInteger();
          read.close();
          Query write("QryWrite", &c, "update contador set n = :n where id = 1");
          write.paramByName("n").setInteger(n + 1);
          write.execSQL();
        });
      },
      "vez:7");

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(count(), 100 + kWorkers);
  EXPECT_GE(runs.load(), kWorkers);
  EXPECT_EQ(testing::scalarOutside(db_->params(), "select count(*) from apit8_reserva"), "0");
}

TEST_P(Concurrency, ATurnThatMetItsKeyPastTheRetriesIsALockConflict) {
  // A row under the key that nobody ends: every turn meets the key, so the unit runs again while
  // its bounds allow and then fails as a lock conflict with the engine's text.
  testing::execOutside(db_->params(),
                       "insert into apit8_reserva (chave, dono, criada) values ('vez:8', 'x', current_timestamp)");
  ConnectionParams p = db_->params();
  p.lockTimeoutSeconds = 1;
  Connection c("Conexao", p);
  int runs = 0;
  try {
    runInTurn(c, "vez:8", "worker", [&] { ++runs; });
    ADD_FAILURE() << "the turn was taken";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(isLockConflict(e)) << e.what();
    EXPECT_NE(std::string(e.what()).find("APIT8_RESERVA"), std::string::npos) << e.what();
  }
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(c.inTransaction());
}

TEST_P(Concurrency, ARowHeldPastTheLockTimeOutFailsAsALockConflictWithoutRunningAgain) {
  Connection holder("Holder", db_->params());
  holder.setPooling(Pooling::Unpooled);
  holder.StartTransaction();
  holder.ExecSQL("update contador set n = 5 where id = 1");

  ConnectionParams p = db_->params();
  p.lockTimeoutSeconds = 1;
  Connection c("Conexao", p);
  const auto started = std::chrono::steady_clock::now();
  try {
    c.ExecSQL("update contador set n = n + 1 where id = 1");
    ADD_FAILURE() << "the write did not wait for the held row";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(isLockConflict(e)) << e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(30)) << "a lock time-out ran again";
  holder.Rollback();
  EXPECT_EQ(count(), 0);
}

// A write that waits for a row another transaction holds waits as the lock time-out allows, also
// past the read time-out of a server's answer: the server answers that wait by itself (the row, or
// a lock conflict), so it is not taken for a server gone, and the attachment is kept.
TEST_P(Concurrency, AWriteWaitsForAHeldRowPastTheReadTimeOutAsTheLockTimeOutAllows) {
  struct Caso {
    const char* nome;
    int lockTimeout;
    bool holderCommits;  // after the writer waited 2 s; otherwise the row stays held
  } casos[] = {
      {"the row given back within the lock time-out", 5, true},
      {"the row held past the lock time-out", 2, false},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const int antes = count();
    Connection holder("Holder", db_->params());
    holder.setPooling(Pooling::Unpooled);
    holder.StartTransaction();
    holder.ExecSQL("update contador set n = n + 100 where id = 1");

    ConnectionParams p = db_->params();
    p.readTimeoutSeconds = 1;
    p.lockTimeoutSeconds = caso.lockTimeout;
    Connection c("Conexao", p);
    c.setPooling(Pooling::Unpooled);
    std::thread giver([&] {
      if (!caso.holderCommits) return;
      ASSERT_TRUE(waitingStatements(1));
      std::this_thread::sleep_for(std::chrono::seconds(2));
      holder.Commit();
    });
    const auto started = std::chrono::steady_clock::now();
    std::string falha;
    try {
      c.ExecSQL("update contador set n = n + 1 where id = 1");
    } catch (const EDatabaseError& e) {
      falha = e.what();
      EXPECT_TRUE(isLockConflict(e)) << falha;
    }
    giver.join();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(c.connected());
    if (caso.holderCommits) {
      EXPECT_EQ(falha, "");
      EXPECT_GE(waited, std::chrono::milliseconds(1900));
      EXPECT_EQ(count(), antes + 101);
    } else {
      EXPECT_NE(falha, "");
      EXPECT_GE(waited, std::chrono::milliseconds(1900));
      holder.Rollback();
      EXPECT_EQ(count(), antes);
    }
  }
}

TEST_P(Concurrency, OneOfManyRequestsTakesAClaimUntilItIsReleased) {
  constexpr int kRequests = 8;
  std::latch start(kRequests);
  std::atomic<int> taken{0};
  std::vector<std::optional<Claim>> claims(kRequests);
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < kRequests; ++i) connections.push_back(std::make_unique<Connection>("Conexao", db_->params()));
  std::vector<std::thread> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.emplace_back([&, i] {
      start.arrive_and_wait();
      auto claim = Claim::take(*connections[i], "cartao:42", std::chrono::minutes(10));
      if (claim) {
        ++taken;
        claims[i].emplace(std::move(*claim));
      } else {
        claims[i].reset();
      }
    });
  }
  for (auto& r : requests) r.join();
  EXPECT_EQ(taken.load(), 1);

  for (auto& c : claims)
    if (c) c->release();
  Connection again("Conexao", db_->params());
  std::optional<Claim> next = Claim::take(again, "cartao:42", std::chrono::minutes(10));
  EXPECT_TRUE(next.has_value());
  std::optional<Claim> other = Claim::take(again, "cartao:43", std::chrono::minutes(10));
  EXPECT_TRUE(other.has_value()) << "a claim holds its own key only";
}

TEST_P(Concurrency, AClaimLeftBehindIsTakenOverAfterItsAgeAndAYoungOneIsNot) {
  testing::execOutside(db_->params(),
                       "insert into apit8_reserva (chave, dono, criada) values "
                       "('cartao:7', 'host-que-caiu:123:00', dateadd(-20 minute to current_timestamp))");
  testing::execOutside(db_->params(),
                       "insert into apit8_reserva (chave, dono, criada) values "
                       "('cartao:8', 'outro-host:456:00', current_timestamp)");
  Connection c("Conexao", db_->params());
  std::optional<Claim::TakenOver> takenOver;
  std::optional<Claim> old = Claim::take(c, "cartao:7", std::chrono::minutes(15), &takenOver);
  ASSERT_TRUE(old.has_value());
  ASSERT_TRUE(takenOver.has_value());
  EXPECT_EQ(takenOver->owner, "host-que-caiu:123:00");

  std::optional<Claim> young = Claim::take(c, "cartao:8", std::chrono::minutes(15), &takenOver);
  EXPECT_FALSE(young.has_value());
  EXPECT_FALSE(takenOver.has_value());

  old->release();
  EXPECT_EQ(testing::scalarOutside(db_->params(), "select count(*) from apit8_reserva where chave = 'cartao:7'"), "0");
}

// A holder at work keeps its claim however old its row looks by the server's clock (a clock step
// of the server), and whatever another request waits; a row nobody beats any more (its host died
// just now) is taken over once it has been seen unbeaten for a while.
TEST_P(Concurrency, AClaimIsNeverTakenFromAHolderAtWorkAndIsOnceItsHolderIsGone) {
  Connection holder("Conexao", db_->params());
  std::optional<Claim> held = Claim::take(holder, "boleto:1", std::chrono::seconds(30));
  ASSERT_TRUE(held.has_value());
  const std::string owner = held->owner();
  // The server's clock stepped: the row looks 20 minutes old.
  testing::execOutside(db_->params(),
                       "update apit8_reserva set criada = dateadd(-20 minute to current_timestamp)");
  Connection other("Conexao", db_->params());
  bool waited = false;
  std::optional<Claim::TakenOver> left;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  std::optional<Claim> second = Claim::takeWhenFree(
      other, "boleto:1", std::chrono::seconds(30), until, [&](const Claim::TakenOver& t) { left = t; }, &waited);
  EXPECT_FALSE(second.has_value());
  EXPECT_TRUE(waited);
  EXPECT_FALSE(left.has_value());
  EXPECT_EQ(testing::scalarOutside(db_->params(), "select dono from apit8_reserva where chave = 'boleto:1'"), owner);
  held->release();

  testing::execOutside(db_->params(),
                       "insert into apit8_reserva (chave, dono, criada) values "
                       "('boleto:2', 'host-que-caiu:9:00', current_timestamp)");
  std::optional<Claim> taken = Claim::takeWhenFree(
      other, "boleto:2", std::chrono::seconds(30), std::chrono::steady_clock::now() + std::chrono::seconds(30),
      [&](const Claim::TakenOver& t) { left = t; }, &waited);
  ASSERT_TRUE(taken.has_value());
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->owner, "host-que-caiu:9:00");
  EXPECT_EQ(testing::scalarOutside(db_->params(), "select dono from apit8_reserva where chave = 'boleto:2'"),
            taken->owner());
}

// However many requests of a process wait for one key, a few do; the others are answered at once.
TEST_P(Concurrency, AFewRequestsWaitForAHeldKeyAndTheOthersAreAnsweredAtOnce) {
  Connection holder("Conexao", db_->params());
  std::optional<Claim> held = Claim::take(holder, "boleto:3", std::chrono::seconds(30));
  ASSERT_TRUE(held.has_value());
  constexpr int kRequests = 14;
  std::latch start(kRequests);
  std::atomic<int> answered{0}, got{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < kRequests; ++i)
    requests.emplace_back([&] {
      Connection c("Conexao", db_->params());
      start.arrive_and_wait();
      std::optional<Claim> claim = Claim::takeWhenFree(c, "boleto:3", std::chrono::seconds(30),
                                                       std::chrono::steady_clock::now() + std::chrono::seconds(60));
      if (claim) {
        ++got;
        claim->release();
      } else {
        ++answered;
      }
    });
  // Those past the few that wait are answered while the key is still held.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       answered < kRequests - 8 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(answered.load(), kRequests - 8);
  held->release();
  for (auto& r : requests) r.join();
  EXPECT_EQ(got.load(), 8);
  EXPECT_EQ(answered.load(), kRequests - 8);
}

TEST_P(Concurrency, AClaimIsReleasedWhenItsScopeEndsAndIsRefusedInsideATransaction) {
  Connection c("Conexao", db_->params());
  {
    std::optional<Claim> claim = Claim::take(c, "pix:1", std::chrono::minutes(1));
    ASSERT_TRUE(claim.has_value());
  }
  EXPECT_EQ(testing::scalarOutside(db_->params(), "select count(*) from apit8_reserva"), "0");
  Transaction t(c);
  EXPECT_THROW(Claim::take(c, "pix:1", std::chrono::minutes(1)), EDatabaseError);
}

// A kept claim stays after its request: one kept until its age is taken over like any claim past
// it, one kept until released never is; later requests read its mark, and of the requests that
// release one mark inside their transactions one gets its rows.
TEST_P(Concurrency, AKeptClaimIsReadByItsMarkAndOnlyOneKeptUntilReleasedOutlivesItsAge) {
  Connection c("Conexao", db_->params());
  for (const char* key : {"cartao:1", "cartao:2"}) {
    std::optional<Claim> claim = Claim::take(c, key, std::chrono::minutes(15));
    ASSERT_TRUE(claim.has_value());
    claim->keep("aprovada|7", Claim::Keep::UntilReleased);
  }
  {
    std::optional<Claim> claim = Claim::take(c, "cartao:3", std::chrono::minutes(15));
    ASSERT_TRUE(claim.has_value());
    claim->keep("desconhecida|8", Claim::Keep::UntilMaxAge);
  }
  const Claim::Kept aprovada{"aprovada|7", Claim::Keep::UntilReleased};
  const std::optional<Claim::Kept> lida = Claim::keptAs(c, "cartao:2");
  ASSERT_TRUE(lida.has_value());
  EXPECT_EQ(lida->mark, "aprovada|7");
  EXPECT_EQ(lida->keep, Claim::Keep::UntilReleased);
  EXPECT_EQ(Claim::keysKeptAs(c, aprovada), (std::vector<std::string>{"cartao:1", "cartao:2"}));
  EXPECT_FALSE(Claim::keptAs(c, "cartao:4").has_value()) << "free";

  // Young: neither is taken; old: only the one kept until its age.
  EXPECT_FALSE(Claim::take(c, "cartao:1", std::chrono::minutes(15)).has_value());
  EXPECT_FALSE(Claim::take(c, "cartao:3", std::chrono::minutes(15)).has_value());
  testing::execOutside(db_->params(), "update apit8_reserva set criada = dateadd(-20 minute to current_timestamp)");
  EXPECT_FALSE(Claim::take(c, "cartao:1", std::chrono::minutes(15)).has_value());
  std::optional<Claim::TakenOver> takenOver;
  EXPECT_TRUE(Claim::take(c, "cartao:3", std::chrono::minutes(15), &takenOver).has_value());
  ASSERT_TRUE(takenOver.has_value());
  EXPECT_EQ(takenOver->owner, "~desconhecida|8");

  // Released inside a transaction: a second release of the mark waits for it and finds nothing.
  Connection outra("Conexao", db_->params());
  {
    Transaction t(c);
    EXPECT_EQ(Claim::releaseKept(c, aprovada), 2);
    t.commit();
  }
  EXPECT_EQ(Claim::releaseKept(outra, aprovada), 0);
  EXPECT_EQ(testing::scalarOutside(db_->params(), "select count(*) from apit8_reserva"), "0");
}

}  // namespace
}  // namespace apit8::db
