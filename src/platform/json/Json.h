// JSON values for the service: members keep their order, an object may hold two members of one name
// (the first wins on lookup), and every number keeps the text it was written with.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apit8::json {

// A text that is not JSON: where the reader stopped (the count of bytes read, from 1) and the
// text it had read there (at most 40 characters, control characters as "?"). The message is the
// reader's own, never the parser library's.
class ParseError : public std::runtime_error {
 public:
  ParseError(std::size_t position, std::string near);
  std::size_t position() const { return position_; }
  const std::string& near() const { return near_; }
  // The nesting limit the text went past; 0 when the text is not JSON at all.
  std::size_t depthLimit() const { return depthLimit_; }

  static ParseError tooDeep(std::size_t limit);

 private:
  ParseError(const std::string& message, std::size_t depthLimit);
  std::size_t position_ = 0;
  std::string near_;
  std::size_t depthLimit_ = 0;
};

// How deep arrays and objects may nest in a text the reader takes, unless told otherwise.
inline constexpr std::size_t kDefaultMaxDepth = 512;

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  // The constructors are defined below, where a member is a complete type.
  Value();  // null
  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  Value(const Value&);
  Value& operator=(const Value&);
  // Takes a tree apart level by level, so that no depth of nesting can exhaust the stack.
  ~Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(int n);
  Value(std::int64_t n);
  Value(double d);

  static Value number(std::string text);  // a number given by its JSON text
  static Value array();
  static Value array(Array items);
  static Value object();
  static Value object(Object members);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBoolean() const { return kind_ == Kind::Boolean; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }

  // Text of a scalar: a string as it is, a number as written, true/false, null as "";
  // arrays and objects give their compact JSON text.
  std::string asText() const;
  bool asBoolean() const;
  const std::string& numberText() const;   // only for numbers
  const std::string& stringValue() const;  // only for strings

  // Arrays.
  const Array& items() const;
  Array& items();
  Value& push(Value v);
  std::size_t size() const;  // items of an array, members of an object, else 0
  const Value& operator[](std::size_t index) const;

  // Objects.
  const Object& members() const;
  Object& members();
  Value& add(std::string name, Value v);           // appends, even when the name exists
  const Value* find(std::string_view name) const;  // first member of that name (exact case)
  Value* find(std::string_view name);
  const Value* findIgnoreCase(std::string_view name) const;

  // Every string value within (this one, items, members' values; member names as they are)
  // replaced by what `f` makes of it.
  void mapStrings(std::string (*f)(std::string_view));

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;  // string value or number text
  Array array_;
  Object object_;
};

struct Member {
  std::string name;
  Value value;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : kind_(Kind::Boolean), bool_(b) {}
inline Value::Value(const char* s) : kind_(Kind::String), text_(s) {}
inline Value::Value(std::string s) : kind_(Kind::String), text_(std::move(s)) {}
inline Value::Value(std::string_view s) : kind_(Kind::String), text_(s) {}
inline Value::Value(int n) : Value(static_cast<std::int64_t>(n)) {}
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::Value(const Value&) = default;
inline Value& Value::operator=(const Value&) = default;

// Reads one JSON text (RFC 8259); whitespace around it allowed. First of two equal keys wins.
// Arrays and objects nested deeper than maxDepth are refused (ParseError::depthLimit()).
Value parse(std::string_view text, std::size_t maxDepth = kDefaultMaxDepth);

enum class Escaping {
  // \" \\ \/ \b \t \n \f \r; every other character below 32 and every one above 127 as \uXXXX
  // (upper-case hex, UTF-16 units).
  Ascii,
  // the same short escapes; every other character written as it is.
  Plain,
};

std::string write(const Value& v, Escaping escaping);
inline std::string writeEscaped(const Value& v) { return write(v, Escaping::Ascii); }
inline std::string writePlain(const Value& v) { return write(v, Escaping::Plain); }
// A string literal with its quotation marks.
std::string quote(std::string_view text, Escaping escaping);
// The same, appended to `out` (for writers that write a text as they go).
void appendQuoted(std::string& out, std::string_view text, Escaping escaping);

}  // namespace apit8::json
