// The rows of `apit8_reserva` that claims and turns hold: one row a key (its primary key), with
// who holds it and since when.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/db/Connection.h"

namespace apit8::db::detail {

// The key as its row keeps it: the text itself when it has at most 100 characters, all of them
// ones that every Latin character set holds (printable ASCII and U+00A0 to U+00FF), else "#" and
// the SHA-256 of the text in hexadecimal, so that any text makes a key and two texts make two.
// Raises EDatabaseError for an empty key; `noun` ("claim", "turn") says whose key it is.
std::string rowKey(const std::string& key, std::string_view noun);

// Inserts the row of `key` held by `owner`, by a query named `component`. Returns the engine's
// duplicate-key error when the key's row is there already; any other failure raises.
std::optional<EDatabaseEngineError> insertKeyRow(Connection& connection, const std::string& key,
                                                 const std::string& owner, const std::string& component);

}  // namespace apit8::db::detail
