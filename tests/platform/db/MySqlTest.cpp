// MySQL connections through the MariaDB server of the test services.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "DbTestSupport.h"
#include "platform/format/FormatSettings.h"

namespace apit8::db {
namespace {

// Runs the database layer against a live MariaDB server, on a scratch table that is made before
// each fixture test and dropped after it. Where a test has to know what was committed, it asks
// scalar, which reads over a second, unpooled connection. The error hook on conn_ gathers failure
// texts in errors_, besides the exception the caller gets. Tests about passwords and time-outs
// open connections of their own from changed copies of params_; the one for a silent server needs
// neither MariaDB nor the fixture.
class MySql : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testing::mysqlServer();
    // A skip here leaves conn_ null, and TearDown still runs after it, which is why TearDown tests
    // the pointer.
    if (!server) GTEST_SKIP() << testing::kNoMySqlServer;
    params_.driver = Driver::MySQL;
    params_.server = server->host;
    params_.port = server->port;
    params_.user = server->user;
    params_.password = server->password;
    params_.database = "lorvan1";
    table_ = "t_db_" + std::to_string(::getpid());
    conn_ = std::make_unique<Connection>("conLorvan1", params_);
    conn_->setOnError([this](Connection&, const EDatabaseError& e) { errors_.push_back(e.what()); });
    conn_->ExecSQL("drop table if exists " + table_);
    // The first test inserts without a column list, so the order of the columns matters. The key
    // over (Escola, id) is what the duplicate test runs into, and the other columns accept null.
    conn_->ExecSQL("create table " + table_ +
                   " (Escola int not null, id int not null, Valor decimal(15,2), Quando datetime, Dia date, "
                   "Hora time, Nome varchar(60), Obs text, primary key (Escola, id))");
  }
  void TearDown() override {
    if (conn_) {
      conn_->ExecSQL("drop table if exists " + table_);
      // The hook writes to errors_, which is declared after conn_ and would be destroyed before
      // it, so the connection is ended here while errors_ still exists.
      conn_.reset();
    }
  }
  // Gives the first column of the first row as text, or an empty string when there is no row.
  std::string scalar(const std::string& sql) {
    Connection c("outside", params_);
    c.setPooling(Pooling::Unpooled);
    Query q("QryOutside", &c, sql);
    q.open();
    return q.eof() ? std::string() : q.field(0).asString();
  }

  ConnectionParams params_;
  std::string table_;
  std::unique_ptr<Connection> conn_;
  std::vector<std::string> errors_;
};

TEST_F(MySql, FieldsHaveTheirTypesAndTexts) {
  Query ins("QryIns", conn_.get(),
            "insert into " + table_ + " values (:escola, :id, :valor, :quando, :dia, :hora, :nome, :obs)");
  ins.paramByName("escola").setInteger(7);
  ins.paramByName("id").setInteger(1);
  ins.paramByName("valor").setString("1234.50");
  ins.paramByName("quando").setDateTime(format::EncodeDate(2024, 3, 5) + format::EncodeTime(13, 14, 15, 0));
  ins.paramByName("dia").setDateTime(format::EncodeDate(2024, 3, 5));
  ins.paramByName("hora").setDateTime(format::EncodeTime(7, 8, 9, 0));
  ins.paramByName("nome").setString("Conceição d'Ávila");
  ins.paramByName("obs").setString("texto\\com barra");
  ins.execSQL();
  EXPECT_EQ(ins.rowsAffected(), 1);
  conn_->ExecSQL("insert into " + table_ + " (Escola, id) values (7, 2)");

  // id is selected twice, and the second one is reached as id_1, so that each field has its own
  // name.
  Query q("QrySel", conn_.get(), "select Escola, id, Valor, Quando, Dia, Hora, Nome, Obs, id from " + table_ +
                                     " order by id");
  q.open();
  ASSERT_EQ(q.recordCount(), 2u);
  struct Expect {
    const char* field;
    FieldType type;
    const char* text;
  };
  const Expect row1[] = {
      {"Escola", FieldType::Integer, "7"},
      {"Valor", FieldType::Numeric, "1234,5"},
      {"Quando", FieldType::Timestamp, "05/03/2024 13:14:15"},
      {"Dia", FieldType::Date, "05/03/2024"},
      {"Hora", FieldType::Time, "07:08:09"},
      {"Nome", FieldType::VarChar, "Conceição d'Ávila"},
      {"Obs", FieldType::Text, "texto\\com barra"},
      {"id_1", FieldType::Integer, "1"},
  };
  for (const auto& e : row1) {
    EXPECT_EQ(q.fieldByName(e.field).type(), e.type) << e.field;
    EXPECT_EQ(q.fieldByName(e.field).asString(), e.text) << e.field;
  }
  q.next();
  EXPECT_TRUE(q.fieldByName("Valor").isNull());
  EXPECT_EQ(q.fieldByName("Nome").asString(), "");
}

