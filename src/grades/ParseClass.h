// The words of the formula language (numbers, strings, variables, operators, functions, brackets and
// the argument separator), the evaluation record of a compiled formula, the word lists, and the
// exceptions of the evaluator.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grades/OObjects.h"

namespace apit8::grades {

// ---- Exceptions ---------------------------------------------------------------------------------

// A formula that cannot be read, checked or built; the messages are those of the formula language.
class EParserException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that is not a number: a literal such as "1e" or a hexadecimal literal beyond 32 bits.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Floating-point errors of a computation. NaN arriving as an operand flows through; these are raised
// when an operation itself produces an invalid, infinite or divided-by-zero result.
class EMathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EInvalidOp : public EMathError {  // "Invalid floating point operation"
 public:
  EInvalidOp();
};
class EZeroDivide : public EMathError {  // "Floating point division by zero"
 public:
  EZeroDivide();
};
class EOverflow : public EMathError {  // "Floating point overflow"
 public:
  EOverflow();
};
// Integer division ("div", "mod") by a divisor that rounds to 0: "Division by zero".
class EDivByZero : public std::runtime_error {
 public:
  EDivByZero();
};

// ---- Value kinds and the evaluation record ------------------------------------------------------

enum class TVarType { vtDouble, vtBoolean, vtString, vtLeftBracket, vtRightBracket, vtComma };

class TExprWord;
struct TExpressionRec;
using PExpressionRec = TExpressionRec*;
using PDouble = double*;
using PString = std::string*;
// An operation: computes the record's Res from the values its Args point to.
using TDoubleFunc = void (*)(TExpressionRec*);
// A string function: two texts in, a number out.
using TStringFunc = double (*)(const std::string&, const std::string&);

inline constexpr int MaxArg = 6;

// One node of a compiled formula. While a formula is being built ArgList holds the child records;
// once linked, Args point straight at the argument values and Next gives the evaluation order.
struct TExpressionRec {
  TDoubleFunc Oper = nullptr;
  PExpressionRec Next = nullptr;
  double Res = 0;
  TExprWord* ExprWord = nullptr;  // not owned
  std::array<PDouble, MaxArg> Args{};
  std::array<std::unique_ptr<TExpressionRec>, MaxArg> ArgList{};

  TExpressionRec() = default;
  TExpressionRec(const TExpressionRec&) = delete;
  TExpressionRec& operator=(const TExpressionRec&) = delete;
  ~TExpressionRec();  // frees the child records without recursion, however deep the tree
};

// The evaluation chain of one compiled formula; owns its records.
class TExpressionChain {
 public:
  TExpressionChain() = default;
  TExpressionChain(TExpressionChain&& other) noexcept;
  TExpressionChain& operator=(TExpressionChain&& other) noexcept;
  TExpressionChain(const TExpressionChain&) = delete;
  TExpressionChain& operator=(const TExpressionChain&) = delete;
  ~TExpressionChain();

  void Append(std::unique_ptr<TExpressionRec> ARec);
  PExpressionRec First() const { return FFirst; }
  PExpressionRec Last() const { return FLast; }
  bool Empty() const { return FFirst == nullptr; }

 private:
  void Clear();
  PExpressionRec FFirst = nullptr;
  PExpressionRec FLast = nullptr;
};

// Runs the chain that starts at AFirst; NaN for an empty chain.
double EvaluateChain(PExpressionRec AFirst);

// ---- Words --------------------------------------------------------------------------------------

// The operation every operand word carries: Res := *Args[0].
void OperandOper(TExpressionRec* ARec);

// Function or operator form of a TFunction.
enum class TWordForm { Function, Operator };

class TExprWord {
 public:
  // The name has its ASCII letters A to Z turned into a to z.
  TExprWord(std::string_view AName, TDoubleFunc ADoubleFunc);
  TExprWord(const TExprWord&) = delete;
  TExprWord& operator=(const TExprWord&) = delete;
  virtual ~TExprWord() = default;

