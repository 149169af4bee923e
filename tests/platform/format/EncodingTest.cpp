#include <gtest/gtest.h>

#include <string>

#include "platform/format/Encoding.h"

namespace apit8::format {
namespace {

std::string allBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST(Cp1252, EveryByteSurvivesARoundTrip) {
  const std::string bytes = allBytes();
  const std::string utf8 = Cp1252ToUtf8(bytes);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(Utf8ToCp1252(utf8), bytes);
}

struct Cp1252Case {
  unsigned char byte;
  char32_t codePoint;
};

class Cp1252Table : public testing::TestWithParam<Cp1252Case> {};

TEST_P(Cp1252Table, MapsBothWays) {
  const std::string byte(1, static_cast<char>(GetParam().byte));
  const std::string utf8 = CodePointToUtf8(GetParam().codePoint);
  EXPECT_EQ(Cp1252ToUtf8(byte), utf8);
  EXPECT_EQ(Utf8ToCp1252(utf8), byte);
}

INSTANTIATE_TEST_SUITE_P(
    HighRange, Cp1252Table,
    testing::Values(Cp1252Case{0x80, 0x20AC}, Cp1252Case{0x81, 0x0081}, Cp1252Case{0x82, 0x201A},
                    Cp1252Case{0x85, 0x2026}, Cp1252Case{0x8A, 0x0160}, Cp1252Case{0x8C, 0x0152},
                    Cp1252Case{0x8D, 0x008D}, Cp1252Case{0x8E, 0x017D}, Cp1252Case{0x8F, 0x008F},
                    Cp1252Case{0x90, 0x0090}, Cp1252Case{0x91, 0x2018}, Cp1252Case{0x93, 0x201C},
                    Cp1252Case{0x96, 0x2013}, Cp1252Case{0x97, 0x2014}, Cp1252Case{0x99, 0x2122},
                    Cp1252Case{0x9C, 0x0153}, Cp1252Case{0x9D, 0x009D}, Cp1252Case{0x9F, 0x0178},
                    Cp1252Case{0xA0, 0x00A0}, Cp1252Case{0xE7, 0x00E7}, Cp1252Case{0xFF, 0x00FF},
                    Cp1252Case{0x41, 0x0041}, Cp1252Case{0x00, 0x0000}));

TEST(Cp1252, CharactersOutsideTheCodePageBecomeTheReplacement) {
  EXPECT_EQ(Utf8ToCp1252("a\xE6\x97\xA5z"), "a?z");               // U+65E5
  EXPECT_EQ(Utf8ToCp1252("\xC2\x80", '_'), "_");                  // U+0080 is not in the page
  EXPECT_EQ(Utf8ToCp1252("ação"), "a\xE7\xE3o");
  EXPECT_EQ(Utf8ToCp1252("x\xFFy"), "x?y");                        // malformed input
}

TEST(Latin1, EveryByteSurvivesARoundTrip) {
  const std::string bytes = allBytes();
  const std::string utf8 = Latin1ToUtf8(bytes);
  EXPECT_EQ(Utf8ToLatin1(utf8), bytes);
  EXPECT_EQ(Latin1ToUtf8("\x80"), "\xC2\x80");  // real Latin-1: a C1 control, not the euro sign
  EXPECT_EQ(Utf8ToLatin1("\xE2\x82\xAC"), "?");
  EXPECT_EQ(Utf8ToLatin1("ação"), "a\xE7\xE3o");
}

TEST(DecodeFileText, TellsUtf8FromWindows1252) {
  EXPECT_EQ(DecodeFileText("\xEF\xBB\xBF" "ação"), "ação");
  EXPECT_EQ(DecodeFileText("ação"), "ação");
  EXPECT_EQ(DecodeFileText("a\xE7\xE3o \x80"), "ação €");
  EXPECT_EQ(DecodeFileText(""), "");
  EXPECT_EQ(DecodeFileText("\xEF\xBB\xBF" "a\xFF"), "a\xEF\xBF\xBD");  // marked UTF-8, damaged
  EXPECT_EQ(DecodeFileText(std::string("\xFF\xFE" "a\0\xE7\0", 6)), "aç");
  EXPECT_EQ(DecodeFileText(std::string("\xFE\xFF\0a\0\xE7", 6)), "aç");
  EXPECT_EQ(DecodeFileText(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)), "\xF0\x9F\x98\x80");
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("ação \xF0\x9F\x98\x80 \xEF\xBF\xBF"));
  for (const char* bad : {"\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xF5\x80\x80\x80", "\xC3", "\xE2\x82", "\x80", "a\xFF", "\xF0\x9F\x98"})
    EXPECT_FALSE(IsValidUtf8(bad)) << testing::PrintToString(std::string(bad));
}

