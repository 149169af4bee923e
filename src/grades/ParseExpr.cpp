/*
 * Compiles the text of a formula into a linked chain of records that can be evaluated repeatedly,
 * and manages the formulas and the words they use. The compiler splits the text into words, tidies
 * signs, binds strings, builds a tree by precedence, folds fixed parts and links the tree so that
 * arguments come before the operation that reads them. Records reach their operands through
 * addresses, so a changed variable is seen at the next evaluation without compiling again. For the
 * same reason the vocabulary and the constants must outlive the chains, and a word is replaced by
 * redirecting the chains before it is taken out.
 */
#include "grades/ParseExpr.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <typeinfo>
#include <utility>

namespace apit8::grades {

using namespace std::string_view_literals;

namespace {

// The answer for an empty formula or a negative index, where there is nothing to compute.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kPrefix = "Error in math expression: ";
// Bracket and operator nesting that one formula may reach while it is built.
constexpr int kMaxNesting = 256;

// ---- Numeric conventions ------------------------------------------------------------------------

// The result of an operation on x: NaN made from a number is an invalid operation, an infinity made
// from finite numbers an overflow. NaN operands pass through.
double Checked(double r, double x) {
  if (std::isnan(r)) {
    if (!std::isnan(x)) throw EInvalidOp();
  } else if (std::isinf(r) && std::isfinite(x)) {
    throw EOverflow();
  }
  return r;
}

// With two operands, one NaN or one infinity among them is enough to let the same kind of result
// through. Infinity minus infinity still throws EInvalidOp, because it makes a NaN from operands
// that are not NaN.
double Checked(double r, double x, double y) {
  if (std::isnan(r)) {
    if (!std::isnan(x) && !std::isnan(y)) throw EInvalidOp();
  } else if (std::isinf(r) && std::isfinite(x) && std::isfinite(y)) {
    throw EOverflow();
  }
  return r;
}

// The nearest 64-bit integer, ties to the even neighbour; NaN and values beyond the range are
// invalid operations.
std::int64_t Round(double v) {
  if (std::isnan(v)) throw EInvalidOp();
  double floor = std::floor(v);
  // The fraction is measured from the floor, so it lies in [0, 1) for negative values too. For
  // -2.5 the floor is -3 and the fraction 0.5; -3 is odd, so the result is -2. For 2.5 the floor 2
  // is even and stays.
  double fraction = v - floor;
  double r;
  if (fraction > 0.5)
    r = floor + 1;
  else if (fraction < 0.5)
    r = floor;
  else
    r = std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
  // The upper bound is exclusive because 2^63 itself does not fit a signed 64-bit integer.
  // Infinities reach this test unchanged and fail it. Without it the cast below would be undefined
  // for values out of range.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) throw EInvalidOp();
  return static_cast<std::int64_t>(r);
}

// True when the lowest 8 bits of the rounded value are not all zero.
bool Truth(double v) { return (Round(v) & 0xFF) != 0; }

double Subtract(double x, double y) { return Checked(x - y, x, y); }

// A zero divisor has three outcomes: NaN or infinity over zero passes through as the plain
// quotient, 0/0 is an invalid operation, and a finite nonzero number over zero is a division by
// zero.
double Divide(double x, double y) {
  if (y == 0) {
    if (std::isnan(x) || std::isinf(x)) return x / y;
    if (x == 0) throw EInvalidOp();
    throw EZeroDivide();
  }
  return Checked(x / y, x, y);
}

// Zero and negative values are sorted out before std::log is called, so that ln(0) is reported as
// a division by zero instead of returning minus infinity. Positive infinity passes through.
double Ln(double x) {
  if (std::isnan(x)) return x;
  if (x == 0) throw EZeroDivide();
  if (x < 0) throw EInvalidOp();
  return std::log(x);
}

double Log10(double x) {
  if (std::isnan(x)) return x;
  if (x == 0) throw EZeroDivide();
  if (x < 0) throw EInvalidOp();
  return std::log10(x);
}

// A finite x that is too large, such as 1000, throws EOverflow, while an infinite x is passed on
// as the exponential of infinity.
double Exp(double x) { return Checked(std::exp(x), x); }

// x to the power n by squaring and multiplying in extended precision; a negative power gives the
// reciprocal.
double IntPower(double x, std::int64_t n) {
  // The zero power is settled first, so it gives 1 even for a zero, infinite or NaN base.
  if (n == 0) return 1;
  // The negation is done on the unsigned value, because negating the smallest 64-bit integer as a
  // signed number would overflow.
  std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  long double base = x;
  long double acc = 1;
  for (;;) {
    // Each set bit of m multiplies in the matching square of x. For 3 to the power 5 the bits are
    // 101: acc becomes 3, base goes to 9 and then 81, and the last bit gives acc = 243.
    if (m & 1) {
      acc *= base;
      if (std::isinf(acc) && std::isfinite(x)) throw EOverflow();
    }
    m >>= 1;
    // Leaving before the next squaring matters: a square that no remaining bit needs could
    // overflow and throw although the result is in range.
    if (m == 0) break;
    base *= base;
    if (std::isinf(base) && std::isfinite(x)) throw EOverflow();
  }
  if (n < 0) {
    // The product is zero for a zero base, or when tiny factors underflow, and then it has no
    // reciprocal.
    if (acc == 0) throw EZeroDivide();
    acc = 1 / acc;
  }
  double result = static_cast<double>(acc);
  // The extended value may be finite and still too large for a double, so the check is made again
  // after narrowing.
  if (std::isinf(result) && std::isfinite(x)) throw EOverflow();
  return result;
}

// Whole exponents up to 2147483647 in size go to IntPower, which also handles negative bases:
// (-2)^3 is -8. Other exponents are computed as exp(y * ln x) and need a positive base, so
// (-8)^0.5 throws EInvalidOp. The special cases come first because ln(0) would throw for 0^0.5,
// which is 0 here.
double Power(double x, double y) {
  if (y == 0) return 1;
  if (x == 0 && y > 0) return 0;
  if (y == std::trunc(y) && std::fabs(y) <= 2147483647.0) return IntPower(x, static_cast<std::int64_t>(y));
  if (x < 0) throw EInvalidOp();
  double l = Ln(x);
  return Exp(Checked(y * l, y, l));
}

// ---- Random source: the evaluator's own, one generator per thread -------------------------------

std::uint64_t RandomSeed() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint64_t thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
  // The counter goes up with each call, so its share of the seed differs even when two threads ask
  // at the same clock reading.
  return now ^ (thread << 1) ^ (++counter * 0x9E3779B97F4A7C15ULL);
}

std::mt19937_64& RandomSource() {
  // Each thread builds and seeds its generator at its first draw, so no lock is needed. The
  // sequences are not repeatable from run to run.
  thread_local std::mt19937_64 engine(RandomSeed());
  return engine;
}

// Uniform in [0, 1).
double Uniform01() { return static_cast<double>(RandomSource()() >> 11) * 0x1.0p-53; }

// Standard normal (Box-Muller).
double Gaussian() {
  // Uniform01 can return 0, and the logarithm below would then be minus infinity. Subtracting from
  // 1 moves the excluded end of the range to 0.
  double u1 = 1.0 - Uniform01();  // (0, 1]
  double u2 = Uniform01();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.141592653589793 * u2);
}

// ---- The computations of the vocabulary ---------------------------------------------------------

inline double X(const TExpressionRec* r) { return *r->Args[0]; }
// Args holds addresses, not values: Link points them at a variable's storage or at the Res of an
// earlier record. The operand is therefore read afresh at each evaluation.
inline double Y(const TExpressionRec* r) { return *r->Args[1]; }
inline double Z(const TExpressionRec* r) { return *r->Args[2]; }

