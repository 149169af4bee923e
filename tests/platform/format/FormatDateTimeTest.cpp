#include <gtest/gtest.h>

#include "platform/format/FormatSettings.h"

namespace apit8::format {
namespace {

TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return ComposeDateTime(EncodeDate(y, mo, d), EncodeTime(h, mi, s, ms));
}

struct DateCase {
  const char* format;
  TDateTime value;
  const char* expected;
};

class FormatDateTimeLetters : public testing::TestWithParam<DateCase> {};

TEST_P(FormatDateTimeLetters, FormatsAsThePlatform) {
  const DateCase& c = GetParam();
  EXPECT_EQ(FormatDateTime(c.format, c.value, brazilian()), c.expected) << "format " << c.format;
}

// Tuesday 5 March 2024, 14:07:09.045
const TDateTime kTuesday = at(2024, 3, 5, 14, 7, 9, 45);

INSTANTIATE_TEST_SUITE_P(
    Brazilian, FormatDateTimeLetters,
    testing::Values(
        DateCase{"dd/mm/yyyy HH:mm:ss", kTuesday, "05/03/2024 14:07:09"},
        DateCase{"ddMMyyHHmmsszz", kTuesday, "05032414070945"},
        DateCase{"yyyy-MM-dd", kTuesday, "2024-03-05"},
        DateCase{"yyyy-MM-dd HH:mm:ss", kTuesday, "2024-03-05 14:07:09"},
        DateCase{"yyyy-mm-dd hh:nn:ss", kTuesday, "2024-03-05 14:07:09"},
        DateCase{"dd/MM/yyyy", kTuesday, "05/03/2024"},
        DateCase{"dddd", kTuesday, "terça-feira"},
        DateCase{"ddd", kTuesday, "ter"},
        DateCase{"mmmm", kTuesday, "março"},
        DateCase{"mmm", kTuesday, "mar"},
        DateCase{"d/m/yy", kTuesday, "5/3/24"},
        DateCase{"h:n:s.z", kTuesday, "14:7:9.45"},
        DateCase{"hh:nn:ss.zzz", kTuesday, "14:07:09.045"},
        DateCase{"zz", at(2024, 3, 5, 0, 0, 0, 5), "05"},
        DateCase{"hh:mm", kTuesday, "14:07"},           // m after h: minutes
        DateCase{"hh 'h' mm", kTuesday, "14 h 07"},     // still after h: quotes are no letters
        DateCase{"mm/yyyy hh", kTuesday, "03/2024 14"},
        DateCase{"hh:nn am/pm", kTuesday, "02:07 pm"},
        DateCase{"hh:nn AM/PM", at(2024, 3, 5, 9, 30), "09:30 AM"},
        DateCase{"h:nn am/pm", at(2024, 3, 5, 0, 30), "12:30 am"},
        DateCase{"h a/p", kTuesday, "2 p"},
        DateCase{"h ampm", kTuesday, "2 PM"},
        DateCase{"'dia' d \"de\" mmmm", kTuesday, "dia 5 de março"},
        DateCase{"c", kTuesday, "05/03/2024 14:07:09"},
        DateCase{"c", at(2024, 3, 5), "05/03/2024"},
        DateCase{"ddddd", kTuesday, "05/03/2024"},
        DateCase{"dddddd", kTuesday, "05/03/2024"},
        DateCase{"t", kTuesday, "14:07"},
        DateCase{"tt", kTuesday, "14:07:09"},
        DateCase{"dddd", at(2024, 3, 3), "domingo"},
        DateCase{"ddd", at(2024, 3, 2), "sáb"},
        DateCase{"mmmm", at(2024, 12, 1), "dezembro"},
        DateCase{"yyyy", at(987, 6, 1), "0987"},
        DateCase{"dd/mm/yyyy hh:nn", -1.25, "29/12/1899 06:00"},
        DateCase{"dd/mm/yyyy hh:nn", -0.25, "30/12/1899 06:00"},
        DateCase{"dd/mm/yyyy hh:nn:ss", 0.9999999999, "31/12/1899 00:00:00"}));

TEST(FormatDateTime, SeparatorsComeFromTheSettings) {
  FormatSettings fs = brazilian();
  fs.DateSeparator = "-";
  fs.TimeSeparator = ".";
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", kTuesday, fs), "05-03-2024 14.07");
  EXPECT_EQ(FormatDateTime("dd'/'mm", kTuesday, fs), "05/03");
}

TEST(FormatDateTime, FormatThatNamesItselfDoesNotRecurseForEver) {
  FormatSettings fs = brazilian();
  fs.ShortDateFormat = "ddddd";
  EXPECT_NO_THROW(FormatDateTime("ddddd", kTuesday, fs));
}

TEST(DateTexts, DefaultsUseTheBrazilianRecord) {
  EXPECT_EQ(DateToStr(kTuesday), "05/03/2024");
  EXPECT_EQ(TimeToStr(kTuesday), "14:07:09");
  EXPECT_EQ(DateTimeToStr(kTuesday), "05/03/2024 14:07:09");
  EXPECT_EQ(DateTimeToStr(at(2024, 3, 5)), "05/03/2024");
}

TEST(Calendar, DayNumbersAreThoseOfThePlatform) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465);
  EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(Calendar, NegativeValuesKeepTheFractionAsTimeOfDay) {
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, n, s, ms);
  EXPECT_EQ((std::array{y, m, d, h, n, s, ms}), (std::array{1899, 12, 29, 6, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(ComposeDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)), -1.25);
  EXPECT_DOUBLE_EQ(ComposeDateTime(EncodeDate(1900, 1, 1), EncodeTime(6, 0, 0, 0)), 2.25);
}

TEST(Calendar, RoundTripsEveryDayOfSomeCenturies) {
  for (int day = -40000; day <= 80000; ++day) {
    int y = 0, m = 0, d = 0;
    DecodeDate(day, y, m, d);
    ASSERT_EQ(EncodeDate(y, m, d), day) << y << "-" << m << "-" << d;
  }
}

TEST(Calendar, DayOfWeekLeapYearsAndMonthLengths) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 3)), 1);   // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 24)), 1);
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DaysInMonth(2023, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(Calendar, TodayIsNowWithoutTime) {
  const TDateTime today = Today();
  EXPECT_EQ(today, static_cast<double>(static_cast<long long>(today)));
  EXPECT_GE(Now(), today);
  EXPECT_LT(Now() - today, 1.0001);
}

}  // namespace
}  // namespace apit8::format
