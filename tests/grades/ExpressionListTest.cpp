// The list of compiled expressions: the cache by text, the current expression, clearing, and the
// grade engine's way of using the evaluator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Outcome.h"
#include "grades/ParseExpr.h"

namespace apit8::grades {
namespace {

using testing::Capture;
using testing::Failure;
using testing::Outcome;

// Gives the cache test the number of stored constants, which shows whether a repeated text was
// compiled again.
class CountingParser : public TExpressionParser {
 public:
  int ConstantCount() const { return ConstantsList.Count(); }
};

TEST(ExpressionList, AnEqualTextIsNotCompiledAgain) {
  CountingParser parser;
  EXPECT_EQ(parser.AddExpression("X+1"), 0);
  EXPECT_EQ(parser.AddExpression("2*3"), 1);
  // Taken after both formulas are in, so any later difference can only come from adding x+1 again.
  const int constants = parser.ConstantCount();
  EXPECT_EQ(parser.AddExpression("x+1"), 0);  // letter case does not matter
  EXPECT_EQ(parser.CurrentIndex(), 0);
  EXPECT_EQ(parser.ConstantCount(), constants);
  EXPECT_EQ(parser.ExpressionCount(), 2);
  EXPECT_EQ(parser.Expression(0), "X+1");  // kept as first given
  // Only letter case is ignored in the lookup. Blanks count, so this text is compiled as a third
  // expression although it means the same.
  EXPECT_EQ(parser.AddExpression("x + 1"), 2);  // another text
}

TEST(ExpressionList, EmptyTextGivesMinusOneAndNaN) {
  TExpressionParser parser;
  parser.AddExpression("1+1");
  // Empty text is no error: it adds nothing but makes -1 current, and evaluating at -1 gives NaN
  // instead of a list error.
  EXPECT_EQ(parser.AddExpression(""), -1);
  EXPECT_EQ(parser.CurrentIndex(), -1);
  EXPECT_TRUE(std::isnan(parser.EvaluateCurrent()));
  EXPECT_TRUE(std::isnan(parser.Evaluate("")));
  EXPECT_TRUE(std::isnan(parser.AsFloat(-1)));
  EXPECT_EQ(parser.ExpressionCount(), 1);
}

TEST(ExpressionList, EvaluateAndTheCurrentExpression) {
  TExpressionParser parser;
  // Evaluate also adds the formula to the list and makes it current, so 2*21 can be found again at
  // index 0 after 1+1 has been evaluated.
  EXPECT_EQ(parser.Evaluate("2*21"), 42);
  EXPECT_EQ(parser.Evaluate("1+1"), 2);
  EXPECT_EQ(parser.CurrentExpressionText(), "1+1");
  parser.SetCurrentIndex(0);
  EXPECT_EQ(parser.EvaluateCurrent(), 42);
  EXPECT_EQ(parser.CurrentExpressionText(), "2*21");
  EXPECT_THROW(parser.SetCurrentIndex(5), EListError);
}

TEST(ExpressionList, AFailedCompilationLeavesTheListAndTheCurrentExpression) {
  TExpressionParser parser;
  int good = parser.AddExpression("6*7");
  // The texts fail for different reasons: a missing operand, a bracket, a division met while
  // folding and a number that cannot be converted. None may leave a half-built entry or move the
  // current index.
  for (const char* bad : {"1+", "(1", "1/0", "1e"}) {
    Outcome outcome = Capture([&] { return double(parser.AddExpression(bad)); });
    EXPECT_NE(outcome.failure, Failure::None) << bad;
    EXPECT_EQ(parser.ExpressionCount(), 1);
    EXPECT_EQ(parser.CurrentIndex(), good);
    EXPECT_EQ(parser.EvaluateCurrent(), 42);
  }
}

TEST(ExpressionList, ClearingKeepsTheVocabularyAndGeneratedVariables) {
  TExpressionParser parser;
  parser.AddExpression("y*2");
  parser.ClearExpressions();
  EXPECT_EQ(parser.ExpressionCount(), 0);
  EXPECT_EQ(parser.CurrentIndex(), -1);
  EXPECT_TRUE(std::isnan(parser.EvaluateCurrent()));
  std::vector<TGeneratedVariable*> variables;
  parser.GetGeneratedVars(variables);
  ASSERT_EQ(variables.size(), 1u);
  EXPECT_EQ(variables[0]->Name(), "y");
  // Numbering starts again at 0 after clearing, and y is still the variable generated by the first
  // formula.
  EXPECT_EQ(parser.AddExpression("y*3"), 0);
}

TEST(ExpressionList, IndexesOutsideTheList) {
  TExpressionParser parser;
  parser.AddExpression("1");
  try {
    parser.AsFloat(1);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (1)");
  }
  EXPECT_THROW(parser.AsString(3), EListError);
  // Expression refuses -1, whereas AsFloat and ExpressionSize accept it as the empty formula.
  EXPECT_THROW(parser.Expression(-1), EListError);
  EXPECT_EQ(parser.ExpressionSize(-1), 0);
  EXPECT_THROW(parser.ExpressionSize(1), EListError);
}

// The grade engine: one evaluator per engine, standard style, folding on; per unit it clears the
// list, adds the unit formula and reads the text of index 0.
TEST(ExpressionList, TheGradeEngineSequence) {
  TCStyleParser parser;
  parser.SetCStyle(false);
  parser.SetOptimize(true);
  struct Case {
    const char* formula;
    const char* text;
  };
  for (const Case& c : {Case{"((7,5*1))", "7,5"}, Case{"(((7,5*1)+(8*1))+(6*2))", "27,5"},
                        Case{"(((7*1)+(8*1))+(6*1)+(5*1))", "26"},
                        Case{"(((7*1)+(8*1))+(6*1)+(5*1)+(9,5))", "35,5"},
                        Case{"((0*1)+(0))", "0"}, Case{"((10*2)+(9,9*1))", "29,9"}}) {
    // Without clearing, a new formula would get the next free index, and reading index 0 would
    // return the text of an earlier unit.
    parser.ClearExpressions();
    EXPECT_EQ(parser.AddExpression(c.formula), 0);
    EXPECT_EQ(parser.AsString(0), c.text) << c.formula;
  }
  parser.ClearExpressions();
  // The list is empty before this attempt, so a refused formula leaves nothing behind and the
  // result of the previous unit cannot be read by mistake.
  Outcome outcome = Capture([&] { return double(parser.AddExpression("((7,5*1)+)")); });
  EXPECT_EQ(outcome.failure, Failure::Parser);
  EXPECT_THROW(parser.AsString(0), EListError);  // nothing at index 0: the engine's "no grade"
}

}  // namespace
}  // namespace apit8::grades