  const std::string& Name() const { return FName; }
  TDoubleFunc DoubleFunc() const { return FDoubleFunc; }
  // What kind of word it is, how many arguments it takes and how tightly it binds are set when
  // it is made (a generated variable may change its kind): the compiler asks them of every word
  // it reads, so they are plain fields rather than virtual calls.
  bool IsOper() const { return FIsOper; }
  virtual std::string AsString() const { return {}; }
  virtual bool CanVary() const { return false; }
  TVarType VarType() const { return FVarType; }
  int NFunctionArg() const { return FNFunctionArg; }
  virtual std::string Description() const { return {}; }
  // How tightly an operator binds (smaller numbers bind tighter); 0 for every other word.
  int OperPrec() const { return FOperPrec; }
  // The address of the word's value, or null.
  virtual PDouble AsPointer() { return nullptr; }
  // True for operands (constants and variables of every kind).
  bool isVariable() const { return FDoubleFunc == &OperandOper; }

 protected:
  std::string FName;
  TDoubleFunc FDoubleFunc;
  TVarType FVarType = TVarType::vtDouble;
  bool FIsOper = false;
  int FOperPrec = 0;
  int FNFunctionArg = 0;
};

class TDoubleConstant : public TExprWord {
 public:
  TDoubleConstant(std::string_view AName, double AValue);  // CreateAsDouble
  // Create: the value read from AValue as a decimal number with ADecimSeparator; empty gives NaN;
  // EConvertError for a text that is not a number.
  static std::unique_ptr<TDoubleConstant> Create(std::string_view AName, std::string_view AValue, char ADecimSeparator);
  double Value() const { return FValue; }
  void SetValue(double AValue) { FValue = AValue; }
  PDouble AsPointer() override { return &FValue; }

 protected:
  double FValue;
};

class TConstant : public TDoubleConstant {
 public:
  TConstant(std::string_view AName, std::string_view ADescr, double AValue);  // CreateAsDouble
  std::string Description() const override { return FDescription; }

 private:
  std::string FDescription;
};

class TBooleanConstant : public TDoubleConstant {
 public:
  TBooleanConstant(std::string_view AName, double AValue) : TDoubleConstant(AName, AValue) {
    FVarType = TVarType::vtBoolean;
  }
};

// A name that no word of the vocabulary had when a formula used it: NaN until a value is given.
class TGeneratedVariable : public TDoubleConstant {
 public:
  explicit TGeneratedVariable(std::string_view AName);
  std::string AsString() const override { return FAsString; }
  void SetAsString(std::string AValue) { FAsString = std::move(AValue); }
  bool CanVary() const override { return true; }
  void SetVarType(TVarType AValue) { FVarType = AValue; }

 private:
  std::string FAsString;
};

// A number variable in the caller's storage.
class TDoubleVariable : public TExprWord {
 public:
  TDoubleVariable(std::string_view AName, double& AValue);
  bool CanVary() const override { return true; }
  PDouble AsPointer() override { return FValue; }

 private:
  PDouble FValue;
};

// A string literal; its name is the literal with its quotes.
class TStringConstant : public TExprWord {
 public:
  explicit TStringConstant(std::string_view AValue);
  std::string AsString() const override { return FValue; }

 private:
  std::string FValue;
};

// A text variable in the caller's storage; a text in single quotes reads without them.
class TStringVariable : public TExprWord {
 public:
  TStringVariable(std::string_view AName, std::string& AValue);
  std::string AsString() const override;
  bool CanVary() const override { return true; }

