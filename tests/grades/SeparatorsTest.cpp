// Decimal and argument separators belong to the evaluator: set when it is made and by its setters,
// kept apart from each other, and independent of the locale the process runs with.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <locale>
#include <string>
#include <vector>

#include "Outcome.h"
#include "grades/ParseExpr.h"

namespace apit8::grades {
namespace {

using testing::Capture;
using testing::Failure;
using testing::Outcome;

TEST(Separators, TheEngineSettingsAreTheDefault) {
  TExpressionParser parser;
  EXPECT_EQ(parser.DecimSeparator(), ',');
  EXPECT_EQ(parser.ArgSeparator(), ';');
  EXPECT_EQ(parser.HexChar(), '$');
  EXPECT_TRUE(parser.Optimize());
  EXPECT_EQ(parser.Evaluate("max(7,5;2)"), 7.5);
}

TEST(Separators, PointAndCommaReadTheSameFormulaDifferently) {
  TExpressionParser point({.DecimSeparator = '.', .ArgSeparator = ','});
  EXPECT_EQ(point.Evaluate("(7.5*2)"), 15);
  EXPECT_EQ(point.Evaluate("max(1,2)"), 2);
  Outcome outcome = Capture([&] { return point.Evaluate("(7,5*2)"); });
  EXPECT_EQ(outcome.failure, Failure::Parser);
  EXPECT_EQ(outcome.message, "Error in math expression: Syntax error in expression (7,5*2)");
  EXPECT_EQ(point.AsString(point.AddExpression("7/2")), "3.5");
}

TEST(Separators, WritingOneKeepsThemApart) {
  TExpressionParser parser({.DecimSeparator = '.', .ArgSeparator = ','});
  parser.SetDecimSeparator(',');  // equals the argument separator
  EXPECT_EQ(parser.DecimSeparator(), ',');
  EXPECT_EQ(parser.ArgSeparator(), ';');
  EXPECT_EQ(parser.Evaluate("max(1,5;1)"), 1.5);

  parser.SetDecimSeparator('.');
  parser.SetArgSeparator('.');  // equals the decimal separator
  EXPECT_EQ(parser.ArgSeparator(), '.');
  EXPECT_EQ(parser.DecimSeparator(), ',');
  EXPECT_EQ(parser.Evaluate("max(1,5.2)"), 2);

  parser.SetArgSeparator(',');  // equals the decimal separator ","
  EXPECT_EQ(parser.DecimSeparator(), '.');

  parser.SetDecimSeparator(';');
  parser.SetDecimSeparator(',');
  EXPECT_EQ(parser.ArgSeparator(), ';');

  TExpressionParser same({.DecimSeparator = ',', .ArgSeparator = ','});
  EXPECT_EQ(same.DecimSeparator(), '.');
  EXPECT_EQ(same.ArgSeparator(), ',');
}

TEST(Separators, AFormerSeparatorIsAnUnknownWordAfterwards) {
  TExpressionParser parser({.DecimSeparator = '.', .ArgSeparator = ','});
  int before = parser.AddExpression("max(1,2)");
  parser.SetArgSeparator(';');
  EXPECT_EQ(parser.AsFloat(before), 2);  // compiled formulas are not read again
  EXPECT_EQ(parser.Evaluate("max(1;3)"), 3);
  Outcome outcome = Capture([&] { return parser.Evaluate("max(4,5)"); });
  EXPECT_EQ(outcome.message, "Error in math expression: 4 two space limited variables/constants");
  std::vector<std::string> names;
  parser.GetFunctionNames(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "max(;)"), names.end());
}

// The process locale says "." for the decimal point; a formula with the decimal comma still gives the
// same value and text.
TEST(Separators, TheProcessLocaleChangesNothing) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const std::locale savedGlobal;
  struct Case {
    const char* formula;
    double value;
    const char* text;
  };
  const Case cases[] = {{"((7,5*2)+(6*3))/5", 6.6, "6,6"},
                        {"(((7,5*1)+(8*1))+(6*2))", 27.5, "27,5"},
                        {"10/3", 10.0 / 3, "3,333333333"},
                        {"1,5e2", 150, "150"}};
  auto check = [&](const char* where) {
    for (const Case& c : cases) {
      TCStyleParser parser;
      parser.SetCStyle(false);
      int index = parser.AddExpression(c.formula);
      EXPECT_DOUBLE_EQ(parser.AsFloat(index), c.value) << where << ": " << c.formula;
      EXPECT_EQ(parser.AsString(index), c.text) << where << ": " << c.formula;
    }
  };

  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  ASSERT_STREQ(std::localeconv()->decimal_point, ".");
  check("C locale");

  // Locales that write the decimal comma, where the machine has them.
  for (const char* name : {"pt_BR.UTF-8", "pt_BR.utf8", "de_DE.UTF-8", "de_DE.utf8"}) {
    if (std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0)
      check(name);
  }

  // And a C++ global locale whose decimal point is neither.
  struct Odd : std::numpunct<char> {
    char do_decimal_point() const override { return '#'; }
  };
  std::locale::global(std::locale(std::locale::classic(), new Odd));
  check("C++ locale");

  std::locale::global(savedGlobal);
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace apit8::grades
