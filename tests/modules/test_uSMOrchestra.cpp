// The education platform's exports of TSM through real HTTP on a fresh fixture database: the
// student base and the teacher base of the current year.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "SMTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8::testing;
using apit8::testing::sm::EscolaSM;
namespace json = apit8::json;

namespace {

// The date is taken in UTC: the clock is cut to whole days and split into a calendar date, so any
// time on 2025-03-09 gives "2025". Rows seeded with this year are the ones the exports are
// expected to pick up.
std::string anoAtual() {
  using namespace std::chrono;
  return std::to_string(int(year_month_day{floor<days>(system_clock::now())}.year()));
}

// An absent member comes back as "<missing>", which no expectation uses, so it fails the
// comparison instead of passing for an empty text. That matters where "" is the expected value, as
// for class E's TURMA_ID.
std::string texto(const json::Value& o, const char* k) {
  const json::Value* v = o.find(k);
  return v ? v->asText() : "<missing>";
}

// The first four members seed the database and the rest are what the export should answer for that
// class, so one table drives both the inserts and the checks.
struct Turma {
  int idCurso;
  std::string ciclo, serie, turma;  // serie "null" for none
  // turmaId is the course id followed by the class's number: course 21 with class A gives "21" +
  // "900". It is empty for class E, which is exported with an empty TURMA_ID.
  std::string segmentoCodigo, segmentoNome, serieNome, turmaId;
};

// Cycles 2 to 4 and the classes A to E; the last course has no grade and is never exported.
const std::vector<Turma> kTurmas{
    {21, "2", "5", "A", "EFI", "Ensino Fundamental I", "5º ano", "21900"},
    {22, "3", "8", "B", "EFII", "Ensino Fundamental II", "8º ano", "22901"},
    {23, "4", "2", "C", "EM", "Ensino Médio", "2ª Série", "23902"},
    {24, "4", "3", "D", "EM", "Ensino Médio", "3ª Série", "24903"},
    {25, "2", "1", "E", "EFI", "Ensino Fundamental I", "1º ano", ""},
};

void cursos(EscolaSM& escola) {
  // The two extra courses go into a copy, because the size of kTurmas is also the number of
  // classes the tests expect back. Their expected texts stay empty, as no check reads them.
  std::vector<Turma> todos = kTurmas;
  todos.push_back({26, "2", "null", "A"});
  todos.push_back({27, "1", "1", "A"});
  // A grade of "null" is written without quotes and becomes SQL NULL; other grades are quoted.
  // Course 21 gets the code 'C21', from which the checks below build the class codes and names.
  for (const Turma& t : todos)
    escola.exec("insert into curso (id, codigo, descricao, turno, ciclo, serie) values (" + std::to_string(t.idCurso) +
                ", 'C" + std::to_string(t.idCurso) + "', 'CURSO', 'M', '" + t.ciclo + "', " +
                (t.serie == "null" ? t.serie : "'" + t.serie + "'") + ")");
}

}  // namespace

