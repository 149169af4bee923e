/*
 * Checks the JSON library in both directions: parse turns text into a tree of Value, and
 * writeEscaped and writePlain turn a tree back into text. Reading keeps the order of the members
 * and the digits of numbers as written, so a parsed text can be written again without loss. The
 * two writers differ in what they do with control characters and with characters beyond ASCII. The
 * last tests push nesting far past the limit, both in the reader and in the destruction of a tree.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "platform/json/Json.h"

using namespace apit8::json;

// Five members are read and three remain: the later "b" and the later "a" are dropped, and each
// name keeps the place and the value of its first appearance.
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

// Passing through a double would turn 1.50 into 1.5 and lose digits of the two long numbers, so
// the text itself must be kept.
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

// Among the less obvious ones: an empty text is no value, nothing but the one value may stand in
// the text, and the byte FF can't occur in UTF-8.
TEST(JsonRead, RejectsBrokenTexts) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} x", "\"\xff\""}) {
    EXPECT_THROW(parse(bad), ParseError) << bad;
  }
}

TEST(JsonWrite, EscapedAndPlain) {
  // U+1F600 lies past FFFF, so the escaped form needs a surrogate pair: less 10000 it is F600,
  // whose upper ten bits give D83D and lower ten DE00. Both writers escape the slash, and both
  // leave 7F as it is.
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

// Unlike parse, add doesn't look for an equal name: both "z" members are kept and written.
TEST(JsonWrite, CompactInOrder) {
  Value o = Value::object();
  o.add("z", 1);
  o.add("a", Value::array({Value("x"), Value(true), Value()}));
  o.add("z", "dup");
  EXPECT_EQ(writePlain(o), R"({"z":1,"a":["x",true,null],"z":"dup"})");
}

TEST(JsonWrite, RoundTripOfParsedText) {
  // Already in the writer's own form, with upper-case hex digits and escaped slashes; only such a
  // text comes back identical.
  const char* text = R"({"nome":"Jos\u00E9","d":"01\/02\/2024","n":[1.0,2]})";
  EXPECT_EQ(writeEscaped(parse(text)), text);
}

// Nesting: the reader refuses a text deeper than its limit, however deep, without exhausting the
// stack; a value built deeper than any limit is still destroyed without recursion.
TEST(JsonRead, NestingBeyondTheLimitIsRefusedAtAnyDepth) {
  auto nested = [](std::size_t depth, char open, char close, const std::string& inner) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += open == '{' ? std::string("{\"a\":") : std::string(1, open);
    s += inner;
    s.append(depth, close);
    return s;
  };
  struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    bool accepted;
  };
  // Only arrays and objects count as levels: 512 arrays around a number pass a limit of 512. The
  // arrays left open must fail for their depth, not for their missing end, so the reader has to
  // stop at the limit.
  const Case cases[] = {
      {"arrays at the limit", nested(512, '[', ']', "1"), 512, true},
      {"arrays one past the limit", nested(513, '[', ']', "1"), 512, false},
      {"objects at a small limit", nested(3, '{', '}', "1"), 3, true},
      {"objects one past a small limit", nested(4, '{', '}', "1"), 3, false},
      {"a million arrays", nested(1000000, '[', ']', ""), kDefaultMaxDepth, false},
      {"300,000 objects", nested(300000, '{', '}', "1"), kDefaultMaxDepth, false},
      {"a million arrays left open", std::string(1000000, '['), kDefaultMaxDepth, false},
  };
  for (const Case& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(parse(c.text, c.limit)) << c.what;
      continue;
    }
    try {
      parse(c.text, c.limit);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ParseError& e) {
      // The limit in the error marks it as one of depth; a syntax error carries 0, as the last
      // check shows.
      EXPECT_EQ(e.depthLimit(), c.limit) << c.what;
    }
  }
  // A broken text within the limit is a syntax error, not a depth one.
  try {
    parse("[[1,]]");
    ADD_FAILURE() << "accepted";
  } catch (const ParseError& e) {
    EXPECT_EQ(e.depthLimit(), 0u);
  }
}

TEST(JsonValue, ADeepTreeIsDestroyedWithoutRecursion) {
  Value top = Value::array();
  Value* at = &top;
  for (int i = 0; i < 1000000; ++i) {
    // An even step adds two levels, an object and the array under its "k", and an odd step adds
    // one, so a million steps make 1.5 million. `at` is an array after each step, which is what
    // push needs. The pointer stays good because no container gets a second child that could move
    // the first.
    Value& next = i % 2 ? at->push(Value::array()) : at->push(Value::object());
    if (next.isObject()) {
      at = &next.add("k", Value::array());
    } else {
      at = &next;
    }
  }
  Value moved = std::move(top);  // moving is cheap and leaves nothing behind
  EXPECT_TRUE(moved.isArray());
  // Leaving the scope destroys about 1.5 million nested levels; a recursive destructor would
  // overflow the stack here.
}
