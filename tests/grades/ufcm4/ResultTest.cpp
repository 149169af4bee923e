// The result code of a subject, on a fresh copy of the school fixture: the pass status, the
// absence limit, recorded approvals and dependencies, the school-specific rules and zResultado.
#include <gtest/gtest.h>

#include "EngineSupport.h"

namespace apit8::grades {
namespace {

using testing::Engine;
using testing::g;
using testing::SchoolDb;
using testing::Valor;

struct Case {
  const char* name;
  const char* expected;
  std::vector<std::pair<const char*, Valor>> formula = {};
  std::vector<std::pair<const char*, double>> nota = {};
  std::vector<std::pair<const char*, const char*>> calc = {};  // grade texts; "" clears the field
  int cliente = 1;
  const char* usaNota = "S";
};

// The four unit grades of a complete year.
const std::vector<std::pair<const char*, const char*>> kAnoCompleto = {
    {"Nota1", "6"}, {"Nota2", "6"}, {"Nota3", "6"}, {"Nota4", "6"}};

std::vector<std::pair<const char*, const char*>> completo(
    std::vector<std::pair<const char*, const char*>> more) {
  more.insert(more.begin(), kAnoCompleto.begin(), kAnoCompleto.end());
  return more;
}

class ResultCode : public ::testing::Test {
 protected:
  std::string run(const Case& c, std::vector<std::string>* logs = nullptr) {
    Engine t;
    for (const auto& [col, v] : c.formula) t.formula.set(col, v);
    for (const auto& [col, v] : c.nota) t.nota.set(col, v);
    t.nota.set("ano", db.year());
    Tfcm4& e = t.make();
    db.wire(e);
    e.gCliente = c.cliente;
    e.UsaNota = c.usaNota;
    for (const auto& [field, v] : c.calc) {
      if (std::string(v).empty()) e.Calculo().fieldByName(field).clear();
      else e.Calculo().set(field, g(v));
    }
    std::string code = e.zResultadoPorDisciplina();
    if (logs) *logs = t.logs;
    return code;
  }

  void check(const Case& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c), c.expected);
  }

  // The student's subject in the course, with its absence limit.
  void limiteDeFaltas(int maxfaltas, const std::string& ano) {
    db.exec("insert into disciplina (id, codigo, descricao, nota) values (1, 'MAT', 'MATEMÁTICA', 'S')");
    db.exec("insert into cursodisciplina (id, id_curso, disciplina, iddisciplina, ano, maxfaltas) values (100, 7, "
            "'MAT', 1, '" + ano + "', " + std::to_string(maxfaltas) + ")");
    db.exec("insert into fx_alunodisciplina (matricula, ano, id_curso, id_cursodisciplina, disciplina, ativo, "
            "agrupada, tipo) values (10, '" + ano + "', 7, 100, 'MAT', 'S', 'N', 'NOR')");
  }

  SchoolDb db;
};

