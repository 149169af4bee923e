#include "platform/format/FormatSettings.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace apit8::format {

// ---------------------------------------------------------------------------------------------
// Settings record
// ---------------------------------------------------------------------------------------------

namespace {

FormatSettings makeBrazilian() {
  FormatSettings fs;  // the member defaults are the Brazilian values
  fs.ShortMonthNames = {"jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"};
  fs.LongMonthNames = {"janeiro", "fevereiro", "março",    "abril",   "maio",     "junho",
                       "julho",   "agosto",    "setembro", "outubro", "novembro", "dezembro"};
  fs.ShortDayNames = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"};
  fs.LongDayNames = {"domingo",      "segunda-feira", "terça-feira", "quarta-feira",
                     "quinta-feira", "sexta-feira",   "sábado"};
  return fs;
}

// The record in force. Readers copy the pointer under the lock and format without it, so a
// replacement is seen whole or not at all.
struct Slot {
  std::mutex mutex;
  std::shared_ptr<const FormatSettings> record;
};

Slot& slot() {
  static Slot inForce{{}, std::make_shared<const FormatSettings>(brazilian())};
  return inForce;
}

}  // namespace

const FormatSettings& brazilian() {
  static const FormatSettings record = makeBrazilian();
  return record;
}

std::shared_ptr<const FormatSettings> current() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.record;
}

void replace(FormatSettings settings) {
  auto record = std::make_shared<const FormatSettings>(std::move(settings));
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  s.record.swap(record);
}

// ---------------------------------------------------------------------------------------------
// Calendar
// ---------------------------------------------------------------------------------------------

namespace {

constexpr long long kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, int& year, int& month, int& day) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

constexpr long long kEpoch = daysFromCivil(1899, 12, 30);
constexpr long long kMinDay = daysFromCivil(1, 1, 1) - kEpoch;
constexpr long long kMaxDay = daysFromCivil(9999, 12, 31) - kEpoch;

// The value split into its day number and the milliseconds of its time of day, rounded to the
// millisecond as the platform does. False when the value lies outside the years 1..9999.
bool split(TDateTime value, long long& dayNumber, long long& msOfDay) {
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return false;
  const long long total = std::llround(value * static_cast<double>(kMsPerDay));
  dayNumber = total / kMsPerDay;  // truncates towards zero
  msOfDay = (total < 0 ? -total : total) % kMsPerDay;
  return dayNumber >= kMinDay && dayNumber <= kMaxDay;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  out = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpoch);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime out = 0;
  if (!TryEncodeDate(year, month, day, out)) throw EConvertError("Invalid argument to date encode");
  return out;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return false;
  const long long ms = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
  out = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime out = 0;
  if (!TryEncodeTime(hour, minute, second, msec, out)) throw EConvertError("Invalid argument to time encode");
  return out;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  long long dayNumber = 0, ms = 0;
  if (!split(value, dayNumber, ms)) {
    year = month = day = 0;
    return;
  }
  civilFromDays(dayNumber + kEpoch, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  long long dayNumber = 0, ms = 0;
  if (!split(value, dayNumber, ms)) {
    hour = minute = second = msec = 0;
    return;
  }
  msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  second = static_cast<int>(ms % 60);
  ms /= 60;
  minute = static_cast<int>(ms % 60);
  hour = static_cast<int>(ms / 60);
}

int DayOfWeek(TDateTime value) {
  long long dayNumber = 0, ms = 0;
  if (!split(value, dayNumber, ms)) return 0;
  // 30/12/1899 was a Saturday.
  const long long w = ((dayNumber + 6) % 7 + 7) % 7;  // 0 = Sunday
  return static_cast<int>(w) + 1;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  const double whole = std::trunc(date);
  const double fraction = std::fabs(time - std::trunc(time));
  return whole < 0 ? whole - fraction : whole + fraction;
}

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - std::chrono::system_clock::from_time_t(seconds))
          .count();
  std::tm local{};
  localtime_r(&seconds, &local);
  const TDateTime date = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  const int sec = local.tm_sec > 59 ? 59 : local.tm_sec;  // leap second
  const int msec = ms < 0 ? 0 : (ms > 999 ? 999 : static_cast<int>(ms));
  return ComposeDateTime(date, EncodeTime(local.tm_hour, local.tm_min, sec, msec));
}

