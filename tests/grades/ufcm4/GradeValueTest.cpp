// The value layer: fixed-point grades, rounding, variant cells, the grade texts of table nota, the
// typed-grades entries and the calculation record.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>

#include "EngineSupport.h"
#include "grades/ufcm4/Calculo.h"
#include "grades/ufcm4/Digitada.h"
#include "grades/ufcm4/GradeValue.h"
#include "grades/ufcm4/Nomes.h"
#include "platform/db/DataSet.h"
#include "platform/format/FormatSettings.h"

namespace apit8::grades {
namespace {

using testing::g;

// A grade is held as whole ten-thousandths, so 7,5 is 75000 ticks. A fifth decimal rounds half
// away from zero: 1,23456 gives 12346 and -1,00005 gives -10001. Surrounding blanks, a plus sign
// and a missing leading zero are accepted on input, and text() writes the shortest form back.
TEST(Grade, ParsesAndWritesWithTheDecimalComma) {
  struct Case {
    const char* text;
    std::int64_t ticks;
    const char* back;
  } cases[] = {
      {"7,5", 75000, "7,5"},     {" 10 ", 100000, "10"},   {"-1", -10000, "-1"},
      {"0,25", 2500, "0,25"},    {"-0,5", -5000, "-0,5"},  {"+3", 30000, "3"},
      {"1,23456", 12346, "1,2346"}, {"1,23454", 12345, "1,2345"}, {",5", 5000, "0,5"},
      {"-1,00005", -10001, "-1,0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Grade v = Grade::parse(c.text);
    EXPECT_EQ(v.ticks(), c.ticks);
    EXPECT_EQ(v.text(), c.back);
  }
}

// The point is refused here, although a text cell accepts "7.5". Both entries must agree on every
// text: tryParse answers false where parse throws.
TEST(Grade, RefusesTextsThatAreNoNumber) {
  for (const char* t : {"", " ", "7.5", "1,5,0", "abc", "1e3", "-", ",", "7,5x"}) {
    SCOPED_TRACE(t);
    Grade out;
    EXPECT_FALSE(Grade::tryParse(t, out));
    EXPECT_THROW(Grade::parse(t), format::EConvertError);
  }
}

// isNone and entered are not opposites: -1.5 is neither "no grade" nor an entered grade. A default
// Grade is 0 and counts as entered, so it cannot stand for a missing one.
TEST(Grade, NoGradeIsMinusOneAndEnteredIsAboveIt) {
  EXPECT_TRUE(Grade::none().isNone());
  EXPECT_FALSE(Grade::none().entered());
  EXPECT_TRUE(Grade().entered());
  EXPECT_FALSE(g("-1.5").entered());
  EXPECT_FALSE(g("-1.5").isNone());
  EXPECT_EQ(zeroSeVazio(Grade::none()), Grade());
  EXPECT_EQ(zeroSeVazio(g("7.5")), g("7.5"));
}

// The products land exactly on half a tick, where the rounding direction shows. Thirds show both
// sides: 22 / 3 = 7.33333 goes down to 73333 ticks, 20 / 3 = 6.66667 goes up to 66667.
TEST(Grade, ProductsAndQuotientsKeepFourDecimalsRoundedHalfAwayFromZero) {
  EXPECT_EQ((g("7.5") + g("2.25")).ticks(), 97500);
  EXPECT_EQ((g("0.0001") * g("0.5")).ticks(), 1);    // 0.00005 -> 0.0001
  EXPECT_EQ((g("-0.0001") * g("0.5")).ticks(), -1);  // -0.00005 -> -0.0001
  EXPECT_EQ((g("22") / std::int64_t{3}).ticks(), 73333);
  EXPECT_EQ((g("20") / std::int64_t{3}).ticks(), 66667);
  EXPECT_EQ((g("10") / g("4")).ticks(), 25000);
  EXPECT_EQ((g("7.5") * std::int64_t{2}).ticks(), 150000);
  // Division has one form for a grade divisor and one for a whole number, and both must refuse
  // zero.
  EXPECT_THROW(g("1") / Grade(), EGradeZeroDivide);
  EXPECT_THROW(g("1") / std::int64_t{0}, EGradeZeroDivide);
  // The largest tick count has no room for another 10000 ticks, so the sum has to throw rather
  // than wrap around.
  EXPECT_THROW(Grade::fromTicks(INT64_MAX) + g("1"), EGradeOverflow);
  EXPECT_THROW(Grade::fromDouble(1e300), EGradeOverflow);
}

TEST(Grade, RoundsHalfAwayFromZeroAtOneDecimal) {
  struct Case {
    double in;
    double out;
  } cases[] = {{7.25, 7.3}, {-7.25, -7.3}, {7.24, 7.2}, {2.45, 2.5}, {-1, -1},
               {10.4, 10.4}, {7.35, 7.4}, {0.05, 0.1}, {-0.05, -0.1}, {1.005, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_DOUBLE_EQ(arredondar(c.in, 1), c.out);
  }
  // The double nearest to 1.005 lies slightly below it, so rounding its binary value would give
  // 1.00. The expected 1.01 needs rounding by the decimal digits.
  EXPECT_DOUBLE_EQ(arredondar(1.005, 2), 1.01);
  EXPECT_EQ(arredondar1(g("7.25")), g("7.3"));
  // Rounding must leave -1 exactly as it is, or a missing grade would no longer be recognised
  // afterwards.
  EXPECT_EQ(arredondar1(Grade::none()), Grade::none());
}

TEST(Grade, FormatsWithTheDisplayMasksAndTheCommaWhateverTheProcessFormats) {
  format::FormatSettings point = format::brazilian();
  point.DecimalSeparator = ".";
  point.ThousandSeparator = ",";
  // This swaps the separators for the whole process, which proves that Grade::format takes its
  // comma from elsewhere.
  format::replace(point);
  EXPECT_EQ(g("7.5").format("##0.0"), "7,5");
  EXPECT_EQ(g("10").format("##0.0"), "10,0");
  EXPECT_EQ(g("12").format("##"), "12");
  // The mask has sections separated by semicolons; a positive grade is written with the first one.
  EXPECT_EQ(g("7.5").format("#0.0;;##.#"), "7,5");
  EXPECT_EQ(g("7.05").format("##0.0"), "7,1");
  // The replaced formats outlive the test, so they are put back for whatever runs next in the same
  // process. The checks above are EXPECT and not ASSERT, so a failed one does not skip this line.
  format::replace(format::brazilian());
}

TEST(Cell, FollowsTheVariantRules) {
  const Cell empty;
  const Cell seven(g("7"));
  // This -1 is an Integer cell, not a grade cell; the checks below show that "no grade" is
  // recognised by value and not by kind.
  const Cell whole = Cell::ofInteger(-1);
  const Cell text = Cell::ofText("6,5");

  // An empty value sorts before every number, -1 included, and equals only itself.
  EXPECT_LT(empty, Cell(Grade::none()));
  EXPECT_FALSE(empty > Cell(Grade::none()));
  EXPECT_EQ(empty, Cell());
  // Empty differs from 0 even though asGrade reads it as 0, so code that cares about the
  // difference must test isEmpty before it reads the number.
  EXPECT_NE(empty, Cell(Grade()));
  // Arithmetic with an empty value is empty; read as a plain number it is 0.
  EXPECT_TRUE((empty + seven).isEmpty());
  EXPECT_TRUE((seven * empty).isEmpty());
  EXPECT_EQ(empty.asGrade(), Grade());
  EXPECT_EQ(empty.asString(), "");
  // Numbers, whole numbers and numeric texts compare by value.
  EXPECT_TRUE(whole.isNoGrade());
  EXPECT_TRUE(Cell(Grade::none()).isNoGrade());
  EXPECT_EQ(whole, Cell(Grade::none()));
  EXPECT_GT(seven, text);
  EXPECT_EQ((seven + text).asGrade(), g("13.5"));
  // Two whole numbers stay a whole number; the sum does not turn into a grade.
  EXPECT_EQ((Cell::ofInteger(2) + Cell::ofInteger(3)).kind(), Cell::Kind::Integer);
  EXPECT_EQ(Cell::ofText("7.5").asGrade(), g("7.5"));
  // Texts against texts by characters; text + text joins them.
  EXPECT_LT(Cell::ofText("10"), Cell::ofText("9"));
  EXPECT_EQ((Cell::ofText("A") + Cell::ofText("B")).asString(), "AB");
  // A text that is no number cannot be compared with a number.
  EXPECT_THROW((void)(Cell::ofText("APR") < seven), format::EConvertError);
}

// "No grade" is recognised by its text after trimming: " -1 " becomes empty, while "-1.0" is kept
// as a number. Input may use a comma or a point, but the result has a point, ready for the
// database text.
TEST(AddNota, WritesGradeTextsWithAPointAndTheMasksDecimals) {
  struct Case {
    const char* mask;
    const char* in;
    const char* out;
  } cases[] = {
      {"##0.0", "7.5", "7.5"},  {"##0.0", "10", "10.0"}, {"##0.0", " -1 ", ""},
      {"##0.0", "", ""},        {"##0.0", "-1.0", "-1.0"}, {"##", "12", "12"},
      {"##0.0", "7,5", "7.5"},  {"##0.0", "7.05", "7.1"},  {"##0.0", "0", "0.0"},
      // A number is never written as the empty text of "no grade".
      {"##", "0", "0"},         {"##", "0.4", "0"},       {"#0.0;;##.#", "0", "0"},
      {"#0.0;;##.#", "6.25", "6.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " " + c.in);
    EXPECT_EQ(Tfcm4::addNota(c.mask, c.in), c.out);
  }
  EXPECT_THROW(Tfcm4::addNota("##0.0", "abc"), format::EConvertError);
  // One separator of either sort is fine, but two in the same text are no number.
  EXPECT_THROW(Tfcm4::addNota("##0.0", "1.5,0"), format::EConvertError);
}

TEST(Digitada, SplitsEntriesIntoFourFieldsByPosition) {
  const TEntradaDigitada a = lerEntrada("##0.0;VA10;7.5;D");
  EXPECT_EQ(a.FORMATO, "##0.0");
  EXPECT_EQ(a.CAMPO, "VA10");
  EXPECT_EQ(a.VALOR, "7.5");
  EXPECT_TRUE(a.digitada());
  // Blanks around a field are dropped, an empty value is allowed, and anything after the fourth
  // field is ignored.
  const TEntradaDigitada b = lerEntrada("##0.0; VA11;;  C;extra");
  EXPECT_EQ(b.CAMPO, "VA11");
  EXPECT_EQ(b.VALOR, "");
  EXPECT_EQ(b.TPCAMPO, "C");
  EXPECT_FALSE(b.digitada());
  // Three fields are too few: the entry is refused instead of being read with an empty type.
  EXPECT_THROW(lerEntrada("##0.0;VA10;7.5"), EEntradaDigitada);
  EXPECT_EQ(separarDigitada("##0.0;VA10;7.5;D|##0.0;VA11;;D"),
            (std::vector<std::string>{"##0.0;VA10;7.5;D", "##0.0;VA11;;D"}));
  // An empty text gives no entries, not one empty entry that lerEntrada would then refuse.
  EXPECT_TRUE(separarDigitada("").empty());
}

// Column names are compared a word of eight bytes at a time: every length from 0 to 24 (the
// short forms, the overlapping last word), each byte position, letters in either case, and the
// byte pairs that differ by the letter-case bit without being letters.
TEST(NomesDeCampos, AreTheSameWithoutRegardToTheCaseOfAsciiLettersOnly) {
  using detail::hashDoNome;
  using detail::mesmoNome;
  // The name has 23 characters with both letter cases, digits and an underscore; adding one letter
  // below brings the length to 24.
  const std::string base = "gMed1UndAntesDaRecPA_x9";
  for (std::size_t n = 0; n <= base.size(); ++n) {
    const std::string a = base.substr(0, n);
    SCOPED_TRACE(a);
    std::string upper = a, lower = a;
    // The cast matters because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool ascii = false;
    const auto h = hashDoNome(a, ascii);
    EXPECT_TRUE(ascii);
    for (const std::string& b : {a, upper, lower}) {
      EXPECT_TRUE(mesmoNome(a, b));
      EXPECT_TRUE(mesmoNome(b, a));
      // Names that compare equal must share a hash, otherwise a lookup by hash would miss a field
      // written in another case.
      EXPECT_EQ(hashDoNome(b, ascii), h);
    }
    EXPECT_FALSE(mesmoNome(a, a + "a"));
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      std::string other = a;
      // The new letter must differ from the old one by more than its case. That holds because the
      // base name contains no Q in either case; keep it so when changing the name.
      other[i] = other[i] == 'q' ? 'r' : 'q';
      EXPECT_FALSE(mesmoNome(a, other));
      // '@' and '`', '[' and '{', '0' and 0x10, 0xC3 and 0xE3 differ by bit 0x20 alone.
      for (auto [x, y] : {std::pair{'@', '`'}, {'[', '{'}, {'0', '\x10'}, {'\xC3', '\xE3'}, {'^', '~'}}) {
        std::string p = a, q = a;
        p[i] = x;
        q[i] = y;
        EXPECT_FALSE(mesmoNome(p, q)) << int(static_cast<unsigned char>(x));
        EXPECT_TRUE(mesmoNome(p, p));
      }
    }
  }
  // The flag starts as true so that the call itself has to clear it.
  bool ascii = true;
  // The literal is split because a hex escape takes every hex digit that follows, and the d of
  // "dia" is one.
  hashDoNome("m\xC3\xA9" "dia", ascii);
  EXPECT_FALSE(ascii);
  // The last bytes, 0xA9 and 0x89, also differ by bit 0x20 alone, so a comparison that ignored
  // that bit everywhere would call these names equal.
  EXPECT_FALSE(mesmoNome("m\xC3\xA9" "dia", "M\xC3\x89" "DIA"));  // only ASCII letters fold
  EXPECT_TRUE(mesmoNome("m\xC3\xA9" "dia", "M\xC3\xA9" "DIA"));
}

TEST(Calculo, HoldsTheFortyFourFieldsInTheirOrderFoundWithoutRegardToCase) {
  TCalculo c;
  // ASSERT stops the test here on a wrong count, since the positions read below go up to 43.
  ASSERT_EQ(c.size(), 44u);
  EXPECT_EQ(c.at(0).nome(), "edtRes1UndAntesDaRec");
  EXPECT_EQ(c.at(5).nome(), "GPONTO1");
  EXPECT_EQ(c.at(6).nome(), "GM1SANTESREC");
  EXPECT_EQ(c.at(10).nome(), "gponto1sem");
  EXPECT_EQ(c.at(11).nome(), "edtRes2UndAntesDaRec");
  EXPECT_EQ(c.at(22).nome(), "edtRes3UndAntesDaRec");
  EXPECT_EQ(c.at(34).nome(), "gFalta");
  EXPECT_EQ(c.at(43).nome(), "gresultado");
  // Both lookups must lead to the same field object, not to equal copies.
  EXPECT_EQ(c.findField("GMEDIAFINAL"), &c.fieldByName("gmediafinal"));
  // A missing name gives null from findField and an exception from fieldByName.
  EXPECT_EQ(c.findField("nada"), nullptr);
  EXPECT_THROW(c.fieldByName("nada"), db::EDatabaseError);

  TCampoCalculo& res = c.fieldByName("gresultado");
  res.set(Cell::ofText("APROVADO"));
  EXPECT_EQ(res.asString(), "APR");  // a text field keeps its width
  TCampoCalculo& faltas = c.fieldByName("gFalta");
  faltas.set(Cell::ofText("105"));
  EXPECT_EQ(faltas.asString(), "105");  // an absence count keeps every digit
  TCampoCalculo& nota = c.fieldByName("Nota1");
  nota.set(Cell::ofText("7,5"));
  EXPECT_EQ(nota.asGrade(), g("7.5"));
  EXPECT_THROW(nota.set(Cell::ofText("APR")), format::EConvertError);
  // Setting -1 and clearing the field are different states: the first is a recorded "no grade",
  // the second is empty and not "no grade".
  nota.set(Cell::ofInteger(-1));
  EXPECT_TRUE(nota.isNoGrade());
  nota.clear();
  EXPECT_TRUE(nota.isEmpty());
  EXPECT_FALSE(nota.isNoGrade());
}

}  // namespace
}  // namespace apit8::grades
