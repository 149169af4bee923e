// A transaction on a connection for the length of a scope: started on construction, committed
// only by commit(), rolled back when the scope ends without it (an exception, an early return).
//
//   db::Transaction t(Conexao);
//   ... statements ...
//   t.commit();
//
// A unit of work that must run again when it meets a concurrent change goes through
// runInTransaction instead:
//
//   db::runInTransaction(Conexao, [&] { ... statements ... });
#pragma once

#include <type_traits>
#include <utility>

#include "platform/db/Connection.h"

namespace apit8::db {

class Transaction {
 public:
  explicit Transaction(Connection& connection) : connection_(connection) { connection_.StartTransaction(); }
  ~Transaction() {
    if (open_) rollbackQuietly();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit() {
    connection_.Commit();
    open_ = false;
  }
  void rollback() {
    open_ = false;
    connection_.Rollback();
  }

 private:
  // A rollback that fails while a scope unwinds must not raise: the connection is closed
  // instead, which discards a connection that cannot roll back and never hands it out again.
  void rollbackQuietly() noexcept {
    open_ = false;
    try {
      connection_.Rollback();
    } catch (const std::exception&) {
      connection_.close();
    }
  }

  Connection& connection_;
  bool open_ = true;
};

// Runs `work` in a transaction of its own and commits it. When a statement of it (or the commit)
// meets a row that a concurrent transaction changed (see ConflictRetry), everything is rolled
// back and `work` runs again from its start in a fresh transaction, which sees what the other one
// committed; past ConflictRetry's bounds (the connection's `conflictRetries`) the conflict is
// raised. `work` must therefore do nothing outside the database that a second run would repeat.
// Returns what `work` returns.
template <typename Work>
auto runInTransaction(Connection& connection, Work&& work) -> std::invoke_result_t<Work&> {
  ConflictRetry retry(connection.params().conflictRetries, connection.params().lockTimeoutSeconds);
  for (;;) {
    try {
      Transaction transaction(connection);
      if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
        work();
        transaction.commit();
        return;
      } else {
        auto result = work();
        transaction.commit();
        return result;
      }
    } catch (const EDatabaseError& e) {
      if (!retry.again(e)) throw;
    }
  }
}

}  // namespace apit8::db
