// The teachers' report layouts run over in-memory rows shaped like their queries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "ReportTestSupport.h"
#include "forms/smProfessorRelatorios.h"
#include "platform/report/Layout.h"
#include "platform/report/Pdf.h"

using namespace apit8;
using namespace apit8::report;
using namespace apit8::report::test;
namespace rel = apit8::forms::smProfessorRelatorios;

namespace {

// Each layout is filled with this fixed instant and render stamps it into the PDF, so printed
// dates can be compared as literal text: the sum of the two parts prints as "08/03/2024
// 14:30:05". The tests bind in-memory tables to a layout, run prepare to get pages of named items
// and check the texts and boxes of those items. Where the finished file matters too, the same
// pages go through render and the PDF's text or page count is read back.
const format::TDateTime kNow = format::EncodeDate(2024, 3, 8) + format::EncodeTime(14, 30, 5, 0);

// Keeps a rendered report when APIT8_REPORT_KEEP names a folder (to look at it).
void keep(const std::string& name, const std::string& pdf) {
  // Nothing is written when the variable is unset. ofstream creates no folders, so the named one
  // has to exist already; whether the file gets written has no effect on the test result.
  if (const char* dir = std::getenv("APIT8_REPORT_KEEP")) {
    // Binary mode keeps the bytes as they are. A PDF locates its objects by byte offset, which
    // translated line ends would shift.
    std::ofstream out(std::string(dir) + "/" + name + ".pdf", std::ios::binary);
    out << pdf;
  }
}

// Constant names and a constant creation time keep the metadata the same from run to run.
std::string render(const Document& doc) { return renderPdf(doc, PdfInfo{.author = "t", .creator = "t", .created = kNow}); }

// The grades report of a class: students, the chosen assessments' captions, a grade per caption.
struct GradesReport {
  std::unique_ptr<db::MemDataSet> cab = table("QryRelCab", {"NOME", "LOGOMARCA", "USUARIO", "TURMA", "DISCIPLINA"},
                                              {{"Colégio Modelo", nullptr, "Ana Souza", "EM1-A: 1ª SÉRIE DO ENSINO MÉDIO", "MAT"}});
  std::unique_ptr<db::MemDataSet> col;
  std::unique_ptr<db::MemDataSet> alunos;
  // Holds the grades of all students, keyed by the student's code; select picks the rows that the
  // bound report reads next.
  DetailRows notas{"QryNotas", {"NOTA"}};
  // Declared after the data sets, so it is destroyed before them, and made before the constructor
  // body sets its columns and bindings.
  Report r = rel::frp();