// The argument is rounded first, and a value below 2, negative ones included, leaves the product
// at 1. The overflow test inside the loop also ends it early for huge arguments: 170! still fits a
// double, 171! throws.
void FuncFactorial(TExpressionRec* r) {
  std::int64_t n = Round(X(r));
  double acc = 1;
  for (std::int64_t i = 2; i <= n; ++i) {
    acc *= static_cast<double>(i);
    if (std::isinf(acc)) throw EOverflow();
  }
  r->Res = acc;
}
// Writes through the operand's address, so x++ changes the variable itself each time the formula
// is evaluated, and the result is the new value.
void FuncIncrement(TExpressionRec* r) { r->Res = (*r->Args[0] += 1); }
void FuncDecrement(TExpressionRec* r) { r->Res = (*r->Args[0] -= 1); }
void FuncPercent(TExpressionRec* r) { r->Res = Checked(X(r) * 0.01, X(r)); }
void FuncNegate(TExpressionRec* r) { r->Res = -X(r); }
void FuncUnaryPlus(TExpressionRec* r) { r->Res = X(r); }
void FuncPower(TExpressionRec* r) { r->Res = Power(X(r), Y(r)); }
void FuncIntPower(TExpressionRec* r) { r->Res = IntPower(X(r), Round(Y(r))); }
void FuncMultiply(TExpressionRec* r) { r->Res = Checked(X(r) * Y(r), X(r), Y(r)); }
void FuncDivide(TExpressionRec* r) { r->Res = Divide(X(r), Y(r)); }
// Both operands are rounded to integers before the division, which drops the fraction toward zero:
// -7 div 2 is -3.
void FuncIntDiv(TExpressionRec* r) {
  std::int64_t a = Round(X(r));
  std::int64_t b = Round(Y(r));
  if (b == 0) throw EDivByZero();
  // This one quotient, 2^63, does not fit a signed 64-bit integer, and computing it as integers
  // would be undefined. It is given directly as a double.
  if (a == std::numeric_limits<std::int64_t>::min() && b == -1)
    r->Res = 9223372036854775808.0;
  else
    r->Res = static_cast<double>(a / b);
}
void FuncMod(TExpressionRec* r) {
  std::int64_t a = Round(X(r));
  std::int64_t b = Round(Y(r));
  if (b == 0) throw EDivByZero();
  // A remainder by -1 is 0 for any a, and answering directly avoids the undefined case of the
  // smallest integer % -1. Otherwise the sign follows a: -7 mod 3 is -1.
  r->Res = b == -1 ? 0.0 : static_cast<double>(a % b);
}
void FuncAdd(TExpressionRec* r) { r->Res = Checked(X(r) + Y(r), X(r), Y(r)); }
void FuncSubtract(TExpressionRec* r) { r->Res = Subtract(X(r), Y(r)); }
void FuncGreater(TExpressionRec* r) { r->Res = X(r) > Y(r) ? 1 : 0; }
// The tolerance counts only for operands very close to zero. Near 1 a double cannot hold a step of
// 1e-30, so the addition changes nothing.
void FuncGreaterEq(TExpressionRec* r) { r->Res = X(r) + 1e-30 >= Y(r) ? 1 : 0; }
void FuncLessEq(TExpressionRec* r) { r->Res = X(r) <= Y(r) + 1e-30 ? 1 : 0; }
void FuncLess(TExpressionRec* r) { r->Res = Y(r) > X(r) ? 1 : 0; }
// The difference goes through Subtract, so comparing two infinities of the same sign throws
// EInvalidOp. A NaN operand gives 0 here and in FuncEqual alike, since comparisons with NaN are
// false.
void FuncUnequal(TExpressionRec* r) { r->Res = std::fabs(Subtract(X(r), Y(r))) > 1e-30 ? 1 : 0; }
void FuncEqual(TExpressionRec* r) { r->Res = std::fabs(Subtract(X(r), Y(r))) < 1e-30 ? 1 : 0; }
// Goes by the low 8 bits of the rounded operand: not 0.4 is 1, not 3 is 0, and not 256 is 1.
void FuncNot(TExpressionRec* r) { r->Res = Truth(X(r)) ? 0 : 1; }
// Works bit by bit on the rounded operands, so 1 or 2 gives 3 and not 1. FuncAnd and FuncXor do
// the same: 1 and 2 is 0.
void FuncOr(TExpressionRec* r) { r->Res = static_cast<double>(Round(X(r)) | Round(Y(r))); }
void FuncAnd(TExpressionRec* r) { r->Res = static_cast<double>(Round(X(r)) & Round(Y(r))); }
void FuncXor(TExpressionRec* r) { r->Res = static_cast<double>(Round(X(r)) ^ Round(Y(r))); }
// Stores through the address of the left operand and also hands the value on as the result, so an
// assignment can be part of a larger formula.
void FuncAssign(TExpressionRec* r) {
  double value = Y(r);
  *r->Args[0] = value;
  r->Res = value;
}

void FuncRandom(TExpressionRec* r) { r->Res = Uniform01(); }
void FuncExp(TExpressionRec* r) { r->Res = Exp(X(r)); }
// Both branches are arguments and so stand earlier in the chain; they are computed before the
// choice is made. An error in the branch that is not taken is raised all the same.
void FuncIf(TExpressionRec* r) { r->Res = Truth(X(r)) ? Y(r) : Z(r); }
// Scales a standard normal draw by the deviation and shifts it by the mean. The two steps are
// checked apart so that an overflow in either one is reported.
void FuncRandG(TExpressionRec* r) {
  double mean = X(r);
  double deviation = Y(r);
  double g = Gaussian();
  double spread = Checked(deviation * g, deviation);
  r->Res = Checked(mean + spread, mean, spread);
}
void FuncSqr(TExpressionRec* r) { r->Res = Checked(X(r) * X(r), X(r)); }
// The root of a negative number is NaN, which Checked turns into EInvalidOp. The inverse functions
// below reject arguments outside their domain in the same way, for example arcsin of 2.
void FuncSqrt(TExpressionRec* r) { r->Res = Checked(std::sqrt(X(r)), X(r)); }
void FuncAbs(TExpressionRec* r) { r->Res = std::fabs(X(r)); }
void FuncRound(TExpressionRec* r) { r->Res = static_cast<double>(Round(X(r))); }
void FuncTrunc(TExpressionRec* r) {
  double t = std::trunc(X(r));
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // together with values too large for the cast.
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) throw EInvalidOp();
  r->Res = static_cast<double>(static_cast<std::int64_t>(t));
}
void FuncLn(TExpressionRec* r) { r->Res = Ln(X(r)); }
void FuncLog10(TExpressionRec* r) { r->Res = Log10(X(r)); }
// The base is the first argument: for 2 and 8 this is ln 8 / ln 2 = 3. Base 1 has the logarithm 0
// and ends in one of Divide's zero divisor errors.
void FuncLogN(TExpressionRec* r) { r->Res = Divide(Ln(Y(r)), Ln(X(r))); }
// When the comparison is false the first argument wins, so a NaN in first place is returned and
// one in second place is ignored. FuncMin behaves the same way.
void FuncMax(TExpressionRec* r) { r->Res = Y(r) > X(r) ? Y(r) : X(r); }
void FuncMin(TExpressionRec* r) { r->Res = X(r) > Y(r) ? Y(r) : X(r); }
void FuncSin(TExpressionRec* r) { r->Res = Checked(std::sin(X(r)), X(r)); }
void FuncCos(TExpressionRec* r) { r->Res = Checked(std::cos(X(r)), X(r)); }
void FuncTan(TExpressionRec* r) { r->Res = Checked(std::tan(X(r)), X(r)); }
void FuncArcSin(TExpressionRec* r) { r->Res = Checked(std::asin(X(r)), X(r)); }
void FuncArcCos(TExpressionRec* r) { r->Res = Checked(std::acos(X(r)), X(r)); }
void FuncArcTan2(TExpressionRec* r) { r->Res = Checked(std::atan2(X(r), Y(r)), X(r), Y(r)); }
void FuncArcTan(TExpressionRec* r) { r->Res = Checked(std::atan(X(r)), X(r)); }
void FuncSinh(TExpressionRec* r) { r->Res = Checked(std::sinh(X(r)), X(r)); }
void FuncCosh(TExpressionRec* r) { r->Res = Checked(std::cosh(X(r)), X(r)); }
void FuncTanh(TExpressionRec* r) { r->Res = Checked(std::tanh(X(r)), X(r)); }
void FuncArcSinh(TExpressionRec* r) { r->Res = Checked(std::asinh(X(r)), X(r)); }
void FuncArcCosh(TExpressionRec* r) { r->Res = Checked(std::acosh(X(r)), X(r)); }
void FuncArcTanh(TExpressionRec* r) {
  // At 1 and -1 the function is infinite; testing first reports a division by zero, where Checked
  // would have called it an overflow.
  if (std::fabs(X(r)) == 1) throw EZeroDivide();
  r->Res = Checked(std::atanh(X(r)), X(r));
}
void FuncDegToRad(TExpressionRec* r) { r->Res = Checked(X(r) * 0.017453292519943295, X(r)); }
void FuncRadToDeg(TExpressionRec* r) { r->Res = Checked(X(r) * 57.29577951308232, X(r)); }

// ---- Texts --------------------------------------------------------------------------------------

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Upper case letters are not recognised here or in IsHexDigit. That is enough because the words
// are read from the lowered copy of the text.
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsNameChar(char c) { return IsDigit(c) || IsLower(c) || c == '_'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

std::string_view Trim(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// Changes only the 26 ASCII letters and leaves the other bytes as they are. UTF-8 sequences stay
// intact and the result has the length of the input.
std::string LowerAscii(std::string_view s) {
  std::string result(s);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char ca = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char cb = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (ca != cb) return false;
  }
  return true;
}

// The length of the UTF-8 character at s[i] (1 for a byte that does not start a well-formed one).
std::size_t CharLength(std::string_view s, std::size_t i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: the euro sign, E2 82 AC, yields 3. Continuation bytes and the
  // lead bytes C0 and C1 fall through to 1.
  std::size_t length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
  // Bytes from F5 up would be taken for 3-byte leads by the chain above, so they are turned away
  // here, as is a character cut off by the end of the text.
  if (b >= 0xF5 || i + length > s.size()) return 1;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return length;
}

// "%.10g" with the given decimal separator.
std::string FormatGeneral10(double v, char ADecimSeparator) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  // Covers negative zero too, which would otherwise be printed with a minus sign.
  if (v == 0) return "0";
  char buffer[64];
  // std::to_chars writes a point whatever the locale is, so the loop below can swap it for the
  // chosen separator. Ten significant digits hide rounding noise: 0.1 + 0.2 is shown as 0.3.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 10);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  for (char& c : text)
    if (c == '.') c = ADecimSeparator;
  return text;
}

