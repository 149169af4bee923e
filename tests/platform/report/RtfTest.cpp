// The RTF writer: escapes, colours, bold runs, pictures by their own size.
#include <gtest/gtest.h>

#include "platform/report/Rtf.h"

using namespace apit8::report;

namespace {
// A 40 x 15 PNG.
const std::string kPng = [] {
  const char* hex =
      "89504e470d0a1a0a0000000d49484452000000280000000f080200000019351ab40000001f4944415478da635070383020"
      "8861d4e2518b472d1eb578d4e2518b079dc500eeb0a31f70c937320000000049454e44ae426082";
  std::string out;
  // Two hex digits make one byte; the test for p[1] stops the loop before half a pair.
  for (const char* p = hex; p[0] && p[1]; p += 2) out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return out;
}();
}  // namespace

TEST(RtfWriter, EscapesMarkupAndWritesNonAsciiAsUnicodeUnits) {
  struct Case {
    const char* text;
    const char* rtf;
  } cases[] = {
      {"a\\b{c}d", "a\\\\b\\{c\\}d"},
      {"ação", "a\\u231?\\u227?o"},
      {"€", "\\u8364?"},
      {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},  // outside the BMP: two UTF-16 units
      {"<tag> [x]", "<tag> [x]"},
  };
  for (const Case& c : cases) EXPECT_EQ(RtfWriter::escape(c.text), c.rtf) << c.text;
}

TEST(RtfWriter, ParagraphsRulesAndPictures) {
  RtfWriter rtf;
  // The size is in points and RTF counts half points, so 10 becomes \fs20; 0x808080 becomes 128
  // for each colour in the table.
  rtf.paragraph({{"Nome "}, {"123", true}}, 10, 0x808080);
  rtf.rule(0x808080);
  // The height limits the scale: 23 / 15 is 1.533 mm per pixel against 62 / 40 = 1.55. At 1440
  // twips per 25.4 mm, 61.33 mm is 3477 and 23 mm is 1304.
  EXPECT_TRUE(rtf.picture(kPng, 62, 23));
  EXPECT_FALSE(rtf.picture("not a picture", 62, 23));
  EXPECT_FALSE(rtf.picture(std::string("\xFF\xD8\xFF\xE0", 4), 62, 23));  // a JPEG cut short
  const std::string text = rtf.text();
  EXPECT_EQ(text.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(text.find("Arial"), std::string::npos);
  EXPECT_NE(text.find("\\red128\\green128\\blue128;"), std::string::npos);
  EXPECT_NE(text.find("\\fs20\\cf1 {Nome }{\\b 123}\\par"), std::string::npos) << text;
  EXPECT_NE(text.find("\\brdrb"), std::string::npos);
  // 40 x 15 px fitted into 62 x 23 mm: 61.3 x 23 mm.
  EXPECT_NE(text.find("\\pngblip\\picw40\\pich15\\picwgoal3477\\pichgoal1304"), std::string::npos) << text;
  // Taken as unsigned char, since a signed one would make bytes from 0x80 up negative and let them
  // pass.
  for (unsigned char c : text) EXPECT_LT(c, 0x80);
  PictureKind kind;
  ASSERT_TRUE(readPictureKind(kPng, kind));
  EXPECT_EQ(kind.width, 40u);
  EXPECT_EQ(kind.height, 15u);
}
