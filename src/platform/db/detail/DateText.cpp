/*
 * Turns a bound date or time text into a date-time value. The trimmed text is read as a time
 * alone, or split at its first blank into a date and an optional time that is added to it.
 */
#include "platform/db/detail/DateText.h"

#include <cstdio>

#include "platform/db/DataSet.h"
#include "platform/format/Encoding.h"

namespace apit8::db::detail {

namespace {

// The trailing %c catches leftovers after the seconds: "10:30:15x" converts four items and is
// refused, while "10:30" converts two and gets zero seconds.
bool parseTime(const std::string& text, format::TDateTime& out) {
  int hh = 0, nn = 0, ss = 0;
  char rest = 0;
  const int n = std::sscanf(text.c_str(), "%d:%d:%d%c", &hh, &nn, &ss, &rest);
  if (n != 2 && n != 3) return false;
  return format::TryEncodeTime(hh, nn, n == 3 ? ss : 0, 0, out);
}

}  // namespace

format::TDateTime parseDateText(const std::string& raw, DateText kind) {
  const std::string text = format::Trim(raw);
  if (kind == DateText::Time) {
    format::TDateTime t = 0;
    if (parseTime(text, t)) return t;
    throw EDatabaseError("'" + raw + "' is not a valid time");
  }
  const std::size_t blank = text.find(' ');
  const std::string datePart = text.substr(0, blank);
  const std::string timePart = blank == std::string::npos ? std::string() : format::Trim(text.substr(blank));
  int y = 0, m = 0, d = 0;
  char rest = 0;
  format::TDateTime date = 0;
  bool ok = false;
  // The size test keeps index 4 in range. A text that matches here is settled here: "2024-02-30"
  // fails without trying the other orders.
  if (datePart.size() == 10 && datePart[4] == '-' &&
      std::sscanf(datePart.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &rest) == 3) {
    ok = format::TryEncodeDate(y, m, d, date);
  } else if (datePart.find('.') != std::string::npos &&
             std::sscanf(datePart.c_str(), "%d.%d.%d%c", &d, &m, &y, &rest) == 3) {
    ok = format::TryEncodeDate(y, m, d, date);
  } else {
    ok = format::TryStrToDate(datePart, date, *format::current());
  }
  if (!ok) throw EDatabaseError("'" + raw + "' is not a valid date");
  if (!timePart.empty()) {
    format::TDateTime t = 0;
    if (!parseTime(timePart, t)) throw EDatabaseError("'" + raw + "' is not a valid date and time");
    date += t;
  }
  return date;
}

}  // namespace apit8::db::detail
