// Stored procedures of the school fixture: parameters read from the catalog, executable and
// selectable calls.
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "platform/format/FormatSettings.h"

namespace apit8::db {
namespace {

using testing::FreshDatabase;
using testing::Road;
using testing::scalarOutside;

// Each test runs twice, once per road, on a database and connection that SetUp builds anew. A test
// creates a StoredProc on conn_, sets parameters by name in any letter case, and then calls
// execProc to read outputs or open to read rows. Stored results are checked through scalar, which
// is handed the database's parameters and not conn_, so the check does not lean on the connection
// under test.
class Procedures : public ::testing::TestWithParam<Road> {
 protected:
  void SetUp() override {
    // A skip here returns before either pointer is set. GoogleTest still calls TearDown, where
    // resetting an empty unique_ptr does nothing.
    if (GetParam() == Road::Tcp && !testing::firebirdServer()) GTEST_SKIP() << testing::kNoFirebirdServer;
    db_ = std::make_unique<FreshDatabase>(GetParam());
    conn_ = std::make_unique<Connection>("Conexao", db_->params());
  }
  void TearDown() override {
    // The connection goes before the database it is attached to, the reverse of SetUp.
    conn_.reset();
    db_.reset();
  }
  std::string scalar(const std::string& sql) { return scalarOutside(db_->params(), sql); }