TEST_F(MySql, NamedParametersNullAndADeleteWithItsRowCount) {
  conn_->ExecSQL("insert into " + table_ + " (Escola, id, Nome) values (1, 1, 'a'), (1, 2, 'b'), (2, 1, 'c')");
  // The two places for id differ in case and are still one parameter, so a single set or clear
  // reaches both. With 2, the first run deletes row (1, 2). After clear, id = null matches nothing
  // but the "is null" branch holds, so the second run deletes what is left of Escola 1, row (1,
  // 1), and (2, 1) stays.
  Query del("QryDel", conn_.get(), "delete from " + table_ + " where Escola = :escola and (id = :ID or :id is null)");
  del.paramByName("ESCOLA").setInteger(1);
  del.paramByName("id").setInteger(2);
  del.execSQL();
  EXPECT_EQ(del.rowsAffected(), 1);
  del.paramByName("id").clear();
  del.execSQL();
  EXPECT_EQ(del.rowsAffected(), 1);
  EXPECT_EQ(scalar("select count(*) from " + table_), "1");

  // A value is data, never SQL.
  Query sel("QrySel", conn_.get(), "select count(*) from " + table_ + " where Nome = :nome");
  // Pasted into the statement, this text would make the condition true for the one row left, and
  // the count would be 1. Bound as a value, it equals no name.
  sel.paramByName("nome").setString("c' or '1'='1");
  sel.open();
  EXPECT_EQ(sel.field(0).asString(), "0");
}

TEST_F(MySql, TransactionsRollBackAndCommit) {
  conn_->StartTransaction();
  conn_->ExecSQL("insert into " + table_ + " (Escola, id) values (1, 1)");
  conn_->Rollback();
  EXPECT_EQ(scalar("select count(*) from " + table_), "0");
  conn_->StartTransaction();
  conn_->ExecSQL("insert into " + table_ + " (Escola, id) values (1, 2)");
  // Commits row 2 but leaves the transaction open, so row 3 belongs to a transaction that close
  // then undoes.
  conn_->CommitRetaining();
  EXPECT_TRUE(conn_->inTransaction());
  conn_->ExecSQL("insert into " + table_ + " (Escola, id) values (1, 3)");
  conn_->close();  // rolls back what is open
  EXPECT_EQ(scalar("select group_concat(id) from " + table_), "2");
}

TEST_F(MySql, AutoCommitKeepsTheWritesBeforeAFailure) {
  Query ins("QryIns", conn_.get(), "insert into " + table_ + " (Escola, id) values (1, :id)");
  for (int id : {1, 2}) {
    ins.paramByName("id").setInteger(id);
    ins.execSQL();
  }
  // id still holds 2 from the loop, so this run repeats the key (1, 2). The two earlier runs were
  // committed on their own and stay.
  EXPECT_THROW(ins.execSQL(), EDatabaseError);
  EXPECT_EQ(scalar("select count(*) from " + table_), "2");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].rfind("Duplicate entry '1-2'", 0), 0u) << errors_[0];
}

TEST_F(MySql, ErrorTextsAreTheServerMessage) {
  Query q("QryErro", conn_.get(), "select * from nao_existe");
  try {
    q.open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Table 'lorvan1.nao_existe' doesn't exist");
  }
}

TEST_F(MySql, PooledConnectionsAreReused) {
  // Gives the session back to the pool, so that the loop finds one waiting for the same
  // parameters. Other tests move the counters too, so only the change is compared.
  conn_->close();
  const PoolStatistics before = poolStatistics();
  for (int i = 0; i < 3; ++i) {
    Connection c("conLorvan1", params_);
    c.ExecSQL("select 1");
  }
  EXPECT_EQ(poolStatistics().attaches, before.attaches);
}

