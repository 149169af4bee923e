// A turn on a key for a unit of work: units that name one key run one after the other, on one
// host or on several that serve the same database, and each sees what the ones before it
// committed.
//
//   db::runInTurn(Conexao, "WakeUpCob:" + id, "updateWakeUpCob", [&] { ... statements ... });
//
// The turn is a row of `apit8_reserva` under the key, inserted by the unit's first statement and
// deleted by its last, so it is never committed: a second unit's insert waits for the first
// unit's transaction. When that transaction commits, the waiting insert may meet the key it held
// (the engine reports a duplicate key then, not an update conflict). That is the same case as a
// row changed meanwhile: the unit runs again from its start in a fresh transaction, as
// runInTransaction runs one that met a changed row, and takes its turn anew. Past the retries the
// failure is an ETurnTaken, which isLockConflict counts as a lock conflict.
#pragma once

#include <string>
#include <type_traits>

#include "platform/db/Connection.h"
#include "platform/db/Transaction.h"

namespace apit8::db {

namespace detail {
// The turn's row, inserted in the open transaction; a duplicate key raises ETurnTaken.
void takeTurn(Connection& connection, const std::string& key, const std::string& owner);
// The turn's row, deleted in the open transaction.
void endTurn(Connection& connection, const std::string& key);
}  // namespace detail

// Runs `work` in a transaction of its own, holding the turn `key` (any text: see detail::rowKey) for
// it; `owner` says who holds it (for whoever looks at the table meanwhile). Like
// runInTransaction, `work` may run more than once and must do nothing outside the database that
// a second run would repeat. Returns what `work` returns.
template <typename Work>
auto runInTurn(Connection& connection, const std::string& key, const std::string& owner, Work&& work)
    -> std::invoke_result_t<Work&> {
  return runInTransaction(connection, [&]() -> std::invoke_result_t<Work&> {
    detail::takeTurn(connection, key, owner);
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      detail::endTurn(connection, key);
    } else {
      auto result = work();
      detail::endTurn(connection, key);
      return result;
    }
  });
}

}  // namespace apit8::db
