// Whole school years computed by `Calcular` on a fresh copy of the school fixture: the typed
// grades of one student in one subject, every derived field of the calculation record and the
// row stored in table nota.
#include <gtest/gtest.h>

#include "EngineSupport.h"

namespace apit8::grades {
namespace {

using testing::Engine;
using testing::FormulaRecord;
using testing::SchoolDb;
using testing::Valor;

// Every computed column of table nota (the result code is written on its own).
const std::vector<std::string>& colunasCalculadas() {
  // The lambda runs on the first call only, and the static keeps its vector alive, so the
  // reference returned below stays valid for every caller.
  static const std::vector<std::string> cols = [] {
    std::vector<std::string> v;
    for (int u = 1; u <= 4; ++u) {
      const std::string n = std::to_string(u);
      for (const char* c : {"EDTRES#UNDANTESDAREC", "GMED#UNDANTESDAREC", "GMED#UNDANTESDARECPA",
                            "GMED#UNDAPOSRECSEMPA", "NOTA#", "GPONTO#"}) {
        std::string s = c;
        // The first # becomes the unit number: for unit 1, GMED#UNDANTESDAREC turns into
        // GMED1UNDANTESDAREC. A pattern without # would make find return npos and replace throw
        // std::out_of_range.
        s.replace(s.find('#'), 1, n);
        v.push_back(s);
      }
    }
    // These names have no # to fill in and are added as they stand. With the 4 × 6 unit columns
    // the list holds 43 names.
    for (const char* c : {"GM1SANTESREC", "GM1SAPOSREC", "GM1SEMAPOSCON", "GFALTA1SEM", "GPONTO1SEM",
                          "GM2SANTESREC", "GM2SAPOSREC", "GM2SEMAPOSCON", "GFALTA2SEM", "GPONTO2SEM", "GFALTA",
                          "YMEDANUAL", "GMEDANUAL", "GMEDANUALAPOSPFSEMCON", "GMEDIAFINAL", "GFALTOUPARAPF",
                          "GFALTOUPARAMA", "GPONTOS", "GPESO"})
      v.push_back(c);
    return v;
  }();
  return cols;
}

// One school year: the configuration and typed values that go in, and what must come out.
// Scenarios fill it by position, so a new field belongs at the end with a default, as cliente has;
// one put in the middle would shift the values of the existing scenarios.
struct Cenario {
  const char* name;
  bool semestral;
  // Set on top of the base record of the chosen path, so a scenario names just the options it
  // changes.
  std::vector<std::pair<const char*, Valor>> formula;
  std::vector<std::pair<const char*, const char*>> digitadas;  // typed column and value
  // Compared as text, which keeps "-1" and the empty string apart here, although both are expected
  // as null in the stored row.
  std::vector<std::pair<const char*, const char*>> calculo;    // as testing::campo gives them
  // Grades read back with one decimal ("8.0"), absences as whole numbers ("10"); std::nullopt
  // expects a null column.
  std::vector<std::pair<const char*, std::optional<std::string>>> gravado;  // stored row of nota
  int cliente = 1;
};

class Scenario : public ::testing::Test {
 protected:
  // Sets up a new engine on the fixture's database, runs the whole calculation once and compares
  // both of its results: the calculation record in memory and the row of nota. A test may call it
  // several times, each call with its own formula and grades.
  void run(const Cenario& c) {
    SCOPED_TRACE(c.name);
    // Earlier runs of the same test share the database, and the checks below read the row of
    // student 10. Without the delete they could meet grades of the previous scenario. The other
    // tables keep what the test inserted.
    db.exec("delete from nota");
    Engine t;
    t.formula = c.semestral ? FormulaRecord::semestres() : FormulaRecord::unidades();
    // The overrides must follow the base record, because assigning the base record afterwards
    // would wipe them out.
    for (const auto& [col, v] : c.formula) t.formula.set(col, v);
    t.nota.set("ano", db.year());
    Tfcm4& e = t.make();
    db.wire(e);
    e.gCliente = c.cliente;
    for (const auto& [col, v] : c.digitadas) {
      // rfind with position 0 matches a prefix only, so falta1 gets the whole-number mask and VA10
      // or REC1 the one-decimal mask. The comparison is case-sensitive: absence columns have to be
      // written in lower case in the scenarios.
      const std::string mask = std::string(col).rfind("falta", 0) == 0 ? "##" : "##0.0";
      // Gives entries such as "##0.0;VA10;3;D" or "##;falta1;10;D", in the order in which the
      // scenario lists them.
      e.Digitada.push_back(mask + ";" + col + ";" + v + ";D");
    }
    // Builds the column list, the parameter list and the assignments of the update in step: for
    // NOTA1 they gain "NOTA1", ":NOTA1" and "NOTA1 = :NOTA1". All three have to name the same
    // columns in the same order.
    for (const std::string& col : colunasCalculadas()) {
      // Taken before Campos grows, and used for all three strings, so the first column gets no
      // leading comma. This relies on the three being empty together at the start.
      const std::string sep = e.Campos.empty() ? "" : ", ";
      e.Campos += sep + col;
      e.Values += sep + ":" + col;
      e.Update += sep + col + " = :" + col;
    }
    e.Calcular();
    for (const auto& [field, v] : c.calculo) EXPECT_EQ(testing::campo(e, field), v) << field;
    for (const auto& [col, v] : c.gravado)
      EXPECT_EQ(db.scalar("select " + std::string(col) + " from nota where codigo = 10 and disciplina = 'MAT'"), v)
          << col;
    // The stored final mean and result code are those of the calculation record.
    const std::string mf = testing::campo(e, "gmediafinal");
    // Checked in every scenario, even one that lists no stored columns, so record and row can't
    // drift apart unnoticed.
    const auto stored = db.scalar("select gmediafinal from nota where codigo = 10");
    // Both "-1" and the empty text mean that there is no final mean, and the column must then be
    // null rather than hold a number.
    if (mf == "-1" || mf.empty()) {
      EXPECT_EQ(stored, std::nullopt);
    } else {
      // Guards the dereference below. A fatal failure leaves run() at once, so the result code
      // goes unchecked for this scenario, but the test goes on with its next run.
      ASSERT_TRUE(stored.has_value());
      // Compared as grades and not as text, since the row reads "6.0" where the record field reads
      // "6".
      EXPECT_EQ(testing::g(*stored), e.Calculo().grade("gmediafinal"));
    }
    EXPECT_EQ(db.scalar("select gresultado from nota where codigo = 10"), testing::campo(e, "gresultado"));
  }

