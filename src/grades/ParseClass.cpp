/*
 * Implements the words a formula is made of, the lists that hold them and the records that compute
 * its value. Names are found through TVocabulary, which asks the hash index of the shared words
 * first and its own sorted list second. EvaluateChain then runs the records in chain order, each
 * storing its result in Res. Text operands stay words: a string comparison reads both sides
 * through AsString and yields 1 or 0. Text order is that of UTF-16 code units, computed directly
 * from UTF-8.
 */
#include "grades/ParseClass.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace apit8::grades {

EInvalidOp::EInvalidOp() : EMathError("Invalid floating point operation") {}
EZeroDivide::EZeroDivide() : EMathError("Floating point division by zero") {}
EOverflow::EOverflow() : EMathError("Floating point overflow") {}
EDivByZero::EDivByZero() : std::runtime_error("Division by zero") {}

namespace {

// Changes A to Z alone, so the result depends on no locale and the bytes of UTF-8 sequences stay
// intact.
std::string LowerAscii(std::string_view AText) {
  std::string result(AText);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
// blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

[[noreturn]] void RaiseNotAFloat(std::string_view AText) {
  throw EConvertError("'" + std::string(AText) + "' is not a valid floating point value");
}

// Reads a decimal number: optional blanks and sign, digits with at most one ADecimSeparator, an
// optional exponent. Independent of any locale.
double TextToFloat(std::string_view AText, char ADecimSeparator) {
  std::size_t i = 0;
  std::size_t end = AText.size();
  while (i < end && IsBlank(AText[i])) ++i;
  while (end > i && IsBlank(AText[end - 1])) --end;
  bool negative = false;
  // The sign is read here because from_chars accepts no leading plus; a minus is applied to the
  // finished value.
  if (i < end && (AText[i] == '+' || AText[i] == '-')) negative = AText[i++] == '-';
  std::string intPart;
  std::string fracPart;
  while (i < end && IsDigit(AText[i])) intPart += AText[i++];
  if (i < end && AText[i] == ADecimSeparator) {
    ++i;
    while (i < end && IsDigit(AText[i])) fracPart += AText[i++];
  }
  // Digits on one side of the separator are enough, so "5." and ".5" pass with a point as
  // separator, while a lone sign or separator is refused.
  if (intPart.empty() && fracPart.empty()) RaiseNotAFloat(AText);
  long long exponent = 0;
  if (i < end && (AText[i] == 'e' || AText[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < end && (AText[i] == '+' || AText[i] == '-')) negativeExponent = AText[i++] == '-';
    if (i >= end || !IsDigit(AText[i])) RaiseNotAFloat(AText);
    while (i < end && IsDigit(AText[i])) {
      // Stops growing the exponent once it reaches 1,000,000, so it stays below 10,000,000 and
      // cannot overflow. Further digits are still consumed, or the check for trailing text would
      // refuse them.
      if (exponent < 1'000'000) exponent = exponent * 10 + (AText[i] - '0');
      ++i;
    }
    if (negativeExponent) exponent = -exponent;
  }
  // Whatever is left, such as a second separator or a letter, makes the whole text invalid.
  if (i != end) RaiseNotAFloat(AText);

  // Rebuilds the number in the form from_chars reads, with a point whatever ADecimSeparator is:
  // with a comma as separator, ",5e3" becomes "0.5e3".
  std::string normal = (intPart.empty() ? std::string("0") : intPart);
  if (!fracPart.empty()) normal += "." + fracPart;
  if (exponent != 0) normal += "e" + std::to_string(exponent);  // the same number either way
  double value = 0;
  auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value, std::chars_format::general);
  // from_chars reports the same error for a number too large and one too small, and leaves value
  // unchanged.
  if (ec == std::errc::result_out_of_range) {
    // Decide between overflow (not a valid value) and underflow (zero) by the decimal magnitude.
    std::size_t firstInt = intPart.find_first_not_of('0');
    long long magnitude;
    if (firstInt != std::string::npos) {
      // The power of ten of the first significant digit: "1e400" gives 1 - 0 - 1 + 400 = 400,
      // which is refused.
      magnitude = static_cast<long long>(intPart.size() - firstInt) - 1 + exponent;
    } else {
      std::size_t firstFrac = fracPart.find_first_not_of('0');
      if (firstFrac == std::string::npos) return negative ? -0.0 : 0.0;
      // With zeros before the separator the first nonzero decimal counts: "0.001e-400" gives -2 -
      // 1 - 400 = -403, so the value becomes zero.
      magnitude = -static_cast<long long>(firstFrac) - 1 + exponent;
    }
    if (magnitude > 0) RaiseNotAFloat(AText);
    value = 0;
  } else if (ec != std::errc() || ptr != normal.data() + normal.size()) {
    RaiseNotAFloat(AText);
  }
  return negative ? -value : value;
}

// UTF-8 reading with every byte that does not belong to a well-formed sequence taken on its own, as
// the code U+DC00 + byte (so that distinct texts never read the same).
char32_t DecodeNext(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  // Consumes a single byte, so reading resumes at the very next one. Only bytes from 0x80 up get
  // here, giving codes 0xDC80 to 0xDCFF, which a well-formed sequence cannot produce because
  // surrogates are refused below.
  auto escape = [&]() {
    ++i;
    return static_cast<char32_t>(0xDC00 + b0);
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int length;
  char32_t cp;
  char32_t minimum;
  // C0 and C1 could only begin overlong forms, and bytes from F5 up would exceed U+10FFFF, so
  // these ranges leave them out.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    return escape();
  }
  // A sequence cut off by the end of the text is not read past it; its bytes are escaped one by
  // one.
  if (i + static_cast<std::size_t>(length) > s.size()) return escape();
  for (int k = 1; k < length; ++k) {
    unsigned char b = byte(i + static_cast<std::size_t>(k));
    if ((b & 0xC0) != 0x80) return escape();
    // Each continuation byte adds six bits: C2 BA gives 0x02, then 0x02 * 64 + 0x3A = 0xBA.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800, and is escaped.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return escape();
  i += static_cast<std::size_t>(length);
  return cp;
}

// The UTF-16 code units of a UTF-8 text, one at a time.
class Utf16Reader {
 public:
  // Keeps a view of the text, which must outlive the reader.
  explicit Utf16Reader(std::string_view s) : FText(s) {}
  bool Next(char32_t& AUnit) {
    // Zero can mark "nothing pending" because a low surrogate is at least 0xDC00.
    if (FPendingLow != 0) {
      AUnit = std::exchange(FPendingLow, 0);
      return true;
    }
    if (FIndex >= FText.size()) return false;
    char32_t cp = DecodeNext(FText, FIndex);
    if (cp >= 0x10000) {
      // Splits a code point into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
      // bits give 0xD83D now and whose lower ten bits give 0xDC00 + 0x200 = 0xDE00 on the next
      // call.
      cp -= 0x10000;
      AUnit = 0xD800 + (cp >> 10);
      FPendingLow = 0xDC00 + (cp & 0x3FF);
    } else {
      AUnit = cp;
    }
    return true;
  }

 private:
  std::string_view FText;
  std::size_t FIndex = 0;
  char32_t FPendingLow = 0;
};

std::vector<char32_t> CodePoints(std::string_view s) {
  std::vector<char32_t> result;
  // The byte count is an upper bound, since DecodeNext consumes at least one byte for each code.
  result.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) result.push_back(DecodeNext(s, i));
  return result;
}

void StringOperOper(TExpressionRec* ARec) {
  // The cast relies on the record's word being a TSimpleStringFunction, whose constructor is what
  // installs this function.
  ARec->Res = static_cast<const TSimpleStringFunction*>(ARec->ExprWord)->Evaluate();
}

double StrEqual(const std::string& a, const std::string& b) { return a == b ? 1 : 0; }
double StrUnequal(const std::string& a, const std::string& b) { return a != b ? 1 : 0; }
// The order comparisons do not fold case, so 'a' sorts after 'B'.
double StrGreater(const std::string& a, const std::string& b) {
  return detail::CompareUtf16(a, b, detail::TFold::None) > 0 ? 1 : 0;
}
double StrLess(const std::string& a, const std::string& b) {
  return detail::CompareUtf16(a, b, detail::TFold::None) < 0 ? 1 : 0;
}
double StrGreaterEq(const std::string& a, const std::string& b) {
  return detail::CompareUtf16(a, b, detail::TFold::None) >= 0 ? 1 : 0;
}
double StrLessEq(const std::string& a, const std::string& b) {
  return detail::CompareUtf16(a, b, detail::TFold::None) <= 0 ? 1 : 0;
}
double StrIn(const std::string& a, const std::string& b) { return detail::StringIn(a, b) ? 1 : 0; }

TStringFunc StringOperFor(std::string_view AText) {
  // Folding lets "IN" match as well; the error below still quotes the operator as it was given.
  const std::string oper = LowerAscii(AText);
  std::string_view AOper = oper;
  if (AOper == "=") return &StrEqual;
  if (AOper == "<>") return &StrUnequal;
  if (AOper == ">") return &StrGreater;
  if (AOper == "<") return &StrLess;
  if (AOper == ">=") return &StrGreaterEq;
  if (AOper == "<=") return &StrLessEq;
  if (AOper == "in") return &StrIn;
  throw EParserException(std::string(AText) + " is not a valid string operand");
}

}  // namespace

// ---- Evaluation record and chain ----------------------------------------------------------------

TExpressionRec::~TExpressionRec() {
  // Frees the argument tree with a work list instead of recursion, so a deeply nested formula
  // cannot exhaust the stack. The children are moved out before their record dies, which leaves
  // its own destructor nothing to descend into. Next is not followed here; the chain frees those
  // records.
  std::vector<std::unique_ptr<TExpressionRec>> pending;
  for (auto& child : ArgList)
    if (child) pending.push_back(std::move(child));
  while (!pending.empty()) {
    std::unique_ptr<TExpressionRec> record = std::move(pending.back());
    pending.pop_back();
    for (auto& child : record->ArgList)
      if (child) pending.push_back(std::move(child));
  }
}

// The source is left empty, so its destructor does not delete the records that moved.
TExpressionChain::TExpressionChain(TExpressionChain&& other) noexcept
    : FFirst(std::exchange(other.FFirst, nullptr)), FLast(std::exchange(other.FLast, nullptr)) {}

TExpressionChain& TExpressionChain::operator=(TExpressionChain&& other) noexcept {
  // On self-assignment, Clear would delete the very records that are to be taken over.
  if (this != &other) {
    Clear();
    FFirst = std::exchange(other.FFirst, nullptr);
    FLast = std::exchange(other.FLast, nullptr);
  }
  return *this;
}

TExpressionChain::~TExpressionChain() { Clear(); }

void TExpressionChain::Clear() {
  PExpressionRec record = FFirst;
  while (record) {
    // Next must be read before the record that holds it is deleted.
    PExpressionRec next = record->Next;
    delete record;
    record = next;
  }
  FFirst = FLast = nullptr;
}

// Takes ownership of the record and cuts any earlier Next link, so that the chain ends at it.
void TExpressionChain::Append(std::unique_ptr<TExpressionRec> ARec) {
  PExpressionRec record = ARec.release();
  record->Next = nullptr;
  if (FLast)
    FLast->Next = record;
  else
    FFirst = record;
  FLast = record;
}

// The value of the formula is the Res of the last record, and an empty chain gives NaN. Records
// run strictly in order, so one whose Args point at another's result must come after it.
double EvaluateChain(PExpressionRec AFirst) {
  if (!AFirst) return std::numeric_limits<double>::quiet_NaN();
  PExpressionRec record = AFirst;
  for (;;) {
    record->Oper(record);
    if (!record->Next) return record->Res;
    record = record->Next;
  }
}

// ---- Words --------------------------------------------------------------------------------------

void OperandOper(TExpressionRec* ARec) { ARec->Res = *ARec->Args[0]; }

TExprWord::TExprWord(std::string_view AName, TDoubleFunc ADoubleFunc)
    : FName(LowerAscii(AName)), FDoubleFunc(ADoubleFunc) {}

TDoubleConstant::TDoubleConstant(std::string_view AName, double AValue)
    : TExprWord(AName, &OperandOper), FValue(AValue) {}

std::unique_ptr<TDoubleConstant> TDoubleConstant::Create(std::string_view AName, std::string_view AValue,
                                                         char ADecimSeparator) {
  // An empty text is not an error here: it makes a constant without a value, NaN.
  double value = AValue.empty() ? std::numeric_limits<double>::quiet_NaN() : TextToFloat(AValue, ADecimSeparator);
  return std::make_unique<TDoubleConstant>(AName, value);
}

TConstant::TConstant(std::string_view AName, std::string_view ADescr, double AValue)
    : TDoubleConstant(AName, AValue), FDescription(ADescr) {}

TGeneratedVariable::TGeneratedVariable(std::string_view AName)
    : TDoubleConstant(AName, std::numeric_limits<double>::quiet_NaN()) {}

// Stores the address, so the caller's variable must outlive the word.
TDoubleVariable::TDoubleVariable(std::string_view AName, double& AValue)
    : TExprWord(AName, &OperandOper), FValue(&AValue) {}

// The name is the literal in lower case, quotes included, while FValue keeps the case and loses
// one outer pair of quotes: 'Abc' gives Abc. A lone quote is both first and last character, hence
// the length test, and gives an empty value.
TStringConstant::TStringConstant(std::string_view AValue) : TExprWord(AValue, &OperandOper) {
  FVarType = TVarType::vtString;
  if (AValue.size() >= 1 && AValue.front() == '\'' && AValue.back() == '\'')
    FValue = AValue.size() >= 2 ? std::string(AValue.substr(1, AValue.size() - 2)) : std::string();
  else
    FValue = std::string(AValue);
}

// Refers to the caller's string, which must outlive the word; its content is read when AsString is
// called.
TStringVariable::TStringVariable(std::string_view AName, std::string& AValue)
    : TExprWord(AName, &OperandOper), FValue(&AValue) {
  FVarType = TVarType::vtString;
}

// The quotes are stripped on every read because the caller may have changed the string in between.
std::string TStringVariable::AsString() const {
  const std::string& value = *FValue;
  if (!value.empty() && value.front() == '\'' && value.back() == '\'')
    return value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
  return value;
}

TFunction::TFunction(std::string_view AName, std::string_view ADescr, TDoubleFunc ADoubleFunc, int ANFunctionArg)
    : TFunction(AName, ADoubleFunc, ANFunctionArg, TWordForm::Function, 0) {
  FDescription = std::string(ADescr);
}

TFunction::TFunction(std::string_view AName, TDoubleFunc ADoubleFunc, int ANFunctionArg, TWordForm AForm, int AOperPrec)
    : TExprWord(AName, ADoubleFunc) {
  FIsOper = AForm == TWordForm::Operator;
  FOperPrec = AOperPrec;
  FNFunctionArg = ANFunctionArg;
  if (ANFunctionArg > MaxArg) throw EParserException("Too many arguments");
  if (ANFunctionArg < 0) throw std::invalid_argument("a word cannot take a negative number of arguments");
}

// Declares zero arguments to the evaluator: the operands are kept as words in FLeftArg and
// FRightArg, not as argument records.
TSimpleStringFunction::TSimpleStringFunction(std::string_view AName, std::string_view ADescr, TStringFunc AStringFunc,
                                             TExprWord* ALeftArg, TExprWord* ARightArg)
    : TFunction(AName, ADescr, &StringOperOper, 0),
      FStringFunc(AStringFunc),
      FLeftArg(ALeftArg),
      FRightArg(ARightArg) {}

bool TSimpleStringFunction::CanVary() const {
  return (FLeftArg && FLeftArg->CanVary()) || (FRightArg && FRightArg->CanVary());
}

// An absent side counts as an empty text.
double TSimpleStringFunction::Evaluate() const {
  const std::string left = FLeftArg ? FLeftArg->AsString() : std::string();
  const std::string right = FRightArg ? FRightArg->AsString() : std::string();
  return FStringFunc(left, right);
}

// Both sides are tested because the same word may stand on both.
void TSimpleStringFunction::ReplaceArg(const TExprWord* OldWord, TExprWord* NewWord) {
  if (FLeftArg == OldWord) FLeftArg = NewWord;
  if (FRightArg == OldWord) FRightArg = NewWord;
}

// An unknown operator throws from StringOperFor before the base is built. The result is marked
// boolean although it is computed as 1 or 0.
TLogicalStringOper::TLogicalStringOper(std::string_view AOper, TExprWord* ALeftArg, TExprWord* ARightArg)
    : TSimpleStringFunction(AOper, "", StringOperFor(AOper), ALeftArg, ARightArg) {
  FVarType = TVarType::vtBoolean;
}

// ---- Word lists ---------------------------------------------------------------------------------

int TExpressList::Compare(const std::string_view& Key1, const std::string_view& Key2) const {
  // Names that differ only in the case of ASCII letters are equal. AsciiNameHash must ignore the
  // same differences, or the shared index would miss names.
  return detail::CompareUtf16(Key1, Key2, detail::TFold::AsciiUpper);
}

TExprWord* TExpressList::Find(std::string_view AName) const {
  int index = 0;
  return Search(AName, index) ? Items(index) : nullptr;
}

namespace {

// A hash of the name with its ASCII letters folded; false when the name has a byte beyond ASCII.
bool AsciiNameHash(std::string_view AName, std::uint32_t& AHash) {
  std::uint32_t h = 2166136261u;
  for (char c : AName) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return false;
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u + ('a' - 'A'));
    h = (h ^ u) * 16777619u;
  }
  AHash = h;
  return true;
}

}  // namespace