TDateTime Today() { return std::trunc(Now()); }

// ---------------------------------------------------------------------------------------------
// FormatDateTime
// ---------------------------------------------------------------------------------------------

namespace {

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool startsWithNoCase(std::string_view text, std::size_t pos, std::string_view prefix) {
  if (text.size() - pos < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (upperAscii(text[pos + i]) != upperAscii(prefix[i])) return false;
  return true;
}

void appendNumber(std::string& out, long long value, int digits) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < digits) out.append(digits - text.size(), '0');
  out += text;
}

struct DateParts {
  bool valid = false;
  int year = 0, month = 0, day = 0, dayOfWeek = 0;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

DateParts partsOf(TDateTime value) {
  DateParts p;
  long long dayNumber = 0, ms = 0;
  p.valid = split(value, dayNumber, ms);
  if (!p.valid) return p;
  DecodeDate(value, p.year, p.month, p.day);
  DecodeTime(value, p.hour, p.minute, p.second, p.msec);
  p.dayOfWeek = DayOfWeek(value);
  return p;
}

// Whether the hour at `pos` is shown on the 12-hour clock: an am/pm marker follows before the
// next hour letter.
bool twelveHourClock(std::string_view fmt, std::size_t pos) {
  char quote = 0;
  for (; pos < fmt.size(); ++pos) {
    const char c = fmt[pos];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == 'a' || c == 'A') {
      return startsWithNoCase(fmt, pos, "am/pm") || startsWithNoCase(fmt, pos, "a/p") ||
             startsWithNoCase(fmt, pos, "ampm");
    } else if (c == 'h' || c == 'H') {
      return false;
    }
  }
  return false;
}

void appendDateTime(std::string& out, std::string_view fmt, const DateParts& p, const FormatSettings& fs, int level);

void appendNested(std::string& out, std::string_view fmt, const DateParts& p, const FormatSettings& fs, int level) {
  if (level >= 2) return;  // a format that names itself must not recurse for ever
  appendDateTime(out, fmt, p, fs, level + 1);
}

void appendDefault(std::string& out, const DateParts& p, const FormatSettings& fs, int level) {
  appendNested(out, fs.ShortDateFormat, p, fs, level);
  if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.msec != 0) {
    out += ' ';
    appendNested(out, fs.LongTimeFormat, p, fs, level);
  }
}

void appendDateTime(std::string& out, std::string_view fmt, const DateParts& p, const FormatSettings& fs, int level) {
  if (fmt.empty()) {
    appendDefault(out, p, fs, level);
    return;
  }
  char lastToken = 0;
  std::size_t i = 0;
  while (i < fmt.size()) {
    const char starter = fmt[i];
    char token = upperAscii(starter);
    if (isLetter(token)) {
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    const std::size_t start = i;
    ++i;
    auto count = [&] {
      while (i < fmt.size() && fmt[i] == starter) ++i;
      return static_cast<int>(i - start);
    };
    switch (token) {
      case 'Y': {
        const int n = count();
        if (n <= 2)
          appendNumber(out, p.year % 100, 2);
        else
          appendNumber(out, p.year, 4);
        break;
      }
      case 'M': {
        const int n = count();
        if (n <= 2)
          appendNumber(out, p.month, n);
        else if (p.month >= 1)
          out += n == 3 ? fs.ShortMonthNames[p.month - 1] : fs.LongMonthNames[p.month - 1];
        break;
      }
      case 'N':
        appendNumber(out, p.minute, std::min(count(), 2));
        break;
      case 'D': {
        const int n = count();
        if (n <= 2)
          appendNumber(out, p.day, n);
        else if (n == 3 && p.dayOfWeek >= 1)
          out += fs.ShortDayNames[p.dayOfWeek - 1];
        else if (n == 4 && p.dayOfWeek >= 1)
          out += fs.LongDayNames[p.dayOfWeek - 1];
        else if (n == 5)
          appendNested(out, fs.ShortDateFormat, p, fs, level);
        else if (n >= 6)
          appendNested(out, fs.LongDateFormat, p, fs, level);
        break;
      }
      case 'H': {
        const int n = std::min(count(), 2);
        int hour = p.hour;
        if (twelveHourClock(fmt, i)) {
          if (hour == 0)
            hour = 12;
          else if (hour > 12)
            hour -= 12;
        }
        appendNumber(out, hour, n);
        break;
      }
      case 'S':
        appendNumber(out, p.second, std::min(count(), 2));
        break;
      case 'Z':
        appendNumber(out, p.msec, std::min(count(), 3));
        break;
      case 'T':
        appendNested(out, count() == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, fs, level);
        break;
      case 'C':
        count();
        appendDefault(out, p, fs, level);
        break;
      case 'A': {
        const bool pm = p.hour >= 12;
        if (startsWithNoCase(fmt, start, "am/pm")) {
          out += fmt.substr(pm ? start + 3 : start, 2);  // as written: "am" or "PM"
          i = start + 5;
        } else if (startsWithNoCase(fmt, start, "a/p")) {
          out += fmt.substr(pm ? start + 2 : start, 1);
          i = start + 3;
        } else if (startsWithNoCase(fmt, start, "ampm")) {
          out += pm ? fs.TimePMString : fs.TimeAMString;
          i = start + 4;
        } else {
          out += starter;
        }
        break;
      }
      case '/':
        out += fs.DateSeparator;
        break;
      case ':':
        out += fs.TimeSeparator;
        break;
      case '"':
      case '\'': {
        const std::size_t close = fmt.find(starter, i);
        const std::size_t end = close == std::string_view::npos ? fmt.size() : close;
        out += fmt.substr(i, end - i);
        i = close == std::string_view::npos ? fmt.size() : close + 1;
        break;
      }
      default:
        out += starter;
        break;
    }
  }
}

}  // namespace

