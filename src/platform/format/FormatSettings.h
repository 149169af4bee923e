// Process-wide format settings and the formatting routines that use them.
//
// One immutable record is in force at a time; it is replaced as a whole (atomic swap), so a thread
// that formats while another replaces the record sees the old or the new record, never a mix.
// Nothing here reads the process locale or calls setlocale.
#pragma once

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace apit8::format {

// Days since 30/12/1899; the fraction is the time of day (the platform's date-time value).
using TDateTime = double;

// Raised when a text is not a date, time or number in the expected form.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FormatSettings {
  std::string DecimalSeparator = ",";
  std::string ThousandSeparator = ".";
  std::string CurrencyString = "R$";
  int CurrencyDecimals = 2;
  std::string DateSeparator = "/";
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongDateFormat = "dd/mm/yyyy";
  std::string TimeSeparator = ":";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string ListSeparator = ";";
  std::array<std::string, 12> ShortMonthNames{};  // "jan" .. "dez"
  std::array<std::string, 12> LongMonthNames{};   // "janeiro" .. "dezembro"
  std::array<std::string, 7> ShortDayNames{};     // Sunday first: "dom" .. "sáb"
  std::array<std::string, 7> LongDayNames{};      // "domingo" .. "sábado"
  int TwoDigitYearCenturyWindow = 50;
};

// The Brazilian record: in force from start-up.
const FormatSettings& brazilian();

// The record in force now. Keep the pointer for the duration of one formatting job.
std::shared_ptr<const FormatSettings> current();

// Replaces the record in force, atomically.
void replace(FormatSettings settings);

// Dates and times.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);  // EConvertError on an invalid date
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);
TDateTime EncodeTime(int hour, int minute, int second, int msec);  // EConvertError when invalid
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
int DayOfWeek(TDateTime value);  // 1 = Sunday .. 7 = Saturday
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
TDateTime Now();    // local time of the host
TDateTime Today();  // local date of the host, no time part
// A date (whole days) and a time of day (fraction) as one value; before 30/12/1899 the time is
// subtracted, so that the fraction stays the time of day.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Format letters of the platform (case-insensitive: d dd ddd dddd ddddd dddddd, m mm mmm mmmm,
// yy yyyy, h hh, n nn, s ss, z zzz, t tt, am/pm a/p ampm, c, / and : as the separators of the
// settings, "..." and '...' literal text). "m" right after an "h" or "hh" means minutes.
std::string FormatDateTime(std::string_view fmt, TDateTime value);
std::string FormatDateTime(std::string_view fmt, TDateTime value, const FormatSettings& fs);
std::string DateToStr(TDateTime value);      // ShortDateFormat
std::string TimeToStr(TDateTime value);      // LongTimeFormat
std::string DateTimeToStr(TDateTime value);  // date, blank, time (time left out when it is 0)

// Text to date by ShortDateFormat's order of day, month and year and the date separator; a
// two-digit year is placed by TwoDigitYearCenturyWindow. EConvertError when not a valid date.
TDateTime StrToDate(std::string_view text);
TDateTime StrToDate(std::string_view text, const FormatSettings& fs);
bool TryStrToDate(std::string_view text, TDateTime& out, const FormatSettings& fs);
// Time: hours and minutes, optional seconds and milliseconds (after the decimal separator), optional
// AM/PM marker. Date and time: a date, blanks and a time; a date alone; or a time alone.
TDateTime StrToTime(std::string_view text);
TDateTime StrToTime(std::string_view text, const FormatSettings& fs);
bool TryStrToTime(std::string_view text, TDateTime& out, const FormatSettings& fs);
TDateTime StrToDateTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text, const FormatSettings& fs);
bool TryStrToDateTime(std::string_view text, TDateTime& out, const FormatSettings& fs);

// Numbers. FloatToStr gives the shortest decimal that reads back as the same double, with the
// decimal separator of the settings and no trailing zeros; from 1E15 up and below 0,00001 it uses
// the platform's exponent form ("1E20", "1,5E-7"). StrToFloat reads blanks, a sign, digits with the
// settings' decimal separator (no thousands separators) and an optional exponent.
std::string FloatToStr(double value);
std::string FloatToStr(double value, const FormatSettings& fs);
double StrToFloat(std::string_view text);  // EConvertError when not a number
double StrToFloat(std::string_view text, const FormatSettings& fs);
bool TryStrToFloat(std::string_view text, double& out, const FormatSettings& fs);
// The platform's FormatFloat masks: 0 # . , E+ E- "..." '...' and up to three ";" sections
// (positive;negative;zero); an empty or missing section falls back to the first, and only the
// first section gets a "-" (never for a result that rounds to zero). The value's shortest decimal
// text is rounded half away from zero to the digits shown, so 7.05 with "0.0" gives "7,1".
// Non-finite values give "NAN", "INF", "-INF"; an empty mask or a value from 1E18 up without an
// exponent in the mask gives FloatToStr.
std::string FormatFloat(std::string_view mask, double value);
std::string FormatFloat(std::string_view mask, double value, const FormatSettings& fs);
std::string IntToStr(long long value);
long long StrToInt(std::string_view text);  // EConvertError when not a whole number
bool TryStrToInt(std::string_view text, long long& out);

}  // namespace apit8::format
