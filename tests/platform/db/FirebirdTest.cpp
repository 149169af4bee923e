// Queries, parameters, texts and transactions through real Firebird: the embedded engine (empty
// "Server") and the test server over TCP.
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"

namespace apit8::db {
namespace {

using testing::FreshDatabase;
using testing::Road;
using testing::scalarOutside;

// Each test runs against its own copy of the database, once per road. `exec` works on the
// connection under test, `scalar` looks from a separate one, and comparing the two shows what has
// really been committed.
class FirebirdRoad : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is; both
    // pointers are then null, which reset() accepts.
    if (GetParam() == Road::Tcp && !testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
    db_ = std::make_unique<FreshDatabase>(GetParam());
    conn_ = std::make_unique<Connection>("Conexao", db_->params());
    // Collects the texts passed to the error handler, so tests can check that a failure is
    // reported there once as well as thrown.
    conn_->setOnError([this](Connection&, const EDatabaseError& e) { errors_.push_back(e.what()); });
  }
  void TearDown() override {
    // The connection goes first: destroying the database empties the pool and deletes the file,
    // which a connection still in use would keep open.
    conn_.reset();
    db_.reset();
  }

  // Runs inside the transaction of conn_ if one is open; otherwise the statement commits by
  // itself.
  void exec(const std::string& sql) { conn_->ExecSQL(sql); }
  // Uses an unpooled connection of its own, so it does not see uncommitted work of conn_.
  std::string scalar(const std::string& sql) { return scalarOutside(db_->params(), sql); }

  std::unique_ptr<FreshDatabase> db_;
  std::unique_ptr<Connection> conn_;
  std::vector<std::string> errors_;
};

// The generator turns the parameter into a readable suffix, so a failure shows whether it came
// from Embedded or Tcp.
INSTANTIATE_TEST_SUITE_P(Roads, FirebirdRoad, ::testing::Values(Road::Embedded, Road::Tcp),
                         [](const auto& info) { return testing::roadName(info.param); });

// Repeated columns get a numbered suffix: the second and third codigo become CODIGO_1 and
// CODIGO_2. Unquoted aliases come back in capitals, as Firebird stores them, and only the quoted
// one keeps its case.
TEST_P(FirebirdRoad, FieldNamesAreThoseTheDatabaseReports) {
  Query q("QryNomes", conn_.get(),
          "select m.codigo, m.descricao, m.codigo, m.codigo, 1 as idCurso, 2 as \"mixedCase\" "
          "from mes m where m.codigo = 1");
  q.open();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < q.fieldCount(); ++i) names.push_back(q.field(i).name());
  EXPECT_EQ(names, (std::vector<std::string>{"CODIGO", "DESCRICAO", "CODIGO_1", "CODIGO_2", "IDCURSO",
                                             "mixedCase"}));
  EXPECT_EQ(q.fieldByName("codigo_1").asString(), "1");
}