std::string FormatDateTime(std::string_view fmt, TDateTime value, const FormatSettings& fs) {
  std::string out;
  appendDateTime(out, fmt, partsOf(value), fs, 0);
  return out;
}

std::string FormatDateTime(std::string_view fmt, TDateTime value) {
  const auto fs = current();
  return FormatDateTime(fmt, value, *fs);
}

std::string DateToStr(TDateTime value) {
  const auto fs = current();
  return FormatDateTime(fs->ShortDateFormat, value, *fs);
}

std::string TimeToStr(TDateTime value) {
  const auto fs = current();
  return FormatDateTime(fs->LongTimeFormat, value, *fs);
}

std::string DateTimeToStr(TDateTime value) {
  const auto fs = current();
  return FormatDateTime("c", value, *fs);
}

// ---------------------------------------------------------------------------------------------
// Date and time texts
// ---------------------------------------------------------------------------------------------

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool atEnd() const { return pos_ >= text_.size(); }

  // Up to maxDigits decimal digits; the count read goes to `digits`.
  bool number(int maxDigits, int& value, int& digits) {
    value = 0;
    digits = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (digits == maxDigits) return false;
      value = value * 10 + (text_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    return digits > 0;
  }

  bool literal(std::string_view what) {
    if (what.empty() || text_.substr(pos_, what.size()) != what) return false;
    pos_ += what.size();
    return true;
  }

  bool literalNoCase(std::string_view what) {
    if (what.empty() || !startsWithNoCase(text_, pos_, what)) return false;
    pos_ += what.size();
    return true;
  }

  std::size_t pos() const { return pos_; }
  void setPos(std::size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

enum class Field { Day, Month, Year };

// The order of day, month and year in a date format (first occurrence of each letter).
std::array<Field, 3> dateOrder(std::string_view fmt) {
  std::array<Field, 3> order{};
  std::size_t n = 0;
  bool seenD = false, seenM = false, seenY = false;
  char quote = 0;
  for (char c : fmt) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    const char u = upperAscii(c);
    if (u == 'D' && !seenD) {
      seenD = true;
      order[n++] = Field::Day;
    } else if (u == 'M' && !seenM) {
      seenM = true;
      order[n++] = Field::Month;
    } else if (u == 'Y' && !seenY) {
      seenY = true;
      order[n++] = Field::Year;
    }
  }
  if (n != 3) return {Field::Day, Field::Month, Field::Year};
  return order;
}

int currentYear() {
  int y = 0, m = 0, d = 0;
  DecodeDate(Now(), y, m, d);
  return y;
}

int expandTwoDigitYear(int yy, int window) {
  const int thisYear = currentYear();
  if (window <= 0) return thisYear / 100 * 100 + yy;
  const int base = thisYear - window;
  int year = base / 100 * 100 + yy;
  if (year < base) year += 100;
  return year;
}

bool scanDate(Scanner& s, const FormatSettings& fs, TDateTime& out) {
  const auto order = dateOrder(fs.ShortDateFormat);
  int day = 0, month = 0, year = 0, yearDigits = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    if (k > 0 && !s.literal(fs.DateSeparator)) return false;
    int value = 0, digits = 0;
    switch (order[k]) {
      case Field::Day:
        if (!s.number(2, value, digits)) return false;
        day = value;
        break;
      case Field::Month:
        if (!s.number(2, value, digits)) return false;
        month = value;
        break;
      case Field::Year:
        if (!s.number(4, value, digits) || (digits != 2 && digits != 4)) return false;
        year = value;
        yearDigits = digits;
        break;
    }
  }
  if (yearDigits == 2) year = expandTwoDigitYear(year, fs.TwoDigitYearCenturyWindow);
  return TryEncodeDate(year, month, day, out);
}