 private:
  PString FValue;
};

class TLeftBracket : public TExprWord {
 public:
  explicit TLeftBracket(std::string_view AName) : TExprWord(AName, nullptr) { FVarType = TVarType::vtLeftBracket; }
};

class TRightBracket : public TExprWord {
 public:
  explicit TRightBracket(std::string_view AName) : TExprWord(AName, nullptr) { FVarType = TVarType::vtRightBracket; }
};

class TComma : public TExprWord {
 public:
  explicit TComma(std::string_view AName) : TExprWord(AName, nullptr) { FVarType = TVarType::vtComma; }
};

// Operators and functions. At most MaxArg arguments ("Too many arguments" otherwise).
class TFunction : public TExprWord {
 public:
  // Create: a function written as name and bracketed arguments (precedence 0), with a description.
  TFunction(std::string_view AName, std::string_view ADescr, TDoubleFunc ADoubleFunc, int ANFunctionArg);
  // CreateOper: no description.
  TFunction(std::string_view AName, TDoubleFunc ADoubleFunc, int ANFunctionArg, TWordForm AForm, int AOperPrec);

  std::string Description() const override { return FDescription; }

 private:
  std::string FDescription;
};

class TVaryingFunction : public TFunction {
 public:
  using TFunction::TFunction;
  bool CanVary() const override { return true; }
};

class TBooleanFunction : public TFunction {
 public:
  template <class... Args>
  explicit TBooleanFunction(Args&&... AArgs) : TFunction(std::forward<Args>(AArgs)...) {
    FVarType = TVarType::vtBoolean;
  }
};

// A string function bound to up to two string operands when a formula is read.
class TSimpleStringFunction : public TFunction {
 public:
  TSimpleStringFunction(std::string_view AName, std::string_view ADescr, TStringFunc AStringFunc, TExprWord* ALeftArg,
                        TExprWord* ARightArg);
  bool CanVary() const override;
  // StringFunc(LeftArg.AsString, RightArg.AsString); a missing argument reads as the empty text.
  double Evaluate() const;
  TStringFunc StringFunc() const { return FStringFunc; }
  TExprWord* LeftArg() const { return FLeftArg; }
  TExprWord* RightArg() const { return FRightArg; }
  // Points an argument that is OldWord at NewWord (when a word of the vocabulary is replaced).
  void ReplaceArg(const TExprWord* OldWord, TExprWord* NewWord);

 private:
  TStringFunc FStringFunc;
  TExprWord* FLeftArg;   // not owned
  TExprWord* FRightArg;  // not owned
};

class TVaryingStringFunction : public TSimpleStringFunction {
 public:
  using TSimpleStringFunction::TSimpleStringFunction;
  bool CanVary() const override { return true; }
};

// A comparison of two strings: "=", "<>", ">", "<", ">=", "<=" or "in"; 1 or 0.
class TLogicalStringOper : public TSimpleStringFunction {
 public:
  // EParserException "<AOper> is not a valid string operand" for any other operator.
  TLogicalStringOper(std::string_view AOper, TExprWord* ALeftArg, TExprWord* ARightArg);
};

// ---- Word lists ---------------------------------------------------------------------------------

// The vocabulary of one evaluator: owns its words, ordered by name with the ASCII letters compared
// without regard to case.
class TExpressList : public TSortedCollection<TExprWord, std::string_view> {
 public:
  using TSortedCollection::TSortedCollection;
  std::string_view KeyOf(TExprWord* AItem) const override { return AItem->Name(); }
  int Compare(const std::string_view& Key1, const std::string_view& Key2) const override;
  // The word of that name, or null.
  TExprWord* Find(std::string_view AName) const;
};

// A list of words that is never changed once built, shared by every evaluator that reads it, with
// a hash index for finding a word by name (the list's names are ASCII; a name with any other byte
// is none of them).
class TSharedWords {
 public:
  explicit TSharedWords(std::unique_ptr<TExpressList> AWords);
  TSharedWords(const TSharedWords&) = delete;
  TSharedWords& operator=(const TSharedWords&) = delete;
  const TExpressList& Words() const { return *FWords; }
  TExprWord* Find(std::string_view AName) const;

