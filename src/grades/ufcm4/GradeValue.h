// The values the grade engine computes with.
//
// `Grade` is a fixed-point number with four decimal places (a signed 64-bit count of
// ten-thousandths), the engine's currency type: sums are exact, products and quotients are
// rounded half away from zero to four decimals, and -1 means "no grade". `Cell` is the value of
// one field of the calculation record or of a column read from a dataset: empty, a number, a
// whole number or a text, compared and combined by the rules of the platform's variants.
//
// Inside the engine grades are written and read with the decimal comma, whatever format record
// the process has in force; on the wire and in SQL the point is used (see `addNota`).
#pragma once

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace apit8::grades {

// A grade computation left the range of the fixed-point type.
class EGradeOverflow : public std::overflow_error {
 public:
  EGradeOverflow() : std::overflow_error("Grade value out of range") {}
};

// A division by zero in grade arithmetic.
class EGradeZeroDivide : public std::domain_error {
 public:
  EGradeZeroDivide() : std::domain_error("Division by zero") {}
};

class Grade {
 public:
  static constexpr std::int64_t kScale = 10000;

  constexpr Grade() = default;  // 0
  static constexpr Grade fromTicks(std::int64_t ticks) { return Grade(ticks); }
  static Grade fromInt(std::int64_t whole);
  // The nearest ten-thousandth, half away from zero; EGradeOverflow for NaN, infinities and
  // values out of range.
  static Grade fromDouble(double value);
  // No grade.
  static constexpr Grade none() { return Grade(-kScale); }

  // Blanks, a sign, digits and an optional decimal comma with digits; more than four decimals are
  // rounded half away from zero. format::EConvertError (the platform's conversion error) when the
  // text is not such a number.
  static Grade parse(std::string_view text);
  static bool tryParse(std::string_view text, Grade& out);

  constexpr std::int64_t ticks() const { return ticks_; }
  double toDouble() const { return static_cast<double>(ticks_) / kScale; }
  // Entered: greater than -1. Exactly -1 is "no grade".
  constexpr bool entered() const { return ticks_ > -kScale; }
  constexpr bool isNone() const { return ticks_ == -kScale; }

  // Shortest decimal text with a comma: "7,5", "10", "-1", "0,25".
  std::string text() const;
  // The platform's number mask ("##0.0", "##", "#0.0;;##.#") with the decimal comma.
  std::string format(std::string_view mask) const;

  Grade operator-() const;
  friend Grade operator+(Grade a, Grade b);
  friend Grade operator-(Grade a, Grade b);
  friend Grade operator*(Grade a, Grade b);  // rounded to four decimals
  friend Grade operator/(Grade a, Grade b);  // rounded to four decimals; EGradeZeroDivide
  friend Grade operator*(Grade a, std::int64_t b);
  friend Grade operator/(Grade a, std::int64_t b);  // rounded to four decimals; EGradeZeroDivide
  Grade& operator+=(Grade b) { return *this = *this + b; }
  Grade& operator-=(Grade b) { return *this = *this - b; }

  friend constexpr auto operator<=>(Grade a, Grade b) = default;
  friend constexpr bool operator==(Grade a, Grade b) = default;

 private:
  constexpr explicit Grade(std::int64_t ticks) : ticks_(ticks) {}
  std::int64_t ticks_ = 0;
};

// x rounded half away from zero to n decimals, after x·10^n has been written with 15 significant
// digits and read back, so that binary noise (24.499999999999996 for 2.45·10) does not decide.
double arredondar(double x, int n);
// A grade rounded half away from zero to one decimal.
Grade arredondar1(Grade v);

// 0 for "no grade", else the grade itself.
constexpr Grade zeroSeVazio(Grade v) { return v.isNone() ? Grade() : v; }

// The value of a field or column with the rules of the platform's variants:
// - empty (a cleared field, a NULL column) sorts before every other value, equals only another
//   empty value, makes every arithmetic result empty, and reads 0 where a plain number is asked;
// - numbers and whole numbers compare and combine by value;
// - texts compare with texts character by character; against a number a text is read as a
//   number (format::EConvertError when it is none); text + text joins the texts.
class Cell {
 public:
  enum class Kind { Empty, Number, Integer, Text };

  Cell() = default;                                           // empty
  Cell(Grade value) : kind_(Kind::Number), number_(value) {}  // NOLINT: a grade is a cell
  static Cell ofInteger(std::int64_t value);
  static Cell ofText(std::string value);

  Kind kind() const { return kind_; }
  bool isEmpty() const { return kind_ == Kind::Empty; }
  // A number or whole number that is exactly -1.
  bool isNoGrade() const;

  // Empty reads 0; a text is read with the decimal comma (a point is accepted as well).
  Grade asGrade() const;
  // Empty gives "", numbers their shortest text with a comma, whole numbers their digits.
  std::string asString() const;

  friend Cell operator+(const Cell& a, const Cell& b);
  friend Cell operator-(const Cell& a, const Cell& b);
  friend Cell operator*(const Cell& a, const Cell& b);
  friend Cell operator/(const Cell& a, const Cell& b);

  friend std::weak_ordering operator<=>(const Cell& a, const Cell& b);
  friend bool operator==(const Cell& a, const Cell& b);

 private:
  Kind kind_ = Kind::Empty;
  Grade number_;
  std::int64_t integer_ = 0;
  std::string text_;
};

}  // namespace apit8::grades