bool scanTime(Scanner& s, const FormatSettings& fs, TDateTime& out) {
  int hour = 0, minute = 0, second = 0, msec = 0, digits = 0;
  if (!s.number(2, hour, digits)) return false;
  if (!s.literal(fs.TimeSeparator) || !s.number(2, minute, digits)) return false;
  if (s.literal(fs.TimeSeparator)) {
    if (!s.number(2, second, digits)) return false;
    if (s.literal(fs.DecimalSeparator)) {
      if (!s.number(3, msec, digits)) return false;
      for (; digits < 3; ++digits) msec *= 10;  // ",5" is half a second
    }
  }
  s.skipBlanks();
  const bool am = s.literalNoCase(fs.TimeAMString) || s.literalNoCase("AM");
  const bool pm = !am && (s.literalNoCase(fs.TimePMString) || s.literalNoCase("PM"));
  if (am || pm) {
    if (hour < 1 || hour > 12) return false;
    if (hour == 12) hour = 0;
    if (pm) hour += 12;
  }
  return TryEncodeTime(hour, minute, second, msec, out);
}

[[noreturn]] void notValid(std::string_view text, std::string_view what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + std::string(what));
}

// The text, blanks around it allowed, read whole as one date or one time.
bool scanWhole(std::string_view text, bool (*scan)(Scanner&, const FormatSettings&, TDateTime&),
               const FormatSettings& fs, TDateTime& out) {
  Scanner s(text);
  s.skipBlanks();
  TDateTime value = 0;
  if (!scan(s, fs, value)) return false;
  s.skipBlanks();
  if (!s.atEnd()) return false;
  out = value;
  return true;
}

// What a TryStrTo... reader reads, or EConvertError naming the text and what it is not.
template <class T>
T readOrRaise(bool (*tryRead)(std::string_view, T&, const FormatSettings&), std::string_view text,
              const FormatSettings& fs, std::string_view what) {
  T out{};
  if (!tryRead(text, out, fs)) notValid(text, what);
  return out;
}

}  // namespace

bool TryStrToDate(std::string_view text, TDateTime& out, const FormatSettings& fs) {
  return scanWhole(text, scanDate, fs, out);
}

TDateTime StrToDate(std::string_view text, const FormatSettings& fs) {
  return readOrRaise(TryStrToDate, text, fs, "date");
}

TDateTime StrToDate(std::string_view text) { return StrToDate(text, *current()); }

bool TryStrToTime(std::string_view text, TDateTime& out, const FormatSettings& fs) {
  return scanWhole(text, scanTime, fs, out);
}

TDateTime StrToTime(std::string_view text, const FormatSettings& fs) {
  return readOrRaise(TryStrToTime, text, fs, "time");
}

TDateTime StrToTime(std::string_view text) { return StrToTime(text, *current()); }

bool TryStrToDateTime(std::string_view text, TDateTime& out, const FormatSettings& fs) {
  Scanner s(text);
  s.skipBlanks();
  TDateTime date = 0;
  if (scanDate(s, fs, date)) {
    const std::size_t afterDate = s.pos();
    s.skipBlanks();
    if (s.atEnd()) {
      out = date;
      return true;
    }
    if (s.pos() == afterDate) return false;  // the time must be set off by a blank
    TDateTime time = 0;
    if (!scanTime(s, fs, time)) return false;
    s.skipBlanks();
    if (!s.atEnd()) return false;
    out = ComposeDateTime(date, time);
    return true;
  }
  return TryStrToTime(text, out, fs);
}