TEST_F(ResultCode, PassStatusFromTheFinalMean) {
  const Case cases[] = {
      {"no final mean, year incomplete", "EMC", {}, {}, {}},
      {"no final mean, year complete, no recovery rule", "CON", {}, {}, kAnoCompleto},
      {"no final mean, year complete, recovery rule", "REC", {{"cmboprecuperacao", std::string("R")}}, {},
       kAnoCompleto},
      {"mean at the mark", "APR", {}, {}, {{"gmediafinal", "6"}}},
      {"mean below the mark, recovery rule", "REC", {{"cmboprecuperacao", std::string("R")}}, {},
       completo({{"gmediafinal", "5.9"}})},
      {"mean below the mark, no recovery rule", "CON", {}, {}, completo({{"gmediafinal", "5.9"}})},
      {"mean below the mark, year incomplete", "EMC", {}, {}, {{"gmediafinal", "5.9"}}},
      {"council grade", "APC", {}, {{"conselho1", 5}}, {{"gmediafinal", "7"}}},
      {"final exam grade", "APF", {}, {{"provafinal", 6}}, {{"gmediafinal", "7"}}},
      {"final recovery grade", "ARE", {}, {{"recuperacao", 7}}, {{"gmediafinal", "7"}}},
      {"second council grade", "APC", {}, {{"provafinal", 6}, {"conselho2", 1}}, {{"gmediafinal", "7"}}},
      {"failed recovery", "CON", {}, {{"recuperacao", 4}}, {{"gmediafinal", "5"}}},
      {"passed recovery", "ARE", {}, {{"recuperacao", 5.5}}, {{"gmediafinal", "5"}}},
      {"year council below the recovery mark", "CON", {}, {{"conselhofinal", 5}}, {{"gmediafinal", "4"}}},
      {"year council at the recovery mark", "APC", {}, {{"conselhofinal", 5}}, {{"gmediafinal", "5"}}},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(ResultCode, SchoolSpecificRules) {
  const Case cases[] = {
      // Schools 79, 92, 143, 161 judge a recovery by the final mean, the others by the recovery grade.
      {"school 79, mean below the recovery mark", "CON", {}, {{"recuperacao", 6}}, {{"gmediafinal", "4"}}, 79},
      {"school 1, recovery grade at the mark", "ARE", {}, {{"recuperacao", 6}}, {{"gmediafinal", "4"}}, 1},
      // School 200 without a final exam compares the points with themselves.
      {"school 200 without a final exam", "APR", {}, {}, {{"gmediafinal", "3"}, {"gpontos", "12"}}, 200},
      {"school 200 with an empty final mean", "APR", {}, {}, {{"gmediafinal", ""}, {"gpontos", "12"}}, 200},
      // School 15: a first semester below the mark sends a passing student to recovery.
      {"school 15", "REC", {}, {}, {{"gmediafinal", "7"}, {"gm1semaposcon", "5"}}, 15},
      {"school 15 with a good first semester", "APR", {}, {}, {{"gmediafinal", "7"}, {"gm1semaposcon", "6"}}, 15},
      // School 23 with a final-exam and a recovery rule: a recovery passes by the final mean.
      {"school 23", "CON",
       {{"cmbOpProvaFinal", std::string("(PF + MA) / 2")}, {"cmboprecuperacao", std::string("R")},
        {"edtmedrec", 7.0}},
       {{"recuperacao", 9}, {"provafinal", 6}}, {{"gmediafinal", "5.5"}}, 23},
      {"other school, same grades", "ARE",
       {{"cmbOpProvaFinal", std::string("(PF + MA) / 2")}, {"cmboprecuperacao", std::string("R")},
        {"edtmedrec", 7.0}},
       {{"recuperacao", 9}, {"provafinal", 6}}, {{"gmediafinal", "5.5"}}, 1},
      // School 92 passes a failed recovery when the final mean reaches the recovery mark.
      {"school 92 after a failed recovery", "ARE",
       {{"cmbOpProvaFinal", std::string("(PF + MA) / 2")}, {"edtmedrec", 4.0}},
       {{"recuperacao", 3}, {"provafinal", 2}}, {{"gmediafinal", "4.5"}}, 92},
      {"other school after a failed recovery", "CON",
       {{"cmbOpProvaFinal", std::string("(PF + MA) / 2")}, {"edtmedrec", 4.0}},
       {{"recuperacao", 3}, {"provafinal", 2}}, {{"gmediafinal", "4.5"}}, 1},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(ResultCode, FinalExam) {
  const std::pair<const char*, Valor> pf{"cmbOpProvaFinal", std::string("(PF + MA) / 2")};
  const std::pair<const char*, Valor> rec{"cmboprecuperacao", std::string("R")};
  const std::pair<const char*, Valor> minimo{"edtmfminimaapospf", 3.0};
  const Case cases[] = {
      {"pending final exam", "PF", {pf, minimo}, {}, completo({{"gmediafinal", "5"}})},
      {"too low for the final exam", "REC", {pf, minimo, rec}, {}, completo({{"gmediafinal", "2.5"}})},
      {"too low for the final exam, no recovery", "CON", {pf, minimo}, {}, completo({{"gmediafinal", "2.5"}})},
      {"final exam taken and passed", "APF", {pf}, {{"provafinal", 6}}, {{"gmediafinal", "5.5"}}},
      {"final exam with the recovery mark", "APF", {{"cmbOpProvaFinal", std::string("(PF + MA) / 2, Comparando Com Med.Rec")}},
       {{"provafinal", 6}}, {{"gmediafinal", "5"}}},
      {"failed by the council, mean above the minimum", "REC", {pf, minimo},
       {{"provafinal", 2}, {"conselhofinal", 3}}, {{"gmediafinal", "4"}}},
      {"failed recovery after the final exam", "CON", {pf, minimo},
       {{"provafinal", 2}, {"recuperacao", 2}}, {{"gmediafinal", "4"}}},
  };
  for (const auto& c : cases) check(c);

  // A student who did not sit the final exam goes to recovery when the school has one, else
  // keeps the code of the complete year.
  for (const bool comRecuperacao : {true, false}) {
    SCOPED_TRACE(comRecuperacao);
    Engine t;
    t.formula.set(pf.first, pf.second).set(minimo.first, minimo.second);
    if (comRecuperacao) t.formula.set(rec.first, rec.second);
    t.nota.set("NaoFezProvaFinal", std::string("S"));
    Tfcm4& e = t.make();
    db.wire(e);
    e.UsaNota = "S";
    for (const auto& [field, v] : completo({{"gmediafinal", "5"}})) e.Calculo().set(field, g(v));
    EXPECT_EQ(e.zResultadoPorDisciplina(), comRecuperacao ? "REC" : "CON");
  }
}

TEST_F(ResultCode, FailuresBeforeTheCodeGiveEMCAndAreLogged) {
  std::vector<std::string> logs;
  // An empty final mean cannot be read as a number.
  EXPECT_EQ(run({"empty mean", "", {}, {}, {{"gmediafinal", ""}}}, &logs), "EMC");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("EMC"), std::string::npos);
  // A pass mark that is empty cannot be read either.
  EXPECT_EQ(run({"empty mark", "", {{"edtmedanual", std::monostate{}}}, {}, {{"gmediafinal", "7"}}}, &logs), "EMC");
  EXPECT_EQ(logs.size(), 1u);
}

TEST_F(ResultCode, AbsencesAboveTheLimit) {
  limiteDeFaltas(25, db.year());
  EXPECT_EQ(run({"26 of 25, per year", "", {}, {}, {{"gmediafinal", "9"}}}), "APR");  // no absence count yet
  auto comFaltas = [&](const char* faltas) {
    Engine t;
    t.nota.set("ano", db.year());
    Tfcm4& e = t.make();
    db.wire(e);
    e.Calculo().set("gmediafinal", g("9"));
    e.Calculo().set("gFalta", Cell::ofText(faltas));
    return e.zResultadoPorDisciplina();
  };
  EXPECT_EQ(comFaltas("26"), "REC");  // conf 1 = 1: grades per school year
  EXPECT_EQ(comFaltas("25"), "APR");
  EXPECT_EQ(comFaltas("125"), "REC");  // the full count decides
  db.exec("update conf set valor = '2' where id = 1");
  EXPECT_EQ(comFaltas("26"), "RR");
  // A limit of another year counts only when the school takes the limit of the given year.
  db.exec("update cursodisciplina set ano = '1999'");
  db.exec("update fx_alunodisciplina set ano = '1999'");
  EXPECT_EQ(comFaltas("26"), "RR");
  db.exec("update config set id_cursograduacao = 1");
  EXPECT_EQ(comFaltas("26"), "APR");
}

TEST_F(ResultCode, RecordedApprovalAndDependency) {
  const Case failing{"failing", "CON", {}, {{"recuperacao", 2}}, {{"gmediafinal", "3"}}};
  EXPECT_EQ(run(failing), "CON");
  db.exec("insert into alunoaprovado (ano, codigo, disciplina, semestre) values ('" + db.year() + "', 10, 'MAT', '0')");
  EXPECT_EQ(run(failing), "APR");
  db.exec("delete from alunoaprovado");
  db.exec("insert into disciplina (id, codigo, descricao, nota, depende) values (2, 'FIS', 'FÍSICA', 'S', 'MAT')");
  db.exec("insert into alunodependencia (ano, matricula, disciplina, semestre) values ('" + db.year() + "', 10, 'FIS', '0')");
  EXPECT_EQ(run({"passing", "", {}, {}, {{"gmediafinal", "9"}}}), "DEP");
  db.exec("update alunodependencia set semestre = '1'");
  EXPECT_EQ(run({"passing", "", {}, {}, {{"gmediafinal", "9"}}}), "APR");
}

TEST_F(ResultCode, UngradedSubjectTakesTheGeneralResult) {
  const Case semNota{"ungraded", "", {}, {}, {}, 1, "N"};
  EXPECT_EQ(run(semNota), "APR");
  db.exec("insert into fx_zresultado (matricula, ano, rcodresultadogeral, rresultadogeral, rresultadogerallit) "
          "values (10, '" + db.year() + "', 1, 2, 'EM CURSO')");
  EXPECT_EQ(run(semNota), "EMC");
  // A graded subject with a final mean never asks.
  EXPECT_EQ(run({"graded", "", {}, {}, {{"gmediafinal", "7"}}, 1, "S"}), "APR");
}

}  // namespace
}  // namespace apit8::grades
