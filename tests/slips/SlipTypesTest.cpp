// The value types of a slip request and the text formats of the bank requests, in one table.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slips/SlipTypes.h"

namespace apit8::slips {
namespace {

Currency money(double v) { return Currency::fromDouble(v); }

TEST(SlipFormats, OneTableOfEveryFormat) {
  const Day venc = Day::of(2025, 3, 10);
  struct Case {
    std::string got, want;
  };
  const std::vector<Case> cases{
      {dottedDate(Day::of(2025, 3, 5)), "05.03.2025"},
      {dottedDate(Day{0}), "30.12.1899"},
      {dottedDate(Day{-1}), "29.12.1899"},
      {compactDate(Day::of(2025, 3, 5)), "05032025"},
      {compactDate(Day::of(2024, 12, 31)), "31122024"},
      {cents(money(150.00)), "15000"},
      {cents(money(0.50)), "050"},
      {cents(Currency{}), "000"},
      {cents(money(1234567.89)), "123456789"},
      {cents(Currency{50}), "001"},  // 0.005: halves away from zero
      {cents(Currency{49}), "000"},
      {cents(money(-1.50)), "-150"},
      {cents17(money(1.23)), std::string(14, '0') + "123"},
      {cents17(Currency{}), std::string(17, '0')},
      {cents17(Currency::fromCents(-12345678901234567)), "-12345678901234567"},  // longer stays whole
      {amount(money(150)), "150.00"},
      {amount(money(0.5)), "0.50"},
      {amount(money(12.5)), "12.50"},
      {amount(Currency{}), "0.00"},
      {percent(2.0f), "200"},
      {percent(0.5f), "050"},
      {percent(0.033f), "003"},
      {percent(2.125f), "213"},
      {percent(0.0f), "000"},
      {dayDifference(venc, Day{venc.serial + 2}), "2"},
      {dayDifference(venc, venc), "0"},
      {dayDifference(venc, Day{}), "-45726"},
      {digitsOf("12.345.678/0001-95"), "12345678000195"},
      {digitsOf("12345-678"), "12345678"},
      {digitsOf("sem"), ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "row " << i;
}

TEST(SlipValues, DaysCountFromTheEndOf1899AndAmountsInTenThousandths) {
  EXPECT_EQ(Day::of(1899, 12, 30).serial, 0);
  EXPECT_EQ(Day::of(2025, 3, 10).serial, 45726);
  EXPECT_EQ(Day::fromDateTime(45726.75), Day{45726});
  EXPECT_THROW(Day::of(2025, 2, 29), format::EConvertError);
  EXPECT_EQ(Currency::fromDouble(0.1 + 0.2).tenThousandths, 3000);
  EXPECT_EQ(Currency::fromDouble(1.23).tenThousandths, 12300);
  EXPECT_EQ(Currency::fromCents(15000), Currency::fromDouble(150));
  EXPECT_TRUE(Currency{}.isZero());
}

TEST(SlipDecimals, SignAndDigitsOnlyWithinTheType) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> value;
  };
  const std::vector<Case> cases{
      {"0", 0},
      {"-17", -17},
      {"+17", 17},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},  // outside 32 bits
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},  // no blanks
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x1", std::nullopt},
      {"--1", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decimalOf<std::int32_t>(c.text), c.value);
  }
  EXPECT_EQ(decimalOf<std::int16_t>("32767"), std::int16_t{32767});
  EXPECT_EQ(decimalOf<std::int16_t>("32768"), std::nullopt);
  EXPECT_EQ(decimalOf<std::int64_t>("12345678901234567"), std::int64_t{12345678901234567});
}

TEST(SlipDecimals, AnExcerptKeepsCodePointsAndBlanksControlCharacters) {
  EXPECT_EQ(quotedExcerpt("a\tb\nç", 10), "a b ç");
  EXPECT_EQ(quotedExcerpt("çãõ-xyz", 3), "çãõ");
  EXPECT_EQ(quotedExcerpt("", 3), "");
}

}  // namespace
}  // namespace apit8::slips
