// The layout pass on small reports, without drawing.
#include <gtest/gtest.h>

#include "ReportTestSupport.h"
#include "platform/report/Layout.h"

using namespace apit8;
using namespace apit8::report;
using namespace apit8::report::test;

namespace {

// A fixed clock, passed to prepare as .now, keeps the text printed by [Date] and [Time] the same
// on each run: these parts come out as "03/02/2024 09:05:07" in the expressions test.
const format::TDateTime kNow = format::EncodeDate(2024, 2, 3) + format::EncodeTime(9, 5, 7, 0);

// The name is what the tests use to find the printed item again. The box is given as left, top,
// width, height in mm, relative to the band.
Text text(std::string name, Box box, std::string t) {
  return Text{.name = std::move(name), .box = box, .text = std::move(t), .font = Font{.size = 9}};
}

// A page of 100 mm by 100 mm with 10 mm margins: 80 mm of body, less header and footer.
Report smallPage(std::string footer = "Página: [Page#] de [TotalPages#]") {
  // The margins are not set here, so the positions expected by the tests rest on the page's
  // default of 10 mm. With both 10 mm bands, data starts at 20 mm (10 margin + 10 header) and ends
  // at 80 mm (100 - 10 margin - 10 footer), measured from the paper's top edge.
  Report r{.name = "rpt", .page = {.width = 100, .height = 100}};
  r.pageHeader = Band{.name = "PageHeader", .height = 10, .objects = {text("memCab", {0, 0, 80, 5}, "CABEÇALHO")}};
  r.pageFooter = Band{.name = "PageFooter", .height = 10, .objects = {text("memPagina", {0, 2, 80, 5}, footer)}};
  return r;
}

// Gives rows N = 1..n with VALOR = 1.5 * N. The default perGroup puts up to 1000 rows in G1, and n
// = 0 yields a set that has its fields but no rows.
std::unique_ptr<db::MemDataSet> numbered(int n, int perGroup = 1000) {
  std::vector<std::vector<Cell>> rows;
  // Integer division on i - 1 makes full groups from the first row on: with perGroup = 3, row 3
  // gives 2 / 3 + 1 = G1 and row 4 gives 3 / 3 + 1 = G2.
  for (int i = 1; i <= n; ++i) rows.push_back({i, "G" + std::to_string((i - 1) / perGroup + 1), 1.5 * i});
  return table("rows", {"N", "GRUPO", "VALOR"}, rows);
}

// Walks the pages in order, so the result can be compared with one expected list however the
// layout spread the rows over the pages.
std::vector<std::string> allTexts(const Document& doc, std::string_view name) {
  std::vector<std::string> out;
  for (const PageItems& p : doc.pages)
    for (auto& s : textsOf(p, name)) out.push_back(s);
  return out;
}

// Bottom of the body: nothing of the data may reach below it.
void expectInsideBody(const Document& doc, Mm bodyBottom) {
  // Only text items are checked; lines, shades and pictures are passed over. memPagina is left out
  // because it belongs to the page footer, which lies below the body. bodyBottom counts from the
  // paper's top edge, so it is 80 for smallPage.
  for (std::size_t p = 0; p < doc.pages.size(); ++p)
    for (const Item& item : doc.pages[p].items)
      if (const auto* t = std::get_if<TextItem>(&item); t && t->name != "memPagina") {
        EXPECT_LE(t->box.top + t->box.height, bodyBottom + 0.01) << t->name << " page " << p + 1;
      }
}

TEST(Layout, GroupsStartPagesButNotTheFirst) {
  auto rows = numbered(7, 3);  // G1: 1-3, G2: 4-6, G3: 7
  Report r = smallPage();
  DataBand d{.name = "md", .dataSet = "rows", .band = {.height = 5, .objects = {text("memN", {0, 0, 20, 5}, "[rows.N]")}}};
  // The group follows the value of rows.GRUPO, and its header asks for a page break before itself.
  // Three groups must still give three pages, since a break before G1 would leave an empty first
  // page.
  d.groups.push_back(Group{.name = "g", .condition = "rows.GRUPO",
                           .header = {.height = 6, .objects = {text("memGrupo", {0, 0, 80, 6}, "Grupo [rows.GRUPO]")},
                                      .pageBreak = PageBreak::Before},
                           .footer = Band{.height = 5, .objects = {text("memFim", {0, 0, 80, 5},
                                                                        "fim [rows.GRUPO]: [COUNT] linhas, [SUM(rows.VALOR)]")}}});
  r.data.push_back(std::move(d));
  // The name given here must match the band's dataSet and the prefix used in brackets; a name that
  // is not bound makes prepare throw.
  r.bind("rows", *rows);
  Document doc = prepare(r, {.now = kNow});
  ASSERT_EQ(doc.pages.size(), 3u);
  EXPECT_EQ(textsOf(doc.pages[0], "memGrupo"), std::vector<std::string>{"Grupo G1"});
  EXPECT_EQ(textsOf(doc.pages[1], "memN"), (std::vector<std::string>{"4", "5", "6"}));
  // A group footer prints the values of its own last row, not of the next group's first.
  EXPECT_EQ(textsOf(doc.pages[0], "memFim"), std::vector<std::string>{"fim G1: 3 linhas, 9"});
  // COUNT and SUM start again with each group: row 7 alone gives 1 and 1.5 * 7 = 10.5, printed
  // with a decimal comma, while G1 gave 1.5 + 3 + 4.5 = 9.
  EXPECT_EQ(textsOf(doc.pages[2], "memFim"), std::vector<std::string>{"fim G3: 1 linhas, 10,5"});
  // The total has to be right on page 1 as well, although it is known only once the last group has
  // been laid out.
  EXPECT_EQ(allTexts(doc, "memPagina"), (std::vector<std::string>{"Página: 1 de 3", "Página: 2 de 3", "Página: 3 de 3"}));
  // The footer sits at the page's bottom margin.
  EXPECT_NEAR(doc.pages[1].findText("memPagina")->box.top, 100 - 10 - 10 + 2, 0.001);
}

TEST(Layout, RowsFlowOntoNewPagesUnderTheHeaders) {
  auto rows = numbered(30);
  Report r = smallPage();
  r.columnHeader = Band{.height = 5, .objects = {text("memTitulos", {0, 0, 80, 5}, "N")}};
  r.data.push_back(DataBand{.name = "md", .dataSet = "rows", .band = {.height = 5, .objects = {text("memN", {0, 0, 20, 5}, "[rows.N]")}}});
  r.bind("rows", *rows);
  Document doc = prepare(r, {.now = kNow});
  // 80 mm of body - 10 header - 10 footer - 5 column header = 55 mm: 11 rows a page.
  ASSERT_EQ(doc.pages.size(), 3u);
  // Rows start at 10 + 10 + 5 = 25 mm, so the eleventh ends at 25 + 55 = 80, exactly on the limit,
  // and must still count as fitting. The 30 rows then split 11 + 11 + 8.
  EXPECT_EQ(doc.pages[0].texts("memN").size(), 11u);
  EXPECT_EQ(doc.pages[2].texts("memN").size(), 8u);
  for (const PageItems& p : doc.pages) EXPECT_EQ(textsOf(p, "memTitulos"), std::vector<std::string>{"N"});
  EXPECT_EQ(textsOf(doc.pages[1], "memPagina"), std::vector<std::string>{"Página: 2 de 3"});
  expectInsideBody(doc, 80);
}

TEST(Layout, PageCountNeedsNoSecondPassWhenNotPrinted) {
  auto rows = numbered(30);
  int scrolls = 0;
  Report r = smallPage("Página [Page#]");
  r.data.push_back(DataBand{.name = "md", .dataSet = "rows", .band = {.height = 5, .objects = {text("memN", {0, 0, 20, 5}, "[rows.N]")}}});
  // The callback runs once for each row the layout reads, which makes it a counter of passes over
  // the data. The footer of this report prints [Page#] without the total, so 30 rows must give 30
  // calls; reading them all twice would give 60.
  r.bind("rows", *rows, [&](db::DataSet&) { ++scrolls; });
  Document doc = prepare(r, {.now = kNow});
  EXPECT_EQ(scrolls, 30);
  EXPECT_EQ(textsOf(doc.pages.back(), "memPagina"), std::vector<std::string>{"Página " + std::to_string(doc.pages.size())});
}

TEST(Layout, RowsLaidAcrossColumnsShareTheBandWidth) {
  auto rows = numbered(10);
  Report r = smallPage();
  // A text of width 0 takes the whole width available to it, here that of one column. Rows fill a
  // line from left to right before the next line starts.
  DataBand d{.name = "md", .dataSet = "rows", .band = {.height = 5, .objects = {text("memN", {0, 0, 0, 5}, "[rows.N]")}},
             .columns = 4, .columnGap = 2};
  r.data.push_back(std::move(d));
  r.bind("rows", *rows);
  Document doc = prepare(r, {.now = kNow});
  auto cells = doc.pages[0].texts("memN");
  ASSERT_EQ(cells.size(), 10u);
  // Four columns have three gaps between them: (80 - 6) / 4 = 18.5 mm each.
  Mm width = (80 - 3 * 2) / 4.0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    EXPECT_NEAR(cells[i]->box.left, 10 + (i % 4) * (width + 2), 0.001) << i;
    EXPECT_NEAR(cells[i]->box.width, width, 0.001) << i;
    // i / 4 is integer division and gives the line, i % 4 the column. Cell 5 is thus expected at
    // left 10 + 1 * 20.5 = 30.5 and top 20 + 1 * 5 = 25.
    EXPECT_NEAR(cells[i]->box.top, 20 + (i / 4) * 5, 0.001) << i;
    EXPECT_EQ(cells[i]->text.plainText(), std::to_string(i + 1));
  }
}