TSharedWords::TSharedWords(std::unique_ptr<TExpressList> AWords) : FWords(std::move(AWords)) {
  // A power of two lets a mask replace the remainder. With at least twice as many slots as words,
  // an empty slot always remains to end a search: 20 words need 40 slots and get 64.
  std::size_t size = 16;
  while (size < static_cast<std::size_t>(FWords->Count()) * 2) size *= 2;
  FTable.assign(size, {0, nullptr});
  for (int k = 0; k < FWords->Count(); ++k) {
    TExprWord* word = FWords->Items(k);
    std::uint32_t h = 0;
    // Find gives up on names beyond ASCII, so a shared word with such a name could not be reached.
    if (!AsciiNameHash(word->Name(), h)) throw std::logic_error("a shared word's name must be ASCII: " + word->Name());
    std::size_t slot = h & (size - 1);
    while (FTable[slot].second != nullptr) slot = (slot + 1) & (size - 1);
    FTable[slot] = {h, word};
  }
}

TExprWord* TSharedWords::Find(std::string_view AName) const {
  std::uint32_t h = 0;
  if (!AsciiNameHash(AName, h)) return nullptr;
  const std::size_t mask = FTable.size() - 1;
  // An empty slot ends the search, which holds because words are placed only by the constructor
  // and none is removed.
  for (std::size_t slot = h & mask; FTable[slot].second != nullptr; slot = (slot + 1) & mask) {
    TExprWord* word = FTable[slot].second;
    // Comparing the hashes first spares most name comparisons; the names still decide, since
    // different names can share a hash.
    if (FTable[slot].first == h && FWords->Compare(word->Name(), AName) == 0) return word;
  }
  return nullptr;
}

