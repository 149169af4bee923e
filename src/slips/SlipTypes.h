// The value types of a slip request (a calendar day, a currency amount) and the text formats in
// which the banks' requests carry them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/format/FormatSettings.h"

namespace apit8::slips {

// A calendar day as the count of days from 30 December 1899 (day 0), with no time of day. The
// zero day is that day.
struct Day {
  std::int32_t serial = 0;

  static Day of(int year, int month, int day);  // format::EConvertError for no valid date
  // The day of a date-time value: its whole part, cut toward zero as the platform does.
  static Day fromDateTime(format::TDateTime value);

  auto operator<=>(const Day&) const = default;
};

// A currency amount: fixed point with four decimals, counting ten-thousandths.
struct Currency {
  std::int64_t tenThousandths = 0;

  static constexpr Currency fromCents(std::int64_t cents) { return {cents * 100}; }
  // The nearest ten-thousandth, halves away from zero.
  static Currency fromDouble(double value);
  bool isZero() const { return tenThousandths == 0; }

  auto operator<=>(const Currency&) const = default;
};

// "dd.MM.yyyy" and "ddMMyyyy": two-digit day and month, four-digit year.
std::string dottedDate(Day day);
std::string compactDate(Day day);
// "yyyy-MM-dd".
std::string isoDate(Day day);

// The amount with exactly two decimals (halves away from zero), written without separator:
// 150.00 "15000", 0.50 "050", 0 "000", -1.50 "-150".
std::string cents(Currency value);
// cents, left-filled with "0" to 17 characters; a longer text stays whole.
std::string cents17(Currency value);
// The amount with exactly two decimals, "." as separator, no thousands separator: "150.00".
std::string amount(Currency value);
// A rate in percent with exactly two decimals (halves away from zero), written without separator:
// 2 "200", 0.5 "050", 0.033 "003".
std::string percent(float rate);
// The whole days from `from` to `to` (to minus from), in decimal with a minus sign when negative.
std::string dayDifference(Day from, Day to);

// The decimal digits of a text, in order; everything else left out.
std::string digitsOf(std::string_view text);

// The value of a decimal integer text of type T: an optional "-" or "+" and digits, nothing else
// (no blanks); nullopt when the text is empty, holds anything else or lies outside T.
template <class T>
std::optional<T> decimalOf(std::string_view text);
extern template std::optional<std::int16_t> decimalOf<std::int16_t>(std::string_view);
extern template std::optional<std::int32_t> decimalOf<std::int32_t>(std::string_view);
extern template std::optional<std::int64_t> decimalOf<std::int64_t>(std::string_view);

// A text as an error message may quote it: its first `count` code points, control characters
// as blanks.
std::string quotedExcerpt(std::string_view text, std::size_t count);

}  // namespace apit8::slips