TDateTime StrToDateTime(std::string_view text, const FormatSettings& fs) {
  return readOrRaise(TryStrToDateTime, text, fs, "date and time");
}

TDateTime StrToDateTime(std::string_view text) { return StrToDateTime(text, *current()); }

// ---------------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------------

namespace {

// A finite double as decimal digits: value = 0.d1d2d3... * 10^exponent. `digits` has no leading
// or trailing zeros; it is empty for zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;

  bool isZero() const { return digits.empty(); }
};

Decimal shortestDecimal(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0) return d;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));  // d.dddde±xx
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (c != '.') d.digits += c;
  int exp10 = 0;
  std::string_view expText = text.substr(e + 1);
  if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp10);
  d.exponent = exp10 + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

void stripTrailingZeros(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

// Keeps `keep` leading digits, rounding half away from zero on the digit after them.
void roundToDigits(Decimal& d, long long keep) {
  if (d.isZero() || keep >= static_cast<long long>(d.digits.size())) return;
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    std::size_t i = d.digits.size();
    while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
    if (i == 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    } else {
      ++d.digits[i - 1];
    }
  }
  stripTrailingZeros(d);
}

void roundToDecimals(Decimal& d, int decimals) { roundToDigits(d, static_cast<long long>(d.exponent) + decimals); }

std::string nonFinite(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

}  // namespace

std::string FloatToStr(double value, const FormatSettings& fs) {
  if (!std::isfinite(value)) return nonFinite(value);
  const Decimal d = shortestDecimal(value);
  if (d.isZero()) return "0";
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent >= -4 && d.exponent <= 15) {
    if (d.exponent <= 0) {
      out += "0" + fs.DecimalSeparator;
      out.append(static_cast<std::size_t>(-d.exponent), '0');
      out += d.digits;
    } else if (d.exponent >= n) {
      out += d.digits;
      out.append(static_cast<std::size_t>(d.exponent - n), '0');
    } else {
      out += d.digits.substr(0, static_cast<std::size_t>(d.exponent));
      out += fs.DecimalSeparator;
      out += d.digits.substr(static_cast<std::size_t>(d.exponent));
    }
    return out;
  }
  out += d.digits[0];
  if (n > 1) out += fs.DecimalSeparator + d.digits.substr(1);
  out += 'E';
  out += std::to_string(d.exponent - 1);
  return out;
}

std::string FloatToStr(double value) {
  const auto fs = current();
  return FloatToStr(value, *fs);
}

bool TryStrToFloat(std::string_view text, double& out, const FormatSettings& fs) {
  std::size_t i = 0;
  auto blank = [&](std::size_t k) { return text[k] == ' ' || text[k] == '\t'; };
  while (i < text.size() && blank(i)) ++i;
  std::size_t end = text.size();
  while (end > i && blank(end - 1)) --end;

  std::string plain;  // the number in the form from_chars reads
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool mantissaDigit = false, point = false, nonZeroDigit = false;
  long long pointShift = 0;  // position of the decimal point relative to the first non-zero digit
  while (i < end) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      mantissaDigit = true;
      if (c != '0') nonZeroDigit = true;
      if (nonZeroDigit && !point) ++pointShift;
      if (!nonZeroDigit && point) --pointShift;
      plain += c;
      ++i;
    } else if (!point && !fs.DecimalSeparator.empty() &&
               text.substr(i, fs.DecimalSeparator.size()) == fs.DecimalSeparator) {
      point = true;
      plain += '.';
      i += fs.DecimalSeparator.size();
    } else {
      break;
    }
  }
  if (!mantissaDigit) return false;
  long long exponent = 0;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    plain += 'e';
    ++i;
    bool expNegative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
      expNegative = text[i] == '-';
      plain += text[i++];
    }
    bool expDigit = false;
    while (i < end && text[i] >= '0' && text[i] <= '9') {
      expDigit = true;
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      plain += text[i++];
    }
    if (!expDigit) return false;
    if (expNegative) exponent = -exponent;
  }
  if (i != end) return false;

  double value = 0;
  const auto res = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (res.ptr != plain.data() + plain.size()) return false;
  if (res.ec == std::errc::result_out_of_range) {
    if (!nonZeroDigit || pointShift + exponent <= 0) {
      value = 0;  // too small to tell from zero
    } else {
      return false;  // too large for a double
    }
  } else if (res.ec != std::errc()) {
    return false;
  }
  out = negative ? -value : value;
  return true;
}

