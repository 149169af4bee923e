// Every word of the standard vocabulary: its value or its typed error, folded and unfolded alike.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Outcome.h"
#include "grades/ParseExpr.h"

namespace apit8::grades {
namespace {

using testing::Capture;
using testing::Failure;
using testing::Outcome;

constexpr double kPi = 3.141592653589793;
// Expected value of the rows whose result is not a number. RunRows defines v alone, so x in the
// tables is an unknown name; it reads as NaN, and x*2 or x+1 carry the NaN on instead of failing.
const double kNaN = std::nan("");

// One formula with its expected result. When failure is None the value is compared; otherwise the
// value is ignored and E fills it with NaN.
struct Row {
  const char* formula;
  Failure failure;
  double value;
};

Row V(const char* formula, double value) { return {formula, Failure::None, value}; }
Row E(const char* formula, Failure failure) { return {formula, failure, kNaN}; }

// Failures whose message is fixed whatever the formula. A kind that is not in the map, such as
// Parser, has its kind compared but not its text.
const std::map<Failure, std::string> kMathMessages = {
    {Failure::InvalidOp, "Invalid floating point operation"},
    {Failure::ZeroDivide, "Floating point division by zero"},
    {Failure::Overflow, "Floating point overflow"},
    {Failure::DivByZero, "Division by zero"},
};

// Runs each row as the grade engine's evaluator does (decimal comma, ";" between arguments), once
// with folding of constant parts and once without: both must give the same value or error.
void RunRows(const std::vector<Row>& rows) {
  // A fresh parser and a fresh v for each row and pass keep rows independent: "++v" and "v := 3"
  // write into v, and a shared variable would make later rows depend on the order of the table.
  for (bool optimize : {true, false}) {
    for (const Row& row : rows) {
      TCStyleParser parser;
      parser.SetCStyle(false);
      parser.SetOptimize(optimize);
      double v = 5;
      parser.DefineVariable("v", v);
      // Adding and evaluating sit in the same lambda because the moment of failure may differ:
      // with folding, 1/0 can already fail while the formula is added; without it, when the value
      // is read. Capture turns either into the same Outcome.
      Outcome outcome = Capture([&] { return parser.AsFloat(parser.AddExpression(row.formula)); });
      SCOPED_TRACE(std::string(row.formula) + (optimize ? " (folded)" : " (unfolded)"));
      EXPECT_EQ(outcome.failure, row.failure) << outcome.message;
      if (row.failure == Failure::None) {
        // NaN compares unequal to itself, so EXPECT_DOUBLE_EQ would reject a correct NaN result;
        // these rows test for NaN explicitly.
        if (std::isnan(row.value))
          EXPECT_TRUE(std::isnan(outcome.value)) << outcome.value;
        else
          EXPECT_DOUBLE_EQ(outcome.value, row.value);
      } else if (kMathMessages.count(row.failure)) {
        EXPECT_EQ(outcome.message, kMathMessages.at(row.failure));
      }
    }
  }
}

// Integer operators round their operands first, with halves going to the even number: 7,5 div 2 is
// 8 div 2 = 4, 2,5! is 2! = 2, and 1 div 0,4 divides by 0. Division then truncates toward zero, so
// -7 div 2 is -3, and mod takes the sign of the dividend, so -7 mod 2 is -1.
TEST(Vocabulary, Operators) {
  // Some rows fix less obvious rules. A truth value is read from the low byte of the rounded
  // number, so "not 256" gives 1 and "not 0,4" gives 1. The sum binds tighter than "in", so "1 + 2
  // in 3" compares 3 with 3. Operands run from left to right: "(v := 3) + v" stores 3 before the
  // second v is read and gives 6, not 8. 170! is the last factorial a double can hold; 171!
  // overflows.
  RunRows({
      V("5!", 120), V("0!", 1), V("1!", 1), V("(-3)!", 1), V("2,4!", 2), V("2,5!", 2),
      V("170!", 7.257415615307994e306), E("171!", Failure::Overflow), E("x!", Failure::InvalidOp),
      V("50%", 0.5), V("200*10%", 20),
      V("-(2)", -2), V("+(2)", 2), V("-v", -5),
      V("2^3", 8), V("2^0,5", 1.4142135623730951), V("2^-1", 0.5), V("(-2)^3", -8),
      V("0^2", 0), V("0^0", 1), V("x^0", 1), V("4^(1/2)", 2), V("2^(0-2)", 0.25),
      E("(-8)^(1/3)", Failure::InvalidOp), E("0^-1", Failure::ZeroDivide),
      E("0^(0-1,5)", Failure::ZeroDivide), E("2^1024", Failure::Overflow),
      E("10^400", Failure::Overflow), V("10^-300", 1e-300),
      V("6*7", 42), E("1e300*1e300", Failure::Overflow), V("x*2", kNaN), V("0*(1/x)", kNaN),
      V("7/2", 3.5), E("1/0", Failure::ZeroDivide), E("0/0", Failure::InvalidOp), V("x/0", kNaN),
      E("1e300/1e-300", Failure::Overflow),
      V("7 div 2", 3), V("7,5 div 2", 4), V("-7 div 2", -3), V("7 div -2", -3),
      E("1 div 0", Failure::DivByZero), E("1 div 0,4", Failure::DivByZero),
      V("-7 mod 2", -1), V("7 mod 3", 1), V("7 mod -3", 1), E("7 mod 0", Failure::DivByZero),
      V("1+2", 3), V("8-3-2", 3), E("1e308+1e308", Failure::Overflow), V("x+1", kNaN),
      V("3>2", 1), V("2>3", 0), V("x>1", 0),
      V("7>=7", 1), V("6>=7", 0), V("7<=7", 1), V("8<=7", 0), V("2<3", 1), V("3<2", 0),
      V("2<>3", 1), V("2<>2", 0), V("2=2", 1), V("2=3", 0), V("0,1+0,2=0,3", 0),
      V("2 in 2", 1), V("2 in 3", 0), V("1 + 2 in 3", 1),
      V("not 0", 1), V("not 1", 0), V("not 2", 0), V("not 256", 1), V("not 0,4", 1),
      E("not x", Failure::InvalidOp),
      V("6 and 3", 2), V("6 or 3", 7), V("6 xor 3", 5), V("256 and 1", 0), V("1,6 and 3", 2),
      V("v := 3", 3), V("(v := 3) + v", 6),
      V("++v", 6), V("--v", 4),
  });
}

// The condition of "if" follows the same low-byte rule: 256 counts as false, 0,6 rounds to 1 and
// is true, and 0,5 rounds to the even 0 and is false. Both branches are computed before one is
// chosen, so "if(1; 2; 1/0)" fails although the third argument is not wanted.
TEST(Vocabulary, ConstantsAndFunctions) {
  // Poles and invalid arguments are kept apart: ln(0) is a division by zero and ln(-1) an invalid
  // operation. logn divides two logarithms, so base 1 gives x/0 for logn(1;5) but 0/0 for
  // logn(1;1). round and trunc refuse 1e19 because it lies beyond a 64-bit integer. intpower
  // rounds its exponent, so intpower(2;2,6) is 2^3 = 8. A result too small for a double, as in
  // exp(-1000), becomes 0 without an error.
  RunRows({
      V("pi", kPi), V("exp(1)", 2.718281828459045), V("exp(0)", 1), E("exp(1000)", Failure::Overflow),
      V("exp(-1000)", 0),
      V("if(1;2;3)", 2), V("if(0;2;3)", 3), V("if(256;2;3)", 3), V("if(0,6;2;3)", 2),
      V("if(0,5;2;3)", 3), V("if(-1;2;3)", 2), E("if(x;2;3)", Failure::InvalidOp),
      E("if(1; 2; 1/0)", Failure::ZeroDivide),
      V("sqr(3)", 9), V("sqr(-3)", 9), E("sqr(1e200)", Failure::Overflow),
      V("sqrt(16)", 4), E("sqrt(-1)", Failure::InvalidOp), V("sqrt(x)", kNaN),
      V("abs(-2,5)", 2.5), V("abs(2)", 2),
      V("round(2,5)", 2), V("round(3,5)", 4), V("round(-2,5)", -2), V("round(2,6)", 3),
      E("round(1e19)", Failure::InvalidOp), E("round(x)", Failure::InvalidOp),
      V("trunc(-2,7)", -2), V("trunc(2,7)", 2), E("trunc(1e19)", Failure::InvalidOp),
      V("ln(1)", 0), V("ln(exp(2))", 2), E("ln(0)", Failure::ZeroDivide), E("ln(-1)", Failure::InvalidOp),
      V("log10(1000)", 3), E("log10(0)", Failure::ZeroDivide), E("log10(-1)", Failure::InvalidOp),
      V("logn(2;8)", 3), V("LogN(10;100)", 2), E("logn(1;5)", Failure::ZeroDivide),
      E("logn(1;1)", Failure::InvalidOp), E("logn(0;5)", Failure::ZeroDivide),
      V("power(2;10)", 1024), V("pow(2;0,5)", 1.4142135623730951), V("pow(-2;3)", -8),
      E("pow(-2;0,5)", Failure::InvalidOp),
      V("intpower(2;-2)", 0.25), V("intpower(2;2,6)", 8), V("intpower(-1;1e18)", 1),
      V("intpower(0,5;1e18)", 0), E("intpower(0;-1)", Failure::ZeroDivide),
      V("max(1;2)", 2), V("max(2;1)", 2), V("min(1;2)", 1), V("min(2;1)", 1),
      V("sin(0)", 0), V("sin(pi/2)", 1), V("cos(0)", 1), V("tan(0)", 0), V("tan(pi/4)", 1),
      V("arcsin(1)", kPi / 2), E("arcsin(2)", Failure::InvalidOp), V("arccos(1)", 0),
      E("arccos(-1,5)", Failure::InvalidOp),
      V("arctan2(1;0)", kPi / 2), V("arctan2(0;-1)", kPi), V("arctan2(-1;-1)", -3 * kPi / 4),
      V("arctan(1)", kPi / 4),
      V("sinh(0)", 0), V("cosh(0)", 1), V("tanh(0)", 0), V("tanh(1000)", 1),
      E("sinh(1000)", Failure::Overflow), E("cosh(1000)", Failure::Overflow),
      V("arcsinh(0)", 0), V("arccosh(1)", 0), E("arccosh(0)", Failure::InvalidOp),
      V("arctanh(0)", 0), E("arctanh(1)", Failure::ZeroDivide), E("arctanh(2)", Failure::InvalidOp),
      V("degtorad(180)", kPi), V("radtodeg(pi)", 180),
      V("pos('b';'abc')", 2), V("pos('';'abc')", 0), V("pos('z';'abc')", 0), V("pos", 0),
  });
}

// The two zeros compare equal, so the sign bit is the one visible trace of which argument came
// back. With a strict comparison in the wrong direction these calls would return the second
// argument.
TEST(Vocabulary, MaxAndMinOfEqualValuesGiveTheFirst) {
  TExpressionParser parser;
  EXPECT_TRUE(std::signbit(parser.Evaluate("max(-0;0)")));
  EXPECT_FALSE(std::signbit(parser.Evaluate("max(0;-0)")));
  EXPECT_TRUE(std::signbit(parser.Evaluate("min(-0;0)")));
}

// DefineVariable ties the name to the caller's double, so v must stay alive while formulas that
// use it are evaluated.
TEST(Vocabulary, IncrementAndAssignmentWriteThroughToTheVariable) {
  TExpressionParser parser;
  double v = 5;
  parser.DefineVariable("v", v);
  int increment = parser.AddExpression("++v");
  EXPECT_EQ(parser.AsFloat(increment), 6);
  // Reading a compiled formula runs it again, side effect included: v goes from 5 to 6 on the
  // first read and to 7 on this one.
  EXPECT_EQ(parser.AsFloat(increment), 7);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(parser.AsFloat(parser.AddExpression("v := 2,5 * 2")), 5);
  EXPECT_EQ(v, 5);
}

// A folded "random" would repeat one number for the life of the formula. The size of 1 shows a
// single word, and the spread of the draws shows that it is evaluated afresh at each read.
TEST(Vocabulary, RandomDrawsAreUniformAndNeverFolded) {
  TExpressionParser parser;
  int index = parser.AddExpression("random");
  EXPECT_EQ(parser.ExpressionSize(index), 1);
  // The extremes start at the opposite ends of the range, so the first draw replaces both.
  double low = 1;
  double high = 0;
  double sum = 0;
  const int draws = 20000;
  for (int k = 0; k < draws; ++k) {
    double r = parser.AsFloat(index);
    // The draw may be 0 but not 1. ASSERT ends the test at the first value out of range instead of
    // reporting up to 20000 of them.
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 1);
    low = std::min(low, r);
    high = std::max(high, r);
    sum += r;
  }
  EXPECT_LT(low, 0.01);
  EXPECT_GT(high, 0.99);
  // The mean of 20000 uniform draws has a standard error of about 0.289 / 141 = 0.002, so a
  // tolerance of 0.02 is some ten times that and chance failures are negligible.
  EXPECT_NEAR(sum / draws, 0.5, 0.02);
}

TEST(Vocabulary, RandGDrawsFromTheNormalDistribution) {
  TExpressionParser parser;
  // With a deviation of 0 the draw collapses to the mean, which allows an exact comparison.
  EXPECT_EQ(parser.Evaluate("randg(10;0)"), 10);
  int index = parser.AddExpression("randg(3;2)");
  double sum = 0;
  double squares = 0;
  const int draws = 20000;
  for (int k = 0; k < draws; ++k) {
    double r = parser.AsFloat(index);
    sum += r;
    squares += r * r;
  }
  double mean = sum / draws;
  // The variance is the mean of the squares less the square of the mean: for randg(3;2) about 13 -
  // 9 = 4, whose root is the deviation of 2.
  double deviation = std::sqrt(squares / draws - mean * mean);
  EXPECT_NEAR(mean, 3, 0.1);
  EXPECT_NEAR(deviation, 2, 0.1);
}

// The lookup ignores case ("MAX(;)", "logN") and takes a name with or without its argument
// brackets ("cosh()", "randg"). Operators and unknown names give an empty text rather than an
// error. The texts are compared letter by letter, so a change of wording in the vocabulary has to
// be made here too.
TEST(Vocabulary, DescriptionsAreTheWordsOwnTexts) {
  TExpressionParser parser;
  struct Case {
    const char* name;
    const char* description;
  };
  for (const Case& c : {Case{"pi", "pi = 3.1415926535897932385"},
                        Case{"random", "random number between 0 and 1"},
                        Case{"if(;;)", "if x=True(or 1) then y else z"},
                        Case{"randg", "draw from normal distrib. (mean=x, sd =y)"},
                        Case{"MAX(;)", "the maximum of both arguments"},
                        Case{"logN", "logarithm base x of y"},
                        Case{"cosh()", "hyperbolic sine of an angle in rad"},
                        Case{"arcsinh", "inverse sine in rad"},
                        Case{"arctan", "inverse tangent (x/y) in rad"},
                        Case{"pos", "Position in of substring in string"},
                        Case{"+", ""}, Case{"nothing", ""}}) {
    EXPECT_EQ(parser.GetFunctionDescription(c.name), c.description) << c.name;
  }
}

// Names come out in alphabetical order, with one separator fewer than the function has arguments:
// "if(;;)" takes three. Words listed without brackets are the constant and those whose brackets
// are not part of the listed name, such as "pos". Operators do not appear.
TEST(Vocabulary, FunctionNamesWithTheirArgumentSeparators) {
  TExpressionParser parser;
  std::vector<std::string> names;
  parser.GetFunctionNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "abs()",     "arccos()",   "arccosh()", "arcsin()",  "arcsinh()",
                       "arctan()",  "arctan2(;)", "arctanh()", "cos()",     "cosh()",
                       "degtorad()", "exp()",     "if(;;)",    "intpower(;)", "ln()",
                       "log10()",   "logn(;)",    "max(;)",    "min(;)",    "pi",
                       "pos",       "pow(;)",     "power(;)",  "radtodeg()", "randg(;)",
                       "random",    "round()",    "sin()",     "sinh()",    "sqr()",
                       "sqrt()",    "tan()",      "tanh()",    "trunc()"}));
  parser.SetArgSeparator(',');
  // Emptying the list first keeps the positions below valid whether the call appends to the vector
  // or replaces it. Index 17 is max and 12 is if in the sorted list above.
  names.clear();
  parser.GetFunctionNames(names);
  EXPECT_EQ(names[17], "max(,)");
  EXPECT_EQ(names[12], "if(,,)");
}

}  // namespace
}  // namespace apit8::grades
