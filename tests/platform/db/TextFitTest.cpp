// Texts refused before a statement runs, through real Firebird: the places of placeholders, the
// characters a column's character set holds, lengths as the engine describes them, and the keys
// of turns made of any text.
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "platform/db/Turn.h"
#include "platform/db/detail/KeyRow.h"
#include "platform/db/detail/TextFit.h"

namespace apit8::db {
namespace {

using testing::FreshDatabase;
using testing::Road;
using testing::scalarOutside;

// The first tests check the parts on their own, without a database: which column a placeholder
// belongs to, which character a set lacks, and how a key is shortened. The TextFit fixture then
// runs real statements on both roads, where a text that does not fit must surface as
// ETextDoesNotFit from execSQL, with no row written and an open transaction still there to undo.
// The last test passes long and foreign keys through runInTurn.
TEST(TextPlaces, EachPlaceholderNamesTheColumnTheStatementGivesIt) {
  // Unquoted names are expected in upper case, while a quoted one such as "Misto" keeps its case.
  // A placeholder inside a function call gets an empty place, since the column does not receive
  // that text as it stands. Question marks in literals and comments are no placeholders: in
  // (upper(?), 'x?', ?) there are two, and the second belongs to C.
  struct Case {
    const char* sql;
    std::vector<detail::Place> places;
  } cases[] = {
      {"insert into aluno (codigo, endereco, \"Misto\") values (?, ?, ?)",
       {{"ALUNO", "CODIGO"}, {"ALUNO", "ENDERECO"}, {"ALUNO", "Misto"}}},
      {"insert into t (a, b, c) values (upper(?), 'x?', ?)", {{}, {"T", "C"}}},
      {"update or insert into t (a, b) values (?, ?) matching (a)", {{"T", "A"}, {"T", "B"}}},
      {"update pessoa set endereco = ?, -- a comment?\n celular1 = ? where id = ?",
       {{"PESSOA", "ENDERECO"}, {"PESSOA", "CELULAR1"}, {"PESSOA", "ID"}}},
      {"select min(codigo) from bairro b where upper(trim(descricao)) = ? and b.id_municipio = ?",
       {{}, {"BAIRRO", "ID_MUNICIPIO"}}},
      {"delete from apit8_reserva where chave = ? /* ? */", {{"APIT8_RESERVA", "CHAVE"}}},
      {"execute procedure p(?)", {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::vector<detail::Place> got = detail::placesOf(c.sql);
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the same
    // count.
    ASSERT_EQ(got.size(), c.places.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].table, c.places[i].table) << i;
      EXPECT_EQ(got[i].column, c.places[i].column) << i;
    }
  }
}

// The answer is the first character that the set lacks, or nothing: "東京" gives 東. The euro sign
// fits WIN1252 but not ISO8859_1. UTF8 and NONE let the emoji through.
TEST(TextPlaces, ACharacterSetHoldsWhatItsTableHas) {
  struct Case {
    const char* set;
    const char* text;
    std::optional<char32_t> outside;
  } cases[] = {
      {"WIN1252", "Conceição “aspas” – € Œ ß\u00a0", std::nullopt},
      {"WIN1252", "Ana 😀 Maria", U'\U0001F600'},
      {"WIN1252", "zero\u200bwidth", U'\u200b'},
      {"WIN1252", "東京", U'東'},
      {"ISO8859_1", "ação €", U'€'},
      {"UTF8", "😀 東京", std::nullopt},
      {"NONE", "😀", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.set) + " " + c.text);
    EXPECT_EQ(detail::firstCharacterOutside(c.set, c.text), c.outside);
  }
}

TEST(TurnKeys, AKeyIsItsTextWhileItFitsAndItsDigestOtherwise) {
  const std::string sixty = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "Ç";
    return s;
  }();
  // 69 characters but 129 bytes in UTF-8, and still kept as it is, while 101 plain letters are
  // not: the limit does not count UTF-8 bytes.
  EXPECT_EQ(detail::rowKey("bairro:1:" + sixty, "turn"), "bairro:1:" + sixty);
  const std::string longo(101, 'a');
  const std::string digest = detail::rowKey(longo, "turn");
  // A "#" and 64 more characters, whatever the length of the text.
  EXPECT_EQ(digest.size(), 65u);
  EXPECT_EQ(digest.front(), '#');
  // The digest covers the whole text; a key merely cut short would make these two equal and let
  // different turns share a row.
  EXPECT_NE(detail::rowKey(longo + "b", "turn"), digest);
  // Short enough, but the emoji sends it to the digest as well.
  EXPECT_EQ(detail::rowKey("nome:😀", "turn").size(), 65u);
  EXPECT_THROW(detail::rowKey("", "turn"), EDatabaseError);
}

