// The whole calculation on a fresh copy of the school fixture: the row of table nota inserted or
// updated by the school's key, typed and computed columns, blanks, bound values only, the
// rounding table, and the failures that stop the write.
#include <gtest/gtest.h>

#include "EngineSupport.h"
#include "platform/format/FormatSettings.h"

namespace apit8::grades {
namespace {

using testing::Engine;
using testing::g;
using testing::SchoolDb;

class WriteNota : public ::testing::Test {
 protected:
  // An engine over the default records with the given typed-grades list and computed columns.
  Tfcm4& engine(std::vector<std::string> digitada, const std::vector<std::string>& calculadas = {}) {
    t.nota.set("ano", db.year());
    Tfcm4& e = t.make();
    db.wire(e);
    e.Digitada = std::move(digitada);
    setCampos(e, calculadas);
    return e;
  }

  static void setCampos(Tfcm4& e, const std::vector<std::string>& cols) {
    e.Campos.clear();
    e.Values.clear();
    e.Update.clear();
    for (const auto& c : cols) {
      const std::string sep = e.Campos.empty() ? "" : ", ";
      e.Campos += sep + c;
      e.Values += sep + ":" + c;
      e.Update += sep + c + " = :" + c;
    }
  }

  // A column of the student's row (codigo 10, subject MAT) of the given year.
  std::optional<std::string> col(const std::string& column, const std::string& ano = "") {
    return db.scalar("select " + column + " from nota where codigo = 10 and disciplina = 'MAT' and ano = '" +
                     (ano.empty() ? db.year() : ano) + "'");
  }
  long long rows() { return std::stoll(*db.scalar("select count(*) from nota")); }