// Sends one value of each column type through parameters and reads it back, checking both the
// reported FieldType and the text. The second row holds only its id, to show that the types stay
// known when the values are NULL.
TEST_P(FirebirdRoad, FieldTextsFollowTheirTypes) {
  exec("create table t_tipos (id integer not null primary key, n152 numeric(15,2), n41 numeric(4,1), "
       "d double precision, dt date, tm time, ts timestamp, c char(5), v varchar(20), b blob sub_type text, "
       "s smallint, g bigint)");
  Query ins("QryIns", conn_.get(),
            "insert into t_tipos values (:id, :n152, :n41, :d, :dt, :tm, :ts, :c, :v, :b, :s, :g)");
  ins.paramByName("id").setInteger(1);
  // Parameter text may use a decimal point; the field read back prints the same value with the
  // comma in force, as "1234,5".
  ins.paramByName("n152").setString("1234.50");
  ins.paramByName("n41").setFloat(7.0);
  ins.paramByName("d").setFloat(0.1);
  ins.paramByName("dt").setDateTime(format::EncodeDate(2024, 3, 5));
  ins.paramByName("tm").setDateTime(format::EncodeTime(7, 8, 9, 0));
  ins.paramByName("ts").setDateTime(format::EncodeDate(2024, 3, 5) + format::EncodeTime(13, 14, 15, 0));
  // The char(5) column pads this to five characters; the field text drops the padding again, so
  // "ab" is expected.
  ins.paramByName("c").setString("ab");
  ins.paramByName("v").setString("ção");
  ins.paramByName("b").setString("memo ção");
  ins.paramByName("s").setInteger(-3);
  ins.paramByName("g").setInteger(9000000000LL);
  ins.execSQL();
  EXPECT_EQ(ins.rowsAffected(), 1);
  exec("insert into t_tipos (id) values (2)");

  Query q("QryTipos", conn_.get(), "select * from t_tipos order by id");
  q.open();
  struct Expect {
    const char* field;
    FieldType type;
    const char* text;
  };
  const Expect row1[] = {
      {"N152", FieldType::Numeric, "1234,5"}, {"N41", FieldType::Numeric, "7"},
      {"D", FieldType::Double, "0,1"},        {"DT", FieldType::Date, "05/03/2024"},
      {"TM", FieldType::Time, "07:08:09"},    {"TS", FieldType::Timestamp, "05/03/2024 13:14:15"},
      {"C", FieldType::Char, "ab"},           {"V", FieldType::VarChar, "ção"},
      {"B", FieldType::Text, "memo ção"},     {"S", FieldType::SmallInt, "-3"},
      {"G", FieldType::BigInt, "9000000000"},
  };
  for (const auto& e : row1) {
    EXPECT_EQ(q.fieldByName(e.field).type(), e.type) << e.field;
    EXPECT_EQ(q.fieldByName(e.field).asString(), e.text) << e.field;
  }
  EXPECT_EQ(q.fieldByName("N152").scale(), 2);
  // Moves to the row with id 2, where each column in the list is NULL and reads as "".
  q.next();
  for (const auto& e : row1) {
    EXPECT_TRUE(q.fieldByName(e.field).isNull()) << e.field;
    EXPECT_EQ(q.fieldByName(e.field).asString(), "") << e.field;
  }
  q.next();
  EXPECT_TRUE(q.eof());
}

// The sample includes the euro sign and curly quotes, which Windows-1252 has but ISO 8859-1 lacks,
// so a mix-up of the two would show. The single parameter :v fills a varchar and a text blob.
TEST_P(FirebirdRoad, AccentedTextRoundTripsThroughTheWin1252Database) {
  const std::string text = "Ação, coração; ÁÉÍÓÚ àèìòù âêô ãõ ç Ç ü ñ € “aspas”";
  exec("create table t_texto (id integer, v varchar(100), b blob sub_type text)");
  Query ins("QryIns", conn_.get(), "insert into t_texto values (1, :v, :v)");
  ins.paramByName("v").setString(text);
  ins.execSQL();
  // upper() runs in the database, so it gives the right capitals only if the accented letters
  // arrived as letters of its character set. Equal character and byte counts show that they are
  // not stored as UTF-8, where "ç" would take two bytes.
  Query q("QryTexto", conn_.get(),
          "select v, b, upper('ção áé') as u, char_length(v) as n, octet_length(v) as o from t_texto");
  q.open();
  EXPECT_EQ(q.fieldByName("V").asString(), text);
  EXPECT_EQ(q.fieldByName("B").asString(), text);
  EXPECT_EQ(q.fieldByName("U").asString(), "ÇÃO ÁÉ");
  // One byte a character in the database.
  EXPECT_EQ(q.fieldByName("N").asString(), q.fieldByName("O").asString());
}

