/*
 * Implements fixed-point grades and the variant cells built on them. Grade operators work on
 * ten-thousandths in 128 bits, round where a quotient is needed, and pass the result through
 * `checked` before it returns to 64 bits. Cell operators settle empty operands first, then pairs
 * of texts or whole numbers where these have a rule of their own, and otherwise convert both sides
 * with `asGrade` and let Grade do the work. That conversion is where a text that is no number
 * raises its error.
 */
#include "grades/ufcm4/GradeValue.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"

namespace apit8::grades {

namespace {

using i128 = __int128;

// The 128-bit argument holds the full sum or product of two 64-bit counts, so the range is tested
// on the true result and not on a wrapped one.
Grade checked(i128 ticks) {
  if (ticks > std::numeric_limits<std::int64_t>::max() || ticks < std::numeric_limits<std::int64_t>::min())
    throw EGradeOverflow();
  return Grade::fromTicks(static_cast<std::int64_t>(ticks));
}

// num / den rounded half away from zero.
i128 divideRounded(i128 num, i128 den) {
  if (den == 0) throw EGradeZeroDivide();
  const bool negative = (num < 0) != (den < 0);
  const i128 n = num < 0 ? -num : num;
  const i128 d = den < 0 ? -den : den;
  i128 q = n / d;
  // The rounding is done on magnitudes and the sign put back afterwards, which gives half away
  // from zero on both sides: 25 / 10 becomes 3 and -25 / 10 becomes -3.
  if ((n % d) * 2 >= d) ++q;
  return negative ? -q : q;
}

[[noreturn]] void notANumber(std::string_view text) {
  throw format::EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

// The engine's own number texts: the Brazilian record, whatever record the process holds.
const format::FormatSettings& commaSettings() { return format::brazilian(); }

}  // namespace

// --- Grade -----------------------------------------------------------------------------------

Grade Grade::fromInt(std::int64_t whole) { return checked(static_cast<i128>(whole) * kScale); }

Grade Grade::fromDouble(double value) {
  if (!std::isfinite(value)) throw EGradeOverflow();
  const double scaled = std::round(value * kScale);
  // The limit lies just below the largest 64-bit integer, about 9.22e18, so the cast that follows
  // is always defined.
  if (std::fabs(scaled) >= 9.2e18) throw EGradeOverflow();
  return Grade(static_cast<std::int64_t>(scaled));
}

bool Grade::tryParse(std::string_view raw, Grade& out) {
  const std::string text = format::Trim(raw);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  i128 whole = 0;
  std::size_t wholeDigits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++wholeDigits) {
    whole = whole * 10 + (text[i] - '0');
    // Stops long digit strings before the 128-bit count can overflow; a number this large could
    // not fit a Grade anyway.
    if (whole > i128(1) << 70) return false;
  }
  i128 fraction = 0;  // in ten-thousandths, with one more digit for the rounding
  std::size_t fractionDigits = 0;
  bool roundUp = false;
  if (i < text.size() && text[i] == ',') {
    ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fractionDigits) {
      if (fractionDigits < 4)
        fraction = fraction * 10 + (text[i] - '0');
      else if (fractionDigits == 4)
        roundUp = text[i] >= '5';
    }
  }
  if (i != text.size() || wholeDigits + fractionDigits == 0) return false;
  // Pads to four places: "7,5" has fraction 5, which becomes 5000 and gives 75000 ticks. "7,12345"
  // keeps 1234 and its fifth digit rounds up, giving 71235.
  for (std::size_t k = fractionDigits; k < 4; ++k) fraction *= 10;
  i128 ticks = whole * kScale + fraction + (roundUp ? 1 : 0);
  if (negative) ticks = -ticks;
  if (ticks > std::numeric_limits<std::int64_t>::max() || ticks < std::numeric_limits<std::int64_t>::min())
    return false;
  // `out` is written only on success; a failed parse leaves the caller's value as it was.
  out = Grade(static_cast<std::int64_t>(ticks));
  return true;
}

Grade Grade::parse(std::string_view text) {
  Grade g;
  if (!tryParse(text, g)) notANumber(text);
  return g;
}

std::string Grade::text() const {
  const bool negative = ticks_ < 0;
  // Negating in unsigned arithmetic also works for the lowest 64-bit value, which has no positive
  // counterpart.
  const std::uint64_t magnitude = negative ? std::uint64_t(0) - std::uint64_t(ticks_) : std::uint64_t(ticks_);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / kScale);
  std::uint64_t fraction = magnitude % kScale;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Leading zeros must be restored before trailing ones go: 0,05 has fraction 500, padded to
    // "0500" and trimmed to "05".
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += ',' + digits;
  }
  return out;
}

std::string Grade::format(std::string_view mask) const {
  return format::FormatFloat(mask, toDouble(), commaSettings());
}

Grade Grade::operator-() const { return checked(-static_cast<i128>(ticks_)); }

Grade operator+(Grade a, Grade b) { return checked(static_cast<i128>(a.ticks_) + b.ticks_); }

Grade operator-(Grade a, Grade b) { return checked(static_cast<i128>(a.ticks_) - b.ticks_); }

Grade operator*(Grade a, Grade b) {
  // The product carries the scale twice, so one is divided out: 7,5 * 0,5 is 75000 * 5000 / 10000
  // = 37500, or 3,75.
  return checked(divideRounded(static_cast<i128>(a.ticks_) * b.ticks_, Grade::kScale));
}