double StrToFloat(std::string_view text, const FormatSettings& fs) {
  return readOrRaise(TryStrToFloat, text, fs, "floating point value");
}

double StrToFloat(std::string_view text) { return StrToFloat(text, *current()); }

// ---------------------------------------------------------------------------------------------
// FormatFloat
// ---------------------------------------------------------------------------------------------

namespace {

// The mask split at ";" outside quotes; at most three sections count.
std::vector<std::string_view> maskSections(std::string_view mask) {
  std::vector<std::string_view> sections;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const char c = mask[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(mask.substr(start, i - start));
      start = i + 1;
      if (sections.size() == 3) return sections;
    }
  }
  sections.push_back(mask.substr(start));
  return sections;
}

// What a section asks for.
struct Layout {
  int intPlaces = 0;        // digit placeholders before the decimal point
  int decPlaces = 0;        // digit placeholders after it
  int minInt = 0;           // integer places always shown (from the first "0" on)
  int minDec = 0;           // decimal places always shown (up to the last "0")
  bool thousands = false;   // a "," stands in the section
  bool scientific = false;  // E+ or E- with the exponent's digits
};

// Whether an exponent ("E+", "E-", "e+", "e-") starts at i.
bool exponentAt(std::string_view s, std::size_t i) {
  return i + 1 < s.size() && (s[i] == 'E' || s[i] == 'e') && (s[i + 1] == '+' || s[i + 1] == '-');
}

// Walks a mask section: the text between a pair of quotes (" or ') is literal and goes to
// `literal` without its quotes; every other character goes to `place` with its index, which
// `place` may move on (past an exponent's digits, or to the end).
template <class Literal, class Place>
void walkMask(std::string_view s, Literal literal, Place place) {
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        literal(c);
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    place(c, i);
  }
}

Layout scanLayout(std::string_view s) {
  Layout l;
  bool point = false;
  int firstIntZero = -1;
  walkMask(
      s, [](char) {},
      [&](char c, std::size_t& i) {
        switch (c) {
          case '0':
          case '#':
            if (point) {
              ++l.decPlaces;
              if (c == '0') l.minDec = l.decPlaces;
            } else {
              if (c == '0' && firstIntZero < 0) firstIntZero = l.intPlaces;
              ++l.intPlaces;
            }
            break;
          case '.':
            point = true;
            break;
          case ',':
            l.thousands = true;
            break;
          case 'E':
          case 'e':
            if (exponentAt(s, i)) {
              l.scientific = true;
              i = s.size();  // the exponent's digits are not digit placeholders
            }
            break;
          default:
            break;
        }
      });
  l.minInt = firstIntZero < 0 ? 0 : l.intPlaces - firstIntZero;
  return l;
}

class MaskWriter {
 public:
  MaskWriter(const Decimal& d, const Layout& l, const FormatSettings& fs, int intDigits, int exponentShown)
      : d_(d), l_(l), fs_(fs), intDigits_(intDigits), exponentShown_(exponentShown) {
    const int fractionDigits = static_cast<int>(d_.digits.size()) - intDigits_;
    decShown_ = std::max(l_.minDec, std::min(l_.decPlaces, std::max(fractionDigits, 0)));
  }

  std::string write(std::string_view s) {
    std::string out;
    int place = l_.intPlaces;  // integer place of the next placeholder (1 = units)
    int decimal = 0;           // decimal placeholders passed
    bool point = false;
    bool leadingDone = false;
    // The integer digits without a placeholder go before the first placeholder or the point.
    auto leading = [&] {
      if (leadingDone) return;
      writeLeading(out);
      leadingDone = true;
    };
    walkMask(
        s, [&](char c) { out += c; },
        [&](char c, std::size_t& i) {
          switch (c) {
            case '0':
            case '#':
              if (!point) {
                leading();
                writeIntPlace(out, place--);
              } else if (++decimal <= decShown_) {
                out += digitAt(intDigits_ + decimal - 1);
              }
              break;
            case '.':
              if (!point) {
                leading();
                point = true;
                if (decShown_ > 0) out += fs_.DecimalSeparator;
              }
              break;
            case ',':
              break;
            case 'E':
            case 'e':
              if (l_.scientific && exponentAt(s, i)) {
                i = writeExponent(out, s, i);
              } else {
                out += c;
              }
              break;
            default:
              out += c;
              break;
          }
        });
    return out;
  }

