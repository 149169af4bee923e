/*
 * Checks the shared record of format settings: its Brazilian contents, its replacement as a whole
 * while others hold or read it, and results that follow the record and not the process locale.
 * Formatting calls given no record use the shared one, the same that current() hands out. As that
 * record belongs to the whole process, a test that calls replace() puts the Brazilian one back
 * before it ends, or the tests after it would fail.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>
#include <thread>
#include <vector>

#include "platform/format/FormatSettings.h"

namespace apit8::format {
namespace {

TEST(Settings, TheBrazilianRecordIsInForceFromStartUp) {
  const auto fs = current();
  EXPECT_EQ(fs->DecimalSeparator, ",");
  EXPECT_EQ(fs->ThousandSeparator, ".");
  EXPECT_EQ(fs->CurrencyString, "R$");
  EXPECT_EQ(fs->CurrencyDecimals, 2);
  EXPECT_EQ(fs->ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(fs->ShortTimeFormat, "hh:nn");
  EXPECT_EQ(fs->LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(fs->ListSeparator, ";");
  EXPECT_EQ(fs->TwoDigitYearCenturyWindow, 50);
  EXPECT_EQ(fs->LongMonthNames.front(), "janeiro");
  // Names are indexed from zero: 2 is the third month, and below, with Sunday first, 1 is Monday.
  EXPECT_EQ(fs->LongMonthNames[2], "março");
  EXPECT_EQ(fs->LongMonthNames.back(), "dezembro");
  EXPECT_EQ(fs->ShortMonthNames.front(), "jan");
  EXPECT_EQ(fs->ShortMonthNames.back(), "dez");
  EXPECT_EQ(fs->LongDayNames.front(), "domingo");
  EXPECT_EQ(fs->LongDayNames[1], "segunda-feira");
  EXPECT_EQ(fs->LongDayNames.back(), "sábado");
  EXPECT_EQ(fs->ShortDayNames,
            (std::array<std::string, 7>{"dom", "seg", "ter", "qua", "qui", "sex", "sáb"}));
  // Only three of the twelve long month names are compared above; this loop makes sure that the
  // others are at least filled in.
  for (const auto& name : fs->LongMonthNames) EXPECT_FALSE(name.empty());
  for (const auto& name : fs->ShortDayNames) EXPECT_FALSE(name.empty());
}

TEST(Settings, ReplaceSwapsTheWholeRecordAndKeepsOldSnapshotsIntact) {
  const auto before = current();
  FormatSettings us = brazilian();
  us.DecimalSeparator = ".";
  us.ThousandSeparator = ",";
  replace(us);
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1,234.50");
  EXPECT_EQ(before->DecimalSeparator, ",");  // a job that holds the old record keeps it
  // The old record has to come back for later tests; the next line also shows that a second swap
  // takes effect at once.
  replace(brazilian());
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1.234,50");
}

// Two records that differ in every field a formatting job reads; a result built from parts of
// both would match neither expectation.
FormatSettings otherRecord() {
  FormatSettings fs = brazilian();
  fs.DecimalSeparator = ".";
  fs.ThousandSeparator = ",";
  fs.DateSeparator = "-";
  fs.TimeSeparator = ".";
  fs.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                       "July",    "August",   "September", "October", "November", "December"};
  // The slash stands for DateSeparator, so with "-" set above "ddddd" gives 2024-03-05, as dateB
  // expects.
  fs.ShortDateFormat = "yyyy/mm/dd";
  return fs;
}

TEST(Settings, ThreadsFormattingWhileTheRecordIsSwappedNeverSeeAMix) {
  const FormatSettings a = brazilian();
  const FormatSettings b = otherRecord();
  const TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
  const std::string numberA = "1.234.567,50", numberB = "1,234,567.50";
  const std::string dateA = "05/03/2024 14:07 março 05/03/2024";
  const std::string dateB = "05-03-2024 14.07 March 2024-03-05";

  std::atomic<bool> stop{false};
  std::atomic<long> mixes{0}, seenA{0}, seenB{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        const std::string number = FormatFloat("#,##0.00", 1234567.5);
        const std::string date = FormatDateTime("dd/mm/yyyy hh:nn mmmm ddddd", when);
        const bool a1 = number == numberA, b1 = number == numberB;
        const bool a2 = date == dateA, b2 = date == dateB;
        // Number and date are judged apart, since a swap may fall between the two calls: a number
        // from one record beside a date from the other is no mix.
        if (!(a1 || b1) || !(a2 || b2)) ++mixes;
        if (a1) ++seenA;
        if (b1) ++seenB;
      }
    });
  }
  // Even turns install b and odd turns a, so every turn changes the record under the workers.
  for (int i = 0; i < 20000; ++i) replace(i % 2 ? a : b);
  replace(a);
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(mixes.load(), 0);
  // Without at least one recognised number, zero mixes would prove nothing.
  EXPECT_GT(seenA.load() + seenB.load(), 0);
}

// The process locale, set to one with a decimal comma, changes nothing here.
TEST(Settings, IndependentOfTheProcessLocale) {
  const auto dir = std::filesystem::temp_directory_path() / "apit8-format-locale";
  std::filesystem::create_directories(dir);
  const std::string build = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() +
                            "' >/dev/null 2>&1";
  const char* name = std::setlocale(LC_ALL, "de_DE.UTF-8");
  // The locale is built only when the system has none by that name; LOCPATH then points the second
  // setlocale at the folder.
  if (name == nullptr && std::system(build.c_str()) == 0) {
    ::setenv("LOCPATH", dir.c_str(), 1);
    name = std::setlocale(LC_ALL, "de_DE.UTF-8");
  }
  if (name == nullptr) GTEST_SKIP() << "no locale with a decimal comma available";
  std::locale::global(std::locale(""));

  FormatSettings point = brazilian();
  point.DecimalSeparator = ".";
  point.ThousandSeparator = ",";
  EXPECT_EQ(FloatToStr(1.5, point), "1.5");
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, point), "1,234.50");
  EXPECT_EQ(StrToFloat("2.25", point), 2.25);
  // The comma is not this record's decimal separator, so the text must be refused, not read as 2
  // or 2.25.
  EXPECT_THROW(StrToFloat("2,25", point), EConvertError);
  // With no record passed, the shared Brazilian one decides, hence the comma.
  EXPECT_EQ(FloatToStr(1.5), "1,5");
  EXPECT_EQ(FormatDateTime("mmmm", EncodeDate(2024, 3, 5)), "março");

  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, "C");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace apit8::format