TEST_P(FirebirdRoad, ALongTextBlobRoundTrips) {
  // Each line carries its own offset, so a lost or swapped piece changes the text. The total
  // exceeds the 65535 bytes a single Firebird blob segment can hold, so the value has to travel in
  // several pieces.
  std::string text;
  while (text.size() < 100000) text += "linha ção " + std::to_string(text.size()) + "\n";
  exec("create table t_memo (id integer, b blob sub_type text)");
  Query ins("QryIns", conn_.get(), "insert into t_memo values (1, :b)");
  ins.paramByName("b").setString(text);
  ins.execSQL();
  Query q("QryMemo", conn_.get(), "select b, char_length(b) from t_memo");
  q.open();
  EXPECT_EQ(q.field(0).asString(), text);
  // Compares characters, not bytes: the first line, "linha ção 0" with its line break, is 12
  // characters but 14 bytes in UTF-8.
  EXPECT_EQ(q.field(1).asLargeInt(), static_cast<std::int64_t>(format::CodePointLength(text)));
}

TEST_P(FirebirdRoad, ATextTheDatabaseCannotHoldIsRefusedBeforeTheStatementRuns) {
  Query ins("QryIns", conn_.get(), "insert into contaemailusuario (id, conta) values (1, :conta)");
  // These four bytes are the UTF-8 form of U+1F600, a character that WIN1252 does not have.
  ins.paramByName("conta").setString("emoji \xF0\x9F\x98\x80");
  try {
    ins.execSQL();
    FAIL() << "expected the text to be refused";
  } catch (const ETextDoesNotFit& e) {
    // The exception names the parameter, the character and the character set, so a caller can tell
    // the user what to change.
    EXPECT_EQ(e.field(), "conta");
    EXPECT_EQ(e.character(), U'\U0001F600');
    EXPECT_EQ(e.characterSet(), "WIN1252");
    const std::string msg = e.what();
    EXPECT_EQ(msg.find("soci"), std::string::npos) << msg;
    EXPECT_NE(msg.front(), '[') << msg;
  }
  // A text refused before execution still goes through the error handler, exactly once.
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(scalar("select count(*) from contaemailusuario"), "0");
}

// One query object is run three times with new values. The third reuses id 1 and breaks the key;
// with no transaction open, the two earlier rows are already committed and stay.
TEST_P(FirebirdRoad, EachStatementCommitsByItselfSoAFailedThirdKeepsTheFirstTwo) {
  Query ins("QryIns", conn_.get(), "insert into contaemailusuario (id, conta) values (:id, :conta)");
  const int ids[] = {1, 2, 1};
  for (int n = 0; n < 3; ++n) {
    ins.paramByName("id").setInteger(ids[n]);
    ins.paramByName("conta").setString("c" + std::to_string(n) + "@example.com");
    if (n < 2) ins.execSQL();
    else EXPECT_THROW(ins.execSQL(), EDatabaseError);
  }
  EXPECT_EQ(scalar("select count(*) from contaemailusuario"), "2");
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("violation of PRIMARY or UNIQUE KEY constraint"), std::string::npos)
      << errors_[0];
  // The statement failed, not the connection: it goes on working.
  Query count("QryCount", conn_.get(), "select count(*) from contaemailusuario");
  count.open();
  EXPECT_EQ(count.field(0).asString(), "2");
}