TEST(Layout, EverySecondRowIsShadedAcrossTheBand) {
  auto rows = numbered(5);
  Report r = smallPage();
  r.data.push_back(DataBand{.name = "md", .dataSet = "rows",
                            .band = {.height = 5, .objects = {text("memN", {0, 0, 20, 5}, "[rows.N] [Line#]")}},
                            .alternateFill = 0xDDDDDD});
  r.bind("rows", *rows);
  Document doc = prepare(r, {.now = kNow});
  std::vector<const RectItem*> shades;
  for (const Item& item : doc.pages[0].items)
    if (const auto* rect = std::get_if<RectItem>(&item)) shades.push_back(rect);
  // Five rows give two shades, for rows 2 and 4. Shade k belongs to the zero-based row 2k + 1,
  // which is how the loop below pairs them.
  ASSERT_EQ(shades.size(), 2u);
  auto rowsOut = doc.pages[0].texts("memN");
  EXPECT_EQ(rowsOut[1]->text.plainText(), "2 2");
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(shades[k]->box.top, rowsOut[2 * k + 1]->box.top, 0.001);
    EXPECT_NEAR(shades[k]->box.left, 10, 0.001);
    // The text is only 20 mm wide, but the shade covers the 80 mm between the margins.
    EXPECT_NEAR(shades[k]->box.width, 80, 0.001);
    EXPECT_NEAR(shades[k]->box.height, 5, 0.001);
    EXPECT_EQ(shades[k]->fill, 0xDDDDDDu);
  }
  // The shade is drawn under the row's text.
  auto index = [&](const void* p) {
    // Items are variants, so std::visit fetches the address of the object held inside. That is the
    // same address std::get_if returned, which makes the pointers comparable.
    for (std::size_t i = 0; i < doc.pages[0].items.size(); ++i)
      if (std::visit([](const auto& x) -> const void* { return &x; }, doc.pages[0].items[i]) == p) return i;
    // The largest size_t stands for "not found", so a shade missing from the list fails the
    // comparison below.
    return std::size_t(-1);
  };
  EXPECT_LT(index(shades[0]), index(rowsOut[1]));
}