std::string UpperHex(std::int64_t v) {
  char buffer[32];
  // The cast shows a negative number in two's complement, so -1 becomes sixteen F digits. There is
  // no padding: 255 is FF.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint64_t>(v), 16);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

[[noreturn]] void RaiseSyntaxError(std::string_view AText) {
  throw EParserException(std::string(kPrefix) + "Syntax error in expression " + std::string(AText));
}

[[noreturn]] void RaiseTooFewArguments() {
  throw EParserException(std::string(kPrefix) + "Syntax error: function or operand has too few arguments");
}

[[noreturn]] void RaiseTooManyArguments() {
  throw EParserException(std::string(kPrefix) + "Syntax error: function or operand has too many arguments");
}

// A smaller number binds tighter: "*" has 30 and "+" has 40, so a product is formed before a sum.
int PrecedenceOf(const TExprWord* AWord) { return AWord->OperPrec(); }

// A null word is of no kind, which lets callers ask about a neighbour that does not exist at
// either end of the list.
bool IsKind(const TExprWord* AWord, TVarType AType) { return AWord && AWord->VarType() == AType; }

// ---- The compiler -------------------------------------------------------------------------------

// A part of a word list, read where the list holds it: what TExprCollection does for a list of its
// own, for the parts that building a tree takes apart.
class TWordSpan {
 public:
  // The span borrows the words without copying them, so the list must stay alive and unchanged
  // while spans of it are in use.
  explicit TWordSpan(const std::vector<TExprWord*>& AWords)
      : TWordSpan(AWords.data(), static_cast<int>(AWords.size())) {}
  int Count() const { return FCount; }
  TExprWord* operator[](int AIndex) const {
    if (AIndex < 0 || AIndex >= FCount) throw EListError(AIndex);
    return FFirst[AIndex];
  }
  // The words from AFrom to before ATo (none when ATo is not past AFrom).
  TWordSpan Part(int AFrom, int ATo) const { return TWordSpan(FFirst + AFrom, ATo - AFrom); }
  // As TExprCollection::EraseExtraBrackets; AClosing and AOpen are room for the bracket pairs.
  void EraseExtraBrackets(std::vector<int>& AClosing, std::vector<int>& AOpen) {
    // Each layer removes one word at either end of the view. For "((a))" there are 2 layers, so
    // the start moves by 2 and the count falls from 5 to 1. The underlying list is not touched.
    const int layers = detail::EnclosingBrackets(FFirst, FCount, AClosing, AOpen);
    FFirst += layers;
    FCount -= 2 * layers;
  }
  int NextOper(int IStart) const { return detail::NextOper(FFirst, FCount, IStart); }

 private:
  // A negative count becomes 0, which is what makes Part return an empty span when its bounds
  // cross.
  TWordSpan(TExprWord* const* AFirst, int ACount) : FFirst(AFirst), FCount(ACount > 0 ? ACount : 0) {}

  TExprWord* const* FFirst;
  int FCount;
};

// Turns one formula text into an evaluation chain. Literals, bound string words and folded
// constants go into the constants list; new names become generated variables of the vocabulary.
class Compiler {
  // Room that the walks over a formula's records take at once: enough for most formulas, so that
  // their lists do not grow a step at a time.
  static constexpr std::size_t kRoom = 32;

  // The list a walk starts with: its first entry, and room for kRoom.
  template <class T>
  static std::vector<T> Walk(T AFirst) {
    std::vector<T> list;
    list.reserve(kRoom);
    list.push_back(AFirst);
    return list;
  }

 public:
  Compiler(TVocabulary& AWords, TOCollection<TExprWord>& AConstants, char AHexChar, char ADecimSeparator,
           bool AOptimize, std::string_view AText)
      : FWords(AWords),
        FConstants(AConstants),
        FHexChar(AHexChar),
        FDecimSeparator(ADecimSeparator),
        FOptimize(AOptimize),
        FText(AText) {
    FClosing.reserve(kRoom);
    FOpen.reserve(kRoom);
  }

  // The order of the steps is fixed. Signs and strings are settled while the words are still a
  // flat list. CheckArguments must come before Fold and Link, which follow the argument slots
  // without testing them for null. Constants and new variables are stored as they are met, so they
  // remain even if a later step throws.
  TExpressionChain Run() {
    std::string lowered = LowerAscii(FText);
    TExprCollection tokens(static_cast<int>(FText.size()));  // never more words than characters
    ReadWords(lowered, tokens);
    CheckTokens(tokens);
    BindStrings(tokens);
    // The tree is built from a view of tokens, so the list is no longer changed from here on.
    std::unique_ptr<TExpressionRec> root = MakeTree(TWordSpan(tokens.Words()), 0);
    CheckArguments(root.get());
    if (FOptimize) Fold(root);
    return Link(std::move(root));
  }

 private:
  // The word is released only after the list has taken its pointer, so an exception from Insert
  // still leaves an owner to free it.
  template <class W>
  W* KeepConstant(std::unique_ptr<W> AWord) {
    W* word = AWord.get();
    FConstants.Insert(FConstants.Count(), word);
    AWord.release();
    return word;
  }

  // Returns the index just past the number: in "1.5e-3" it takes the digits, the separator, more
  // digits, then the exponent with its sign, and returns 6. In a hexadecimal scan "e" is itself a
  // digit. A separator or signed exponent may also be taken there; HexLiteral then refuses the
  // word.
  std::size_t ScanNumber(const std::string& s, std::size_t i, std::size_t end, bool AHex) const {
    auto digit = [&](char c) { return AHex ? IsHexDigit(c) : IsDigit(c); };
    while (i < end && digit(s[i])) ++i;
    if (i < end && s[i] == FDecimSeparator) {
      ++i;
      while (i < end && digit(s[i])) ++i;
    }
    if (i < end && s[i] == 'e') {
      ++i;
      if (i < end && (s[i] == '+' || s[i] == '-')) ++i;
      while (i < end && digit(s[i])) ++i;
    }
    return i;
  }

  TExprWord* HexLiteral(std::string_view AWord) {
    std::string_view digits = AWord.substr(1);
    std::uint64_t value = 0;
    for (char c : digits) {
      // Testing before the multiplication keeps the value far below the 64-bit limit however many
      // digits follow. The test after the loop catches an excess brought in by the last digit.
      if (!IsHexDigit(c) || value > 0xFFFFFFFFULL)
        throw EConvertError("'" + std::string(AWord) + "' is not a valid integer value");
      value = value * 16 + static_cast<std::uint64_t>(IsDigit(c) ? c - '0' : c - 'a' + 10);
    }
    if (value > 0xFFFFFFFFULL) throw EConvertError("'" + std::string(AWord) + "' is not a valid integer value");
    // The 32 bits are read as a signed number, so ffffffff becomes -1 while 7fffffff stays
    // 2147483647.
    std::string text = std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    return KeepConstant(TDoubleConstant::Create(text, text, FDecimSeparator));
  }

  TExprWord* NameWord(std::string_view AName) {
    // A name that the vocabulary does not know becomes a generated variable and is added at once,
    // so later uses of the name, in this formula or another, find the same word.
    if (TExprWord* word = FWords.Find(AName)) return word;
    auto variable = std::make_unique<TGeneratedVariable>(AName);
    TExprWord* word = variable.get();
    // If the list refuses the new word, the unique_ptr frees it and the word already there is
    // used.
    if (!FWords.Add(word)) return FWords.Find(AName);
    variable.release();
    return word;
  }

  // Walks over the lowered text once. The first character of a word decides its kind and how far
  // it reaches, and the word is then turned into a token by that kind.
  void ReadWords(const std::string& s, TExprCollection& ATokens) {
    enum class Kind { Name, Number, Hex, String };
    std::size_t i = 0;
    std::size_t end = s.size();
    while (i < end && IsBlank(s[i])) ++i;
    while (end > i && IsBlank(s[end - 1])) --end;
    while (i < end) {
      while (i < end && s[i] == ' ') ++i;
      if (i >= end) break;
      const std::size_t start = i;
      const char c = s[i];
      const char next = i + 1 < end ? s[i + 1] : '\0';
      Kind kind = Kind::Name;
      if (c == FHexChar) {
        // The prefix character starts a hexadecimal number only if at least one digit follows it.
        // Otherwise it is read as the first character of a name.
        std::size_t k = ScanNumber(s, i + 1, end, true);
        if (k > i + 1) {
          kind = Kind::Hex;
          i = k;
        } else {
          for (i = i + 1; i < end && IsNameChar(s[i]);) ++i;
        }
      } else if (c == FDecimSeparator || IsDigit(c)) {
        kind = Kind::Number;
        // The decimal separator may open a number, so ".5" is a single word when the separator is
        // a point.
        i = ScanNumber(s, i, end, false);
      } else if (c == '\'') {
        kind = Kind::String;
        std::size_t quote = s.find('\'', i + 1);
        // The word keeps its quotes. A string with no closing quote runs to the end of the text.
        i = quote == std::string::npos || quote >= end ? end : quote + 1;
      } else if (IsLower(c) || c == '_') {
        for (i = i + 1; i < end && IsNameChar(s[i]);) ++i;
      } else if (c == '<' || c == '>' || c == '=') {
        // Takes two characters when the second is also one of these three, so "a<=b" gives the
        // words a, <= and b.
        i += (next == '<' || next == '=' || next == '>') ? 2 : 1;
      } else if (c == '!' || c == ':') {
        i += next == '=' ? 2 : 1;
      } else if (c == '&' || c == '|') {
        i += next == c ? 2 : 1;
      } else if (c == '+' || c == '-') {
        // A doubled sign is one word only if the vocabulary holds it; otherwise the signs are read
        // one at a time and CheckTokens merges them where an operand is expected.
        i += (next == c && FWords.Find(std::string(2, c))) ? 2 : 1;
      } else {
        // Steps over a whole UTF-8 character, so that a symbol outside ASCII is not cut into
        // separate bytes. Like other words of kind Name it is looked up, and becomes a variable if
        // unknown.
        i += CharLength(s, i);
      }
      std::string_view word = Trim(std::string_view(s).substr(start, i - start));
      // A tab or line break inside the text is read as a word of one character. Trimming leaves it
      // empty, and it is dropped here.
      if (word.empty()) continue;
      switch (kind) {
        case Kind::String:
          ATokens.Append(KeepConstant(std::make_unique<TStringConstant>(word)));
          break;
        case Kind::Hex:
          ATokens.Append(HexLiteral(word));
          break;
        case Kind::Number:
          ATokens.Append(KeepConstant(TDoubleConstant::Create(word, word, FDecimSeparator)));
          break;
        case Kind::Name:
          ATokens.Append(NameWord(word));
          break;
      }
    }
  }

  // Goes through the words from left to right, rewriting signs and runs of "not" in place and
  // refusing neighbours that cannot stand together. The list may shrink on the way, so its count
  // is read anew at each test.
  void CheckTokens(TExprCollection& T) {
    T.Check();
    int i = 0;
    while (i < T.Count()) {
      TExprWord* w = T[i];
      TExprWord* previous = i > 0 ? T[i - 1] : nullptr;

      // A run of signs where an operand is expected becomes one unary sign.
      if ((w->Name() == "-"sv || w->Name() == "+"sv) &&
          (!previous || IsKind(previous, TVarType::vtComma) || IsKind(previous, TVarType::vtLeftBracket) ||
           (previous->IsOper() && previous->NFunctionArg() == 2))) {
        // In "a * - + - b" the run after "*" has 3 signs, 2 of them minus, so it becomes one unary
        // plus. In "a - - b" the first sign follows an operand and stays binary; only the second
        // becomes unary. After a one-argument operator such as "!" a sign also stays binary.
        int run = 0;
        int minus = 0;
        while (i + run < T.Count() && (T[i + run]->Name() == "-"sv || T[i + run]->Name() == "+"sv)) {
          if (T[i + run]->Name() == "-"sv) ++minus;
          ++run;
        }
        if (TExprWord* sign = FWords.Find(minus % 2 ? "-@" : "+@")) {
          T.SetItem(i, sign);
          if (run > 1) T.DeleteRange(i + 1, run - 1);
          w = sign;
        }
      }

      // A run of "not" where an operand is expected: an even run cancels out.
      if (w->Name() == "not"sv && (!previous || IsKind(previous, TVarType::vtLeftBracket) || previous->IsOper())) {
        int run = 0;
        while (i + run < T.Count() && T[i + run]->Name() == "not"sv) ++run;
        if (run % 2 == 0) {
          // After the deletion a different word stands at i, so the loop continues without
          // advancing and examines that word from the start.
          T.DeleteRange(i, run);
          continue;
        }
        if (run > 1) T.DeleteRange(i + 1, run - 1);
      }

      // Read only now, because the deletions above may have changed which word follows.
      TExprWord* next = i + 1 < T.Count() ? T[i + 1] : nullptr;
      if (next && w->isVariable() && next->isVariable())
        throw EParserException(std::string(kPrefix) + w->Name() + " two space limited variables/constants");
      // A generated variable is a name the vocabulary did not know, so with a bracket behind it it
      // is reported as an unknown function. A defined variable in that place is caught one step
      // later, when the bracket itself is the current word.
      if (IsKind(next, TVarType::vtLeftBracket) && w->isVariable() && dynamic_cast<TGeneratedVariable*>(w))
        throw EParserException(std::string(kPrefix) + w->Name() + " is an unknown function");
      if (IsKind(w, TVarType::vtLeftBracket) && (!next || IsKind(next, TVarType::vtRightBracket)))
        throw EParserException(std::string(kPrefix) + "Empty brackets ()");
      if (IsKind(w, TVarType::vtRightBracket) && IsKind(next, TVarType::vtLeftBracket))
        throw EParserException(std::string(kPrefix) + "Missing operand between )(");
      if (IsKind(w, TVarType::vtRightBracket) && next && next->isVariable())
        throw EParserException(std::string(kPrefix) + "Missing operand between ) and constant/variable");
      if (IsKind(w, TVarType::vtLeftBracket) && previous && previous->isVariable())
        throw EParserException(std::string(kPrefix) + "Missing operand between constant/variable and (");

      // A power whose exponent is a whole number literal is computed by multiplication.
      if (w->Name() == "^"sv && next && typeid(*next) == typeid(TDoubleConstant) &&
          next->Name().find(FDecimSeparator) == std::string::npos) {
        // IntPower multiplies where Power might go through the logarithm. The typeid test above
        // wants exactly a number literal, not a type derived from it.
        if (TExprWord* intPower = FWords.Find("^@")) T.SetItem(i, intPower);
      }
      ++i;
    }
  }

  // Binds string operands to the string function before them, or joins two strings and the word
  // between them into a string comparison.
  void BindStrings(TExprCollection& T) {
    // Working from the right keeps the positions still to be visited valid while words are deleted
    // behind them. The last word is left out, since a string to be bound or compared has at least
    // one word after it.
    for (int i = T.Count() - 2; i >= 0; --i) {
      // Deletions may have left fewer words than i, so the index is tested before it is used.
      if (i >= T.Count() || T[i]->VarType() != TVarType::vtString) continue;
      TExprWord* left = T[i];
      // The function stands two words before its first string, with the opening bracket between
      // them.
      auto* defining = i >= 2 ? dynamic_cast<TSimpleStringFunction*>(T[i - 2]) : nullptr;
      TExprWord* right = i + 2 < T.Count() && T[i + 2]->VarType() == TVarType::vtString ? T[i + 2] : nullptr;
      if (defining) {
        std::unique_ptr<TSimpleStringFunction> bound;
        // The bound copy keeps the varying kind, so that Fold does not turn a function whose
        // result can change into a constant.
        if (defining->CanVary())
          bound = std::make_unique<TVaryingStringFunction>(defining->Name(), defining->Description(),
                                                           defining->StringFunc(), left, right);
        else
          bound = std::make_unique<TSimpleStringFunction>(defining->Name(), defining->Description(),
                                                          defining->StringFunc(), left, right);
        T.SetItem(i - 2, KeepConstant(std::move(bound)));
        // Removes the bracket, the strings, the comma and the closing bracket: 5 words for
        // pos('a','b') and 3 when there is a single string. The bound word at i - 2 stands for the
        // whole call.
        T.DeleteRange(i - 1, right ? 5 : 3);
      } else if (right) {
        // For 'a' = 'b' the middle word gives the comparison its name. The new word takes the
        // place of the left string and the two words after it go.
        auto comparison = std::make_unique<TLogicalStringOper>(T[i + 1]->Name(), left, right);
        T.SetItem(i, KeepConstant(std::move(comparison)));
        T.DeleteRange(i + 1, 2);
      }
    }
  }

  // Builds the words from AFrom to before ATo into a record of their own.
  std::unique_ptr<TExpressionRec> MakeSubTree(const TWordSpan& AList, int AFrom, int ATo, int ANesting) {
    // A single word (most often an operand) is a leaf at once.
    if (ATo - AFrom == 1 && ANesting + 1 <= kMaxNesting) return MakeLeaf(AList[AFrom]);
    // Each subtree counts one level deeper, which bounds the recursion between MakeTree and this
    // method at kMaxNesting.
    return MakeTree(AList.Part(AFrom, ATo), ANesting + 1);
  }

  static void PutArgument(TExpressionRec& ARec, int& ASlot, std::unique_ptr<TExpressionRec> AArg) {
    // The caller advances the slot itself; the test here stops a write past the end of ArgList.
    if (ASlot >= MaxArg) RaiseTooManyArguments();
    ARec.ArgList[static_cast<std::size_t>(ASlot)] = std::move(AArg);
  }

  // The record of a list of one word.
  std::unique_ptr<TExpressionRec> MakeLeaf(TExprWord* w) {
    // A word without an operation cannot be evaluated by itself, so it is a syntax error as an
    // operand.
    if (!w->DoubleFunc()) RaiseSyntaxError(FText);
    auto record = std::make_unique<TExpressionRec>();
    record->ExprWord = w;
    record->Oper = w->DoubleFunc();
    if (w->isVariable()) {
      // For an operand the record carries the address of the value in its first slot, from where
      // Link copies it to the parent. A function without arguments has no such address and is
      // computed when the chain runs.
      record->Args[0] = w->AsPointer();
      if (!record->Args[0]) throw EParserException(std::string(kPrefix) + w->Name() + " has no numeric value");
    }
    return record;
  }

  std::unique_ptr<TExpressionRec> MakeTree(TWordSpan L, int ANesting) {
    if (ANesting > kMaxNesting) throw EParserException(std::string(kPrefix) + "Expression is nested too deeply");
    L.EraseExtraBrackets(FClosing, FOpen);
    const int count = L.Count();
    if (count == 1) return MakeLeaf(L[0]);

    std::unique_ptr<TExpressionRec> current;
    int s = 0;
    // Each round forms one operation and makes it the first argument of the next, so operators of
    // equal rank group from the left. For "a - b - c" the first round builds a - b and the second
    // subtracts c from it.
    for (;;) {
      auto record = std::make_unique<TExpressionRec>();
      int slot = 0;
      const bool continued = current != nullptr;
      if (current) record->ArgList[slot++] = std::move(current);

      const int p = L.NextOper(s);
      // Several words without an operation between them form no expression; NextOper returns the
      // count when it finds none.
      if (p == count) RaiseSyntaxError(FText);
      TExprWord* o = L[p];
      if (!o->DoubleFunc()) RaiseSyntaxError(FText);
      record->ExprWord = o;
      record->Oper = o->DoubleFunc();
      const bool isFunction = !o->IsOper();

      int e;
      if (isFunction) {
        // A function takes only its bracketed arguments: nothing may stand before it.
        if (continued || p > s) RaiseSyntaxError(FText);
        // q looks for the closing bracket while b marks the last bracket or comma passed. For "max
        // ( a , b )" the comma at 3 ends the argument from 2 to 3, and the closing bracket at 5
        // ends the one from 4 to 5. Commas inside inner brackets have a depth above 1 and are left
        // to the subtree.
        int q = p + 1;
        int b = p + 1;
        int depth = q < count && IsKind(L[q], TVarType::vtLeftBracket) ? 1 : 0;
        while (q < count - 1 && depth != 0) {
          ++q;
          if (IsKind(L[q], TVarType::vtLeftBracket)) {
            ++depth;
          } else if (IsKind(L[q], TVarType::vtRightBracket)) {
            --depth;
          } else if (IsKind(L[q], TVarType::vtComma) && depth == 1) {
            PutArgument(*record, slot, MakeSubTree(L, b + 1, q, ANesting));
            ++slot;
            b = q;
          }
        }
        PutArgument(*record, slot, MakeSubTree(L, b + 1, q, ANesting));
        e = q;
      } else {
        // Words before the operator are its left operand. A prefix operator has none, and in later
        // rounds the operand is already in the first slot.
        if (p > s) {
          PutArgument(*record, slot, MakeSubTree(L, s, p, ANesting));
          ++slot;
        }
        e = p;
      }

      // The right operand runs up to the next operator that binds no tighter than this one.
      const int precedence = PrecedenceOf(o);
      // In "a + b * c" the search from "+" passes "*", since 30 is less than 40, so b * c becomes
      // the right operand. In "a * b + c" it stops at "+", and the product is complete.
      int t = e;
      do {
        t = L.NextOper(t + 1);
      } while (t != count && PrecedenceOf(L[t]) < precedence);
      // A postfix operator such as "!" has no words up to the next operator, so no further
      // argument is added.
      if (t > e + 1) {
        // Words directly after a function's closing bracket belong to nothing.
        if (isFunction) RaiseSyntaxError(FText);
        PutArgument(*record, slot, MakeSubTree(L, e + 1, t, ANesting));
      }
      current = std::move(record);
      s = t;
      if (s == count) return current;
    }
  }

  // Every record needs its first NFunctionArg slots; arguments beyond them are dropped.
  static void CheckArguments(TExpressionRec* ARoot) {
    // An explicit list replaces recursion, because a long sum such as a+b+c+... makes a tree as
    // deep as it has operators, and kMaxNesting does not limit that.
    std::vector<TExpressionRec*> pending = Walk(ARoot);
    while (!pending.empty()) {
      TExpressionRec* record = pending.back();
      pending.pop_back();
      const int n = record->ExprWord->NFunctionArg();
      for (int k = 0; k < MaxArg; ++k) {
        auto& child = record->ArgList[static_cast<std::size_t>(k)];
        if (k < n) {
          if (!child) RaiseTooFewArguments();
          pending.push_back(child.get());
        } else {
          child.reset();
        }
      }
    }
  }

  // Post-order: each record after its arguments. Operand records give their value address to the
  // slot and are freed; the others join the chain and give the address of their Res.
  static TExpressionChain Link(std::unique_ptr<TExpressionRec> ARoot) {
    TExpressionChain chain;
    // A formula that is a single operand has no operation to pass its address to, so the operand's
    // record itself becomes the chain.
    if (ARoot->ExprWord->isVariable()) {
      chain.Append(std::move(ARoot));
      return chain;
    }
    // One record on the way down: next is the argument to visit next, and parent with slot tells
    // where the result address has to go. The root has no parent and slot -1.
    struct Frame {
      TExpressionRec* record;
      int next;
      TExpressionRec* parent;
      int slot;
    };
    std::vector<Frame> stack = Walk(Frame{ARoot.get(), 0, nullptr, -1});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      TExpressionRec* record = frame.record;
      const int n = record->ExprWord->NFunctionArg();
      if (frame.next < n) {
        // What is needed from the frame is taken before push_back, which may move the stack's
        // storage and leave the reference dangling.
        const int k = frame.next++;
        auto& child = record->ArgList[static_cast<std::size_t>(k)];
        if (child->ExprWord->isVariable()) {
          record->Args[static_cast<std::size_t>(k)] = child->Args[0];
          child.reset();
        } else {
          stack.push_back({child.get(), 0, record, k});
        }
        continue;
      }
      TExpressionRec* parent = frame.parent;
      const int slot = frame.slot;
      stack.pop_back();
      // Takes the record out of its parent's slot, or out of ARoot for the last one. By now its
      // own arguments have been linked, so it can join the chain behind them.
      std::unique_ptr<TExpressionRec> owned =
          parent ? std::move(parent->ArgList[static_cast<std::size_t>(slot)]) : std::move(ARoot);
      for (auto& extra : owned->ArgList) extra.reset();
      // Only the owning pointer moves, not the record, so the address of Res stays valid. For "a +
      // b * c" the product comes first and the sum's second argument points at its Res.
      if (parent) parent->Args[static_cast<std::size_t>(slot)] = &owned->Res;
      chain.Append(std::move(owned));
    }
    return chain;
  }

  // Replaces every part that cannot vary by a constant computed once.
  void Fold(std::unique_ptr<TExpressionRec>& ARoot) {
    // Whether each record can vary, found after its arguments: the arguments' answers are the
    // last ones on `answers` when their record is reached. Kept sorted by record for the second
    // walk.
    std::vector<std::pair<const TExpressionRec*, bool>> varying;
    varying.reserve(kRoom);
    {
      struct Frame {
        TExpressionRec* record;
        int next;
      };
      std::vector<Frame> stack = Walk(Frame{ARoot.get(), 0});
      std::vector<bool> answers;
      answers.reserve(kRoom);
      while (!stack.empty()) {
        Frame& frame = stack.back();
        const int n = frame.record->ExprWord->NFunctionArg();
        if (frame.next < n) {
          TExpressionRec* child = frame.record->ArgList[static_cast<std::size_t>(frame.next++)].get();
          stack.push_back({child, 0});
          continue;
        }
        // A record can vary if its own word can or if one of its arguments can, so a single random
        // makes the operations above it vary too.
        bool v = frame.record->ExprWord->CanVary();
        // The arguments were answered just before and lie at the end of the list in order. With n
        // = 2 they are the last two entries; they are removed and replaced by the one answer for
        // this record.
        for (int k = 0; k < n; ++k) v = v || answers[answers.size() - static_cast<std::size_t>(n - k)];
        answers.resize(answers.size() - static_cast<std::size_t>(n));
        answers.push_back(v);
        varying.emplace_back(frame.record, v);
        stack.pop_back();
      }
      std::sort(varying.begin(), varying.end());
    }
    auto canVary = [&varying](const TExpressionRec* record) {
      // False sorts before true, so searching for the record paired with false lands on its entry
      // whichever answer it holds.
      auto it = std::lower_bound(varying.begin(), varying.end(), std::make_pair(record, false));
      return it != varying.end() && it->first == record && it->second;
    };
    // The list holds slots instead of records, so that a folded record can be put where the old
    // one was, be it the root or an argument.
    std::vector<std::unique_ptr<TExpressionRec>*> pending = Walk(&ARoot);
    while (!pending.empty()) {
      std::unique_ptr<TExpressionRec>& slot = *pending.back();
      pending.pop_back();
      TExpressionRec* record = slot.get();
      // A varying record stays, but its arguments may still hold fixed parts: in x * (2 + 3) the
      // product is kept and the sum becomes 5.
      if (canVary(record)) {
        const int n = record->ExprWord->NFunctionArg();
        for (int k = 0; k < n; ++k) pending.push_back(&record->ArgList[static_cast<std::size_t>(k)]);
        continue;
      }
      if (record->ExprWord->isVariable()) continue;
      TExpressionChain part = Link(std::move(slot));
      // An error raised here ends the compilation. With optimizing on, a fixed part such as 1/0 is
      // thus reported when the formula is compiled, not when it is evaluated.
      const double value = EvaluateChain(part.First());
      std::unique_ptr<TDoubleConstant> constant;
      // The last record is the root of the part, so its kind is the kind of the result. A
      // comparison is kept as a boolean constant so that the fold does not turn it into a plain
      // number.
      if (part.Last()->ExprWord->VarType() == TVarType::vtBoolean)
        constant = std::make_unique<TBooleanConstant>("", value);
      else
        constant = std::make_unique<TDoubleConstant>("", value);
      // The folded record points at the constant's value, so the constant has to be owned by the
      // list, which outlasts this compilation.
      TDoubleConstant* kept = KeepConstant(std::move(constant));
      auto folded = std::make_unique<TExpressionRec>();
      folded->ExprWord = kept;
      folded->Oper = kept->DoubleFunc();
      folded->Args[0] = kept->AsPointer();
      slot = std::move(folded);
    }
  }

  TVocabulary& FWords;
  TOCollection<TExprWord>& FConstants;
  std::vector<int> FClosing, FOpen;  // room for EraseExtraBrackets, reused by every part
  const char FHexChar;
  const char FDecimSeparator;
  const bool FOptimize;
  // A view of the caller's text, which must stay alive until Run returns. It keeps the original
  // letter case for the error messages.
  const std::string_view FText;
};

}  // namespace

