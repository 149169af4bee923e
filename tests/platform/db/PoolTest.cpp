// The connection pool: reuse, the statement cache, discarding failed connections, and the
// before-connect hook that runs at every connect.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "DbTestSupport.h"
#include "platform/db/Catalog.h"

namespace apit8::db {
namespace {

using testing::FreshDatabase;
using testing::Road;

// Checks the pool largely by its counters: a test takes a snapshot, does its work and compares the
// differences, since the counters run on across tests. The fixture tests run once with the
// embedded engine and once over TCP, each on a fresh database that SetUp makes. A connection
// attaches at its first use if it was not opened before, and closing or destroying it hands the
// attachment to the pool, unless pooling is off or the attachment has failed. Two plain tests make
// their own databases and use one road each.
class Pool : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    // Only the TCP road needs a running server. After a skip db_ is null, which the reset in
    // TearDown accepts.
    if (GetParam() == Road::Tcp && !testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
    db_ = std::make_unique<FreshDatabase>(GetParam());
  }
  void TearDown() override { db_.reset(); }

  std::string firstMonth(Connection& c) {
    // The value is bound, not written into the text, so the text stays the same and the statement
    // cache can find it.
    Query q("QryMes", &c, "select descricao from mes where codigo = :codigo");
    q.paramByName("codigo").setInteger(1);
    q.open();
    return q.field(0).asString();
  }

