/*
 * Splits an SQL text into tokens to match each ? with the column it fills or is compared with, and
 * separately tests a UTF-8 text against the characters a Firebird character set holds. placesOf
 * makes one empty place per placeholder, then fills those whose column the token pattern shows,
 * leaving column lists with VALUES to insertPlaces. firstCharacterOutside shares nothing with that
 * path: it takes its set from a mutex-guarded cache of ICU sets. A pattern or set that is not
 * recognised gives an empty answer, not an error.
 */
#include "platform/db/detail/TextFit.h"

#include <map>
#include <memory>
#include <mutex>

#include <unicode/ucnv.h>
#include <unicode/uset.h>

#include "platform/format/Encoding.h"

namespace apit8::db::detail {

namespace {

struct Token {
  enum class Kind { Name, Placeholder, Punct };
  Kind kind;
  std::string text;  // a name as the catalogue holds it; the character of a punctuation
};

bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool namePart(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '$'; }

std::vector<Token> tokens(std::string_view sql) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      i = sql.find('\n', i);
      if (i == std::string_view::npos) i = sql.size();
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      i = sql.find("*/", i + 2);
      i = i == std::string_view::npos ? sql.size() : i + 2;
    } else if (c == '\'') {
      // Stops on the closing quote and takes a doubled one as text, so 'it''s ?' leaves a single
      // token and its ? is not counted. Without a closing quote the literal runs to the end of the
      // statement.
      for (++i; i < sql.size(); ++i) {
        if (sql[i] != '\'') continue;
        if (i + 1 < sql.size() && sql[i + 1] == '\'') {
          ++i;
          continue;
        }
        break;
      }
      ++i;
      out.push_back({Token::Kind::Punct, "'"});
    } else if (c == '"') {
      std::string name;
      for (++i; i < sql.size(); ++i) {
        if (sql[i] == '"') {
          if (i + 1 < sql.size() && sql[i + 1] == '"') {
            name += '"';
            ++i;
            continue;
          }
          break;
        }
        name += sql[i];
      }
      ++i;
      out.push_back({Token::Kind::Name, name});
    } else if (nameStart(c)) {
      std::size_t end = i;
      while (end < sql.size() && namePart(sql[end])) ++end;
      // Only unquoted names are folded: insert matches INSERT, while a quoted name keeps its case.
      out.push_back({Token::Kind::Name, format::UpperCase(sql.substr(i, end - i))});
      i = end;
    } else if (c == '?') {
      out.push_back({Token::Kind::Placeholder, "?"});
      ++i;
    } else {
      out.push_back({Token::Kind::Punct, std::string(1, c)});
      ++i;
    }
  }
  return out;
}

// An index past the end is no match, so callers can look one or two tokens ahead without a bounds
// check of their own.
bool is(const std::vector<Token>& t, std::size_t i, std::string_view text) {
  return i < t.size() && t[i].kind != Token::Kind::Placeholder && t[i].text == text;
}

bool isName(const std::vector<Token>& t, std::size_t i) { return i < t.size() && t[i].kind == Token::Kind::Name; }

// INSERT INTO t (a, b) VALUES (?, x + ?) and UPDATE OR INSERT INTO ...: the columns whose value
// is a placeholder alone, by the placeholder's position among all of the statement's.
void insertPlaces(const std::vector<Token>& t, std::size_t into, std::vector<Place>& places) {
  if (!isName(t, into + 1)) return;
  const std::string table = t[into + 1].text;
  std::size_t i = into + 2;
  if (!is(t, i, "(")) return;
  std::vector<std::string> columns;
  for (++i; i < t.size() && !is(t, i, ")"); ++i)
    if (isName(t, i)) columns.push_back(t[i].text);
  if (!is(t, i + 1, "VALUES") || !is(t, i + 2, "(")) return;
  std::size_t placeholder = 0;
  for (std::size_t k = 0; k < i; ++k)
    if (t[k].kind == Token::Kind::Placeholder) ++placeholder;
  std::size_t column = 0;
  int depth = 0;
  std::size_t start = i + 3;
  // For INSERT INTO T (A, B) VALUES (?, X + ?) the first value ends one token after its start, so
  // places[0] becomes T and A; the second spans three tokens and leaves places[1] empty.
  for (std::size_t k = start; k < t.size(); ++k) {
    if (is(t, k, "(")) ++depth;
    // Worked out before depth is lowered: the ) that closes F(?) still sees depth 1 and does not
    // end the value. Lowered first, it would pass for the end of the list.
    const bool ends = depth == 0 && (is(t, k, ",") || is(t, k, ")"));
    if (is(t, k, ")") && depth > 0) --depth;
    if (!ends) {
      if (t[k].kind == Token::Kind::Placeholder) ++placeholder;
      continue;
    }
    if (k == start + 1 && t[start].kind == Token::Kind::Placeholder && column < columns.size() &&
        placeholder - 1 < places.size())
      places[placeholder - 1] = {table, columns[column]};
    ++column;
    start = k + 1;
    if (is(t, k, ")")) break;
  }
}

}  // namespace

