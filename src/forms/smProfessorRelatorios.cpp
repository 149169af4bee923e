/*
 * Builds the layouts of the teachers' printed reports and the SQL that feeds them. A layout
 * function describes pages, bands and texts and returns a Report; it runs no query. Layout and
 * data meet by name at print time: a text such as [fdbCD.DCURSO] needs a data set of that alias
 * with that column, so a column renamed in the SQL has to be renamed in the layout too. Consultas
 * prepares the fixed statements, while sqlCol and sqlNotas write theirs for the grade columns of
 * one request and number them alike, which pairs captions with grades.
 */
#include "forms/smProfessorRelatorios.h"

#include <stdexcept>

#include "forms/Sql.h"

namespace apit8::forms::smProfessorRelatorios {

using namespace report;

namespace {

// Printed as text by rodapeComPagina, so its length has to fit half the page at 9 points; the
// other signature footers draw real lines instead.
constexpr const char* kLinhaAssinatura = "_______________________________________";  // 39

// Sets size and style; the other members of Font keep their defaults.
Font font(double size, FontStyle style = FontStyle::Regular) { return Font{.size = size, .style = style}; }

// The heading of the content and homework reports, over the fields of `alias`.
Band cabecalho(const std::string& alias, const std::string& titulo, Mm width, bool comAulas) {
  // The texts start at 33 mm, 3 mm right of the 30 mm logo, and w is what remains. With a width of
  // 175, w is 142: the course text runs from 33 to 135, exactly where the 40 mm class text begins,
  // so the two 40s have to change together.
  Mm x = 33, w = width - x;
  Band b{.name = "PageHeader1", .height = 36};
  // PREVISTAS and LECIONADAS are columns of kQryRelAcompPed and not of kQryRelTarefa, which is why
  // the fields are named only with comAulas. Both lesson texts are created with visible false,
  // whichever wording is chosen.
  b.objects = {
      Picture{.name = "picLogo", .box = {0, 0, 30, 24}, .field = alias + ".LOGOMARCA"},
      Text{.name = "memEmpresa",
           .box = {x, 0, w, 6},
           .text = "[" + alias + ".EMPRESA]",
           .font = font(12, FontStyle::Bold)},
      Text{.name = "memTitulo", .box = {x, 6.5, w, 6}, .text = titulo, .font = font(11, FontStyle::Bold)},
      Text{.name = "memCurso", .box = {x, 13.5, w - 40, 4.5}, .text = "Curso: [" + alias + ".DCURSO]", .font = font(9)},
      Text{.name = "memTurma",
           .box = {width - 40, 13.5, 40, 4.5},
           .text = "Turma: [" + alias + ".TURMA]",
           .font = font(9)},
      Text{.name = "memDisciplina",
           .box = {x, 18, w, 4.5},
           .text = "Disciplina: [" + alias + ".DDISCIPLINA]",
           .font = font(9)},
      Text{.name = "memProfessor",
           .box = {x, 22.5, w, 4.5},
           .text = "Professor(a): [" + alias + ".DPROFESSOR]",
           .font = font(9)},
      Text{.name = "memAno", .box = {x, 27, 45, 4.5}, .text = "Ano Letivo: [" + alias + ".ANO]", .font = font(9)},
      Text{.name = "memPrevistas",
           .box = {x + 47, 27, 45, 4.5},
           .text = comAulas ? "Aulas previstas: [" + alias + ".PREVISTAS]" : "Aulas previstas:",
           .font = font(9),
           .visible = false},
      Text{.name = "memDadas",
           .box = {x + 94, 27, 45, 4.5},
           .text = comAulas ? "Aulas dadas: [" + alias + ".LECIONADAS]" : "Aulas dadas:",
           .font = font(9),
           .visible = false},
      Line{.name = "linCabecalho", .left = 0, .top = 33, .width = width, .thickness = 0.4},
  };
  return b;
}

// Two signature blocks over a line of underscores, then the page number and the print time.
Band rodapeComPagina(Mm width) {
  // Two equal blocks with a 15 mm gap: a width of 175 gives 80 each, the first from 0 to 80 and
  // the second from width - half, 95, to 175.
  Mm half = (width - 15) / 2;
  Band b{.name = "PageFooter1", .height = 24};
  b.objects = {
      Text{.name = "memLinha1",
           .box = {0, 4, half, 5},
           .text = kLinhaAssinatura,
           .font = font(9),
           .align = HAlign::Center},
      Text{.name = "memAss1",
           .box = {0, 9, half, 4.5},
           .text = "ASSINATURA DO PROFESSOR",
           .font = font(8),
           .align = HAlign::Center},
      Text{.name = "memLinha2",
           .box = {width - half, 4, half, 5},
           .text = kLinhaAssinatura,
           .font = font(9),
           .align = HAlign::Center},
      Text{.name = "memAss2",
           .box = {width - half, 9, half, 4.5},
           .text = "ASSINATURA DA DIREÇÃO",
           .font = font(8),
           .align = HAlign::Center},
      Line{.name = "linRodape", .left = 0, .top = 17, .width = width, .color = kGray},
      Text{.name = "memPagina", .box = {0, 18, half, 4.5}, .text = "Página: [Page#] de [TotalPages#]", .font = font(8)},
      Text{.name = "memData",
           .box = {width - half, 18, half, 4.5},
           .text = "Data: [Date]   [Time]",
           .font = font(8),
           .align = HAlign::Right},
  };
  return b;
}

// The date in bold with its weekday underlined below it.
std::vector<Object> dataEDia(const std::string& alias) {
  // DATA is a column of the data set, whereas [DIASEMANA] has no alias: it is the computed value
  // that porDia registers under that name. Both texts are 28 mm wide to match the DATA caption,
  // and the record's own fields begin at 30.
  return {
      Text{.name = "memDATA",
           .box = {0, 1, 28, 5},
           .text = "[" + alias + ".DATA]",
           .font = font(9, FontStyle::Bold),
           .format = {DisplayFormat::Kind::DateTime, "dd/mm/yyyy"}},
      Text{.name = "memDiaSemana",
           .box = {0, 5.5, 28, 4.5},
           .text = "[DIASEMANA]",
           .font = font(7, FontStyle::Underline)},
  };
}

// The alias is captured by copy because the function is called while the report prints, long after
// diaDe has returned. It reads DATA of the current row, and a NULL date gives an empty text before
// diaDaSemana could be asked for a weekday.
ComputedValue diaDe(const std::string& alias) {
  return [alias](const Scope& s) {
    const db::Field& f = s.field(alias, "DATA");
    return f.isNull() ? std::string() : diaDaSemana(f.asDateTime());
  };
}

// An object's name is "memCol" plus the first four bytes of its caption, such as memColCONT for
// "CONTEÚDO". Captions of one report therefore have to differ within those bytes, and in UTF-8
// text an accented letter should not lie across the fourth.
Band cabecalhoDeColunas(std::vector<std::pair<std::string, Box>> columns, Mm width) {
  Band b{.name = "ColumnHeader1", .height = 6.5};
  for (auto& [caption, box] : columns)
    b.objects.push_back(Text{.name = "memCol" + caption.substr(0, 4),
                             .box = box,
                             .text = caption,
                             .font = font(9, FontStyle::Bold),
                             .wrap = Wrap::None});
  b.objects.push_back(Line{.name = "linColunas", .left = 0, .top = 6, .width = width});
  return b;
}

// The content and homework reports: their page, and the width inside its margins.
constexpr Page kPaginaDosRegistros{.left = 25};
// Shared by porDia and by the functions that place the fields, so that heading, columns and footer
// agree on one width when a margin changes.
Mm larguraDosRegistros() { return kPaginaDosRegistros.width - kPaginaDosRegistros.left - kPaginaDosRegistros.right; }

// What differs between the content report and the homework report. Callers fill it with designated
// initialisers, which must follow the order of the members, so reordering them breaks those calls.
// The alias serves as data set name and as prefix of the fields in heading, date and group.
struct RelatorioPorDia {
  std::string nome, alias, titulo;
  bool comAulas = false;                             // the heading shows the lesson counts
  std::vector<std::pair<std::string, Box>> colunas;  // the column captions
  std::vector<Object> campos;                        // the record's fields, right of its date
};

// A report of a teacher's records over `alias`: one row per record under its date and weekday,
// a page per course, class and subject (GRUPO), the signature footer.
Report porDia(RelatorioPorDia p) {
  // A reference into p, valid to the end because colunas and campos are moved out of p below but
  // alias is not.
  const std::string& a = p.alias;
  Report r{.name = p.nome, .page = kPaginaDosRegistros};
  const Mm width = larguraDosRegistros();
  r.pageHeader = cabecalho(a, p.titulo, width, p.comAulas);
  r.columnHeader = cabecalhoDeColunas(std::move(p.colunas), width);
  DataBand d{.name = "MasterData1", .dataSet = a};
  d.band.height = 11.5;
  d.band.objects = dataEDia(a);
  // The record's fields are placed relative to the same band as the date, so their boxes must
  // start right of its 28 mm. They are moved, which leaves p.campos with emptied objects.
  for (Object& o : p.campos) d.band.objects.push_back(std::move(o));
  d.band.objects.push_back(Line{.name = "linRegistro", .left = 0, .top = 11, .width = width, .color = kLightGray});
  // The group header has no height and prints nothing; it is there for its page break when GRUPO
  // changes. Both queries sort by the GRUPO expression first: without that, rows of one course,
  // class and subject would be scattered and every change would start another page.
  d.groups.push_back(Group{.name = "GroupHeader1",
                           .condition = a + ".GRUPO",
                           .header = Band{.name = "GroupHeader1", .height = 0, .pageBreak = PageBreak::Before}});
  r.data.push_back(std::move(d));
  r.pageFooter = rodapeComPagina(width);
  // The name must equal the one between brackets in dataEDia, or the weekday text has no value to
  // print.
  r.values["DIASEMANA"] = diaDe(a);
  return r;
}

}  // namespace

// The table relies on DayOfWeek counting from 1 for Sunday to 7 for Saturday: a Tuesday is 3 and
// reads kDias[2], "TERÇA-FEIRA". There is no range check, so the date must be a real one; diaDe
// filters out NULL before calling.
std::string diaDaSemana(format::TDateTime date) {
  static const char* const kDias[] = {"DOMINGO",      "SEGUNDA-FEIRA", "TERÇA-FEIRA", "QUARTA-FEIRA",
                                      "QUINTA-FEIRA", "SEXTA-FEIRA",   "SÁBADO"};
  return kDias[format::DayOfWeek(date) - 1];
}

// The content text needs Markup::Tags because kQryRelAcompPed puts the record's title in front of
// it as "<b>title</b>:"; without it the tags would be printed as letters. The text column takes
// all the width right of the date.
Report frpConteudo() {
  const std::string a = "QryRelAcompPed";
  const Mm width = larguraDosRegistros();
  return porDia({.nome = "frpConteudo",
                 .alias = a,
                 .titulo = "RELATÓRIO DE CONTEÚDOS",
                 .comAulas = true,
                 .colunas = {{"DATA", {0, 0.5, 28, 5}}, {"CONTEÚDO", {30, 0.5, width - 30, 5}}},
                 .campos = {Text{.name = "memANOTACAO",
                                 .box = {30, 1, width - 30, 9.5},
                                 .text = "[" + a + ".ANOTACAO]",
                                 .font = font(9),
                                 .markup = Markup::Tags,
                                 .stretch = Stretch::ToFit}}});
}

// The text column is width - 58 wide from 30, so it ends 2 mm before the CASA/SALA column: with a
// width of 175 it runs from 30 to 147 and the other from 149 to 175. Caption and field use the
// same numbers and must be changed together. No markup is set, unlike in the content report.
Report frpTarefa() {
  const std::string a = "fdbRelTarefa";
  const Mm width = larguraDosRegistros();
  return porDia(
      {.nome = "frpTarefa",
       .alias = a,
       .titulo = "RELATÓRIO DE TAREFAS",
       .comAulas = false,
       .colunas = {{"DATA", {0, 0.5, 28, 5}},
                   {"TAREFA", {30, 0.5, width - 58, 5}},
                   {"CASA/SALA", {width - 26, 0.5, 26, 5}}},
       .campos = {
           Text{.name = "memTAREFA",
                .box = {30, 1, width - 58, 9.5},
                .text = "[" + a + ".TAREFA]",
                .font = font(9),
                .stretch = Stretch::ToFit},
           Text{.name = "memTIPO", .box = {width - 26, 1, 26, 5}, .text = "[" + a + ".TIPO]", .font = font(9)}}});
}

// One page or more per course subject: the master band walks fdbCD, whose current row also fills
// the page heading, and the detail band prints the days of fdbAcompPed under it. The builder names
// the two data sets but sets no link between them. The columns printed are those that kQryCD and
// kCdsAcompPed answer.
Report frpConteudoTarefa() {
  const std::string a = "fdbCD";
  Report r{.name = "frpConteudoTarefa", .page = {.left = 25}};
  Mm width = r.page.width - r.page.left - r.page.right;
  Mm x = 33, w = width - x;
  Band h{.name = "PageHeader1", .height = 42};
  // A heading of its own instead of cabecalho: the school's name is the column NOME here and the
  // lesson counts are RPREVISTAS and RLECIONADAS. Page number and print time stand in the heading,
  // so the footer holds the signatures alone.
  h.objects = {
      Picture{.name = "picLogo", .box = {0, 0, 30, 24}, .field = a + ".LOGOMARCA"},
      Text{.name = "memEmpresa", .box = {x, 0, w, 6}, .text = "[" + a + ".NOME]", .font = font(12, FontStyle::Bold)},
      Text{.name = "memTitulo",
           .box = {x, 6.5, w, 6},
           .text = "REGISTRO DOS CONTEÚDOS E TAREFAS",
           .font = font(11, FontStyle::Bold)},
      Text{.name = "memCurso", .box = {x, 13.5, w - 40, 4.5}, .text = "Curso: [" + a + ".DCURSO]", .font = font(9)},
      Text{.name = "memTurma", .box = {width - 40, 13.5, 40, 4.5}, .text = "Turma: [" + a + ".TURMA]", .font = font(9)},
      Text{.name = "memDisciplina",
           .box = {x, 18, w, 4.5},
           .text = "Disciplina: [" + a + ".DDISCIPLINA]",
           .font = font(9)},
      Text{.name = "memProfessor",
           .box = {x, 22.5, w, 4.5},
           .text = "Professor(a): [" + a + ".DPROFESSOR]",
           .font = font(9)},
      Text{.name = "memAno", .box = {x, 27, 40, 4.5}, .text = "Ano Letivo: [" + a + ".ANO]", .font = font(9)},
      Text{.name = "memPrevistas",
           .box = {x + 42, 27, 45, 4.5},
           .text = "Aulas previstas: [" + a + ".RPREVISTAS]",
           .font = font(9)},
      Text{.name = "memDadas",
           .box = {x + 89, 27, 45, 4.5},
           .text = "Aulas dadas: [" + a + ".RLECIONADAS]",
           .font = font(9)},
      Text{.name = "memPagina", .box = {0, 32.5, 80, 4.5}, .text = "Página: [Page#] de [TotalPages#]", .font = font(8)},
      Text{.name = "memDataImpressao",
           .box = {width - 80, 32.5, 80, 4.5},
           .text = "Data: [Date]   [Time]",
           .font = font(8),
           .align = HAlign::Right},
      Line{.name = "linCabecalho", .left = 0, .top = 38, .width = width, .thickness = 0.4},
  };
  r.pageHeader = std::move(h);

  DataBand dias{.name = "DetailData1", .dataSet = "fdbAcompPed"};
  dias.band.height = 15.5;
  // Date and weekday share one text, with a line break and tags for bold and underline. RDIASEMANA
  // arrives as a finished upper-case word from kCdsAcompPed, so this report registers no computed
  // weekday.
  dias.band.objects = {
      Text{.name = "memDATA",
           .box = {0, 1, 30, 13},
           .text = "<b>[fdbAcompPed.RDATA]</b>\n<u>[fdbAcompPed.RDIASEMANA]</u>",
           .font = font(8),
           .markup = Markup::Tags,
           .stretch = Stretch::ToFit},
      Text{.name = "memRTEXTO",
           .box = {32, 1, width - 32, 13},
           .text = "[fdbAcompPed.RTEXTO]",
           .font = font(9),
           .markup = Markup::Tags,
           .stretch = Stretch::ToFit},
      Line{.name = "linDia", .left = 0, .top = 15, .width = width, .color = kLightGray},
  };
  DataBand disciplinas{.name = "MasterData1", .dataSet = a};
  // The master band prints nothing itself; its page break puts each subject on a new page. The
  // assignment replaces the whole band, so the name is given again.
  disciplinas.band = Band{.name = "MasterData1", .height = 0, .pageBreak = PageBreak::Before};
  // dias is moved into disciplinas, and disciplinas into the report, so both have to be complete
  // before these two lines.
  disciplinas.details.push_back(std::move(dias));
  r.data.push_back(std::move(disciplinas));

  Mm half = (width - 15) / 2;
  Band f{.name = "PageFooter1", .height = 16};
  // Each line is drawn 5 mm inside its block on both sides: with a width of 175 the blocks are 80
  // wide and the lines run from 5 to 75 and from 100 to 170.
  f.objects = {
      Line{.name = "linAss1", .left = 5, .top = 9, .width = half - 10},
      Text{.name = "memAss1",
           .box = {0, 9.5, half, 4.5},
           .text = "ASSINATURA DO PROFESSOR",
           .font = font(8),
           .align = HAlign::Center},
      Line{.name = "linAss2", .left = width - half + 5, .top = 9, .width = half - 10},
      Text{.name = "memAss2",
           .box = {width - half, 9.5, half, 4.5},
           .text = "ASSINATURA DA DIREÇÃO",
           .font = font(8),
           .align = HAlign::Center},
  };
  r.pageFooter = std::move(f);
  return r;
}

// A monthly table of planned and taught lessons with a total row, over the rows of kQryComputo:
// one per month, in month order.
Report frpComputo() {
  const std::string a = "fdbComputo";
  Report r{.name = "frpComputo", .page = {.left = 20, .top = 20, .right = 20, .bottom = 20}};
  Mm width = r.page.width - r.page.left - r.page.right;  // 170
  // The month column takes 50 mm and the four count columns share the other 120, 30 each, so they
  // begin at 50, 80, 110 and 140 and end at 170.
  Mm mes = 50, col = (width - mes) / 4;
  r.pageHeader = Band{.name = "PageHeader1",
                      .height = 14,
                      .objects = {Text{.name = "memTitulo",
                                       .box = {0, 0, width, 8},
                                       .text = "CÔMPUTO DAS AULAS",
                                       .font = font(14, FontStyle::Bold),
                                       .align = HAlign::Center}}};
  // A cell starts at the top of its band and has a frame on all sides; the grid closes only if the
  // height given equals the height of the band, 10 for the captions and 7 for rows and total.
  auto cell = [&](std::string name, Mm left, Mm w, std::string text, FontStyle style, HAlign align, Mm height) {
    return Text{.name = std::move(name),
                .box = {left, 0, w, height},
                .text = std::move(text),
                .font = font(9, style),
                .align = align,
                .valign = VAlign::Center,
                .frame = AllSides};
  };
  Band cab{.name = "ColumnHeader1", .height = 10};
  cab.objects = {
      cell("memMeses", 0, mes, "MESES", FontStyle::Bold, HAlign::Center, 10),
      cell("memPrevisto", mes, col, "PREVISTO", FontStyle::Bold, HAlign::Center, 10),
      cell("memNaoLecionados", mes + col, col, "NÃO\nLECIONADOS", FontStyle::Bold, HAlign::Center, 10),
      cell("memSuplementares", mes + 2 * col, col, "SUPLEME-\nNTARES", FontStyle::Bold, HAlign::Center, 10),
      cell("memLecionadas", mes + 3 * col, col, "LECIONADAS", FontStyle::Bold, HAlign::Center, 10),
  };
  r.columnHeader = std::move(cab);
  DataBand d{.name = "MasterData1", .dataSet = a};
  d.band.height = 7;
  // kQryComputo answers the planned and the taught count, so the two columns between them are
  // printed as framed blank cells. They keep the row in step with the five captions.
  d.band.objects = {
      cell("memDESCRICAO", 0, mes, "[" + a + ".DESCRICAO]", FontStyle::Regular, HAlign::Left, 7),
      cell("memRPREVISTAS", mes, col, "[" + a + ".RPREVISTAS]", FontStyle::Regular, HAlign::Center, 7),
      cell("memVazio1", mes + col, col, "", FontStyle::Regular, HAlign::Center, 7),
      cell("memVazio2", mes + 2 * col, col, "", FontStyle::Regular, HAlign::Center, 7),
      cell("memRLECIONADAS", mes + 3 * col, col, "[" + a + ".RLECIONADAS]", FontStyle::Regular, HAlign::Center, 7),
  };
  Band total{.name = "Footer1", .height = 7};
  // The sums run over the rows of the band this footer belongs to, which is why it is set as
  // d.footer and not as a page footer.
  total.objects = {
      cell("memTotal", 0, mes, "TOTAL", FontStyle::Bold, HAlign::Left, 7),
      cell("memTotalPrevistas", mes, col, "[SUM(" + a + ".RPREVISTAS)]", FontStyle::Bold, HAlign::Center, 7),
      cell("memTotalVazio1", mes + col, col, "", FontStyle::Bold, HAlign::Center, 7),
      cell("memTotalVazio2", mes + 2 * col, col, "", FontStyle::Bold, HAlign::Center, 7),
      cell("memTotalLecionadas", mes + 3 * col, col, "[SUM(" + a + ".RLECIONADAS)]", FontStyle::Bold, HAlign::Center,
           7),
  };
  d.footer = std::move(total);
  // Keeps the table and its total row on the page when the data set has no rows.
  d.printIfEmpty = true;
  r.data.push_back(std::move(d));
  return r;
}

// The grade sheet of a class in one subject: one row per student, with a number of grade columns
// this function does not know. Captions and grades are therefore not fixed cells but two small
// data bands inside subreports, one over fdbCol in the column heading and one over fdbNotas in
// each student's row.
Report frp() {
  Report r{.name = "frp", .page = {}};
  Mm width = r.page.width - r.page.left - r.page.right;  // 190
  // Left of this mark stand the 22 mm student code and an 88 mm name; right of it 80 mm remain for
  // the grades.
  Mm grades = 110;                                       // where the grade columns begin
  Band h{.name = "PageHeader1", .height = 27};
  // The 125 and 65 mm of the two text columns add up to the 190 mm of the default page, so they
  // have to be adjusted by hand if its margins change.
  h.objects = {
      Text{
          .name = "memEmpresa", .box = {0, 0, width, 6}, .text = "[fdbRelCab.NOME]", .font = font(12, FontStyle::Bold)},
      Text{.name = "memTitulo",
           .box = {0, 6.5, width, 5.5},
           .text = "RELATÓRIO DE NOTAS POR TURMA E DISCIPLINA",
           .font = font(10, FontStyle::Bold)},
      Text{.name = "memTurma",
           .box = {0, 13, 125, 4.5},
           .text = "TURMA: [fdbRelCab.TURMA], DISCIPLINA: [fdbRelCab.DISCIPLINA]",
           .font = font(8)},
      Text{.name = "memData",
           .box = {125, 13, 65, 4.5},
           .text = "DATA: [Date]   [Time]",
           .font = font(8),
           .align = HAlign::Right},
      Text{.name = "memImpresso",
           .box = {0, 17.5, 125, 4.5},
           .text = "IMPRESSO POR [fdbRelCab.USUARIO]",
           .font = font(8)},
      Text{.name = "memPagina",
           .box = {125, 17.5, 65, 4.5},
           .text = "PÁGINA: [Page#] DE [TotalPages#]",
           .font = font(8),
           .align = HAlign::Right},
      Line{.name = "linCabecalho", .left = 0, .top = 24, .width = width, .thickness = 0.4},
  };
  r.pageHeader = std::move(h);

  // One caption per row of fdbCol, whose DESCRICAO comes from the SQL of sqlCol. The text is
  // created with width 0, as is the one in mdNota, since the number of columns is not known here.
  DataBand mdCol{.name = "mdCol", .dataSet = "fdbCol"};
  mdCol.band = Band{.height = 5,
                    .objects = {Text{.name = "memCol",
                                     .box = {0, 0.5, 0, 4.5},
                                     .text = "[fdbCol.DESCRICAO]",
                                     .font = font(7, FontStyle::Bold),
                                     .align = HAlign::Center,
                                     .stretch = Stretch::ToFit}}};
  Band col{.name = "ColumnHeader1", .height = 7};
  // srCol has the same left edge and width as srNota below; if one moves without the other, the
  // captions no longer stand over their grades. mdCol is moved into it and must be finished by
  // then.
  col.objects = {
      Text{.name = "memMatricula", .box = {0, 1, 22, 5}, .text = "MATRÍCULA", .font = font(8, FontStyle::Bold)},
      Text{.name = "memNomeAluno",
           .box = {22, 1, grades - 22, 5},
           .text = "NOME DO ALUNO",
           .font = font(8, FontStyle::Bold)},
      SubReport{.name = "srCol", .box = {grades, 0.5, width - grades, 5.5}, .data = {std::move(mdCol)}},
      Line{.name = "linColunas", .left = 0, .top = 6.5, .width = width},
  };
  r.columnHeader = std::move(col);

  // One cell per row of fdbNotas. The rows of sqlNotas come in the order of the columns asked for,
  // NULL ones included, so a missing grade keeps its place and does not shift the following ones
  // to the left.
  DataBand mdNota{.name = "mdNota", .dataSet = "fdbNotas"};
  mdNota.band = Band{.height = 5,
                     .objects = {Text{.name = "memNota",
                                      .box = {0, 0, 0, 5},
                                      .text = "[fdbNotas.NOTA]",
                                      .font = font(8),
                                      .align = HAlign::Center,
                                      .valign = VAlign::Center}}};
  DataBand alunos{.name = "mdAlunos", .dataSet = "fdbAlunos"};
  alunos.band = Band{.height = 5};
  alunos.band.objects = {
      Text{.name = "memCodigo",
           .box = {0, 0, 22, 5},
           .text = "[fdbAlunos.CODIGO]",
           .font = font(8),
           .valign = VAlign::Center},
      Text{.name = "memNome",
           .box = {22, 0, grades - 22, 5},
           .text = "[fdbAlunos.DESCRICAO]",
           .font = font(8),
           .valign = VAlign::Center,
           .wrap = Wrap::None},
      SubReport{.name = "srNota", .box = {grades, 0, width - grades, 5}, .data = {std::move(mdNota)}},
  };
  alunos.alternateFill = kLightGray;
  // Printed once after the last student, since it is the footer of the student band; [COUNT]
  // counts that band's rows. The signature line is 80 mm from 55, centred on the 190 mm page.
  Band rodape{.name = "Footer1", .height = 24};
  rodape.objects = {
      Line{.name = "linTotal", .left = 0, .top = 1, .width = width},
      Text{.name = "memTotal",
           .box = {0, 2, 100, 5},
           .text = "TOTAL DE ALUNOS: [COUNT]",
           .font = font(8, FontStyle::Bold)},
      Line{.name = "linAssinatura", .left = 55, .top = 18, .width = 80},
      Text{.name = "memAssinatura",
           .box = {55, 18.5, 80, 4.5},
           .text = "Assinatura do professor",
           .font = font(8),
           .align = HAlign::Center},
  };
  alunos.footer = std::move(rodape);
  // A class without students still gets its sheet, with the total and the signature line.
  alunos.printIfEmpty = true;
  r.data.push_back(std::move(alunos));
  return r;
}

// ---------------------------------------------------------------------------------------------
// Queries

namespace {

using db::ParamType;

// The year of a date column as the four-character text of the year columns.
std::string anoDe(const std::string& data) { return "cast(extract(year from " + data + ") as varchar(4))"; }

// The school's client type and current school year, as one row to join.
const std::string kEscola = sql::escola();

// Filters that take every row while their parameter is NULL.
std::string filtro(const std::string& coluna, const std::string& param, const std::string& tipo) {
  // The text begins with "and" and ends with a line break, so it can only follow a first condition
  // in a where clause. The cast gives the parameter a type where it is just tested for NULL. For
  // the class it reads: and (cast(:turma as varchar(1)) is null or a.turma = :turma).
  return "  and (cast(:" + param + " as " + tipo + ") is null or " + coluna + " = :" + param + ")\n";
}

// Either end may be NULL by itself, and both days are included. The homework query passes its
// column cast to a date, so a record made at 14:00 on the last day is still within :dataf.
std::string periodo(const std::string& data) {
  return "  and (cast(:datai as date) is null or " + data +
         " >= :datai)\n"
         "  and (cast(:dataf as date) is null or " +
         data + " <= :dataf)\n";
}

// The subject of a weekday's slot of the timetable row g on the date `data`.
std::string disciplinaDoDia(const std::string& data) {
  // In Firebird the weekday runs from 0 for Sunday to 6 for Saturday, hence the + 1: a Monday
  // gives 2 and reads g.disc2. The loop writes the seven "when" branches, and the result is
  // compared with the subject's code, not with its id.
  std::string s = "(case extract(weekday from " + data + ") + 1";
  for (int d = 1; d <= 7; ++d) s += " when " + std::to_string(d) + " then g.disc" + std::to_string(d);
  return s + " end)";
}

// The school of the record's course on its year, by the school database's own procedure.
std::string daEscola(const std::string& saida) {
  // Reads the record through the alias a. No single student is concerned, so -1 stands in the
  // student's place, and "first 1" keeps the subquery to one row if the procedure answers more.
  return "(select first 1 e." + saida + " from empresadocurso(a.idcurso, -1, " + anoDe("a.data") +
         ", current_timestamp) e)";
}

// Adds up the rows kept for the record's teacher, course, class and subject in the year of the
// record's date. A sum over no rows is NULL, which coalesce turns into 0, so the heading shows a
// number.
std::string somaDoComputo(const std::string& coluna) {
  return "coalesce((select sum(ca." + coluna +
         ") from computodasaulas ca\n"
         "                 where ca.professor = a.professor and ca.idcurso = a.idcurso and ca.turma = a.turma\n"
         "                   and ca.iddisciplina = a.iddisciplina and ca.ano = " +
         anoDe("a.data") + "), 0)";
}

// A timetable row holds from its datai to the day before the next later datai of the same
// course, class and year.
const std::string kAulasDoDia =
    "(select " + sql::zeros("cast(count(*) as varchar(11))", 2) +
    " || ' aula(s)'\n"
    "        from gradeaulas g\n"
    "        where g.id_curso = a.idcurso and g.turma = a.turma and g.ano = " +
    anoDe("a.data") +
    "\n"
    "          and g.datai <= a.data\n"
    "          and not exists (select 1 from gradeaulas g2\n"
    "                          where g2.id_curso = g.id_curso and g2.turma = g.turma and g2.ano = g.ano\n"
    "                            and g2.datai > g.datai and g2.datai <= a.data)\n"
    "          and " +
    disciplinaDoDia("a.data") + " = a.disciplina)";

// The composed ANOTACAO stands before a.*, which brings the stored column of the same name, for
// the same reason as TIPO in kQryRelTarefa. A title is set in bold with a colon and a line break
// before the text; a blank title leaves the text as stored. The teacher must have a row in
// funcionario, or no record is answered. GRUPO joins course, class and subject, such as "12-A-7",
// and the same expression leads the sorting because frpConteudo breaks pages on it.
const std::string kQryRelAcompPed =
    "select " + daEscola("rfantasia") +
    " as empresa,\n"
    "       " +
    daEscola("rlogomarca") +
    " as logomarca,\n"
    "       case when trim(coalesce(a.titulo, '')) <> ''\n"
    "            then '<b>' || a.titulo || '</b>:' || ascii_char(13) || coalesce(a.anotacao, '')\n"
    "            else a.anotacao end as anotacao,\n"
    "       a.*,\n"
    "       d.descricao as ddisciplina, c.descricao as dcurso,\n"
    "       (select first 1 f.descricao from funcionario f where f.usuario = a.usuario) as dprofessor,\n"
    "       extract(year from a.data) as ano,\n"
    "       " +
    kAulasDoDia +
    " as aulas,\n"
    "       extract(month from a.data) as mes,\n"
    "       " +
    somaDoComputo("previstas") +
    " as previstas,\n"
    "       " +
    somaDoComputo("lecionadas") +
    " as lecionadas,\n"
    "       a.idcurso || '-' || a.turma || '-' || a.iddisciplina as grupo\n"
    "from acompped a\n"
    "left join disciplina d on d.id = a.iddisciplina\n"
    "left join curso c on c.id = a.idcurso\n"
    "where a.usuario = :usuario\n"
    "  and exists (select 1 from funcionario f where f.usuario = a.usuario)\n" +
    filtro("a.iddisciplina", "iddisciplina", "integer") + filtro("a.idcurso", "idcurso", "integer") +
    filtro("a.turma", "turma", "varchar(1)") + periodo("a.data") +
    "order by a.idcurso || '-' || a.turma || '-' || a.iddisciplina, a.data, a.id";

// The parameters of the content and homework queries: the teacher, and the filters that take
// every row while NULL.
const std::vector<db::ParamDecl> kFiltrosDosRegistros{
    {"usuario", ParamType::Integer}, {"iddisciplina", ParamType::Integer}, {"idcurso", ParamType::Integer},
    {"turma", ParamType::String},    {"datai", ParamType::Date},           {"dataf", ParamType::Date}};

// TIPO comes before the record's own columns (among which is `tipo`), so that the report's
// "CASA/SALA" column finds it under its name.
const std::string kQryRelTarefa =
    "select e.nome as empresa, e.logomarca,\n"
    "       case t.casa_sala when 'C' then 'CASA' when 'S' then 'SALA' else 'TODOS' end as tipo,\n"
    "       t.*,\n"
    "       d.descricao as ddisciplina, c.descricao as dcurso,\n"
    "       (select first 1 f.descricao from funcionario f where f.usuario = t.usuario) as dprofessor,\n"
    "       extract(year from t.data) as ano,\n"
    "       t.id_curso || '-' || t.turma || '-' || t.iddisciplina as grupo\n"
    "from diariodetarefas t\n"
    "cross join empresa e\n"
    "left join disciplina d on d.id = t.iddisciplina\n"
    "left join curso c on c.id = t.id_curso\n"
    "where t.usuario = :usuario and t.situacaoreg = 'I'\n" +
    filtro("t.iddisciplina", "iddisciplina", "integer") + filtro("t.id_curso", "idcurso", "integer") +
    filtro("t.turma", "turma", "varchar(1)") + periodo("cast(t.data as date)") +
    "order by t.id_curso || '-' || t.turma || '-' || t.iddisciplina, coalesce(t.casa_sala, 'T'), t.data, t.id";

// A lesson count of procedure spcalcqteaulas (rprevistas, rlecionadas) for the course, class,
// year, subject and period that `argumentos` give.
std::string contagemDeAulas(const std::string& saida, const std::string& argumentos) {
  // A scalar subquery, so the procedure has to answer at most one row. The two counts are asked
  // for separately, which calls it twice for each row of the outer query.
  return "(select s." + saida + " from spcalcqteaulas(" + argumentos + ") s)";
}

// Per month of the school year (x), and per course subject (cd) over the asked period.
const std::string kDoMes =
    ":idcurso, :turma, x.ano, :iddisciplina, x.inicio,\n"
    "                                   dateadd(-1 day to dateadd(1 month to x.inicio))";
// Same argument order as kDoMes: course, class, year, subject, first day, last day. It reads the
// alias cd, so it belongs in kQryCD, where the subject comes from the row and not from the filter.
const std::string kDaDisciplina =
    "cd.id_curso, cast(:turma as varchar(1)), cd.ano,\n"
    "                                   cd.iddisciplina, :datai, :dataf";

// The inner query gives each month its first day in the school year, taken from conf 24 or, if
// that is missing, the current calendar year. The last day is one month later less one day, which
// suits every month length: 1 February goes to 1 March and back to 28 or 29 February. A month
// without lessons still has its row, so the table keeps all its lines.
const std::string kQryComputo =
    "select x.codigo, x.descricao,\n"
    "       " +
    contagemDeAulas("rprevistas", kDoMes) +
    " as rprevistas,\n"
    "       " +
    contagemDeAulas("rlecionadas", kDoMes) +
    " as rlecionadas\n"
    "from (select m.codigo, upper(m.descricao) as descricao, y.ano,\n"
    "             cast(y.ano || '-' || " +
    sql::zeros("cast(m.codigo as varchar(11))", 2) +
    " || '-01' as date) as inicio\n"
    "      from mes m\n"
    "      cross join (select coalesce((select valor from conf where id = 24),\n"
    "                                  cast(extract(year from current_date) as varchar(4))) as ano\n"
    "                  from rdb$database) y) x\n"
    "order by x.codigo";

// One row per subject of the course in :ano, or a single subject when :iddisciplina is given;
// frpConteudoTarefa makes a page of each. The cross join repeats the rows for every row of
// empresa, so the report counts on that table holding one. Year and class are echoed from the
// parameters, with casts that give them a type in the select list.
const std::string kQryCD =
    "select e.nome, e.logomarca, cast(:ano as varchar(4)) as ano, c.descricao as dcurso,\n"
    "       cast(:turma as varchar(1)) as turma, d.descricao as ddisciplina,\n"
    "       (select first 1 f.descricao from funcionario f where f.usuario = :usuario) as dprofessor,\n"
    "       cd.id_curso as idcurso, cd.disciplina,\n"
    "       " +
    contagemDeAulas("rprevistas", kDaDisciplina) +
    " as rprevistas,\n"
    "       " +
    contagemDeAulas("rlecionadas", kDaDisciplina) +
    " as rlecionadas,\n"
    "       cd.iddisciplina\n"
    "from cursodisciplina cd\n"
    "cross join empresa e\n"
    "left join curso c on c.id = cd.id_curso\n"
    "left join disciplina d on d.id = cd.iddisciplina\n"
    "where cd.id_curso = :idcurso and cd.ano = :ano\n" +
    filtro("cd.iddisciplina", "iddisciplina", "integer") + "order by d.descricao, cd.id";

// The days of one subject, as the procedure orders them, since no sorting is added here. The
// r-names are the ones the detail band of frpConteudoTarefa prints; raulas is answered as well but
// has no text there.
const std::string kCdsAcompPed =
    "select s.rdata, " + sql::zeros("cast(s.raulas as varchar(11))", 2) +
    " || ' aula(s)' as raulas, s.rtexto,\n"
    "       upper(s.rdiasemana) as rdiasemana\n"
    "from spconteudo(:idcurso, :turma, :iddisciplina, :datai, :dataf, 'S', 'S', 'S', :ano) s";

// The name printed is the teacher's nickname; nullif turns a blank one into NULL so that coalesce
// goes on to the user's name. The class text joins code, class and description, such as "3-B: "
// and the course's name. The subject is the caller's code, which must fit in five characters.
const std::string kQryRelCab =
    "select e.nome, e.logomarca,\n"
    "       coalesce((select first 1 nullif(trim(f.apelido), '') from funcionario f where f.usuario = :usuario),\n"
    "                (select u.nome from usuario u where u.codigo = :usuario)) as usuario,\n"
    "       (select c.codigo || '-' || cast(:turma as varchar(1)) || ': ' || c.descricao\n"
    "        from curso c where c.id = :idcurso) as turma,\n"
    "       cast(:disciplina as varchar(5)) as disciplina\n"
    "from empresa e";

// (1) the students enrolled in the course who take the subject: for client type 1 in the class and
// year, confirmed and seated; otherwise in the single class "U"; (2) for other client types also
// the students of other courses who take the subject here and have not concluded.
const std::string kQryAlunosNota =
    "select x.codigo, x.descricao,\n"
    "       " +
    sql::nomeDeExibicao("x.descricao") +
    " as nome,\n"
    "       x.disciplina\n"
    "from (select a.codigo, a.descricao, cd.disciplina\n"
    "      from alunoletivo al\n"
    "      join aluno a on a.codigo = al.codigo\n" +
    kEscola +
    "      join cursodisciplina cd on cd.id_curso = al.id_curso and cd.iddisciplina = :iddisciplina\n"
    "                             and (k.tpcliente is distinct from '1' or cd.ano = al.ano)\n"
    "      where al.id_curso = :idcurso and al.dtafastamento is null\n"
    "        and ((k.tpcliente = '1' and al.ano = k.ano and al.turma = :turma and al.confirmado = 'S'\n"
    "              and cast(al.nro as integer) > 0)\n"
    "             or (k.tpcliente is distinct from '1' and al.turma = 'U'))\n"
    "        and not exists (select 1 from funcionarioalunodispensa fad\n"
    "                        join funcionario f on f.codigo = fad.idfuncionario\n"
    "                        where f.usuario = :usuario and fad.idaluno = al.codigo\n"
    "                          and fad.iddisciplina = :iddisciplina\n"
    "                          and (k.tpcliente is distinct from '1' or fad.ano = al.ano))\n"
    "        and not exists (select 1 from alunodispensa ad\n"
    "                        where ad.matricula = al.codigo and ad.disciplina = cd.disciplina\n"
    "                          and (k.tpcliente is distinct from '1' or ad.ano = al.ano))\n"
    "      union\n"
    "      select a.codigo, a.descricao, d.codigo\n"
    "      from alunocursodisciplina acd\n"
    "      join aluno a on a.codigo = acd.codigo\n"
    "      join disciplina d on d.id = acd.id_disciplina\n" +
    kEscola +
    "      where k.tpcliente is distinct from '1'\n"
    "        and acd.idcurso = :idcurso and acd.id_disciplina = :iddisciplina\n"
    "        and a.datacolacaodegrau is null and a.anoconclusao is null\n"
    "        and not exists (select 1 from alunoletivo al2 where al2.codigo = acd.codigo and al2.id_curso = "
    "acd.idcurso)) x\n"
    "order by x.descricao, x.codigo";

}  // namespace

// Writes the query of the captions for `campos` grade columns, whose names the caller supplies as
// :campo0, :campo1 and so on. posicao is the index of the name in that list; sqlNotas numbers its
// rows the same way, so both must be given the columns in the same order.
std::string Consultas::sqlCol(std::size_t campos, Legendas legendas) {
  // With no columns the "case" would have no branch and the where clause empty brackets, which is
  // not valid SQL.
  if (campos == 0) throw std::invalid_argument("sqlCol: no columns");
  std::string posicao = "case", escolhidas;
  // For two columns posicao becomes "case when a.campo = :campo0 then 0 when a.campo = :campo1
  // then 1 end" and the filter "a.campo = :campo0 or a.campo = :campo1". A name given twice gets
  // the first of its positions.
  for (std::size_t i = 0; i < campos; ++i) {
    const std::string p = ":campo" + std::to_string(i);
    posicao += " when a.campo = " + p + " then " + std::to_string(i);
    escolhidas += (i ? " or a.campo = " : "a.campo = ") + p;
  }
  posicao += " end";
  // One row per stored name: the first definition of a column counts.
  const std::string unica =
      "  and not exists (select 1 from apelidodocampo a2 where a2.campo = a.campo and a2.id < a.id)\n";
  // The general captions: the client's own wording if it is not blank, else the standard one. This
  // text has no :idcurso. An inactive or hidden column gives no row, so positions may have gaps,
  // and "order by 3" sorts by posicao.
  if (legendas == Legendas::DaColuna)
    return "select a.campo, coalesce(nullif(trim(a.apelidocliente), ''), a.apelido) as descricao,\n"
           "       " +
           posicao +
           " as posicao\n"
           "from apelidodocampo a\n"
           "where (" +
           escolhidas +
           ")\n"
           "  and a.ativo = 'S' and a.visivel = 'S'\n" +
           unica + "order by 3, a.grupo, a.ordem";
  // The captions of one course: its own wording comes first, then the two general ones. The left
  // join keeps columns the course has no setting for, and where it has one, its visivel wins in
  // both directions: 'S' shows a column that is hidden in general, 'N' hides a visible one.
  return "select a.campo,\n"
         "       coalesce(nullif(trim(ca.apelido), ''), nullif(trim(a.apelidocliente), ''), a.apelido) as descricao,\n"
         "       " +
         posicao +
         " as posicao\n"
         "from apelidodocampo a\n"
         "left join cursoavaliacoes ca on ca.idcampo = a.id and ca.idcurso = :idcurso\n"
         "                            and ca.ano = (select valor from conf where id = 24)\n"
         "where (" +
         escolhidas +
         ")\n"
         "  and a.ativo = 'S' and coalesce(ca.visivel, a.visivel) = 'S'\n" +
         unica + "order by 3, a.grupo, coalesce(ca.ordem, a.ordem)";
}

// Writes the query that turns one student's stored grades from columns into rows, one per asked
// column, as the grade band of frp needs them. The names become part of the text, since SQL takes
// no parameter for a column name; db::quotedIdentifier quotes them.
std::string Consultas::sqlNotas(const std::vector<std::string>& colunas, FiltroDaNota filtro) {
  // An empty list would leave nothing but the "order by".
  if (colunas.empty()) throw std::invalid_argument("sqlNotas: no columns");
  std::string sql;
  for (std::size_t i = 0; i < colunas.size(); ++i) {
    // By school year, the condition takes no parameter. By course, each column has its own,
    // :idcurso0, :idcurso1 and so on, so the caller must declare and set one per column even if
    // all of them carry the same course.
    const std::string doAluno = filtro == FiltroDaNota::AnoLetivo ? "n.ano = (select valor from conf where id = 24)"
                                                                  : "n.id_curso = :idcurso" + std::to_string(i);
    if (i) sql += "union all\n";
    // rdb$database has exactly one row, so each part answers one row even when the student has no
    // grade record; nota is then NULL. If several records match, the one with the highest id
    // counts.
    sql += "select " + std::to_string(i) +
           " as posicao,\n"
           "       (select first 1 n." +
           db::quotedIdentifier(colunas[i]) +
           " from nota n\n"
           "        where n.codigo = :codigo and n.disciplina = :disciplina and " +
           doAluno +
           "\n"
           "        order by n.id desc) as nota\n"
           "from rdb$database\n";
  }
  // A union promises no order of its own. The position is a number, so column 10 comes after 9 and
  // not after 1.
  return sql + "order by 1";
}

// The fixed statements get text and parameters here. qryCol and QryNotas are created without text,
// because theirs depends on the columns of the request: sqlCol and sqlNotas supply it before they
// are opened.
Consultas::Consultas(db::Connection& conexao)
    : QryRelAcompPed("QryRelAcompPed", &conexao, kQryRelAcompPed, kFiltrosDosRegistros),
      QryRelTarefa("QryRelTarefa", &conexao, kQryRelTarefa, kFiltrosDosRegistros),
      qryComputo("qryComputo", &conexao, kQryComputo,
                 {{"idcurso", ParamType::Integer}, {"turma", ParamType::String}, {"iddisciplina", ParamType::Integer}}),
      qryCD("qryCD", &conexao, kQryCD,
            {{"ano", ParamType::String},
             {"turma", ParamType::String},
             {"usuario", ParamType::Integer},
             {"datai", ParamType::Date},
             {"dataf", ParamType::Date},
             {"idcurso", ParamType::Integer},
             {"iddisciplina", ParamType::Integer}}),
      cdsAcompPed("cdsAcompPed", &conexao, kCdsAcompPed,
                  {{"idcurso", ParamType::Integer},
                   {"turma", ParamType::String},
                   {"iddisciplina", ParamType::Integer},
                   {"datai", ParamType::Date},
                   {"dataf", ParamType::Date},
                   {"ano", ParamType::String}}),
      QryRelCab("QryRelCab", &conexao, kQryRelCab,
                {{"usuario", ParamType::Integer},
                 {"turma", ParamType::String},
                 {"idcurso", ParamType::Integer},
                 {"disciplina", ParamType::String}}),
      QryAlunosNota("QryAlunosNota", &conexao, kQryAlunosNota,
                    {{"iddisciplina", ParamType::Integer},
                     {"idcurso", ParamType::Integer},
                     {"turma", ParamType::String},
                     {"usuario", ParamType::Integer}}),
      qryCol("qryCol", &conexao),
      QryNotas("QryNotas", &conexao) {
  // Only the parameters whose names do not depend on the columns are declared here; the numbered
  // ones, :campo0 or :idcurso0 and their followers, have to be added to match the text that was
  // generated.
  for (const char* p : {"codigo"}) QryNotas.declare(p, ParamType::Integer);
  QryNotas.declare("disciplina", ParamType::String);
  qryCol.declare("idcurso", ParamType::Integer);
}

}  // namespace apit8::forms::smProfessorRelatorios
