// Points, weights and the annual and final mean on both paths, on in-memory records.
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

constexpr const char* kPesosTodos = "Soma dos pesos mesmo que não tenha nota digitada";
// With this option the divisor counts the typed units only: weights 2, 2, 3, 3 with unit 4 untyped
// give 7, not 10.
constexpr const char* kPesosDigitados = "Soma dos pesos das unidades que tem nota digitada";

// The order matters: the points step fills the fields that the means step then reads. Both are run
// as one step by each table below.
void pontosEMedias(Tfcm4& e) {
  P::pontos(e);
  P::medias(e);
}

// Weights 2, 2, 3, 3 and the given options.
std::vector<std::pair<const char*, Valor>> pesos2233(std::vector<std::pair<const char*, Valor>> more = {}) {
  // The weights add up to 10, which is the divisor behind the expected means.
  more.insert(more.begin(), {{"edtpeso1", 2LL}, {"edtpeso2", 2LL}, {"edtpeso3", 3LL}, {"edtpeso4", 3LL}});
  return more;
}

// Unit 4 has no grade. It is in the list to show whether its -1 leaks into a sum.
const std::vector<std::pair<const char*, const char*>> kNotas678 = {
    {"Nota1", "6"}, {"Nota2", "7"}, {"Nota3", "8"}, {"Nota4", "-1"}};