Grade operator/(Grade a, Grade b) {
  // Scaling the dividend first keeps the four decimals: 10 / 3 is 1000000000 / 30000, rounded to
  // 33333, or 3,3333.
  return checked(divideRounded(static_cast<i128>(a.ticks_) * Grade::kScale, b.ticks_));
}

Grade operator*(Grade a, std::int64_t b) { return checked(static_cast<i128>(a.ticks_) * b); }

Grade operator/(Grade a, std::int64_t b) { return checked(divideRounded(a.ticks_, b)); }

double arredondar(double x, int n) {
  const double f = std::pow(10.0, n);
  // Through its text with 15 significant digits ("%.15g"), read back: what passes for the
  // value's last digits in binary is cut off before rounding.
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, x * f, std::chars_format::general, 15);
  double y = 0;
  std::from_chars(text, written.ptr, y, std::chars_format::general);
  double r = std::trunc(y);
  // The fraction has the sign of `y`, hence the two tests: -24.5 goes to -25, just as 24.5 goes to
  // 25.
  const double fraction = y - r;
  if (fraction >= 0.5)
    r += 1;
  else if (fraction <= -0.5)
    r -= 1;
  return r / f;
}

// On the ten-thousandths themselves: the same result as arredondar(v, 1) for every grade, without
// the trip through a text.
Grade arredondar1(Grade v) { return checked(divideRounded(v.ticks(), 1000) * 1000); }

// --- Cell ------------------------------------------------------------------------------------

Cell Cell::ofInteger(std::int64_t value) {
  Cell c;
  c.kind_ = Kind::Integer;
  c.integer_ = value;
  return c;
}

Cell Cell::ofText(std::string value) {
  Cell c;
  c.kind_ = Kind::Text;
  c.text_ = std::move(value);
  return c;
}

bool Cell::isNoGrade() const {
  // A text "-1" does not count as no grade, although `asGrade` reads it as -1.
  return (kind_ == Kind::Number && number_.isNone()) || (kind_ == Kind::Integer && integer_ == -1);
}

Grade Cell::asGrade() const {
  switch (kind_) {
    case Kind::Empty:
      return Grade();
    case Kind::Number:
      return number_;
    case Kind::Integer:
      return Grade::fromInt(integer_);
    case Kind::Text: {
      std::string text = text_;
      // A point is taken as the decimal sign only when there is no comma, and only the first one
      // is replaced. "7.5" reads 7,5, while "1.234,5" keeps its point and fails to parse.
      if (text.find(',') == std::string::npos) {
        const std::size_t point = text.find('.');
        if (point != std::string::npos) text[point] = ',';
      }
      Grade g;
      if (!Grade::tryParse(text, g)) notANumber(text_);
      return g;
    }
  }
  return Grade();
}

std::string Cell::asString() const {
  switch (kind_) {
    case Kind::Empty:
      return {};
    case Kind::Number:
      return number_.text();
    case Kind::Integer:
      return std::to_string(integer_);
    case Kind::Text:
      return text_;
  }
  return {};
}

namespace {

bool bothWhole(const Cell& a, const Cell& b) {
  return a.kind() == Cell::Kind::Integer && b.kind() == Cell::Kind::Integer;
}

}  // namespace

Cell operator+(const Cell& a, const Cell& b) {
  if (a.isEmpty() || b.isEmpty()) return Cell();
  // Two texts are joined even when both look like numbers: "7" + "5" is "75", but the text "7"
  // plus the number 5 is 12.
  if (a.kind_ == Cell::Kind::Text && b.kind_ == Cell::Kind::Text) return Cell::ofText(a.text_ + b.text_);
  if (bothWhole(a, b)) return Cell::ofInteger(a.integer_ + b.integer_);
  return Cell(a.asGrade() + b.asGrade());
}

Cell operator-(const Cell& a, const Cell& b) {
  if (a.isEmpty() || b.isEmpty()) return Cell();
  if (bothWhole(a, b)) return Cell::ofInteger(a.integer_ - b.integer_);
  return Cell(a.asGrade() - b.asGrade());
}

Cell operator*(const Cell& a, const Cell& b) {
  if (a.isEmpty() || b.isEmpty()) return Cell();
  if (bothWhole(a, b)) return Cell::ofInteger(a.integer_ * b.integer_);
  return Cell(a.asGrade() * b.asGrade());
}

Cell operator/(const Cell& a, const Cell& b) {
  if (a.isEmpty() || b.isEmpty()) return Cell();
  // Whole numbers have no case of their own here, so 7 / 2 gives 3,5. An empty operand is answered
  // before the division, so empty / 0 is empty and does not raise EGradeZeroDivide.
  return Cell(a.asGrade() / b.asGrade());
}

std::weak_ordering operator<=>(const Cell& a, const Cell& b) {
  if (a.isEmpty() || b.isEmpty()) {
    if (a.isEmpty() && b.isEmpty()) return std::weak_ordering::equivalent;
    return a.isEmpty() ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  // Between texts "10" sorts before "9"; against the number 9 the text "10" is read as a number
  // and is greater.
  if (a.kind_ == Cell::Kind::Text && b.kind_ == Cell::Kind::Text) {
    const int c = a.text_.compare(b.text_);
    return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
  }
  return a.asGrade() <=> b.asGrade();
}

// Equality follows the ordering, so the whole number 7 equals the grade 7, and comparing a number
// with a text that is none throws here too.
bool operator==(const Cell& a, const Cell& b) { return (a <=> b) == 0; }

}  // namespace apit8::grades