// Walks one connection through three transactions and checks from outside after each step, so the
// row counts build on each other.
TEST_P(FirebirdRoad, RollbackUndoesAndCommitRetainingKeepsTheTransaction) {
  conn_->StartTransaction();
  exec("insert into contaemailusuario (id, conta) values (1, 'a')");
  EXPECT_EQ(scalar("select count(*) from contaemailusuario"), "0");  // not visible outside yet
  conn_->Rollback();
  EXPECT_FALSE(conn_->inTransaction());
  EXPECT_EQ(scalar("select count(*) from contaemailusuario"), "0");

  conn_->StartTransaction();
  exec("insert into contaemailusuario (id, conta) values (2, 'b')");
  // Commits row 2 but leaves the transaction open, so the later rollback undoes only row 3 and the
  // outside list is "2".
  conn_->CommitRetaining();
  EXPECT_TRUE(conn_->inTransaction());
  EXPECT_EQ(scalar("select count(*) from contaemailusuario"), "1");
  exec("insert into contaemailusuario (id, conta) values (3, 'c')");
  conn_->Rollback();
  EXPECT_EQ(scalar("select list(id) from contaemailusuario"), "2");

  conn_->StartTransaction();
  exec("insert into contaemailusuario (id, conta) values (4, 'd')");
  conn_->Commit();
  EXPECT_FALSE(conn_->inTransaction());
  // Rows 2 and 4 are the ones that were committed.
  EXPECT_EQ(scalar("select count(*) from contaemailusuario"), "2");
  conn_->StartTransaction();
  EXPECT_THROW(conn_->StartTransaction(), EDatabaseError);  // one transaction at a time
  conn_->Rollback();
}

// Closing with a transaction open must not commit the row, nor let the transaction reach whoever
// gets the pooled connection next.
TEST_P(FirebirdRoad, ClosingRollsBackWhatWasLeftOpen) {
  conn_->StartTransaction();
  exec("insert into contaemailusuario (id, conta) values (1, 'a')");
  conn_->close();
  EXPECT_FALSE(conn_->inTransaction());
  EXPECT_EQ(scalar("select count(*) from contaemailusuario"), "0");
  // The connection handed out next is clean: a statement commits by itself again.
  Connection next("Conexao", db_->params());
  // Had the old transaction still been open on this connection, the outside count below would stay
  // at 0.
  next.ExecSQL("insert into contaemailusuario (id, conta) values (2, 'b')");
  EXPECT_FALSE(next.inTransaction());
  EXPECT_EQ(scalar("select count(*) from contaemailusuario"), "1");
}

// Names that differ only in case are one parameter, so the four placeholders give two entries, and
// the first spelling, "Codigo", is the one kept.
TEST_P(FirebirdRoad, NamedParametersIgnoreCaseAndARepeatedNameBindsBothPlaces) {
  Query q("QryMes", conn_.get(),
          "select codigo, descricao from mes where codigo = :Codigo or codigo = :CODIGO + 0 "
          "or (codigo = :outro and :outro is not null) order by codigo");
  ASSERT_EQ(q.params().size(), 2u);
  EXPECT_EQ(q.params()[0].name(), "Codigo");
  q.paramByName("codigo").setInteger(3);
  q.open();
  ASSERT_EQ(q.recordCount(), 1u);  // :outro stayed NULL
  EXPECT_EQ(q.fieldByName("DESCRICAO").asString(), "Março");

  // The value 3 set earlier for codigo stays bound; with outro now 5, the reopened query finds
  // both months.
  q.paramByName("OUTRO").setInteger(5);
  q.open();
  EXPECT_EQ(q.recordCount(), 2u);
  EXPECT_THROW(q.paramByName("nenhum"), EDatabaseError);
}

// A colon counts as a parameter only in the statement proper, not in a string literal, a line
// comment or a block comment. The line break in the text ends the first comment; without it the
// from clause would be commented out.
TEST_P(FirebirdRoad, ParameterNamesInTextsAndCommentsAreNotParameters) {
  Query q("QryTexto", conn_.get(),
          "select ':naoe' as a, \"DESCRICAO\" -- :comentario\n"
          "from mes /* :bloco */ where codigo = :codigo");
  ASSERT_EQ(q.params().size(), 1u);
  q.paramByName("codigo").setInteger(1);
  q.open();
  EXPECT_EQ(q.field(0).asString(), ":naoe");
  EXPECT_EQ(q.field(1).asString(), "Janeiro");
}