// With weights 2, 2, 3, 3 the unit points are 12, 14, 24 and -3. The -3 stays in its own field but
// is left out of the total, which is 50 and not 47. Then 50 / 10 = 5 with all weights, and 50 / 7
// = 7.14, rounded to 7.1, with those of the typed units. Without the division the mean is the
// total itself. The first council acts on the final mean alone: 22 / 4 = 5.5 stays as the annual
// mean while 5.5 + 0.5 = 6 becomes the final one.
TEST(Means, UnitPath) {
  const CasoEtapa cases[] = {
      {"all weights, points divided by the weights", pesos2233(), {}, kNotas678,
       {{"GPONTO1", "12"}, {"GPONTO2", "14"}, {"GPONTO3", "24"}, {"GPONTO4", "-3"}, {"gpeso", "10"},
        {"gpontos", "50"}, {"gmedanual", "5"}, {"gmediafinal", "5"}}},
      {"all weights, points total", pesos2233({{"chkOPDividirTotPontosPeloPeso", std::string("N")}}), {}, kNotas678,
       {{"gpeso", "10"}, {"gpontos", "50"}, {"gmedanual", "50"}, {"gmediafinal", "50"}}},
      {"weights of the typed units", pesos2233({{"cmbOpMediaAnual", std::string(kPesosDigitados)}}), {}, kNotas678,
       {{"gpeso", "7"}, {"gpontos", "50"}, {"gmedanual", "7.1"}, {"gmediafinal", "7.1"}}, 1, {1, 1, 1, 0}},
      {"no weight option: the weighted sum and no weights", pesos2233({{"cmbOpMediaAnual", std::string("")},
                                                                       {"chkOPDividirTotPontosPeloPeso", std::string("N")}}),
       {}, kNotas678, {{"gpeso", "0"}, {"gpontos", "0"}, {"gmedanual", "50"}, {"gmediafinal", "0"}}},
      {"no unit grade", {}, {}, {}, {{"gpontos", "0"}, {"gpeso", "4"}, {"gmedanual", "-1"}, {"gmediafinal", "-1"}}},
      {"unit of weight -1 counts once", {{"edtpeso4", -1LL}}, {},
       {{"Nota1", "6"}, {"Nota2", "6"}, {"Nota3", "6"}, {"Nota4", "9"}},
       {{"GPONTO4", "9"}, {"gpeso", "3"}, {"gpontos", "27"}}},
      {"first council added", {{"cmb1cons", std::string("+")}}, {{"conselho1", 0.5}},
       {{"Nota1", "5"}, {"Nota2", "6"}, {"Nota3", "6"}, {"Nota4", "5"}},
       {{"gmedanual", "5.5"}, {"gmediafinal", "6"}}},
      {"first council replaces", {{"cmb1cons", std::string("Substituir")}}, {{"conselho1", 7}},
       {{"Nota1", "5"}, {"Nota2", "6"}, {"Nota3", "6"}, {"Nota4", "5"}}, {{"gmedanual", "5.5"}, {"gmediafinal", "7"}}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &pontosEMedias);
}

// A council grade changes how the points are built, and the weights still count the unit without a
// grade: 6 + 7 + 8 = 21 over 4 gives 5.25, rounded to 5.3. In the pass-mark case the points come
// out as 24, so that 24 / 4 is exactly 6. The last case removes the conselho1 field from the
// record, and the points must be the same as when the field is there.
TEST(Means, CouncilGradesBuildThePointsFromTheWeights) {
  const CasoEtapa cases[] = {
      // A unit without a grade adds no points (not minus its weight).
      {"second council only", {{"cmb2cons", std::string("Substituir após tudo")}}, {{"conselho2", 5}}, kNotas678,
       {{"gpeso", "4"}, {"gpontos", "21"}, {"gmediafinal", "5.3"}}},
      {"council points by the grades of weighted units", pesos2233({{"cmb2cons", std::string("+")}}), {{"conselho1", 1}},
       kNotas678, {{"gpeso", "10"}, {"gpontos", "50"}, {"gmediafinal", "5"}}},
      {"first council with Substituir após tudo: the pass mark", {{"cmb2cons", std::string("Substituir após tudo")}},
       {{"conselho1", 4}}, kNotas678, {{"gpeso", "4"}, {"gpontos", "24"}, {"gmediafinal", "6"}}},
      {"council replacing unit 1 builds the points normally", {{"cmb1cons", std::string("Substituir 1ª Und apos Rec")}},
       {{"conselho1", 4}}, kNotas678, {{"gpeso", "4"}, {"gpontos", "21"}}},
      {"a grade record without the first council", {{"cmb2cons", std::string("Substituir após tudo")}},
       {{"conselho2", 5}}, kNotas678, {{"gpontos", "21"}}, 1, {}, {"conselho1"}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &pontosEMedias);
}

// When REC2 is above both first units it takes their place as one grade, so three values are
// divided by 3: (7 + 8 + 6) / 3 = 7. With REC2 at 5.5 it beats unit 1 but not unit 2, the rule
// does not apply, and the plain mean remains: 25 / 4 = 6.25, rounded to 6.3.
TEST(Means, RecoveryOfTheFirstSemesterWithUnitsThreeAndFour) {
  // The same option text is tried in the semester column and in the unit column, since either one
  // can switch the rule on.
  auto opcao = [](const char* coluna) {
    return std::vector<std::pair<const char*, Valor>>{{coluna, std::string("+ 3ª und +4ª und / 3 se > 1ª und e 2ª und")}};
  };
  // Only unit 4 varies between the cases. The averages before recovery repeat the grades of units
  // 1 and 2, so REC2 meets the same number whichever of the two is compared.
  const auto unidades = [](const char* n4) {
    return std::vector<std::pair<const char*, const char*>>{
        {"Nota1", "5"}, {"gMed1UndAntesDaRec", "5"}, {"Nota2", "6"}, {"gMed2UndAntesDaRec", "6"},
        {"Nota3", "8"}, {"Nota4", n4}};
  };
  const CasoEtapa cases[] = {
      {"semester option", opcao("cmbrec1sem"), {{"REC2", 7}}, unidades("6"),
       {{"gpontos", "21"}, {"gpeso", "3"}, {"gmedanual", "7"}, {"gmediafinal", "7"}}},
      {"unit option", opcao("cmboprec1und"), {{"REC2", 7}}, unidades("6"), {{"gmediafinal", "7"}}},
      // A unit without a grade adds nothing: (7 + 8) / 3, not (7 + 8 - 1) / 3.
      {"unit 4 without a grade", opcao("cmbrec1sem"), {{"REC2", 7}}, unidades("-1"),
       {{"gpontos", "15"}, {"gmediafinal", "5"}}},
      {"REC2 not above both units", opcao("cmbrec1sem"), {{"REC2", 5.5}}, unidades("6"),
       {{"gpeso", "4"}, {"gpontos", "25"}, {"gmediafinal", "6.3"}}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &pontosEMedias);
}

// An empty semester is left out of the mean rather than counted as 0: empty and 7 give 7, while 6
// and 7.5 give 6.75, rounded to 6.8. With no semester at all the mean is empty, but -1 for school
// 81.
TEST(Means, SemesterPath) {
  // In the points cases the weights still count unit 4 without a grade: 19 / 4 = 4.75, rounded to
  // 4.8. The recovery "+" adds REC2 to both first units, 4 + 2 = 6 each, so the total is 6 + 6 + 7
  // + 7 = 26 and the mean 6.5. For school 81 the first two cases differ only in the first
  // semester's average before recovery: 4 against 6 afterwards counts as recovered, 6 against 6
  // does not.
  const CasoEtapa cases[] = {
      {"one semester", {}, {}, {{"gm1semaposcon", ""}, {"gm2semaposcon", "7"}}, {{"gmediafinal", "7"}, {"gmedanual", "7"}}},
      {"two semesters", {}, {}, {{"gm1semaposcon", "6"}, {"gm2semaposcon", "7.5"}}, {{"gmediafinal", "6.8"}}},
      {"no semester", {}, {}, {{"gm1semaposcon", ""}, {"gm2semaposcon", "-1"}}, {{"gmediafinal", ""}, {"gmedanual", ""}}},
      {"points divided by the weights", {{"chkOPDividirTotPontosPeloPeso", std::string("S")}}, {},
       {{"gm1semaposcon", "6"}, {"gm2semaposcon", "7"}, {"Nota1", "5"}, {"Nota2", "7"}, {"Nota3", "7"}, {"Nota4", "-1"}},
       {{"GPONTO1", "5"}, {"GPONTO4", ""}, {"gpontos", "19"}, {"gpeso", "4"}, {"gmediafinal", "4.8"}}},
      {"points only of semesters with an average", {{"chkOPDividirTotPontosPeloPeso", std::string("S")}}, {},
       {{"gm1semaposcon", ""}, {"gm2semaposcon", "7"}, {"Nota1", "5"}, {"Nota2", "7"}, {"Nota3", "7"}, {"Nota4", "7"}},
       {{"GPONTO1", ""}, {"GPONTO2", ""}, {"GPONTO3", "7"}, {"gpontos", "14"}}},
      {"no positive points", {{"chkOPDividirTotPontosPeloPeso", std::string("S")}}, {},
       {{"gm1semaposcon", "5"}, {"gm2semaposcon", "-1"}}, {{"gpontos", "-1"}, {"gmediafinal", "-1"}}},
      {"recovered first semester by its points",
       {{"chkOPDividirTotPontosPeloPeso", std::string("S")}, {"cmbrec1sem", std::string("+")}}, {{"REC2", 2}},
       {{"gm1semaposcon", "6"}, {"gm2semaposcon", "7"}, {"Nota1", "4"}, {"Nota2", "4"}, {"Nota3", "7"}, {"Nota4", "7"}},
       {{"GPONTO1", "6"}, {"GPONTO2", "6"}, {"gpontos", "26"}, {"gmediafinal", "6.5"}}},
      {"school 81 with a recovered first semester", {}, {{"REC2", 6}},
       {{"gm1semaposcon", "6"}, {"gm1santesrec", "4"}, {"gm1saposrec", "6"}, {"edtRes3UndAntesDaRec", "7"}},
       {{"gmediafinal", "4.3"}, {"gmedanual", "4.3"}}, 81},
      {"school 81 without recovery", {}, {{"REC2", 6}},
       {{"gm1semaposcon", "6"}, {"gm1santesrec", "6"}, {"gm1saposrec", "6"}, {"edtRes3UndAntesDaRec", "7"}},
       {{"gmediafinal", "6"}}, 81},
      {"school 81 without semesters", {}, {}, {{"gm1semaposcon", ""}, {"gm2semaposcon", ""}}, {{"gmediafinal", "-1"}}, 81},
  };
  // These are the same two steps as in the tables above; only the path differs.
  for (const auto& c : cases) rodarEtapa(c, Caminho::Semestres, &pontosEMedias);
}

TEST(Means, AWeightSumOfZeroIsAFailureNamingTheSettings) {
  Engine t;
  // An empty weight option leaves the weight sum at 0. The unit table has the same setting with
  // the division switched off, where no failure follows; here the division setting is left alone.
  t.formula.set("cmbOpMediaAnual", std::string(""));
  Tfcm4& e = t.make();
  e.Calculo().set("Nota1", testing::g("6"));
  // The points step stays outside the try block: it must succeed, and an exception from it should
  // fail the test instead of passing for the expected one.
  P::pontos(e);
  try {
    P::medias(e);
    // Reached only if the means step returns normally, which would hide the bad configuration
    // behind some number.
    ADD_FAILURE() << "no failure";
  } catch (const EConfiguracaoFormula& x) {
    // The type alone is not enough: the message has to name the column so that the school can find
    // the setting.
    EXPECT_NE(std::string(x.what()).find("cmbOpMediaAnual"), std::string::npos) << x.what();
  }
}

}  // namespace
}  // namespace apit8::grades
