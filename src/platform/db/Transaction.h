// A transaction on a connection for the length of a scope: started on construction, committed
// only by commit(), rolled back when the scope ends without it (an exception, an early return).
//
//   db::Transaction t(Conexao);
//   ... statements ...
//   t.commit();
#pragma once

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

}  // namespace apit8::db
