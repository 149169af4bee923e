#include "platform/json/Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace apit8::json {

Value::Value(std::int64_t n) : kind_(Kind::Number), text_(std::to_string(n)) {}

Value::Value(double d) : kind_(Kind::Number) {
  if (!std::isfinite(d)) throw std::invalid_argument("JSON numbers must be finite");
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  text_.assign(buf, r.ptr);
}

Value::~Value() {
  if (array_.empty() && object_.empty()) return;
  // Children that have children of their own are moved to a list of our own and emptied one by
  // one; every value destroyed here has no children left, so its destructor returns at once.
  std::vector<Value> pending;
  auto takeChildren = [&pending](Value& v) {
    for (Value& item : v.array_)
      if (!item.array_.empty() || !item.object_.empty()) pending.push_back(std::move(item));
    for (Member& m : v.object_)
      if (!m.value.array_.empty() || !m.value.object_.empty()) pending.push_back(std::move(m.value));
    v.array_.clear();
    v.object_.clear();
  };
  takeChildren(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    takeChildren(v);
  }
}

Value Value::number(std::string text) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(text);
  return v;
}

Value Value::array() { return array(Array()); }
Value Value::object() { return object(Object()); }

Value Value::array(Array items) {
  Value v;
  v.kind_ = Kind::Array;
  v.array_ = std::move(items);
  return v;
}

Value Value::object(Object members) {
  Value v;
  v.kind_ = Kind::Object;
  v.object_ = std::move(members);
  return v;
}

std::string Value::asText() const {
  switch (kind_) {
    case Kind::Null:
      return {};
    case Kind::Boolean:
      return bool_ ? "true" : "false";
    case Kind::Number:
    case Kind::String:
      return text_;
    case Kind::Array:
    case Kind::Object:
      return writePlain(*this);
  }
  return {};
}

bool Value::asBoolean() const {
  switch (kind_) {
    case Kind::Boolean:
      return bool_;
    case Kind::String:
      return text_ == "true" || text_ == "True" || text_ == "TRUE";
    case Kind::Number:
      return text_ != "0";
    default:
      return false;
  }
}

const std::string& Value::numberText() const {
  if (kind_ != Kind::Number) throw std::logic_error("JSON value is not a number");
  return text_;
}

const std::string& Value::stringValue() const {
  if (kind_ != Kind::String) throw std::logic_error("JSON value is not a string");
  return text_;
}

const Array& Value::items() const {
  if (kind_ != Kind::Array) throw std::logic_error("JSON value is not an array");
  return array_;
}

Array& Value::items() {
  if (kind_ != Kind::Array) throw std::logic_error("JSON value is not an array");
  return array_;
}

Value& Value::push(Value v) {
  items().push_back(std::move(v));
  return array_.back();
}

std::size_t Value::size() const {
  if (kind_ == Kind::Array) return array_.size();
  if (kind_ == Kind::Object) return object_.size();
  return 0;
}

const Value& Value::operator[](std::size_t index) const { return items().at(index); }

const Object& Value::members() const {
  if (kind_ != Kind::Object) throw std::logic_error("JSON value is not an object");
  return object_;
}

Object& Value::members() {
  if (kind_ != Kind::Object) throw std::logic_error("JSON value is not an object");
  return object_;
}

Value& Value::add(std::string name, Value v) {
  members().push_back(Member{std::move(name), std::move(v)});
  return object_.back().value;
}

const Value* Value::find(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  for (const auto& m : object_)
    if (m.name == name) return &m.value;
  return nullptr;
}

Value* Value::find(std::string_view name) { return const_cast<Value*>(static_cast<const Value*>(this)->find(name)); }

const Value* Value::findIgnoreCase(std::string_view name) const {
  if (kind_ != Kind::Object) return nullptr;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  for (const auto& m : object_) {
    if (m.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(m.name[i]) == lower(name[i]);
    if (same) return &m.value;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reading: nlohmann's lexer validates the text and decodes strings; this handler builds our values.

namespace {

class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(std::size_t maxDepth) : maxDepth_(maxDepth) {}
  Value result;
  bool tooDeep = false;

  bool null() override { return put(Value()); }
  bool boolean(bool b) override { return put(Value(b)); }
  bool number_integer(number_integer_t n) override { return put(Value::number(std::to_string(n))); }
  bool number_unsigned(number_unsigned_t n) override { return put(Value::number(std::to_string(n))); }
  bool number_float(number_float_t, const string_t& text) override { return put(Value::number(text)); }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!deeper()) return false;
    stack_.push_back(Frame{Value::object(), {}, false});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    f.key = std::move(k);
    f.skip = f.value.find(f.key) != nullptr;  // the first of two equal keys wins
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (!deeper()) return false;
    stack_.push_back(Frame{Value::array(), {}, false});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::detail::exception&) override {
    failed = true;
    errorPosition = position;
    errorNear = lastToken;
    return false;
  }
  bool failed = false;
  std::size_t errorPosition = 0;
  std::string errorNear;

 private:
  struct Frame {
    Value value;
    std::string key;
    bool skip;
  };
  std::vector<Frame> stack_;
  std::size_t maxDepth_;

  bool deeper() {
    if (stack_.size() < maxDepth_) return true;
    tooDeep = true;
    return false;
  }

  bool put(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.value.isArray()) {
      f.value.push(std::move(v));
    } else if (!f.skip) {
      f.value.add(f.key, std::move(v));
    }
    return true;
  }
  bool close() {
    Value v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }
};

}  // namespace

