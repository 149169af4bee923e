#include "slips/SlipTypes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace apit8::slips {

Day Day::of(int year, int month, int day) { return {static_cast<std::int32_t>(format::EncodeDate(year, month, day))}; }

Day Day::fromDateTime(format::TDateTime value) { return {static_cast<std::int32_t>(std::trunc(value))}; }

Currency Currency::fromDouble(double value) { return {static_cast<std::int64_t>(std::llround(value * 10000.0))}; }

namespace {

std::string dateText(Day day, const char* pattern) {
  int year = 0, month = 0, d = 0;
  format::DecodeDate(static_cast<format::TDateTime>(day.serial), year, month, d);
  char text[16];
  std::snprintf(text, sizeof text, pattern, d, month, year);
  return text;
}

// Whole hundredths of an amount in ten-thousandths, halves away from zero, and its sign.
std::uint64_t roundedCents(std::int64_t tenThousandths, bool& negative) {
  negative = tenThousandths < 0;
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(-(tenThousandths + 1)) + 1 : static_cast<std::uint64_t>(tenThousandths);
  return (magnitude + 50) / 100;
}

std::string twoDecimals(bool negative, std::uint64_t centsCount, const char* separator) {
  char text[48];
  std::snprintf(text, sizeof text, "%s%llu%s%02u", negative && centsCount != 0 ? "-" : "",
                static_cast<unsigned long long>(centsCount / 100), separator, static_cast<unsigned>(centsCount % 100));
  return text;
}

}  // namespace

std::string dottedDate(Day day) { return dateText(day, "%02d.%02d.%04d"); }

std::string compactDate(Day day) { return dateText(day, "%02d%02d%04d"); }

std::string isoDate(Day day) { return dateText(day, "%3$04d-%2$02d-%1$02d"); }

std::string cents(Currency value) {
  bool negative = false;
  const std::uint64_t c = roundedCents(value.tenThousandths, negative);
  return twoDecimals(negative, c, "");
}

std::string cents17(Currency value) {
  std::string text = cents(value);
  if (text.size() < 17) text.insert(0, 17 - text.size(), '0');
  return text;
}

std::string amount(Currency value) {
  bool negative = false;
  const std::uint64_t c = roundedCents(value.tenThousandths, negative);
  return twoDecimals(negative, c, ".");
}

std::string percent(float rate) {
  double scaled = static_cast<double>(rate) * 100.0;
  if (!(std::fabs(scaled) < 9.0e18)) scaled = 0;  // not a number, or beyond every rate
  const long long count = std::llround(scaled);
  return twoDecimals(count < 0, static_cast<std::uint64_t>(std::llabs(count)), "");
}

std::string dayDifference(Day from, Day to) {
  return std::to_string(static_cast<long long>(to.serial) - static_cast<long long>(from.serial));
}

std::string digitsOf(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

}  // namespace apit8::slips
