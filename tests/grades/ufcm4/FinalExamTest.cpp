// The final exam: its formulas on both paths, the grade needed in it and the mean kept before the
// council, on in-memory records.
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

// Builds the formula columns of a case whose only fixed setting is the final exam's formula.
// `more` is taken by value, so inserting at its front changes this copy alone; left out, the list
// holds just that one column.
Colunas prova(const char* formula, Colunas more = {}) {
  more.insert(more.begin(), {"cmbOpProvaFinal", std::string(formula)});
  return more;
}

// Adds a factor for the mean (fm) and one for the exam (fp), both with the operator "*". With 2
// and 3, a mean of 5 and an exam of 7 give (5 × 2 + 7 × 3) / 5 = 6.2.
Colunas fatores(const char* formula, double fm, double fp, Colunas more = {}) {
  more.insert(more.begin(), {{"cmbOpProvaFinal", std::string(formula)}, {"cmbopfatormediafinal", std::string("*")},
                             {"edtfatormediafinal", fm}, {"cmbOpFatorProvaFinal", std::string("*")},
                             {"edtfatorprovafinal", fp}});
  return more;
}

// The means the exam starts from: points, weights, the annual and the final mean.
std::vector<std::pair<const char*, const char*>> medias(const char* pontos, const char* peso, const char* anual,
                                                        const char* final) {
  // Argument order matters, as all four are plain texts: "-1" stands for no grade and "" clears a
  // field. Nothing checks that pontos / peso equals the means, and some rows make them differ on
  // purpose to show which one the step reads.
  return {{"gpontos", pontos}, {"gpeso", peso}, {"gmedanual", anual}, {"gmediafinal", final}};
}

// The mean is taken from the points and weights: 50 / 10 = 5, then (7 + 5) / 2 = 6. The result
// goes to gmediafinal, and gmedanualapospfsemcon keeps it as it was before the council.
TEST(FinalExam, HalfOfTheMeanAndTheExam) {
  // With the division option at "N" the 5 points are themselves the mean, so the result is 6
  // again. One decimal: (7.5 + 4.6) / 2 = 6.05 becomes 6.1. School 65 uses annual mean × 10 /
  // weights: 60 / 10 = 6 gives 6.5, and 60 / 5 = 12 gives (8 + 12) / 2 = 10. Its council grade
  // then replaces gmediafinal only. Without an exam grade, points or weights, the final mean stays
  // as it came in.
  const CasoEtapa cases[] = {
      {"without factors", prova("(PF + MA) / 2"), {{"provafinal", 7}}, medias("50", "10", "5", "5"),
       {{"gmediafinal", "6"}, {"gmedanualapospfsemcon", "6"}}},
      {"comparing with the recovery mark", prova("(PF + MA) / 2, Comparando Com Med.Rec"), {{"provafinal", 7}},
       medias("50", "10", "5", "5"), {{"gmediafinal", "6"}}},
      {"with factors", fatores("(PF + MA) / 2", 2, 3), {{"provafinal", 7}}, medias("50", "10", "5", "5"),
       {{"gmediafinal", "6.2"}, {"gmedanualapospfsemcon", "6.2"}}},
      {"points total when not divided by the weights", prova("(PF + MA) / 2", {{"chkOPDividirTotPontosPeloPeso", std::string("N")}}),
       {{"provafinal", 7}}, medias("5", "10", "5", "5"), {{"gmediafinal", "6"}}},
      {"one decimal", prova("(PF + MA) / 2"), {{"provafinal", 7.5}}, medias("46", "10", "4.6", "4.6"),
       {{"gmediafinal", "6.1"}}},
      {"no exam grade", prova("(PF + MA) / 2"), {}, medias("50", "10", "5", "5"),
       {{"gmediafinal", "5"}, {"gmedanualapospfsemcon", ""}}},
      {"no points", prova("(PF + MA) / 2"), {{"provafinal", 7}}, medias("-1", "10", "-1", "-1"), {{"gmediafinal", "-1"}}},
      {"no weights", prova("(PF + MA) / 2"), {{"provafinal", 7}}, medias("50", "0", "5", "5"), {{"gmediafinal", "5"}}},
      {"school 65 starts from the annual mean times 10", prova("(PF + MA) / 2"), {{"provafinal", 7}},
       medias("50", "10", "6", "5"), {{"gmediafinal", "6.5"}}, 65},
      {"school 65 with weights of 5", prova("(PF + MA) / 2"), {{"provafinal", 8}}, medias("50", "5", "6", "5"),
       {{"gmediafinal", "10"}}, 65},
      {"school 65 council replaces the result", prova("(PF + MA) / 2", {{"cmb1cons", std::string("Substituir")}}),
       {{"provafinal", 7}, {"conselho1", 8}}, medias("50", "10", "5", "5"),
       {{"gmediafinal", "8"}, {"gmedanualapospfsemcon", "6"}}, 65},
      {"school 65 council of 5", prova("(PF + MA) / 2", {{"cmb1cons", std::string("Substituir")}}),
       {{"provafinal", 9}, {"conselho1", 5}}, medias("50", "10", "5", "5"),
       {{"gmediafinal", "5"}, {"gmedanualapospfsemcon", "7"}}, 65},
  };
  // Runs the exam step alone, so whatever earlier steps would have computed must come from the
  // case's own calculation fields.
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &P::provaFinal);
}