TEST(Layout, AGrowingTextPushesWhatIsBelowIt) {
  // The replace swaps all 400 x's for 80 w's, a space and 300 y's: two very long words that need
  // several lines in a 60 mm box. The second row is short and shows the band without that growth.
  auto rows = table("rows", {"T"}, {{std::string(400, 'x').replace(0, 400, std::string(80, 'w') + " " + std::string(300, 'y'))},
                                     {"curto"}});
  Report r{.name = "rpt"};
  DataBand d{.name = "md", .dataSet = "rows"};
  // memT ends at 5 mm and the line lies at 6, so the line is below the growing text and has to
  // move with it. memLado stands beside memT and stays as it is.
  d.band = Band{.height = 8,
                .objects = {Text{.name = "memT", .box = {20, 0, 60, 5}, .text = "[rows.T]", .font = Font{.size = 9},
                                 .stretch = Stretch::ToFit},
                            text("memLado", {0, 0, 18, 5}, "lado"),
                            Line{.name = "linBaixo", .left = 0, .top = 6, .width = 190}}};
  r.data.push_back(std::move(d));
  r.bind("rows", *rows);
  Document doc = prepare(r, {.now = kNow});
  auto t = doc.pages[0].texts("memT");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_GT(t[0]->box.height, 10);
  std::vector<const LineItem*> lines;
  for (const Item& item : doc.pages[0].items)
    if (const auto* l = std::get_if<LineItem>(&item)) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u);
  // Growth is measured against the designed height of 5 mm. If the text came out 25 mm high,
  // growth would be 20, the line would land at 10 + 6 + 20 = 36, and the second row would start
  // there too.
  Mm growth = t[0]->box.height - 5;
  EXPECT_NEAR(lines[0]->y1, 10 + 6 + growth, 0.001);
  // The band never gets smaller than its designed 8 mm, hence the max; beyond that it ends where
  // its lowest moved object ends.
  EXPECT_NEAR(t[1]->box.top, 10 + std::max(8.0, 6 + growth), 0.001) << "the band holds the moved line";
  EXPECT_NEAR(doc.pages[0].findText("memLado")->box.height, 5, 0.001) << "a fixed text keeps its height";
}

