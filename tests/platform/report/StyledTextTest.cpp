/*
 * Checks styled text as paragraphs of runs: how plain text and tags are parsed, how it is searched
 * and replaced, and how it is split in two. Most style checks flatten the runs into a short
 * notation, so one string comparison covers paragraph breaks, styles and run borders together.
 * Positions count code points in searches and replacements, with a paragraph break as one, while
 * the split test passes a byte offset within a paragraph.
 */
#include <gtest/gtest.h>

#include "platform/report/StyledText.h"

using namespace apit8::report;

namespace {

// A bar opens each paragraph and a slash closes each run; a star before the text means bold and an
// underscore underlined. Two runs of equal style would show as a/b/, so unmerged runs are noticed
// too.
std::string runsOf(const StyledText& t) {
  std::string s;
  for (const Paragraph& p : t.paragraphs()) {
    s += "|";
    for (const Run& r : p.runs) s += (r.style.bold ? "*" : "") + std::string(r.style.underline ? "_" : "") + r.text + "/";
  }
  return s;
}

TEST(StyledText, LineBreaksOfEveryKindBreakParagraphs) {
  StyledText t = StyledText::plain("a\r\nb\rc\nd\n");
  // The pair \r\n is one break, and the final \n opens an empty fifth paragraph. Four letters and
  // four breaks give the length of 8.
  EXPECT_EQ(t.paragraphs().size(), 5u);
  EXPECT_EQ(t.plainText(), "a\nb\nc\nd\n");
  EXPECT_EQ(t.length(), 8u);
  EXPECT_TRUE(StyledText::plain("").empty());
  EXPECT_FALSE(StyledText::plain("\n").empty());
}

TEST(StyledText, TagsSwitchStylesAndEverythingElseIsText) {
  struct Case {
    const char* markup;
    const char* runs;
  } cases[] = {
      {"<b>Título</b>: texto", "|*Título/: texto/"},
      {"<B>a</B><u>b</u>", "|*a/_b/"},
      {"a < b > c & d", "|a < b > c & d/"},
      {"<script>alert(1)</script>", "|<script>alert(1)</script>/"},
      {"<b>sem fim", "|*sem fim/"},
      {"</b>x", "|x/"},
      {"um<br>dois", "|um/|dois/"},
      {"<b>a\rb</b>", "|*a/|*b/"},
      {"<bold>", "|<bold>/"},
  };
  for (const Case& c : cases) EXPECT_EQ(runsOf(StyledText::fromTags(c.markup)), c.runs) << c.markup;
}

TEST(StyledText, FindIgnoresCaseOfAccentedLettersAndCountsCodePoints) {
  StyledText t = StyledText::plain("Contrato de <Nome_Do_Aluno>, SÃO Paulo");
  EXPECT_EQ(t.find("<nome_do_aluno>"), 12u);
  // "Contrato de " takes 12 code points, the tag 15 and ", " 2, which makes 29; none of the
  // accented letters before a match counts twice.
  EXPECT_EQ(t.find("são"), 29u);
  EXPECT_EQ(t.find("são", 30), std::nullopt);
  EXPECT_EQ(t.find("SÃO", 0, Case::Sensitive), 29u);
  EXPECT_EQ(t.find("são", 0, Case::Sensitive), std::nullopt);
}

TEST(StyledText, ReplacedTextTakesTheStyleOfWhatItReplaces) {
  StyledText t = StyledText::fromTags("Aluno: <b><NOME></b> em <u><ANO></u>.");
  t.replace(*t.find("<NOME>"), 6, "Ana Maria");
  // Searched only after the first replacement, which lengthened the text by three code points and
  // moved this tag.
  t.replace(*t.find("<ANO>"), 5, "2025");
  EXPECT_EQ(runsOf(t), "|Aluno: /*Ana Maria/ em /_2025/./");
}

TEST(StyledText, ReplacementsBreakAndJoinParagraphs) {
  StyledText t = StyledText::plain("um\ndois\ntrês");
  t.replace(2, 6, " e ");  // "\ndois\n" -> " e "
  EXPECT_EQ(t.plainText(), "um e três");
  EXPECT_EQ(t.paragraphs().size(), 1u);
  t.replace(2, 3, "\r\n");
  EXPECT_EQ(t.plainText(), "um\ntrês");
  EXPECT_EQ(t.paragraphs().size(), 2u);
  // A position past the end is brought back to the end, so the value is appended.
  t.replace(100, 5, "!");
  EXPECT_EQ(t.plainText(), "um\ntrês!");
}

TEST(StyledText, ReplaceAllSearchesOnAfterEachValue) {
  StyledText t = StyledText::plain("<TAG> e <tag> e <Tag>");
  // The value contains the tag itself. The search goes on behind each inserted value, so it ends
  // after three replacements.
  EXPECT_EQ(t.replaceAll("<tag>", "[<TAG>]"), 3u);
  EXPECT_EQ(t.plainText(), "[<TAG>] e [<TAG>] e [<TAG>]");
  EXPECT_EQ(t.replaceAll("", "x"), 0u);
  EXPECT_EQ(t.replaceAll("<TAG>", ""), 3u);
  EXPECT_EQ(t.plainText(), "[] e [] e []");
}

TEST(StyledText, HeadAndTailMeetAtTheSplit) {
  StyledText t = StyledText::fromTags("primeiro <b>parágrafo</b> longo\nsegundo");
  // size() gives bytes: the á takes two, so the offset is 14 although 13 characters precede the
  // split.
  std::size_t offset = std::string("primeiro pará").size();
  StyledText head = t.head(0, offset), tail = t.tail(0, offset);
  EXPECT_EQ(head.plainText() + tail.plainText(), "primeiro parágrafo longo\nsegundo");
  EXPECT_EQ(runsOf(head), "|primeiro /*pará/");
  EXPECT_EQ(runsOf(tail), "|*grafo/ longo/|segundo/");
  // At offset 0 of the second paragraph the break between the halves belongs to neither of them.
  EXPECT_EQ(t.head(1, 0).plainText(), "primeiro parágrafo longo");
  EXPECT_EQ(t.tail(1, 0).plainText(), "segundo");
}

}  // namespace