  std::unique_ptr<FreshDatabase> db_;
  std::unique_ptr<Connection> conn_;
};

INSTANTIATE_TEST_SUITE_P(Roads, Procedures, ::testing::Values(Road::Embedded, Road::Tcp),
                         [](const auto& info) { return testing::roadName(info.param); });

// Gives one text per parameter, such as "CODIGO in " and the type's number, so that one vector
// comparison checks names, directions, types and order together.
std::vector<std::string> describe(const Params& params) {
  std::vector<std::string> out;
  for (const Param& p : params)
    out.push_back(p.name() + (p.direction() == ParamDirection::Input ? " in " : " out ") +
                  std::to_string(static_cast<int>(p.type())));
  return out;
}

TEST_P(Procedures, ParametersComeFromTheCatalogInTheirOrder) {
  StoredProc sp("SpAddFreq", conn_.get(), "AddFreq");
  // Writes a type the way describe does, so the expected texts do not depend on the enum's numeric
  // values.
  const auto i = [](db::ParamType t) { return std::to_string(static_cast<int>(t)); };
  EXPECT_EQ(describe(sp.params()),
            (std::vector<std::string>{"CODIGO in " + i(db::ParamType::Integer), "IDCURSO in " + i(db::ParamType::Integer),
                                      "TURMA in " + i(db::ParamType::String), "AULA in " + i(db::ParamType::Integer),
                                      "IDDISCIPLINA in " + i(db::ParamType::Integer), "TIPO in " + i(db::ParamType::Integer),
                                      "USUARIO in " + i(db::ParamType::Integer), "DATA in " + i(db::ParamType::Date)}));
  EXPECT_EQ(sp.kind(), ProcedureKind::Executable);

  // The name is given in lower case here and in mixed case above; both are found, and the
  // parameter names come back in upper case.
  StoredProc ids("SpIds", conn_.get(), "spfinanceiroids");
  EXPECT_EQ(describe(ids.params()),
            (std::vector<std::string>{"ITEXTO in " + i(db::ParamType::String), "ISEPARADOR in " + i(db::ParamType::String),
                                      "RETORNO out " + i(db::ParamType::Integer)}));
  StoredProc acr("SpAcrescimos", conn_.get(), "ACRESCIMOS");
  EXPECT_EQ(acr.kind(), ProcedureKind::Selectable);
  EXPECT_EQ(acr.paramByName("valor").type(), db::ParamType::Numeric);
  EXPECT_EQ(acr.paramByName("RJUROS").direction(), ParamDirection::Output);

  // Constructing with an unknown name does not throw; the error comes with prepare.
  StoredProc none("SpNenhum", conn_.get(), "NAO_EXISTE");
  EXPECT_THROW(none.prepare(), EDatabaseError);
}

TEST_P(Procedures, AnExecutableProcedureRunsWithItsNamedParameters) {
  StoredProc sp("SpAddFreq", conn_.get(), "ADDFREQ");
  // IDCURSO, TURMA and USUARIO are never set in this test, and the call has to run without them.
  for (const char* name : {"codigo", "aula", "iddisciplina", "tipo"}) sp.paramByName(name).setInteger(7);
  sp.paramByName("data").setString("05/03/2024");  // the day first
  sp.execProc();
  EXPECT_EQ(scalar("select codigo || '|' || tipo || '|' || data from frequencia"), "7|7|2024-03-05");
  // The same call again updates the mark instead of adding one.
  sp.paramByName("tipo").setInteger(2);
  // The other parameters keep their values from the first call, so the same mark is hit: one row,
  // its tipo now 2. A second row would have given "2|7".
  sp.execProc();
  EXPECT_EQ(scalar("select count(*) || '|' || max(tipo) from frequencia"), "1|2");
}

TEST_P(Procedures, AnExecutableProcedureAnswersItsOutputs) {
  // The two amounts, 100 and 50, are what the sum of 150 at the end of the test rests on.
  conn_->ExecSQL("insert into financeiro (id_financeiro, codigo, ano, valtitulo) values (10, 1, '2024', 100)");
  conn_->ExecSQL("insert into financeiro (id_financeiro, codigo, ano, valtitulo) values (11, 1, '2024', 50)");
  StoredProc sp("SpIds", conn_.get(), "SPFINANCEIROIDS");
  // The list ends with a separator, yet it counts as two ids: the check below finds two rows, with
  // no third for the empty tail.
  sp.paramByName("ITEXTO").setString("10|11|");
  sp.paramByName("ISEPARADOR").setString("|");
  sp.execProc();
  const Param& ret = sp.paramByName("RETORNO");
  ASSERT_FALSE(ret.isNull());
  EXPECT_GT(ret.integer(), 0);
  // An output can be read as a parameter or as a field, and both must agree.
  EXPECT_EQ(sp.fieldByName("RETORNO").asLargeInt(), ret.integer());
  EXPECT_EQ(scalar("select count(*) from fx_financeiroids where idx = " + std::to_string(ret.integer())), "2");

  // The number returned by the first procedure is the only link between the two calls: it leads
  // the second one to both titles.
  StoredProc settle("SpBaixa", conn_.get(), "BAIXAREDECRT");
  settle.paramByName("IDX").setInteger(ret.integer());
  settle.paramByName("NROCARTAO").setString("1234");
  settle.execProc();
  EXPECT_EQ(scalar("select sum(valpago) from financeiro where baixa = 'C' and dtbaixa = current_date"), "150");
}

TEST_P(Procedures, ASelectableProcedureAnswersRows) {
  StoredProc sp("SpNome", conn_.get(), "MesclandoNome");
  sp.paramByName("INOME").setString("  João   da   Silva ");
  struct Case {
    int position;
    const char* word;
  };
  // Positions count from 0 and -1 means the last word. Repeated spaces make no empty words, so
  // position 1 is "da". A position past the end still answers a row, with an empty text.
  for (const Case c : {Case{0, "João"}, Case{1, "da"}, Case{-1, "Silva"}, Case{5, ""}}) {
    sp.paramByName("IPOSICAO").setInteger(c.position);
    // Opened again on each pass without a close in between, so every open must take up the new
    // position.
    sp.open();
    ASSERT_FALSE(sp.eof());
    EXPECT_EQ(sp.fieldByName("RNOME").asString(), c.word) << c.position;
  }

  StoredProc acr("SpAcrescimos", conn_.get(), "ACRESCIMOS");
  // 1000 paid ten days late: 3,33 and 20 add up to 23,33. The texts use a decimal comma, and 20
  // carries no trailing zeros.
  acr.paramByName("VALOR").setFloat(1000);
  acr.paramByName("DTVENCIMENTO").setDateTime(format::EncodeDate(2024, 1, 1));
  acr.paramByName("DATA").setDateTime(format::EncodeDate(2024, 1, 11));
  acr.paramByName("ITEMDECONSUMO").setInteger(0);
  acr.open();
  EXPECT_EQ(acr.fieldByName("RJUROS").asString(), "3,33");
  EXPECT_EQ(acr.fieldByName("RMULTA").asString(), "20");
  EXPECT_EQ(acr.fieldByName("RACRESCIMOS").asString(), "23,33");
}

TEST_P(Procedures, TextBlobParametersReachTheProcedure) {
  // The procedure is given user 1 only; the professor 5 expected below comes from this row.
  conn_->ExecSQL("insert into funcionario (codigo, usuario, descricao) values (5, 1, 'Prof')");
  StoredProc sp("SpConteudo", conn_.get(), "SPINSUPDCONTEUDO");
  sp.paramByName("ID").setInteger(-1);
  sp.paramByName("DATA").setString("2024-03-05");
  sp.paramByName("USUARIO").setInteger(1);
  sp.paramByName("ANOTACAO").setString("Conteúdo da aula: frações");
  sp.paramByName("IDCURSO").setInteger(1);
  sp.execProc();
  EXPECT_EQ(scalar("select professor || '|' || data || '|' || anotacao from acompped"),
            "5|2024-03-05|Conteúdo da aula: frações");
}

}  // namespace
}  // namespace apit8::db
