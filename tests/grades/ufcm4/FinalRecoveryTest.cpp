// The final recovery and the councils that override the final mean, on both paths, on in-memory
// records.
#include <gtest/gtest.h>

#include "EngineSupport.h"

namespace apit8::grades {
namespace {

using testing::Caminho;
using testing::CasoEtapa;
using testing::Engine;
using testing::rodarEtapa;
using testing::Valor;
using P = Tfcm4Probe;

using Colunas = std::vector<std::pair<const char*, Valor>>;

// Works on its own copy of `more`, so a list shared between rows, such as fatores23 below, is not
// changed by the insertion.
Colunas rec(const char* formula, Colunas more = {}) {
  more.insert(more.begin(), {"cmboprecuperacao", std::string(formula)});
  return more;
}

// A final mean with points and weights behind it.
std::vector<std::pair<const char*, const char*>> media(const char* mf, const char* anual = nullptr) {
  // Points and weights are fixed at 40 and 10 only so that the step finds both present; they need
  // not match mf. A null `anual` repeats mf as the annual mean.
  return {{"gpontos", "40"}, {"gpeso", "10"}, {"gmediafinal", mf}, {"gmedanual", anual ? anual : mf}};
}

TEST(FinalRecovery, UnitPathFormulas) {
  // The double space and the trailing space belong to the option text. A recovery of 8 on a mean
  // of 4 gives 6, cut to the recovery mark 5; with a mark of 7 and a mean of 4.5, 6.25 becomes
  // 6.3. A recovery of 3 is below the mean of 4 and changes nothing.
  const char* teto = "+ / 2 , se media final >MediaRec  MediaRec = MediaRec ";
  // Despite the ">" in the text, a grade equal to the recovery mark counts: with the default mark
  // 5, a recovery of 5 lowers a mean of 5.5 to 5, while a 4 leaves it alone.
  const char* medRec = "> media anual ou < media anual e > media rec";
  // The sum of factors divides both products, whatever the brackets suggest: (4 × 2 + 7 × 3) / 5 =
  // 5.8. For a mean of 8 the result would be 7.4, so the 8 stays.
  const char* fatores = "(MA*FATOR) + (REC * FATOR) / (soma dos fatores)";
  // Reaching the recovery mark yields the pass mark 6, not the recovery grade: 5.5 on a mean of 4
  // gives 6. Below the mark the grade itself counts if greater, so 4.5 replaces 4. A mean of 7 is
  // not lowered to 6.
  const char* medAnual = "> se REC >= M.REC -> MF=MA";
  const Colunas fatores23 = {{"edtfatormediafinal", 2.0}, {"edtfatorrecuperacao", 3.0}};
  // "+ e divide por DivMFRec" can lower the mean here: (6 + 2) / 2 = 4. With the mean's factor it
  // gives (4 × 2 + 7) / 3 = 5, and with no divisor set, the plain sum 6. Points of -1 or weights
  // of 0 switch the recovery off, even for "Substituir".
  const CasoEtapa cases[] = {
      {"+", rec("+"), {{"recuperacao", 2}}, media("4"), {{"gmediafinal", "6"}}},
      {"+ e divide por 2", rec("+ e divide por 2"), {{"recuperacao", 7}}, media("4"), {{"gmediafinal", "5.5"}}},
      {"+ e divide por 2 lowers the mean", rec("+ e divide por 2"), {{"recuperacao", 3}}, media("5"), {{"gmediafinal", "4"}}},
      {"halved and capped", rec(teto, {{"mediarec", 5.0}}), {{"recuperacao", 8}}, media("4"), {{"gmediafinal", "5"}}},
      {"halved below the cap", rec(teto, {{"mediarec", 7.0}}), {{"recuperacao", 8}}, media("4.5"), {{"gmediafinal", "6.3"}}},
      {"a lower recovery keeps the mean", rec(teto, {{"mediarec", 5.0}}), {{"recuperacao", 3}}, media("4"),
       {{"gmediafinal", "4"}}},
      {"> takes an equal grade", rec(">"), {{"recuperacao", 5}}, media("5"), {{"gmediafinal", "5"}}},
      {"> keeps a greater mean", rec(">"), {{"recuperacao", 4}}, media("5"), {{"gmediafinal", "5"}}},
      {"> takes a greater grade", rec(">"), {{"recuperacao", 6.5}}, media("5"), {{"gmediafinal", "6.5"}}},
      {"Substituir", rec("Substituir"), {{"recuperacao", 3}}, media("5"), {{"gmediafinal", "3"}}},
      {"DivMFRec", rec("+ e divide por DivMFRec", {{"edtDivMFRec", 2.0}}), {{"recuperacao", 2}}, media("6"),
       {{"gmediafinal", "4"}}},
      {"DivMFRec with the mean's factor",
       rec("+ e divide por DivMFRec", {{"edtDivMFRec", 3.0}, {"edtfatormediafinal", 2.0}, {"cmbopfatormediafinal", std::string("*")}}),
       {{"recuperacao", 7}}, media("4"), {{"gmediafinal", "5"}}},
      {"DivMFRec without a divisor", rec("+ e divide por DivMFRec"), {{"recuperacao", 2}}, media("4"), {{"gmediafinal", "6"}}},
      {"halved if greater", rec("+ e divide por 2 substitui se >"), {{"recuperacao", 7}}, media("4"), {{"gmediafinal", "5.5"}}},
      {"halved if greater keeps", rec("+ e divide por 2 substitui se >"), {{"recuperacao", 5}}, media("6"),
       {{"gmediafinal", "6"}}},
      {"recovery mark lowers the mean", rec(medRec), {{"recuperacao", 5}}, media("5.5"), {{"gmediafinal", "5"}}},
      {"below the recovery mark keeps the mean", rec(medRec), {{"recuperacao", 4}}, media("5.5"), {{"gmediafinal", "5.5"}}},
      {"above the mean", rec(medRec), {{"recuperacao", 6}}, media("5.5"), {{"gmediafinal", "6"}}},
      {"factors", rec(fatores, fatores23), {{"recuperacao", 7}}, media("4"), {{"gmediafinal", "5.8"}}},
      {"factors never lower", rec(fatores, fatores23), {{"recuperacao", 7}}, media("8"), {{"gmediafinal", "8"}}},
      {"recovery mark gives the pass mark", rec(medAnual), {{"recuperacao", 5.5}}, media("4"), {{"gmediafinal", "6"}}},
      {"below the recovery mark", rec(medAnual), {{"recuperacao", 4.5}}, media("4"), {{"gmediafinal", "4.5"}}},
      {"a greater mean stays", rec(medAnual), {{"recuperacao", 5.5}}, media("7"), {{"gmediafinal", "7"}}},
      {"no recovery grade", rec("Substituir"), {}, media("5"), {{"gmediafinal", "5"}}},
      {"no recovery rule", {}, {{"recuperacao", 9}}, media("5"), {{"gmediafinal", "5"}}},
      {"no points", rec("Substituir"), {{"recuperacao", 9}},
       {{"gpontos", "-1"}, {"gpeso", "10"}, {"gmediafinal", "5"}}, {{"gmediafinal", "5"}}},
      {"no weights", rec("Substituir"), {{"recuperacao", 9}},
       {{"gpontos", "40"}, {"gpeso", "0"}, {"gmediafinal", "5"}}, {{"gmediafinal", "5"}}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &P::recuperacao);
}

TEST(FinalRecovery, UnitPathCouncils) {
  // The order of the steps decides these results. "Substituir" for the second council acts first:
  // 5 replaces the mean 4, then a recovery of 7 wins under ">", whereas a council 6 outlasts a
  // recovery of 5. The "após tudo" options act last, so a council 6 beats a recovery of 7. The
  // option that also replaces the recovery grade writes the council's 7 into the grade record,
  // which the row's last list checks.
  const CasoEtapa cases[] = {
      {"second council before the recovery", rec(">", {{"cmb2cons", std::string("Substituir")}}),
       {{"recuperacao", 7}, {"conselho2", 5}}, media("4"), {{"gmediafinal", "7"}}},
      {"second council above the recovery", rec(">", {{"cmb2cons", std::string("Substituir")}}),
       {{"recuperacao", 5}, {"conselho2", 6}}, media("4"), {{"gmediafinal", "6"}}},
      {"first council after everything", rec("Substituir", {{"cmb1cons", std::string("Substituir após tudo")}}),
       {{"recuperacao", 7}, {"conselho1", 6}}, media("4"), {{"gmediafinal", "6"}}},
      {"second council after everything", rec("Substituir", {{"cmb2cons", std::string("Substituir após tudo")}}),
       {{"recuperacao", 7}, {"conselho2", 5.5}}, media("4"), {{"gmediafinal", "5.5"}}},
      {"council replaces the recovery grade too",
       rec("Substituir", {{"cmb2cons", std::string("Substituir recuperação e média final pelo conselho")}}),
       {{"recuperacao", 4}, {"conselho2", 7}}, media("4"), {{"gmediafinal", "7"}}, 1, {}, {}, {},
       {{"recuperacao", 7}}},
      {"no council grade", rec("Substituir", {{"cmb2cons", std::string("Substituir após tudo")}}),
       {{"recuperacao", 7}}, media("4"), {{"gmediafinal", "7"}}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &P::recuperacao);
}

TEST(FinalRecovery, SemesterPath) {
  // Unlike the unit path, DivMFRec keeps the greater mean: (6 + 2) / 2 = 4 leaves 6. "Substituir"
  // also fills an empty mean with no points set. A second council grade displaces the recovery, so
  // with "+" the result is 4 + 1 = 5 and the 9 is ignored. For school 23, a recovery of 2 would
  // give (4.3 × 3 + 2 × 7) / 10 = 2.69, so 4.3 stays.
  const CasoEtapa cases[] = {
      {"+", rec("+"), {{"recuperacao", 2}}, media("4"), {{"gmediafinal", "6"}}},
      {"+ e divide por 2", rec("+ e divide por 2", {{"chkmediafinalarrend", std::string("S")}}), {{"recuperacao", 7}},
       media("4"), {{"gmediafinal", "5.5"}}},
      {">", rec(">"), {{"recuperacao", 3}}, media("4"), {{"gmediafinal", "4"}}},
      {"Substituir", rec("Substituir"), {{"recuperacao", 3}}, media("4"), {{"gmediafinal", "3"}}},
      {"Substituir on an empty mean", rec("Substituir"), {{"recuperacao", 3}}, {{"gmediafinal", ""}}, {{"gmediafinal", "3"}}},
      {"a formula of the unit path only", rec("+ e divide por 2 substitui se >"), {{"recuperacao", 7}}, media("4"),
       {{"gmediafinal", "4"}}},
      {"DivMFRec never lowers the mean", rec("+ e divide por DivMFRec", {{"edtDivMFRec", 2.0}}), {{"recuperacao", 2}},
       media("6"), {{"gmediafinal", "6"}}},
      {"DivMFRec raises", rec("+ e divide por DivMFRec", {{"edtDivMFRec", 2.0}}), {{"recuperacao", 8}}, media("4"),
       {{"gmediafinal", "6"}}},
      // The second council takes the place of the recovery, even with no council option.
      {"second council skips the recovery", rec("Substituir"), {{"recuperacao", 9}, {"conselho2", 1}}, media("4"),
       {{"gmediafinal", "4"}}},
      {"second council +", rec("Substituir", {{"cmb2cons", std::string("+")}}), {{"recuperacao", 9}, {"conselho2", 1}},
       media("4"), {{"gmediafinal", "5"}}},
      {"second council Substituir", {{"cmb2cons", std::string("Substituir")}}, {{"conselho2", 6}}, media("4"),
       {{"gmediafinal", "6"}}},
      {"semester council after everything", {{"cmb2ConselhoSemestre", std::string("Substituir após tudo")}},
       {{"conselho2", 6.5}}, media("4"), {{"gmediafinal", "6.5"}}},
      // (4.3 × 3 + 6.7 × 7) / 10 = 5.98: one decimal, as every derived grade.
      {"school 23", {}, {{"recuperacao", 6.7}}, media("4.3"), {{"gmediafinal", "6"}}, 23},
      {"school 23 never lowers", {}, {{"recuperacao", 2}}, media("4.3"), {{"gmediafinal", "4.3"}}, 23},
      {"no recuperacao column and no rule", {}, {}, media("4.3"), {{"gmediafinal", "4.3"}}, 23, {}, {"recuperacao"}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Semestres, &P::recuperacao);
}

// Each row leaves a rule without a usable cap or divisor: an empty recovery mark, a divisor of 0,
// and factors 2 and -2 that add up to 0. The error must name the column to correct.
TEST(FinalRecovery, SettingsARuleNeedsAreFailuresNamingThem) {
  struct Case {
    const char* formula;
    std::vector<std::pair<const char*, Valor>> formulaRecord;
    // Column name that has to appear somewhere in the exception's text.
    const char* setting;
  } cases[] = {
      {"+ / 2 , se media final >MediaRec  MediaRec = MediaRec ", {{"mediarec", std::monostate{}}}, "mediarec"},
      {"+ e divide por DivMFRec", {{"edtDivMFRec", 0.0}}, "edtDivMFRec"},
      {"(MA*FATOR) + (REC * FATOR) / (soma dos fatores)",
       {{"edtfatormediafinal", 2.0}, {"edtfatorrecuperacao", -2.0}}, "edtfatorrecuperacao"},
  };
  for (const auto& c : cases) {
    // The rows have no name, so the formula text identifies the failing one.
    SCOPED_TRACE(c.formula);
    Engine t;
    t.formula.set("cmboprecuperacao", std::string(c.formula));
    for (const auto& [col, v] : c.formulaRecord) t.formula.set(col, v);
    // The rule is applied only when there is a recovery grade; with none, the bad setting would go
    // unnoticed.
    t.nota.set("recuperacao", 8.0);
    Tfcm4& e = t.make();
    // Set after make(), which resets the calculation record. Points and weights must both be
    // present, or the step would leave the mean alone and never reach the setting under test.
    e.Calculo().set("gpontos", testing::g("40"));
    e.Calculo().set("gpeso", testing::g("10"));
    e.Calculo().set("gmediafinal", testing::g("4"));
    // Caught by hand instead of with EXPECT_THROW, because the message has to be inspected as well
    // as the type.
    try {
      P::recuperacao(e);
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << "no failure";
    } catch (const EConfiguracaoFormula& x) {
      EXPECT_NE(std::string(x.what()).find(c.setting), std::string::npos) << x.what();
    }
  }
}

}  // namespace
}  // namespace apit8::grades
