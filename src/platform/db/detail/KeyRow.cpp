#include "platform/db/detail/KeyRow.h"

#include "platform/db/Query.h"

namespace apit8::db::detail {

namespace {
constexpr std::size_t kMaxKeyLength = 100;
}

void checkKey(const std::string& key, std::string_view noun) {
  if (key.empty() || key.size() > kMaxKeyLength)
    throw EDatabaseError("A " + std::string(noun) + "'s key must have 1 to 100 characters: '" + key + "'");
}

std::optional<EDatabaseEngineError> insertKeyRow(Connection& connection, const std::string& key,
                                                 const std::string& owner, const std::string& component) {
  Query insert(component, &connection,
               "insert into apit8_reserva (chave, dono, criada) values (:chave, :dono, current_timestamp)",
               {{"chave", ParamType::String}, {"dono", ParamType::String}});
  try {
    insert.execSQL({{"chave", key}, {"dono", owner}});
  } catch (const EDatabaseEngineError& e) {
    if (isDuplicateKey(e)) return e;
    throw;
  }
  return std::nullopt;
}

}  // namespace apit8::db::detail