TEST(Layout, TextLongerThanAPageContinuesOnTheNextPages) {
  std::string body;
  for (int i = 1; i <= 60; ++i) body += "Cláusula " + std::to_string(i) + ": o contratante declara que leu e aceita.\n";
  Report r = smallPage();
  // A band without a data set is laid out once, so the text below is expected exactly once.
  DataBand d{.name = "md", .band = {.height = 10}};
  // The box is only 10 mm high and the body of a page 60 mm. The text has to outgrow its box and
  // then be cut between lines at each page end.
  d.band.objects.push_back(RichView{.name = "Rich1", .box = {0, 0, 80, 10}, .content = StyledText::plain(body),
                                    .font = Font{.size = 9}});
  r.data.push_back(std::move(d));
  Document doc = prepare(r, {.now = kNow});
  ASSERT_GE(doc.pages.size(), 4u);
  // Removes spaces and line feeds, because the parts from different pages are joined without a
  // separator. What remains still shows a lost, doubled or misplaced character. Accented letters
  // survive, as no byte of a multi-byte UTF-8 character equals a space or line feed.
  auto words = [](std::string s) {
    std::erase_if(s, [](char c) { return c == '\n' || c == ' '; });
    return s;
  };
  std::string joined;
  for (const auto& part : allTexts(doc, "Rich1")) joined += part;
  EXPECT_EQ(words(joined), words(body)) << "every line printed once, in order";
  expectInsideBody(doc, 80);
  EXPECT_EQ(textsOf(doc.pages[1], "memCab"), std::vector<std::string>{"CABEÇALHO"});
}

TEST(Layout, APictureTallerThanThePageStillEnds) {
  Report r = smallPage();
  // The band claims 200 mm where a page offers 60; spreading that height over pages would take
  // four of them, most without content.
  DataBand d{.name = "md", .band = {.height = 200}};
  d.band.objects.push_back(Picture{.name = "pic", .box = {0, 5, 50, 190}, .data = pngPicture(4, 4, 0)});
  // At 198 mm this text lies far beyond the first page's body, yet it must be printed, and only
  // once.
  d.band.objects.push_back(text("memDepois", {0, 198, 50, 2}, "depois"));
  r.data.push_back(std::move(d));
  Document doc = prepare(r, {.now = kNow});
  EXPECT_LE(doc.pages.size(), 2u) << "no blank pages for the band's empty room";
  EXPECT_EQ(allTexts(doc, "memDepois").size(), 1u);
}