// ---- TCustomExpressionParser --------------------------------------------------------------------

TCustomExpressionParser::TCustomExpressionParser(TParserSeparators ASeparators)
    : FDecimSeparator(ASeparators.DecimSeparator), FArgSeparator(ASeparators.ArgSeparator) {
  // The two separators must differ, or a number could not be told from an argument list. Here the
  // argument separator wins: if both are ",", the decimal separator becomes ".".
  if (FDecimSeparator == FArgSeparator) FDecimSeparator = FDecimSeparator == ',' ? '.' : ',';
}

TCustomExpressionParser::~TCustomExpressionParser() = default;

void TCustomExpressionParser::SetDecimSeparator(char AValue) {
  FDecimSeparator = AValue;
  // The setters call each other to keep the separators apart. The replacement differs from the
  // value just set, so the exchange ends after one step: setting "," while it separates arguments
  // moves those to ";".
  if (AValue == FArgSeparator) SetArgSeparator(AValue == ',' ? ';' : ',');
}

void TCustomExpressionParser::SetArgSeparator(char AValue) {
  // The word for the separator is found under its old character, so it is replaced before
  // FArgSeparator changes.
  ReplaceFunction(std::string(1, FArgSeparator), std::make_unique<TComma>(std::string(1, AValue)));
  FArgSeparator = AValue;
  if (AValue == FDecimSeparator) SetDecimSeparator(FDecimSeparator == ',' ? '.' : ',');
}

