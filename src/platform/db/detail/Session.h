// Physical connections behind `Connection`: one implementation per driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/DataSet.h"

namespace apit8::db::detail {

// A value ready to bind at one placeholder.
struct BindValue {
  // DateTime: a date-time value whose kind (date, time or timestamp) the target decides.
  enum class Kind { Null, Text, Integer, Float, Date, Time, Timestamp, DateTime, Boolean, Bytes };
  Kind kind = Kind::Null;
  std::int64_t i = 0;
  double f = 0;  // date-time values as the platform's date-time
  std::string s;
  std::string name;  // the parameter's name, for a refusal that names it
};

enum class ExecMode { Open, Exec };

struct Result {
  std::vector<Field> columns;  // names as the database reports them (not yet made unique)
  std::vector<std::vector<Field>> rows;
  long long rowsAffected = -1;
};

// Takes the rows of a statement as they are read, in place of the result that would keep them.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // The statement's columns, before its rows; told again when the statement runs once more (a
  // retry), which makes void the rows told before.
  virtual void begin(const std::vector<Field>& columns) = 0;
  virtual void row(std::vector<Field>& fields) = 0;
};

class Session {
 public:
  virtual ~Session() = default;

  // Placeholder for the n-th (0-based) value of a statement: "?" or a named one.
  virtual std::string placeholder(std::size_t index) const = 0;
  // Runs one statement (with positional placeholders) inside the open transaction; when none is
  // open, a statement that only reads runs in a read transaction the session keeps, any other
  // in a transaction of its own that commits when it succeeds. Raises EDatabaseEngineError.
  Result execute(const std::string& sql, const std::vector<BindValue>& binds, ExecMode mode) {
    return execute(sql, binds, mode, nullptr);
  }
  // The same; with a sink, the rows go to it as they are read and the result has none.
  virtual Result execute(const std::string& sql, const std::vector<BindValue>& binds, ExecMode mode, RowSink* sink) = 0;

  virtual void startTransaction() = 0;
  virtual void commit() = 0;
  virtual void commitRetaining() = 0;
  virtual void rollback() = 0;
  virtual bool inTransaction() const = 0;
  // A cheap round trip that tells whether the connection still works.
  virtual bool ping() = 0;
  // No further statement may run on it (a cancel of an earlier wait may still reach the server);
  // outside a transaction the connection attaches anew instead.
  virtual bool spent() const { return false; }
  // To be closed without a further word to its server (one that left a round trip unanswered):
  // its end waits on nothing.
  virtual void abandon() { markBroken(); }

  bool broken() const { return broken_; }
  void markBroken() { broken_ = true; }
  std::chrono::steady_clock::time_point lastUsed = std::chrono::steady_clock::now();

  // The database file an embedded attachment opened, as the path named it then.
  struct FileIdentity {
    std::string path;
    std::uintmax_t device = 0, inode = 0;
  };
  std::optional<FileIdentity> file;
  // How long it may wait in the pool (the connection's idle limit when it was given back).
  std::chrono::seconds maxIdle{300};
  // The lease's write settings (ConnectionParams), set at every lease.
  int lockTimeoutSeconds = 10;
  int conflictRetries = 3;

 private:
  bool broken_ = false;
};

// What tells one database and account from another: connections of one key serve alike (the
// pool's lists, the claim beats' attachments).
std::string keyOf(const ConnectionParams& p);

std::unique_ptr<Session> openFirebird(const ConnectionParams& params);
std::unique_ptr<Session> openMySql(const ConnectionParams& params);
// Ends the Firebird client library's threads and attachments (before the process or module ends).
void shutdownFirebird();

// Counters shared by the sessions and the pool.
void countAttach();
void countPrepare();
void countCacheHit();
// One statement run; `sql` tells whether it reads the catalogue.
void countExecution(std::string_view sql);
// True when the statement names a system table other than rdb$database.
bool readsCatalog(std::string_view sql);
void countReadRetry();
void countConflictRetry();

}  // namespace apit8::db::detail