  std::unique_ptr<FreshDatabase> db_;
};

INSTANTIATE_TEST_SUITE_P(Roads, Pool, ::testing::Values(Road::Embedded, Road::Tcp),
                         [](const auto& info) { return testing::roadName(info.param); });

TEST_P(Pool, AClosedConnectionIsReusedWithItsPreparedStatements) {
  {
    Connection warm("Conexao", db_->params());
    EXPECT_EQ(firstMonth(warm), "Janeiro");
  }
  const PoolStatistics before = poolStatistics();
  for (int i = 0; i < 5; ++i) {
    Connection c("Conexao", db_->params());
    EXPECT_EQ(firstMonth(c), "Janeiro");
    c.close();
    EXPECT_EQ(firstMonth(c), "Janeiro");  // connects again, lazily
  }
  const PoolStatistics after = poolStatistics();
  EXPECT_EQ(after.attaches, before.attaches);
  // Each of the five passes connects twice, at the first query and again after close, which makes
  // 10 reuses and 10 cache hits.
  EXPECT_EQ(after.reuses - before.reuses, 10u);
  EXPECT_EQ(after.prepares, before.prepares);  // the query was never prepared again
  EXPECT_EQ(after.cacheHits - before.cacheHits, 10u);
}

TEST_P(Pool, EveryStatementRunIsCountedOnceAndTheCatalogueReadsApart) {
  Connection c("Conexao", db_->params());
  EXPECT_EQ(firstMonth(c), "Janeiro");  // connected and prepared before counting
  StoredProc ids("SpIds", &c, "SPFINANCEIROIDS");
  // Reads the parameters from the catalogue now, so that the later case with this object counts
  // the call alone.
  ids.prepare();
  auto callIds = [](StoredProc& sp) {
    sp.paramByName("itexto").setString("1");
    sp.paramByName("iseparador").setString(",");
    sp.execProc();
  };
  struct Case {
    const char* what;
    std::function<void()> run;
    // Catalogue reads are included here: the procedure that is read first counts 3, two reads and
    // the call.
    std::uint64_t statements;
    std::uint64_t catalogue;
  };
  const std::vector<Case> cases = {
      {"a query", [&] { firstMonth(c); }, 1, 0},
      {"a write", [&] { c.ExecSQL("update mes set descricao = descricao where codigo = 1"); }, 1, 0},
      {"a generator (read from rdb$database)", [&] { c.generatorValue("auto_forms"); }, 1, 0},
      {"a procedure whose parameters are known", [&] { callIds(ids); }, 1, 0},
      {"a procedure read from the catalogue first",
       [&] {
         StoredProc fresh("SpIds", &c, "SPFINANCEIROIDS");
         callIds(fresh);
       },
       3, 2},
      {"the columns of a table", [&] { tableColumns(c, "MES"); }, 1, 1},
      {"a transaction with a savepoint and a write",
       [&] {
         // Of the two statements counted here, one is the savepoint and one the write; starting
         // and committing add none.
         c.StartTransaction();
         c.Savepoint("antes");
         c.ExecSQL("update mes set descricao = descricao where codigo = 2");
         c.Commit();
       },
       2, 0},
  };
  for (const Case& k : cases) {
    const PoolStatistics before = poolStatistics();
    k.run();
    const PoolStatistics after = poolStatistics();
    EXPECT_EQ(after.executions - before.executions, k.statements) << k.what;
    EXPECT_EQ(after.catalogReads - before.catalogReads, k.catalogue) << k.what;
  }
}

TEST_P(Pool, WithoutThePoolEveryConnectAttaches) {
  const PoolStatistics before = poolStatistics();
  Connection c("Conexao", db_->params());
  c.setPooling(Pooling::Unpooled);
  EXPECT_EQ(firstMonth(c), "Janeiro");
  // Without the pool this ends the attachment, so the next query has to attach again: two attaches
  // in all.
  c.close();
  EXPECT_EQ(firstMonth(c), "Janeiro");
  c.close();
  EXPECT_EQ(poolStatistics().attaches - before.attaches, 2u);
}

TEST_P(Pool, AConnectionThatFailedIsDiscardedNeverHandedOutAgain) {
  std::vector<std::string> errors;
  Connection c("Conexao", db_->params());
  c.setOnError([&](Connection&, const EDatabaseError& e) { errors.push_back(e.what()); });
  // The attachment's own number serves twice: to end it from outside, and to show later that a
  // different one took its place.
  Query me("QryMe", &c, "select current_connection from rdb$database");
  me.open();
  const std::string id = me.field(0).asString();

  // Another client ends this attachment, as a server restart or a network failure would.
  testing::execOutside(db_->params(), "delete from mon$attachments where mon$attachment_id = " + id);

  const PoolStatistics before = poolStatistics();
  EXPECT_THROW(firstMonth(c), EDatabaseError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("shutdown"), std::string::npos) << errors[0];
  EXPECT_FALSE(c.connected());
  EXPECT_EQ(poolStatistics().discarded - before.discarded, 1u);

  // The next use attaches anew and works.
  EXPECT_EQ(firstMonth(c), "Janeiro");
  me.open();
  EXPECT_NE(me.field(0).asString(), id);
  EXPECT_EQ(poolStatistics().attaches - before.attaches, 1u);
}

TEST_P(Pool, TheBeforeConnectHookRunsAtEveryConnectAndItsDatabaseIsUsed) {
  FreshDatabase other(GetParam(), "other");
  testing::execOutside(other.params(), "update empresa set nome = 'Escola Dois'");

  std::string database = db_->path();  // what the settings file says at the moment
  int runs = 0;
  Connection c("Conexao", db_->params());
  // Left empty so that the hook alone decides which database is opened.
  c.params().database.clear();
  c.setBeforeConnect([&](Connection& conn) {
    conn.params().database = database;
    ++runs;
  });
  Query q("QryEmpresa", &c, "select nome from empresa");
  q.open();
  EXPECT_EQ(q.field(0).asString(), "Escola Modelo");
  // The hook runs when connecting, so a changed path has no effect until the connection has been
  // closed and opened again.
  c.close();

  database = other.path();
  q.open();
  EXPECT_EQ(q.field(0).asString(), "Escola Dois");
  c.close();

  database = db_->path();
  q.open();
  EXPECT_EQ(q.field(0).asString(), "Escola Modelo");
  EXPECT_EQ(runs, 3);
}

TEST_P(Pool, AFailedConnectGoesToTheErrorHook) {
  std::vector<std::string> errors;
  ConnectionParams params = db_->params();
  params.database = db_->path() + ".missing";
  Connection c("Conexao", params);
  c.setOnError([&](Connection&, const EDatabaseError& e) { errors.push_back(e.what()); });
  EXPECT_THROW(c.open(), EDatabaseEngineError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("I/O error"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(".missing"), std::string::npos) << errors[0];
  EXPECT_FALSE(c.connected());
}

TEST_P(Pool, ConcurrentCallsShareThePoolSafely) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 40;
  const PoolStatistics before = poolStatistics();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // An exception that left the thread function would end the whole process, so it is counted
        // as a failure instead.
        try {
          Connection c("Conexao", db_->params());
          Query q("QryMes", &c, "select descricao from mes where codigo = :codigo");
          // Threads start at different months, and the codes stay within 1 to 12: t = 7 and i = 39
          // give 1 + 46 % 12 = 11.
          q.paramByName("codigo").setInteger(1 + (t + i) % 12);
          q.open();
          if (q.eof() || q.field(0).asString().empty()) ++failures;
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // At most 8 of the 320 connections are in use at one time, so 8 attachments are enough when each
  // is handed back.
  EXPECT_LE(poolStatistics().attaches - before.attaches, static_cast<std::uint64_t>(kThreads));
}

// The embedded engine: a database file deleted or replaced while its attachment waits in the pool
// is seen by the next connect, which attaches to what the path names now.
TEST(PoolFile, AReplacedOrDeletedDatabaseFileIsSeenByTheNextConnect) {
  FreshDatabase db(Road::Embedded);
  FreshDatabase other(Road::Embedded, "other");
  testing::execOutside(other.params(), "update empresa set nome = 'Escola Dois'");
  auto schoolName = [&] {
    Connection c("Conexao", db.params());
    Query q("QryEmpresa", &c, "select nome from empresa");
    q.open();
    return q.field(0).asString();
  };
  EXPECT_EQ(schoolName(), "Escola Modelo");  // the attachment now waits in the pool

  // The path stays the same while the file behind it changes, so a pool that looked at the path
  // alone would go on reading the old file.
  std::filesystem::rename(other.path(), db.path());  // a restored backup put in its place
  const PoolStatistics before = poolStatistics();
  EXPECT_EQ(schoolName(), "Escola Dois");
  EXPECT_EQ(poolStatistics().replaced - before.replaced, 1u);
  EXPECT_EQ(poolStatistics().attaches - before.attaches, 1u);
  EXPECT_EQ(schoolName(), "Escola Dois");  // and that attachment is reused while the file stays
  EXPECT_EQ(poolStatistics().attaches - before.attaches, 1u);

  // On POSIX systems a waiting attachment could still read the deleted file through its open
  // handle; the next connect has to fail instead.
  std::filesystem::remove(db.path());
  try {
    schoolName();
    ADD_FAILURE() << "rows of a deleted database file";
  } catch (const EDatabaseEngineError& e) {
    EXPECT_EQ(e.scope(), ErrorScope::Connection) << e.what();
  }
}

TEST_P(Pool, AnAttachmentIdlePastItsLimitIsClosedNotReused) {
  ConnectionParams params = db_->params();
  params.maxIdleSeconds = 0;  // every wait is too long
  {
    Connection c("Conexao", params);
    EXPECT_EQ(firstMonth(c), "Janeiro");
  }
  const PoolStatistics before = poolStatistics();
  // The same parameters lead to the waiting attachment, which is past its limit of 0 seconds: it
  // counts as expired, and a new attach takes its place.
  Connection c("Conexao", params);
  EXPECT_EQ(firstMonth(c), "Janeiro");
  EXPECT_EQ(poolStatistics().expired - before.expired, 1u);
  EXPECT_EQ(poolStatistics().attaches - before.attaches, 1u);
  EXPECT_EQ(poolStatistics().reuses - before.reuses, 0u);
}

TEST(PoolKey, AWrongPasswordNeverGetsAPooledConnection) {
  if (!testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
  FreshDatabase db(Road::Tcp);
  {
    Connection good("Conexao", db.params());
    // Leaves an attachment in the pool whose parameters differ from the next request only in the
    // password. If the password were not part of the match, bad would be given it without the
    // server checking anything.
    good.open();
  }
  ConnectionParams wrong = db.params();
  wrong.password = "not-the-password";
  Connection bad("Conexao", wrong);
  try {
    bad.open();
    FAIL() << "a wrong password was let in";
  } catch (const EDatabaseEngineError& e) {
    EXPECT_EQ(e.scope(), ErrorScope::Connection);
    EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace apit8::db
