// The full-time plan through apit8-host, entirely on the second fixture database: the plan on the
// student's school-year row and its first instalment, one rule for "the first instalment", and
// one transaction for both.
#include <gtest/gtest.h>

#include "MOTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;

namespace {

// Each direct fixture write and query below passes this, so rows are prepared and checked in the
// same database that the operation changes.
constexpr Banco kBD002 = Banco::Segundo;

// ANA CLARA SOUZA (101) in the second database, and two plans: 1 (first row "1", 500.00, item 7)
// and 2 (first row "01", 800.00, item 8).
class Integral : public ::testing::Test {
 protected:
  Integral() {
    escola.aluno({.codigo = 101}, kBD002);
    // The first row is spelled "1" here and "01" in plan 2, yet the tests expect "01" in
    // financeiro for both: either spelling has to count as the first instalment.
    escola.plano({.id = 1, .mensalidades = {{"1", "500.00", 7}, {"02", "500.00", 7}}}, kBD002);
    escola.plano({.id = 2, .descricao = "PLANO INTEGRAL", .mensalidades = {{"01", "800.00", 8}}}, kBD002);
  }
  // Both arguments are pasted into the JSON unescaped, so neither may hold a quote or a backslash.
  // An idcm of "-1" asks for no plan.
  HttpResult escolher(const std::string& idcm, const std::string& nome = "ANA CLARA SOUZA") {
    return escola.post("BD002Integral", R"({"descricao":")" + nome + R"(","idcm":")" + idcm + R"("})");
  }
  std::string plano() {
    // A NULL plan and a stored -1 both read as "-1", so the tests cannot tell one from the other.
    return escola.scalar("select coalesce(id_cursomensalidade, -1) from alunoletivo where codigo = 101", kBD002);
  }
  // The student's instalments: "parcela/item/value/number/paid" joined by "|".
  std::string parcelas() {
    // An extra row would appear after a "|" and break the equality checks, so comparing this text
    // also proves the row count. With no rows the tests expect an empty string. The cast drops the
    // decimals: 500.00 reads as 500.
    return escola.scalar(
        "select list(parcela || '/' || itemdeconsumo || '/' || cast(valtitulo as integer) || '/' || nnro || '/' ||\n"
        "  iif(dtbaixa is null, 'N', 'S'), '|') from financeiro where codigo = 101",
        kBD002);
  }
  // For a year of 2027 this gives "101-01/2027-0": student, instalment, year. No part depends on
  // the plan, so the number stays the same when plans are switched.
  static std::string numero() { return "101-01/" + anoRematricula() + "-0"; }

  EscolaMO escola;
};

std::string mensagem(const HttpResult& r) { return json::parse(r.body).find("message")->asText(); }

}  // namespace

TEST_F(Integral, APlanSetsTheYearRowAndInsertsItsFirstInstalmentWithTheYearInItsNumber) {
  const HttpResult r = escolher("1");
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(plano(), "1");
  EXPECT_EQ(parcelas(), "01/7/500/" + numero() + "/N");
  EXPECT_EQ(escola.scalar("select banco || '/' || usuario || '/' || icdescricaoaux || '/' || contacorrente || '/' ||\n"
                          "  semestre || '/' || curso || '/' || turma from financeiro where codigo = 101",
                          kBD002),
            "999/1/MATRÍCULA/1/0/5ANO/A");
  // The same plan again changes nothing.
  ASSERT_EQ(escolher("1").status, 204);
  // A repeated insert would show here as two entries joined by "|".
  EXPECT_EQ(parcelas(), "01/7/500/" + numero() + "/N");
}

TEST_F(Integral, AnotherPlanReplacesTheUnpaidFirstInstalmentAndNoneRemovesIt) {
  ASSERT_EQ(escolher("1").status, 204);
  const HttpResult r = escolher("2");
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(plano(), "2");
  // Item 7 and value 500 have become 8 and 800 in a single entry, so the old instalment is gone
  // and not merely joined by a new one.
  EXPECT_EQ(parcelas(), "01/8/800/" + numero() + "/N");

  const HttpResult nenhum = escolher("-1");
  ASSERT_EQ(nenhum.status, 204) << nenhum.body;
  EXPECT_EQ(plano(), "-1");
  EXPECT_EQ(parcelas(), "");
}

TEST_F(Integral, APaidFirstInstalmentRefusesEveryChange) {
  ASSERT_EQ(escolher("1").status, 204);
  // A filled dtbaixa is what marks the instalment as paid; parcelas() then ends in "S".
  escola.exec("update financeiro set dtbaixa = current_date where codigo = 101", kBD002);
  // A refusal must change nothing, so the second round starts from the same paid plan 1 as the
  // first.
  for (const char* idcm : {"2", "-1"}) {
    SCOPED_TRACE(idcm);
    const HttpResult r = escolher(idcm);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(mensagem(r), "A matrícula já foi paga, não é possivel alterar esta opção.");
    EXPECT_EQ(plano(), "1");
    EXPECT_EQ(parcelas(), "01/7/500/" + numero() + "/S");
  }
  EXPECT_NE(escola.logText().find("BD002Integral: A matrícula já foi paga"), std::string::npos) << escola.logText();
}

TEST_F(Integral, AFailureAfterThePlanIsSetLeavesPlanAndInstalmentAsTheyWere) {
  ASSERT_EQ(escolher("1").status, 204);
  // The next key of financeiro is taken already: the new plan's instalment cannot be inserted.
  const int proxima = std::stoi(escola.scalar("select gen_id(auto_financeiro_id, 0) from rdb$database", kBD002)) + 1;
  // gen_id with step 0 reads the generator without moving it: if it stands at 40, proxima is 41.
  // The blocking row belongs to student 999, so parcelas(), which filters on 101, does not show
  // it.
  escola.parcela({.id = proxima, .aluno = 999}, kBD002);
  const HttpResult r = escolher("2");
  EXPECT_EQ(r.status, 400);
  // Plan 1 and its unpaid instalment must both survive; a plan of 2, or an empty instalment list,
  // would mean that part of the failed change was committed.
  EXPECT_EQ(plano(), "1");
  EXPECT_EQ(parcelas(), "01/7/500/" + numero() + "/N");
}

TEST_F(Integral, UnknownStudentsAndMalformedBodies) {
  struct Caso {
    const char* corpo;
    int status;
  };
  // An unknown name is accepted when the plan is to be removed, as there is nothing to remove, but
  // refused when one is to be set. Key names are case-sensitive.
  const Caso casos[] = {
      {R"({"descricao":"NINGUEM","idcm":"-1"})", 204},
      {R"({"descricao":"NINGUEM","idcm":"1"})", 400},
      {R"({"descricao":"ANA CLARA SOUZA","idcm":"um"})", 400},
      {R"({"descricao":"ANA CLARA SOUZA"})", 400},
      {R"({"DESCRICAO":"ANA CLARA SOUZA","idcm":"1"})", 400},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.corpo);
    EXPECT_EQ(escola.post("BD002Integral", c.corpo).status, c.status);
  }
  EXPECT_EQ(plano(), "-1");
  EXPECT_EQ(parcelas(), "");
}