TEST(TSMOrchestra, StudentBaseByCycleAndClass) {
  EscolaSM escola;
  cursos(escola);
  const std::string ano = anoAtual();
  // The lambda counts up before it inserts, so the first student is 701 and row i of the answer
  // can be checked as 701 + i.
  int codigo = 700;
  // extra holds three ready SQL literals for nro, confirmado and dtafastamento, in that order, and
  // goes into the statement as it stands. Text values therefore need their own quotes.
  auto matricula = [&](int idCurso, const std::string& turma, const std::string& extra) {
    ++codigo;
    // The CPF is stored in two columns, nine digits and two check digits; the export must join
    // '123456789' and '01' to "12345678901".
    escola.exec("insert into aluno (codigo, descricao, email, cnpf, cnpfdv) values (" + std::to_string(codigo) +
                ", 'ALUNO " + std::to_string(codigo) + "', 'a" + std::to_string(codigo) + "@x.example', '123456789', '01')");
    escola.exec("insert into alunoletivo (codigo, ano, id_curso, curso, turma, nro, confirmado, dtafastamento) values (" +
                std::to_string(codigo) + ", '" + ano + "', " + std::to_string(idCurso) + ", 'C" +
                std::to_string(idCurso) + "', '" + turma + "', " + extra + ")");
  };
  for (const Turma& t : kTurmas) matricula(t.idCurso, t.turma, "'001', 'S', null");
  // Not exported: no grade, cycle 1, not confirmed, no class number, left.
  matricula(26, "A", "'001', 'S', null");
  matricula(27, "A", "'001', 'S', null");
  // These last three students are in course 21, class A, where student 701 is exported, so each is
  // left out only for the one value that differs.
  matricula(21, "A", "'001', 'N', null");
  matricula(21, "A", "'000', 'S', null");
  matricula(21, "A", "'001', 'S', '" + ano + "-02-01'");
  // Only student 701 gets a pedagogical contact; 702 has none and shows that such a student is
  // still listed, with an empty name.
  escola.exec("insert into pessoa (id, descricao, email) values (90, 'RESP PED', 'resp@x.example')");
  escola.exec("insert into alunorespped (matricula, ano, semestre, id_pessoa) values (701, '" + ano + "', '0', 90)");

  HttpResult r = escola.get("Orchestra4eduBaseAluno");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find(R"("SERIE_NOME":"5\u00BA ano")"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find(R"("SERIE_NOME":"2\u00AA S\u00E9rie")"), std::string::npos) << r.body;
  const json::Value lista = json::parse(r.body);
  // A wrong count must end the test here, since the loop below reads lista at every index of
  // kTurmas.
  ASSERT_EQ(lista.size(), kTurmas.size()) << r.body;
  // Names and their order are both compared, on the first row only.
  EXPECT_EQ(mo::chaves(json::writePlain(lista[0])),
            (std::vector<std::string>{"IE_CODIGO", "IE_NOME", "PERIODO_CODIGO", "PERIODO_LETIVO", "SEGMENTO_ID",
                                      "SEGMENTO_CODIGO", "SEGMENTO_NOME", "SERIE_ID", "SERIE_CODIGO", "SERIE_NOME",
                                      "TURMA_ID", "TURMA_CODIGO", "TURMA_NOME", "ALUNO_RA", "ALUNO_ID", "ALUNO_NOME",
                                      "ALUNO_EMAIL", "ALUNO_CPF", "RESP_PED_NOME", "RESP_PED_EMAIL", "IE_ID"}));
  // Rows are matched by position, so the answer must come in the order of kTurmas, which is also
  // the order in which the students were enrolled.
  for (std::size_t i = 0; i < kTurmas.size(); ++i) {
    const Turma& t = kTurmas[i];
    const json::Value& o = lista[i];
    const std::string curso = "C" + std::to_string(t.idCurso);
    EXPECT_EQ(texto(o, "ALUNO_ID"), std::to_string(701 + i));
    // This school is started without an [Orchestra4edu] section, so the school's code, name and id
    // and the period code are the defaults. The teacher test sets all four to other values.
    EXPECT_EQ(texto(o, "IE_CODIGO"), "MIRTE");
    EXPECT_EQ(texto(o, "IE_NOME"), "Escola Mirte");
    EXPECT_EQ(texto(o, "PERIODO_CODIGO"), "148");
    EXPECT_EQ(texto(o, "IE_ID"), "763");
    EXPECT_EQ(texto(o, "PERIODO_LETIVO"), ano);
    EXPECT_EQ(texto(o, "SEGMENTO_ID"), t.ciclo);
    EXPECT_EQ(texto(o, "SEGMENTO_CODIGO"), t.segmentoCodigo);
    EXPECT_EQ(texto(o, "SEGMENTO_NOME"), t.segmentoNome);
    // The cycle and the grade are put side by side as text: cycle 2 and grade 5 give "25".
    EXPECT_EQ(texto(o, "SERIE_ID"), t.ciclo + t.serie);
    EXPECT_EQ(texto(o, "SERIE_CODIGO"), t.serie);
    EXPECT_EQ(texto(o, "SERIE_NOME"), t.serieNome);
    EXPECT_EQ(texto(o, "TURMA_ID"), t.turmaId) << t.turma;
    // The code has a hyphen between course and class, "C21-A"; the name has none there and ends in
    // the shift, "C21A - MATUTINO", from the 'M' seeded as turno.
    EXPECT_EQ(texto(o, "TURMA_CODIGO"), curso + "-" + t.turma);
    EXPECT_EQ(texto(o, "TURMA_NOME"), curso + t.turma + " - MATUTINO");
    EXPECT_EQ(texto(o, "ALUNO_CPF"), "12345678901");
  }
  EXPECT_EQ(texto(lista[0], "RESP_PED_NOME"), "RESP PED");
  EXPECT_EQ(texto(lista[1], "RESP_PED_NOME"), "");
}