int TCustomExpressionParser::AddExpression(std::string_view AnExpression) {
  if (AnExpression.empty()) return -1;
  // If compiling throws, the assignment does not take place and the formula held before stays in
  // use. CurrentRec and LastRec only borrow records that FOwnChain owns.
  FOwnChain = CompileExpression(AnExpression);
  CurrentRec = FOwnChain.First();
  LastRec = FOwnChain.Last();
  return 0;
}

void TCustomExpressionParser::ClearExpressions() {
  FOwnChain = TExpressionChain();
  // The records have just been freed, so the borrowed pointers to them are cleared too.
  CurrentRec = nullptr;
  LastRec = nullptr;
}

double TCustomExpressionParser::Evaluate(std::string_view AnExpression) {
  if (AnExpression.empty()) return kNaN;
  AddExpression(AnExpression);
  return EvaluateCurrent();
}

double TCustomExpressionParser::EvaluateCurrent() { return EvaluateChain(CurrentRec); }

TExpressionChain TCustomExpressionParser::CompileExpression(std::string_view AnExpression) {
  // The compiler works directly on this evaluator's lists and settings. The returned chain points
  // at words and values kept in those lists, so they must live as long as the chain.
  Compiler compiler(WordsList, ConstantsList, FHexChar, FDecimSeparator, FOptimize, AnExpression);
  return compiler.Run();
}

