// Reading, checking, building and folding formulas: precedence, brackets, error messages, string
// operands, the C style and generated variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <typeinfo>
#include <vector>

#include "Outcome.h"
#include "grades/ParseExpr.h"

namespace apit8::grades {
namespace {

using testing::Capture;
using testing::Failure;
using testing::Outcome;

// The evaluator as the grade engine sets it up.
class EngineParser : public TCStyleParser {
 public:
  // C style is on by default in TCStyleParser, so it has to be switched off before a formula is
  // added. Otherwise words such as mod, := and the postfix ! and % used in these tests would not
  // have their standard meaning.
  EngineParser() {
    SetCStyle(false);
    SetOptimize(true);
  }
  // Words, generated variables included, with class, argument count, form and precedence.
  std::vector<std::string> Vocabulary() const {
    std::vector<std::string> words;
    for (int k = 0; k < WordsList.Count(); ++k) {
      // The cast gives null for a word that is not a TFunction. Such a word is listed with
      // precedence -1 instead of being skipped, so the position of each word stays comparable
      // between two vocabularies.
      const TExprWord* w = WordsList[k];
      const auto* f = dynamic_cast<const TFunction*>(w);
      words.push_back(w->Name() + " " + typeid(*w).name() + " " + std::to_string(w->NFunctionArg()) +
                      (w->IsOper() ? " oper " : " ") + std::to_string(f ? f->OperPrec() : -1) + " " +
                      w->Description());
    }
    return words;
  }
  int ConstantCount() const { return ConstantsList.Count(); }
};

// Each call uses a parser of its own, so neither the cache of compiled texts nor a generated
// variable passes from one case to the next. Exceptions are not caught here: a formula that fails
// makes the calling test fail.
double Value(std::string_view formula) {
  EngineParser parser;
  return parser.AsFloat(parser.AddExpression(formula));
}

std::string Text(std::string_view formula) {
  EngineParser parser;
  return parser.AsString(parser.AddExpression(formula));
}

// Compiling and evaluating both run inside Capture, so the outcome does not tell which of the two
// failed. Tests that need the difference keep the steps apart.
Outcome Compile(std::string_view formula) {
  EngineParser parser;
  return Capture([&] { return parser.AsFloat(parser.AddExpression(formula)); });
}

TEST(Compiler, PrecedenceAndAssociativity) {
  struct Case {
    const char* formula;
    double value;
  };
  // Powers group from the left, so 2^3^2 is 8^2 = 64, and a sign binds tighter than a power, so
  // -2^2 is (-2)^2 = 4. "and" does not bind tighter than "or": 1 or 0 and 0 is (1 or 0) and 0 = 0.
  // Unspaced -- is a word of its own that subtracts one, so --5 is 4 while - -5 is 5. 3!! is the
  // factorial of 3!, 720.
  const Case cases[] = {
      {"2+3*4", 14},        {"2*3+4", 10},          {"8-3-2", 3},         {"16/4/2", 2},
      {"2^3^2", 64},        {"2^2^3", 64},          {"-2^2", 4},          {"-3^2", 9},
      {"-(3^2)", -9},       {"2^-1", 0.5},          {"2*-3", -6},         {"1+-2", -1},
      {"10 - -2", 12},      {"- - -2", -2},         {"+-+2", -2},         {"--5", 4},
      {"- -5", 5},          {"((1+2))", 3},         {"(1)+(2)", 3},       {"3!", 6},
      {"3!+1", 7},          {"3!!", 720},           {"50%", 0.5},         {"200*10%", 20},
      {"50%*2", 1},         {"1+2*3^2", 19},        {"2*3 mod 4", 2},     {"7-2*3", 1},
      {"not not 1", 1},     {"not not not 1", 0},   {"1 < 2 and 2 < 3", 1}, {"not 1 = 2", 1},
      {"not 0 and 1", 1},   {"2 + (not 0)", 3},     {"1 or 0 and 0", 0},  {"1 < 2 = 1", 1},
      {"2*-(1+2)", -6},     {"max(1;2)*3", 6},      {"-max(1;2)", -2},    {"sqr(1+1)^2", 16},
      {"if(1<2;10;20)+1", 11}, {"1 + 2 in 3", 1},   {"(7,5*2)", 15},      {" 1 + 1 ", 2},
      {"1\t+\t1", 2},       {"((7,5*2)+(6*3))/5", 6.6},
  };
  // The comparison tolerates the last few bits, since values such as 6.6 from (15+18)/5 have no
  // exact binary form.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Value(c.formula), c.value) << c.formula;
}

TEST(Compiler, ErrorMessages) {
  // Not every message carries this prefix: unequal brackets, invalid string operands and number
  // conversion errors come without it, so the table spells out each full text.
  const std::string e = "Error in math expression: ";
  struct Case {
    const char* formula;
    Failure failure;
    std::string message;
  };
  // A prefix "not" cannot directly follow another operator: 2 + not 0 is refused here, while 2 +
  // (not 0) gives 3 in the precedence test. Names are reported in lower case, as FOO shows. With
  // the comma as decimal sign, 1,5,3 reads as the number 1,5 followed by a second operand. Numbers
  // that start well but cannot be converted fail as Convert, not as Parser.
  const Case cases[] = {
      {"1+", Failure::Parser, e + "Syntax error: function or operand has too few arguments"},
      {"+", Failure::Parser, e + "Syntax error: function or operand has too few arguments"},
      {"*2", Failure::Parser, e + "Syntax error: function or operand has too few arguments"},
      {"2 + not 0", Failure::Parser, e + "Syntax error: function or operand has too few arguments"},
      {"if(1;2)", Failure::Parser, e + "Syntax error: function or operand has too few arguments"},
      {"1+sin", Failure::Parser, e + "Syntax error: function or operand has too few arguments"},
      {"(1+2", Failure::Parser, "Unequal brackets"},
      {"1+2)", Failure::Parser, "Unequal brackets"},
      {"()", Failure::Parser, e + "Empty brackets ()"},
      {"sin()", Failure::Parser, e + "Empty brackets ()"},
      {"2(3)", Failure::Parser, e + "Missing operand between constant/variable and ("},
      {"(1)(2)", Failure::Parser, e + "Missing operand between )("},
      {"(1)2", Failure::Parser, e + "Missing operand between ) and constant/variable"},
      {"1 2", Failure::Parser, e + "1 two space limited variables/constants"},
      {"1,5,3", Failure::Parser, e + "1,5 two space limited variables/constants"},
      {"a b", Failure::Parser, e + "a two space limited variables/constants"},
      {"foo(1)", Failure::Parser, e + "foo is an unknown function"},
      {"FOO(1)", Failure::Parser, e + "foo is an unknown function"},
      {"'a' + 'b'", Failure::Parser, "+ is not a valid string operand"},
      {"'a' == 'b'", Failure::Parser, e + "'a' two space limited variables/constants"},
      {"1 ; 2", Failure::Parser, e + "Syntax error in expression 1 ; 2"},
      {"(1;2)+1", Failure::Parser, e + "Syntax error in expression (1;2)+1"},
      {"   ", Failure::Parser, e + "Syntax error in expression    "},
      {"\x01", Failure::Parser, e + "Syntax error in expression \x01"},
      {"1e", Failure::Convert, "'1e' is not a valid floating point value"},
      {"2e+", Failure::Convert, "'2e+' is not a valid floating point value"},
      {"$fffffffff", Failure::Convert, "'$fffffffff' is not a valid integer value"},
      {"$ff,5", Failure::Convert, "'$ff,5' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Compile(c.formula);
    // Kind and text are checked separately, because callers may catch by exception type as well as
    // show the message.
    EXPECT_EQ(outcome.failure, c.failure) << c.formula;
    EXPECT_EQ(outcome.message, c.message) << c.formula;
  }
}

// Word sequences that the checks let through are refused instead of being read in a surprising way.
TEST(Compiler, MalformedSequencesFailInsteadOfGuessing) {
  const std::string e = "Error in math expression: ";
  struct Case {
    const char* formula;
    std::string message;
  };
  // In sin(1)) + (2 the totals of opening and closing brackets agree, two of each, so it is
  // reported as a syntax error and not as unequal brackets. Text operands are refused wherever a
  // number is needed, even when the formula is nothing but the text.
  const Case cases[] = {
      {"sin 1", e + "Syntax error in expression sin 1"},             // no bracketed arguments
      {"2 sin(1)", e + "Syntax error in expression 2 sin(1)"},       // operand before a function
      {"sin(1) cos(2)", e + "Syntax error in expression sin(1) cos(2)"},
      {"sin(1) random", e + "Syntax error in expression sin(1) random"},  // word after ")"
      {"sin(1) pos", e + "Syntax error in expression sin(1) pos"},
      {"max(1;2;3;4;5;6;7)", e + "Syntax error: function or operand has too many arguments"},
      {"'abc'", e + "'abc' has no numeric value"},
      {"'abc' + 1", e + "'abc' has no numeric value"},
      {"sin('a')", e + "'a' has no numeric value"},
      {"sin(1)) + (2", e + "Syntax error in expression sin(1)) + (2"},
  };
  for (const Case& c : cases) {
    Outcome outcome = Compile(c.formula);
    EXPECT_EQ(outcome.failure, Failure::Parser) << c.formula;
    EXPECT_EQ(outcome.message, c.message) << c.formula;
  }
}

TEST(Compiler, DeepFormulasNeitherCrashNorRecurseWithoutBound) {
  std::string sum = "1";
  // The loop starts at 1 because the string already holds one term, so 19999 additions give 20000.
  // With folding the chain is worked out while compiling, without it while evaluating, and both
  // ways must cope with the length.
  for (int k = 1; k < 20000; ++k) sum += "+1";
  for (bool optimize : {true, false}) {
    EngineParser parser;
    parser.SetOptimize(optimize);
    EXPECT_EQ(parser.AsFloat(parser.AddExpression(sum)), 20000);
  }
  // Redundant brackets do not count as nesting: 5000 pairs pass, although 1000 nested calls are
  // refused further down.
  std::string brackets = std::string(5000, '(') + "1" + std::string(5000, ')');
  EXPECT_EQ(Value(brackets), 1);
  std::string signs;
  // The count is odd, so one minus remains and the result is -1. The blank after each sign is
  // needed, since two adjoining signs would be read as the word --.
  for (int k = 0; k < 20001; ++k) signs += "- ";
  EXPECT_EQ(Value(signs + "1"), -1);
  std::string nots;
  // An even number of "not" gives the operand itself back, so the result is 3 and not a truth
  // value of 1.
  for (int k = 0; k < 20000; ++k) nots += "not ";
  EXPECT_EQ(Value(nots + "3"), 3);

  // Wraps -1 in the given number of abs calls, for example abs(abs(-1)) for depth 2. Unlike plain
  // brackets, each level is a function call whose argument has to be compiled.
  auto nested = [](int depth) {
    std::string text;
    for (int k = 0; k < depth; ++k) text += "abs(";
    text += "-1";
    for (int k = 0; k < depth; ++k) text += ")";
    return text;
  };
  EXPECT_EQ(Value(nested(100)), 1);
  // The depth limit lies somewhere between 100 and 1000 calls. Going beyond it must end in an
  // ordinary formula error and not in an exhausted stack.
  Outcome outcome = Compile(nested(1000));
  EXPECT_EQ(outcome.failure, Failure::Parser);
  EXPECT_EQ(outcome.message, "Error in math expression: Expression is nested too deeply");
}

TEST(Compiler, FoldingComputesConstantPartsOnce) {
  struct Case {
    const char* formula;
    int folded;
    int unfolded;
  };
  // The numbers are the operations left to run. In x*(2+3) the sum folds to a constant and only
  // the product stays, so 1 instead of 2. A generated variable counts as none, but random counts
  // as one and is never folded, hence 2 for random*(1+1): the call and the product. In
  // sin(x)+cos(0) only the cosine disappears.
  for (const Case& c : {Case{"(7,5*2)", 0, 1}, Case{"x*(2+3)", 1, 2}, Case{"random*(1+1)", 2, 3},
                        Case{"((7,5*1)+(8*1))+(6*2)", 0, 5}, Case{"1=1", 0, 1}, Case{"x", 0, 0},
                        Case{"sin(x)+cos(0)", 2, 3}}) {
    for (bool optimize : {true, false}) {
      // A new parser is needed for each setting: adding the same text to one parser would return
      // the expression already compiled. The setting must also come before AddExpression, as
      // folding happens there.
      EngineParser parser;
      parser.SetOptimize(optimize);
      int index = parser.AddExpression(c.formula);
      EXPECT_EQ(parser.ExpressionSize(index), optimize ? c.folded : c.unfolded) << c.formula;
    }
  }
  EngineParser parser;
  // -1 is the index that an empty formula gets, so it has size 0 and raises no list error.
  EXPECT_EQ(parser.ExpressionSize(-1), 0);
}

TEST(Compiler, AFoldedComparisonStaysBoolean) {
  EngineParser parser;
  // Folding replaces the comparison by a constant, but the text must still be True and not 1.
  EXPECT_EQ(parser.AsString(parser.AddExpression("1=1")), "True");
  EXPECT_EQ(parser.AsString(parser.AddExpression("2>3")), "False");
  // Used inside a sum, the comparison counts as the number 1 and the result is no longer boolean,
  // so 1 + 1 is shown as 2.
  EXPECT_EQ(parser.AsString(parser.AddExpression("(1=1)+1")), "2");
  EXPECT_EQ(parser.AsString(parser.AddExpression("6 and 3")), "2");  // boolean, but neither 0 nor 1
}

TEST(Compiler, BothBranchesOfIfAreComputed) {
  TExpressionParser folding;
  // Folding is on without being asked for. All arguments are constant, so 1/0 is computed inside
  // AddExpression even though the condition selects 2, and the formula never enters the list.
  Outcome outcome = Capture([&] { return static_cast<double>(folding.AddExpression("if(1; 2; 1/0)")); });
  EXPECT_EQ(outcome.failure, Failure::ZeroDivide);  // while compiling
  EXPECT_EQ(folding.ExpressionCount(), 0);

  TExpressionParser plain;
  plain.SetOptimize(false);
  // This call stands outside Capture on purpose: without folding the formula must compile, and
  // only AsFloat may raise the division error.
  int index = plain.AddExpression("if(1; 2; 1/0)");
  outcome = Capture([&] { return plain.AsFloat(index); });
  EXPECT_EQ(outcome.failure, Failure::ZeroDivide);  // while evaluating
}

TEST(Compiler, HexadecimalLiterals) {
  EXPECT_EQ(Value("$ff"), 255);
  EXPECT_EQ(Value("$FF"), 255);
  // All 32 bits set read as -1, and $80000000 as the smallest 32-bit integer.
  EXPECT_EQ(Value("$ffffffff"), -1);  // read as a 32-bit integer
  EXPECT_EQ(Value("$80000000"), -2147483648.0);
  // Leading zeros do not count towards the size: ten digits are accepted here because the value is
  // only 16, whereas nine digits f are refused in the error table.
  EXPECT_EQ(Value("$0000000010"), 16);
  EXPECT_EQ(Value("2^$10"), 65536);
  EXPECT_TRUE(std::isnan(Value("$x")));  // not a literal: a name, hence a generated variable
  EngineParser parser;
  // Neither a lone $ nor $g is a hexadecimal number, so both become generated variables, listed in
  // the order of their appearance.
  parser.AddExpression("$ + $g");
  std::vector<TGeneratedVariable*> variables;
  parser.GetGeneratedVars(variables);
  // A wrong size ends the test here, because the next lines index the vector without a check.
  ASSERT_EQ(variables.size(), 2u);
  EXPECT_EQ(variables[0]->Name(), "$");
  EXPECT_EQ(variables[1]->Name(), "$g");
}

TEST(Compiler, AsStringAsBooleanAndAsHexadecimal) {
  EXPECT_EQ(Text("1+1"), "2");
  EXPECT_EQ(Text("7/2"), "3,5");
  // Numbers are written with at most ten significant digits and a decimal comma. 1234567890 just
  // fits, while 12345678901 has eleven digits and turns into 1,23456789e+10, its last digit
  // rounded away and the trailing zero dropped.
  EXPECT_EQ(Text("10/3"), "3,333333333");
  EXPECT_EQ(Text("-10/3"), "-3,333333333");
  EXPECT_EQ(Text("1e15"), "1e+15");
  EXPECT_EQ(Text("1234567890"), "1234567890");
  EXPECT_EQ(Text("12345678901"), "1,23456789e+10");
  EXPECT_EQ(Text("0,00001"), "1e-05");
  EXPECT_EQ(Text("-0"), "0");
  EXPECT_EQ(Text("x"), "NAN");
  EXPECT_EQ(Text("'b' in 'a,b,c'"), "True");

  EngineParser parser;
  EXPECT_TRUE(parser.AsBoolean(parser.AddExpression("2>1")));
  EXPECT_FALSE(parser.AsBoolean(parser.AddExpression("2<1")));
  EXPECT_TRUE(parser.AsBoolean(parser.AddExpression("6 and 3")));
  // Whether a result is boolean depends on the operation and not on the value: 6 and 3 also gives
  // 2 and is accepted above, but the sum 1+1 is refused.
  Outcome outcome = Capture([&] { return double(parser.AsBoolean(parser.AddExpression("1+1"))); });
  EXPECT_EQ(outcome.failure, Failure::Parser);
  EXPECT_EQ(outcome.message, "Error in math expression: Expression is not boolean");

  struct Case {
    const char* formula;
    const char* hex;
  };
  // Fractions are rounded to the nearest integer, halves to the even one: 2,5 gives $2 and 3,5
  // gives $4. Negative numbers appear in 64-bit two's complement, so -1 has sixteen digits F.
  for (const Case& c : {Case{"255", "$FF"}, Case{"$ff", "$FF"}, Case{"0", "$0"}, Case{"2,5", "$2"},
                        Case{"3,5", "$4"}, Case{"-1", "$FFFFFFFFFFFFFFFF"}, Case{"4096", "$1000"}}) {
    EXPECT_EQ(parser.AsHexadecimal(parser.AddExpression(c.formula)), c.hex) << c.formula;
  }
  // The character applies both ways: it introduces hexadecimal numbers in formulas added from now
  // on and leads the written result.
  parser.SetHexChar('#');
  EXPECT_EQ(parser.AsHexadecimal(parser.AddExpression("#ff")), "#FF");
  // The variable x has no value yet, so there is a NaN to convert, which has no integer form.
  // Taking size() only turns the string into a number that Capture can hold.
  outcome = Capture([&] { return double(parser.AsHexadecimal(parser.AddExpression("x")).size()); });
  EXPECT_EQ(outcome.failure, Failure::InvalidOp);
}

TEST(Compiler, StringOperandsAndComparisons) {
  struct Case {
    const char* formula;
    const char* text;
  };
  // In a list for "in" the blanks count: 'a, b' holds " b" and therefore not 'b'. Positions from
  // pos start at 1. The emoji lies above U+FF5A as a code point, but its first UTF-16 unit is a
  // surrogate, D83D, which is smaller than FF5A. The last literal is split in two because the b
  // would otherwise be taken as a further digit of the escape \xA7.
  const Case cases[] = {
      {"'a' = 'a'", "True"},        {"'abc' = 'ABC'", "True"},  // literals are lower-cased
      {"'a' <> 'b'", "True"},       {"'b' > 'a'", "True"},     {"'a' < 'b'", "True"},
      {"'a' >= 'a'", "True"},       {"'a' <= 'b'", "True"},    {"'b' <= 'a'", "False"},
      {"'b' in 'a,b,c'", "True"},   {"'d' in 'a,b,c'", "False"}, {"'b' in 'a, b'", "False"},
      {"'' in ''", "True"},         {"pos('b';'abc')", "2"},   {"pos('b';'abc')+1", "3"},
      {"pos('c';'abc') = 3", "True"}, {"'open", "NAN"},
      {"('a' = 'a') and ('b' = 'b')", "True"},
      {"'\xC3\xA9' > 'z'", "True"},
      {"'\xF0\x9F\x98\x80' < '\xEF\xBD\x9A'", "True"},  // by UTF-16 code units
      {"pos('\xC3\xA7';'a\xC3\xA7" "b')", "2"},
  };
  for (const Case& c : cases) {
    EngineParser parser;
    // The text is compared inside the call, so for a formula that throws the comparison is skipped
    // and only the failure kind is judged below. The returned 0.0 has no meaning.
    Outcome outcome = Capture([&] {
      int index = parser.AddExpression(c.formula);
      EXPECT_EQ(parser.AsString(index), c.text) << c.formula;
      return 0.0;
    });
    // NAN in the table is a mark for a formula that must be refused, not a text to be compared.
    if (std::string(c.text) == "NAN")
      EXPECT_EQ(outcome.failure, Failure::Parser) << c.formula;
    else
      EXPECT_EQ(outcome.failure, Failure::None) << c.formula << ": " << outcome.message;
  }
}

TEST(Compiler, StringVariablesKeepTheirCaseAndVary) {
  EngineParser parser;
  std::string s = "Abc";
  // The parser reads the string at each evaluation, so later changes to s are seen without
  // compiling again. The string must therefore live as long as formulas that use it are evaluated.
  parser.DefineStringVariable("s", s);
  // Only literals are lower-cased. The variable holds "Abc", so this is False until the text
  // itself becomes "abc".
  int equal = parser.AddExpression("s = 'abc'");
  int position = parser.AddExpression("pos('c'; s)");
  EXPECT_EQ(parser.AsString(equal), "False");
  EXPECT_EQ(parser.AsFloat(position), 3);
  s = "abc";
  EXPECT_EQ(parser.AsString(equal), "True");
  // With the quotes counted, c would be found at position 2, not 1.
  s = "'cab'";  // quoted text reads without its quotes
  EXPECT_EQ(parser.AsFloat(position), 1);
  EXPECT_EQ(parser.ExpressionSize(equal), 1);  // not folded: s varies

  std::string other = "abc";
  parser.DefineStringVariable("s", other);  // the compiled comparison now reads the new storage
  EXPECT_EQ(parser.AsString(equal), "True");
  other = "x";
  EXPECT_EQ(parser.AsString(equal), "False");
}

TEST(Compiler, ArgumentSeparatorDecidesHowPosIsRead) {
  TExpressionParser parser({.DecimSeparator = '.', .ArgSeparator = ';'});
  EXPECT_EQ(parser.AsFloat(parser.AddExpression("pos('b'; 'abc')")), 2);
  // With a point as decimal sign and a semicolon between arguments, the comma is neither of the
  // two. The text after 'b' then counts as a second operand with nothing to join them.
  Outcome outcome = Capture([&] { return parser.AsFloat(parser.AddExpression("pos('b', 'abc')")); });
  EXPECT_EQ(outcome.message, "Error in math expression: 'b' two space limited variables/constants");
}

TEST(Compiler, UserFunctions) {
  EngineParser parser;
  // The function reads its arguments through the pointers in Args and leaves its result in Res.
  // The last parameter is the argument count, and the function must not read more pointers than
  // that.
  parser.DefineFunction("twice", "two times x", [](TExpressionRec* r) { r->Res = 2 * *r->Args[0]; },
                        1);
  parser.DefineFunction("mean3", "mean of three",
                        [](TExpressionRec* r) { r->Res = (*r->Args[0] + *r->Args[1] + *r->Args[2]) / 3; },
                        3);
  // The function type has two text parameters, yet len is called with one argument in the formula
  // and ignores the second.
  parser.DefineStringFunction("len", "length",
                              [](const std::string& a, const std::string&) { return double(a.size()); });
  EXPECT_EQ(parser.AsFloat(parser.AddExpression("twice(4)+1")), 9);
  EXPECT_EQ(parser.AsFloat(parser.AddExpression("mean3(1;2;6)")), 3);
  EXPECT_EQ(parser.AsFloat(parser.AddExpression("len('abcd')")), 4);
  // The name is given with its brackets, in the form in which function names are listed.
  EXPECT_EQ(parser.GetFunctionDescription("twice()"), "two times x");
  Outcome outcome = Capture([&] {
    // The count is refused when the function is defined, before any formula uses it, and the
    // message lacks the formula prefix.
    parser.DefineFunction("seven", "", [](TExpressionRec*) {}, 7);
    return 0.0;
  });
  EXPECT_EQ(outcome.failure, Failure::Parser);
  EXPECT_EQ(outcome.message, "Too many arguments");
}

TEST(Compiler, GeneratedVariablesAndDefiningAfterCompiling) {
  EngineParser parser;
  int sum = parser.AddExpression("x+1");
  // Both formulas refer to the same generated variable, which is why only one is listed below.
  // Until it gets a value it is NaN, and so is any sum with it.
  int alone = parser.AddExpression("x");
  EXPECT_TRUE(std::isnan(parser.AsFloat(sum)));
  std::vector<TGeneratedVariable*> generated;
  parser.GetGeneratedVars(generated);
  ASSERT_EQ(generated.size(), 1u);
  EXPECT_EQ(generated[0]->Name(), "x");
  generated[0]->SetValue(4);
  EXPECT_EQ(parser.AsFloat(sum), 5);

  double x = 2;
  // Names are matched without regard to case, so X takes the place of the generated x in formulas
  // already compiled. From then on they read the caller's double directly, as the change to 10
  // shows, so it must outlive them.
  parser.DefineVariable("X", x);
  EXPECT_EQ(parser.AsFloat(sum), 3);
  EXPECT_EQ(parser.AsFloat(alone), 2);  // a formula of the variable alone is rewired too
  x = 10;
  EXPECT_EQ(parser.AsFloat(sum), 11);
  EXPECT_EQ(parser.AsFloat(alone), 10);
  parser.GetGeneratedVars(generated);
  // A generated variable leaves this list once a defined one has taken its place. Pointers fetched
  // earlier should not be used after that.
  EXPECT_TRUE(generated.empty());

  double y = 7;
  parser.DefineVariable("x", y);  // a second definition replaces the first
  EXPECT_EQ(parser.AsFloat(sum), 8);
  EXPECT_EQ(parser.AsFloat(parser.AddExpression("x*2")), 14);
}

TEST(Compiler, AGeneratedVariableIsSharedByLaterFormulas) {
  EngineParser parser;
  int assign = parser.AddExpression("z := 4");
  int read = parser.AddExpression("z * 2");
  // The order matters: the assignment takes effect when it is evaluated, not when it is compiled,
  // and only then does z * 2 have a 4 to read.
  EXPECT_EQ(parser.AsFloat(assign), 4);
  EXPECT_EQ(parser.AsFloat(read), 8);
}

TEST(Compiler, ReplacingAWordOfAnotherArgumentCountIsRefused) {
  EngineParser parser;
  int index = parser.AddExpression("sin(0)+1");
  double v = 1;
  // The EParserException handler comes before the general one, so a refusal of that type is
  // reported as wrong instead of being accepted as some runtime_error. The FAIL after the call
  // catches the case that nothing is thrown.
  try {
    parser.DefineVariable("sin", v);
    FAIL();
  } catch (const EParserException&) {
    FAIL() << "the refusal is not a formula error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Error in math expression: Cannot replace variable/function NFuntionArg doesn't match");
  }
  // The refusal must leave everything as it was: the compiled formula still works and sin is still
  // known to new ones. A variable takes no argument while sin takes one, so a swap would break the
  // compiled call.
  EXPECT_EQ(parser.AsFloat(index), 1);
  EXPECT_EQ(parser.AsFloat(parser.AddExpression("sin(0)")), 0);
}

TEST(Compiler, ReplacingAWordThatFormulasReadWithOneWithoutValueIsRefused) {
  EngineParser parser;
  double v = 3;
  parser.DefineVariable("v", v);
  int index = parser.AddExpression("v+1");
  std::string s = "a";
  // The compiled sum needs a number from v, which a string variable cannot supply. After the
  // refusal the formula still reads the double, 3 + 1 = 4.
  EXPECT_THROW(parser.DefineStringVariable("v", s), std::runtime_error);
  EXPECT_EQ(parser.AsFloat(index), 4);
}

TEST(Compiler, ReplaceFunctionWithoutANewWordKeepsCompiledFormulasWorking) {
  EngineParser parser;
  // With folding, sin(0)+2 would be a constant and the test would prove nothing about the removed
  // function.
  parser.SetOptimize(false);
  int index = parser.AddExpression("sin(0)+2");
  // A null replacement removes the word for new formulas only. The expression compiled before
  // keeps its function and can still be evaluated.
  parser.ReplaceFunction("sin", nullptr);
  EXPECT_EQ(parser.AsFloat(index), 2);
  Outcome outcome = Capture([&] { return parser.AsFloat(parser.AddExpression("sin(1)")); });
  EXPECT_EQ(outcome.message, "Error in math expression: sin is an unknown function");
}

TEST(CStyle, OperatorsOfTheCStyle) {
  struct Case {
    const char* formula;
    const char* text;
  };
  // Here % is the remainder and ! a prefix "not", so percent and factorial are available as perc
  // and fact. The remainder binds tighter than the sum: 2 + 3 % 2 is 2 + 1 = 3, where reading from
  // the left would give 1. && works on bits, so 6 && 3 is 2.
  const Case cases[] = {
      {"5 % 3", "2"},      {"!0", "True"},      {"!1", "False"},      {"1 == 1", "True"},
      {"1 != 2", "True"},  {"1 != 1", "False"}, {"fact(5)", "120"},   {"perc(50)", "0,5"},
      {"div(7;2)", "3"},   {"1 && 0", "False"}, {"1 || 0", "True"},      {"6 && 3", "2"},
      {"2 + 3 % 2", "3"},  {"1 == 1 && 2 == 2", "True"},
  };
  for (const Case& c : cases) {
    TCStyleParser parser;
    ASSERT_TRUE(parser.CStyle());
    EXPECT_EQ(parser.AsString(parser.AddExpression(c.formula)), c.text) << c.formula;
  }
  TCStyleParser parser;
  // In this style a single = assigns, where the standard style compares. The value is stored by
  // the evaluation on the next line, which the formula x + 1 relies on.
  int assign = parser.AddExpression("x = 3");
  EXPECT_EQ(parser.AsFloat(assign), 3);
  EXPECT_EQ(parser.AsFloat(parser.AddExpression("x + 1")), 4);
  Outcome outcome = Capture([&] { return parser.AsFloat(parser.AddExpression("'a' == 'a'")); });
  EXPECT_EQ(outcome.message, "== is not a valid string operand");
  outcome = Capture([&] { return parser.AsFloat(parser.AddExpression("5 mod 3")); });
  EXPECT_EQ(outcome.failure, Failure::Parser);  // "mod" is no word of the C style
}

TEST(CStyle, SwitchingOffGivesTheStandardVocabularyBack) {
  EngineParser switched;
  class Standard : public TExpressionParser {
   public:
    std::vector<std::string> Vocabulary() const {
      std::vector<std::string> words;
      for (int k = 0; k < WordsList.Count(); ++k) {
        const TExprWord* w = WordsList[k];
        const auto* f = dynamic_cast<const TFunction*>(w);
        words.push_back(w->Name() + " " + typeid(*w).name() + " " +
                        std::to_string(w->NFunctionArg()) + (w->IsOper() ? " oper " : " ") +
                        std::to_string(f ? f->OperPrec() : -1) + " " + w->Description());
      }
      return words;
    }
  } standard;
  // Comparing in order means that switching C style off must restore each word with its class,
  // form, precedence and also its place in the list. The type names depend on the compiler, which
  // does no harm as both sides come from the same program.
  EXPECT_EQ(switched.Vocabulary(), standard.Vocabulary());
  EXPECT_EQ(switched.ConstantCount(), 0);

  std::vector<std::string> names;
  TCStyleParser cstyle;
  cstyle.GetFunctionNames(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "fact()"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "perc()"), names.end());
  // Listed names show the brackets and a separator between arguments, so a function of two
  // arguments ends in (;).
  EXPECT_NE(std::find(names.begin(), names.end(), "div(;)"), names.end());
}

TEST(CStyle, CompiledFormulasFollowTheSwitchAndWritingTheSameStyleChangesNothing) {
  EngineParser parser;
  // Without folding, both formulas still call their operators after the switch. Folded ones would
  // be constants that no switch can touch.
  parser.SetOptimize(false);
  int mod = parser.AddExpression("5 mod 3");
  int factorial = parser.AddExpression("3!");
  parser.SetCStyle(true);
  EXPECT_EQ(parser.AsFloat(mod), 2);
  EXPECT_EQ(parser.AsFloat(factorial), 6);
  EXPECT_EQ(parser.AsFloat(parser.AddExpression("5 % 3")), 2);
  // Setting the style that is already active must not exchange the words a second time, so fact is
  // still there afterwards. The same holds for the repeated switch back below.
  parser.SetCStyle(true);
  EXPECT_EQ(parser.AsFloat(parser.AddExpression("fact(4)")), 24);
  parser.SetCStyle(false);
  parser.SetCStyle(false);
  EXPECT_EQ(parser.AsFloat(mod), 2);
  EXPECT_EQ(parser.AsFloat(parser.AddExpression("4!")), 24);
}

}  // namespace
}  // namespace apit8::grades
