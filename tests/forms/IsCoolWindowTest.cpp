// The time window of the school app's change feeds against the rule it stands for, the whole
// units between a time stamp and now counted by DATEDIFF(SECOND ...) and divided toward zero:
// rows on each bound, a second and a millisecond either side of it, at every unit and at windows
// that end before, at and after now, on the indexed time stamp of the occurrences feed.
//
// The rows and both conditions are evaluated inside one selectable procedure, where the
// database's now stays the same from the first insert to the last read, so that the edges are
// exact whatever time the call takes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DbTestSupport.h"
#include "forms/smIsCool.h"

namespace apit8 {
namespace {

using db::testing::FreshDatabase;
using db::testing::Road;

constexpr const char* kUnidade =
    "case cast(:TIPO as varchar(6)) when 'MINUTO' then 60 when 'HORA' then 3600 when 'DIA' then 86400 end";

// The rows of table deslocamento (id, milliseconds before now) stored as occurrences registered
// that long ago; then the ids that the window takes (regra 'J') and the ids that the rule takes
// (regra 'R'); the occurrences removed again.
// TIME is a word of the language that a procedure's parameter may not be named: the window's
// :TIME_TYPE and :TIME are the procedure's TIPO and TEMPO.
std::string comParametrosDoProcedimento(std::string sql) {
  for (const auto& [de, para] : {std::pair<std::string, std::string>{":TIME_TYPE", ":TIPO"}, {":TIME", ":TEMPO"}})
    for (std::size_t p = sql.find(de); p != std::string::npos; p = sql.find(de, p + para.size()))
      sql.replace(p, de.size(), para);
  return sql;
}

std::string procedimento() {
  return "create procedure teste_janela (TIPO varchar(20), TEMPO bigint)\n"
         "returns (id integer, regra char(1)) as\n"
         "declare ms bigint;\n"
         "begin\n"
         "  for select id, ms from deslocamento into :id, :ms do\n"
         "    insert into alunoocorrencia (id, dtcadastro) values (:id, dateadd(-:ms millisecond to "
         "current_timestamp));\n"
         "  regra = 'J';\n"
         "  for select ao.id from alunoocorrencia ao where " +
         comParametrosDoProcedimento(forms::iscool::janela("ao.dtcadastro")) +
         "\n    into :id do suspend;\n"
         "  regra = 'R';\n"
         "  for select ao.id from alunoocorrencia ao\n"
         "    where datediff(second from ao.dtcadastro to current_timestamp) / " +
         kUnidade +
         " < :TEMPO\n"
         "    into :id do suspend;\n"
         "  delete from alunoocorrencia where id in (select id from deslocamento);\n"
         "end";
}

class JanelaDoIsCool : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    if (GetParam() == Road::Tcp && !db::testing::firebirdServer()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
    db_ = std::make_unique<FreshDatabase>(GetParam());
    conn_ = std::make_unique<db::Connection>("Conexao", db_->params());
    conn_->ExecSQL("create table deslocamento (id integer not null primary key, ms bigint not null)");
    conn_->ExecSQL(procedimento());
  }
  void TearDown() override {
    conn_.reset();
    db_.reset();
  }

  // Rows `ms` milliseconds before now, numbered from 1.
  void linhas(const std::vector<long long>& ms) {
    conn_->ExecSQL("delete from deslocamento");
    db::Query q("", conn_.get(), "insert into deslocamento (id, ms) values (:id, :ms)");
    for (std::size_t i = 0; i < ms.size(); ++i) q.execSQL({{"id", static_cast<long long>(i + 1)}, {"ms", ms[i]}});
  }

  struct Escolhidas {
    std::set<int> janela, regra;
  };
  Escolhidas escolher(const std::string& tipo, long long tempo) {
    db::Query q("", conn_.get(), "select id, regra from teste_janela(:tipo, :tempo)");
    q.open({{"tipo", tipo}, {"tempo", tempo}});
    Escolhidas e;
    for (q.first(); !q.eof(); q.next())
      (q.field(1).asString() == "J" ? e.janela : e.regra).insert(static_cast<int>(q.field(0).asLargeInt()));
    return e;
  }

  std::unique_ptr<FreshDatabase> db_;
  std::unique_ptr<db::Connection> conn_;
};

INSTANTIATE_TEST_SUITE_P(Roads, JanelaDoIsCool, ::testing::Values(Road::Embedded, Road::Tcp),
                         [](const auto& info) { return db::testing::roadName(info.param); });

TEST_P(JanelaDoIsCool, TakesTheRowsOfTheRuleOnJustInsideAndJustOutsideEveryBound) {
  const std::map<std::string, long long> unidades = {{"MINUTO", 60}, {"HORA", 3600}, {"DIA", 86400}};
  for (const auto& [tipo, segundos] : unidades) {
    // Around every unit boundary from two units ahead of now to three units back: on it, a
    // second and a millisecond either side.
    std::vector<long long> ms;
    for (long long m = -2; m <= 3; ++m)
      for (long long d : {-1000, -1, 0, 1, 1000}) ms.push_back(m * segundos * 1000 + d);
    linhas(ms);
    for (long long tempo : {-2, -1, 0, 1, 2, 3}) {
      const Escolhidas e = escolher(tipo, tempo);
      EXPECT_EQ(e.janela, e.regra) << tipo << " " << tempo;
      EXPECT_FALSE(tempo > 0 && e.janela.empty()) << tipo << " " << tempo;
    }
  }
}

TEST_P(JanelaDoIsCool, WholeSecondsOnEachSideOfTheBound) {
  // Registered exactly two hours ago, a second less, a second more; five seconds ahead of now;
  // exactly an hour ahead, a second less.
  linhas({7200000, 7199000, 7201000, -5000, -3600000, -3599000});
  struct Caso {
    const char* tipo;
    long long tempo;
    std::set<int> dentro;
  };
  const Caso casos[] = {
      {"HORA", 2, {2, 4, 5, 6}},      // exactly two hours: outside
      {"MINUTO", 120, {2, 4, 5, 6}},  // the same window in minutes
      {"HORA", 0, {5}},               // an hour ahead is -1 hour, fewer than 0; 3599 s ahead is 0
      {"HORA", -1, {}},               // -1 would need two hours ahead
      {"DIA", 1, {1, 2, 3, 4, 5, 6}},
      {"SEMANA", 1, {}},                        // another unit selects nothing
      {"DIA", 2147483647, {1, 2, 3, 4, 5, 6}},  // wider than the calendar
      {"DIA", -2147483648LL, {}},
  };
  for (const Caso& c : casos) {
    const Escolhidas e = escolher(c.tipo, c.tempo);
    EXPECT_EQ(e.janela, c.dentro) << c.tipo << " " << c.tempo;
    EXPECT_EQ(e.regra, c.dentro) << c.tipo << " " << c.tempo;
  }
}

}  // namespace
}  // namespace apit8