TEST(Layout, AGroupKeptTogetherMovesWholeToANewPage) {
  // Groups of 4 rows: header 10 + 4 x 5 + footer 5 = 35 mm.
  auto rows = numbered(12, 4);
  Report r = smallPage();
  // Cutting both bands to 5 mm leaves a body of 100 - 20 - 10 = 70 mm. After the 20 mm band header
  // and G1 only 15 mm remain, too little for the 35 mm of G2.
  r.pageHeader->height = 5;
  r.pageFooter->height = 5;
  r.pageFooter->objects.clear();
  DataBand d{.name = "md", .dataSet = "rows", .band = {.height = 5, .objects = {text("memN", {0, 0, 20, 5}, "[rows.N]")}},
             .header = Band{.height = 20}};
  d.groups.push_back(Group{.name = "g", .condition = "rows.GRUPO",
                           .header = {.height = 10, .objects = {text("memGrupo", {0, 0, 80, 5}, "[rows.GRUPO]")}},
                           .footer = Band{.height = 5, .objects = {text("memFim", {0, 0, 80, 5}, "[COUNT]")}},
                           .keepTogether = true});
  r.data.push_back(std::move(d));
  r.bind("rows", *rows);
  Document doc = prepare(r, {.now = kNow});
  // 70 mm of body, 50 after the band's header: G1 (35 mm) fits, G2 would cross: it moves to page 2
  // whole, and G3 follows it there.
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(textsOf(doc.pages[0], "memGrupo"), std::vector<std::string>{"G1"});
  // G2 and G3 take 2 * 35 = 70 mm and fill page 2 exactly. This works only because the data band's
  // 20 mm header is not printed again there.
  EXPECT_EQ(textsOf(doc.pages[1], "memGrupo"), (std::vector<std::string>{"G2", "G3"}));
  EXPECT_EQ(textsOf(doc.pages[1], "memN"), (std::vector<std::string>{"5", "6", "7", "8", "9", "10", "11", "12"}));
  EXPECT_EQ(allTexts(doc, "memFim"), (std::vector<std::string>{"4", "4", "4"}));
}