  SchoolDb db;
  Engine t;
};

TEST_F(WriteNota, InsertsTheRowOfANewStudent) {
  Tfcm4& e = engine({"##0.0;VA10;7.5;D", "##0.0;VA11;;D", "##0.0;VA12;-1;D", "##;falta1;0;D",
                     "##0.0;Nota1;;C", "##0.0;gmediafinal;;C"},
                    {"NOTA1", "GMED1UNDANTESDAREC", "GMEDIAFINAL", "GFALTOUPARAPF", "GFALTA"});
  e.Calcular();

  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(col("id").has_value());  // given by the database
  EXPECT_EQ(col("usuario"), "3");
  EXPECT_EQ(col("semestre"), "0");
  EXPECT_EQ(col("id_curso"), "7");
  EXPECT_EQ(col("web"), "S");
  EXPECT_EQ(col("cast(dtcadastro as date) - current_date"), "0");
  EXPECT_EQ(col("gresultado"), "EMC");
  // Typed: a grade with its mask's decimals, a blank as the empty text, a zero count as "0".
  EXPECT_EQ(col("va10"), "7.5");
  EXPECT_EQ(col("va11"), "");
  EXPECT_EQ(col("va12"), "");
  EXPECT_EQ(col("falta1"), "0");
  // Computed: grades with a point, no grade as NULL.
  EXPECT_EQ(col("nota1"), "7.5");
  EXPECT_EQ(col("gmed1undantesdarec"), "7.5");
  EXPECT_EQ(col("gmediafinal"), "1.9");  // 7.5 over the four weights, one decimal
  EXPECT_EQ(col("gfaltouparapf"), std::nullopt);
  EXPECT_EQ(col("gfalta"), std::nullopt);
  // Columns nobody asked for stay NULL.
  EXPECT_EQ(col("nota2"), std::nullopt);
  EXPECT_EQ(col("va13"), std::nullopt);
  // A typed blank reads back as no grade.
  EXPECT_EQ(col("cast(coalesce(nullif(trim(va11), ''), '-1') as numeric(5,1))"), "-1");
  EXPECT_EQ(e.Calculo().grade("Nota1"), g("7.5"));
}

TEST_F(WriteNota, NoValueIsEverSplicedIntoTheStatement) {
  // The insert, then the update of the same row.
  for (const char* round : {"insert", "update"}) {
    SCOPED_TRACE(round);
    Engine x;
    x.nota.set("ano", db.year());
    Tfcm4& e = x.make();
    db.wire(e);
    e.Digitada = {"##0.0;VA10;7.5;D", "##0.0;VA10 = '9', codigo;1;D", "##0.0;VA11;8.25;D"};
    setCampos(e, {"NOTA1"});
    e.Calcular();
    const std::string sql = db.temp().sql();
    EXPECT_EQ(sql, Tfcm4Probe::sqlNota(e));
    EXPECT_EQ(sql.rfind(round, 0), 0u) << sql;
    for (const std::string& value : std::vector<std::string>{"7.5", "8.3", "'S'", "'0'", "MAT", " 10", "'9'", " 7", " 3", db.year()}) {
      SCOPED_TRACE(value);
      EXPECT_EQ(sql.find(value), std::string::npos) << sql;
    }
    EXPECT_NE(sql.find("\"VA10\""), std::string::npos) << sql;
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(col("va10"), "7.5");
    EXPECT_EQ(col("va11"), "8.3");
    EXPECT_EQ(col("codigo"), "10");
  }
}

TEST_F(WriteNota, UpdatesTheRowOfTheSchoolYearAndKeepsItsBookkeeping) {
  db.exec("insert into nota (codigo, ano, disciplina, usuario, semestre, id_curso, web, va10, va11, nota1) "
          "values (10, '" + db.year() + "', 'MAT', 1, '1', 99, 'N', '5.0', '6.0', '5.5')");
  db.exec("insert into nota (codigo, ano, disciplina, semestre, id_curso, va10) values (10, '1999', 'MAT', '1', 7, '2.0')");
  const std::string id = *col("id");
  Tfcm4& e = engine({"##0.0;VA10;9;D"}, {"NOTA1"});
  e.Calcular();

  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(col("id"), id);
  EXPECT_EQ(col("semestre"), "1");
  EXPECT_EQ(col("id_curso"), "99");
  EXPECT_EQ(col("usuario"), "3");
  EXPECT_EQ(col("web"), "S");
  EXPECT_EQ(col("va10"), "9.0");
  EXPECT_EQ(col("va11"), "6.0");  // not typed now: left as stored
  EXPECT_EQ(col("nota1"), "9.0");
  // The row of another year is not touched.
  EXPECT_EQ(col("va10", "1999"), "2.0");
  EXPECT_EQ(col("web", "1999"), std::nullopt);
}

TEST_F(WriteNota, SchoolsThatWorkByCoursesUseTheCourseForTheCheckAndTheUpdate) {
  db.exec("update conf set valor = '2' where id = 1");
  db.exec("insert into nota (codigo, ano, disciplina, id_curso, va10) values (10, '1999', 'MAT', 7, '5.0')");
  db.exec("insert into nota (codigo, ano, disciplina, id_curso, va10) values (10, '1998', 'MAT', 8, '4.0')");
  Tfcm4& e = engine({"##0.0;VA10;8;D"});
  e.Calcular();
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(col("va10", "1999"), "8.0");  // the row of course 7, whatever its year
  EXPECT_EQ(col("va10", "1998"), "4.0");

  // A student whose only row is of another course gets a row of its own.
  db.exec("delete from nota where id_curso = 7");
  Engine other;
  other.nota.set("ano", db.year());
  Tfcm4& f = other.make();
  db.wire(f);
  f.Digitada = {"##0.0;VA10;6.5;D"};
  f.Calcular();
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(col("va10"), "6.5");
  EXPECT_EQ(col("id_curso"), "7");
}

TEST_F(WriteNota, ComputedGradesAreWrittenWithAPointWhateverTheProcessFormats) {
  format::FormatSettings point = format::brazilian();
  point.DecimalSeparator = ".";
  point.ThousandSeparator = ",";
  format::replace(point);
  Tfcm4& e = engine({"##0.0;VA10;7,5;D", "##0.0;VA11;6.25;D"}, {"NOTA1", "EDTRES1UNDANTESDAREC"});
  e.Calcular();
  format::replace(format::brazilian());
  EXPECT_EQ(col("va10"), "7.5");
  EXPECT_EQ(col("va11"), "6.3");
  EXPECT_EQ(col("edtres1undantesdarec"), "13.8");  // 7.5 + 6.3 (the typed 6.25 held with one decimal)
  EXPECT_EQ(col("nota1"), "6.9");
}

TEST_F(WriteNota, TheListsNeverWriteAColumnTwice) {
  db.exec("insert into nota (codigo, ano, disciplina, va10, va17) values (10, '" + db.year() + "', 'MAT', '1.0', '3.0')");
  Tfcm4& e = engine({"##0.0;VA10;7;D", "##0.0;naoexiste;9;D", "##0.0;VA10;8;D", "##;codigo;99;D"},
                    {"NOTA1", "GRESULTADO", "NOTA1", "VA10", "VA17"});
  e.Calcular();
  EXPECT_EQ(col("va10"), "8.0");      // the last typed value counts
  EXPECT_EQ(col("nota1"), "8.0");
  EXPECT_EQ(col("gresultado"), "EMC");
  EXPECT_EQ(col("codigo"), "10");
  // A computed column that is no field of the calculation record is written NULL, logged once.
  EXPECT_EQ(col("va17"), std::nullopt);
  int mentions = 0;
  for (const auto& l : t.logs)
    if (l.find("VA17") != std::string::npos) ++mentions;
  EXPECT_EQ(mentions, 1);
  EXPECT_TRUE(t.logged("GRESULTADO"));
}

TEST_F(WriteNota, AnEmptyTypedListComputesFromTheStoredGradesAndStillWrites) {
  t.nota.set("VA10", 6.0).set("VA11", 8.0);
  Tfcm4& e = engine({}, {"NOTA1"});
  e.Calcular();
  EXPECT_EQ(col("nota1"), "7.0");
  EXPECT_EQ(col("va10"), std::nullopt);  // typed columns are written only when typed now
  EXPECT_EQ(col("web"), "S");
}

TEST_F(WriteNota, FailuresStopTheWrite) {
  struct Case {
    const char* name;
    std::vector<std::string> digitada;
    std::vector<std::string> calculadas;
  } cases[] = {
      {"typed value that is no number", {"##0.0;VA10;1.5,0;D"}, {}},
      {"computed column that nota lacks", {}, {"NOTA9"}},
      {"computed column with an invalid name", {}, {"NOTA1; drop table nota"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Engine x;
    x.nota.set("ano", db.year());
    Tfcm4& e = x.make();
    db.wire(e);
    e.Digitada = c.digitada;
    setCampos(e, c.calculadas);
    EXPECT_ANY_THROW(e.Calcular());
    EXPECT_EQ(rows(), 0);
  }

  Engine y;
  y.nota.set("ano", db.year());
  Tfcm4& f = y.make();
  db.wire(f);
  f.Campos = "NOTA1, NOTA2";
  f.Values = ":NOTA1";
  EXPECT_THROW(f.Calcular(), ECalculoNota);
  EXPECT_EQ(rows(), 0);
}

TEST_F(WriteNota, ADivisorOfZeroInTheSchoolsFormulaIsAFailureNamingTheSetting) {
  t.formula.set("cmbopmed1undantrec", std::string("/")).set("edtfator1", 0.0);
  Tfcm4& e = engine({"##0.0;VA10;7;D"});
  try {
    e.Calcular();
    ADD_FAILURE() << "no failure";
  } catch (const EConfiguracaoFormula& x) {
    EXPECT_NE(std::string(x.what()).find("edtFator1"), std::string::npos) << x.what();
  }
  EXPECT_EQ(rows(), 0);
}

TEST_F(WriteNota, RunsOnceAndLeavesTheCallersDatasetsUsable) {
  Tfcm4& e = engine({"##0.0;VA10;7;D"});
  e.Calcular();
  EXPECT_THROW(e.Calcular(), ECalculoNota);
  EXPECT_EQ(rows(), 1);
  db::MemDataSet& nota = t.nota.dataset();
  t.engine.reset();
  EXPECT_EQ(nota.fieldByName("VA10").asFloat(), 7.0);
  db.temp().setSQL("select count(*) from nota");
  db.temp().open();
  EXPECT_EQ(db.temp().field(0).asLargeInt(), 1);
}

// --- The rounding table ----------------------------------------------------------------------

class RoundingTable : public WriteNota {
 protected:
  void SetUp() override {
    db.exec("insert into arredondamento (id, id_fcm3, fi, ff, vf) values (1, 1, 0.00, 0.24, 0)");
    db.exec("insert into arredondamento (id, id_fcm3, fi, ff, vf) values (2, 1, 0.75, 0.99, 1)");
    db.exec("insert into arredondamento (id, id_fcm3, fi, ff, vf) values (3, 1, 9.5, 10, 10)");
    db.exec("insert into arredondamento (id, id_fcm3, fi, ff, vf) values (0, 1, -3, -0.5, 5)");
    db.exec("insert into arredondamento (id, id_fcm3, fi, ff, vf) values (5, 2, 0.00, 0.99, 0)");
  }
};

TEST_F(RoundingTable, ReplacesTheUnroundedGradeWhenTheFlagAsks) {
  struct Case {
    const char* in;
    const char* flagged;    // chknota1arrend "S"
    const char* unflagged;  // "N"
  } cases[] = {
      {"7.2", "7", "7.2"}, {"6.8", "7", "6.8"}, {"7.25", "7.25", "7.3"},
      {"9.6", "10", "9.6"}, {"5.5", "5.5", "5.5"},
      {"-1", "-1", "-1"},  // no grade stays no grade although a row holds -1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    for (const bool flag : {true, false}) {
      Engine x;
      x.formula.set("chknota1arrend", std::string(flag ? "S" : "N"));
      Tfcm4& e = x.make();
      db.wire(e);
      EXPECT_EQ(Tfcm4Probe::arredondarNota(e, g(c.in), "chknota1arrend"), g(flag ? c.flagged : c.unflagged));
    }
  }
}

TEST_F(RoundingTable, UnitGradesGoThroughTheTableOfTheirFormula) {
  t.formula.set("chknota1arrend", std::string("S")).set("chknota2arrend", std::string("S"));
  Tfcm4& e = engine({"##0.0;VA10;6.8;D", "##0.0;VA20;8.1;D", "##0.0;VA30;6.8;D"},
                    {"NOTA1", "NOTA2", "NOTA3", "GPONTO1"});
  e.Calcular();
  EXPECT_EQ(col("nota1"), "7.0");
  EXPECT_EQ(col("nota2"), "8.0");
  EXPECT_EQ(col("nota3"), "6.8");  // unit 3 does not ask for the table
  EXPECT_EQ(col("gponto1"), "7.0");
}

}  // namespace
}  // namespace apit8::grades
