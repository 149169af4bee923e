#include "slips/SlipTypes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/format/Encoding.h"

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

template <class T>
std::optional<T> decimalOf(std::string_view text) {
  std::string_view number = text;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  const std::string_view digits = !number.empty() && number.front() == '-' ? number.substr(1) : number;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  T value{};
  const auto [at, error] = std::from_chars(number.data(), number.data() + number.size(), value, 10);
  if (error != std::errc() || at != number.data() + number.size()) return std::nullopt;
  return value;
}

template std::optional<std::int16_t> decimalOf<std::int16_t>(std::string_view);
template std::optional<std::int32_t> decimalOf<std::int32_t>(std::string_view);
template std::optional<std::int64_t> decimalOf<std::int64_t>(std::string_view);

std::string quotedExcerpt(std::string_view text, std::size_t count) {
  std::u32string cps = format::Utf8ToU32(text);
  if (cps.size() > count) cps.resize(count);
  for (char32_t& c : cps)
    if (c < 0x20 || c == 0x7F) c = U' ';
  return format::U32ToUtf8(cps);
}

}  // namespace apit8::slips