// A parameter that was never set is sent as NULL, while one set to "" is stored as an empty
// string. The first row has v, d and n as NULL; the second differs in v alone, so each count finds
// one row.
TEST_P(FirebirdRoad, NullParametersAreStoredAsNull) {
  exec("create table t_null (id integer, v varchar(10), d date, n numeric(15,2))");
  Query ins("QryIns", conn_.get(), "insert into t_null values (:id, :v, :d, :n)");
  ins.paramByName("id").setInteger(1);
  ins.execSQL();
  ins.paramByName("id").setInteger(2);
  ins.paramByName("v").setString("");
  ins.execSQL();
  EXPECT_EQ(scalar("select count(*) from t_null where v is null and d is null and n is null"), "1");
  EXPECT_EQ(scalar("select count(*) from t_null where v = ''"), "1");
}

TEST_P(FirebirdRoad, DatesAreBoundAsDatesNeverGuessedFromText) {
  exec("create table t_data (id integer, d date, ts timestamp)");
  // The same parameter fills a date and a timestamp column; the timestamp is expected to get
  // midnight as its time.
  Query ins("QryIns", conn_.get(), "insert into t_data values (:id, :d, :d)");
  struct Case {
    int id;
    const char* text;
  };
  // The day comes first: 05/03 is the fifth of March, never the third of May.
  const Case cases[] = {{1, "05/03/2024"}, {2, "2024-03-05"}, {3, "05.03.2024"}};
  for (const auto& c : cases) {
    ins.paramByName("id").setInteger(c.id);
    ins.paramByName("d").setString(c.text);
    ins.execSQL();
  }
  ins.paramByName("id").setInteger(4);
  ins.paramByName("d").setDateTime(format::EncodeDate(2024, 3, 5));
  ins.execSQL();
  // Three spellings as text and one real date value must all have become 5 March 2024, hence four
  // matching rows.
  EXPECT_EQ(scalar("select count(*) from t_data where d = date '2024-03-05' and ts = timestamp '2024-03-05 00:00:00'"),
            "4");
  ins.paramByName("id").setInteger(5);
  // 31 February does not exist; the text is refused rather than rolled over into March, and the
  // row count stays at four.
  ins.paramByName("d").setString("31/02/2024");
  EXPECT_THROW(ins.execSQL(), EDatabaseError);
  EXPECT_EQ(scalar("select count(*) from t_data"), "4");

  // Text and date values can be mixed in one statement; both limits of between are inclusive.
  Query sel("QrySel", conn_.get(), "select count(*) from t_data where d between :de and :ate");
  sel.paramByName("de").setString("01/03/2024");
  sel.paramByName("ate").setDateTime(format::EncodeDate(2024, 3, 31));
  sel.open();
  EXPECT_EQ(sel.field(0).asString(), "4");
}

TEST_P(FirebirdRoad, DeclaredIntegerParametersConvertTheirText) {
  // The declaration is matched to the placeholder regardless of case: CODIGO in the list types
  // :codigo in the statement.
  Query q("QryMes", conn_.get(), "select descricao from mes where codigo = :codigo", {{"CODIGO", db::ParamType::Integer}});
  EXPECT_EQ(q.paramByName("codigo").type(), db::ParamType::Integer);
  // The declared type turns this text into the number 12, ignoring the blanks around it.
  q.paramByName("codigo").setString(" 12 ");
  q.open();
  EXPECT_EQ(q.field(0).asString(), "Dezembro");
  q.paramByName("codigo").setString("abc");
  try {
    q.open();
    FAIL() << "expected a conversion error";
  } catch (const EDatabaseError& e) {
    // The conversion fails when the query is opened, not when the text is set, and the message
    // uses the spelling from the statement, not from the declaration.
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value for parameter 'codigo'");
  }
}

// open() is for statements that return rows. An insert must be refused before it executes, which
// the count of 0 from outside confirms.
TEST_P(FirebirdRoad, OpeningAStatementWithoutRowsRunsNothing) {
  Query q("QryIns", conn_.get(), "insert into contaemailusuario (id, conta) values (1, 'x')");
  EXPECT_THROW(q.open(), EDatabaseError);
  EXPECT_EQ(scalar("select count(*) from contaemailusuario"), "0");
}