TEST(Utf8, ConversionsAndCodePoints) {
  EXPECT_EQ(Utf8ToU32("aç\xF0\x9F\x98\x80"), (std::u32string{U'a', U'ç', U'\U0001F600'}));
  EXPECT_EQ(Utf8ToU32("a\xFF" "b\xE2\x82"), (std::u32string{U'a', 0xFFFD, U'b', 0xFFFD}));
  EXPECT_EQ(U32ToUtf8(U"ação €"), "ação €");
  EXPECT_EQ(CodePointToUtf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(CodePointToUtf8(0x110000), "\xEF\xBF\xBD");
  EXPECT_EQ(CodePointLength("ação"), 4u);
  EXPECT_EQ(CodePointLength("a\xFF" "b"), 3u);
  EXPECT_EQ(CodePointSubstr("ação", 1, 2), "çã");
  EXPECT_EQ(CodePointSubstr("ação", 2), "ão");
  EXPECT_EQ(CodePointSubstr("ação", 3, 100), "o");
  EXPECT_EQ(CodePointSubstr("ação", 10, 2), "");
  EXPECT_EQ(CodePointSubstr("ação", 0, 0), "");
}

struct CaseMapping {
  const char* lower;
  const char* upper;
};

class CaseMappings : public testing::TestWithParam<CaseMapping> {};

TEST_P(CaseMappings, UpperAndLowerWithoutTheLocale) {
  EXPECT_EQ(UpperCase(GetParam().lower), GetParam().upper);
  EXPECT_EQ(LowerCase(GetParam().upper), GetParam().lower);
}

INSTANTIATE_TEST_SUITE_P(
    Latin, CaseMappings,
    testing::Values(CaseMapping{"ç", "Ç"}, CaseMapping{"ã", "Ã"}, CaseMapping{"é", "É"},
                    CaseMapping{"ação única", "AÇÃO ÚNICA"}, CaseMapping{"abc xyz", "ABC XYZ"},
                    CaseMapping{"àáâãäåæèêëìíîïðñòóôõöøùúûüýþ", "ÀÁÂÃÄÅÆÈÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ"},
                    CaseMapping{"ÿ", "Ÿ"}, CaseMapping{"āőłžĳŋ", "ĀŐŁŽĲŊ"},
                    CaseMapping{"ĺľŀńňźż", "ĹĽĿŃŇŹŻ"}, CaseMapping{"123 ×÷ !", "123 ×÷ !"}));

TEST(CaseMapping, LettersWithoutAPartnerStay) {
  EXPECT_EQ(UpperCase("ß"), "ß");
  EXPECT_EQ(UpperCase("µ"), "µ");
  EXPECT_EQ(UpperCase("ĸ"), "ĸ");
  EXPECT_EQ(UpperCase("ı"), "I");
  EXPECT_EQ(LowerCase("İ"), "i");
  EXPECT_EQ(UpperCase("日本"), "日本");
  EXPECT_EQ(UpperCase("a\xFF" "b"), "A\xFF" "B");  // malformed bytes are kept
  EXPECT_EQ(UpperCaseChar(U'ç'), U'Ç');
  EXPECT_EQ(LowerCaseChar(U'Ç'), U'ç');
}

TEST(Trim, RemovesBlanksAndControlCharacters) {
  EXPECT_EQ(Trim(" \t\r\n ação \x01"), "ação");
  EXPECT_EQ(TrimLeft("  a b  "), "a b  ");
  EXPECT_EQ(TrimRight("  a b  "), "  a b");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is no control
}

}  // namespace
}  // namespace apit8::format