 private:
  std::unique_ptr<TExpressList> FWords;
  std::vector<std::pair<std::uint32_t, TExprWord*>> FTable;  // open addressing, a power of two long
};

// The vocabulary of one evaluator: a list of standard words that every evaluator of the process
// shares read-only (it is never changed once built), under the evaluator's own words (its
// variables, the names its formulas generated, the words it defined or put in place of others).
// A name is known once: an own word never takes a name that a visible shared word has, and a
// shared word is taken out of one evaluator's vocabulary by hiding it there. Seen from outside
// it is one list of words ordered by name, as TExpressList orders them.
class TVocabulary {
 public:
  explicit TVocabulary(int ACapacity = 0) : FOwn(ACapacity) {}
  TVocabulary(const TVocabulary&) = delete;
  TVocabulary& operator=(const TVocabulary&) = delete;

  // The shared words under the own ones (null: none); hiding starts afresh.
  void SetShared(const TSharedWords* AShared);
  const TSharedWords* Shared() const { return FShared; }
  bool HidesNothing() const { return FHidden.empty(); }
  const TExpressList& Own() const { return FOwn; }

  // The visible word of that name, or null.
  TExprWord* Find(std::string_view AName) const;
  // Adds an own word, owned from then on; false (and the word stays the caller's) when a
  // visible word has that name.
  bool Add(TExprWord* AWord);
  // Takes a visible word out of the vocabulary: an own word is handed to the caller, a shared
  // one is hidden (and null returned).
  std::unique_ptr<TExprWord> TakeOut(TExprWord* AWord);

  // The visible words in name order.
  int Count() const { return static_cast<int>(Merged().size()); }
  TExprWord* Items(int AIndex) const;
  TExprWord* operator[](int AIndex) const { return Items(AIndex); }

 private:
  bool Hidden(const TExprWord* AWord) const;
  const std::vector<TExprWord*>& Merged() const;

  TExpressList FOwn;
  const TSharedWords* FShared = nullptr;
  std::vector<const TExprWord*> FHidden;
  mutable std::vector<TExprWord*> FMerged;
  mutable bool FMergedValid = false;
};

// The words of one formula, or of a part of it, in reading order; owns nothing.
class TExprCollection : public TNoOwnerCollection<TExprWord> {
 public:
  using TNoOwnerCollection::TNoOwnerCollection;
  void Append(TExprWord* AWord) { Insert(Count(), AWord); }
  // EParserException "Unequal brackets" when left and right brackets do not add up.
  void Check() const;
  // Removes brackets around the whole list, as often as they enclose it: ((a+b)) becomes a+b.
  void EraseExtraBrackets();
  // The position of the next word with arguments outside brackets from IStart on, or Count.
  int NextOper(int IStart) const;
  // The words in their order, for reading a part of the list without copying it.
  const std::vector<TExprWord*>& Words() const { return FItems; }
};

// ---- Text helpers of the string words -----------------------------------------------------------

namespace detail {
// The words AWords[0] to AWords[ACount - 1] as a list: how many bracket pairs enclose all of it
// (AClosing and AOpen are room for matching them), and the position of its next word with
// arguments outside brackets from IStart on (ACount when none).
int EnclosingBrackets(TExprWord* const* AWords, int ACount, std::vector<int>& AClosing, std::vector<int>& AOpen);
int NextOper(TExprWord* const* AWords, int ACount, int IStart);
// Compares two UTF-8 texts by their UTF-16 code units (bytes that are not UTF-8 each count as one
// unit of their own). With TFold::AsciiUpper the letters a to z compare as A to Z.
enum class TFold { None, AsciiUpper };
int CompareUtf16(std::string_view A, std::string_view B, TFold AFold);
// The position (in characters, from 1) of the first occurrence of ASub in AText; 0 when absent or
// ASub is empty.
double StringPos(const std::string& ASub, const std::string& AText);
// "in": ALeft equals one of the comma-separated items of ARight.
bool StringIn(const std::string& ALeft, const std::string& ARight);
}  // namespace detail

}  // namespace apit8::grades