void TVocabulary::SetShared(const TSharedWords* AShared) {
  FShared = AShared;
  // The hidden entries point to words of the previous shared list and mean nothing for the new
  // one.
  FHidden.clear();
  FMergedValid = false;
}

bool TVocabulary::Hidden(const TExprWord* AWord) const {
  for (const TExprWord* hidden : FHidden)
    if (hidden == AWord) return true;
  return false;
}

TExprWord* TVocabulary::Find(std::string_view AName) const {
  // No own word has the name of a visible shared word, so the shared index (which finds the
  // operators and brackets of every formula) may answer first.
  if (FShared != nullptr)
    if (TExprWord* shared = FShared->Find(AName); shared != nullptr && !Hidden(shared)) return shared;
  return FOwn.Find(AName);
}

// Refuses a name that is already visible, own or shared; the name of a hidden shared word may be
// used again. The vocabulary takes over the word only when the result is true.
bool TVocabulary::Add(TExprWord* AWord) {
  if (Find(AWord->Name()) != nullptr) return false;
  if (!FOwn.Add(AWord)) return false;
  FMergedValid = false;
  return true;
}

std::unique_ptr<TExprWord> TVocabulary::TakeOut(TExprWord* AWord) {
  const int index = FOwn.IndexOf(AWord);
  FMergedValid = false;
  if (index >= 0) {
    FOwn.Delete(index);
    return std::unique_ptr<TExprWord>(AWord);
  }
  // A shared word stays in its list, which this vocabulary does not own; it is merely hidden here,
  // and null tells the caller there is nothing to free.
  if (!Hidden(AWord)) FHidden.push_back(AWord);
  return nullptr;
}

