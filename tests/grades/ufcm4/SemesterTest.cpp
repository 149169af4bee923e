// The semester averages before recovery, after the semester recovery and after the council, on
// both paths, on in-memory records.
#include <gtest/gtest.h>

#include "EngineSupport.h"

namespace apit8::grades {
namespace {

using testing::Caminho;
using testing::CasoEtapa;
using testing::rodarEtapa;

constexpr const char* kMetade1 = "Somar 1ª e 2ª unidades, depois dividir por 2";
// Divides by the number of typed values, which a case passes in its list of counts, and not by a
// fixed 2.
constexpr const char* kQtde1 = "Somar 1ª e 2ª unidades, div qte digitadas";
constexpr const char* kQtde2 = "Somar 3ª e 4ª unidades, div qte digitadas";
// Multiplies each unit grade by its weight and divides by edtpeso3 + edtpeso4, so a weight sum of
// 0 has no result.
constexpr const char* kPesos2 = "Somar 3ª e 4ª unidades, div pela soma dos pesos 3 e 4";

// Runs the semester stage on the path that averages the year by semesters. It drops the log
// entries rodarEtapa returns, so a case that ends the stage early is judged by its fields alone;
// tests about logging call rodarEtapa themselves.
void semestres(const CasoEtapa& c) { rodarEtapa(c, Caminho::Semestres, &Tfcm4Probe::semestres); }

// Units 1 and 2 (and 3 and 4) with grades and averages.
std::vector<std::pair<const char*, const char*>> unidades(
    const char* n1, const char* n2, const char* n3 = "-1", const char* n4 = "-1",
    std::vector<std::pair<const char*, const char*>> more = {}) {
  // Gives the unit grade and the average before recovery the same number, which suits cases where
  // it doesn't matter which of them a formula reads. Cases that must tell them apart list the
  // fields themselves. A value of -1 means the unit has no grade.
  std::vector<std::pair<const char*, const char*>> v = {
      {"Nota1", n1}, {"gMed1UndAntesDaRecPA", n1}, {"Nota2", n2}, {"gMed2UndAntesDaRecPA", n2},
      {"Nota3", n3}, {"gMed3UndAntesDaRecPA", n3}, {"Nota4", n4}, {"gMed4UndAntesDaRecPA", n4}};
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

// Covers how the first average is formed and when it is raised to the pass mark. In the expected
// values an empty text is an average that was emptied, while "-1" is one the stage did not write.
TEST(Semester, FirstSemesterFormulas) {
  // The halving case is 6.75, rounded to 6.8. In the count cases unit 2 has no grade and adds 0:
  // counts {1, 0} give 6 / 1 = 6 and {1, 1} give 6 / 2 = 3. With additional points the result is
  // (6 + 8) / 2 = 7, not (5 + 7) / 2 = 6. For raising, 5.75 rounds to 5.8, reaches 5.5 and becomes
  // 6, while 5.25 rounds to 5.3 and stays. After recovery, (4.5 + 6) / 2 = 5.3 reaches 5.0 and
  // becomes 6.
  const CasoEtapa cases[] = {
      {"halving rounds half away from zero", {}, {}, unidades("6", "7.5"),
       {{"gm1santesrec", "6.8"}, {"gm1saposrec", "6.8"}, {"gm1semaposcon", "6.8"}}},
      {"count formula with one typed value divides by 1",
       {{"cmbformula1semestre", std::string(kQtde1)}}, {}, unidades("6", "-1"),
       {{"gm1santesrec", "6"}, {"gm1saposrec", "6"}}, 1, {1, 0}},
      {"count formula with two typed values divides by 2",
       {{"cmbformula1semestre", std::string(kQtde1)}}, {}, unidades("6", "-1"),
       {{"gm1santesrec", "3"}}, 1, {1, 1}},
      {"the averages with the additional points count, not the unit grades", {}, {},
       {{"Nota1", "5"}, {"gMed1UndAntesDaRecPA", "6"}, {"Nota2", "7"}, {"gMed2UndAntesDaRecPA", "8"}},
       {{"gm1santesrec", "7"}}},
      {"no unit grade empties the averages", {}, {}, unidades("-1", "-1"),
       {{"gm1santesrec", ""}, {"gm1saposrec", ""}, {"gm1semaposcon", ""}}},
      {"no unit grade with a raising bound above 0", {{"edtmed1semigualadaaposrec", 4.0}}, {},
       unidades("-1", "-1"), {{"gm1saposrec", ""}, {"gm1semaposcon", ""}}},
      // An empty average reads 0 in the raising test: a bound of 0 raises it to the pass mark.
      {"no unit grade with a raising bound of 0", {{"edtmed1semigualadaaposrec", 0.0}}, {},
       unidades("-1", "-1"), {{"gm1santesrec", ""}, {"gm1saposrec", "6"}, {"gm1semaposcon", "6"}}},
      {"the greater unit", {{"cmbformula1semestre", std::string("É a maior nota entre a 1ª e 2ª unidades")}},
       {}, unidades("5", "7.5"), {{"gm1santesrec", "7.5"}, {"gm1saposrec", "-1"}, {"gm1semaposcon", "-1"}}},
      {"a single blank empties the average before recovery", {{"cmbformula1semestre", std::string(" ")}}, {},
       unidades("5", "7"), {{"gm1santesrec", ""}, {"gm1saposrec", "-1"}}},
      {"an unknown formula leaves -1", {{"cmbformula1semestre", std::string("outra")}}, {},
       unidades("5", "7"), {{"gm1santesrec", "-1"}, {"gm1saposrec", "-1"}}},
      {"raising before recovery", {{"edtmed1semigualadaantesrec", 5.5}}, {}, unidades("5", "6.5"),
       {{"gm1santesrec", "6"}, {"gm1saposrec", "6"}}},
      {"below the raising bound", {{"edtmed1semigualadaantesrec", 5.5}}, {}, unidades("5", "5.5"),
       {{"gm1santesrec", "5.3"}}},
      {"raising after recovery", {{"edtmed1semigualadaaposrec", 5.0}, {"cmbrec1sem", std::string("+ e divide por 2")}},
       {{"REC2", 6}}, unidades("4", "5"), {{"gm1santesrec", "4.5"}, {"gm1saposrec", "6"}}},
  };
  // The greater-unit, single-blank and unknown formulas leave the later first-semester averages at
  // "-1", so the copy from one average to the next is part of the averaging formulas and not a
  // general last step.
  for (const auto& c : cases) semestres(c);
}

// Most cases start from units 4 and 5, an average of 4.5, and change only the recovery option and
// REC2. The average before recovery has to survive: Substituir still reports 4.5 there.
TEST(Semester, FirstSemesterRecovery) {
  // Builds a formula override holding just the recovery option, so the first-semester formula
  // stays that of the base record.
  auto rec = [](const char* option) {
    return std::vector<std::pair<const char*, testing::Valor>>{{"cmbrec1sem", std::string(option)}};
  };
  // Adding gives 4.5 + 2 = 6.5, halving (4.5 + 7) / 2 = 5.75, rounded to 5.8. The formula on the
  // unit grades reads two sources: 6 before recovery comes from the averages 4 and 8, 7.5 after it
  // from the unit grades 7 and 8. The factors give (7 × 2 + 4 × 1) / 3 = 6, and with REC2 at 2 the
  // 2.7 is below 4, so 4 stays. The raised-only halving likewise refuses (4.5 + 3) / 2 = 3.8.
  const CasoEtapa cases[] = {
      {"+", rec("+"), {{"REC2", 2}}, unidades("4", "5"), {{"gm1saposrec", "6.5"}}},
      {"+ e divide por 2", rec("+ e divide por 2"), {{"REC2", 7}}, unidades("4", "5"), {{"gm1saposrec", "5.8"}}},
      {"> keeps a greater average", rec(">"), {{"REC2", 4}}, unidades("4", "5"), {{"gm1saposrec", "4.5"}}},
      {"> takes an equal recovery grade", rec(">"), {{"REC2", 4.5}}, unidades("4", "5"), {{"gm1saposrec", "4.5"}}},
      {"> takes a greater recovery grade", rec(">"), {{"REC2", 7}}, unidades("4", "5"), {{"gm1saposrec", "7"}}},
      {"Substituir replaces the unit grades too", rec("Substituir"), {{"REC2", 6.5}}, unidades("4", "5"),
       {{"gm1santesrec", "4.5"}, {"gm1saposrec", "6.5"}, {"Nota1", "6.5"}, {"Nota2", "6.5"}}},
      {"semester formula on the unit grades", rec("Subs Rec2 Quando > 1a e/ou 2a und"), {{"REC2", 7}},
       {{"Nota1", "7"}, {"gMed1UndAntesDaRecPA", "4"}, {"Nota2", "8"}, {"gMed2UndAntesDaRecPA", "8"}},
       {{"gm1santesrec", "6"}, {"gm1saposrec", "7.5"}}},
      {"factors", {{"cmbrec1sem", std::string("1º Sem + Rec / Fator")}, {"cmbOPFatorRec1Sem", std::string("*")},
                   {"edtFatorRec1Sem", 2.0}, {"cmbOPFatorMed1Sem", std::string("*")}, {"edtFatorMed1Sem", 1.0}},
       {{"REC2", 7}}, unidades("4", "4"), {{"gm1saposrec", "6"}}},
      {"factors never lower the average",
       {{"cmbrec1sem", std::string("1º Sem + Rec / Fator")}, {"cmbOPFatorRec1Sem", std::string("*")},
        {"edtFatorRec1Sem", 2.0}, {"cmbOPFatorMed1Sem", std::string("*")}, {"edtFatorMed1Sem", 1.0}},
       {{"REC2", 2}}, unidades("4", "4"), {{"gm1saposrec", "4"}}},
      // (7 × 2 + 4.3 × 1) / 3 = 6.1: one decimal, as every derived grade.
      {"factors give one decimal",
       {{"cmbrec1sem", std::string("1º Sem + Rec / Fator")}, {"cmbOPFatorRec1Sem", std::string("*")},
        {"edtFatorRec1Sem", 2.0}, {"cmbOPFatorMed1Sem", std::string("*")}, {"edtFatorMed1Sem", 1.0}},
       {{"REC2", 7}}, unidades("4.3", "4.3"), {{"gm1saposrec", "6.1"}}},
      {"factors not configured leave the average",
       {{"cmbrec1sem", std::string("1º Sem + Rec / Fator")}, {"cmbOPFatorRec1Sem", std::string("*")}},
       {{"REC2", 7}}, unidades("4", "4"), {{"gm1saposrec", "4"}}},
      {"halved, raised only", rec("+ e divide por 2 e Alterar se >"), {{"REC2", 7}}, unidades("4", "5"),
       {{"gm1saposrec", "5.8"}}},
      {"halved, never lowered", rec("+ e divide por 2 e Alterar se >"), {{"REC2", 3}}, unidades("4", "5"),
       {{"gm1saposrec", "4.5"}}},
      // A typed recovery grade without a semester recovery rule leaves the average as it was.
      {"no recovery rule", {}, {{"REC2", 9}}, unidades("4", "5"), {{"gm1saposrec", "4.5"}, {"gm1semaposcon", "4.5"}}},
      {"recovery not typed", rec("Substituir"), {}, unidades("4", "5"), {{"gm1saposrec", "4.5"}, {"Nota1", "4"}}},
  };
  // Two conditions must meet before REC2 has an effect: a configured rule and a typed grade. The
  // last two cases each take one of them away.
  for (const auto& c : cases) semestres(c);
}

// Mirrors the first semester, with differences a maintainer should not even out: Substituir as a
// recovery option leaves Nota3 at 5, whereas in the first semester it overwrites Nota1 and Nota2,
// and Substituir also exists as a formula that takes REC4 directly.
TEST(Semester, SecondSemesterFormulasAndRecovery) {
  // Puts the second-semester formula in front of any further options; more is a copy, so nothing
  // leaks between cases.
  auto f2 = [](const char* formula, std::vector<std::pair<const char*, testing::Valor>> more = {}) {
    more.insert(more.begin(), {"cmbformula2semestre", std::string(formula)});
    return more;
  };
  // With weights 2 and 1 a missing unit 4 adds nothing but keeps its weight: (6 × 2 + 0) / 3 = 4.
  // The weights formula reads the unit grades, (9 × 2 + 6) / 3 = 8, even where the averages are 1.
  // Halving reads the averages first, (5 + 6) / 2 = 5.5, and the unit grades after recovery, (9 +
  // 6) / 2 = 7.5. With weights of 0 the first semester is already complete at 5 and gm2saposrec
  // holds (6 + 7) / 2 = 6.5, while the other two stay at -1.
  const CasoEtapa cases[] = {
      {"halving", {}, {}, unidades("-1", "-1", "6", "7.5"),
       {{"gm2santesrec", "6.8"}, {"gm2saposrec", "6.8"}, {"gm2semaposcon", "6.8"}}},
      {"count formula with one typed value", f2(kQtde2), {}, unidades("-1", "-1", "6", "-1"),
       {{"gm2santesrec", "6"}}, 1, {0, 0, 1, 0}},
      {"weights formula", f2(kPesos2, {{"edtpeso3", 2LL}, {"edtpeso4", 1LL}}), {},
       unidades("-1", "-1", "6", "-1"), {{"gm2santesrec", "4"}, {"gm2saposrec", "4"}}},
      {"weights formula takes the unit grades", f2(kPesos2, {{"edtpeso3", 2LL}, {"edtpeso4", 1LL}}), {},
       {{"Nota3", "9"}, {"gMed3UndAntesDaRecPA", "1"}, {"Nota4", "6"}, {"gMed4UndAntesDaRecPA", "1"}},
       {{"gm2santesrec", "8"}}},
      // The semester formula on the unit grades divides by the weights: (9 × 2 + 6) / 3, not 15.
      {"weights formula with the semester formula on the unit grades",
       f2(kPesos2, {{"edtpeso3", 2LL}, {"edtpeso4", 1LL}, {"cmbrec2sem", std::string("Subs Rec4 Quando > 3a e/ou 4a und")}}),
       {{"REC4", 9}}, {{"Nota3", "9"}, {"Nota4", "6"}, {"gMed3UndAntesDaRecPA", "5"}, {"gMed4UndAntesDaRecPA", "6"}},
       {{"gm2santesrec", "8"}, {"gm2saposrec", "8"}, {"gm2semaposcon", "8"}}},
      {"halving with the semester formula on the unit grades",
       f2("Somar 3ª e 4ª unidades, depois dividir por 2", {{"cmbrec2sem", std::string("Subs Rec4 Quando > 3a e/ou 4a und")}}),
       {{"REC4", 9}}, {{"Nota3", "9"}, {"Nota4", "6"}, {"gMed3UndAntesDaRecPA", "5"}, {"gMed4UndAntesDaRecPA", "6"}},
       {{"gm2santesrec", "5.5"}, {"gm2saposrec", "7.5"}}},
      {"the semester formula needs a typed REC4",
       f2(kPesos2, {{"cmbrec2sem", std::string("Subs Rec4 Quando > 3a e/ou 4a und")}}), {},
       {{"Nota3", "9"}, {"Nota4", "6"}}, {{"gm2santesrec", "7.5"}, {"gm2saposrec", "7.5"}}},
      {"weights of 0", f2(kPesos2, {{"edtpeso3", 0LL}, {"edtpeso4", 0LL}}), {}, unidades("5", "5", "6", "7"),
       {{"gm1semaposcon", "5"}, {"gm2santesrec", "-1"}, {"gm2saposrec", "6.5"}, {"gm2semaposcon", "-1"}}},
      {"no unit grade", {}, {}, unidades("-1", "-1"), {{"gm2santesrec", ""}, {"gm2saposrec", ""}, {"gm2semaposcon", ""}}},
      {"+", {{"cmbrec2sem", std::string("+")}}, {{"REC4", 1}}, unidades("-1", "-1", "5", "5"), {{"gm2saposrec", "6"}}},
      {"+ e divide por 2", {{"cmbrec2sem", std::string("+ e divide por 2")}}, {{"REC4", 8}},
       unidades("-1", "-1", "5", "5"), {{"gm2saposrec", "6.5"}}},
      {">", {{"cmbrec2sem", std::string(">")}}, {{"REC4", 4}}, unidades("-1", "-1", "5", "5"), {{"gm2saposrec", "5"}}},
      {"Substituir", {{"cmbrec2sem", std::string("Substituir")}}, {{"REC4", 4}}, unidades("-1", "-1", "5", "5"),
       {{"gm2saposrec", "4"}, {"Nota3", "5"}}},
      {"no recovery rule", {}, {{"REC4", 9}}, unidades("-1", "-1", "5", "5"), {{"gm2saposrec", "5"}}},
      {"raising before needs the pass mark", {{"edtmed2semigualadaantesrec", 4.0}}, {}, unidades("-1", "-1", "4", "5"),
       {{"gm2santesrec", "6"}}},
      {"raising before without a pass mark", {{"edtmed2semigualadaantesrec", 4.0}, {"edtmedanual", -1.0}}, {},
       unidades("-1", "-1", "4", "5"), {{"gm2santesrec", "4.5"}}},
      {"raising after", {{"edtmed2semigualadaaposrec", 4.0}}, {}, unidades("-1", "-1", "4", "5"), {{"gm2saposrec", "6"}}},
      {"the greater unit", f2("É a maior nota entre a 3ª e 4ª unidades"), {}, unidades("-1", "-1", "8", "5"),
       {{"gm2santesrec", "8"}, {"gm2saposrec", "-1"}}},
      {"Substituir formula with REC4", f2("Substituir"), {{"REC4", 7}}, unidades("-1", "-1", "8", "5"),
       {{"gm2santesrec", "-1"}, {"gm2saposrec", "7"}}},
      {"Substituir formula without REC4", f2("Substituir"), {}, unidades("-1", "-1", "8", "5"), {{"gm2saposrec", "-1"}}},
      {"a single blank", f2(" "), {}, unidades("-1", "-1", "8", "5"), {{"gm2santesrec", ""}}},
  };
  // The raising cases show two conditions: 4.5 reaches the bound of 4.0 and becomes 6, but with
  // edtmedanual at -1 there is no pass mark to raise to and 4.5 stays.
  for (const auto& c : cases) semestres(c);
}

// The council acts on the average after recovery and writes only the one after the council, so
// gm1saposrec and gm2saposrec keep their values of 5 and 5.5.
TEST(Semester, Councils) {
  // Adding gives 5 + 1 = 6 and 5.5 + 0.5 = 6; Substituir takes the council grade of 7 as it is. An
  // emptied semester is not treated as 0, or 1 would come out instead of an empty average. An
  // option without a typed council grade leaves the average at 5.
  const CasoEtapa cases[] = {
      {"first semester +", {{"cmb1ConselhoSemestre", std::string("+")}}, {{"conselho1", 1}}, unidades("5", "5"),
       {{"gm1saposrec", "5"}, {"gm1semaposcon", "6"}}},
      {"first semester Substituir", {{"cmb1ConselhoSemestre", std::string("Substituir")}}, {{"conselho1", 7}},
       unidades("5", "5"), {{"gm1semaposcon", "7"}}},
      {"second semester +", {{"cmb2ConselhoSemestre", std::string("+")}}, {{"conselho2", 0.5}},
       unidades("5", "5", "5", "6"), {{"gm2saposrec", "5.5"}, {"gm2semaposcon", "6"}}},
      {"second semester Substituir", {{"cmb2ConselhoSemestre", std::string("Substituir")}}, {{"conselho2", 7}},
       unidades("5", "5", "5", "6"), {{"gm2semaposcon", "7"}}},
      {"an emptied semester plus a council grade stays empty", {{"cmb1ConselhoSemestre", std::string("+")}},
       {{"conselho1", 1}}, unidades("-1", "-1"), {{"gm1semaposcon", ""}}},
      {"no council grade", {{"cmb1ConselhoSemestre", std::string("Substituir")}}, {}, unidades("5", "5"),
       {{"gm1semaposcon", "5"}}},
  };
  for (const auto& c : cases) semestres(c);
}

// On the unit path the semester averages are plain halves of the unit grades, and the three stages
// of a semester hold the same value.
TEST(Semester, PlainSemestersWhenTheYearIsNotAveragedBySemesters) {
  // The divisor stays 2 when a unit is missing: 7 / 2 = 3.5. The second semester is 6.25, rounded
  // to 6.3. With no unit grades the averages are emptied, and a typed REC2 of 9 does not fill
  // them.
  const CasoEtapa cases[] = {
      {"one unit", {}, {}, {{"Nota1", "7"}, {"Nota2", "-1"}, {"Nota3", "6"}, {"Nota4", "6.5"}},
       {{"gm1santesrec", "3.5"}, {"gm1saposrec", "3.5"}, {"gm1semaposcon", "3.5"},
        {"gm2santesrec", "6.3"}, {"gm2saposrec", "6.3"}, {"gm2semaposcon", "6.3"}}},
      {"no unit", {}, {{"REC2", 9}}, {},
       {{"gm1santesrec", ""}, {"gm1saposrec", ""}, {"gm1semaposcon", ""}, {"gm2semaposcon", ""}}},
  };
  // Calls rodarEtapa directly because the semestres helper is tied to the other path.
  for (const auto& c : cases) rodarEtapa(c, Caminho::Unidades, &Tfcm4Probe::semestres);
}

// No exception reaches the test: what was written before the failure stays, and the log entry is
// the one sign of it. The first semester is (5 + 6) / 2 = 5.5, and its average after the council
// is already written when the missing option is read.
TEST(Semester, AFailureEndsTheStageSilentlyAndIsLogged) {
  // A formula record without the first semester's council option: semester 1 keeps what it had
  // written, semester 2 is not computed.
  const CasoEtapa c{"no cmb1ConselhoSemestre", {}, {{"conselho1", 1}}, unidades("5", "6", "7", "8"),
                    {{"gm1santesrec", "5.5"}, {"gm1saposrec", "5.5"}, {"gm1semaposcon", "5.5"},
                     {"gm2santesrec", "-1"}, {"gm2semaposcon", "-1"}},
                    1, {}, {}, {"cmb1ConselhoSemestre"}};
  // Keeps the returned log entries, which are the subject of this test.
  const auto logs = rodarEtapa(c, Caminho::Semestres, &Tfcm4Probe::semestres);
  // Fatal on purpose: with no entry, logs[0] below would read past the end of an empty vector.
  ASSERT_EQ(logs.size(), 1u);
  // The entry has to name the missing field, so that whoever reads the log can find the gap in the
  // formula record.
  EXPECT_NE(logs[0].find("cmb1ConselhoSemestre"), std::string::npos) << logs[0];

  // A weight sum of 0 in the weights formula ends the stage the same way.
  const CasoEtapa p{"weights of 0", {{"cmbformula2semestre", std::string(kPesos2)}, {"edtpeso3", 0LL}, {"edtpeso4", 0LL}},
                    {}, unidades("5", "6", "7", "8"), {{"gm1semaposcon", "5.5"}, {"gm2santesrec", "-1"}}};
  // Exactly one entry: the stage stops at the first failure and does not report further ones.
  EXPECT_EQ(rodarEtapa(p, Caminho::Semestres, &Tfcm4Probe::semestres).size(), 1u);
}

// A missing grade column differs from a missing formula field: it reads as a grade nobody typed.
// The recovery rule is configured, yet the averages stay at (5 + 6) / 2 = 5.5 and (7 + 8) / 2 =
// 7.5.
TEST(Semester, ColumnsTheGradeRecordLacksCountAsNotTyped) {
  // A school whose grade sheet shows neither the semester recoveries nor the council grades.
  const CasoEtapa c{"no REC2, REC4, conselho1, conselho2", {{"cmbrec1sem", std::string(">")}}, {},
                    unidades("5", "6", "7", "8"),
                    {{"gm1saposrec", "5.5"}, {"gm1semaposcon", "5.5"}, {"gm2saposrec", "7.5"}, {"gm2semaposcon", "7.5"}},
                    1, {}, {"REC2", "REC4", "conselho1", "conselho2"}};
  // The empty log is the point here, since correct averages alone would not show that the stage
  // ran through without a failure.
  EXPECT_TRUE(rodarEtapa(c, Caminho::Semestres, &Tfcm4Probe::semestres).empty());
}

}  // namespace
}  // namespace apit8::grades
