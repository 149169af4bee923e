#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "platform/format/FormatSettings.h"

namespace apit8::format {
namespace {

struct MaskCase {
  const char* mask;
  double value;
  const char* expected;
};

class FormatFloatMasks : public testing::TestWithParam<MaskCase> {};

TEST_P(FormatFloatMasks, FormatsAsThePlatform) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(FormatFloat(c.mask, c.value, brazilian()), c.expected)
      << "mask \"" << c.mask << "\" value " << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    GradeMasks, FormatFloatMasks,
    testing::Values(MaskCase{"##0.0", 7.5, "7,5"}, MaskCase{"##0.0", 10, "10,0"},
                    MaskCase{"##0.0", -1, "-1,0"}, MaskCase{"##0.0", 0, "0,0"},
                    MaskCase{"##0.0", -0.0, "0,0"}, MaskCase{"##0.0", 7.25, "7,3"},
                    MaskCase{"##0.0", 7.05, "7,1"}, MaskCase{"##0.0", 7.04, "7,0"},
                    MaskCase{"##0.0", -7.25, "-7,3"}, MaskCase{"##0.0", 0.04, "0,0"},
                    MaskCase{"##0.0", -0.04, "0,0"}, MaskCase{"##0.0", 1234.56, "1234,6"},
                    MaskCase{"##0.0", 9.96, "10,0"}, MaskCase{"##", 12, "12"},
                    MaskCase{"##", 3, "3"}, MaskCase{"##", 123, "123"},
                    MaskCase{"##", 12.5, "13"}, MaskCase{"##", 0.4, ""},
                    MaskCase{"##", 0, ""}, MaskCase{"##", -3, "-3"},
                    MaskCase{"#0.0;;##.#", 8.25, "8,3"}, MaskCase{"#0.0;;##.#", 0, ""},
                    MaskCase{"#0.0;;##.#", -2.5, "-2,5"}, MaskCase{"#0.0;;##.#", 0.5, "0,5"},
                    MaskCase{"#0.0;;##.#", 0.04, "0,0"}, MaskCase{"#0.0;;##.#", 10, "10,0"}));

INSTANTIATE_TEST_SUITE_P(
    GeneralMasks, FormatFloatMasks,
    testing::Values(
        MaskCase{"0.00", 2.675, "2,68"}, MaskCase{"0.00", 1.005, "1,01"},
        MaskCase{"0.00", -0.001, "0,00"}, MaskCase{"0.00", -0.0, "0,00"},
        MaskCase{"0.00", 0.125, "0,13"}, MaskCase{"0.00", -0.125, "-0,13"},
        MaskCase{"0.00", 123456789.5, "123456789,50"}, MaskCase{"0.00", 1e20, "1E20"},
        MaskCase{"#,##0.00", 1234.5, "1.234,50"}, MaskCase{"#,##0.00", 0, "0,00"},
        MaskCase{"#,##0.00", 1234567.891, "1.234.567,89"},
        MaskCase{"#,##0.00", -1234.5, "-1.234,50"}, MaskCase{"#,##0.00", 999.995, "1.000,00"},
        MaskCase{"#,##0.00", 12, "12,00"}, MaskCase{"#,##0", 1000000, "1.000.000"},
        MaskCase{"#,##0", 100, "100"}, MaskCase{"'R$ '#,##0.00", 5, "R$ 5,00"},
        MaskCase{"\"R$\" #,##0.00", -5, "-R$ 5,00"}, MaskCase{"00000", 42, "00042"},
        MaskCase{"0", 2.5, "3"}, MaskCase{"0", -2.5, "-3"}, MaskCase{"0", 0.49, "0"},
        MaskCase{".00", 0.5, ",50"}, MaskCase{".00", 12.5, "12,50"},
        MaskCase{"0.##", 1.5, "1,5"}, MaskCase{"0.##", 1, "1"}, MaskCase{"0.##", 1.256, "1,26"},
        MaskCase{"0.0#", 1, "1,0"}, MaskCase{"#.#", 0, ""}, MaskCase{"#", 0, ""},
        MaskCase{"0.0;(0.0);'zero'", 1.5, "1,5"}, MaskCase{"0.0;(0.0);'zero'", -1.5, "(1,5)"},
        MaskCase{"0.0;(0.0);'zero'", 0, "zero"}, MaskCase{"0;0", -5, "5"},
        MaskCase{"0.00E+00", 12345, "1,23E+04"}, MaskCase{"0.00E+00", 0.00012345, "1,23E-04"},
        MaskCase{"0.00E+00", -12345, "-1,23E+04"}, MaskCase{"0.00E+00", 0, "0,00E+00"},
        MaskCase{"0.0E-0", 12345, "1,2E4"}, MaskCase{"0.0E-0", 0.012, "1,2E-2"},
        MaskCase{"0.00E+00", 9.999, "1,00E+01"}, MaskCase{"0 'kg'", 3, "3 kg"},
        MaskCase{"0.0 \"%\"", 12.34, "12,3 %"}));

TEST(FormatFloat, NonFiniteValuesAndEmptyMask) {
  const FormatSettings& fs = brazilian();
  EXPECT_EQ(FormatFloat("0.0", std::numeric_limits<double>::quiet_NaN(), fs), "NAN");
  EXPECT_EQ(FormatFloat("0.0", std::numeric_limits<double>::infinity(), fs), "INF");
  EXPECT_EQ(FormatFloat("0.0", -std::numeric_limits<double>::infinity(), fs), "-INF");
  EXPECT_EQ(FormatFloat("", 1.5, fs), "1,5");
  EXPECT_EQ(FormatFloat("#,##0", 1e18, fs), "1E18");
  EXPECT_EQ(FormatFloat("#,##0", 1e17, fs), "100.000.000.000.000.000");
}

TEST(FormatFloat, SeparatorsComeFromTheSettings) {
  FormatSettings fs = brazilian();
  fs.DecimalSeparator = ".";
  fs.ThousandSeparator = ",";
  EXPECT_EQ(FormatFloat("#,##0.00", 1234567.5, fs), "1,234,567.50");
  EXPECT_EQ(FormatFloat("#,##0.00", 1234567.5), "1.234.567,50");  // the record in force
}

struct ShortestCase {
  double value;
  const char* expected;
};

class FloatToStrCases : public testing::TestWithParam<ShortestCase> {};

TEST_P(FloatToStrCases, GivesTheShortestText) {
  EXPECT_EQ(FloatToStr(GetParam().value, brazilian()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shortest, FloatToStrCases,
    testing::Values(ShortestCase{0, "0"}, ShortestCase{-0.0, "0"}, ShortestCase{0.1, "0,1"},
                    ShortestCase{1.5, "1,5"}, ShortestCase{-2.5, "-2,5"}, ShortestCase{100, "100"},
                    ShortestCase{7.05, "7,05"}, ShortestCase{0.1 + 0.2, "0,30000000000000004"},
                    ShortestCase{1.0 / 3, "0,3333333333333333"},
                    ShortestCase{123456789012345, "123456789012345"},
                    ShortestCase{999999999999999.9, "999999999999999,9"},
                    ShortestCase{1e15, "1E15"}, ShortestCase{1e20, "1E20"},
                    ShortestCase{1.5e20, "1,5E20"}, ShortestCase{-1.5e20, "-1,5E20"},
                    ShortestCase{0.0001, "0,0001"}, ShortestCase{0.00001, "0,00001"},
                    ShortestCase{0.000012, "0,000012"}, ShortestCase{1e-6, "1E-6"},
                    ShortestCase{1.23e-7, "1,23E-7"}, ShortestCase{5e-324, "5E-324"},
                    ShortestCase{1.7976931348623157e308, "1,7976931348623157E308"}));

TEST(FloatToStr, ReadsBackAsTheSameDouble) {
  std::mt19937_64 random(20240305);
  std::uniform_real_distribution<double> exponent(-30, 30);
  for (int i = 0; i < 20000; ++i) {
    const double v = std::pow(10.0, exponent(random)) * (i % 2 ? -1 : 1);
    const std::string text = FloatToStr(v, brazilian());
    ASSERT_EQ(StrToFloat(text, brazilian()), v) << text;
  }
}

std::optional<double> parse(std::string_view text) {
  double out = 0;
  if (!TryStrToFloat(text, out, brazilian())) return std::nullopt;
  return out;
}

TEST(StrToFloat, UsesTheDecimalSeparatorOfTheSettingsOnly) {
  EXPECT_EQ(parse("1,5"), 1.5);
  EXPECT_EQ(parse(" -2,25 "), -2.25);
  EXPECT_EQ(parse("+3"), 3.0);
  EXPECT_EQ(parse(",5"), 0.5);
  EXPECT_EQ(parse("5,"), 5.0);
  EXPECT_EQ(parse("1e3"), 1000.0);
  EXPECT_EQ(parse("1,5E-2"), 0.015);
  EXPECT_EQ(parse("1E20"), 1e20);
  EXPECT_EQ(parse("1e-400"), 0.0);
  EXPECT_EQ(parse("0,0000e999999"), 0.0);
  for (const char* bad : {"", " ", "1.5", "1.234,5", "1,2,3", "abc", "1e", "1e+", "--1", "+-1",
                          ",", "1 5", "1e400", "inf", "nan", "0x10", "1,5x"})
    EXPECT_EQ(parse(bad), std::nullopt) << "text '" << bad << "'";
  FormatSettings point = brazilian();
  point.DecimalSeparator = ".";
  double out = 0;
  EXPECT_TRUE(TryStrToFloat("1.5", out, point));
  EXPECT_EQ(out, 1.5);
  EXPECT_FALSE(TryStrToFloat("1,5", out, point));
  EXPECT_THROW(StrToFloat("1.5"), EConvertError);
  EXPECT_EQ(StrToFloat("1,5"), 1.5);
}

TEST(Integers, TextAndBack) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(std::numeric_limits<long long>::min()), "-9223372036854775808");
  EXPECT_EQ(StrToInt("42"), 42);
  EXPECT_EQ(StrToInt(" -42"), -42);
  EXPECT_EQ(StrToInt("+7"), 7);
  EXPECT_EQ(StrToInt("$FF"), 255);
  EXPECT_EQ(StrToInt("0x10"), 16);
  EXPECT_EQ(StrToInt("9223372036854775807"), std::numeric_limits<long long>::max());
  EXPECT_EQ(StrToInt("-9223372036854775808"), std::numeric_limits<long long>::min());
  long long out = 0;
  for (const char* bad : {"", " ", "-", "12 ", "1,5", "1.0", "abc", "9223372036854775808",
                          "--1", "$", "0x", "1e3"})
    EXPECT_FALSE(TryStrToInt(bad, out)) << "text '" << bad << "'";
  try {
    StrToInt("12a");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
}

}  // namespace
}  // namespace apit8::format
