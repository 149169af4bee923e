// The PDF renderer, read back with poppler-utils.
#include <gtest/gtest.h>

#include <regex>

#include "ReportTestSupport.h"
#include "platform/report/Layout.h"
#include "platform/report/Pdf.h"

using namespace apit8;
using namespace apit8::report;
using namespace apit8::report::test;

namespace {

// Goes into the PDF as its creation date, which pdfinfo prints with the weekday: 3 February 2024
// is a Saturday.
const format::TDateTime kCreated = format::EncodeDate(2024, 2, 3) + format::EncodeTime(9, 5, 7, 0);

// Wraps the objects in one band without a data set, which is laid out once on the default page.
// They must fit within the given height in mm for the result to stay on a single page.
Document onePage(std::vector<Object> objects, Mm height = 40) {
  Report r{.name = "rpt"};
  r.data.push_back(DataBand{.name = "md", .band = {.height = height, .objects = std::move(objects)}});
  return prepare(r);
}

// Searches on from one character after each hit, so overlapping hits count too. On a raw PDF it
// sees only what is not compressed, such as the dictionaries of the image streams.
std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(RenderPdf, DocumentInformationVersionAndEmbeddedFonts) {
  Document doc = onePage({Text{.name = "m", .box = {0, 0, 100, 6}, .text = "Relatório de notas"},
                          Text{.name = "b", .box = {0, 8, 100, 6}, .text = "negrito", .font = {.style = FontStyle::Bold}},
                          Text{.name = "c", .box = {0, 16, 100, 6}, .text = "mono", .font = {.family = kMono}}});
  std::string pdf = renderPdf(doc, PdfInfo{.title = "Notas", .author = "Verantis Software", .creator = "Verantis Software",
                                           .created = kCreated});
  ASSERT_EQ(pdf.compare(0, 8, "%PDF-1.5"), 0);
  std::string info = pdfinfo(pdf);
  EXPECT_TRUE(std::regex_search(info, std::regex("Author: +Verantis Software\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Creator: +Verantis Software\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Title: +Notas\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("CreationDate: +Sat Feb +3 09:05:07 2024"))) << info;
  // A4 is 210 x 297 mm; at 72 points to 25.4 mm that is 595.276 x 841.89 points, and the pattern
  // leaves the last digits open.
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +595.27\\d* x 841.8\\d* pts \\(A4\\)"))) << info;
  std::string fonts = pdffonts(pdf);
  EXPECT_NE(fonts.find("DejaVuSans-Bold"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("DejaVuSansMono"), std::string::npos) << fonts;
  // pdffonts lists type, encoding and then whether the font is embedded, so a "no" in that third
  // place marks a font that would depend on the reader's machine.
  std::regex notEmbedded(R"(TrueType\s+\S+\s+no )");
  EXPECT_FALSE(std::regex_search(fonts, notEmbedded)) << fonts;
  EXPECT_NE(pdftotext(pdf).find("Relatório de notas"), std::string::npos);
}

TEST(RenderPdf, PicturesFromBlobsAndWhatCannotBeRead) {
  // The explicit length of 11 takes in the leading byte and the ten letters of the class name. The
  // renderer has to find the JPEG data behind this prefix.
  std::string prefixed = std::string("\x0bTJPEGImage", 11) + jpegPicture(40, 20, 0x00FF00);
  Document doc = onePage({
      Picture{.name = "png", .box = {0, 0, 30, 30}, .data = pngPicture(20, 10, 0xFF0000)},
      Picture{.name = "jpeg", .box = {40, 0, 30, 30}, .data = jpegPicture(30, 30, 0x0000FF)},
      Picture{.name = "comPrefixo", .box = {80, 0, 30, 30}, .data = prefixed},
      Picture{.name = "lixo", .box = {120, 0, 30, 30}, .data = "GIF89a not really"},
      Picture{.name = "truncado", .box = {160, 0, 30, 30}, .data = jpegPicture(30, 30, 0).substr(0, 40)},
  });
  // Layout passes on all five pictures without judging their bytes; which ones can't be used shows
  // only in renderPdf.
  ASSERT_EQ(doc.pages[0].items.size(), 5u);
  std::vector<std::string> warnings;
  std::string pdf = renderPdf(doc, PdfInfo{.created = kCreated}, &warnings);
  // The two unreadable pictures are left out with a warning each, in the order they stand on the
  // page, and the rest of the page is still written.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "lixo: picture left out (not a PNG or JPEG picture)");
  // The first 40 bytes are enough to recognise a JPEG but not to read it, so the reason differs
  // from that for "lixo". Only the start is compared, as the decoder's own words follow.
  EXPECT_EQ(warnings[1].rfind("truncado: picture left out (JPEG: ", 0), 0u) << warnings[1];
  EXPECT_TRUE(std::regex_search(pdfinfo(pdf), std::regex("Pages: +1\n")));
  // The JPEGs go in as they are (DCT), the PNG as pixels.
  EXPECT_EQ(count(pdf, "/DCTDecode"), 2u);
}

TEST(RenderPdf, AMissingLogoIsNoFailure) {
  auto rows = table("rows", {"LOGO", "NOME"}, {{nullptr, "Escola"}, {Bytes{""}, "Outra"}});
  Report r{.name = "rpt"};
  r.data.push_back(DataBand{.name = "md", .dataSet = "rows",
                            .band = {.height = 20, .objects = {Picture{.name = "logo", .box = {0, 0, 20, 20}, .field = "rows.LOGO"},
                                                               Text{.name = "n", .box = {25, 0, 50, 6}, .text = "[rows.NOME]"}}}});
  r.bind("rows", *rows);
  Document doc = prepare(r);
  // Layout already drops a picture without data, so the renderer never meets it and has nothing to
  // warn about.
  for (const Item& item : doc.pages[0].items) EXPECT_FALSE(std::holds_alternative<PictureItem>(item));
  std::vector<std::string> warnings;
  std::string pdf = renderPdf(doc, {}, &warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_NE(pdftotext(pdf).find("Outra"), std::string::npos);
}

TEST(RenderPdf, TheSameLogoOnEveryPageIsStoredOnce) {
  std::string logo = pngPicture(64, 64, 0x336699);
  std::vector<std::vector<Cell>> rows;
  // Each row carries its own copy of the bytes, so the renderer must recognise the picture by its
  // content to store it once.
  for (int i = 0; i < 5; ++i) rows.push_back({Bytes{logo}, i});
  auto ds = table("rows", {"LOGO", "N"}, rows);
  Report r{.name = "rpt"};
  r.data.push_back(DataBand{.name = "md", .dataSet = "rows",
                            .band = {.height = 10, .objects = {Picture{.name = "logo", .box = {0, 0, 20, 20}, .field = "rows.LOGO"}},
                                     .pageBreak = PageBreak::Before}});
  r.bind("rows", *ds);
  std::string pdf = renderPdf(prepare(r), {});
  // The break before the band starts a new page for each row except the first, so five rows give
  // five pages and no blank one.
  EXPECT_TRUE(std::regex_search(pdfinfo(pdf), std::regex("Pages: +5\n")));
  EXPECT_EQ(count(pdf, "/Subtype /Image"), 1u);
}

TEST(RenderPdf, TextSplitAcrossPagesIsPrintedOnceAndStyled) {
  std::string body;
  for (int i = 1; i <= 120; ++i) body += "<b>Item " + std::to_string(i) + "</b>: texto de exemplo com acentuação.\n";
  Report r{.name = "rpt"};
  r.pageFooter = Band{.height = 8, .objects = {Text{.name = "p", .box = {0, 0, 190, 6}, .text = "Página: [Page#] de [TotalPages#]",
                                                    .align = HAlign::Right}}};
  r.data.push_back(DataBand{.name = "md", .band = {.height = 10, .objects = {RichView{
      .name = "Rich1", .box = {0, 0, 190, 10}, .content = StyledText::fromTags(body)}}}});
  Document doc = prepare(r);
  ASSERT_GE(doc.pages.size(), 2u);
  std::string text = pdftotext(renderPdf(doc, {}));
  // The colon keeps "Item 1" from also matching "Item 12". A line repeated or lost at a page break
  // would give a count other than 1.
  for (int i = 1; i <= 120; ++i) EXPECT_EQ(count(text, "Item " + std::to_string(i) + ":"), 1u) << i;
  EXPECT_NE(text.find("Página: 2 de " + std::to_string(doc.pages.size())), std::string::npos);
}

TEST(RenderPdf, BrokenTextBytesAreShownNotFatal) {
  // These are Latin-1 bytes, which are not valid UTF-8. Rendering has to go on, and the readable
  // letters before the first such byte must still come out.
  Document doc = onePage({Text{.name = "m", .box = {0, 0, 100, 6}, .text = std::string("Jo\xe3o e ma\xe7\xe3") + "s"}});
  std::string pdf = renderPdf(doc, {});
  EXPECT_NE(pdftotext(pdf).find("Jo"), std::string::npos);
}

}  // namespace
