#include "platform/db/Turn.h"

#include "platform/db/Query.h"

namespace apit8::db::detail {

namespace {
constexpr std::size_t kMaxKeyLength = 100;
}

void takeTurn(Connection& connection, const std::string& key, const std::string& owner) {
  if (key.empty() || key.size() > kMaxKeyLength)
    throw EDatabaseError("A turn's key must have 1 to 100 characters: '" + key + "'");
  if (!connection.inTransaction()) throw EDatabaseError("A turn is taken inside a transaction");
  Query insert("Turn", &connection,
               "insert into apit8_reserva (chave, dono, criada) values (:chave, :dono, current_timestamp)",
               {{"chave", ParamType::String}, {"dono", ParamType::String}});
  try {
    insert.execSQL({{"chave", key}, {"dono", owner}});
  } catch (const EDatabaseEngineError& e) {
    // The unit that held the turn committed while this insert waited for it.
    if (isDuplicateKey(e)) throw ETurnTaken(e.what(), e.code());
    throw;
  }
}

void endTurn(Connection& connection, const std::string& key) {
  Query drop("Turn", &connection, "delete from apit8_reserva where chave = :chave", {{"chave", ParamType::String}});
  drop.execSQL({{"chave", key}});
}

}  // namespace apit8::db::detail
