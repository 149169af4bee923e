// The unit average after recovery: the unit rules, the semester rules and the rounding after.
#include <gtest/gtest.h>

#include "EngineSupport.h"

namespace apit8::grades {
namespace {

using testing::Engine;
using testing::g;
using P = Tfcm4Probe;

// One call of the recovery rule. A and B are kept apart because rules differ in which of them they
// compare, average or give back; most rows that do not test this use the same number for both.
struct Case {
  int u;
  const char* option;
  const char* A;  // average before recovery with the additional points
  const char* B;  // average before recovery
  double R;       // the unit's own recovery grade
  std::vector<std::pair<const char*, double>> nota;  // further grade-record fields
  const char* expected;
  // The default lies above the largest uncapped result, 5 + 8 = 13, so the cap acts only in the
  // row that sets 10.
  double maxima = 20;
};

void check(const Case& c) {
  SCOPED_TRACE(std::string("unit ") + std::to_string(c.u) + " '" + c.option + "' A=" + c.A);
  Engine t;
  // The rule goes into the column of unit 1 for every unit, so the rows for units 2, 3 and 4 also
  // show that they read it from there.
  t.formula.set("cmboprec1und", std::string(c.option)).set("notamaxima", c.maxima);
  // The factors 1 and 2 weigh average and recovery in the "*" rule, which makes the divisor 3.
  t.formula.set("edtfatormed" + std::to_string(c.u) + "und", 1.0).set("edtfatorrec" + std::to_string(c.u), 2.0);
  t.nota.set("REC" + std::to_string(c.u), c.R);
  // These fields are written after the unit's own recovery grade. For unit 1, REC2 is a separate
  // semester grade; for unit 2 it is the unit's own one, already set from R.
  for (const auto& [name, v] : c.nota) t.nota.set(name, v);
  Tfcm4& e = t.make();
  e.Calculo().set("gMed" + std::to_string(c.u) + "UndAntesDaRecPA", g(c.A));
  e.Calculo().set("gMed" + std::to_string(c.u) + "UndAntesDaRec", g(c.B));
  EXPECT_EQ(P::aposRec(e, c.u), g(c.expected));
}

// The "> entre" rule works from B: (5 + 8) / 2 = 6.5, and when the recovery does not help it gives
// back B = 7, not A = 7.5. With assessments 4, 6, 8 and recovery 7, replacing every lower one
// gives (7 + 7 + 8) / 3 = 7.3, replacing just the lowest gives (7 + 6 + 8) / 3 = 7. The rule with
// the limit of 6 can lower a grade: (8 + 9) / 2 = 8.5 becomes 6. An unknown rule text leaves the
// average alone.
TEST(UnitRecovery, UnitRules) {
  const Case cases[] = {
      {1, "+", "5", "5", 8, {}, "13"},
      {1, "+", "5", "5", 8, {}, "10", 10},  // the maximum grade caps it
      {1, "+/2", "5", "5", 8, {}, "6.5"},
      {1, ">", "5", "5", 8, {}, "8"},
      {1, ">", "9", "9", 8, {}, "9"},
      {1, "Substituir", "5", "5", 8, {}, "8"},
      {1, "+/2 se MédUndPósRec>6 MédUndPósRec=6", "5", "5", 9, {}, "6"},
      {1, "+/2 se MédUndPósRec>6 MédUndPósRec=6", "8", "8", 9, {}, "6"},
      {1, "+/2 se MédUndPósRec>6 MédUndPósRec=6", "4", "4", 5, {}, "4.5"},
      {1, "+/2 subs se maior", "7", "7", 5, {}, "7"},
      {1, "+/2 subs se maior", "5", "5", 8, {}, "6.5"},
      {1, "+/2", "7", "7", 5, {}, "6"},
      {1, "+/2", "5.5", "5.5", 6, {}, "5.8"},  // 5.75 rounded half away from zero
      {2, "REC+PROVA / 2", "5.5", "5", 8, {{"VA22", 6}}, "7"},
      {2, "REC+PROVA / 2", "5.5", "5", 8, {{"VA22", -1}}, "5.5"},  // (0 + 8) / 2 is not above B
      {1, "> entre MédUnd e MédUndPósRec", "5.5", "5", 8, {}, "6.5"},
      {1, "> entre MédUnd e MédUndPósRec", "7.5", "7", 5, {}, "7"},
      {1, "Substituir VA se menor que REC", "6", "6", 7, {{"VA10", 4}, {"VA11", 6}, {"VA12", 8}}, "7.3"},
      {1, "Subs a menor VA se menor que REC", "6", "6", 7, {{"VA10", 4}, {"VA11", 6}, {"VA12", 8}}, "7"},
      {1, "Subs a menor VA se menor que REC", "6", "6", 5, {{"VA10", 6}, {"VA11", 6}}, "6"},
      {1, "Substituir VA se menor que REC", "6", "6", 7, {}, "6"},  // nothing entered: A
      {1, "*", "5", "5", 8, {}, "7"},  // (5×1 + 8×2) / 3
      {1, "*", "9", "9", 5, {}, "9"},  // (9 + 10) / 3 = 6.3 is not above A
      {1, "qualquer outra", "5", "5", 8, {}, "5"},
  };
  for (const auto& c : cases) check(c);
}

// The unit's own recovery grade is checked before the rule is looked at, so even a REC2 of 9
// changes nothing while REC1 is -1.
TEST(UnitRecovery, NoRecoveryGradeLeavesTheAverageWhateverTheRule) {
  const Case cases[] = {
      {1, "Substituir", "5.5", "5", -1, {}, "5.5"},
      {1, "Subs Rec2 Quando > 1a e/ou 2a und", "5.5", "5", -1, {{"REC2", 9}}, "5.5"},
  };
  for (const auto& c : cases) check(c);

  Engine t;
  t.formula.set("cmboprec1und", std::string("Substituir"));
  // Here the field is missing from the record altogether, which must count the same as -1 and not
  // raise an error.
  t.nota.without("REC1");
  Tfcm4& e = t.make();
  e.Calculo().set("gMed1UndAntesDaRecPA", g("4.44"));
  EXPECT_EQ(P::aposRec(e, 1), g("4.44"));  // returned as it is, not rounded again
}

// Units 1 and 2 look at REC2, units 3 and 4 at REC4. The rows that compare with the "média"
// replace a 5 by 7 but leave 6 and 6.5, although 7 is higher. "média nota máxima" caps the new
// grade: 8 gives 6, while 5.5 stays 5.5. In "Und + Rec2 /2" the average uses A, (5 + 7) / 2 = 6,
// but a REC2 of 4.5 that does not beat A gives back B = 4.
TEST(UnitRecovery, SemesterRules) {
  const Case cases[] = {
      {1, "Subs Rec2 Quando > 1a e/ou 2a und", "5.5", "5.5", 6, {{"REC2", 7}}, "7"},
      {1, "Subs Rec2 Quando > 1a e/ou 2a und", "5.5", "5.5", 6, {{"REC2", -1}}, "5.5"},
      {1, "Subs UND Quando < REC Semestral", "7.5", "7.5", 6, {{"REC2", 7}}, "7.5"},
      {2, "Subs Rec2 Quando > 1a e/ou 2a und(Compara com a média)", "5", "5", 7, {}, "7"},
      {2, "Subs Rec2 Quando > 1a e/ou 2a und(Compara com a média)", "6.5", "6.5", 7, {}, "6.5"},
      {1, "Subs 1a e/ou 2a se rec2 > media (média nota máxima)", "5", "5", 6, {{"REC2", 8}}, "6"},
      {1, "Subs 1a e/ou 2a se rec2 > media (média nota máxima)", "5", "5", 6, {{"REC2", 5.5}}, "5.5"},
      {1, "Und + Rec2 /2 se Rec maior", "5", "4", 6, {{"REC2", 7}}, "6"},
      {1, "Und + Rec2 /2 se Rec maior", "5", "4", 6, {{"REC2", 4.5}}, "4"},
      {1, "Und + Rec2 /2 se Rec maior", "6.5", "4", 6, {{"REC2", 9}}, "6.5"},
      // The second semester compares with REC4; first-semester texts do not apply there.
      {3, "Subs Rec4 Quando > 3a e/ou 4a und", "5", "5", 6, {{"REC4", 8}}, "8"},
      {3, "Subs Rec2 Quando > 1a e/ou 2a und", "5", "5", 6, {{"REC4", 9}}, "5"},
      {4, "Subs UND Quando < REC Semestral", "5", "5", 8, {}, "8"},
      {3, "Subs Rec2 Quando > 1a e/ou 2a und(Compara com a média)", "5", "5", 6, {{"REC4", 7}}, "7"},
      {3, "Subs Rec4 Quando > 3a e/ou 4a und(Compara com a média)", "6", "6", 6, {{"REC4", 7}}, "6"},
  };
  for (const auto& c : cases) check(c);
}

TEST(UnitRecovery, FailuresOfTheConfiguration) {
  Engine t;
  // Both factors at 0 make the divisor of the "*" rule 0, which must be reported as a
  // configuration failure.
  t.formula.set("cmboprec1und", std::string("*")).set("edtfatormed1und", 0.0).set("edtfatorrec1", 0.0);
  t.nota.set("REC1", 8.0);
  Tfcm4& e = t.make();
  e.Calculo().set("gMed1UndAntesDaRecPA", g("5"));
  try {
    P::aposRec(e, 1);
    ADD_FAILURE() << "no failure";
  } catch (const EConfiguracaoFormula& x) {
    // The setting was stored in lower case, but the message names it in capitals.
    EXPECT_NE(std::string(x.what()).find("EDTFATORMED1UND"), std::string::npos) << x.what();
  }

  // "REC+PROVA / 2" reads the unit's third assessment without looking it up.
  Engine u;
  u.formula.set("cmboprec1und", std::string("REC+PROVA / 2"));
  // A missing VA12 raises a database error, unlike a missing recovery grade, which simply leaves
  // the average, and unlike an assessment of -1, which counts as 0.
  u.nota.set("REC1", 8.0).without("VA12");
  Tfcm4& f = u.make();
  EXPECT_THROW(P::aposRec(f, 1), db::EDatabaseError);
}

}  // namespace
}  // namespace apit8::grades
