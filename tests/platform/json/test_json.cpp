#include <gtest/gtest.h>

#include "platform/json/Json.h"

using namespace apit8::json;

TEST(JsonRead, FirstOfTwoEqualKeysWinsAndOrderIsKept) {
  Value v = parse(R"({"b":1,"a":{"x":[1,2]},"b":2,"a":"later","c":null})");
  ASSERT_TRUE(v.isObject());
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v.members()[0].name, "b");
  EXPECT_EQ(v.members()[1].name, "a");
  EXPECT_EQ(v.members()[2].name, "c");
  EXPECT_EQ(v.find("b")->asText(), "1");
  EXPECT_TRUE(v.find("a")->isObject());
  EXPECT_EQ(v.find("c")->asText(), "");  // null read as text is the empty text
}

TEST(JsonRead, NumbersKeepTheirText) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {{"[1.50]", "1.50"}, {"[1e3]", "1e3"}, {"[-12]", "-12"},
               {"[0.1000000000000000055511151231257827]", "0.1000000000000000055511151231257827"},
               {"[123456789012345678901234567890]", "123456789012345678901234567890"}};
  for (const auto& c : cases) {
    Value v = parse(c.in);
    EXPECT_EQ(v[0].numberText(), c.text) << c.in;
    EXPECT_EQ(writePlain(v), std::string("[") + c.text + "]");
  }
}

TEST(JsonRead, RejectsBrokenTexts) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} x", "\"\xff\""}) {
    EXPECT_THROW(parse(bad), ParseError) << bad;
  }
}

TEST(JsonWrite, EscapedAndPlain) {
  struct Case {
    std::string in;
    const char* escaped;
    const char* plain;
  } cases[] = {
      {"a/b", R"("a\/b")", R"("a\/b")"},
      {"\"\\", R"("\"\\")", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001F")", "\"\x01\x1f\""},
      {"ç", R"("\u00E7")", "\"ç\""},
      {"ã€", R"("\u00E3\u20AC")", "\"ã€\""},
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\""},
      {"\x7f", "\"\x7f\"", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeEscaped(Value(c.in)), c.escaped) << c.in;
    EXPECT_EQ(writePlain(Value(c.in)), c.plain) << c.in;
  }
}

TEST(JsonWrite, CompactInOrder) {
  Value o = Value::object();
  o.add("z", 1);
  o.add("a", Value::array({Value("x"), Value(true), Value()}));
  o.add("z", "dup");
  EXPECT_EQ(writePlain(o), R"({"z":1,"a":["x",true,null],"z":"dup"})");
}

TEST(JsonWrite, RoundTripOfParsedText) {
  const char* text = R"({"nome":"Jos\u00E9","d":"01\/02\/2024","n":[1.0,2]})";
  EXPECT_EQ(writeEscaped(parse(text)), text);
}