// The message has to begin with the database's own words, since rfind with position 0 matches only
// at the start. The line breaks inside it are expected to be a carriage return plus line feed.
TEST_P(FirebirdRoad, TheDatabaseErrorTextCarriesNoDriverPrefix) {
  Query q("QryErro", conn_.get(), "select nada from mes");
  try {
    q.open();
    FAIL();
  } catch (const EDatabaseError& e) {
    const std::string msg = e.what();
    EXPECT_EQ(msg.rfind("Dynamic SQL Error", 0), 0u) << msg;
    EXPECT_NE(msg.find("Column unknown\r\nNADA"), std::string::npos) << msg;
  }
  ASSERT_EQ(errors_.size(), 1u);
  // A database exception reaches the caller with its name, which the error translation reads.
  try {
    // Raises an exception defined in the database from an anonymous block, without needing a table
    // or a trigger.
    conn_->ExecSQL("execute block as begin exception excnota; end");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("EXCNOTA"), std::string::npos) << e.what();
  }
}

// nextKey takes a table name in either case and draws from the generator called AUTO_ plus that
// name.
TEST_P(FirebirdRoad, GeneratorsGiveTheNextKey) {
  const std::int64_t first = conn_->nextKey("aluno");
  EXPECT_EQ(conn_->nextKey("ALUNO"), first + 1);
  // A step of 0 reads the current value without advancing it, so it repeats the key handed out
  // just before.
  EXPECT_EQ(conn_->generatorValue("AUTO_aluno", 0), first + 1);
  EXPECT_EQ(conn_->generatorValue("auto_titulo"), 1);
  // Anything beyond a plain generator name ends in EDatabaseError, and so does the name of a
  // generator that does not exist.
  EXPECT_THROW(conn_->generatorValue("auto_aluno, 1) from rdb$database; --"), EDatabaseError);
  EXPECT_THROW(conn_->generatorValue("auto_nao_existe"), EDatabaseError);
}

// Reads run in a read-committed transaction that the pooled connection keeps across calls: it
// still sees every write that was committed since, by this connection or by another.
TEST_P(FirebirdRoad, AKeptReadTransactionSeesWhatOthersCommitted) {
  Query count("QryCount", conn_.get(), "select count(*) from contaemailusuario");
  count.open();
  EXPECT_EQ(count.field(0).asString(), "0");
  // Written and committed by an unpooled connection, so the row cannot come from the transaction
  // that conn_ keeps open.
  testing::execOutside(db_->params(), "insert into contaemailusuario (id, conta) values (1, 'fora@example.com')");
  count.open();  // the same connection, its read transaction still open
  EXPECT_EQ(count.field(0).asString(), "1");

  // Two pooled connections, each with a read transaction open: what one writes (committed by
  // itself) the other reads at once, also after going back to the pool and coming out again.
  Connection other("Conexao", db_->params());
  Query otherCount("QryCount", &other, "select count(*) from contaemailusuario");
  otherCount.open();
  EXPECT_EQ(otherCount.field(0).asString(), "1");
  conn_->ExecSQL("insert into contaemailusuario (id, conta) values (2, 'dentro@example.com')");
  otherCount.open();
  EXPECT_EQ(otherCount.field(0).asString(), "2");
  // Both connections go back to the pool before the delete, so the next one to come out has to
  // show a change made while it lay idle.
  other.close();
  conn_->close();
  testing::execOutside(db_->params(), "delete from contaemailusuario where id = 1");
  Connection again("Conexao", db_->params());
  Query againCount("QryCount", &again, "select list(id) from contaemailusuario");
  againCount.open();
  // Row 1 was deleted from outside and row 2 was committed by conn_, so the list holds just "2".
  EXPECT_EQ(againCount.field(0).asString(), "2");
  // The kept read transaction does not count here: inTransaction() is about transactions the
  // caller started.
  EXPECT_FALSE(again.inTransaction());
}

