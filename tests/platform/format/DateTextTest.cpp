#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/format/FormatSettings.h"

namespace apit8::format {
namespace {

FormatSettings withDateFormat(std::string shortDate, std::string separator) {
  FormatSettings fs = brazilian();
  fs.ShortDateFormat = std::move(shortDate);
  fs.DateSeparator = std::move(separator);
  return fs;
}

std::optional<TDateTime> date(std::string_view text, const FormatSettings& fs) {
  TDateTime out = 0;
  if (!TryStrToDate(text, out, fs)) return std::nullopt;
  return out;
}

struct DateTextCase {
  const char* shortDateFormat;
  const char* separator;
  const char* text;
  std::optional<TDateTime> expected;  // nullopt: not a date
};

class StrToDateCases : public testing::TestWithParam<DateTextCase> {};

TEST_P(StrToDateCases, ReadsByTheOrderOfTheShortDateFormat) {
  const DateTextCase& c = GetParam();
  const FormatSettings fs = withDateFormat(c.shortDateFormat, c.separator);
  EXPECT_EQ(date(c.text, fs), c.expected) << "text '" << c.text << "'";
}

const TDateTime k5Mar2024 = EncodeDate(2024, 3, 5);

INSTANTIATE_TEST_SUITE_P(
    Orders, StrToDateCases,
    testing::Values(DateTextCase{"dd/mm/yyyy", "/", "05/03/2024", k5Mar2024},
                    DateTextCase{"dd/mm/yyyy", "/", "5/3/2024", k5Mar2024},
                    DateTextCase{"dd/mm/yyyy", "/", "  05/03/2024 ", k5Mar2024},
                    DateTextCase{"dd/mm/yyyy", "/", "29/02/2024", EncodeDate(2024, 2, 29)},
                    DateTextCase{"dd/mm/yyyy", "/", "01/01/0001", EncodeDate(1, 1, 1)},
                    DateTextCase{"mm/dd/yyyy", "/", "03/05/2024", k5Mar2024},
                    DateTextCase{"m/d/yy", "/", "3/5/2024", k5Mar2024},
                    DateTextCase{"yyyy-mm-dd", "-", "2024-03-05", k5Mar2024},
                    DateTextCase{"yyyy-MM-dd", "-", "2024-3-5", k5Mar2024},
                    DateTextCase{"dd.mm.yyyy", ".", "05.03.2024", k5Mar2024}));

INSTANTIATE_TEST_SUITE_P(
    Invalid, StrToDateCases,
    testing::Values(DateTextCase{"dd/mm/yyyy", "/", "31/02/2024", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "29/02/2023", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "31/04/2024", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "00/01/2024", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "10/13/2024", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "10/00/2024", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "01/01/0000", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "05/03", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "05/03/", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "05/03/202", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "05/03/20245", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "005/03/2024", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "05-03-2024", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "05/03/2024x", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "2024/03/05", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "", std::nullopt},
                    DateTextCase{"dd/mm/yyyy", "/", "a/b/c", std::nullopt},
                    DateTextCase{"yyyy-mm-dd", "-", "05-03-2024", std::nullopt}));

TEST(StrToDate, TwoDigitYearsFollowTheCenturyWindow) {
  int thisYear = 0, m = 0, d = 0;
  DecodeDate(Now(), thisYear, m, d);
  const FormatSettings& fs = brazilian();  // window 50
  for (int offset : {0, 10, 49, -10, -50}) {
    const int year = thisYear + offset;
    char text[16];
    std::snprintf(text, sizeof text, "01/06/%02d", year % 100);
    EXPECT_EQ(date(text, fs), EncodeDate(year, 6, 1)) << text;
  }
  FormatSettings noWindow = brazilian();
  noWindow.TwoDigitYearCenturyWindow = 0;  // the current century
  EXPECT_EQ(date("01/06/00", noWindow), EncodeDate(thisYear / 100 * 100, 6, 1));
}

TEST(StrToDate, RaisesConversionErrorNamingTheText) {
  try {
    StrToDate("31/02/2024", brazilian());
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'31/02/2024' is not a valid date");
  }
  EXPECT_EQ(StrToDate("05/03/2024"), k5Mar2024);  // the record in force
}

struct TimeTextCase {
  const char* text;
  std::optional<TDateTime> expected;
};

class StrToTimeCases : public testing::TestWithParam<TimeTextCase> {};

TEST_P(StrToTimeCases, ReadsHoursMinutesSecondsAndMarkers) {
  TDateTime out = 0;
  const bool ok = TryStrToTime(GetParam().text, out, brazilian());
  EXPECT_EQ(ok ? std::optional<TDateTime>(out) : std::nullopt, GetParam().expected)
      << "text '" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Times, StrToTimeCases,
    testing::Values(TimeTextCase{"14:07", EncodeTime(14, 7, 0, 0)},
                    TimeTextCase{"14:07:09", EncodeTime(14, 7, 9, 0)},
                    TimeTextCase{"4:7:9", EncodeTime(4, 7, 9, 0)},
                    TimeTextCase{"14:07:09,045", EncodeTime(14, 7, 9, 45)},
                    TimeTextCase{"14:07:09,5", EncodeTime(14, 7, 9, 500)},
                    TimeTextCase{"2:07 PM", EncodeTime(14, 7, 0, 0)},
                    TimeTextCase{"2:07pm", EncodeTime(14, 7, 0, 0)},
                    TimeTextCase{"12:00 AM", EncodeTime(0, 0, 0, 0)},
                    TimeTextCase{"12:30 PM", EncodeTime(12, 30, 0, 0)},
                    TimeTextCase{" 23:59:59 ", EncodeTime(23, 59, 59, 0)},
                    TimeTextCase{"24:00", std::nullopt}, TimeTextCase{"14:60", std::nullopt},
                    TimeTextCase{"14:07:60", std::nullopt}, TimeTextCase{"14", std::nullopt},
                    TimeTextCase{"13:00 PM", std::nullopt}, TimeTextCase{"14:07:", std::nullopt},
                    TimeTextCase{"14.07", std::nullopt}, TimeTextCase{"", std::nullopt}));

TEST(StrToDateTime, DateBlankTimeOrEitherAlone) {
  const FormatSettings& fs = brazilian();
  EXPECT_DOUBLE_EQ(StrToDateTime("05/03/2024 14:07:09", fs),
                   k5Mar2024 + EncodeTime(14, 7, 9, 0));
  EXPECT_DOUBLE_EQ(StrToDateTime("05/03/2024", fs), k5Mar2024);
  EXPECT_DOUBLE_EQ(StrToDateTime("14:07", fs), EncodeTime(14, 7, 0, 0));
  EXPECT_DOUBLE_EQ(StrToDateTime("29/12/1899 06:00", fs), -1.25);
  TDateTime out = 0;
  EXPECT_FALSE(TryStrToDateTime("05/03/2024 25:00", out, fs));
  EXPECT_FALSE(TryStrToDateTime("05/03/202414:00", out, fs));
  EXPECT_FALSE(TryStrToDateTime("31/02/2024 10:00", out, fs));
  EXPECT_THROW(StrToDateTime("amanhã"), EConvertError);
  EXPECT_THROW(StrToTime("25:00"), EConvertError);
}

TEST(StrToDateTime, ReadsBackWhatFormatDateTimeWrites) {
  const FormatSettings& fs = brazilian();
  for (TDateTime v : {k5Mar2024 + EncodeTime(14, 7, 9, 0), EncodeDate(1, 1, 1),
                      EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 0), -1.25}) {
    const std::string text = FormatDateTime("dd/mm/yyyy hh:nn:ss", v, fs);
    EXPECT_DOUBLE_EQ(StrToDateTime(text, fs), v) << text;
  }
  FormatSettings iso = withDateFormat("yyyy-mm-dd", "-");
  const TDateTime v = k5Mar2024 + EncodeTime(8, 0, 1, 0);
  EXPECT_DOUBLE_EQ(StrToDateTime(FormatDateTime("yyyy-MM-dd HH:mm:ss", v, iso), iso), v);
}

}  // namespace
}  // namespace apit8::format