// The mean before the exam is 40 / 10 = 4. An exam of 6.8 gives 5.4, which is raised to 6; 11
// gives 7.5, which is lowered to 6; 5.8 gives 4.9, which is under 5 and stays.
TEST(FinalExam, SchoolTwentyThreeEndsAFinalMeanOfFiveOrMoreAtSix) {
  struct Case {
    double pf;
    const char* mean;
  } cases[] = {{6.8, "6"}, {5.8, "4.9"}, {11, "6"}, {8, "6"}};
  for (const auto& c : cases) {
    // The adjusted value is expected in both fields, so the change to 6 happens before the mean
    // without council is stored. The trailing 23 is the case's `cliente`.
    CasoEtapa k{"school 23", prova("(PF + MA) / 2"), {{"provafinal", c.pf}}, medias("40", "10", "4", "4"),
                {{"gmediafinal", c.mean}, {"gmedanualapospfsemcon", c.mean}}, 23};
    rodarEtapa(k, Caminho::Unidades, &P::provaFinal);
  }
  // Only on the unit path.
  CasoEtapa s{"school 23 by semesters", prova("(PF + MA) / 2", {{"chkOPDividirTotPontosPeloPeso", std::string("S")}}),
              {{"provafinal", 6.8}}, medias("40", "10", "4", "4"), {{"gmediafinal", "5.4"}}, 23};
  // The same 6.8 that ends at 6 on the unit path stays at (6.8 + 4) / 2 = 5.4 here. The case sets
  // the division option to "S" because the semester default does not divide points by weights.
  rodarEtapa(s, Caminho::Semestres, &P::provaFinal);
}