class TextFit : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    if (GetParam() == Road::Tcp && !testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
    db_ = std::make_unique<FreshDatabase>(GetParam());
    conn_ = std::make_unique<Connection>("Conexao", db_->params());
    // The columns differ on purpose: curto and memo name no character set and take the database's
    // default, livre holds any Unicode text, and memo has no declared length.
    conn_->ExecSQL(
        "create table t_textos (id integer not null primary key, curto varchar(5), "
        "livre varchar(5) character set utf8, memo blob sub_type text)");
  }
  std::string scalar(const std::string& sql) { return scalarOutside(db_->params(), sql); }

  // Declared before conn_, so that it is destroyed after it; this fixture has no TearDown to set
  // the order.
  std::unique_ptr<FreshDatabase> db_;
  std::unique_ptr<Connection> conn_;
};

INSTANTIATE_TEST_SUITE_P(Roads, TextFit, ::testing::Values(Road::Embedded, Road::Tcp),
                         [](const auto& info) { return testing::roadName(info.param); });

// Lengths count characters, not bytes: "ÇÃÕÁÉ" takes ten bytes in UTF-8 and fits varchar(5), while
// a sixth letter is refused. "ab😀" is short enough and fails on its character alone, though the
// same emoji is stored in livre.
TEST_P(TextFit, ATextThatDoesNotFitIsRefusedNamingItsParameterAndNothingIsWritten) {
  struct Case {
    const char* curto;
    const char* livre;
    const char* memo;
    std::optional<ETextDoesNotFit::Reason> reason;  // none: stored
    const char* field;
    char32_t character;
  } cases[] = {
      {"ÇÃÕÁÉ", "😀東京ab", "Œ € “ß”", std::nullopt, "", 0},
      {"ÇÃÕÁÉÍ", "", "", ETextDoesNotFit::Reason::Length, "curto", 0},
      {"ab😀", "", "", ETextDoesNotFit::Reason::Character, "curto", U'\U0001F600'},
      {"", "123456", "", ETextDoesNotFit::Reason::Length, "livre", 0},
      {"", "", "texto\u200b", ETextDoesNotFit::Reason::Character, "memo", U'\u200b'},
  };
  // Each case has an id of its own, so the count at the end of the loop looks only at the row this
  // case tried to write.
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.curto) + "|" + c.livre + "|" + c.memo);
    ++id;
    Query ins("QryIns", conn_.get(),
              "insert into t_textos (id, curto, livre, memo) values (:id, :curto, :livre, :memo)");
    auto run = [&] { ins.execSQL({{"id", id}, {"curto", c.curto}, {"livre", c.livre}, {"memo", c.memo}}); };
    if (!c.reason) {
      run();
      for (const auto& [coluna, texto] :
           {std::pair<const char*, const char*>{"curto", c.curto}, {"livre", c.livre}, {"memo", c.memo}})
        EXPECT_EQ(scalar(std::string("select ") + coluna + " from t_textos where id = " + std::to_string(id)), texto);
      continue;
    }
    try {
      run();
      ADD_FAILURE() << "stored";
    } catch (const ETextDoesNotFit& e) {
      EXPECT_EQ(e.reason(), *c.reason);
      EXPECT_EQ(e.field(), c.field);
      // The character is compared only for a character refusal and the limit only for a length
      // refusal.
      if (e.reason() == ETextDoesNotFit::Reason::Character) EXPECT_EQ(e.character(), c.character);
      if (e.reason() == ETextDoesNotFit::Reason::Length) EXPECT_EQ(e.limit(), 5u);
    }
    EXPECT_EQ(scalar("select count(*) from t_textos where id = " + std::to_string(id)), "0");
  }
}

// The refusal neither commits nor ends the transaction: the insert made before it is still
// pending, and Rollback takes it away, leaving 0 rows.
TEST_P(TextFit, InATransactionTheRefusalLeavesTheTransactionToUndo) {
  conn_->StartTransaction();
  conn_->ExecSQL("insert into t_textos (id, curto) values (1, 'a')");
  Query upd("QryUpd", conn_.get(), "update t_textos set curto = :curto where id = 1");
  EXPECT_THROW(upd.execSQL({{"curto", "😀"}}), ETextDoesNotFit);
  conn_->Rollback();
  EXPECT_EQ(scalar("select count(*) from t_textos"), "0");
}

// One key that fits as text, one too long and one with a foreign character: each must run the work
// and hand back its 7.
TEST_P(TextFit, ATurnOnALongOrForeignTextIsTaken) {
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "Ã";
  for (const std::string& key : {"bairro:1:" + sixty, std::string(150, 'x'), std::string("nome:😀")}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(runInTurn(*conn_, key, "teste", [] { return 7; }), 7);
  }
  // No turn leaves its row behind, whichever form its key took.
  EXPECT_EQ(scalar("select count(*) from apit8_reserva"), "0");
}

}  // namespace
}  // namespace apit8::db