  // Students are numbered from 1 and get the codes 1001, 1002 and so on. Each one gets a grade per
  // caption, so a class of 5 with three captions holds 15 grades.
  GradesReport(int students, std::vector<std::string> captions) {
    std::vector<std::vector<Cell>> c, a;
    for (const auto& caption : captions) c.push_back({caption});
    col = table("qryCol", {"DESCRICAO"}, c);
    for (int i = 1; i <= students; ++i) {
      // The same number goes into CODIGO as an integer and into notas as text. The binding below
      // reads CODIGO with asString, so both must give the same characters, such as "1001".
      std::string code = std::to_string(1000 + i);
      a.push_back({1000 + i, "ALUNO NÚMERO " + std::to_string(i), "MAT"});
      std::vector<std::vector<Cell>> g;
      // The grades run from "5,5" to "9,5" with a decimal comma: student 1 has 5 + 1 % 5, that is
      // "6,5", under the first caption and "7,5" under the second.
      for (std::size_t k = 0; k < captions.size(); ++k) g.push_back({std::to_string(5 + (i + k) % 5) + ",5"});
      notas.add(code, g);
    }
    alunos = table("QryAlunosNota", {"CODIGO", "DESCRICAO", "DISCIPLINA"}, a);
    // The number of captions varies by class, so the column count is set here, before prepare. The
    // caption band and the grade band need the same number, or a grade would no longer stand under
    // its caption.
    r.dataBand("mdCol").columns = static_cast<int>(captions.size());
    r.dataBand("mdNota").columns = static_cast<int>(captions.size());
    r.bind("fdbRelCab", *cab);
    r.bind("fdbCol", *col);
    // Choosing a student's rows here is what ties the grades to the student being printed. The
    // callback keeps this, so the object has to stay where it was built while the report is in
    // use.
    r.bind("fdbAlunos", *alunos, [this](db::DataSet& ds) { notas.select(ds.fieldByName("CODIGO").asString()); });
    r.bind("fdbNotas", notas);
  }
};

TEST(GradesReport, CaptionsAndGradesShareTheirColumns) {
  GradesReport g(5, {"AV1", "AV2", "REC1"});
  Document doc = prepare(g.r, {.now = kNow});
  ASSERT_EQ(doc.pages.size(), 1u);
  auto captions = doc.pages[0].texts("memCol");
  auto grades = doc.pages[0].texts("memNota");
  ASSERT_EQ(captions.size(), 3u);
  // Five students times three captions.
  ASSERT_EQ(grades.size(), 15u);
  EXPECT_EQ(textsOf(doc.pages[0], "memCol"), (std::vector<std::string>{"AV1", "AV2", "REC1"}));
  for (std::size_t i = 0; i < grades.size(); ++i) {
    // Grades come student by student, three at a time, so the remainder gives the caption: grade 7
    // is the third student's second one and belongs under captions[1].
    const TextItem* caption = captions[i % 3];
    EXPECT_NEAR(grades[i]->box.left, caption->box.left, 0.001) << i;
    EXPECT_NEAR(grades[i]->box.width, caption->box.width, 0.001) << i;
  }
  // Together the columns span 120 mm to 200 mm from the left edge. Checking the first left side
  // and the last right side shows that three columns fill that width exactly.
  EXPECT_NEAR(captions[0]->box.left, 10 + 110, 0.001);
  EXPECT_NEAR(captions[2]->box.left + captions[2]->box.width, 200, 0.001);
  // The three grades of a student sit on the student's line.
  const TextItem* second = doc.pages[0].findText("memCodigo", 1);
  ASSERT_NE(second, nullptr);
  // Indices 0 to 2 are the first student's grades and 3 to 5 the second's; findText counts from 0
  // as well, so 1 asks for the second code.
  for (std::size_t k = 3; k < 6; ++k) EXPECT_NEAR(grades[k]->box.top, second->box.top, 0.001);
}

TEST(GradesReport, EverySecondStudentIsShaded) {
  GradesReport g(5, {"AV1"});
  Document doc = prepare(g.r, {.now = kNow});
  auto codes = doc.pages[0].texts("memCodigo");
  ASSERT_EQ(codes.size(), 5u);
  std::vector<Mm> shaded;
  // Shading is looked for as rectangles among the page's items. The count below therefore also
  // requires that the page holds no other rectangle.
  for (const Item& item : doc.pages[0].items)
    if (const auto* rect = std::get_if<RectItem>(&item)) shaded.push_back(rect->box.top);
  // Of five students the second and the fourth are shaded, found at codes[1] and codes[3]; the
  // tops are compared to show that each rectangle lies on its own student's line.
  ASSERT_EQ(shaded.size(), 2u);
  EXPECT_NEAR(shaded[0], codes[1]->box.top, 0.001);
  EXPECT_NEAR(shaded[1], codes[3]->box.top, 0.001);
}

TEST(GradesReport, ClassOverTwoPagesPrintsPageOfPagesAndTheCount) {
  GradesReport g(60, {"AV1", "AV2"});
  Document doc = prepare(g.r, {.now = kNow});
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(textsOf(doc.pages[0], "memPagina"), std::vector<std::string>{"PÁGINA: 1 DE 2"});
  EXPECT_EQ(textsOf(doc.pages[1], "memPagina"), std::vector<std::string>{"PÁGINA: 2 DE 2"});
  EXPECT_EQ(textsOf(doc.pages[1], "memTotal"), std::vector<std::string>{"TOTAL DE ALUNOS: 60"});
  // The count belongs after the last student, so the first of the two pages must not carry it.
  EXPECT_TRUE(doc.pages[0].texts("memTotal").empty());
  // Both pages repeat the column titles with the captions.
  EXPECT_EQ(textsOf(doc.pages[1], "memCol"), (std::vector<std::string>{"AV1", "AV2"}));
  EXPECT_EQ(textsOf(doc.pages[0], "memData"), std::vector<std::string>{"DATA: 08/03/2024   14:30:05"});
  // Page 1 already prints the total number of pages, which is known only once everything has been
  // laid out, hence two passes. With 60 students that makes 120 selections; a higher number would
  // mean that a student's grades are fetched more than once per pass.
  EXPECT_EQ(g.notas.selections(), 2 * 60) << "each pass reads each student's grades once";
}

TEST(GradesReport, StudentWithoutGradesPrintsNone) {
  GradesReport g(3, {"AV1", "AV2"});
  // Replaces the two grades that the constructor stored for the second student. The report is
  // already bound at this point and still sees the change, since prepare reads the rows only when
  // it runs: 3 * 2 - 2 leaves 4.
  g.notas.add("1002", {});
  Document doc = prepare(g.r, {.now = kNow});
  EXPECT_EQ(doc.pages[0].texts("memNota").size(), 4u);
}

TEST(GradesReport, RendersTitleHeadingsAndRows) {
  GradesReport g(40, {"AV1", "AV2", "REC1"});
  std::string pdf = render(prepare(g.r, {.now = kNow}));
  keep("frp", pdf);
  // Reading the text back from the PDF also checks that accented letters survive the rendering,
  // which the prepared pages alone would not show.
  std::string text = pdftotext(pdf);
  for (const char* s : {"Colégio Modelo", "RELATÓRIO DE NOTAS POR TURMA E DISCIPLINA", "TURMA: EM1-A: 1ª SÉRIE DO ENSINO MÉDIO, DISCIPLINA: MAT",
                        "IMPRESSO POR Ana Souza", "PÁGINA: 1 DE 1", "MATRÍCULA", "NOME DO ALUNO", "REC1", "ALUNO NÚMERO 40",
                        "TOTAL DE ALUNOS: 40", "Assinatura do professor"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
}

TEST(GradesReport, EmptyClassStillExportsADocument) {
  GradesReport g(0, {"AV1"});
  // With no students the master band has no row to print, yet the page with its header and a count
  // of 0 is still expected.
  Document doc = prepare(g.r, {.now = kNow});
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(textsOf(doc.pages[0], "memTotal"), std::vector<std::string>{"TOTAL DE ALUNOS: 0"});
  std::string pdf = render(doc);
  // pdfinfo pads the number with spaces, so any run of them is accepted. The line end after the 1
  // keeps 10 or 12 pages from matching.
  EXPECT_TRUE(std::regex_search(pdfinfo(pdf), std::regex("Pages: +1\n"))) << pdfinfo(pdf);
}

// Lesson content records, grouped by course, class and subject.
std::unique_ptr<db::MemDataSet> conteudos(std::vector<std::vector<Cell>> rows) {
  return table("QryRelAcompPed",
               {"EMPRESA", "LOGOMARCA", "ANOTACAO", "DATA", "DDISCIPLINA", "DCURSO", "DPROFESSOR", "TURMA", "ANO",
                "PREVISTAS", "LECIONADAS", "GRUPO"},
               std::move(rows));
}

// The cells follow the column order given in conteudos, with the group key last; a column added or
// moved there has to be moved here too.
std::vector<Cell> conteudo(Date d, std::string anotacao, std::string grupo, std::string disciplina = "MATEMÁTICA") {
  return {"Colégio Modelo", Bytes{pngPicture(60, 40, 0x2050A0)}, anotacao, d, disciplina, "1ª SÉRIE", "Ana Souza", "A",
          "2024", 40, 12, grupo};
}

TEST(ContentReport, EachGroupStartsAPage) {
  // The first two records share a group key and the third has another, so the page break must come
  // from the change of key and not from a lack of room.
  auto rows = conteudos({conteudo({2024, 3, 4}, "Frações", "1-A-10"), conteudo({2024, 3, 5}, "Decimais", "1-A-10"),
                         conteudo({2024, 3, 6}, "Verbos", "1-A-11", "PORTUGUÊS")});
  Report r = rel::frpConteudo();
  r.bind("QryRelAcompPed", *rows);
  Document doc = prepare(r, {.now = kNow});
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(textsOf(doc.pages[0], "memANOTACAO"), (std::vector<std::string>{"Frações", "Decimais"}));
  EXPECT_EQ(textsOf(doc.pages[1], "memANOTACAO"), std::vector<std::string>{"Verbos"});
  EXPECT_EQ(textsOf(doc.pages[1], "memDisciplina"), std::vector<std::string>{"Disciplina: PORTUGUÊS"});
  // Page numbers run on over the groups: the second group's page is 2 of 2 and does not start
  // again at 1.
  EXPECT_EQ(textsOf(doc.pages[0], "memPagina"), std::vector<std::string>{"Página: 1 de 2"});
  EXPECT_EQ(textsOf(doc.pages[1], "memPagina"), std::vector<std::string>{"Página: 2 de 2"});
  EXPECT_EQ(textsOf(doc.pages[1], "memData"), std::vector<std::string>{"Data: 08/03/2024   14:30:05"});
  // The rows hold no weekday column, so the name has to be worked out from DATA: 4 March 2024 was
  // a Monday.
  EXPECT_EQ(textsOf(doc.pages[0], "memDiaSemana"), (std::vector<std::string>{"SEGUNDA-FEIRA", "TERÇA-FEIRA"}));
  // memDATA is the lesson's date and memData above the print date. The names differ only in case,
  // so the lookup has to respect it.
  EXPECT_EQ(textsOf(doc.pages[0], "memDATA"), (std::vector<std::string>{"04/03/2024", "05/03/2024"}));
  // The rows do carry 40 planned lessons, so the absence comes from the layout and not from
  // missing data.
  EXPECT_TRUE(doc.pages[0].texts("memPrevistas").empty()) << "hidden";
  EXPECT_EQ(doc.pages[0].texts("memLinha1")[0]->text.plainText(), std::string(39, '_'));
}

TEST(ContentReport, TitleInBoldAndEveryOtherTagAsText) {
  auto rows = conteudos({conteudo({2024, 3, 9}, "<b>Revisão</b>:\rFrações & <script>x</script> <B>fim</B>", "1-A-10")});
  Report r = rel::frpConteudo();
  r.bind("QryRelAcompPed", *rows);
  Document doc = prepare(r, {.now = kNow});
  const TextItem* t = doc.pages[0].findText("memANOTACAO");
  ASSERT_NE(t, nullptr);
  // The bold tags disappear in either letter case and the carriage return starts a new paragraph.
  // The ampersand and the script tags remain as plain characters.
  EXPECT_EQ(t->text.plainText(), "Revisão:\nFrações & <script>x</script> fim");
  ASSERT_EQ(t->text.paragraphs().size(), 2u);
  const auto& runs0 = t->text.paragraphs()[0].runs;
  // The first paragraph splits where the bold ends: "Revisão" is one run and the colon after it
  // another.
  ASSERT_EQ(runs0.size(), 2u);
  EXPECT_TRUE(runs0[0].style.bold);
  EXPECT_EQ(runs0[0].text, "Revisão");
  EXPECT_FALSE(runs0[1].style.bold);
  EXPECT_EQ(textsOf(doc.pages[0], "memDiaSemana"), std::vector<std::string>{"SÁBADO"});
  std::string pdf = render(doc);
  keep("frpConteudo", pdf);
  std::string text = pdftotext(pdf);
  for (const char* s : {"RELATÓRIO DE CONTEÚDOS", "Curso: 1ª SÉRIE", "Turma: A", "Professor(a): Ana Souza", "Ano Letivo: 2024",
                        "DATA", "CONTEÚDO", "ASSINATURA DO PROFESSOR", "ASSINATURA DA DIREÇÃO", "<script>x</script>"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
  // The hidden lesson count must be missing from the finished PDF as well as from the prepared
  // pages.
  EXPECT_EQ(text.find("Aulas previstas"), std::string::npos);
}

TEST(ContentReport, ALongRecordContinuesOnTheNextPages) {
  // The title and the 90 lines below each end in a carriage return and so become paragraphs of a
  // single record, too tall for the room left under "Abertura". This makes the record split across
  // the page break.
  std::string longText = "<b>Planejamento do bimestre</b>:\r";
  for (int i = 1; i <= 90; ++i)
    longText += "Atividade " + std::to_string(i) + ": leitura, discussão em grupo e exercícios de fixação do conteúdo.\r";
  auto rows = conteudos({conteudo({2024, 3, 4}, "Abertura", "1-A-10"), conteudo({2024, 3, 5}, longText, "1-A-10"),
                         conteudo({2024, 3, 6}, "Encerramento", "1-A-10")});
  Report r = rel::frpConteudo();
  r.bind("QryRelAcompPed", *rows);
  Document doc = prepare(r, {.now = kNow});
  ASSERT_EQ(doc.pages.size(), 2u);
  // The long record begins under the first one, on the first page, and goes on on the second.
  auto first = textsOf(doc.pages[0], "memANOTACAO");
  ASSERT_EQ(first.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test: the part on page
  // 1 has to begin with the record's own beginning.
  EXPECT_EQ(first[1].rfind("Planejamento do bimestre:\nAtividade 1:", 0), 0u);
  std::string pdf = render(doc);
  keep("frpConteudoLongo", pdf);
  std::string text = pdftotext(pdf);
  std::size_t found = 0;
  // The colon ends the number, so "Atividade 1:" is not found inside "Atividade 10:". Each hit
  // adds 1, and 90 hits mean that no line was lost at the page break.
  for (int i = 1; i <= 90; ++i) found += text.find("Atividade " + std::to_string(i) + ":") != std::string::npos;
  EXPECT_EQ(found, 90u);
  for (std::size_t p = 0; p < doc.pages.size(); ++p) {
    EXPECT_EQ(textsOf(doc.pages[p], "memTitulo"), std::vector<std::string>{"RELATÓRIO DE CONTEÚDOS"}) << p;
    EXPECT_EQ(textsOf(doc.pages[p], "memPagina"),
              std::vector<std::string>{"Página: " + std::to_string(p + 1) + " de " + std::to_string(doc.pages.size())});
    // The bottom of each part must stay within 263 mm from the top of the page; the 0.01 allows
    // for rounding in the sum.
    for (const TextItem* t : doc.pages[p].texts("memANOTACAO")) EXPECT_LE(t->box.top + t->box.height, 297 - 10 - 24 + 0.01);
  }
  // The short record after the long one has to follow its last part, on the same final page.
  EXPECT_EQ(textsOf(doc.pages.back(), "memANOTACAO").back(), "Encerramento");
}

TEST(HomeworkReport, PrintsTaskAndPlace) {
  auto rows = table("QryRelTarefa",
                    {"EMPRESA", "LOGOMARCA", "DATA", "TAREFA", "TIPO", "DDISCIPLINA", "DCURSO", "DPROFESSOR", "TURMA", "ANO", "GRUPO"},
                    {{"Colégio Modelo", nullptr, Date{2024, 3, 4}, "Exercícios 1 a 10 da página 32", "CASA", "MATEMÁTICA",
                      "1ª SÉRIE", "Ana Souza", "A", "2024", "1-A-10"},
                     {"Colégio Modelo", nullptr, Date{2024, 3, 10}, "Leitura", "TODOS", "MATEMÁTICA", "1ª SÉRIE", "Ana Souza",
                      "A", "2024", "1-A-10"}});
  Report r = rel::frpTarefa();
  // The name given to bind is the one that the layout uses, which need not be the table's own:
  // this table is called QryRelTarefa.
  r.bind("fdbRelTarefa", *rows);
  Document doc = prepare(r, {.now = kNow});
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(textsOf(doc.pages[0], "memTIPO"), (std::vector<std::string>{"CASA", "TODOS"}));
  // Again worked out from DATA; 10 March 2024 was a Sunday, so a day without school has its name
  // as well.
  EXPECT_EQ(textsOf(doc.pages[0], "memDiaSemana"), (std::vector<std::string>{"SEGUNDA-FEIRA", "DOMINGO"}));
  std::string pdf = render(doc);
  keep("frpTarefa", pdf);
  std::string text = pdftotext(pdf);
  for (const char* s : {"RELATÓRIO DE TAREFAS", "TAREFA", "CASA/SALA", "Exercícios 1 a 10 da página 32", "Página: 1 de 1"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
}

TEST(LessonCountReport, TwelveMonthsAndTheirTotals) {
  static const char* kMeses[] = {"JANEIRO", "FEVEREIRO", "MARÇO", "ABRIL", "MAIO", "JUNHO", "JULHO", "AGOSTO",
                                 "SETEMBRO", "OUTUBRO", "NOVEMBRO", "DEZEMBRO"};
  std::vector<std::vector<Cell>> rows;
  // January and July have no lessons and the other ten months have 16 planned and 15 given. The
  // totals are therefore 10 * 16 = 160 and 10 * 15 = 150, and the months with zero still print
  // their rows.
  for (int m = 1; m <= 12; ++m) rows.push_back({m, kMeses[m - 1], m == 1 || m == 7 ? 0 : 16, m == 1 || m == 7 ? 0 : 15});
  auto computo = table("qryComputo", {"CODIGO", "DESCRICAO", "RPREVISTAS", "RLECIONADAS"}, rows);
  Report r = rel::frpComputo();
  r.bind("fdbComputo", *computo);
  Document doc = prepare(r, {.now = kNow});
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(doc.pages[0].texts("memDESCRICAO").size(), 12u);
  EXPECT_EQ(textsOf(doc.pages[0], "memTotalPrevistas"), std::vector<std::string>{"160"});
  EXPECT_EQ(textsOf(doc.pages[0], "memTotalLecionadas"), std::vector<std::string>{"150"});
  std::string pdf = render(doc);
  keep("frpComputo", pdf);
  std::string text = pdftotext(pdf);
  for (const char* s : {"CÔMPUTO DAS AULAS", "MESES", "PREVISTO", "NÃO", "LECIONADOS", "SUPLEME", "LECIONADAS",
                        "DEZEMBRO", "TOTAL", "160", "150"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
}

TEST(ContentRecordReport, OneBlockPerCourseSubjectWithItsDays) {
  auto cd = table("qryCD",
                  {"NOME", "LOGOMARCA", "ANO", "DCURSO", "TURMA", "DDISCIPLINA", "DPROFESSOR", "IDCURSO", "DISCIPLINA",
                   "RPREVISTAS", "RLECIONADAS", "IDDISCIPLINA"},
                  {{"Colégio Modelo", Bytes{jpegPicture(80, 50, 0xC03020)}, "2024", "1ª SÉRIE", "A", "MATEMÁTICA", "Ana Souza",
                    1, "MAT", 160, 150, 10},
                   {"Colégio Modelo", nullptr, "2024", "1ª SÉRIE", "A", "FÍSICA", "Ana Souza", 1, "FIS", 80, 70, 11}});
  // Keyed by IDDISCIPLINA, because both master rows have the same course, 1, and only the subject
  // tells them apart.
  DetailRows dias("cdsAcompPed", {"RDATA", "RAULAS", "RTEXTO", "RDIASEMANA"});
  dias.add("10", {{Date{2024, 2, 5}, "02 aula(s)", "Conjuntos", "SEGUNDA-FEIRA"},
                  {Date{2024, 2, 6}, "01 aula(s)", "<b>Prova</b> de conjuntos", "TERÇA-FEIRA"}});
  dias.add("11", {{Date{2024, 2, 7}, "02 aula(s)", "Cinemática", "QUARTA-FEIRA"}});
  Report r = rel::frpConteudoTarefa();
  // Adds the lesson count as a third line to the date cell. Layout texts are expressions filled in
  // by prepare, so the change has to come before that call.
  r.get<Text>("memDATA").text += "\n[fdbAcompPed.RAULAS]";
  // Runs for the master row being printed and switches dias to that subject: 10 gives two days and
  // 11 gives one. The callback refers to dias, which is declared before the report and so outlives
  // it.
  r.bind("fdbCD", *cd, [&](db::DataSet& ds) { dias.select(ds.fieldByName("IDDISCIPLINA").asString()); });
  r.bind("fdbAcompPed", dias);
  Document doc = prepare(r, {.now = kNow});
  // One page for each master row, although the three days together would need far less room.
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(textsOf(doc.pages[0], "memDATA"),
            (std::vector<std::string>{"05/02/2024\nSEGUNDA-FEIRA\n02 aula(s)", "06/02/2024\nTERÇA-FEIRA\n01 aula(s)"}));
  // Only the day of subject 11 may appear here; a day of subject 10 would mean that the detail
  // rows were not switched.
  EXPECT_EQ(textsOf(doc.pages[1], "memRTEXTO"), std::vector<std::string>{"Cinemática"});
  EXPECT_EQ(textsOf(doc.pages[1], "memDisciplina"), std::vector<std::string>{"Disciplina: FÍSICA"});
  EXPECT_EQ(textsOf(doc.pages[0], "memPrevistas"), std::vector<std::string>{"Aulas previstas: 160"});
  EXPECT_EQ(textsOf(doc.pages[1], "memPagina"), std::vector<std::string>{"Página: 2 de 2"});
  std::string pdf = render(doc);
  keep("frpConteudoTarefa", pdf);
  std::string text = pdftotext(pdf);
  // "Prova de conjuntos" was stored with bold tags around its first word, so finding it whole
  // shows that the tags are not printed.
  for (const char* s : {"REGISTRO DOS CONTEÚDOS E TAREFAS", "Aulas dadas: 150", "ASSINATURA DA DIREÇÃO", "Prova de conjuntos"})
    EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
}

}  // namespace