TEST_F(MySql, AWrongPasswordIsAConnectionFailure) {
  ConnectionParams wrong = params_;
  wrong.password = "not-the-password";
  Connection c("conBrovane", wrong);
  std::vector<std::string> errors;
  c.setOnError([&](Connection&, const EDatabaseError& e) { errors.push_back(e.what()); });
  try {
    c.open();
    FAIL();
  } catch (const EDatabaseEngineError& e) {
    EXPECT_EQ(e.scope(), ErrorScope::Connection);
    EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
  }
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace apit8::db

namespace apit8::db {
namespace {

TEST_F(MySql, APasswordWithQuotesBackslashesAndBlanksConnects) {
  const std::string user = "apit8q" + std::to_string(::getpid());
  const std::string password = "a'b\\c d\"e";
  // The test account creates a second one whose password has every character that needs care.
  Query create("QryUser", conn_.get(), "create user '" + user + "'@'%' identified by :senha");
  create.paramByName("senha").setString(password);
  create.execSQL();
  ConnectionParams p = params_;
  p.user = user;
  p.password = password;
  // A new account has no rights on the test database, so naming it would make the connect fail for
  // a reason other than the password.
  p.database.clear();
  {
    Connection c("conBrovane", p);
    Query q("QryUser", &c, "select current_user()");
    q.open();
    EXPECT_EQ(q.field(0).asString().rfind(user + "@", 0), 0u) << q.field(0).asString();
  }
  // The new account's session went back to the pool at the end of the block, and it is closed
  // before the account is dropped.
  clearPool();
  conn_->ExecSQL("drop user '" + user + "'@'%'");
}

}  // namespace
}  // namespace apit8::db

namespace apit8::db {
namespace {

TEST_F(MySql, DateTextsOfDeclaredDateParametersAreReadDayFirst) {
  Query ins("QryIns", conn_.get(), "insert into " + table_ + " (Escola, id, Dia, Quando) values (1, :id, :dia, :dia)",
            {{"dia", db::ParamType::Date}});
  ins.paramByName("id").setInteger(1);
  ins.paramByName("dia").setString("05/03/2024");
  ins.execSQL();
  // Read month first, the text would have given 2024-05-03. The server formats the date here, so
  // the client's date format plays no part.
  EXPECT_EQ(scalar("select date_format(Dia, '%Y-%m-%d') from " + table_), "2024-03-05");
  ins.paramByName("id").setInteger(2);
  ins.paramByName("dia").setString("2024-13-01");
  EXPECT_THROW(ins.execSQL(), EDatabaseError);
  EXPECT_EQ(scalar("select count(*) from " + table_), "1");
}

}  // namespace
}  // namespace apit8::db

namespace apit8::db {
namespace {

using Clock = std::chrono::steady_clock;

// A hosted database that takes the connection and then never answers fails the call as a lost
// connection once the time-out has passed, instead of holding it for ever.
TEST(MySqlTimeOut, AServerThatAcceptsAndNeverAnswersFailsWithinTheTimeOut) {
  testing::SilentServer silent;
  ConnectionParams p;
  p.driver = Driver::MySQL;
  p.server = "127.0.0.1";
  p.port = silent.port();
  p.user = "apit8";
  p.password = "sem-resposta";
  p.database = "lorvan1";
  p.connectTimeoutSeconds = 1;
  p.readTimeoutSeconds = 1;
  Connection c("conLorvan1", p);
  std::vector<std::string> errors;
  c.setOnError([&](Connection&, const EDatabaseError& e) { errors.push_back(e.what()); });

  const auto start = Clock::now();
  try {
    // The connection was not opened before, so this call has to connect first.
    c.ExecSQL("select 1");
    FAIL() << "a server that never answers was taken for a database";
  } catch (const EDatabaseEngineError& e) {
    EXPECT_EQ(e.scope(), ErrorScope::Connection) << e.what();
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  // A refused connection could fail just as quickly; this shows that the server did accept one and
  // that the silence was what failed.
  EXPECT_GE(silent.accepted(), 1);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_FALSE(c.connected());
}

TEST_F(MySql, AStatementUnansweredPastTheReadTimeOutFailsTheConnection) {
  ConnectionParams p = params_;
  p.readTimeoutSeconds = 1;
  Connection c("conLorvan1", p);
  c.setPooling(Pooling::Unpooled);  // the pool's connections were made with other time-outs
  // Opened before the clock starts, so that only the wait for the statement is measured.
  c.open();
  const auto start = Clock::now();
  try {
    c.ExecSQL("select sleep(30)");
    FAIL() << "the statement was waited for past the read time-out";
  } catch (const EDatabaseEngineError& e) {
    EXPECT_EQ(e.scope(), ErrorScope::Connection) << e.what();
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(c.connected());  // discarded; the next statement connects anew
  Query q("QryUm", &c, "select 1");
  q.open();
  EXPECT_EQ(q.field(0).asString(), "1");
}

}  // namespace
}  // namespace apit8::db
