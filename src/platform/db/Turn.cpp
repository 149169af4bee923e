#include "platform/db/Turn.h"

#include "platform/db/Query.h"
#include "platform/db/detail/KeyRow.h"

namespace apit8::db::detail {

void takeTurn(Connection& connection, const std::string& text, const std::string& owner) {
  const std::string key = rowKey(text, "turn");
  if (!connection.inTransaction()) throw EDatabaseError("A turn is taken inside a transaction");
  // A duplicate: the unit that held the turn committed while this insert waited for it.
  if (const std::optional<EDatabaseEngineError> held = insertKeyRow(connection, key, owner, "Turn"))
    throw ETurnTaken(held->what(), held->code());
}

void endTurn(Connection& connection, const std::string& key) {
  Query drop("Turn", &connection, "delete from apit8_reserva where chave = :chave", {{"chave", ParamType::String}});
  drop.execSQL({{"chave", rowKey(key, "turn")}});
}

}  // namespace apit8::db::detail
