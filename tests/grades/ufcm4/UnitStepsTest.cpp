// The typed grades copied into the grade record, and the unit steps: the unit formula, the
// averages before recovery, the unit grade with its points, the weights and absences, and the
// rounding by the maximum grade. All on in-memory records.
#include <gtest/gtest.h>

#include "EngineSupport.h"

namespace apit8::grades {
namespace {

using testing::Engine;
using testing::g;
using P = Tfcm4Probe;

// Reads the field through asFloat, so tests compare grades by value and not by stored text: a
// typed 8.0 equals g("8").
Grade field(Engine& t, std::string_view name) {
  db::Field& f = t.nota.dataset().fieldByName(name);
  return Grade::fromDouble(f.asFloat());
}

// --- Typed grades into the grade record ------------------------------------------------------

TEST(BeforePost, CopiesTypedGradesIntoTheGradeRecord) {
  // An entry has four parts split by semicolons: mask, field name, value, and D for a typed grade
  // or C for a computed one.
  struct Case {
    const char* entry;
    const char* field;
    const char* expected;  // the field afterwards
  } cases[] = {
      {"##0.0;VA10;7.5;D", "VA10", "7.5"},
      {"##0.0;VA10;-1;D", "VA10", "-1"},
      {"##0.0;VA10;;D", "VA10", "-1"},
      {"##0.0;VA10;  ;D", "VA10", "-1"},
      {"##0.0;VA10;7,5;D", "VA10", "7.5"},
      {"##0.0; VA10; 8.0;D", "VA10", "8"},
      {"##0.0;VA10;9.5;C", "VA10", "4"},      // computed entries leave the record alone
      {"##0.0;VA10;abc;D", "VA10", "4"},      // an unreadable value is passed over
      {"##;falta1;3;D", "falta1", "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Engine t;
    // The record starts at 4, so each outcome can be told apart: 4 afterwards means the entry was
    // passed over, while -1 means a blank really overwrote the stored grade.
    t.nota.set("VA10", 4.0);
    Tfcm4& e = t.make();
    e.Digitada = {c.entry};
    P::beforePost(e);
    EXPECT_EQ(field(t, c.field), g(c.expected));
  }
}

// No entry is typed here, so the -1 cannot come from the typed list. The second field is compared
// as text because the stored value itself must be -1, not merely read as no grade.
TEST(BeforePost, BlankAndNullFieldsReadAsNoGrade) {
  Engine t;
  t.nota.setNull("VA11").setNull("NaoFezProvaFinal");
  Tfcm4& e = t.make();
  P::beforePost(e);
  EXPECT_EQ(field(t, "VA11"), Grade::none());
  EXPECT_EQ(t.nota.dataset().fieldByName("NaoFezProvaFinal").asString(), "-1");
}

TEST(BeforePost, LogsAnUnreadableValueAndNeverTouchesTheRecordsKey) {
  Engine t;
  Tfcm4& e = t.make();
  // Three entries that must not stop the call: a value with both a point and a comma, the key of
  // the record, and a field the record lacks. The first two must also leave a line in the log.
  e.Digitada = {"##0.0;VA10;1.5,0;D", "##;codigo;99;D", "##0.0;naoexiste;5;D"};
  P::beforePost(e);
  EXPECT_TRUE(t.logged("1.5,0"));
  EXPECT_TRUE(t.logged("codigo"));
  EXPECT_EQ(t.nota.dataset().fieldByName("codigo").asLargeInt(), 10);
  EXPECT_EQ(field(t, "VA10"), Grade::none());
}

// An entry with a part missing is an error of the list itself and throws, unlike an unreadable
// value in a well-formed entry, which is only logged.
TEST(BeforePost, AnEntryWithFewerThanFourFieldsFails) {
  Engine t;
  Tfcm4& e = t.make();
  e.Digitada = {"##0.0;VA10;7.5"};
  EXPECT_THROW(P::beforePost(e), EEntradaDigitada);
}

// --- Unit formula ----------------------------------------------------------------------------

TEST(UnitFormula, GroupsTheEnteredTermsTwoByTwoFromTheLeft) {
  // The formula text uses a decimal comma and writes an assessment as value*weight, but a recovery
  // as the bare value. The first two terms share a pair of brackets. The count is of entered
  // values, so a 0 raises it and a -1 does not.
  struct Case {
    std::vector<std::pair<const char*, double>> grades;
    const char* formula;
    const char* result;
    int count;
    const char* chkva13 = "S";
  } cases[] = {
      {{{"VA10", 7.5}}, "((7,5*1))", "7.5", 1},
      {{{"VA10", 7.5}, {"VA11", 8}}, "((7,5*1)+(8*1))", "15.5", 2},
      {{{"VA10", 7.5}, {"VA11", 8}, {"VA12", 6}}, "(((7,5*1)+(8*1))+(6*1))", "21.5", 3},
      {{{"VA10", 1}, {"VA11", 2}, {"VA12", 3}, {"VA13", 4}}, "(((1*1)+(2*1))+(3*1)+(4*1))", "10", 4},
      // Assessment recoveries count whatever the switch; 0 counts, -1 does not.
      {{{"VA10", 5}, {"VA10REC", 0}}, "((5*1)+(0))", "5", 2},
      {{{"VA10", 5}, {"VA10REC", -1}}, "((5*1))", "5", 1},
      {{{"VA15REC", 6.5}}, "((6,5))", "6.5", 1},
      // Switched off: left out even when entered.
      {{{"VA13", 9}}, "", "-1", 0, "N"},
      {{}, "", "-1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    Engine t;
    t.formula.set("chkva13", std::string(c.chkva13));
    for (const auto& [name, v] : c.grades) t.nota.set(name, v);
    Tfcm4& e = t.make();
    // The order matters: formula builds the text and counts the values, and the next two checks
    // read what that run left behind.
    EXPECT_EQ(P::formula(e, 1), g(c.result));
    EXPECT_EQ(P::ultimaFormula(e), c.formula);
    EXPECT_EQ(P::contador(e, 1), c.count);
  }
}

TEST(UnitFormula, UsesTheWeightsAndOperatorsOfTheFormulaRecord) {
  Engine t;
  // The weight numbers run one behind the assessments: edtpe1 weighs VA11 and edtpe2 weighs VA12.
  // The operator cmbopva11 stands in front of VA11, so the terms are 7.5*1 - 2*1.5 + 6*2.
  t.formula.set("edtpe2", 2.0).set("edtpe1", 1.5).set("cmbopva11", std::string("-"));
  t.nota.set("VA10", 7.5).set("VA11", 2.0).set("VA12", 6.0);
  Tfcm4& e = t.make();
  EXPECT_EQ(P::formula(e, 1), g("16.5"));  // 7.5 - 3 + 12
  EXPECT_EQ(P::ultimaFormula(e), "(((7,5*1)-(2*1,5))+(6*2))");
}

TEST(UnitFormula, AFormulaThatGivesNoNumberGivesNoGradeAndIsLogged) {
  Engine t;
  t.formula.set("cmbopva11", std::string(">"));  // a comparison: True or False
  t.nota.set("VA10", 7.0).set("VA11", 8.0);
  Tfcm4& e = t.make();
  EXPECT_EQ(P::formula(e, 1), Grade::none());
  // The count tells how many values were entered, so it stays 2 although the evaluation gave no
  // grade.
  EXPECT_EQ(P::contador(e, 1), 2);
  EXPECT_TRUE(t.logged("unidade 1"));

  // A fresh engine keeps the records and log of the first case out of this one. Division by zero
  // must end as no grade, not as an exception that reaches the caller.
  Engine u;
  u.formula.set("cmbopva11", std::string("/"));
  u.nota.set("VA10", 7.0).set("VA11", 0.0);
  Tfcm4& f = u.make();
  EXPECT_EQ(P::formula(f, 1), Grade::none());  // 7 / 0 inside the evaluator
}

TEST(UnitFormula, CouncilGradeAddsToUnitThreeAndPassesTheExcessBack) {
  Engine t;
  t.formula.set("cmb1cons", std::string("+ e Substituir 3ª Und"));
  t.nota.set("VA30", 9.0).set("conselho1", 2.0);
  Tfcm4& e = t.make();
  // The sum of unit 2 is set by hand because the excess of unit 3 is added to it. The council
  // grade makes 9 + 2 = 11; the 1 above 10 goes back, so unit 2 rises from 6 to 7 while unit 3
  // still returns the full 11.
  e.Calculo().set("edtRes2UndAntesDaRec", g("6"));
  EXPECT_EQ(P::formula(e, 3), g("11"));
  EXPECT_EQ(e.Calculo().grade("edtRes2UndAntesDaRec"), g("7"));

  // Unit 4 with the unit-4 option; no council grade changes nothing.
  Engine u;
  u.formula.set("cmb1cons", std::string("+ e Substituir 4ª Und"));
  u.nota.set("VA40", 8.0).set("conselho1", 1.0);
  Tfcm4& f = u.make();
  f.Calculo().set("edtRes3UndAntesDaRec", g("5"));
  // 8 + 1 = 9 stays within 10, so there is no excess and unit 3 keeps its 5.
  EXPECT_EQ(P::formula(f, 4), g("9"));
  EXPECT_EQ(f.Calculo().grade("edtRes3UndAntesDaRec"), g("5"));

  // A grade record without conselho1 gives the unit no grade.
  Engine w;
  w.formula.set("cmb1cons", std::string("+ e Substituir 3ª Und"));
  w.nota.set("VA30", 9.0).without("conselho1");
  Tfcm4& h = w.make();
  // Here the missing column only costs the unit its grade; notaUnidade throws for the same missing
  // column.
  EXPECT_EQ(P::formula(h, 3), Grade::none());
}

// --- Averages before recovery ----------------------------------------------------------------

TEST(UnitAverage, FormsTheAverageByTheSchoolsOption) {
  // D divides the sum by the count, so 20 over 3 gives 6.7. Min2 divides by 3 for three values but
  // by 2 for two or four, so 24 with four values gives 12. The slash divides by edtfator1, where
  // -1 means no division, and an empty option keeps the sum.
  struct Case {
    const char* option;
    const char* sum;
    int count;
    double fator;
    const char* expected;
  } cases[] = {
      {"D", "21", 3, -1, "7"},        {"D", "20", 3, -1, "6.7"},   {"Min2", "21", 3, -1, "7"},
      {"Min2", "15", 2, -1, "7.5"},   {"Min2", "24", 4, -1, "12"},
      {"/", "20", 2, 4, "5"},         {"/", "20", 2, -1, "20"},     {"", "14", 2, -1, "14"},
      {"D", "-1", 0, -1, "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.sum);
    Engine t;
    // The maximum of 30 keeps results such as 12, 14 and 20 from being capped, so the cases show
    // the division alone.
    t.formula.set("cmbopmed1undantrec", std::string(c.option)).set("edtfator1", c.fator).set("notamaxima", 30.0);
    Tfcm4& e = t.make();
    e.Calculo().set("edtRes1UndAntesDaRec", g(c.sum));
    // media works from the sum and the count that formula normally leaves behind. Both are set by
    // hand so that this step is tested alone.
    P::setContador(e, 1, c.count);
    EXPECT_EQ(P::media(e, 1), g(c.expected));
  }
}

TEST(UnitAverage, AUnitRecoveryCountsAsAnEnteredValueWhenNothingElseWas) {
  Engine t;
  t.nota.set("REC1", 6.0);
  Tfcm4& e = t.make();
  // media itself raises the count from 0 to 1 because REC1 is entered. The sum is still -1, so the
  // average remains no grade in spite of the recovery's 6.
  EXPECT_EQ(P::media(e, 1), Grade::none());  // -1 / 1
  EXPECT_EQ(P::contador(e, 1), 1);
}

TEST(UnitAverage, ADivisorOfZeroInTheFormulaRecordIsAFailureNamingTheSetting) {
  // The empty optional stands for a null column. Both it and 0 must fail, whereas a divisor of -1
  // is a valid way to ask for no division.
  for (std::optional<double> fator : {std::optional<double>(0.0), std::optional<double>()}) {
    Engine t;
    t.formula.set("cmbopmed1undantrec", std::string("/"));
    if (fator) t.formula.set("edtfator1", *fator);
    else t.formula.setNull("edtfator1");
    Tfcm4& e = t.make();
    e.Calculo().set("edtRes1UndAntesDaRec", g("14"));
    P::setContador(e, 1, 2);
    // The message has to be checked as well as the type, hence the try block; ADD_FAILURE catches
    // the case where nothing is thrown.
    try {
      P::media(e, 1);
      ADD_FAILURE() << "no failure";
    } catch (const EConfiguracaoFormula& x) {
      // The search is case-sensitive: the message must spell the setting edtFator1, although the
      // record is set here under a lower-case name.
      EXPECT_NE(std::string(x.what()).find("edtFator1"), std::string::npos) << x.what();
    }
  }
}

TEST(UnitAverage, AdditionalPointsBeforeRecovery) {
  // No grade counts as 0 when points are added, so -1 with 0.5 gives 0.5 and not -0.5. Points of
  // -1 add nothing, and 9.8 + 0.5 is capped at 10.
  struct Case {
    const char* avg;
    int count;
    double pa;
    const char* expected;
  } cases[] = {{"6", 2, 0.5, "6.5"}, {"-1", 0, 0.5, "0.5"}, {"6", 2, -1, "6"}, {"9.8", 1, 0.5, "10"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.avg);
    Engine t;
    t.nota.set("PA11", c.pa);
    Tfcm4& e = t.make();
    e.Calculo().set("gMed1UndAntesDaRec", g(c.avg));
    P::setContador(e, 1, c.count);
    EXPECT_EQ(P::mediaPA(e, 1), g(c.expected));
  }
  // Nothing entered and no extra points: the average stays no grade.
  Engine t;
  Tfcm4& e = t.make();
  EXPECT_EQ(P::mediaPA(e, 1), Grade::none());
}

// --- Unit grade ------------------------------------------------------------------------------

TEST(UnitGrade, AddsPointsAfterRecoveryAndCollectsTheUnitsPoints) {
  Engine t;
  t.formula.set("edtpeso2", 3LL);
  t.nota.set("PA22", 0.5);
  Tfcm4& e = t.make();
  e.Calculo().set("gMed2UndAposRecSemPA", g("7"));
  e.Calculo().set("yMedAnual", g("12"));
  // One entered value is needed for the points after recovery to count. Without this line PA22
  // would be ignored and the unit would stay at 7.
  P::setContador(e, 2, 1);
  // The grade is 7 + 0.5 = 7.5. Its weight of 3 makes 22.5 points, and the running sum goes from
  // 12 to 34.5.
  EXPECT_EQ(P::notaUnidade(e, 2), g("7.5"));
  EXPECT_EQ(e.Calculo().grade("GPONTO2"), g("22.5"));
  EXPECT_EQ(e.Calculo().grade("yMedAnual"), g("34.5"));
}

// A unit without a grade must leave both its points and the running sum at no grade. The first
// real grade then starts the sum from 0, giving 8 and not 7.
TEST(UnitGrade, NoGradeGetsNoPointsAndTheRunningSumStartsFromNoGrade) {
  Engine t;
  Tfcm4& e = t.make();
  EXPECT_EQ(P::notaUnidade(e, 1), Grade::none());
  EXPECT_TRUE(e.Calculo().fieldByName("GPONTO1").isNoGrade());
  EXPECT_TRUE(e.Calculo().fieldByName("yMedAnual").isNoGrade());

  e.Calculo().set("gMed3UndAposRecSemPA", g("8"));
  EXPECT_EQ(P::notaUnidade(e, 3), g("8"));
  EXPECT_EQ(e.Calculo().grade("yMedAnual"), g("8"));  // z(-1) + 8
}

// The count is left at 0 on purpose, so the point in PA12 is not added and the grade stays 5
// instead of 6. The second digit tells the points apart: PA11 is used before recovery, PA12 after
// it.
TEST(UnitGrade, PointsAfterRecoveryNeedAnEnteredValue) {
  Engine t;
  t.nota.set("PA12", 1.0);
  Tfcm4& e = t.make();
  e.Calculo().set("gMed1UndAposRecSemPA", g("5"));
  EXPECT_EQ(P::notaUnidade(e, 1), g("5"));
}

TEST(UnitGrade, CouncilGradeReplacesUnitOne) {
  Engine t;
  t.formula.set("cmb1cons", std::string("Substituir 1ª Und apos Rec"));
  t.nota.set("conselho1", 6.0);
  Tfcm4& e = t.make();
  e.Calculo().set("gMed1UndAposRecSemPA", g("4.5"));
  // The council grade takes the place of the 4.5; it is neither added to it nor averaged with it.
  EXPECT_EQ(P::notaUnidade(e, 1), g("6"));

  Engine u;
  u.formula.set("cmb1cons", std::string("Substituir 1ª Und apos Rec"));
  u.nota.without("conselho1");
  Tfcm4& f = u.make();
  EXPECT_THROW(P::notaUnidade(f, 1), db::EDatabaseError);
}

TEST(UnitWeights, WeightOfTheUnitsWithoutAResult) {
  Engine t;
  t.formula.set("edtpeso1", 2LL).set("edtpeso2", 2LL).set("edtpeso3", 3LL).set("edtpeso4", 3LL);
  Tfcm4& e = t.make();
  e.Calculo().set("edtRes1UndAntesDaRec", g("7"));
  e.Calculo().set("edtRes2UndAntesDaRec", g("8"));
  // Units 3 and 4 have no result yet, so their weights add up to 3 + 3 = 6.
  EXPECT_EQ(P::pesoUnidadesSemNota(e), 6);
  e.Calculo().set("edtRes3UndAntesDaRec", g("7"));
  e.Calculo().set("edtRes4UndAntesDaRec", g("8"));
  // With a result in all four units the answer is not 0 but the weight of the last one, 3.
  EXPECT_EQ(P::pesoUnidadesSemNota(e), 3);

  Engine u;
  u.formula.set("edtpeso1", 2LL).set("edtpeso2", 4LL).set("edtpeso3", 0LL).set("edtpeso4", 0LL);
  Tfcm4& f = u.make();
  for (int i = 1; i <= 4; ++i) f.Calculo().set("edtRes" + std::to_string(i) + "UndAntesDaRec", g("5"));
  // Units 3 and 4 weigh 0, so the search for the last weight goes back to unit 2 and gives 4.
  EXPECT_EQ(P::pesoUnidadesSemNota(f), 4);  // the last unit with a weight
}

// The first semester takes falta1 and falta2, the second falta3 and falta4. A -1 is skipped, so
// the first gives 3 and not 2, and the missing falta4 must not raise an error.
TEST(UnitAbsences, SemesterAbsencesCountOnlyPositiveFieldsThatExist) {
  Engine t;
  t.nota.set("falta1", 3.0).set("falta2", -1.0).set("falta3", 2.0).without("falta4");
  Tfcm4& e = t.make();
  EXPECT_EQ(P::faltas1Sem(e), 3);
  EXPECT_EQ(P::faltas2Sem(e), 2);
}

// --- Rounding by the maximum grade -----------------------------------------------------------

TEST(Rounding, RoundsToOneDecimalAndCapsAtTheYearsMaximum) {
  // The value is rounded and also capped: 7.25 becomes 7.3, while 8.6 under a maximum of 8 becomes
  // 8. An empty maxima stands for a null column.
  struct Case {
    const char* in;
    std::optional<double> maxima;
    const char* out;
  } cases[] = {
      {"10.4", 10.0, "10"}, {"7.25", 10.0, "7.3"}, {"-1", 10.0, "-1"}, {"8.6", 8.0, "8"},
      // A year without a maximum grade counts as 10, not 0.
      {"7.5", std::nullopt, "7.5"}, {"12", std::nullopt, "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    Engine t;
    if (c.maxima) t.formula.set("notamaxima", *c.maxima);
    else t.formula.setNull("notamaxima");
    Tfcm4& e = t.make();
    EXPECT_EQ(P::arredondarNota(e, g(c.in), "chknota1arrend"), g(c.out));
    // The log line is wanted exactly when the maximum is missing, so a year that has one must not
    // mention it.
    EXPECT_EQ(t.logged("notamaxima"), !c.maxima.has_value());
  }
}

TEST(Rounding, TheMissingMaximumIsLoggedOnce) {
  Engine t;
  t.formula.setNull("notamaxima");
  Tfcm4& e = t.make();
  P::arredondarNota(e, g("5"), "chknota1arrend");
  P::arredondarNota(e, g("6"), "chknota2arrend");
  // The two calls use different flag columns on one engine, so the single line must hold for the
  // whole engine and not for each flag. The size check also rules out other log lines.
  EXPECT_EQ(t.logs.size(), 1u);
}

// A null maximum has a fallback, but a flag column that the record lacks is an error and must
// throw.
TEST(Rounding, AMissingFlagColumnFails) {
  Engine t;
  t.formula.without("chknota2arrend");
  Tfcm4& e = t.make();
  EXPECT_THROW(P::arredondarNota(e, g("5"), "chknota2arrend"), db::EDatabaseError);
}

// --- The unit stage --------------------------------------------------------------------------

TEST(UnitStage, RunsTheFiveStepsForEachWeightedUnitOnBothPaths) {
  for (const bool semestres : {false, true}) {
    SCOPED_TRACE(semestres ? "semester path" : "unit path");
    Engine t;
    // This replaces the whole formula record, so it has to come before the weights are set below.
    if (semestres) t.formula = testing::FormulaRecord::semestres();
    t.formula.set("edtpeso3", -1LL).setNull("edtpeso4").set("edtpeso2", 2LL);
    // VA30 is filled in so that the empty unit 3 can only be due to its weight, not to a missing
    // grade.
    t.nota.set("VA10", 7.0).set("VA11", 8.0).set("VA12", 6.0).set("VA20", 5.0).set("VA30", 9.0);
    Tfcm4& e = t.make();
    P::unidades(e);
    const TCalculo& c = e.Calculo();
    EXPECT_EQ(c.grade("edtRes1UndAntesDaRec"), g("21"));
    EXPECT_EQ(c.grade("gMed1UndAntesDaRec"), g("7"));
    EXPECT_EQ(c.grade("Nota1"), g("7"));
    EXPECT_EQ(c.grade("GPONTO1"), g("7"));
    EXPECT_EQ(c.grade("Nota2"), g("5"));
    EXPECT_EQ(c.grade("GPONTO2"), g("10"));
    // Unit 1 gives 21 / 3 = 7 with weight 1, and unit 2 gives 5 * 2 = 10 points, so the sum over
    // both is 17.
    EXPECT_EQ(c.grade("yMedAnual"), g("17"));
    // Weight -1 and an empty weight: the unit is not computed.
    EXPECT_TRUE(c.fieldByName("edtRes3UndAntesDaRec").isNoGrade());
    EXPECT_TRUE(c.fieldByName("Nota3").isNoGrade());
    EXPECT_TRUE(c.fieldByName("Nota4").isNoGrade());
    // The count stays 0 although VA30 is entered, which shows that the formula step was not run
    // for this unit.
    EXPECT_EQ(P::contador(e, 3), 0);
  }
}

// No step is run here: a newly made engine must already hold -1 everywhere, because the steps read
// -1 as no grade and a leftover 0 would count as a real one.
TEST(UnitStage, ResetSetsEveryFieldToMinusOne) {
  Engine t;
  Tfcm4& e = t.make();
  for (const TCampoCalculo& c : e.Calculo()) {
    SCOPED_TRACE(c.nome());
    EXPECT_EQ(c.asString(), "-1");
  }
}

}  // namespace
}  // namespace apit8::grades