// Ownership passes to the vocabulary only if it accepts the word. A refused word is freed when
// this method returns false.
bool TCustomExpressionParser::AddWord(std::unique_ptr<TExprWord> AWord) {
  if (!WordsList.Add(AWord.get())) return false;
  (void)AWord.release();
  return true;
}

void TCustomExpressionParser::CheckSameArgumentCount(const TExprWord* OldWord, const TExprWord* NewWord) {
  // Compiled records were given as many arguments as the old word takes, so a word with another
  // count would not match their slots.
  if (OldWord->NFunctionArg() != NewWord->NFunctionArg())
    throw std::runtime_error(std::string(kPrefix) + "Cannot replace variable/function NFuntionArg doesn't match");
}

void TCustomExpressionParser::CheckSubstitution(const TExpressionChain& AChain, TExprWord* OldWord,
                                                TExprWord* NewWord) {
  PDouble oldValue = OldWord->AsPointer();
  PDouble newValue = NewWord->AsPointer();
  // A compiled expression that reads the old word's value needs a value in its place.
  for (PExpressionRec r = AChain.First(); r; r = r->Next) {
    // Two uses need a value: a record of the old word itself when the new word is a variable, and
    // a slot that holds the address of the old value. A record of the old word also needs an
    // operation from the new one.
    bool usesValue = r->ExprWord == OldWord && NewWord->isVariable();
    for (PDouble arg : r->Args) usesValue = usesValue || (oldValue && arg == oldValue);
    if ((usesValue && !newValue) || (r->ExprWord == OldWord && !NewWord->DoubleFunc()))
      throw std::runtime_error(std::string(kPrefix) + "Cannot replace variable/function " + OldWord->Name() +
                               ": compiled expressions use its value");
  }
}

void TCustomExpressionParser::SubstituteInChain(TExpressionChain& AChain, TExprWord* OldWord, TExprWord* NewWord) {
  PDouble oldValue = OldWord->AsPointer();
  PDouble newValue = NewWord->AsPointer();
  for (PExpressionRec r = AChain.First(); r; r = r->Next) {
    if (r->ExprWord == OldWord) {
      r->ExprWord = NewWord;
      r->Oper = NewWord->DoubleFunc();
      if (NewWord->isVariable()) r->Args[0] = newValue;
    }
    // Without this test a null address would match slots that hold no operand and change them as
    // well.
    if (oldValue)
      for (PDouble& arg : r->Args)
        if (arg == oldValue) arg = newValue;
  }
}

// Bound string functions keep pointers to the words of their arguments, and they live in the
// constants list, out of reach of the walk over the chains.
void TCustomExpressionParser::SubstituteInConstants(TExprWord* OldWord, TExprWord* NewWord) {
  for (int k = 0; k < ConstantsList.Count(); ++k)
    if (auto* bound = dynamic_cast<TSimpleStringFunction*>(ConstantsList[k])) bound->ReplaceArg(OldWord, NewWord);
}

void TCustomExpressionParser::SubstituteWord(TExprWord* OldWord, TExprWord* NewWord) {
  // Both checks come before the first change, so a refused replacement leaves the compiled formula
  // as it was.
  CheckSameArgumentCount(OldWord, NewWord);
  CheckSubstitution(FOwnChain, OldWord, NewWord);
  SubstituteInChain(FOwnChain, OldWord, NewWord);
  SubstituteInConstants(OldWord, NewWord);
}

void TCustomExpressionParser::AddReplaceExprWord(std::unique_ptr<TExprWord> AExprWord) {
  if (TExprWord* old = WordsList.Find(AExprWord->Name())) {
    // Redirects the compiled formulas while the old word still exists, since its value address is
    // what they are searched for. Taking it out afterwards frees the name for the new word.
    SubstituteWord(old, AExprWord.get());
    WordsList.TakeOut(old);  // an own word is freed here; a shared one is hidden
  }
  AddWord(std::move(AExprWord));
}

void TCustomExpressionParser::DefineVariable(std::string_view AVarName, double& AValue) {
  AddReplaceExprWord(std::make_unique<TDoubleVariable>(AVarName, AValue));
}

void TCustomExpressionParser::DefineStringVariable(std::string_view AVarName, std::string& AValue) {
  AddReplaceExprWord(std::make_unique<TStringVariable>(AVarName, AValue));
}

void TCustomExpressionParser::DefineFunction(std::string_view AFunctName, std::string_view ADescription,
                                             TDoubleFunc AFuncAddress, int NArguments) {
  // An operation is demanded at definition, because MakeLeaf and MakeTree report a word without
  // one as a syntax error in the formula.
  if (!AFuncAddress) throw std::invalid_argument("DefineFunction needs an operation");
  AddReplaceExprWord(std::make_unique<TFunction>(AFunctName, ADescription, AFuncAddress, NArguments));
}

void TCustomExpressionParser::DefineStringFunction(std::string_view AFunctName, std::string_view ADescription,
                                                   TStringFunc AFuncAddress) {
  if (!AFuncAddress) throw std::invalid_argument("DefineStringFunction needs a string function");
  // The word is defined without arguments. BindStrings makes a bound copy for each call in a
  // formula and leaves this one as the pattern.
  AddReplaceExprWord(std::make_unique<TSimpleStringFunction>(AFunctName, ADescription, AFuncAddress, nullptr, nullptr));
}

// A null AFunction removes the old word from use, and an unknown OldName turns the call into a
// plain addition. When both exist, compiled formulas are redirected before the old word is taken
// out.
void TCustomExpressionParser::ReplaceFunction(std::string_view OldName, std::unique_ptr<TExprWord> AFunction) {
  TExprWord* old = WordsList.Find(LowerAscii(OldName));
  const bool found = old != nullptr;
  if (found) {
    if (AFunction) {
      SubstituteWord(old, AFunction.get());
      WordsList.TakeOut(old);
    } else if (std::unique_ptr<TExprWord> own = WordsList.TakeOut(old)) {
      // Compiled expressions may still compute with it: keep it, out of the vocabulary (a
      // shared word stays where it is, hidden from this evaluator).
      ConstantsList.Insert(ConstantsList.Count(), own.release());
    }
  }
  if (!AFunction) return;
  TExprWord* word = AFunction.get();
  if (WordsList.Add(word)) {
    AFunction.release();
  } else if (found) {
    // Its name is taken, but compiled expressions now use it.
    ConstantsList.Insert(ConstantsList.Count(), word);
    AFunction.release();
  }
}

// The pointers are borrowed from the vocabulary and are valid only while the words stay in it.
void TCustomExpressionParser::GetGeneratedVars(std::vector<TGeneratedVariable*>& AList) const {
  AList.clear();
  for (int k = 0; k < WordsList.Count(); ++k)
    if (auto* variable = dynamic_cast<TGeneratedVariable*>(WordsList[k])) AList.push_back(variable);
}