TEST(TSMOrchestra, TeacherBaseOneRowPerSubjectTaughtAndTheSchoolFromTheSettings) {
  EscolaSM escola("[Orchestra4edu]\nSchoolCode=OUTRA\nSchoolName=Outra Escola\nPeriodCode=9\nSchoolId=12\n");
  cursos(escola);
  const std::string ano = anoAtual();
  escola.exec("insert into funcionario (codigo, descricao, email, ativo, cpf) values (40, 'BRUNO', 'b@x.example', 'S', '111')");
  // SAIU is still marked active but has a leaving date. He gets the same classes and subjects as
  // BRUNO below, yet no row of his may appear.
  escola.exec("insert into funcionario (codigo, descricao, ativo, dtafast) values (41, 'SAIU', 'S', '2020-01-01')");
  escola.exec("insert into disciplina (id, codigo, descricao) values (51, 'OQ1', 'HISTÓRIA')");
  escola.exec("insert into disciplina (id, codigo, descricao) values (52, 'OQ2', 'GEOGRAFIA')");
  // Counted up before use, so the ten pairs of course and subject get the ids 61 to 70, which link
  // a teacher to a subject of a course.
  int cd = 60;
  for (const Turma& t : kTurmas) {
    for (int func : {40, 41})
      escola.exec("insert into funcionariocurso (funcionario, id_curso, curso, turma, ano) values (" +
                  std::to_string(func) + ", " + std::to_string(t.idCurso) + ", 'C" + std::to_string(t.idCurso) +
                  "', '" + t.turma + "', '" + ano + "')");
    for (int disc : {51, 52}) {
      ++cd;
      escola.exec("insert into cursodisciplina (id, id_curso, disciplina, iddisciplina, ano) values (" +
                  std::to_string(cd) + ", " + std::to_string(t.idCurso) + ", 'X', " + std::to_string(disc) + ", '" +
                  ano + "')");
      for (int func : {40, 41})
        escola.exec("insert into funcionariodisciplina (funcionario, id_cursodisciplina, ano) values (" +
                    std::to_string(func) + ", " + std::to_string(cd) + ", '" + ano + "')");
    }
  }
  HttpResult r = escola.get("Orchestra4eduBaseProf");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value lista = json::parse(r.body);
  // Five classes with two subjects and two teachers make 20 assignments; only BRUNO's 10 may be
  // exported.
  ASSERT_EQ(lista.size(), 2 * kTurmas.size()) << r.body;
  EXPECT_EQ(mo::chaves(json::writePlain(lista[0])),
            (std::vector<std::string>{"IE_CODIGO", "IE_NOME", "PERIODO_CODIGO", "PERIODO_LETIVO", "SEGMENTO_CODIGO",
                                      "SEGMENTO_NOME", "PROFESSOR_NOME", "PROFESSOR_EMAIL", "PROFESSOR_CODIGO",
                                      "PROFESSOR_ID", "TURMA_CODIGO", "TURMA_NOME", "DISCIPLINA_CODIGO",
                                      "DISCIPLINA_NOME", "TURMA_DISCIPLINA_CODIGO", "SERIE_CODIGO", "SERIE_NOME",
                                      "PROFESSOR_CPF", "PROFESSOR_PERFIL", "TURMA_DISCIPLINA_PERFIL", "TURMA_ID",
                                      "CURSO_ID", "SERIE_ID", "IE_ID", "TURMA_TIPO_ID"}));
  // The codes are gathered first and searched afterwards, so this test does not depend on the
  // order of the rows.
  std::vector<std::string> codigos, turmaIds;
  for (std::size_t i = 0; i < lista.size(); ++i) {
    const json::Value& o = lista[i];
    EXPECT_EQ(texto(o, "PROFESSOR_NOME"), "BRUNO");
    EXPECT_EQ(texto(o, "IE_CODIGO"), "OUTRA");
    EXPECT_EQ(texto(o, "IE_NOME"), "Outra Escola");
    EXPECT_EQ(texto(o, "PERIODO_CODIGO"), "9");
    EXPECT_EQ(texto(o, "IE_ID"), "12");
    EXPECT_EQ(texto(o, "TURMA_TIPO_ID"), "4");
    codigos.push_back(texto(o, "TURMA_DISCIPLINA_CODIGO"));
    turmaIds.push_back(texto(o, "TURMA_ID"));
  }
  // Each class's two subjects; class E is no TURMA_ID but 0 inside the code.
  for (const Turma& t : kTurmas) {
    // Cutting the two digits of the course id leaves the class's number: "21900" becomes "900".
    std::string numero = t.turmaId.empty() ? "0" : t.turmaId.substr(2);
    for (const char* disc : {"51", "52"}) {
      // The parts are joined without separators. For 2025, grade 5, course 21, class A and subject
      // 51 the code is "202552190051"; for class E, with grade 1 and course 25, it is
      // "2025125051".
      const std::string esperado = ano + t.serie + std::to_string(t.idCurso) + numero + disc;
      EXPECT_NE(std::find(codigos.begin(), codigos.end(), esperado), codigos.end()) << esperado;
    }
    // One row per subject makes two for each class. For class E this counts empty texts, and a
    // missing member would not be counted.
    EXPECT_EQ(std::count(turmaIds.begin(), turmaIds.end(), t.turmaId), 2) << t.turma;
  }
}

// Nothing is seeded, so both exports find no rows and must answer 404, not 200 with an empty list.
TEST(TSMOrchestra, NoRowsIs404) {
  EscolaSM escola;
  EXPECT_EQ(escola.get("Orchestra4eduBaseAluno").status, 404);
  EXPECT_EQ(escola.get("Orchestra4eduBaseProf").status, 404);
}
