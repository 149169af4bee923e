// The word classes: kinds, values, string words and their comparisons.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Outcome.h"
#include "grades/ParseClass.h"

namespace apit8::grades {
namespace {

using testing::Capture;
using testing::Failure;
using testing::Outcome;

// Body for the function words built in these tests. They are inspected but not evaluated, so it
// has no work to do; the constructors just need a function of this signature.
void Nothing(TExpressionRec*) {}

// Builds one word of each class and checks the traits that the parser can ask for without knowing
// the class. The variables refer to storage and text, which is why those locals are declared
// before the words.
TEST(Words, KindsOfTheWordClasses) {
  double storage = 1;
  std::string text = "x";
  TDoubleConstant number("2", 2.0);
  TConstant pi("PI", "the constant", 3.0);
  TBooleanConstant truth("", 1.0);
  TGeneratedVariable generated("Gen");
  TDoubleVariable variable("v", storage);
  TStringConstant literal("'abc'");
  TStringVariable stringVariable("s", text);
  TLeftBracket open("(");
  TComma comma(";");
  TFunction function("Fn", "a function", &Nothing, 2);
  TFunction oper("+", &Nothing, 2, TWordForm::Operator, 40);
  TVaryingFunction varying("rnd", "varies", &Nothing, 0);
  TBooleanFunction boolean("<", &Nothing, 2, TWordForm::Operator, 50);

  // Operands carry the operand operation; everything else does not.
  for (TExprWord* w : std::initializer_list<TExprWord*>{&number, &pi, &truth, &generated, &variable,
                                                        &literal, &stringVariable})
    EXPECT_TRUE(w->isVariable()) << w->Name();
  for (TExprWord* w : std::initializer_list<TExprWord*>{&open, &comma, &function, &oper, &varying})
    EXPECT_FALSE(w->isVariable()) << w->Name();

  // Names are folded to lower case when the word is made ("PI" becomes "pi", "Fn" becomes "fn"),
  // while the description keeps its text.
  EXPECT_EQ(pi.Name(), "pi");
  EXPECT_EQ(pi.Description(), "the constant");
  EXPECT_EQ(function.Name(), "fn");
  EXPECT_EQ(truth.VarType(), TVarType::vtBoolean);
  EXPECT_EQ(boolean.VarType(), TVarType::vtBoolean);
  EXPECT_EQ(literal.VarType(), TVarType::vtString);
  EXPECT_EQ(open.VarType(), TVarType::vtLeftBracket);
  EXPECT_EQ(comma.VarType(), TVarType::vtComma);
  // A word that can vary must not be replaced by a value computed once. Variables and generated
  // variables can change between two reads, and a varying function may differ even without
  // arguments; a plain function depends on its arguments alone, so it reports false.
  EXPECT_TRUE(generated.CanVary());
  EXPECT_TRUE(variable.CanVary());
  EXPECT_TRUE(varying.CanVary());
  EXPECT_FALSE(number.CanVary());
  EXPECT_FALSE(function.CanVary());
  EXPECT_TRUE(oper.IsOper());
  EXPECT_FALSE(function.IsOper());
  EXPECT_EQ(oper.OperPrec(), 40);
  // Precedence belongs to operators: oper keeps the 40 it was given, and a word made with the
  // plain function constructor reports 0.
  EXPECT_EQ(function.OperPrec(), 0);
  EXPECT_EQ(function.NFunctionArg(), 2);
  // The word hands out the address of the caller's own double, not of a copy, so writing through
  // it changes the variable itself. A word without storage, such as a bracket, gives a null
  // pointer.
  EXPECT_EQ(variable.AsPointer(), &storage);
  EXPECT_EQ(open.AsPointer(), nullptr);
  // A generated variable has no value until one is assigned: it is of the double type but reads as
  // NaN, and its text is empty instead of a printed NaN.
  EXPECT_TRUE(std::isnan(generated.Value()));
  EXPECT_EQ(generated.VarType(), TVarType::vtDouble);
  EXPECT_EQ(generated.AsString(), "");
}

// Six arguments are still accepted and seven are not; the check sits in the constructor, so no
// word with too many arguments comes into being.
TEST(Words, AFunctionTakesAtMostSixArguments) {
  EXPECT_NO_THROW(TFunction("six", "", &Nothing, 6));
  Outcome outcome = Capture([] {
    TFunction("seven", &Nothing, 7, TWordForm::Function, 0);
    // Not reached when the constructor throws; it gives the lambda a double result like the other
    // captured calls.
    return 0.0;
  });
  EXPECT_EQ(outcome.failure, Failure::Parser);
  EXPECT_EQ(outcome.message, "Too many arguments");
}

TEST(Words, NumberConstantReadsItsTextWithTheGivenSeparator) {
  struct Case {
    const char* text;
    char separator;
    double value;
  };
  // Digits may be missing on one side of the separator, so ",5" and "5," are numbers. A value too
  // small for a double, 1e-400, quietly becomes 0, while one too large, 1e400, is refused below.
  for (const Case& c : {Case{"7,5", ',', 7.5}, Case{"7.5", '.', 7.5}, Case{",5", ',', 0.5},
                        Case{"5,", ',', 5.0}, Case{"1,5e-3", ',', 0.0015}, Case{"2e3", ',', 2000.0},
                        Case{"-16", ',', -16.0}, Case{"1e-400", ',', 0.0}}) {
    EXPECT_DOUBLE_EQ(TDoubleConstant::Create(c.text, c.text, c.separator)->Value(), c.value)
        << c.text;
  }
  EXPECT_TRUE(std::isnan(TDoubleConstant::Create("e", "", ',')->Value()));
  // "7.5" is refused here because the separator passed is the comma: the point is not accepted as
  // a second spelling. An exponent without digits and a second separator are refused as well.
  for (const char* bad : {"1e", "7.5", ",", "1e400", "1,2,3", "1e+"}) {
    Outcome outcome = Capture([&] { return TDoubleConstant::Create(bad, bad, ',')->Value(); });
    EXPECT_EQ(outcome.failure, Failure::Convert) << bad;
    EXPECT_EQ(outcome.message, "'" + std::string(bad) + "' is not a valid floating point value");
  }
}

// Quotes are dropped when the text both begins and ends with one; "'x" has no closing quote and
// keeps the one it has. A lone quote counts as both ends and reads as empty.
TEST(StringWords, QuotesAreDroppedOnlyWhenTheTextIsQuoted) {
  struct Case {
    std::string stored;
    std::string reads;
  };
  for (const Case& c : {Case{"'x'", "x"}, Case{"", ""}, Case{"x", "x"}, Case{"'", ""},
                        Case{"''", ""}, Case{"'x", "'x"}}) {
    // The variable word refers to a string that can be modified, and the case is const, so a local
    // copy serves as its storage.
    std::string storage = c.stored;
    TStringVariable variable("s", storage);
    EXPECT_EQ(variable.AsString(), c.reads) << c.stored;
    TStringConstant constant(c.stored);
    EXPECT_EQ(constant.AsString(), c.reads) << c.stored;
    // The name keeps the quotes that AsString drops.
    EXPECT_EQ(constant.Name(), c.stored);
  }
}

// Upper case sorts before lower case, since "B" is 66 and "a" is 97. For "in" the right side is a
// list cut at the commas, and the left side must equal a whole item: "b" is not in "a, b" because
// that item is " b" with its space, and "a,b" matches neither "a" nor "b". The operator's own name
// is read without regard to case.
TEST(StringWords, ComparisonsByCodeUnitWithCaseKept) {
  struct Case {
    const char* oper;
    const char* left;
    const char* right;
    double expected;
  };
  const Case cases[] = {
      {"=", "abc", "abc", 1},     {"=", "abc", "ABC", 0},  {"<>", "a", "b", 1},
      {"<>", "a", "a", 0},        {">", "b", "a", 1},      {">", "a", "b", 0},
      {"<", "a", "b", 1},         {"<", "B", "a", 1},      {">=", "a", "a", 1},
      {">=", "a", "b", 0},        {"<=", "a", "a", 1},     {"<=", "b", "a", 0},
      {"in", "b", "a,b,c", 1},    {"in", "c", "a,b,c", 1}, {"in", "d", "a,b,c", 0},
      {"in", "", "", 1},          {"in", "b", "a, b", 0},  {"in", "a,b", "a,b", 0},
      {"in", "", "a,", 1},        {"IN", "x", "x", 1},
  };
  for (const Case& c : cases) {
    std::string left = c.left;
    std::string right = c.right;
    TStringVariable l("l", left);
    TStringVariable r("r", right);
    TLogicalStringOper oper(c.oper, &l, &r);
    EXPECT_EQ(oper.VarType(), TVarType::vtBoolean);
    EXPECT_EQ(oper.Evaluate(), c.expected) << c.left << " " << c.oper << " " << c.right;
  }
}

TEST(StringWords, OnlyTheSevenComparisonsAreStringOperators) {
  TStringConstant a("'a'");
  for (const char* oper : {"+", "==", "!=", "'b'", ";"}) {
    // Construction and evaluation are captured together, so the test does not depend on which of
    // them rejects the operator.
    Outcome outcome = Capture([&] {
      TLogicalStringOper comparison(oper, &a, &a);
      return comparison.Evaluate();
    });
    EXPECT_EQ(outcome.failure, Failure::Parser);
    EXPECT_EQ(outcome.message, std::string(oper) + " is not a valid string operand");
  }
}

// Whether a bound function can vary follows from its arguments: one variable among them is enough,
// while constants or missing arguments leave it fixed. The varying class reports true whatever its
// arguments are.
TEST(StringWords, BoundFunctionVariesWithItsArgumentsAndReadsMissingOnesAsEmpty) {
  std::string text = "abc";
  TStringConstant sub("'b'");
  TStringVariable variable("s", text);
  TSimpleStringFunction onConstants("pos", "", &detail::StringPos, &sub, &sub);
  TSimpleStringFunction onVariable("pos", "", &detail::StringPos, &sub, &variable);
  TSimpleStringFunction unbound("pos", "", &detail::StringPos, nullptr, nullptr);
  TVaryingStringFunction varying("pos", "", &detail::StringPos, nullptr, nullptr);
  EXPECT_FALSE(onConstants.CanVary());
  EXPECT_TRUE(onVariable.CanVary());
  EXPECT_FALSE(unbound.CanVary());
  EXPECT_TRUE(varying.CanVary());
  EXPECT_EQ(onVariable.Evaluate(), 2);
  text = "bbb";
  // The argument is read from the caller's string at every evaluation: in "abc" the "b" stands at
  // 2, and after the change to "bbb" at 1.
  EXPECT_EQ(onVariable.Evaluate(), 1);
  EXPECT_EQ(unbound.Evaluate(), 0);
  // The string arguments are held inside the word, so it takes none from the formula around it and
  // counts as a function of zero arguments.
  EXPECT_EQ(onVariable.NFunctionArg(), 0);
}

TEST(StringWords, PosCountsCharacters) {
  EXPECT_EQ(detail::StringPos("b", "abc"), 2);
  EXPECT_EQ(detail::StringPos("", "abc"), 0);
  EXPECT_EQ(detail::StringPos("z", "abc"), 0);
  EXPECT_EQ(detail::StringPos("abcd", "abc"), 0);
  // Each of the two accented letters takes two bytes in UTF-8, so "b" is the fifth byte but the
  // third character. The literal is split before "b" because a hex escape would otherwise take
  // that letter as another hex digit.
  EXPECT_EQ(detail::StringPos("b", "\xC3\xA7\xC3\xA3" "b"), 3);  // "çãb"
  EXPECT_EQ(detail::StringPos("\xA7", "\xC3\xA7"), 0);            // no match inside a character
}

}  // namespace
}  // namespace apit8::grades