TEST(FinalExam, OtherFormulasOfTheUnitPath) {
  // "(TP + MA) / PESO" adds the exam grade to the points, (40 + 7) / 4 = 11.75, shown as 11.8 and
  // not capped at 10. "(TP + PF) / PESO" with factor 2 gives (18 + 7 × 2) / 4 = 8 and needs (6 × 4
  // - 18) / 2 = 3. "(PF /  3) + MA" gives 6 / 3 + 4.5 = 6.5 and needs (6 - 4.5) × 3 = 4.5. When
  // nothing is needed, the first of these two leaves gfaltouparapf empty and the second writes -1.
  const CasoEtapa cases[] = {
      {"+", prova("+"), {{"provafinal", 2}}, medias("40", "10", "4", "4"),
       {{"gmediafinal", "6"}, {"gmedanualapospfsemcon", "6"}}},
      {"+ without a mean", prova("+"), {{"provafinal", 2}}, medias("-1", "10", "-1", "-1"), {{"gmediafinal", "2"}}},
      {"Substituir", prova("Substituir"), {{"provafinal", 6.5}}, medias("40", "10", "4", "4"), {{"gmediafinal", "6.5"}}},
      {"(TP + MA) / PESO", prova("(TP + MA) / PESO"), {{"provafinal", 7}}, medias("40", "4", "10", "10"),
       {{"gmediafinal", "11.8"}, {"gmedanualapospfsemcon", "11.8"}}},
      {"(TP + PF) / PESO", prova("(TP + PF) / PESO", {{"edtfatorprovafinal", 2.0}}), {{"provafinal", 7}},
       medias("18", "4", "4.5", "4.5"), {{"gfaltouparapf", "3"}, {"gmediafinal", "8"}}},
      {"(TP + PF) / PESO without an exam", prova("(TP + PF) / PESO", {{"edtfatorprovafinal", 2.0}}), {},
       medias("18", "4", "4.5", "4.5"), {{"gfaltouparapf", "3"}, {"gmediafinal", "4.5"}}},
      {"(TP + PF) / PESO with enough points", prova("(TP + PF) / PESO", {{"edtfatorprovafinal", 2.0}}), {},
       medias("30", "4", "7.5", "7.5"), {{"gfaltouparapf", ""}}},
      {"(TP + PF) / PESO without a factor", prova("(TP + PF) / PESO"), {}, medias("18", "4", "4.5", "4.5"),
       {{"gfaltouparapf", "6"}}},
      {"(PF /  3) + MA", prova("(PF /  3) + MA"), {{"provafinal", 6}}, medias("18", "4", "4.5", "4.5"),
       {{"gfaltouparapf", "4.5"}, {"gmediafinal", "6.5"}}},
      {"(PF /  3) + MA passed", prova("(PF /  3) + MA"), {}, medias("28", "4", "7", "7"),
       {{"gfaltouparapf", "-1"}, {"gmediafinal", "7"}}},
      {"an unknown formula", prova("outra"), {{"provafinal", 9}}, medias("40", "10", "4", "4"), {{"gmediafinal", "4"}}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &P::provaFinal);
}

TEST(FinalExam, GradeNeeded) {
  // The grade needed aims at the final-exam mark 5, not the pass mark 6: (5 × 2 - 4 × 1) / 1 = 6.
  // The pass mark only decides whether an exam is needed, and -1 means it is not. Without the
  // factor operators the field is -1 even for a mean of 4.
  const CasoEtapa cases[] = {
      {"below the pass mark", fatores("(PF + MA) / 2", 1, 1), {}, medias("40", "10", "4", "4"), {{"gfaltouparapf", "6"}}},
      {"at the pass mark", fatores("(PF + MA) / 2", 1, 1), {}, medias("60", "10", "6", "6"), {{"gfaltouparapf", "-1"}}},
      // (5 × 5 - 4.2 × 2) / 3 = 5.5333: one decimal.
      {"one decimal", fatores("(PF + MA) / 2", 2, 3), {}, medias("42", "10", "4.2", "4.2"), {{"gfaltouparapf", "5.5"}}},
      {"without the factor option", prova("(PF + MA) / 2"), {}, medias("40", "10", "4", "4"), {{"gfaltouparapf", "-1"}}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &P::provaFinal);

  Engine t;
  t.formula.set("cmbOpProvaFinal", std::string("(PF + MA) / 2")).set("cmbOpFatorProvaFinal", std::string("*"));
  // The exam factor divides when the needed grade is worked out, so zero has to be refused as a
  // configuration error. The columns are set before make(), which builds the records.
  t.formula.set("edtfatorprovafinal", 0.0);
  Tfcm4& e = t.make();
  // The grade record holds no exam grade and no means were set, yet the bad factor is still
  // reported.
  EXPECT_THROW(P::provaFinal(e), EConfiguracaoFormula);
}

TEST(FinalExam, SemesterPath) {
  // With factors the divisor is their sum: (5 × 2 + 7 × 3) / 5 = 6.2. A formula known only to the
  // unit path leaves the final mean at 4 and gmedanualapospfsemcon at -1.
  const CasoEtapa cases[] = {
      {"divided by 2 without factors", prova("(PF + MA) / 2", {{"chkOPDividirTotPontosPeloPeso", std::string("S")}}),
       {{"provafinal", 7}}, medias("50", "10", "5", "5"), {{"gmediafinal", "6"}, {"gmedanualapospfsemcon", "6"}}},
      {"divided by the factors", fatores("(PF + MA) / 2", 2, 3, {{"chkOPDividirTotPontosPeloPeso", std::string("S")}}),
       {{"provafinal", 7}}, medias("50", "10", "5", "5"), {{"gmediafinal", "6.2"}}},
      {"other formulas do not exist", prova("+"), {{"provafinal", 2}}, medias("40", "10", "4", "4"),
       {{"gmediafinal", "4"}, {"gmedanualapospfsemcon", "-1"}}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Semestres, &P::provaFinal);
}

TEST(FinalExam, AGradeRecordWithoutFinalExamColumnsNeedsNone) {
  // A school without a final exam does not show provafinal nor recuperacao.
  const CasoEtapa c{"no provafinal", {}, {}, medias("50", "10", "5", "5"), {{"gmediafinal", "5"}}, 1, {},
                    {"provafinal", "recuperacao"}};
  // The default formula record has no final exam rule, so the step must get through without
  // reading either missing column, and the mean stays 5.
  rodarEtapa(c, Caminho::Unidades, &P::provaFinal);

  // A school whose formula asks for the exam must show its column.
  Engine t;
  t.formula.set("cmbOpProvaFinal", std::string("+"));
  t.nota.without("provafinal");
  Tfcm4& e = t.make();
  // Once a formula is chosen, the missing column has to surface as a database error instead of
  // passing for a student without an exam grade.
  EXPECT_THROW(P::provaFinal(e), db::EDatabaseError);
}

}  // namespace
}  // namespace apit8::grades