TEST(Layout, AGroupLongerThanAPageIsNotMovedAgain) {
  auto rows = numbered(40, 20);
  Report r = smallPage();
  DataBand d{.name = "md", .dataSet = "rows", .band = {.height = 5, .objects = {text("memN", {0, 0, 20, 5}, "[rows.N]")}}};
  // Each group needs 5 + 20 * 5 = 105 mm against a body of 60, so keepTogether can't be met on any
  // page. Moving such a group to a fresh page each time it fails to fit would never end; it has to
  // be split after all.
  d.groups.push_back(Group{.name = "g", .condition = "rows.GRUPO",
                           .header = {.height = 5, .objects = {text("memGrupo", {0, 0, 80, 5}, "[rows.GRUPO]")}},
                           .keepTogether = true, .reprintHeader = true});
  r.data.push_back(std::move(d));
  r.bind("rows", *rows);
  Document doc = prepare(r, {.now = kNow});
  std::vector<std::string> numbers = allTexts(doc, "memN");
  // Must stop the test on a wrong count, as the loop below indexes up to 39.
  ASSERT_EQ(numbers.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(numbers[i], std::to_string(i + 1));
  // The header comes again at the top of every page the group continues on.
  for (const PageItems& p : doc.pages) EXPECT_EQ(p.texts("memGrupo").size() >= 1, true);
}

TEST(Layout, DetailRowsAreReadAgainForEachMasterRow) {
  auto masters = table("m", {"ID", "NOME"}, {{1, "Um"}, {2, "Dois"}, {3, "Três"}});
  // Holds the detail rows by master key and offers those last selected. Key 2 gets none, which
  // covers a master without details.
  DetailRows details("d", {"ITEM"});
  details.add("1", {{"1a"}, {"1b"}});
  details.add("3", {{"3a"}});
  Report r{.name = "rpt"};
  DataBand master{.name = "mdM", .dataSet = "m", .band = {.height = 5, .objects = {text("memNome", {0, 0, 50, 5}, "[m.NOME]")}}};
  master.details.push_back(DataBand{.name = "mdD", .dataSet = "d",
                                    .band = {.height = 4, .objects = {text("memItem", {10, 0, 50, 4}, "[d.ITEM]")}},
                                    .footer = Band{.height = 4, .objects = {text("memSub", {10, 0, 50, 4}, "[COUNT] itens")}}});
  r.data.push_back(std::move(master));
  // Runs for each master row and points the detail set at that row's ID. It has to happen before
  // the detail band reads its set, or the items of the previous master would be printed.
  r.bind("m", *masters, [&](db::DataSet& ds) { details.select(ds.fieldByName("ID").asString()); });
  r.bind("d", details);
  Document doc = prepare(r, {.now = kNow});
  std::vector<std::string> order;
  // Collects the texts in the order they were laid out, which shows the nesting of master, details
  // and footer in one list.
  for (const Item& item : doc.pages[0].items)
    if (const auto* t = std::get_if<TextItem>(&item)) order.push_back(t->text.plainText());
  // The count starts again under each master. "Dois" has no detail rows, so its footer is absent
  // too and no "0 itens" appears.
  EXPECT_EQ(order, (std::vector<std::string>{"Um", "1a", "1b", "2 itens", "Dois", "Três", "3a", "1 itens"}));
}

TEST(Layout, AFlowSubReportContinuesAcrossPages) {
  auto masters = table("m", {"NOME"}, {{"Bloco"}});
  auto items = numbered(25);
  Report r = smallPage();
  Band band{.height = 6, .objects = {text("memNome", {0, 0, 80, 5}, "[m.NOME]")}};
  // The box has no height of its own; in Flow mode the rows decide how far it reaches. They start
  // at 26 mm, so page 1 holds 10 rows (54 / 5), the next page 12 (60 / 5), and the last 3 go to a
  // third page.
  band.objects.push_back(SubReport{.name = "sr", .box = {20, 6, 60, 0}, .mode = SubReport::Mode::Flow,
                                   .data = {DataBand{.name = "mdItens", .dataSet = "rows",
                                                     .band = {.height = 5, .objects = {text("memN", {0, 0, 0, 5}, "[rows.N]")}}}}});
  r.data.push_back(DataBand{.name = "md", .dataSet = "m", .band = std::move(band)});
  r.bind("m", *masters);
  r.bind("rows", *items);
  Document doc = prepare(r, {.now = kNow});
  EXPECT_EQ(allTexts(doc, "memN").size(), 25u);
  EXPECT_GE(doc.pages.size(), 3u);
  const TextItem* first = doc.pages[0].findText("memN");
  EXPECT_NEAR(first->box.left, 10 + 20, 0.001);
  // memN has width 0 and here takes the subreport's 60 mm, not the 80 mm of the page body.
  EXPECT_NEAR(first->box.width, 60, 0.001);
  EXPECT_NEAR(first->box.top, 20 + 6, 0.001);
  expectInsideBody(doc, 80);
}

TEST(Layout, ExpressionsVariablesFormatsAndLiteralBrackets) {
  auto rows = table("rows", {"VALOR", "DATA", "NADA"}, {{1234.5, Date{2024, 3, 1}, nullptr}});
  Report r{.name = "rpt"};
  r.variables["Titulo"] = "Relatório";
  // A value is worked out when the text is printed, from the current row: 2 * 1234.5 gives 2469. A
  // variable such as Titulo is fixed text.
  r.values["DOBRO"] = [](const Scope& s) { return format::FloatToStr(2 * s.field("rows", "VALOR").asFloat()); };
  Band b{.height = 5};
  // The texts share one box and overlap, which does not matter here: nothing is drawn and each is
  // looked up by name.
  b.objects = {
      text("memVar", {0, 0, 50, 5}, "[Titulo] [DOBRO]"),
      Text{.name = "memNumero", .box = {0, 0, 50, 5}, .text = "R$ [rows.VALOR]", .format = {DisplayFormat::Kind::Number, "#,##0.00"}},
      Text{.name = "memData", .box = {0, 0, 50, 5}, .text = "[rows.DATA]", .format = {DisplayFormat::Kind::DateTime, "dd \"de\" mmmm"}},
      text("memNulo", {0, 0, 50, 5}, "<[rows.NADA]>"),
      text("memAberto", {0, 0, 50, 5}, "texto [sem fim"),
      Text{.name = "memLiteral", .box = {0, 0, 50, 5}, .text = "[Page#] [rows.VALOR]", .expressions = Expressions::Off},
      text("memSistema", {0, 0, 50, 5}, "[Date] [Time] [Page#] [rows.\"VALOR\"]"),
  };
  r.data.push_back(DataBand{.name = "md", .dataSet = "rows", .band = std::move(b)});
  r.bind("rows", *rows);
  Document doc = prepare(r, {.now = kNow});
  const PageItems& p = doc.pages[0];
  EXPECT_EQ(textsOf(p, "memVar"), std::vector<std::string>{"Relatório 2469"});
  // The format applies to the value in brackets, and "R$ " stays as written. The pattern uses a
  // comma for thousands and a point for decimals, while the output has them the other way round.
  EXPECT_EQ(textsOf(p, "memNumero"), std::vector<std::string>{"R$ 1.234,50"});
  EXPECT_EQ(textsOf(p, "memData"), std::vector<std::string>{"01 de março"});
  // A null field prints as empty text, without an error.
  EXPECT_EQ(textsOf(p, "memNulo"), std::vector<std::string>{"<>"});
  EXPECT_EQ(textsOf(p, "memAberto"), std::vector<std::string>{"texto [sem fim"});
  EXPECT_EQ(textsOf(p, "memLiteral"), std::vector<std::string>{"[Page#] [rows.VALOR]"});
  // Without a format the number keeps its own digits, 1234,5. The field name in quotes finds the
  // same field as the plain one.
  EXPECT_EQ(textsOf(p, "memSistema"), std::vector<std::string>{"03/02/2024 09:05:07 1 1234,5"});
}

TEST(Layout, WhatALayoutNamesWronglyFailsTheReport) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[desconhecido]", "rpt: memX: unknown expression [desconhecido]"},
      {"[rows.NAOHA]", "rpt: no field rows.NAOHA"},
      {"[outro.N]", "rpt: no dataset bound as outro"},
      {"[COUNT]", "rpt: memX: COUNT and SUM belong in a footer"},
  };
  // Each case gets one row, because an expression is looked at only when its band prints. The
  // messages start with the report's name; those about an expression also name the object, those
  // about a data set or field do not.
  for (const Case& c : cases) {
    auto rows = numbered(1);
    Report r{.name = "rpt"};
    r.data.push_back(DataBand{.name = "md", .dataSet = "rows", .band = {.height = 5, .objects = {text("memX", {0, 0, 50, 5}, c.text)}}});
    r.bind("rows", *rows);
    try {
      prepare(r, {.now = kNow});
      // Reached only when prepare returns without throwing, which is a failure for each of these
      // texts.
      ADD_FAILURE() << c.text;
    } catch (const EReportError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  Report unbound{.name = "rpt"};
  // The band has no objects, so it is the name of the data set alone that must make prepare throw.
  unbound.data.push_back(DataBand{.name = "md", .dataSet = "ninguem"});
  EXPECT_THROW(prepare(unbound), EReportError);
}

TEST(Layout, HiddenPartsAndEmptyDataPrintNothing) {
  auto none = numbered(0);
  auto rows = numbered(2);
  Report r = smallPage();
  // Without printIfEmpty a band over an empty set leaves out its header and footer as well as its
  // rows.
  r.data.push_back(DataBand{.name = "vazio", .dataSet = "none", .band = {.height = 5, .objects = {text("memV", {0, 0, 20, 5}, "[none.N]")}},
                            .header = Band{.height = 5, .objects = {text("memCabV", {0, 0, 20, 5}, "cab")}},
                            .footer = Band{.height = 5, .objects = {text("memRodV", {0, 0, 20, 5}, "[COUNT]")}}});
  // printIfEmpty still brings out the footer. COUNT is 0 and the field has no row to read and adds
  // nothing, hence "total 0".
  r.data.push_back(DataBand{.name = "vazio2", .dataSet = "none", .band = {.height = 5},
                            .footer = Band{.height = 5, .objects = {text("memRodV2", {0, 0, 20, 5}, "total [COUNT][none.N]")}},
                            .printIfEmpty = true});
  r.data.push_back(DataBand{.name = "md", .dataSet = "rows",
                            .band = {.height = 5, .objects = {text("memN", {0, 0, 20, 5}, "[rows.N]"), text("memOculto", {20, 0, 20, 5}, "x")}}});
  r.summary = Band{.name = "Resumo", .height = 5, .objects = {text("memResumo", {0, 0, 20, 5}, "resumo")}, .pageBreak = PageBreak::Before};
  r.bind("none", *none);
  r.bind("rows", *rows);
  // get returns a reference into the report, so the change holds for later calls of prepare. It
  // must come after the band was added, because the name is looked up in the report.
  r.get<Text>("memOculto").visible = false;
  r.findBand("Resumo")->visible = false;
  Document doc = prepare(r, {.now = kNow});
  // The hidden summary asks for a page break before itself; the break has to vanish with it, or an
  // empty second page would remain.
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_TRUE(doc.pages[0].texts("memCabV").empty());
  EXPECT_TRUE(doc.pages[0].texts("memRodV").empty());
  EXPECT_EQ(textsOf(doc.pages[0], "memRodV2"), std::vector<std::string>{"total 0"});
  EXPECT_EQ(doc.pages[0].texts("memN").size(), 2u);
  EXPECT_TRUE(doc.pages[0].texts("memOculto").empty());
  EXPECT_TRUE(doc.pages[0].texts("memResumo").empty());
  r.findBand("Resumo")->visible = true;
  // The same report is prepared again with only the summary's visibility changed, so the second
  // page can come from nothing else.
  doc = prepare(r, {.now = kNow});
  ASSERT_EQ(doc.pages.size(), 2u) << "a summary on a page of its own";
  EXPECT_EQ(textsOf(doc.pages[1], "memResumo"), std::vector<std::string>{"resumo"});
  // find answers null when the name belongs to another kind of object, while get throws when it
  // finds nothing.
  EXPECT_EQ(r.find<Picture>("memN"), nullptr) << "a name of another kind of object";
  EXPECT_THROW(r.get<Text>("naoexiste"), EReportError);
}

TEST(Layout, RichTextWithExpressionsOnHasThemReplaced) {
  // The value itself contains brackets. Were the replaced text scanned again, [x] would be an
  // unknown expression and prepare would throw.
  auto rows = table("rows", {"NOME"}, {{"Maria [x]"}});
  Report r{.name = "rpt"};
  StyledText doc1 = StyledText::fromTags("Contrato de <b>[rows.NOME]</b> e [Page#].");
  r.data.push_back(DataBand{.name = "md", .dataSet = "rows", .band = {.height = 10, .objects = {RichView{
      .name = "Rich1", .box = {0, 0, 100, 10}, .content = doc1, .expressions = Expressions::On}}}});
  r.bind("rows", *rows);
  Document doc = prepare(r, {.now = kNow});
  const TextItem* t = doc.pages[0].findText("Rich1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text.plainText(), "Contrato de Maria [x] e 1.") << "a value is not evaluated again";
  // The tags split the paragraph into three runs: the text before, the bold name, the text after.
  // The value takes on the style of the run its expression stood in.
  EXPECT_TRUE(t->text.paragraphs()[0].runs[1].style.bold);
}

}  // namespace