 private:
  char digitAt(long long index) const {
    return index >= 0 && index < static_cast<long long>(d_.digits.size()) ? d_.digits[static_cast<std::size_t>(index)]
                                                                          : '0';
  }

  void separatorAfter(std::string& out, int place) const {
    if (l_.thousands && !l_.scientific && place > 1 && (place - 1) % 3 == 0) out += fs_.ThousandSeparator;
  }

  // Integer digits for which the mask has no placeholder go before the first one.
  void writeLeading(std::string& out) const {
    for (int place = intDigits_; place > l_.intPlaces; --place) {
      out += digitAt(intDigits_ - place);
      separatorAfter(out, place);
    }
  }

  void writeIntPlace(std::string& out, int place) const {
    if (place <= intDigits_) {
      out += digitAt(intDigits_ - place);
    } else if (place <= l_.minInt) {
      out += '0';
    } else {
      return;
    }
    separatorAfter(out, place);
  }

  // Writes "E", the sign and the exponent digits; returns the index of the last mask character
  // consumed.
  std::size_t writeExponent(std::string& out, std::string_view s, std::size_t i) const {
    out += s[i];
    const char signMode = s[i + 1];
    if (exponentShown_ < 0)
      out += '-';
    else if (signMode == '+')
      out += '+';
    std::size_t j = i + 2;
    int zeros = 0;
    while (j < s.size() && s[j] == '0') {
      ++zeros;
      ++j;
    }
    appendNumber(out, exponentShown_ < 0 ? -exponentShown_ : exponentShown_, std::min(zeros, 4));
    return j - 1;
  }

  const Decimal& d_;
  const Layout& l_;
  const FormatSettings& fs_;
  int intDigits_;
  int exponentShown_;
  int decShown_ = 0;
};

std::string_view pickSection(const std::vector<std::string_view>& sections, std::size_t index) {
  if (index < sections.size() && !sections[index].empty()) return sections[index];
  return sections[0];
}

}  // namespace

std::string FormatFloat(std::string_view mask, double value, const FormatSettings& fs) {
  if (!std::isfinite(value)) return nonFinite(value);
  if (mask.empty()) return FloatToStr(value, fs);
  const auto sections = maskSections(mask);

  Decimal d = shortestDecimal(value);
  const std::size_t index = d.isZero() ? 2 : (d.negative ? 1 : 0);
  const std::string_view section = pickSection(sections, index);
  const Layout layout = scanLayout(section);
  // Only the first section gets a minus sign; a negative section writes its own.
  const bool firstSection = section.data() == sections[0].data();

  if (!layout.scientific) {
    if (d.exponent > 18) return FloatToStr(value, fs);
    roundToDecimals(d, layout.decPlaces);  // a value that rounds to nothing shows no sign
  } else {
    roundToDigits(d, layout.intPlaces + layout.decPlaces);
  }

  int intDigits = d.exponent;
  int exponentShown = 0;
  if (layout.scientific) {
    intDigits = layout.intPlaces;
    exponentShown = d.isZero() ? 0 : d.exponent - layout.intPlaces;
  }
  if (d.isZero()) intDigits = 0;

  std::string out;
  if (firstSection && d.negative && !d.isZero()) out += '-';
  out += MaskWriter(d, layout, fs, intDigits, exponentShown).write(section);
  return out;
}

std::string FormatFloat(std::string_view mask, double value) {
  const auto fs = current();
  return FormatFloat(mask, value, *fs);
}

// ---------------------------------------------------------------------------------------------
// Integers
// ---------------------------------------------------------------------------------------------

std::string IntToStr(long long value) { return std::to_string(value); }

bool TryStrToInt(std::string_view text, long long& out) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  unsigned long long magnitude = 0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  const auto res = std::from_chars(first, last, magnitude, base);
  if (res.ec != std::errc() || res.ptr != last) return false;
  const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
  if (magnitude > limit) return false;
  out = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return true;
}

long long StrToInt(std::string_view text) {
  long long out = 0;
  if (!TryStrToInt(text, out)) notValid(text, "integer value");
  return out;
}

}  // namespace apit8::format