std::vector<Place> placesOf(std::string_view sql) {
  const std::vector<Token> t = tokens(sql);
  std::vector<Place> places;
  for (const Token& token : t)
    if (token.kind == Token::Kind::Placeholder) places.emplace_back();
  if (places.empty()) return places;

  std::string table;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // INTO is token 1 in INSERT INTO and token 3 in UPDATE OR INSERT INTO.
    if (is(t, i, "INTO") && (i == 1 || i == 3) && (is(t, 0, "INSERT") || is(t, 0, "UPDATE"))) {
      insertPlaces(t, i, places);
      return places;
    }
  }
  if (is(t, 0, "UPDATE") && isName(t, 1)) {
    table = t[1].text;
  } else {
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
      if (is(t, i, "FROM") && isName(t, i + 1)) {
        table = t[i + 1].text;
        break;
      }
  }
  if (table.empty()) return places;
  std::size_t placeholder = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != Token::Kind::Placeholder) continue;
    // For T.A = ? the name two tokens back is A. In A >= ? that token is >, not a name, so the
    // place stays empty.
    if (i >= 2 && is(t, i - 1, "=") && isName(t, i - 2)) places[placeholder] = {table, t[i - 2].text};
    ++placeholder;
  }
  return places;
}

namespace {

// The characters each character set holds, read once from its converter's table.
class CharacterSets {
 public:
  static CharacterSets& instance() {
    static CharacterSets sets;
    return sets;
  }
  // nullptr: the set holds every character, or it is not known here.
  const USet* holds(std::string_view firebirdName) {
    // Held through load, so each set is built once; a null result is kept too and not tried again.
    // The returned pointer outlives the lock because entries are never replaced or erased.
    std::lock_guard lock(mutex_);
    const std::string name(firebirdName);
    auto it = sets_.find(name);
    if (it == sets_.end()) it = sets_.emplace(name, load(name)).first;
    return it->second.get();
  }

 private:
  struct Close {
    void operator()(USet* s) const { uset_close(s); }
  };
  using Set = std::unique_ptr<USet, Close>;

  // WIN1251 becomes windows-1251, ISO8859_1 becomes ISO-8859-1.
  static std::string converterName(const std::string& n) {
    if (n.rfind("WIN", 0) == 0) return "windows-" + n.substr(3);
    if (n.rfind("ISO8859_", 0) == 0) return "ISO-8859-" + n.substr(8);
    if (n.rfind("DOS", 0) == 0) return "ibm-" + n.substr(3);
    if (n == "KOI8R") return "KOI8-R";
    if (n == "KOI8U") return "KOI8-U";
    if (n == "ASCII") return "US-ASCII";
    return n;
  }

  static Set load(const std::string& name) {
    if (name.empty() || name == "UTF8" || name == "UNICODE_FSS" || name == "NONE" || name == "OCTETS") return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(converterName(name).c_str(), &status);
    if (U_FAILURE(status) || converter == nullptr) return nullptr;
    Set set(uset_openEmpty());
    ucnv_getUnicodeSet(converter, set.get(), UCNV_ROUNDTRIP_SET, &status);
    // Closed before the status is checked, so a failure frees the converter too.
    ucnv_close(converter);
    if (U_FAILURE(status)) return nullptr;
    // A frozen set cannot change and may be read by several threads at once, which is needed
    // because holds hands it out beyond the lock.
    uset_freeze(set.get());
    return set;
  }

  std::mutex mutex_;
  std::map<std::string, Set, std::less<>> sets_;
};

}  // namespace

std::optional<char32_t> firstCharacterOutside(std::string_view characterSet, std::string_view utf8) {
  bool ascii = true;
  // Pure ASCII, or an empty text, returns before any lock or conversion.
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::nullopt;
  const USet* holds = CharacterSets::instance().holds(characterSet);
  if (holds == nullptr) return std::nullopt;
  for (char32_t cp : format::Utf8ToU32(utf8))
    if (!uset_contains(holds, static_cast<UChar32>(cp))) return cp;
  return std::nullopt;
}

}  // namespace apit8::db::detail
