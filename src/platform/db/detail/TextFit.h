// What a text bound in a Firebird statement must fit: the column each placeholder fills or is
// compared with, and the characters a character set holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apit8::db::detail {

// The column a placeholder stands for, where the statement says so plainly: a column of an
// INSERT's list whose value is the placeholder alone, or "column = ?" (a qualified column too)
// in an UPDATE, SELECT or DELETE of the statement's first table. Names as the catalogue holds
// them (unquoted ones upper-cased); empty when the statement does not say.
struct Place {
  std::string table;
  std::string column;
};

// One place per "?" of the statement (outside literals and comments), in order.
std::vector<Place> placesOf(std::string_view sql);

// The first character of `utf8` that the Firebird character set `characterSet` cannot hold;
// nullopt when every one fits, and for a set that holds every character (UTF8, NONE, OCTETS)
// or one the service does not know.
std::optional<char32_t> firstCharacterOutside(std::string_view characterSet, std::string_view utf8);

}  // namespace apit8::db::detail