TExprWord* TVocabulary::Items(int AIndex) const {
  const std::vector<TExprWord*>& all = Merged();
  if (AIndex < 0 || AIndex >= static_cast<int>(all.size())) throw EListError(AIndex);
  return all[static_cast<std::size_t>(AIndex)];
}

// Merges the two sorted lists into one in name order: own b and d with shared a and c give a, b,
// c, d. The result is kept until Add, TakeOut or SetShared clears FMergedValid, so a reference to
// it must not be held across those calls.
const std::vector<TExprWord*>& TVocabulary::Merged() const {
  if (FMergedValid) return FMerged;
  FMerged.clear();
  int k = 0;
  const int own = FOwn.Count();
  if (FShared != nullptr) {
    const TExpressList& words = FShared->Words();
    for (int s = 0; s < words.Count(); ++s) {
      TExprWord* shared = words.Items(s);
      // A shared word that is hidden, or whose name an own word has, is left out, so no name
      // appears twice.
      if (Hidden(shared) || FOwn.Find(shared->Name()) != nullptr) continue;
      while (k < own && FOwn.Compare(FOwn.Items(k)->Name(), shared->Name()) < 0) FMerged.push_back(FOwn.Items(k++));
      FMerged.push_back(shared);
    }
  }
  while (k < own) FMerged.push_back(FOwn.Items(k++));
  FMergedValid = true;
  return FMerged;
}

