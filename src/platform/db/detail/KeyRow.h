// The rows of `apit8_reserva` that claims and turns hold: one row a key (its primary key), with
// who holds it and since when.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/db/Connection.h"

namespace apit8::db::detail {

// Raises EDatabaseError unless `key` has 1 to 100 characters; `noun` ("claim", "turn") says
// whose key it is.
void checkKey(const std::string& key, std::string_view noun);

// Inserts the row of `key` held by `owner`, by a query named `component`. Returns the engine's
// duplicate-key error when the key's row is there already; any other failure raises.
std::optional<EDatabaseEngineError> insertKeyRow(Connection& connection, const std::string& key,
                                                 const std::string& owner, const std::string& component);

}  // namespace apit8::db::detail
