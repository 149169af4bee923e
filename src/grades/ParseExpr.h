// The formula evaluator: compiles a formula text into an evaluation chain once and evaluates it as
// often as asked, giving a number, a text, a truth value or a hexadecimal text.
//
// Separators are fields of the evaluator, set when it is created and by their setters; nothing here
// reads the process locale or does I/O. The standard words (operators, functions, brackets and
// the argument separator, in each of the two operator styles) are built once per process and
// shared read-only by every evaluator; each evaluator keeps its own variables, generated names,
// constants and compiled formulas, so what one evaluator defines or replaces no other sees. One
// evaluator is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grades/ParseClass.h"

namespace apit8::grades {

// The separators an evaluator starts with; the defaults are those of the grade formulas.
struct TParserSeparators {
  char DecimSeparator = ',';
  char ArgSeparator = ';';
};

// The machinery: reading, checking, building, folding and linking formulas, and the vocabulary.
// On its own it keeps a single expression; descendants keep a list and fill the vocabulary.
class TCustomExpressionParser {
 public:
  TCustomExpressionParser(const TCustomExpressionParser&) = delete;
  TCustomExpressionParser& operator=(const TCustomExpressionParser&) = delete;
  virtual ~TCustomExpressionParser();

  char HexChar() const { return FHexChar; }
  void SetHexChar(char AValue) { FHexChar = AValue; }
  char DecimSeparator() const { return FDecimSeparator; }
  // Keeps the two separators different: an equal ArgSeparator becomes ";" (or "," when the new
  // decimal separator is not ",").
  void SetDecimSeparator(char AValue);
  char ArgSeparator() const { return FArgSeparator; }
  // Renames the separator word; an equal DecimSeparator becomes "." (or "," when it was not ",").
  void SetArgSeparator(char AValue);
  bool Optimize() const { return FOptimize; }
  void SetOptimize(bool AValue) { FOptimize = AValue; }

  // Compiles and keeps the expression; -1 for an empty text.
  virtual int AddExpression(std::string_view AnExpression);
  virtual void ClearExpressions();
  virtual std::string CurrentExpressionText() const = 0;
  // NaN for an empty text; otherwise AddExpression and EvaluateCurrent.
  double Evaluate(std::string_view AnExpression);
  // Runs the current chain; NaN when there is none.
  double EvaluateCurrent();

  // Adds a word to the vocabulary; a word of the same name is replaced, also in every compiled
  // expression (a variable defined after compiling takes the place of the generated one).
  void AddReplaceExprWord(std::unique_ptr<TExprWord> AExprWord);
  // The storage must outlive the evaluator.
  void DefineVariable(std::string_view AVarName, double& AValue);
  void DefineStringVariable(std::string_view AVarName, std::string& AValue);
  void DefineFunction(std::string_view AFunctName, std::string_view ADescription, TDoubleFunc AFuncAddress,
                      int NArguments);
  void DefineStringFunction(std::string_view AFunctName, std::string_view ADescription, TStringFunc AFuncAddress);
  // Puts AFunction in the place of the word named OldName (which is freed); a null AFunction takes
  // the old word out of the vocabulary while compiled expressions keep using it.
  void ReplaceFunction(std::string_view OldName, std::unique_ptr<TExprWord> AFunction);

  // The generated variables, in name order.
  void GetGeneratedVars(std::vector<TGeneratedVariable*>& AList) const;
  // The words with a description, in name order, such as "max(;)", "sin()" and "pi".
  void GetFunctionNames(std::vector<std::string>& AList) const;
  // The description of the word named by the part of AFunction before "("; empty when none.
  std::string GetFunctionDescription(std::string_view AFunction) const;

 protected:
  explicit TCustomExpressionParser(TParserSeparators ASeparators);

  // Rewires the compiled expressions from OldWord to NewWord; both must take as many arguments.
  virtual void SubstituteWord(TExprWord* OldWord, TExprWord* NewWord);
  virtual void FillWordsList() = 0;