void TExprCollection::Check() const {
  int depth = 0;
  for (TExprWord* word : FItems) {
    if (word->VarType() == TVarType::vtLeftBracket) ++depth;
    if (word->VarType() == TVarType::vtRightBracket) --depth;
  }
  if (depth != 0) throw EParserException("Unequal brackets");
}

namespace detail {

// Returns how many bracket pairs enclose the whole list. AClosing and AOpen are work space that is
// overwritten, so a caller can reuse their memory between calls.
int EnclosingBrackets(TExprWord* const* AWords, int ACount, std::vector<int>& AClosing, std::vector<int>& AOpen) {
  if (ACount < 2 || AWords[0]->VarType() != TVarType::vtLeftBracket ||
      AWords[ACount - 1]->VarType() != TVarType::vtRightBracket)
    return 0;  // nothing encloses the whole list
  // The bracket that each left bracket's walk closes at depth 0 (stack matching gives the same
  // pairs as walking from each bracket), so the enclosing layers are counted in one pass.
  AClosing.assign(static_cast<std::size_t>(ACount), -1);
  AOpen.clear();
  for (int i = 0; i < ACount; ++i) {
    const TVarType type = AWords[i]->VarType();
    if (type == TVarType::vtLeftBracket) {
      AOpen.push_back(i);
    } else if (type == TVarType::vtRightBracket && !AOpen.empty()) {
      AClosing[static_cast<std::size_t>(AOpen.back())] = i;
      AOpen.pop_back();
    }
  }
  int low = 0;
  int high = ACount - 1;
  // Moves inwards while the outer two words are partners. "((a+b))" has partners 0-6 and 1-5 and
  // gives 2; in "(a)+(b)" bracket 0 closes at 2, not 6, which gives 0.
  while (low < high && AWords[low]->VarType() == TVarType::vtLeftBracket &&
         AClosing[static_cast<std::size_t>(low)] == high) {
    ++low;
    --high;
  }
  return low;
}

// Finds the next word that takes arguments outside brackets opened since IStart; ACount means
// there is none. In "(a+b)*c" from 0, the plus lies at depth 1 and is passed over, so the result
// is 5.
int NextOper(TExprWord* const* AWords, int ACount, int IStart) {
  int depth = 0;
  for (int i = std::max(IStart, 0); i < ACount; ++i) {
    TExprWord* word = AWords[i];
    if (depth <= 0 && word->NFunctionArg() > 0) return i;
    const TVarType type = word->VarType();
    if (type == TVarType::vtLeftBracket) ++depth;
    if (type == TVarType::vtRightBracket) --depth;
  }
  return ACount;
}

}  // namespace detail