namespace {

// The text the reader stopped at, cut short and with control characters shown as "?", so that a
// message never carries a line break or a whole body.
std::string shown(const std::string& near) {
  std::string out;
  for (char c : near) {
    if (out.size() >= 40) {
      out += "...";
      break;
    }
    out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  }
  return out;
}

}  // namespace

ParseError::ParseError(std::size_t position, std::string near)
    : std::runtime_error("invalid JSON at position " + std::to_string(position) +
                         (near.empty() ? std::string(" (the text ends too early)") : " near '" + shown(near) + "'")),
      position_(position),
      near_(shown(near)) {}

ParseError::ParseError(const std::string& message, std::size_t depthLimit)
    : std::runtime_error(message), depthLimit_(depthLimit) {}

ParseError ParseError::tooDeep(std::size_t limit) {
  return ParseError("JSON nested deeper than " + std::to_string(limit) + " levels", limit);
}

void Value::mapStrings(std::string (*f)(std::string_view)) {
  switch (kind_) {
    case Kind::String:
      text_ = f(text_);
      break;
    case Kind::Array:
      for (Value& v : array_) v.mapStrings(f);
      break;
    case Kind::Object:
      for (Member& m : object_) m.value.mapStrings(f);
      break;
    default:
      break;
  }
}

Value parse(std::string_view text, std::size_t maxDepth) {
  Builder b(maxDepth);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, true);
  if (b.tooDeep) throw ParseError::tooDeep(maxDepth);
  if (!ok) throw ParseError(b.failed ? b.errorPosition : text.size(), b.failed ? b.errorNear : std::string());
  return std::move(b.result);
}

// ---------------------------------------------------------------------------------------------
// Writing.

namespace {

void appendU(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", unit & 0xFFFFu);
  out += buf;
}

// Decodes one UTF-8 sequence at s[i]; on a malformed byte returns the byte as a Latin-1 character.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

void appendString(std::string& out, std::string_view s, Escaping esc) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '/':
          out += "\\/";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\r':
          out += "\\r";
          continue;
        default:
          break;
      }
      if (c < 0x20 && esc == Escaping::Ascii)
        appendU(out, c);
      else
        out += static_cast<char>(c);
      continue;
    }
    std::size_t start = i;
    char32_t cp = nextCodePoint(s, i);
    if (esc == Escaping::Plain) {
      if (cp == 0xFFFD && i - start == 1)
        out += "\xEF\xBF\xBD";  // a malformed byte never reaches the client as it is
      else
        out.append(s.substr(start, i - start));
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      appendU(out, 0xD800 + (cp >> 10));
      appendU(out, 0xDC00 + (cp & 0x3FF));
    } else {
      appendU(out, cp);
    }
  }
  out += '"';
}

void appendValue(std::string& out, const Value& v, Escaping esc) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Boolean:
      out += v.asBoolean() ? "true" : "false";
      return;
    case Value::Kind::Number:
      out += v.numberText();
      return;
    case Value::Kind::String:
      appendString(out, v.stringValue(), esc);
      return;
    case Value::Kind::Array: {
      out += '[';
      bool firstItem = true;
      for (const auto& item : v.items()) {
        if (!firstItem) out += ',';
        firstItem = false;
        appendValue(out, item, esc);
      }
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      out += '{';
      bool firstMember = true;
      for (const auto& m : v.members()) {
        if (!firstMember) out += ',';
        firstMember = false;
        appendString(out, m.name, esc);
        out += ':';
        appendValue(out, m.value, esc);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string write(const Value& v, Escaping escaping) {
  std::string out;
  appendValue(out, v, escaping);
  return out;
}

std::string quote(std::string_view text, Escaping escaping) {
  std::string out;
  appendString(out, text, escaping);
  return out;
}

void appendQuoted(std::string& out, std::string_view text, Escaping escaping) { appendString(out, text, escaping); }

}  // namespace apit8::json