void TCustomExpressionParser::GetFunctionNames(std::vector<std::string>& AList) const {
  for (int k = 0; k < WordsList.Count(); ++k) {
    const TExprWord* word = WordsList[k];
    // Words without a description are not listed, and the entries are added to what AList already
    // holds.
    if (word->Description().empty()) continue;
    std::string entry = word->Name();
    // Shows the number of arguments by separators: with ";" max becomes "max(;)" and a function of
    // one argument ends in "()".
    if (word->NFunctionArg() > 0)
      entry += "(" + std::string(static_cast<std::size_t>(word->NFunctionArg() - 1), FArgSeparator) + ")";
    AList.push_back(std::move(entry));
  }
}

std::string TCustomExpressionParser::GetFunctionDescription(std::string_view AFunction) const {
  // Cuts the name at the bracket, so the entries built by GetFunctionNames can be passed in as
  // they are. Without a bracket the whole text is the name.
  std::string_view name = AFunction.substr(0, AFunction.find('('));
  const TExprWord* word = WordsList.Find(name);
  return word ? word->Description() : std::string();
}

// ---- TExpressionParser --------------------------------------------------------------------------

TExpressionParser::TExpressionParser(TParserSeparators ASeparators) : TCustomExpressionParser(ASeparators) {
  // Called here, not from the base constructor, so that this class's vocabulary is the one filled.
  FillWordsList();
}

TExpressionParser::~TExpressionParser() = default;

namespace {

using WordSink = std::function<void(std::unique_ptr<TExprWord>)>;

// The standard vocabulary without its one constant (pi, whose value a formula may assign and
// which is therefore each evaluator's own), in the order the words are added.
void AddStandardWords(char AArgSeparator, const WordSink& AAdd) {
  // The tag carries no data; its type tells the generic lambda which word class to create.
  auto oper = [&](auto tag, std::string_view name, TDoubleFunc f, int n, int prec) {
    using W = typename decltype(tag)::type;
    AAdd(std::make_unique<W>(name, f, n, TWordForm::Operator, prec));
  };
  auto function = [&](auto tag, std::string_view name, std::string_view descr, TDoubleFunc f, int n) {
    using W = typename decltype(tag)::type;
    AAdd(std::make_unique<W>(name, descr, f, n));
  };
  constexpr std::type_identity<TFunction> plain{};
  constexpr std::type_identity<TBooleanFunction> boolean{};
  constexpr std::type_identity<TVaryingFunction> varying{};

  AAdd(std::make_unique<TLeftBracket>("("));
  AAdd(std::make_unique<TRightBracket>(")"));
  AAdd(std::make_unique<TComma>(std::string(1, AArgSeparator)));

  // The last number is the precedence, and smaller binds tighter. Unary minus (10) comes before
  // the power (20), so -2^2 is 4, and equal ranks group from the left, so 2^3^2 is 64.
  oper(plain, "!", &FuncFactorial, 1, 10);
  oper(plain, "++", &FuncIncrement, 1, 5);
  oper(plain, "--", &FuncDecrement, 1, 5);
  oper(plain, "%", &FuncPercent, 1, 10);
  oper(plain, "-@", &FuncNegate, 1, 10);
  oper(plain, "+@", &FuncUnaryPlus, 1, 10);
  oper(plain, "^", &FuncPower, 2, 20);
  oper(plain, "^@", &FuncIntPower, 2, 20);
  oper(plain, "*", &FuncMultiply, 2, 30);
  oper(plain, "/", &FuncDivide, 2, 30);
  oper(plain, "div", &FuncIntDiv, 2, 30);
  oper(plain, "mod", &FuncMod, 2, 30);
  oper(plain, "+", &FuncAdd, 2, 40);
  oper(plain, "-", &FuncSubtract, 2, 40);
  oper(boolean, ">", &FuncGreater, 2, 50);
  oper(boolean, ">=", &FuncGreaterEq, 2, 50);
  oper(boolean, "<=", &FuncLessEq, 2, 50);
  oper(boolean, "<", &FuncLess, 2, 50);
  oper(boolean, "<>", &FuncUnequal, 2, 50);
  oper(boolean, "=", &FuncEqual, 2, 50);
  oper(boolean, "in", &FuncEqual, 2, 10);
  // Ranks below the comparisons, so "not a = b" negates the comparison.
  oper(boolean, "not", &FuncNot, 1, 60);
  // The three logical operators share one rank and are taken from left to right: 1 or 1 and 0 is
  // (1 or 1) and 0, which gives 0.
  oper(boolean, "or", &FuncOr, 2, 70);
  oper(boolean, "and", &FuncAnd, 2, 70);
  oper(boolean, "xor", &FuncXor, 2, 70);
  // Has the loosest rank here, so the whole of a + b on the right is computed before it is stored.
  oper(plain, ":=", &FuncAssign, 2, 200);

  // The varying kind keeps Fold from computing the draw once and reusing it as a constant.
  function(varying, "random", "random number between 0 and 1", &FuncRandom, 0);
  function(plain, "exp", "the value of e raised to the power of x", &FuncExp, 1);
  function(plain, "if", "if x=True(or 1) then y else z", &FuncIf, 3);
  function(varying, "randg", "draw from normal distrib. (mean=x, sd =y)", &FuncRandG, 2);
  function(plain, "sqr", "the square of a number (x*x)", &FuncSqr, 1);
  function(plain, "sqrt", "the square root of a number", &FuncSqrt, 1);
  function(plain, "abs", "absolute value", &FuncAbs, 1);
  function(plain, "round", "round to the nearest integer", &FuncRound, 1);
  function(plain, "trunc", "truncates a real number to an integer", &FuncTrunc, 1);
  function(plain, "ln", "natural logarithm of x", &FuncLn, 1);
  function(plain, "log10", "logarithm base 10 of x", &FuncLog10, 1);
  function(plain, "logN", "logarithm base x of y", &FuncLogN, 2);
  function(plain, "power", "power: x^y", &FuncPower, 2);
  function(plain, "pow", "power: x^y", &FuncPower, 2);
  function(plain, "intpower", "integer power: x^y", &FuncIntPower, 2);
  function(plain, "max", "the maximum of both arguments", &FuncMax, 2);
  function(plain, "min", "the minimum of both arguments", &FuncMin, 2);
  function(plain, "sin", "sine of an angle in rad", &FuncSin, 1);
  function(plain, "cos", "cosine of an angle in rad", &FuncCos, 1);
  function(plain, "tan", "tangent of an angle in rad", &FuncTan, 1);
  function(plain, "arcsin", "inverse sine in rad", &FuncArcSin, 1);
  function(plain, "arccos", "inverse cosine in rad", &FuncArcCos, 1);
  function(plain, "arctan2", "inverse tangent (x/y) in rad", &FuncArcTan2, 2);
  function(plain, "arctan", "inverse tangent (x/y) in rad", &FuncArcTan, 1);
  function(plain, "sinh", "hyperbolic sine of an angle in rad", &FuncSinh, 1);
  function(plain, "cosh", "hyperbolic sine of an angle in rad", &FuncCosh, 1);
  function(plain, "tanh", "hyperbolic tangent of an angle in rad", &FuncTanh, 1);
  function(plain, "arcsinh", "inverse sine in rad", &FuncArcSinh, 1);
  function(plain, "arccosh", "inverse hyperbolic cosine in rad", &FuncArcCosh, 1);
  function(plain, "arctanh", "inverse hyperbolic tangent in rad", &FuncArcTanh, 1);
  function(plain, "degtorad", "conversion of degrees to radians", &FuncDegToRad, 1);
  function(plain, "radtodeg", "conversion of rad to degrees", &FuncRadToDeg, 1);

  AAdd(std::make_unique<TSimpleStringFunction>("pos", "Position in of substring in string", &detail::StringPos, nullptr,
                                               nullptr));
}

// The words that switching to the C style (AValue true) or back to the standard style puts in
// place of others: the name taken out and the word put in.
std::vector<std::pair<std::string_view, std::unique_ptr<TExprWord>>> StyleWords(bool AValue) {
  auto oper = [](auto tag, std::string_view name, TDoubleFunc f, int n, int prec) {
    using W = typename decltype(tag)::type;
    return std::unique_ptr<TExprWord>(std::make_unique<W>(name, f, n, TWordForm::Operator, prec));
  };
  auto function = [](std::string_view name, std::string_view descr, TDoubleFunc f, int n) {
    return std::unique_ptr<TExprWord>(std::make_unique<TFunction>(name, descr, f, n));
  };
  constexpr std::type_identity<TFunction> plain{};
  constexpr std::type_identity<TBooleanFunction> boolean{};
  std::vector<std::pair<std::string_view, std::unique_ptr<TExprWord>>> words;
  auto put = [&](std::string_view old, std::unique_ptr<TExprWord> word) { words.emplace_back(old, std::move(word)); };
  if (AValue) {
    // The order matters, as some names change hands. "!" must leave as the factorial before "not"
    // takes it over, "%" before "mod" does, and "=" before ":=" does.
    put("!", function("fact", "factorial", &FuncFactorial, 1));
    put("div", function("div", "integer division", &FuncIntDiv, 2));
    put("%", function("perc", "percentage", &FuncPercent, 1));
    put("mod", oper(plain, "%", &FuncMod, 2, 30));
    put("or", oper(boolean, "||", &FuncOr, 2, 70));
    put("and", oper(boolean, "&&", &FuncAnd, 2, 70));
    put("=", oper(boolean, "==", &FuncEqual, 2, 50));
    put(":=", oper(plain, "=", &FuncAssign, 2, 200));
    put("<>", oper(boolean, "!=", &FuncUnequal, 2, 50));
    put("not", oper(boolean, "!", &FuncNot, 1, 60));
  } else {
    // Here too a name is vacated before it is reused: "!" becomes "not" before the factorial
    // returns to it, and likewise for "%" and "=".
    put("!", oper(boolean, "not", &FuncNot, 1, 60));
    put("fact", oper(plain, "!", &FuncFactorial, 1, 10));
    put("div", oper(plain, "div", &FuncIntDiv, 2, 30));
    put("%", oper(plain, "mod", &FuncMod, 2, 30));
    put("perc", oper(plain, "%", &FuncPercent, 1, 10));
    put("||", oper(boolean, "or", &FuncOr, 2, 70));
    put("&&", oper(boolean, "and", &FuncAnd, 2, 70));
    put("=", oper(plain, ":=", &FuncAssign, 2, 200));
    put("==", oper(boolean, "=", &FuncEqual, 2, 50));
    put("!=", oper(boolean, "<>", &FuncUnequal, 2, 50));
  }
  return words;
}

// Only evaluators with this argument separator can use the shared lists, because the separator is
// itself a word in them.
constexpr char kSharedArgSeparator = ';';

// The standard words of one style with ";" between arguments, built on first use and kept (never
// freed) for every evaluator of the process.
const TSharedWords& SharedWords(bool ACStyle) {
  // Both lists are built on the first call, whichever style is asked for: index 0 is the standard
  // style, 1 the C style. Initialization of a local static runs once even when several threads
  // arrive together.
  static const TSharedWords* const lists[2] = {
      [] {
        auto list = std::make_unique<TExpressList>(80);
        AddStandardWords(kSharedArgSeparator, [&list](std::unique_ptr<TExprWord> w) {
          if (list->Add(w.get())) (void)w.release();
        });
        return new TSharedWords(std::move(list));
      }(),
      [] {
        auto list = std::make_unique<TExpressList>(80);
        AddStandardWords(kSharedArgSeparator, [&list](std::unique_ptr<TExprWord> w) {
          if (list->Add(w.get())) (void)w.release();
        });
        // What SetCStyle(true) does to a fresh evaluator, done once.
        for (auto& [old, word] : StyleWords(true)) {
          int index = 0;
          // The old word is removed before the new one is added, so that a name used in both
          // styles is free. No formula has been compiled with this list yet, so nothing needs
          // redirecting.
          if (list->Search(LowerAscii(old), index)) list->AtFree(index);
          if (list->Add(word.get())) (void)word.release();
        }
        return new TSharedWords(std::move(list));
      }()};
  return *lists[ACStyle ? 1 : 0];
}

}  // namespace