  // Compiles one text into a chain (failures raise; the vocabulary keeps the words made so far).
  TExpressionChain CompileExpression(std::string_view AnExpression);
  // Refuses (std::runtime_error) a replacement that would leave a compiled record without a value
  // or an operation; then rewires one chain, and the string words bound to OldWord.
  static void CheckSubstitution(const TExpressionChain& AChain, TExprWord* OldWord, TExprWord* NewWord);
  static void SubstituteInChain(TExpressionChain& AChain, TExprWord* OldWord, TExprWord* NewWord);
  void SubstituteInConstants(TExprWord* OldWord, TExprWord* NewWord);
  static void CheckSameArgumentCount(const TExprWord* OldWord, const TExprWord* NewWord);
  // Adds a word that is the evaluator's own; false (and the word freed) when the name is taken.
  bool AddWord(std::unique_ptr<TExprWord> AWord);

  char FHexChar = '$';
  char FDecimSeparator;
  char FArgSeparator;
  bool FOptimize = true;
  TOCollection<TExprWord> ConstantsList{64};
  PExpressionRec LastRec = nullptr;
  PExpressionRec CurrentRec = nullptr;
  TVocabulary WordsList{8};

 private:
  TExpressionChain FOwnChain;  // the single expression of this class used on its own
};

// The list of compiled expressions (by text, without regard to letter case), the standard
// vocabulary and the typed results.
class TExpressionParser : public TCustomExpressionParser {
 public:
  explicit TExpressionParser(TParserSeparators ASeparators = {});
  ~TExpressionParser() override;

  // The index of the expression: an equal text already listed is not compiled again.
  int AddExpression(std::string_view AnExpression) override;
  void ClearExpressions() override;
  std::string CurrentExpressionText() const override;

  // NaN for an index below 0; EListError beyond the list.
  double AsFloat(int AIndex) { return GetResults(AIndex); }
  // "True"/"False" for a truth value, else the number with up to 10 significant digits and the
  // evaluator's decimal separator.
  std::string AsString(int AIndex) { return GetAsString(AIndex); }
  bool AsBoolean(int AIndex) { return GetAsBoolean(AIndex); }
  // HexChar and the rounded value in upper-case hexadecimal.
  std::string AsHexadecimal(int AIndex) { return GetAsHexadecimal(AIndex); }
  std::string Expression(int AIndex) const { return GetExpression(AIndex); }
  // The number of computing records (operands not counted); 0 for an index below 0.
  int ExpressionSize(int AIndex) const { return GetExprSize(AIndex); }
  int ExpressionCount() const { return static_cast<int>(Expressions.size()); }
  int CurrentIndex() const { return FCurrentIndex; }
  // Selects the expression at AValue (-1: none) as the current one.
  void SetCurrentIndex(int AValue);

 protected:
  void SubstituteWord(TExprWord* OldWord, TExprWord* NewWord) override;
  void FillWordsList() override;

  double GetResults(int AIndex);
  std::string GetAsString(int AIndex);
  bool GetAsBoolean(int AIndex);
  std::string GetAsHexadecimal(int AIndex);
  std::string GetExpression(int AIndex) const;
  int GetExprSize(int AIndex) const;

 private:
  struct TExpressionEntry {
    std::string Text;
    TExpressionChain Chain;
  };
  const TExpressionEntry& Entry(int AIndex) const;
  bool IsBooleanResult(int AIndex) const;

  std::vector<TExpressionEntry> Expressions;
  int FCurrentIndex = 0;
};

// The same with a switchable operator style. After creation it speaks the C style ("==", "!=", "="
// for assignment, "&&", "||", "!" for not, "%" for mod, and the functions fact, perc and div);
// CStyle false gives the standard vocabulary back.
class TCStyleParser : public TExpressionParser {
 public:
  explicit TCStyleParser(TParserSeparators ASeparators = {});
  bool CStyle() const { return FCStyle; }
  // Writing the style in force changes nothing.
  void SetCStyle(bool AValue);

 private:
  // While nothing is compiled and no standard word was changed, switching the style puts the
  // other style's shared words in place at once; true when it did.
  bool SwitchSharedWords(bool AValue);

  bool FCStyle = false;
};

}  // namespace apit8::grades
