// What a unit formula costs: compiling it (with and without folding of constant parts), evaluating
// it, and the grade engine's whole step per unit (clear, add, read as text).
#include <benchmark/benchmark.h>

#include <string>

#include "grades/ParseExpr.h"

namespace {

using apit8::grades::TCStyleParser;

constexpr const char* kUnitFormula = "((7,5*2)+(6*3))/5";
// Eight assessments and two recoveries, grouped two by two as the engine writes them.
constexpr const char* kLongFormula =
    "((((((7,5*1)+(8*1))+(6*2)+(9,5*1))+(5*1)+(10*2))+(4,5*1)+(7*1))+(6,5)+(8))";

void BM_CreateEvaluator(benchmark::State& state) {
  for (auto _ : state) {
    TCStyleParser parser;
    parser.SetCStyle(false);
    benchmark::DoNotOptimize(&parser);
  }
}
BENCHMARK(BM_CreateEvaluator);

void BM_Compile(benchmark::State& state, const char* formula, bool optimize) {
  TCStyleParser parser;
  parser.SetCStyle(false);
  parser.SetOptimize(optimize);
  for (auto _ : state) {
    parser.ClearExpressions();
    benchmark::DoNotOptimize(parser.AddExpression(formula));
  }
}
BENCHMARK_CAPTURE(BM_Compile, unit_folded, kUnitFormula, true);
BENCHMARK_CAPTURE(BM_Compile, unit_unfolded, kUnitFormula, false);
BENCHMARK_CAPTURE(BM_Compile, long_folded, kLongFormula, true);
BENCHMARK_CAPTURE(BM_Compile, long_unfolded, kLongFormula, false);

void BM_Evaluate(benchmark::State& state, const char* formula, bool optimize) {
  TCStyleParser parser;
  parser.SetCStyle(false);
  parser.SetOptimize(optimize);
  int index = parser.AddExpression(formula);
  for (auto _ : state) benchmark::DoNotOptimize(parser.AsFloat(index));
}
BENCHMARK_CAPTURE(BM_Evaluate, unit_folded, kUnitFormula, true);
BENCHMARK_CAPTURE(BM_Evaluate, unit_unfolded, kUnitFormula, false);
BENCHMARK_CAPTURE(BM_Evaluate, long_unfolded, kLongFormula, false);

void BM_EvaluateWithVariables(benchmark::State& state) {
  TCStyleParser parser;
  parser.SetCStyle(false);
  double a = 7.5;
  double b = 6;
  parser.DefineVariable("a", a);
  parser.DefineVariable("b", b);
  int index = parser.AddExpression("((a*2)+(b*3))/5");
  for (auto _ : state) {
    a += 0.5;
    benchmark::DoNotOptimize(parser.AsFloat(index));
  }
}
BENCHMARK(BM_EvaluateWithVariables);

void BM_AddExpressionAlreadyListed(benchmark::State& state) {
  TCStyleParser parser;
  parser.SetCStyle(false);
  parser.AddExpression("1+1");
  parser.AddExpression(kUnitFormula);
  for (auto _ : state) benchmark::DoNotOptimize(parser.AddExpression(kUnitFormula));
}
BENCHMARK(BM_AddExpressionAlreadyListed);

// The engine's step for one unit: ClearExpressions, AddExpression, AsString of index 0.
void BM_EngineUnitStep(benchmark::State& state, const char* formula) {
  TCStyleParser parser;
  parser.SetCStyle(false);
  parser.SetOptimize(true);
  for (auto _ : state) {
    parser.ClearExpressions();
    parser.AddExpression(formula);
    benchmark::DoNotOptimize(parser.AsString(0));
  }
}
BENCHMARK_CAPTURE(BM_EngineUnitStep, unit, kUnitFormula);
BENCHMARK_CAPTURE(BM_EngineUnitStep, long, kLongFormula);

}  // namespace

BENCHMARK_MAIN();