// A select that calls a selectable procedure which writes: the read transaction refuses the first
// write before anything is stored, the statement runs again in a write transaction of its own,
// and from then on that connection runs it there directly.
TEST_P(FirebirdRoad, ASelectThatWritesRunsInAWriteTransactionAndIsRememberedAsWriting) {
  // The procedure inserts n rows with ids counting up from primeiro and returns each id through
  // suspend. It is created over another connection and committed there, so conn_ meets it as an
  // existing object.
  testing::execOutside(db_->params(),
                       "create procedure sp_grava_contas (primeiro integer, n integer) returns (id integer) as "
                       "begin id = primeiro; while (id < primeiro + n) do begin "
                       "insert into contaemailusuario (id, conta) values (:id, 'c' || :id || '@example.com'); "
                       "suspend; id = id + 1; end end");
  Query q("QryGrava", conn_.get(), "select id from sp_grava_contas(:primeiro, 2)",
          {{"primeiro", db::ParamType::Integer}});
  // The statistics add up over all tests in the process, so the checks compare with this starting
  // point instead of a fixed number.
  const auto before = poolStatistics();
  q.open({{"primeiro", 1}});
  EXPECT_EQ(q.recordCount(), 2u);
  EXPECT_EQ(scalar("select list(id) from (select id from contaemailusuario order by id)"), "1,2");
  // Exactly one retry: the read attempt that was refused at its first insert.
  EXPECT_EQ(poolStatistics().readRetries, before.readRetries + 1);

  // The next call on that connection, also after a lease from the pool, goes straight to a write
  // transaction; it stores its rows just the same.
  conn_->close();
  // The query opens its closed connection again by itself. Starting from 3 it stores ids 3 and 4,
  // and the unchanged retry count shows that no read attempt came first.
  q.open({{"primeiro", 3}});
  EXPECT_EQ(q.recordCount(), 2u);
  EXPECT_EQ(scalar("select list(id) from (select id from contaemailusuario order by id)"), "1,2,3,4");
  EXPECT_EQ(poolStatistics().readRetries, before.readRetries + 1);
  // A failure inside it rolls its statement back whole, as for any statement committed by itself.
  EXPECT_THROW(q.open({{"primeiro", 4}}), EDatabaseError);
  // The failed call started at id 4, which already exists, so the four earlier rows are all there
  // is.
  EXPECT_EQ(scalar("select count(*) from contaemailusuario"), "4");
  EXPECT_FALSE(conn_->inTransaction());
}

// Rows 1, 2 and 3 are inserted around a savepoint, and only row 2 lies between setting it and
// rolling back to it, so 1 and 3 survive the commit.
TEST_P(FirebirdRoad, RollingBackToASavepointUndoesOnlyWhatCameAfterIt) {
  EXPECT_THROW(conn_->Savepoint("ALUNO"), EDatabaseError);  // no transaction
  conn_->StartTransaction();
  exec("insert into contaemailusuario (id, conta) values (1, 'a')");
  conn_->Savepoint("ALUNO");
  exec("insert into contaemailusuario (id, conta) values (2, 'b')");
  conn_->RollbackToSavepoint("ALUNO");
  // Rolling back to a savepoint leaves it in place, so it can still be released; after that the
  // same name is free to be used again.
  conn_->ReleaseSavepoint("ALUNO");
  conn_->Savepoint("ALUNO");
  exec("insert into contaemailusuario (id, conta) values (3, 'c')");
  conn_->ReleaseSavepoint("ALUNO");
  // The name has to be a plain identifier. The transaction is still open afterwards, so the commit
  // inside this text did not take effect.
  EXPECT_THROW(conn_->Savepoint("ALUNO; commit"), EDatabaseError);
  EXPECT_TRUE(conn_->inTransaction());
  conn_->Commit();
  EXPECT_EQ(scalar("select list(id) from (select id from contaemailusuario order by id)"), "1,3");
}

}  // namespace
}  // namespace apit8::db
