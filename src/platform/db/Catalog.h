// What the Firebird catalogue says about a table: the names of its columns. For statements whose
// column names come from settings rows: a name is used only as the catalogue spells it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Connection.h"

namespace apit8::db {

// The columns of the table, in their order (names as the catalogue holds them, trailing blanks
// removed); empty for a table the database does not have.
std::vector<std::string> tableColumns(Connection& connection, std::string_view table);

// The catalogue's spelling of a requested name: the name itself when listed, else the one name
// that equals it in upper case; nullopt when there is none or when two spellings would match.
std::optional<std::string> catalogName(const std::string& requested, const std::vector<std::string>& names);

}  // namespace apit8::db