void TExpressionParser::FillWordsList() {
  // With the common separator the evaluator refers to the process-wide words and stores only its
  // own additions. With another separator it builds a full set for itself.
  if (FArgSeparator == kSharedArgSeparator) {
    WordsList.SetShared(&SharedWords(false));
  } else {
    AddStandardWords(FArgSeparator, [this](std::unique_ptr<TExprWord> w) { AddWord(std::move(w)); });
  }
  AddWord(std::make_unique<TConstant>("pi", "pi = 3.1415926535897932385", 3.141592653589793));
}

const TExpressionParser::TExpressionEntry& TExpressionParser::Entry(int AIndex) const {
  // The range check for the methods that take an index. An index of -1, meaning no current
  // formula, is refused here as well.
  if (AIndex < 0 || AIndex >= ExpressionCount()) throw EListError(AIndex);
  return Expressions[static_cast<std::size_t>(AIndex)];
}

int TExpressionParser::AddExpression(std::string_view AnExpression) {
  if (AnExpression.empty()) {
    SetCurrentIndex(-1);
    return -1;
  }
  for (int k = 0; k < ExpressionCount(); ++k) {
    // A text that differs only in ASCII letter case is treated as the same formula, since
    // compiling lowers the letters anyway. The existing index is returned and nothing is compiled.
    if (EqualsIgnoringAsciiCase(Expressions[static_cast<std::size_t>(k)].Text, AnExpression)) {
      SetCurrentIndex(k);
      return k;
    }
  }
  // Compiled before the entry is added, so a formula that fails leaves the list and the current
  // index unchanged.
  TExpressionChain chain = CompileExpression(AnExpression);
  Expressions.push_back(TExpressionEntry{std::string(AnExpression), std::move(chain)});
  SetCurrentIndex(ExpressionCount() - 1);
  return FCurrentIndex;
}

void TExpressionParser::ClearExpressions() {
  // Frees the formulas but not the words and constants collected for them, which stay in their
  // lists.
  Expressions.clear();
  FCurrentIndex = -1;
  CurrentRec = nullptr;
  LastRec = nullptr;
}

void TExpressionParser::SetCurrentIndex(int AValue) {
  if (AValue == -1) {
    CurrentRec = LastRec = nullptr;
  } else {
    // Entry throws for an index out of range before the current formula is changed.
    const TExpressionEntry& entry = Entry(AValue);
    CurrentRec = entry.Chain.First();
    LastRec = entry.Chain.Last();
  }
  FCurrentIndex = AValue;
}

std::string TExpressionParser::CurrentExpressionText() const { return Entry(FCurrentIndex).Text; }

void TExpressionParser::SubstituteWord(TExprWord* OldWord, TExprWord* NewWord) {
  CheckSameArgumentCount(OldWord, NewWord);
  // Checks every expression before any is changed, so that a refusal leaves them all as they were.
  for (const auto& entry : Expressions) CheckSubstitution(entry.Chain, OldWord, NewWord);
  for (auto& entry : Expressions) SubstituteInChain(entry.Chain, OldWord, NewWord);
  SubstituteInConstants(OldWord, NewWord);
}

bool TExpressionParser::IsBooleanResult(int AIndex) const {
  PExpressionRec last = Entry(AIndex).Chain.Last();
  // The last record in the chain is the outermost operation, so its word tells the kind of the
  // whole result.
  return last && last->ExprWord->VarType() == TVarType::vtBoolean;
}

double TExpressionParser::GetResults(int AIndex) {
  // A negative index, such as the one AddExpression returns for an empty text, gives NaN, while an
  // index past the end throws EListError.
  if (AIndex < 0) return kNaN;
  const TExpressionEntry& entry = Entry(AIndex);
  CurrentRec = entry.Chain.First();
  LastRec = entry.Chain.Last();
  return EvaluateCurrent();
}

std::string TExpressionParser::GetAsString(int AIndex) {
  const double v = GetResults(AIndex);
  if (AIndex >= 0 && IsBooleanResult(AIndex)) {
    // Only values near 0 and 1 are shown as words. The logical operators work on bits, so "1 or 2"
    // is boolean but yields 3, and that is printed as a number.
    if (v > -0.1 && v < 0.1) return "False";
    if (v > 0.9 && v < 1.1) return "True";
  }
  return FormatGeneral10(v, FDecimSeparator);
}

bool TExpressionParser::GetAsBoolean(int AIndex) {
  const double v = GetResults(AIndex);
  if (AIndex < 0 || !IsBooleanResult(AIndex))
    throw EParserException(std::string(kPrefix) + "Expression is not boolean");
  // Any result not close to zero counts as true, so the 3 from "1 or 2" is true.
  return !(v > -0.1 && v < 0.1);
}

std::string TExpressionParser::GetAsHexadecimal(int AIndex) {
  const double v = GetResults(AIndex);
  // The result is rounded to an integer first. NaN, also from a negative index, and values beyond
  // 64 bits throw EInvalidOp there.
  return std::string(1, FHexChar) + UpperHex(Round(v));
}

std::string TExpressionParser::GetExpression(int AIndex) const { return Entry(AIndex).Text; }

int TExpressionParser::GetExprSize(int AIndex) const {
  if (AIndex < 0) return 0;
  int size = 0;
  // Counts operations. Link frees the records of operands, so the test matters for a formula that
  // is a single operand: its chain has one record and the size is 0.
  for (PExpressionRec r = Entry(AIndex).Chain.First(); r; r = r->Next)
    if (!r->ExprWord->isVariable()) ++size;
  return size;
}

// ---- TCStyleParser ------------------------------------------------------------------------------

TCStyleParser::TCStyleParser(TParserSeparators ASeparators) : TExpressionParser(ASeparators) { SetCStyle(true); }

void TCStyleParser::SetCStyle(bool AValue) {
  if (AValue == FCStyle) return;
  FCStyle = AValue;
  // Exchanging the shared list is the short way. When that is not possible, the words are replaced
  // one by one, which also redirects formulas already compiled.
  if (SwitchSharedWords(AValue)) return;
  for (auto& [old, word] : StyleWords(AValue)) ReplaceFunction(old, std::move(word));
}

bool TCStyleParser::SwitchSharedWords(bool AValue) {
  // Applies only if this evaluator still uses the shared list of the other style with none of its
  // words hidden. Otherwise its vocabulary has been changed and swapping the list would lose that.
  if (WordsList.Shared() != &SharedWords(!AValue) || !WordsList.HidesNothing()) return false;
  // Compiled formulas and kept constants point at the words they were read with.
  if (ExpressionCount() > 0 || ConstantsList.Count() > 0 || CurrentRec != nullptr) return false;
  // The names the two styles differ in, taken out or put in by either switch.
  static constexpr std::string_view kStyleNames[] = {
      "!", "div", "%", "mod", "or", "and", "=", ":=", "<>", "not", "fact", "perc", "||", "&&", "==", "!="};
  if (WordsList.Own().Count() > 0)
    for (std::string_view name : kStyleNames)
      if (WordsList.Own().Find(name) != nullptr) return false;
  WordsList.SetShared(&SharedWords(AValue));
  return true;
}

}  // namespace apit8::grades
