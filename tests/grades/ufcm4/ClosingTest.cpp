// The closing stage: the second council, the raising of a final mean just below the pass mark,
// what the student still lacks and needs in the final exam, absences and the points of each
// semester, on in-memory records.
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

// Joins the two steps in their order under one function, because rodarEtapa takes a single
// function pointer.
void recuperacaoEFechamento(Tfcm4& e) {
  P::recuperacao(e);
  P::fechamento(e);
}

// Starting values of the calculated fields. The defaults are 40 points over a weight of 10, a mean
// of 4; a case that passes other means without points keeps these 40 and 10, which matters where
// the missing points are computed.
std::vector<std::pair<const char*, const char*>> media(const char* anual, const char* final,
                                                       const char* pontos = "40", const char* peso = "10") {
  return {{"gpontos", pontos}, {"gpeso", peso}, {"gmedanual", anual}, {"gmediafinal", final}};
}

// The council adds 0.5 to 5.5 and gives 6. If both steps added it, the result would be 6.5, which
// is why they run together here, once for each path.
TEST(Closing, SecondCouncilIsAddedOnceOnEitherPath) {
  const CasoEtapa c{"cmb2Cons +", {{"cmb2cons", std::string("+")}}, {{"conselho2", 0.5}}, media("5.5", "5.5"),
                    {{"gmediafinal", "6"}}};
  rodarEtapa(c, Caminho::Unidades, &recuperacaoEFechamento);
  rodarEtapa(c, Caminho::Semestres, &recuperacaoEFechamento);
}