  // The student's subject in the course, with its absence limit.
  void limiteDeFaltas(int maxfaltas) {
    // The three rows form a chain: subject 1, its entry 100 in course 7 carrying the limit, and
    // the enrolment of student 10 pointing at that entry. The year is the one run() gives the
    // grades. The ids are fixed, so one call per test is intended.
    db.exec("insert into disciplina (id, codigo, descricao, nota) values (1, 'MAT', 'MATEMÁTICA', 'S')");
    db.exec("insert into cursodisciplina (id, id_curso, disciplina, iddisciplina, ano, maxfaltas) values (100, 7, "
            "'MAT', 1, '" + db.year() + "', " + std::to_string(maxfaltas) + ")");
    db.exec("insert into fx_alunodisciplina (matricula, ano, id_curso, id_cursodisciplina, disciplina, ativo, "
            "agrupada, tipo) values (10, '" + db.year() + "', 7, 100, 'MAT', 'S', 'N', 'NOR')");
  }

  // GoogleTest builds a new fixture object for each test, so rows inserted by one test never reach
  // another; runs within a test do share them.
  SchoolDb db;
};

using S = std::optional<std::string>;

TEST_F(Scenario, UnitPathWithUnitRecovery) {
  run({"a weak first unit recovered, the year passed",
       false,
       {{"cmboprec1und", std::string("+/2 subs se maior")}},
       {{"VA10", "3"}, {"VA11", "4"}, {"VA12", "5"}, {"REC1", "8"}, {"VA20", "7"}, {"VA21", "7"}, {"VA30", "6.5"},
        {"VA40", "8"}, {"VA41", "9"}, {"VA42", "7"}},
       {{"edtRes1UndAntesDaRec", "12"}, {"gMed1UndAntesDaRec", "4"}, {"gMed1UndAposRecSemPA", "6"}, {"Nota1", "6"},
        {"Nota2", "7"}, {"Nota3", "6.5"}, {"Nota4", "8"}, {"GPONTO3", "6.5"}, {"gm1santesrec", "6.5"},
        {"gm2semaposcon", "7.3"}, {"gponto2sem", "14.5"}, {"gpontos", "27.5"}, {"gpeso", "4"}, {"gmedanual", "6.9"},
        {"gmediafinal", "6.9"}, {"gfaltouparama", "0"}, {"gfaltouparapf", "-1"}, {"gFalta", ""}, {"gresultado", "APR"}},
       {{"rec1", "8.0"}, {"va12", "5.0"}, {"nota1", "6.0"}, {"gmed1undantesdarec", "4.0"}, {"nota3", "6.5"},
        {"gmedanual", "6.9"}, {"gmediafinal", "6.9"}, {"gpontos", "27.5"}, {"gfaltouparapf", std::nullopt},
        {"gmedanualapospfsemcon", std::nullopt}, {"gfalta", std::nullopt}, {"gresultado", "APR"}}});
}

// The first council adds 1 to 4.5, the second replaces 6.5 by 7, and the year is (5.5 + 7) / 2 =
// 6.25, rounded to 6.3. The units alone would give 22 / 4 = 5.5, so the means after the councils
// are what counts, and the code is APC instead of APR. In the second run the year is (6.5 + 7) / 2
// = 6.75, rounded to 6.8.
TEST_F(Scenario, SemesterPathWithCouncils) {
  run({"councils raise both semesters",
       true,
       {{"cmb1ConselhoSemestre", std::string("+")}, {"cmb2ConselhoSemestre", std::string("Substituir")}},
       {{"VA10", "4"}, {"VA20", "5"}, {"VA30", "6"}, {"VA40", "7"}, {"conselho1", "1"}, {"conselho2", "7"}},
       {{"gm1santesrec", "4.5"}, {"gm1saposrec", "4.5"}, {"gm1semaposcon", "5.5"}, {"gm2santesrec", "6.5"},
        {"gm2semaposcon", "7"}, {"gpontos", "22"}, {"gpeso", "4"}, {"gmediafinal", "6.3"}, {"gmedanual", "6.3"},
        {"gresultado", "APC"}},
       {{"gm1semaposcon", "5.5"}, {"gm2semaposcon", "7.0"}, {"gmediafinal", "6.3"}, {"conselho1", "1.0"},
        {"gresultado", "APC"}}});

  // A semester recovery that replaces both unit grades: later stages and the stored unit grades
  // see the recovery grade.
  run({"the first semester replaced by its recovery",
       true,
       {{"cmbrec1sem", std::string("Substituir")}},
       {{"VA10", "3"}, {"VA20", "4"}, {"REC2", "6.5"}, {"VA30", "7"}, {"VA40", "7"}},
       {{"gm1santesrec", "3.5"}, {"gm1saposrec", "6.5"}, {"Nota1", "6.5"}, {"Nota2", "6.5"}, {"GPONTO1", "6.5"},
        {"gmediafinal", "6.8"}, {"gresultado", "APR"}},
       {{"nota1", "6.5"}, {"nota2", "6.5"}, {"rec2", "6.5"}, {"gmediafinal", "6.8"}}});
}

// Both factors multiply by 1 and so change nothing: an exam of 7 on a mean of 4 gives (7 + 4) / 2
// = 5.5. The recovery option is there for the failed exam, which ends in REC.
const std::vector<std::pair<const char*, Valor>> kProvaFinal = {
    {"cmbOpProvaFinal", std::string("(PF + MA) / 2")}, {"cmbOpFatorProvaFinal", std::string("*")},
    {"edtfatorprovafinal", 1.0}, {"cmbopfatormediafinal", std::string("*")}, {"edtfatormediafinal", 1.0},
    {"cmboprecuperacao", std::string("+ e divide por 2")}};

// An annual mean of 4 fails the year, which makes the calculation go on to the final exam or the
// final recovery.
const std::vector<std::pair<const char*, const char*>> kQuatros = {
    {"VA10", "4"}, {"VA20", "4"}, {"VA30", "4"}, {"VA40", "4"}};

// Takes its argument by value and puts the four unit grades in front, so the later-stage grade is
// typed last and the shared constant stays untouched.
std::vector<std::pair<const char*, const char*>> quatrosE(std::vector<std::pair<const char*, const char*>> more) {
  more.insert(more.begin(), kQuatros.begin(), kQuatros.end());
  return more;
}

// In these runs gfaltouparapf is 10 minus the final mean: 6 at a mean of 4, 4.5 at 5.5 and 6.5 at
// 3.5. The annual mean stays at 4 when the exam changes the final mean.
TEST_F(Scenario, FinalExam) {
  run({"pending",
       false, kProvaFinal, kQuatros,
       {{"gmedanual", "4"}, {"gmediafinal", "4"}, {"gfaltouparapf", "6"}, {"gmedanualapospfsemcon", ""},
        {"gresultado", "PF"}},
       {{"gfaltouparapf", "6.0"}, {"gmedanualapospfsemcon", std::nullopt}, {"gresultado", "PF"}}});
  // A final mean of 5.5 is enough after the exam, although 5.8 fails as a plain year mean in
  // RoundingTableOnTheFinalMean: the exam has its own mark.
  run({"passed",
       false, kProvaFinal, quatrosE({{"provafinal", "7"}}),
       {{"gmedanual", "4"}, {"gmediafinal", "5.5"}, {"gmedanualapospfsemcon", "5.5"}, {"gfaltouparapf", "4.5"},
        {"gfaltouparama", "8"}, {"gresultado", "APF"}},
       {{"provafinal", "7.0"}, {"gmedanual", "4.0"}, {"gmediafinal", "5.5"}, {"gmedanualapospfsemcon", "5.5"},
        {"gfaltouparapf", "4.5"}, {"gresultado", "APF"}}});
  run({"failed: on to the final recovery",
       false, kProvaFinal, quatrosE({{"provafinal", "3"}}),
       {{"gmediafinal", "3.5"}, {"gfaltouparapf", "6.5"}, {"gresultado", "REC"}},
       {{"gmediafinal", "3.5"}, {"gresultado", "REC"}}});
}

// Without exam options a mean of 4 leads straight to the recovery. (4 + 7) / 2 = 5.5 passes as
// ARE, (4 + 4) / 2 = 4 ends in CON, and with no grade typed the code stays REC.
TEST_F(Scenario, FinalRecovery) {
  const std::vector<std::pair<const char*, Valor>> rec = {{"cmboprecuperacao", std::string("+ e divide por 2")}};
  run({"passed", false, rec, quatrosE({{"recuperacao", "7"}}),
       {{"gmedanual", "4"}, {"gmediafinal", "5.5"}, {"gresultado", "ARE"}},
       {{"recuperacao", "7.0"}, {"gmediafinal", "5.5"}, {"gresultado", "ARE"}}});
  run({"failed", false, rec, quatrosE({{"recuperacao", "4"}}), {{"gmediafinal", "4"}, {"gresultado", "CON"}},
       {{"gmediafinal", "4.0"}, {"gresultado", "CON"}}});
  run({"pending", false, rec, kQuatros, {{"gmediafinal", "4"}, {"gresultado", "REC"}}, {{"gresultado", "REC"}}});
}

// Both sides of the limit: 10 + 8 + 5 + 3 = 26 absences send a student with a mean of 8 to REC,
// while exactly 25 still passes.
TEST_F(Scenario, AbsencesOverTheLimit) {
  // Needed once, before the first run: run() clears nota only, so the limit also holds for the
  // second.
  limiteDeFaltas(25);
  const std::vector<std::pair<const char*, const char*>> oitos = {
      {"VA10", "8"}, {"VA20", "8"}, {"VA30", "8"}, {"VA40", "8"}, {"falta1", "10"}, {"falta2", "8"}, {"falta3", "5"}};
  // Works on a copy of oitos, so the falta4 of one run is not carried into the next.
  auto com = [&](const char* falta4) {
    auto v = oitos;
    v.push_back({"falta4", falta4});
    return v;
  };
  run({"26 of 25", false, {}, com("3"),
       {{"gmediafinal", "8"}, {"gFalta1Sem", "18"}, {"gFalta2Sem", "8"}, {"gFalta", "26"}, {"gresultado", "REC"}},
       {{"falta1", "10"}, {"gfalta1sem", "18"}, {"gfalta", "26"}, {"gmediafinal", "8.0"}, {"gresultado", "REC"}}});
  run({"25 of 25", false, {}, com("2"), {{"gFalta", "25"}, {"gresultado", "APR"}}, {{"gresultado", "APR"}}});
}

TEST_F(Scenario, SchoolSpecificRules) {
  // School 15: a pass with a first semester below the pass mark goes to the recovery.
  run({"school 15", false, {}, {{"VA10", "5"}, {"VA20", "5"}, {"VA30", "8"}, {"VA40", "8"}},
       {{"gm1semaposcon", "5"}, {"gmediafinal", "6.5"}, {"gresultado", "REC"}}, {{"gresultado", "REC"}}, 15});
  // The same grades under another school number pass with 6.5, which ties the REC above to school
  // 15 and not to the grades.
  run({"another school", false, {}, {{"VA10", "5"}, {"VA20", "5"}, {"VA30", "8"}, {"VA40", "8"}},
       {{"gresultado", "APR"}}, {{"gresultado", "APR"}}, 16});
  // School 23: a final-exam mean of 5 or more ends at 6.
  run({"school 23", false, kProvaFinal, quatrosE({{"provafinal", "6.8"}}),
       {{"gmediafinal", "6"}, {"gmedanualapospfsemcon", "6"}, {"gresultado", "APF"}},
       {{"gmediafinal", "6.0"}, {"gmedanualapospfsemcon", "6.0"}, {"gresultado", "APF"}}, 23});
  // School 81: a first semester improved by its recovery makes the final mean of REC2 and the
  // results of units 3 and 4.
  run({"school 81", true, {{"cmbrec1sem", std::string(">")}},
       {{"VA10", "4"}, {"VA20", "4"}, {"REC2", "6"}, {"VA30", "7"}, {"VA40", "8"}},
       {{"gm1santesrec", "4"}, {"gm1saposrec", "6"}, {"gmediafinal", "7"}, {"gresultado", "APR"}},
       {{"gmediafinal", "7.0"}}, 81});
}

// Judged unrounded, 5.9667 would miss the mark of 6.0. APF therefore shows that rounding comes
// before the decision.
TEST_F(Scenario, TheStoredMeanIsTheMeanTheResultCodeJudges) {
  // 4.0 + 5.9 / 3 = 5.9667: the final mean is 6.0 everywhere, and 6.0 reaches the final-exam mark.
  run({"(PF /  3) + MA", false, {{"cmbOpProvaFinal", std::string("(PF /  3) + MA")}, {"edtmedprovafinal", 6.0}},
       quatrosE({{"provafinal", "5.9"}}),
       {{"gmediafinal", "6"}, {"gmedanualapospfsemcon", "6"}, {"gfaltouparapf", "6"}, {"gresultado", "APF"}},
       {{"gmediafinal", "6.0"}, {"gresultado", "APF"}}});
}

// A unit that is not computed keeps "-1" in the record and becomes null in the row, while the
// typed VA10 is stored all the same.
TEST_F(Scenario, NoWeightsComputesNoUnitAndStoresEveryDerivedGradeEmpty) {
  const std::vector<std::pair<const char*, Valor>> semPesos = {
      {"edtpeso1", -1LL}, {"edtpeso2", -1LL}, {"edtpeso3", -1LL}, {"edtpeso4", -1LL},
      {"cmbOpMediaAnual", std::string("")}};
  run({"weights -1", false, semPesos, {{"VA10", "8"}},
       {{"edtRes1UndAntesDaRec", "-1"}, {"gMed1UndAntesDaRec", "-1"}, {"Nota1", "-1"}, {"gmediafinal", "-1"},
        {"gresultado", "EMC"}},
       {{"va10", "8.0"}, {"nota1", std::nullopt}, {"edtres1undantesdarec", std::nullopt}, {"gmediafinal", std::nullopt}}});
}

TEST_F(Scenario, RoundingTableOnTheFinalMean) {
  // A row replaces a decimal part between fi and ff by vf: 5.8 becomes 5 + 1 = 6 here, and 4.3
  // becomes 4.5 through the next row. A part below 0.25 is in neither row and stays.
  db.exec("insert into arredondamento (id, id_fcm3, fi, ff, vf) values (1, 1, 0.75, 0.99, 1)");
  db.exec("insert into arredondamento (id, id_fcm3, fi, ff, vf) values (2, 1, 0.25, 0.74, 0.5)");
  const std::vector<std::pair<const char*, const char*>> notas = {
      {"VA10", "5"}, {"VA20", "6"}, {"VA30", "6"}, {"VA40", "6"}};  // 23 / 4 = 5.75 -> 5.8
  // The rows are already in the table, but no flag asks for them, so the mean stays at 5.8 and
  // fails. The next run differs by the flag alone.
  run({"no table", false, {}, notas, {{"gmediafinal", "5.8"}, {"gresultado", "CON"}}, {}});
  run({"the final mean through the table", false, {{"chkmediafinalarrend", std::string("S")}}, notas,
       {{"gmediafinal", "6"}, {"gresultado", "APR"}}, {{"gmediafinal", "6.0"}}});
  // Applied twice with both flags: 5.8 becomes 6.0, which the table leaves alone.
  run({"both flags", false, {{"chkmediafinalarrend", std::string("S")}, {"chkmedanualarrend", std::string("S")}},
       notas, {{"gmediafinal", "6"}}, {}});
  // Before the halved recovery the final mean goes through the table (4.3 -> 4.5), and the
  // closing stage applies it again: (4.5 + 6) / 2 = 5.3 -> 5.5. Without the first pass it would
  // be (4.3 + 6) / 2 = 5.2, which no row holds.
  run({"recovery halved after the table",
       false, {{"chkmediafinalarrend", std::string("S")}, {"cmboprecuperacao", std::string("+ e divide por 2")}},
       {{"VA10", "4"}, {"VA20", "4"}, {"VA30", "4"}, {"VA40", "5.2"}, {"recuperacao", "6"}},
       {{"gmedanual", "4.3"}, {"gmediafinal", "5.5"}}, {}});
}

}  // namespace
}  // namespace apit8::grades