void TExprCollection::EraseExtraBrackets() {
  std::vector<int> closing, open;
  const int layers = detail::EnclosingBrackets(FItems.data(), Count(), closing, open);
  // The removed bracket words are not freed here; the list merely drops their pointers.
  if (layers == 0) return;
  FItems.erase(FItems.end() - layers, FItems.end());
  FItems.erase(FItems.begin(), FItems.begin() + layers);
}

int TExprCollection::NextOper(int IStart) const { return detail::NextOper(FItems.data(), Count(), IStart); }

// ---- Text helpers -------------------------------------------------------------------------------

namespace detail {

int CompareUtf16(std::string_view A, std::string_view B, TFold AFold) {
  // ASCII is one code unit per byte: compared as bytes up to the first byte that is not ASCII.
  std::size_t i = 0;
  for (const std::size_t n = std::min(A.size(), B.size()); i < n; ++i) {
    auto ca = static_cast<unsigned char>(A[i]);
    auto cb = static_cast<unsigned char>(B[i]);
    // Stops at the first position where either text leaves ASCII; everything before it was equal,
    // so both remainders begin at a character boundary.
    if ((ca | cb) >= 0x80) break;
    if (AFold == TFold::AsciiUpper) {
      if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - ('a' - 'A'));
      if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - ('a' - 'A'));
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // One text ended inside the common part, so the shorter one sorts first.
  if (i == A.size() || i == B.size()) return A.size() == B.size() ? 0 : (i == A.size() ? -1 : 1);
  Utf16Reader a(A.substr(i));
  Utf16Reader b(B.substr(i));
  // Code units are compared because their order differs from that of code points: U+1F600 begins
  // with 0xD83D and so sorts before U+FF21.
  for (;;) {
    char32_t ua = 0;
    char32_t ub = 0;
    bool hasA = a.Next(ua);
    bool hasB = b.Next(ub);
    if (!hasA || !hasB) return hasA ? 1 : (hasB ? -1 : 0);
    if (AFold == TFold::AsciiUpper) {
      if (ua >= 'a' && ua <= 'z') ua -= 'a' - 'A';
      if (ub >= 'a' && ub <= 'z') ub -= 'a' - 'A';
    }
    if (ua != ub) return ua < ub ? -1 : 1;
  }
}

// Positions count code points from 1, not bytes: "b" in "áb" is at 2. Zero means not found, and
// also an empty ASub.
double StringPos(const std::string& ASub, const std::string& AText) {
  if (ASub.empty()) return 0;
  std::vector<char32_t> sub = CodePoints(ASub);
  std::vector<char32_t> text = CodePoints(AText);
  auto found = std::search(text.begin(), text.end(), sub.begin(), sub.end());
  if (found == text.end()) return 0;
  return static_cast<double>(found - text.begin() + 1);
}

// Looks for ALeft among the comma-separated entries of ARight. Entries must match exactly, case
// and blanks included: "b" is in "a,b" but not in "a, b".
bool StringIn(const std::string& ALeft, const std::string& ARight) {
  std::string_view rest = ARight;
  for (std::size_t comma = rest.find(','); comma != std::string_view::npos; comma = rest.find(',')) {
    if (rest.substr(0, comma) == ALeft) return true;
    rest.remove_prefix(comma + 1);
  }
  // The last entry has no comma after it; a list without commas is compared here as a whole.
  return rest == ALeft;
}

}  // namespace detail

}  // namespace apit8::grades
