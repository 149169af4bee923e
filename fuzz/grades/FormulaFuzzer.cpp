// Compiles and evaluates arbitrary formula texts: nothing may crash, hang or leak, whatever the text.
//
// The input is one or more formulas separated by line feeds. When it ends with a control byte
// (1 to 31, other than tab and line feed), that byte chooses the evaluator's settings:
//   bit 0  C style              bit 1  no folding of constant parts
//   bit 2  "." and "," as separators instead of "," and ";"
//   bit 3  variables v and s defined before compiling (otherwise after, replacing generated ones)
//   bit 4  switch the operator style after compiling and evaluate again
// Without it the settings are the grade engine's.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "grades/ParseExpr.h"

namespace {

using namespace apit8::grades;

void Evaluate(TExpressionParser& parser, int index) {
  try {
    parser.AsFloat(index);
    parser.AsString(index);
    parser.ExpressionSize(index);
    parser.AsHexadecimal(index);
  } catch (const std::exception&) {
    // Formula and math errors are answers here, not faults.
  }
  try {
    parser.AsBoolean(index);
  } catch (const std::exception&) {
  }
}

void DefineVariables(TCStyleParser& parser, double& v, std::string& s) {
  for (auto define : {+[](TCStyleParser& p, double& d, std::string&) { p.DefineVariable("v", d); },
                      +[](TCStyleParser& p, double&, std::string& t) { p.DefineStringVariable("s", t); },
                      +[](TCStyleParser& p, double& d, std::string&) { p.DefineVariable("x", d); }}) {
    try {
      define(parser, v, s);
    } catch (const std::exception&) {
      // A replacement the compiled formulas cannot take is refused.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  unsigned flags = 0;
  if (!input.empty()) {
    unsigned char last = static_cast<unsigned char>(input.back());
    if (last >= 1 && last < 32 && last != '\n' && last != '\t') {
      flags = last;
      input.remove_suffix(1);
    }
  }
  TParserSeparators separators;
  if (flags & 4) separators = {.DecimSeparator = '.', .ArgSeparator = ','};
  TCStyleParser parser(separators);
  parser.SetCStyle(flags & 1);
  parser.SetOptimize(!(flags & 2));
  double v = 2.5;
  std::string s = "'abc'";
  if (flags & 8) DefineVariables(parser, v, s);

  std::vector<int> compiled;
  for (std::size_t start = 0; start <= input.size() && compiled.size() < 8;) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    try {
      int index = parser.AddExpression(input.substr(start, end - start));
      if (index >= 0) compiled.push_back(index);
    } catch (const std::exception&) {
    }
    start = end + 1;
  }
  for (int index : compiled) Evaluate(parser, index);

  if (!(flags & 8)) DefineVariables(parser, v, s);
  v = -7;
  s = "b";
  for (int index : compiled) Evaluate(parser, index);
  if (flags & 16) {
    parser.SetCStyle(!parser.CStyle());
    for (int index : compiled) Evaluate(parser, index);
  }

  std::vector<std::string> names;
  parser.GetFunctionNames(names);
  std::vector<TGeneratedVariable*> generated;
  parser.GetGeneratedVars(generated);
  for (TGeneratedVariable* variable : generated) parser.GetFunctionDescription(variable->Name());
  parser.ClearExpressions();
  return 0;
}