// The pass mark is the default edtmedanual of 6. A mean from the bound up to the mark is raised to
// 6: 5.5 is, 5.4 is not. The raise also needs that no recovery or final exam grade was typed and
// that annual and final mean agree. School 23 is the exception: its final mean rises after a
// recovery and with differing means, and its annual mean stays at 5.
TEST(Closing, RaisingAFinalMeanJustBelowThePassMark) {
  const std::vector<std::pair<const char*, Valor>> limite = {{"edtMedFinalIgualadaAposRec", 5.5}};
  const CasoEtapa cases[] = {
      {"nothing typed", limite, {}, media("5.7", "5.7"), {{"gmedanual", "6"}, {"gmediafinal", "6"}}},
      {"at the bound", limite, {}, media("5.5", "5.5"), {{"gmediafinal", "6"}}},
      {"below the bound", limite, {}, media("5.4", "5.4"), {{"gmediafinal", "5.4"}}},
      {"at the pass mark", limite, {}, media("6", "6"), {{"gmediafinal", "6"}}},
      {"after a recovery", limite, {{"recuperacao", 5}}, media("5.7", "5.7"), {{"gmediafinal", "5.7"}}},
      {"after a final exam", limite, {{"provafinal", 5}}, media("5.7", "5.7"), {{"gmediafinal", "5.7"}}},
      {"the two means differ", limite, {}, media("5.6", "5.7"), {{"gmedanual", "5.6"}, {"gmediafinal", "5.7"}}},
      {"no bound", {}, {}, media("5.7", "5.7"), {{"gmediafinal", "5.7"}}},
      {"a NULL bound is no bound", {{"edtMedFinalIgualadaAposRec", std::monostate{}}}, {}, media("5.7", "5.7"),
       {{"gmediafinal", "5.7"}}},
      {"school 23 after a recovery", limite, {{"recuperacao", 5}}, media("5", "5.7"),
       {{"gmedanual", "5"}, {"gmediafinal", "6"}}, 23},
      {"a grade record without the recovery columns", limite, {}, media("5.7", "5.7"), {{"gmediafinal", "6"}}, 1, {},
       {"recuperacao", "provafinal"}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &P::fechamento);
}

// Points lacking are pass mark times weight less points, spread over the weight of the units
// without a result: (6*10 - 40) / 4 = 5. With unit 4 at weight 0 it is (60 - 41) / 3 = 6.33, kept
// as 6.3. With two units done, (6*4 - 12) / 2 = 6. A surplus gives 0, not a negative number.
TEST(Closing, WhatTheStudentStillLacksAndNeeds) {
  // With these settings the final exam must bring (PF + MA) / 2 to the default edtmedprovafinal of
  // 5: for an annual mean of 4 that is 2*5 - 4 = 6.
  const std::vector<std::pair<const char*, Valor>> prova = {
      {"cmbOpProvaFinal", std::string("(PF + MA) / 2")}, {"cmbOpFatorProvaFinal", std::string("*")},
      {"edtfatorprovafinal", 1.0}, {"edtfatormediafinal", 1.0}};
  const CasoEtapa cases[] = {
      {"four units of weight 1 left", {}, {}, media("4", "4"), {{"gfaltouparama", "5"}}},
      {"enough points", {}, {}, media("7", "7", "70"), {{"gfaltouparama", "0"}}},
      {"one decimal", {{"edtpeso4", 0LL}}, {}, media("4.1", "4.1", "41"), {{"gfaltouparama", "6.3"}}},
      {"units with a result do not count", {}, {}, {{"gpontos", "12"}, {"gpeso", "4"}, {"edtRes1UndAntesDaRec", "6"},
                                                    {"edtRes2UndAntesDaRec", "6"}},
       {{"gfaltouparama", "6"}}},
      {"needed in the final exam", prova, {}, media("4", "4"), {{"gfaltouparapf", "6"}}},
      {"not needed at the pass mark", prova, {}, media("6", "6"), {{"gfaltouparapf", ""}}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &P::fechamento);

  // Settings the steps need.
  Engine t;
  // With all four unit weights at 0, fechamento reports a configuration error instead of giving a
  // result.
  for (int u = 1; u <= 4; ++u) t.formula.set("edtpeso" + std::to_string(u), 0LL);
  Tfcm4& e = t.make();
  EXPECT_THROW(P::fechamento(e), EConfiguracaoFormula);

  Engine u;
  u.formula.setNull("edtmedanual");
  Tfcm4& f = u.make();
  try {
    // A plain try block is used because the message matters as well as the type: it has to name
    // the setting at fault. The search respects case, so the spelling "edtMedAnual" is part of
    // what is checked.
    P::fechamento(f);
    ADD_FAILURE() << "no failure";
  } catch (const EConfiguracaoFormula& x) {
    EXPECT_NE(std::string(x.what()).find("edtMedAnual"), std::string::npos) << x.what();
  }
}

// Absences that were not typed are -1 and must not enter the sums: 1 + 2 gives 3 for the first
// semester, and the second stays empty instead of showing -2. Points follow the same rule: -1 and
// 7 give 7, and a semester with no grade at all stays at -1.
TEST(Closing, AbsencesAndSemesterPoints) {
  const CasoEtapa cases[] = {
      {"absences in the first semester only", {}, {{"falta1", 1}, {"falta2", 2}}, media("4", "4"),
       {{"gFalta1Sem", "3"}, {"gFalta2Sem", ""}, {"gFalta", "3"}}},
      {"a hundred absences keep every digit", {}, {{"falta3", 60}, {"falta4", 45}}, media("4", "4"),
       {{"gFalta2Sem", "105"}, {"gFalta", "105"}}},
      {"points of each semester", {}, {}, {{"Nota1", "-1"}, {"Nota2", "7"}, {"Nota3", "-1"}, {"Nota4", "-1"}},
       {{"gponto1sem", "7"}, {"gponto2sem", "-1"}}},
      {"result code is written", {}, {}, media("4", "4"), {{"gresultado", "EMC"}}},
  };
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &P::fechamento);
}

// --- The whole order, in memory -------------------------------------------------------------

TEST(Order, AFailureInTheSemesterStageLeavesTheRestOfTheComputationRunning) {
  // A formula record without the first semester's council option: semester 1 ends before its
  // council, semester 2 is not computed, and the final mean comes from semester 1 alone.
  Engine t;
  t.formula = testing::FormulaRecord::semestres();
  // Removing the column, unlike emptying it, makes reading the option fail, and that failure is
  // what the test needs.
  t.formula.without("cmb1ConselhoSemestre");
  t.nota.set("VA10", 5.0).set("VA20", 6.0).set("VA30", 7.0).set("VA40", 8.0).set("conselho1", 1.0);
  Tfcm4& e = t.make();
  // Runs the computation from the typed grades, beforePost first and calcFields after it, rather
  // than a single stage with prepared fields.
  P::beforePost(e);
  P::calcFields(e);
  // Semester 1 is (5 + 6) / 2 = 5.5. The typed council point of 1 is not added, because the stage
  // stops before it gets there.
  EXPECT_EQ(testing::campo(e, "gm1semaposcon"), "5.5");
  EXPECT_EQ(testing::campo(e, "gm2semaposcon"), "-1");
  EXPECT_EQ(testing::campo(e, "Nota4"), "8");
  EXPECT_EQ(testing::campo(e, "gmediafinal"), "5.5");
  // The closing stage still runs after the failure: it adds the unit grades 7 + 8 for the second
  // semester although that semester has no mean.
  EXPECT_EQ(testing::campo(e, "gponto2sem"), "15");
  EXPECT_TRUE(t.logged("cmb1ConselhoSemestre"));
}

TEST(Order, ANullRaisingBoundIsNoBound) {
  // Number settings of the formula record use -1 for "not set"; a NULL one is not set either
  // and raises nothing.
  const CasoEtapa c{"NULL bounds",
                    {{"edtmed1semigualadaantesrec", std::monostate{}}, {"edtmed1semigualadaaposrec", std::monostate{}},
                     {"edtmed2semigualadaantesrec", std::monostate{}}, {"edtmed2semigualadaaposrec", std::monostate{}}},
                    {},
                    {{"Nota1", "4"}, {"gMed1UndAntesDaRecPA", "4"}, {"Nota2", "5"}, {"gMed2UndAntesDaRecPA", "5"},
                     {"Nota3", "4"}, {"gMed3UndAntesDaRecPA", "4"}, {"Nota4", "4"}, {"gMed4UndAntesDaRecPA", "4"}},
                    {{"gm1santesrec", "4.5"}, {"gm1saposrec", "4.5"}, {"gm2santesrec", "4"}, {"gm2saposrec", "4"}}};
  // The semester means stay as computed, (4 + 5) / 2 = 4.5 and (4 + 4) / 2 = 4. The empty log
  // matters too: a stage that failed on a NULL would leave an entry there.
  EXPECT_TRUE(rodarEtapa(c, Caminho::Semestres, &P::semestres).empty());
}

}  // namespace
}  // namespace apit8::grades
