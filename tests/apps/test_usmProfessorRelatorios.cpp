// The teachers' report PDFs through apit8-host: each answer's Base64 decoded and read back with
// poppler-utils (pdfinfo, pdftotext) on one seed school.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "ProfessorTestSupport.h"
#include "platform/format/Base64.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::professor;
namespace fs = std::filesystem;

namespace {

// The same teacher under two ids: content rows, homework rows and posted "usuario" values carry
// 20, while the course and subject assignments carry 21. Keep them different, so that a mix-up of
// the two cannot pass. The content record tests spell "20" inside raw JSON strings, so a change
// here must be made there too.
constexpr int kUsuario = 20;
constexpr int kFuncionario = 21;

// ---- reading the documents back ----

std::string run(const std::string& command) {
  // Gives the command's standard output, or an empty string if the pipe cannot be opened. The exit
  // status is dropped, so callers add 2>&1 and a tool's error text then appears in the failure
  // message of the test.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  // fread does not terminate the buffer, so the exact count n is appended. A count of 0, at end of
  // output or on a read error, ends the loop.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// Holds the decoded bytes in memory and a file of them on disk for the poppler tools, which lives
// as long as the object. The path depends on the name alone, so two objects alive together need
// different names. Do not copy one: the first copy destroyed would remove the file the other still
// reads.
struct Pdf {
  std::string bytes;
  fs::path file;

  Pdf(const std::string& base64, const std::string& name) : bytes(format::Base64Decode(base64)) {
    // Kept in APIT8_REPORT_KEEP when it names a folder (to look at the pages).
    const char* keep = std::getenv("APIT8_REPORT_KEEP");
    // The name becomes part of a file path and later of a single-quoted shell argument, so it must
    // hold no slash or quote.
    file = (keep ? fs::path(keep) : fs::temp_directory_path()) / ("relatorio-" + name + ".pdf");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before any tool opens it. Binary mode keeps the bytes unchanged.
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // Runs also when an ASSERT leaves the test early, so a failed test removes its file too unless
  // the pages are to be kept.
  ~Pdf() {
    if (!std::getenv("APIT8_REPORT_KEEP")) fs::remove(file);
  }
  std::string info() const { return run("pdfinfo '" + file.string() + "' 2>&1"); }
  // Plain text for checking that a phrase is present and which of two comes first. Columns may be
  // torn apart here, so checks on a table row use layout() instead.
  std::string text() const { return run("pdftotext -enc UTF-8 '" + file.string() + "' - 2>&1"); }
  // Keeps the columns side by side, so that a student's name and grades stay on one line for
  // lineWith.
  std::string layout() const { return run("pdftotext -layout -enc UTF-8 '" + file.string() + "' - 2>&1"); }
  int pages() const {
    std::smatch m;
    // The match keeps iterators into the searched string, so the output needs a named variable
    // that outlives it. Without a "Pages:" line the result is -1, and a page count check fails
    // with a plain number.
    std::string i = info();
    return std::regex_search(i, m, std::regex("Pages: +([0-9]+)")) ? std::stoi(m[1]) : -1;
  }
};

// The document of an answer [{"RETORNO": base64}] or {"PDF": base64}.
std::string base64Of(const HttpResult& r) {
  // Call it after the status was asserted as 200: the results of find are used without a null
  // check, and an error answer has neither member.
  json::Value v = json::parse(r.body);
  if (v.isArray()) return v.items().at(0).find("RETORNO")->asText();
  return v.find("PDF")->asText();
}

// ASSERT returns from this helper and not from the test, so the caller goes on after a document
// with a bad start. It also requires the function to return void.
void expectDocument(const Pdf& pdf) {
  // rfind with position 0 can match only at the very start, so this is a prefix test that does not
  // search the whole document.
  ASSERT_EQ(pdf.bytes.rfind("%PDF-", 0), 0u) << pdf.bytes.substr(0, 40);
  const std::string info = pdf.info();
  // pdfinfo pads its labels with spaces, hence " +". The line break in the pattern makes the value
  // end there, so a longer name does not pass.
  EXPECT_TRUE(std::regex_search(info, std::regex("Author: +Verantis Software\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Creator: +Verantis Software\n"))) << info;
}

// Each missing text is a failure of its own and does not stop the loop, so one run shows every gap
// together with the full text.
void expectTexts(const std::string& text, std::initializer_list<std::string> texts) {
  for (const std::string& t : texts) EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
}

// The line of `layout` text that holds `what`.
std::string lineWith(const std::string& layout, const std::string& what) {
  // The first matching line wins, so callers pass a text that does not occur higher on the page.
  // If nothing matches, the empty result makes the caller's pattern fail, and that message prints
  // the layout.
  std::istringstream in(layout);
  for (std::string line; std::getline(in, line);)
    if (line.find(what) != std::string::npos) return line;
  return {};
}

std::string weekdayName(const std::string& isoDate) {
  static const char* const kDias[] = {"DOMINGO",      "SEGUNDA-FEIRA", "TERÇA-FEIRA", "QUARTA-FEIRA",
                                      "QUINTA-FEIRA", "SEXTA-FEIRA",   "SÁBADO"};
  // diaDaSemana counts from 1, which is Sunday in this table: 1 gives index 0, DOMINGO, and 7
  // gives index 6, SÁBADO.
  return kDias[diaDaSemana(isoDate) - 1];
}

// Cuts by position, so the input must be yyyy-mm-dd: "2024-03-05" gives "05", "03" and "2024",
// joined as "05/03/2024".
std::string brDate(const std::string& iso) { return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4); }

// ---- rows of the seed school ----

struct Avaliacao {
  // The key that cursoavaliacoes.idcampo points to when a course has captions of its own.
  int id;
  std::string campo;
  std::string apelido;
  // When set, the report prints this caption in place of apelido: VA11 has both "AV2" and "PROVA",
  // and the tests expect "PROVA".
  NullableText apelidocliente = std::nullopt;
  int grupo = 1;
  int ordem = 1;
  std::string ativo = "S";
  std::string visivel = "S";
};

void avaliacao(EscolaDeTeste& e, const Avaliacao& a) {
  e.exec("insert into apelidodocampo (id, campo, apelido, apelidocliente, descricao, formato, valor, grupo, ordem, "
         "ativo, visivel) values (" + std::to_string(a.id) + ", " + lit(a.campo) + ", " + lit(a.apelido) + ", " +
         lit(a.apelidocliente) + ", " + lit(a.apelido) + ", '##0.0', 'D', " + std::to_string(a.grupo) + ", " +
         std::to_string(a.ordem) + ", " + lit(a.ativo) + ", " + lit(a.visivel) + ")");
}

struct Nota {
  // Grades are held as text, so "8.0" is expected on the page with its zero. An empty text stands
  // for a grade that was cleared, as in the second seeded student.
  int aluno;
  std::string disciplina = "POR";
  NullableText ano = std::nullopt;  // default: the current school year
  int idCurso = 1;
  NullableText va10 = std::nullopt, va11 = std::nullopt, va12 = std::nullopt;
};

void nota(EscolaDeTeste& e, const Nota& n) {
  // A missing year is filled in here with the current one; a test that needs a row of another year
  // sets ano itself.
  e.exec("insert into nota (codigo, ano, disciplina, id_curso, va10, va11, va12) values (" + std::to_string(n.aluno) +
         ", " + lit(n.ano ? *n.ano : anoAtual()) + ", " + lit(n.disciplina) + ", " + std::to_string(n.idCurso) + ", " +
         lit(n.va10) + ", " + lit(n.va11) + ", " + lit(n.va12) + ")");
}

struct Conteudo {
  // The subject is stored twice, as id and as code, and so is the course. A test that changes one
  // must change its partner, as the MAT rows do with idDisciplina 2.
  std::string data;  // yyyy-mm-dd
  std::string anotacao;
  NullableText titulo = std::nullopt;
  int idCurso = 1;
  std::string curso = "5ANO";
  std::string turma = "A";
  int idDisciplina = 1;
  std::string disciplina = "POR";
  int usuario = kUsuario;
};

void conteudo(EscolaDeTeste& e, const Conteudo& c) {
  // The professor column is the same in every row and only usuario varies, so a row with usuario
  // 99 differs from the teacher's own rows in nothing but the user id.
  e.exec("insert into acompped (data, curso, turma, disciplina, unidade, usuario, professor, anotacao, titulo, "
         "idcurso, iddisciplina) values (" + lit(c.data) + ", " + lit(c.curso) + ", " + lit(c.turma) + ", " +
         lit(c.disciplina) + ", 1, " + std::to_string(c.usuario) + ", " + std::to_string(kFuncionario) + ", " +
         lit(c.anotacao) + ", " + lit(c.titulo) + ", " + std::to_string(c.idCurso) + ", " +
         std::to_string(c.idDisciplina) + ")");
}

struct Tarefa {
  std::string data;  // yyyy-mm-dd
  std::string tarefa;
  NullableText casaSala = "C";
  std::string situacao = "I";
  int idCurso = 1;
  std::string turma = "A";
  int idDisciplina = 1;
  int usuario = kUsuario;
};

void tarefa(EscolaDeTeste& e, const Tarefa& t) {
  // The fixed time makes the stored value a moment within the day, while the report is checked for
  // the date alone.
  e.exec("insert into diariodetarefas (data, id_curso, turma, disciplina, iddisciplina, tarefa, casa_sala, tipo, "
         "situacaoreg, usuario, web) values (" + lit(t.data + " 10:00:00") + ", " + std::to_string(t.idCurso) + ", " +
         lit(t.turma) + ", 'POR', " + std::to_string(t.idDisciplina) + ", " + lit(t.tarefa) + ", " + lit(t.casaSala) +
         ", 'T', " + lit(t.situacao) + ", " + std::to_string(t.usuario) + ", 'S')");
}

// Adds one day's planned and given lessons for course 1, class A. The two counts are neighbouring
// integers, so swapped arguments would still compile.
void aulasDoDia(EscolaDeTeste& e, const std::string& data, int previstas, int lecionadas, int idDisciplina = 1) {
  e.exec("insert into fx_qteaulas (id_curso, turma, iddisciplina, data, previstas, lecionadas) values (1, 'A', " +
         std::to_string(idDisciplina) + ", " + lit(data) + ", " + std::to_string(previstas) + ", " +
         std::to_string(lecionadas) + ")");
}

// One class of course 1 "5ANO" (class A) with two subjects, three students and the teacher.
void semear(EscolaDeTeste& e) {
  // Rows are inserted parents first: course and subjects before the rows that link them, students
  // before their enrolments and grades. Many tests rely on exact values from here, so check their
  // patterns before changing any.
  Professor p;
  p.usuario = kUsuario, p.funcionario = kFuncionario;
  e.professor(p);
  e.curso({.id = 1, .codigo = "5ANO", .descricao = "5º Ano"});
  e.disciplina({.id = 1, .codigo = "POR", .descricao = "LÍNGUA PORTUGUESA"});
  e.disciplina({.id = 2, .codigo = "MAT", .descricao = "MATEMÁTICA"});
  e.formula(1, 1, -1);
  e.cursoDisciplina({.id = 1, .idCurso = 1, .disciplina = "POR", .idDisciplina = 1});
  e.cursoDisciplina({.id = 2, .idCurso = 1, .disciplina = "MAT", .idDisciplina = 2});
  e.atribuirCurso(kFuncionario, 1, "5ANO", "A");
  e.atribuirDisciplina(kFuncionario, 1);
  e.atribuirDisciplina(kFuncionario, 2);
  e.aluno(101, "BRUNO ALVES LIMA");
  e.aluno(102, "CARLA DIAS");
  e.aluno(103, "DAVI NUNES");
  e.matricula({.aluno = 101, .nro = "001"});
  e.matricula({.aluno = 102, .nro = "002"});
  e.matricula({.aluno = 103, .nro = "003"});
  // The captions are chosen to tell cases apart: VA11 has a second caption, VA13 is hidden, and
  // FALTA1 is not a grade column. The ids 1 and 3 are used again where a course renames or hides a
  // column.
  avaliacao(e, {.id = 1, .campo = "VA10", .apelido = "AV1", .ordem = 1});
  avaliacao(e, {.id = 2, .campo = "VA11", .apelido = "AV2", .apelidocliente = "PROVA", .ordem = 2});
  avaliacao(e, {.id = 3, .campo = "VA12", .apelido = "TRAB", .ordem = 3});
  avaliacao(e, {.id = 4, .campo = "VA13", .apelido = "OCULTA", .ordem = 4, .visivel = "N"});
  avaliacao(e, {.id = 5, .campo = "FALTA1", .apelido = "FALTAS", .ordem = 9});
  // Three situations for the grade table: 101 has every grade, 102 has a gap in the middle, and
  // 103 has no row at all. The MAT row is bait, since its 1.0 must not show up in a report for
  // POR.
  nota(e, {.aluno = 101, .va10 = "7.5", .va11 = "8.0", .va12 = "9.5"});
  nota(e, {.aluno = 102, .va10 = "6.0", .va11 = "", .va12 = "10.0"});
  nota(e, {.aluno = 101, .disciplina = "MAT", .va10 = "1.0"});
}

class Relatorios : public ::testing::Test {
 protected:
  // The test library builds a new fixture for each test, so escola is constructed and seeded again
  // and rows added by one test are not carried over in it.
  void SetUp() override { semear(escola); }
  EscolaDeTeste escola;
};

// A posted column of the grades report; `fim` adds the class, teacher and subject.
json::Value coluna(const std::string& campo, bool fim = false) {
  json::Value o = json::Value::object();
  o.add("CAMPO", campo);
  o.add("IDCURSO", "1");
  if (fim) {
    o.add("TURMA", "A");
    o.add("USUARIO", std::to_string(kUsuario));
    o.add("IDDISCIPLINA", "1");
    o.add("DISCIPLINA", "POR");
  }
  return o;
}

std::string colunas(std::initializer_list<std::string> campos) {
  json::Value a = json::Value::array();
  std::size_t i = 0;
  // The counter reaches the list's size only at the last element, which then carries the class
  // data: for three columns i runs 1, 2, 3 and the third gets it. An empty list gives "[]".
  for (const std::string& c : campos) a.push(coluna(c, ++i == campos.size()));
  return json::writePlain(a);
}

// For the content and homework reports. The tests post "-1" as an id and empty text as class or
// date to leave that filter open; dates that are set go in as dd/mm/yyyy.
std::string diario(const std::string& iddisciplina, const std::string& idcurso, const std::string& turma,
                   const std::string& dataI, const std::string& dataF, int usuario = kUsuario) {
  json::Value o = json::Value::object();
  o.add("iddisciplina", iddisciplina);
  o.add("idcurso", idcurso);
  o.add("turma", turma);
  o.add("dataI", dataI);
  o.add("dataF", dataF);
  o.add("usuario", std::to_string(usuario));
  return json::writePlain(o);
}

// ---- grades of a class ----

TEST_F(Relatorios, GradesReportShowsHeadingCaptionsAndEveryStudentsGrades) {
  HttpResult r = escola.post("ImpNota", colunas({"VA10", "VA11", "VA12"}));
  ASSERT_EQ(r.status, 200) << r.body;
  Pdf pdf(base64Of(r), "frp");
  expectDocument(pdf);
  const std::string text = pdf.text();
  expectTexts(text, {"Escola Modelo", "RELATÓRIO DE NOTAS POR TURMA E DISCIPLINA", "TURMA: 5ANO-A: 5º Ano, DISCIPLINA: POR",
                     "IMPRESSO POR Prof. Ana", "PÁGINA: 1 DE 1", "MATRÍCULA", "NOME DO ALUNO", "AV1", "PROVA", "TRAB",
                     "BRUNO ALVES LIMA", "CARLA DIAS", "DAVI NUNES", "TOTAL DE ALUNOS: 3", "Assinatura do professor"});
  const std::string layout = pdf.layout();
  // The first column shows the student's code, 101, and not the enrolment number "001".
  EXPECT_TRUE(std::regex_search(lineWith(layout, "BRUNO"), std::regex("101 +BRUNO ALVES LIMA +7\\.5 +8\\.0 +9\\.5")))
      << layout;
  // A grade cleared keeps its column empty: 10.0 stays under the third caption.
  const std::string carla = lineWith(layout, "CARLA");
  const std::string captions = lineWith(layout, "PROVA");
  // Must stop the test on a miss: npos turned into a double would make the distance below
  // meaningless.
  ASSERT_NE(carla.find("10.0"), std::string::npos) << layout;
  // find counts bytes, and an accented letter such as the Í of MATRÍCULA takes two in UTF-8. The
  // tolerance of 3 absorbs such shifts and small differences of alignment, but not a move to the
  // neighbouring column.
  EXPECT_NEAR(double(carla.find("10.0")), double(captions.find("TRAB")), 3) << layout;
  // A student without a row of grades prints none, and the subject's other rows are not read.
  EXPECT_TRUE(std::regex_search(lineWith(layout, "DAVI"), std::regex("103 +DAVI NUNES *$"))) << layout;
  // Carla's "10.0" does not contain "1.0", so a hit could come from the MAT grade. Seed no other
  // text with these characters.
  EXPECT_EQ(text.find("1.0"), std::string::npos);
}

TEST_F(Relatorios, GradesReportKeepsThePostedOrderForCaptionsAndGrades) {
  // Posted against unit order; the hidden column is left out of captions and grades alike.
  HttpResult r = escola.post("ImpNota", colunas({"VA12", "VA13", "va10"}));
  ASSERT_EQ(r.status, 200) << r.body;
  Pdf pdf(base64Of(r), "frpOrdem");
  const std::string layout = pdf.layout();
  EXPECT_TRUE(std::regex_search(lineWith(layout, "NOME DO ALUNO"), std::regex("TRAB +AV1"))) << layout;
  EXPECT_EQ(layout.find("OCULTA"), std::string::npos);
  EXPECT_TRUE(std::regex_search(lineWith(layout, "BRUNO"), std::regex("BRUNO ALVES LIMA +9\\.5 +7\\.5 *$"))) << layout;
}

TEST_F(Relatorios, GradesReportTakesTheCoursesOwnCaptionsWithIdfcm) {
  // The course renames field 1 (VA10) and hides field 3 (VA12), which the general table shows.
  // VA11 has no row here and keeps "PROVA", so two captions and the grades 7.5 and 8.0 remain.
  escola.exec("insert into cursoavaliacoes (idcurso, idcampo, ano, apelido, ordem, visivel) values (1, 1, '" +
              anoAtual() + "', 'DIAGNÓSTICA', 1, 'S')");
  escola.exec("insert into cursoavaliacoes (idcurso, idcampo, ano, apelido, ordem, visivel) values (1, 3, '" +
              anoAtual() + "', 'TRAB', 3, 'N')");
  json::Value body = json::parse(colunas({"VA10", "VA11", "VA12"}));
  // The flag belongs on the last element, beside the class data. It is added to a copy, and the
  // array is then built again in the same order.
  json::Value last = body.items().back();
  last.add("IDFCM", "1");
  json::Value posted = json::Value::array();
  posted.push(body.items()[0]);
  posted.push(body.items()[1]);
  posted.push(last);
  HttpResult r = escola.post("ImpNota", json::writePlain(posted));
  ASSERT_EQ(r.status, 200) << r.body;
  Pdf pdf(base64Of(r), "frpCurso");
  const std::string layout = pdf.layout();
  EXPECT_TRUE(std::regex_search(lineWith(layout, "NOME DO ALUNO"), std::regex("DIAGNÓSTICA +PROVA *$"))) << layout;
  EXPECT_TRUE(std::regex_search(lineWith(layout, "BRUNO"), std::regex("7\\.5 +8\\.0 *$"))) << layout;
}

TEST_F(Relatorios, GradesReportForSchoolsByCoursesReadsTheCoursesRow) {
  // For this type of school the grade is expected whatever its year: Davi's only row is from 1999.
  // The students are moved to class "U" while "A" is still posted, so the posted class must not
  // decide who is listed.
  escola.tipoCliente("2");
  escola.exec("update alunoletivo set turma = 'U'");
  nota(escola, {.aluno = 103, .ano = "1999", .va10 = "4.0"});
  HttpResult r = escola.post("ImpNota", colunas({"VA10"}));
  ASSERT_EQ(r.status, 200) << r.body;
  Pdf pdf(base64Of(r), "frpCursos");
  const std::string layout = pdf.layout();
  EXPECT_TRUE(std::regex_search(lineWith(layout, "DAVI"), std::regex("DAVI NUNES +4\\.0"))) << layout;
}

TEST_F(Relatorios, GradesReportRefusals) {
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  } cases[] = {
      {"no column", "[]", "Selecione no mínimo uma avaliação."},
      {"only hidden columns", colunas({"VA13"}), "Selecione no mínimo uma avaliação."},
      {"not a grade column", colunas({"VA10", "CODIGO"}), "A avaliação \"CODIGO\" não é uma coluna de notas."},
      {"text for SQL", colunas({"VA10\" from rdb$database --"}),
       "A avaliação \"VA10\" from rdb$database --\" não é uma coluna de notas."},
  };
  // Each case is judged by its complete message, including the posted text repeated between
  // quotes. The quote inside the SQL case is escaped when the JSON is written, so it reaches the
  // report as part of the column name.
  for (const Case& c : cases) {
    HttpResult r = escola.post("ImpNota", c.body);
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
    const json::Value answer = json::parse(r.body);
    const json::Value* m = answer.find("message");
    ASSERT_NE(m, nullptr) << c.what << ": " << r.body;
    EXPECT_EQ(m->asText(), c.message) << c.what;
  }
  // A last element without the class is a malformed call, answered by the REST layer.
  HttpResult r = escola.post("ImpNota", "[{\"CAMPO\":\"VA10\",\"IDCURSO\":\"1\"}]");
  EXPECT_EQ(r.status, 500) << r.body;
}

TEST_F(Relatorios, GradesReportOfAnEmptyClassIsStillADocument) {
  json::Value body = json::parse(colunas({"VA10"}));
  json::Value o = body.items()[0];
  json::Value posted = json::Value::array();
  json::Value changed = json::Value::object();
  // Copies the members in their order and changes just the class, to one that has no students in
  // this school.
  for (const auto& [k, v] : o.members()) changed.add(k, k == "TURMA" ? json::Value("B") : v);
  posted.push(changed);
  HttpResult r = escola.post("ImpNota", json::writePlain(posted));
  ASSERT_EQ(r.status, 200) << r.body;
  Pdf pdf(base64Of(r), "frpVazio");
  expectDocument(pdf);
  EXPECT_EQ(pdf.pages(), 1);
  expectTexts(pdf.text(), {"RELATÓRIO DE NOTAS POR TURMA E DISCIPLINA", "TOTAL DE ALUNOS: 0"});
}

// ---- lesson content ----

TEST_F(Relatorios, ContentReportPrintsEveryRecordOfTheTeacherOneGroupPerPage) {
  const std::string d1 = dataDoAno(3, 4), d2 = dataDoAno(3, 5), d3 = dataDoAno(3, 6);
  // The later date is inserted first, so the order check at the end cannot pass by insertion
  // order. The rows fall into two groups, POR and MAT, which gives the two pages.
  conteudo(escola, {.data = d2, .anotacao = "Leitura do capítulo 2", .titulo = "Interpretação"});
  conteudo(escola, {.data = d1, .anotacao = "Substantivos & <adjetivos>"});
  conteudo(escola, {.data = d3, .anotacao = "Frações", .idDisciplina = 2, .disciplina = "MAT"});
  conteudo(escola, {.data = d3, .anotacao = "De outro professor", .usuario = 99});
  HttpResult r = escola.post("ImpConteudo", diario("-1", "-1", "", "", ""));
  ASSERT_EQ(r.status, 200) << r.body;
  Pdf pdf(base64Of(r), "frpConteudo");
  expectDocument(pdf);
  EXPECT_EQ(pdf.pages(), 2);
  const std::string text = pdf.text();
  // The title is expected with a colon before its text, and "&" and "<adjetivos>" must print as
  // typed and not be read as markup.
  expectTexts(text, {"Escola Modelo", "RELATÓRIO DE CONTEÚDOS", "Curso: 5º Ano", "Turma: A", "Disciplina: LÍNGUA PORTUGUESA",
                     "Disciplina: MATEMÁTICA", "Professor(a): ANA PAULA SOUZA", "Ano Letivo: " + anoAtual(), "DATA",
                     "CONTEÚDO", brDate(d1), weekdayName(d1), "Interpretação:", "Leitura do capítulo 2",
                     "Substantivos & <adjetivos>", "Frações", "ASSINATURA DO PROFESSOR", "ASSINATURA DA DIREÇÃO",
                     std::string(39, '_'), "Página: 1 de 2", "Página: 2 de 2", "Data: "});
  EXPECT_EQ(text.find("De outro professor"), std::string::npos);
  // Lesson counts appear in the content record report and must not show up in this one.
  EXPECT_EQ(text.find("Aulas previstas"), std::string::npos);
  // Date order within the group.
  EXPECT_LT(text.find("Substantivos"), text.find("Leitura do capítulo"));
}

TEST_F(Relatorios, ContentAndHomeworkHeadingsCarryTheSchoolLogo) {
  // A 24 x 16 PNG as the school's logo.
  escola.exec(
      "update empresa set logomarca = x'89504E470D0A1A0A0000000D4948445200000018000000100802000000834628C2000000"
      "1A4944415478DA635008584015C4306AD0A841A3068D1A441902003B0E9810557E6D2D0000000049454E44AE426082'");
  conteudo(escola, {.data = dataDoAno(3, 4), .anotacao = "Com logotipo"});
  tarefa(escola, {.data = dataDoAno(3, 4), .tarefa = "Com logotipo"});
  for (const char* op : {"ImpConteudo", "ImpTarefa"}) {
    HttpResult r = escola.post(op, diario("-1", "-1", "", "", ""));
    ASSERT_EQ(r.status, 200) << op << ": " << r.body;
    Pdf pdf(base64Of(r), std::string(op) + "Logo");
    expectTexts(pdf.text(), {"Com logotipo"});
    // Needs pdfimages, a further poppler tool. The pattern reads one row of its list: page 1,
    // image number 0, type image, then the width 24 and height 16 of the logo.
    const std::string images = run("pdfimages -list '" + pdf.file.string() + "' 2>&1");
    EXPECT_TRUE(std::regex_search(images, std::regex("\\n +1 +0 +image +24 +16 "))) << op << "\n" << images;
  }
}

TEST_F(Relatorios, ContentReportFilters) {
  // Each unwanted row breaks one filter only: "Março" lies before the first date, and the
  // mathematics row lies within April but has the other subject. A failure therefore tells which
  // filter was lost.
  conteudo(escola, {.data = dataDoAno(3, 4), .anotacao = "Março"});
  conteudo(escola, {.data = dataDoAno(4, 8), .anotacao = "Abril"});
  conteudo(escola, {.data = dataDoAno(4, 9), .anotacao = "Matemática de abril", .idDisciplina = 2, .disciplina = "MAT"});
  HttpResult r = escola.post("ImpConteudo", diario("1", "1", "A", brDate(dataDoAno(4, 1)), brDate(dataDoAno(4, 30))));
  ASSERT_EQ(r.status, 200) << r.body;
  Pdf pdf(base64Of(r), "frpConteudoFiltro");
  const std::string text = pdf.text();
  expectTexts(text, {"Abril"});
  EXPECT_EQ(text.find("Março"), std::string::npos);
  EXPECT_EQ(text.find("Matemática de abril"), std::string::npos);
  EXPECT_EQ(pdf.pages(), 1);
}

TEST_F(Relatorios, ContentAndHomeworkOfNothingStillExportADocument) {
  for (const char* op : {"ImpConteudo", "ImpTarefa"}) {
    // User 77 has no rows, so the reports run over an empty result and must still give one page
    // with its signature line and page number.
    HttpResult r = escola.post(op, diario("-1", "-1", "", "", "", 77));
    ASSERT_EQ(r.status, 200) << op << ": " << r.body;
    Pdf pdf(base64Of(r), std::string(op) + "Vazio");
    expectDocument(pdf);
    EXPECT_EQ(pdf.pages(), 1) << op;
    expectTexts(pdf.text(), {"ASSINATURA DO PROFESSOR", "Página: 1 de 1"});
  }
}

TEST_F(Relatorios, ContentAndHomeworkMalformedCallsFailTheCall) {
  for (const char* op : {"ImpConteudo", "ImpTarefa"}) {
    // Three kinds of bad call: an array in place of an object, an object without the other
    // members, and a well-formed date that does not exist. The std::string wrappers are needed,
    // because a braced list in a range-for must have one element type.
    for (const std::string& body :
         {std::string("[]"), std::string("{\"idcurso\":\"-1\"}"), diario("-1", "-1", "", "31/02/2024", "")}) {
      HttpResult r = escola.post(op, body);
      EXPECT_EQ(r.status, 500) << op << " " << body << ": " << r.body;
    }
  }
}

// ---- homework ----

TEST_F(Relatorios, HomeworkReportPrintsTasksInForceByPlace) {
  const std::string d1 = dataDoAno(5, 6), d2 = dataDoAno(5, 7);
  // The home task gets the later date on purpose. If the report sorted by date first, it would
  // come after the two tasks of d1, so the order checks below prove that place counts before date.
  tarefa(escola, {.data = d2, .tarefa = "Exercícios 1 a 10", .casaSala = "C"});
  tarefa(escola, {.data = d1, .tarefa = "Leitura em grupo", .casaSala = "S"});
  tarefa(escola, {.data = d1, .tarefa = "Pesquisa", .casaSala = std::nullopt});
  tarefa(escola, {.data = d1, .tarefa = "Tarefa removida", .situacao = "E"});
  HttpResult r = escola.post("ImpTarefa", diario("-1", "1", "A", "", ""));
  ASSERT_EQ(r.status, 200) << r.body;
  Pdf pdf(base64Of(r), "frpTarefa");
  expectDocument(pdf);
  const std::string text = pdf.text();
  expectTexts(text, {"RELATÓRIO DE TAREFAS", "DATA", "TAREFA", "CASA/SALA", "Escola Modelo", "Curso: 5º Ano",
                     "Disciplina: LÍNGUA PORTUGUESA", brDate(d2), weekdayName(d2), "Página: 1 de 1"});
  const std::string layout = pdf.layout();
  // The end of line in these patterns ties the word to the last column, so the same word in a
  // task's text would not satisfy them.
  EXPECT_TRUE(std::regex_search(lineWith(layout, "Exercícios 1 a 10"), std::regex("CASA *$"))) << layout;
  EXPECT_TRUE(std::regex_search(lineWith(layout, "Leitura em grupo"), std::regex("SALA *$"))) << layout;
  EXPECT_TRUE(std::regex_search(lineWith(layout, "Pesquisa"), std::regex("TODOS *$"))) << layout;
  EXPECT_EQ(text.find("Tarefa removida"), std::string::npos);
  // Home work first, then class work, then both.
  EXPECT_LT(text.find("Exercícios"), text.find("Leitura em grupo"));
  EXPECT_LT(text.find("Leitura em grupo"), text.find("Pesquisa"));
}

// ---- lesson count ----

TEST_F(Relatorios, LessonCountReportHasTwelveMonthsAndTheirTotals) {
  // February adds up to 20 + 4 = 24 planned and 18 + 4 = 22 given. With March's 22 and 21 the year
  // gives 46 and 43. If the row of subject 2 were counted, March would read 27 and 26.
  aulasDoDia(escola, dataDoAno(2, 10), 20, 18);
  aulasDoDia(escola, dataDoAno(2, 11), 4, 4);
  aulasDoDia(escola, dataDoAno(3, 31), 22, 21);
  aulasDoDia(escola, dataDoAno(3, 1), 5, 5, 2);  // another subject
  HttpResult r = escola.post("ImpComputo", R"({"idcurso":"1","turma":"A","iddisciplina":"1"})");
  ASSERT_EQ(r.status, 200) << r.body;
  Pdf pdf(base64Of(r), "frpComputo");
  expectDocument(pdf);
  const std::string text = pdf.text();
  // "SUPLEME" and "NTARES" are the two halves of one caption broken across lines in its narrow
  // cell, so they are looked for separately.
  expectTexts(text, {"CÔMPUTO DAS AULAS", "MESES", "PREVISTO", "NÃO", "LECIONADOS", "SUPLEME", "NTARES", "LECIONADAS",
                     "JANEIRO", "MARÇO", "DEZEMBRO", "TOTAL"});
  const std::string layout = pdf.layout();
  EXPECT_TRUE(std::regex_search(lineWith(layout, "FEVEREIRO"), std::regex("FEVEREIRO +24 +22"))) << layout;
  EXPECT_TRUE(std::regex_search(lineWith(layout, "MARÇO"), std::regex("MARÇO +22 +21"))) << layout;
  EXPECT_TRUE(std::regex_search(lineWith(layout, "DEZEMBRO"), std::regex("DEZEMBRO +0 +0"))) << layout;
  EXPECT_TRUE(std::regex_search(lineWith(layout, "TOTAL"), std::regex("TOTAL +46 +43"))) << layout;
}

TEST_F(Relatorios, LessonCountFailuresAnswer400) {
  // A value that is present but no number fails inside the report and answers 400 with the
  // conversion's message, while a missing member answers 500.
  HttpResult r = escola.post("ImpComputo", R"({"idcurso":"um","turma":"A","iddisciplina":"1"})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("not a valid integer"), std::string::npos) << r.body;
  r = escola.post("ImpComputo", R"({"idcurso":"1","turma":"A"})");
  EXPECT_EQ(r.status, 500) << r.body;
}

// ---- content record ----

TEST_F(Relatorios, ContentRecordPrintsOneBlockPerCourseSubjectWithItsDays) {
  const std::string d1 = dataDoAno(2, 5), d2 = dataDoAno(2, 6);
  // In this report the tags must not show: the text is expected as "Prova de leitura", unlike the
  // content report, which prints angle brackets as typed.
  conteudo(escola, {.data = d2, .anotacao = "<b>Prova</b> de leitura"});
  conteudo(escola, {.data = d1, .anotacao = "Acentuação"});
  conteudo(escola, {.data = d1, .anotacao = "Turma B", .turma = "B"});
  // The only lesson counts of the class, so the planned and given totals in the heading must be
  // exactly 40 and 38.
  aulasDoDia(escola, d1, 40, 38);
  HttpResult r =
      escola.post("ImpConteudoTarefa", R"({"idcurso":"1","turma":"A","iddisciplina":"1","usuario":"20"})");
  ASSERT_EQ(r.status, 200) << r.body;
  Pdf pdf(base64Of(r), "frpConteudoTarefa");
  expectDocument(pdf);
  EXPECT_EQ(pdf.pages(), 1);
  const std::string text = pdf.text();
  expectTexts(text, {"Escola Modelo", "REGISTRO DOS CONTEÚDOS E TAREFAS", "Curso: 5º Ano", "Turma: A",
                     "Disciplina: LÍNGUA PORTUGUESA", "Professor(a): ANA PAULA SOUZA", "Ano Letivo: " + anoAtual(),
                     "Aulas previstas: 40", "Aulas dadas: 38", brDate(d1), weekdayName(d1), "01 aula(s)", "Acentuação",
                     "Prova de leitura", "ASSINATURA DO PROFESSOR", "ASSINATURA DA DIREÇÃO", "Página: 1 de 1"});
  EXPECT_EQ(text.find("Turma B"), std::string::npos);
  EXPECT_LT(text.find("Acentuação"), text.find("Prova de leitura"));

  // Every subject of the course: one block (page) each.
  r = escola.post("ImpConteudoTarefa", R"({"idcurso":"1","turma":"A","iddisciplina":"-1","usuario":"20"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Takes a new name because the first document is still alive and owns its own file.
  Pdf todas(base64Of(r), "frpConteudoTarefaTodas");
  EXPECT_EQ(todas.pages(), 2);
  expectTexts(todas.text(), {"Disciplina: MATEMÁTICA", "Página: 2 de 2"});
}

TEST_F(Relatorios, ContentRecordOfNoSubjectIsStillADocument) {
  // Course 9 is not in the seed, so there is no subject to print a block for; one page must come
  // out all the same.
  HttpResult r =
      escola.post("ImpConteudoTarefa", R"({"idcurso":"9","turma":"A","iddisciplina":"1","usuario":"20"})");
  ASSERT_EQ(r.status, 200) << r.body;
  Pdf pdf(base64Of(r), "frpConteudoTarefaVazio");
  expectDocument(pdf);
  EXPECT_EQ(pdf.pages(), 1);
}

TEST_F(Relatorios, AFailedExportAnswers400AndIsLogged) {
  conteudo(escola, {.data = dataDoAno(2, 5), .anotacao = "Acentuação"});
  // The school database's content routine fails while the report walks the subjects.
  escola.exec(
      "alter procedure spconteudo (idcurso integer, turma varchar(1), iddisciplina integer, datai date, dataf date,\n"
      "  iflag1 varchar(1), iflag2 varchar(1), iflag3 varchar(1), ano varchar(4))\n"
      "returns (rdata date, raulas integer, rtexto blob sub_type text, rdiasemana varchar(20))\n"
      "as begin rdata = cast('não é data' as date); suspend; end");
  // The routine keeps its name, parameters and columns, so altering it succeeds. The error comes
  // when the report runs it and the text cannot be cast to a date.
  HttpResult r =
      escola.post("ImpConteudoTarefa", R"({"idcurso":"1","turma":"A","iddisciplina":"1","usuario":"20"})");
  EXPECT_EQ(r.status, 400) << r.body;
  // Both the answer and the log line name the report, so a failed export can be traced from either
  // side.
  EXPECT_NE(r.body.find("Não foi possível gerar o PDF do relatório (frpConteudoTarefa)"), std::string::npos) << r.body;
  EXPECT_NE(escola.logText().find("TPDF.getStream frpConteudoTarefa"), std::string::npos) << escola.logText();
}

}  // namespace
