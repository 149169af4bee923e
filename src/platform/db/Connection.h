// Database connections: parameters, hooks, lazy connect, transactions and the pool behind them.
//
// A `Connection` is the component a server module owns (`Conexao`, `conLorvan1`): it holds the
// parameters and the hooks, and connects on first use. Connecting runs the before-connect hook
// (which may change the parameters) and then leases a physical connection from the process-wide
// pool, keyed by driver, server, port, database, user, password and character set; closing gives
// it back, rolled back and clean. A pooled connection is handed out again only while it is younger
// than the idle limit and, for a database file of the embedded engine, while that path still
// names the file it opened (same device and inode): a deleted or replaced file is attached anew.
// Each statement commits by itself unless a transaction was started; a Firebird statement that
// only reads runs in a read-committed, read-only transaction that the physical connection keeps
// open across leases (it sees what others committed and holds nothing back), so a read costs no
// transaction of its own. Every database error goes to the error hook before it is raised.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/DataSet.h"
#include "platform/peer/Peer.h"

namespace apit8::db {

enum class Driver { Firebird, MySQL };

struct ConnectionParams {
  Driver driver = Driver::Firebird;
  // Firebird: empty opens `database` (a file) through the embedded engine; otherwise the server's
  // host name and the connection goes over TCP as "server/port:database". MySQL: the host name
  // ("localhost" or empty uses `socket` when it is set).
  std::string server;
  std::string database;
  std::string user;
  std::string password;
  int port = 0;          // 0: the client library's default
  std::string protocol;  // "TCPIP" or empty; informational for Firebird
  std::string characterSet = "UTF8";
  std::string socket;  // MySQL only: unix socket path
  // A pooled connection idle for longer than this is closed instead of handed out (not part of
  // the pool key).
  int maxIdleSeconds = 300;
  // Not part of the pool key: how long connecting may take (MySQL; Firebird over TCP, where it
  // bounds the connection and the server's first answer to the attachment), and how long a call
  // may wait for the server to answer (MySQL: also to take what is sent; Firebird over TCP: one
  // statement, prepare or commit, then cancelled, and the attachment closed when the server does
  // not answer the cancel within 2 s); past either the connection has failed. 0 leaves the client
  // library's own wait (Firebird: 180 s to connect, no bound on an answer; MySQL: unbounded).
  int connectTimeoutSeconds = 10;
  int readTimeoutSeconds = 30;
  // A server over TCP is a peer (not part of the pool key): the attachments made to it at once
  // are bounded, and while it is known dead (attachments in a row that it left without an
  // answer) an attachment fails at once.
  peer::Limits peers{};
  // Writes (not part of the pool key): how long a statement waits for a row that another
  // transaction holds before it fails (Firebird; at least 1), and how many times a write outside
  // a transaction of the caller's that meets an update conflict (a row that a concurrent
  // transaction changed) runs again, each time in a fresh transaction that sees the newest
  // committed row.
  int lockTimeoutSeconds = 10;
  int conflictRetries = 3;
  // Firebird's embedded engine only (not part of the pool key): how many statements the process
  // runs in the engine at once, over all its attachments (0: as many as the cores it may run on).
  // One that finds them all running waits up to 100 ms for a place and then runs anyway.
  int engineStatements = 0;
};

// What failed: a statement (the connection stays usable) or the connection itself (lost, refused,
// never made); a connection that failed that way is discarded, never handed out again.
enum class ErrorScope { Statement, Connection };

// An error the database (or its client library) reported. `what()` is the database's own text.
class EDatabaseEngineError : public EDatabaseError {
 public:
  // `changedMeanwhile`: the statement waited for a row that a concurrent transaction was
  // changing, and that transaction committed (Firebird's update conflict).
  EDatabaseEngineError(std::string message, ErrorScope scope, long code = 0, bool changedMeanwhile = false)
      : EDatabaseError(std::move(message)), scope_(scope), code_(code), changedMeanwhile_(changedMeanwhile) {}
  ErrorScope scope() const { return scope_; }
  long code() const { return code_; }  // Firebird GDS code or MySQL error number; 0 when none
  bool changedMeanwhile() const { return changedMeanwhile_; }

 private:
  ErrorScope scope_;
  long code_;
  bool changedMeanwhile_;
};

// The insert of a turn's row (see Turn.h) that met the key of the unit that held the turn and
// committed while it waited: a row changed meanwhile, whatever code the engine gave it. `what()`
// is the engine's text.
class ETurnTaken : public EDatabaseEngineError {
 public:
  ETurnTaken(std::string message, long code)
      : EDatabaseEngineError(std::move(message), ErrorScope::Statement, code, /*changedMeanwhile=*/true) {}
};

// An insert that waited for a concurrent transaction storing the same key and met that key once
// the other one committed (a unit that stores a row "unless it is there" meets it so, since its
// transaction cannot see the row it waited for). The same case as a row changed meanwhile: the
// unit runs again in a fresh transaction, which finds the row. `what()` is the engine's text.
class EKeyStoredMeanwhile : public EDatabaseEngineError {
 public:
  explicit EKeyStoredMeanwhile(const EDatabaseEngineError& duplicate)
      : EDatabaseEngineError(duplicate.what(), ErrorScope::Statement, duplicate.code(), /*changedMeanwhile=*/true) {}
};

// A text that its place in a statement cannot hold, found before the statement ran: a character
// outside the character set of the column it is bound for, or more characters than the database
// takes there (the engine's own description of the statement and its catalogue decide). `field()`
// is the parameter's name until the caller names it as its request does (`named`). `what()` is
// for the log.
class ETextDoesNotFit : public EDatabaseError {
 public:
  enum class Reason { Character, Length };
  ETextDoesNotFit(std::string field, Reason reason, char32_t character, std::size_t limit, std::string characterSet);
  const std::string& field() const { return field_; }
  Reason reason() const { return reason_; }
  char32_t character() const { return character_; }  // Reason::Character
  std::size_t limit() const { return limit_; }       // Reason::Length: the most characters taken
  const std::string& characterSet() const { return characterSet_; }
  // The same refusal naming the field `field`.
  ETextDoesNotFit named(std::string field) const;

 private:
  std::string field_;
  Reason reason_;
  char32_t character_;
  std::size_t limit_;
  std::string characterSet_;
};

// True when the error says that a row was changed or is held by a concurrent transaction (an
// update conflict, a deadlock, a lock time-out, a turn taken or a key stored meanwhile).
bool isLockConflict(const EDatabaseError& error);

// True when the error says that a row with the same primary or unique key is stored already
// (by another transaction, which may have committed it while this one waited).
bool isDuplicateKey(const EDatabaseError& error);

// Whether work that failed on a lock conflict runs again. A write whose row another transaction
// changed and committed while it waited (each such turn means that other write is done) runs
// again while others keep committing, for as long as the lock time-out allows in all (and at
// most 64 turns); one that met a deadlock runs again `conflictRetries` times. A row held for the
// whole lock time-out fails: the engine reports that time-out as an update conflict too, so the
// time spent is what tells them apart. A turn taken meanwhile (ETurnTaken) runs again for at most
// 64 turns however long the units ahead of it took, since each of its waits has the lock time-out
// of its own.
class ConflictRetry {
 public:
  ConflictRetry(int conflictRetries, int lockTimeoutSeconds)
      : retries_(conflictRetries),
        wait_(std::chrono::seconds(lockTimeoutSeconds)),
        started_(std::chrono::steady_clock::now()) {}
  // True when the work may run again after `error`; false when the error is to be raised.
  bool again(const EDatabaseError& error);

 private:
  static constexpr int kMaxTurns = 64;
  int retries_;
  std::chrono::steady_clock::duration wait_;
  std::chrono::steady_clock::time_point started_;
  int turns_ = 0;
  int deadlocks_ = 0;
};

enum class Pooling { Pooled, Unpooled };

namespace detail {
class Session;
}

class Connection {
 public:
  using BeforeConnect = std::function<void(Connection&)>;
  using OnError = std::function<void(Connection&, const EDatabaseError&)>;

  explicit Connection(std::string name, ConnectionParams params = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& name() const { return name_; }
  ConnectionParams& params() { return params_; }
  const ConnectionParams& params() const { return params_; }

  void setBeforeConnect(BeforeConnect hook) { beforeConnect_ = std::move(hook); }
  void setOnError(OnError hook) { onError_ = std::move(hook); }
  void setPooling(Pooling pooling) { pooling_ = pooling; }
  Pooling pooling() const { return pooling_; }

  // Connects now (statements connect by themselves when needed). Runs the before-connect hook.
  void open();
  // Returns the physical connection to the pool with any open transaction rolled back.
  void close();
  bool connected() const { return session_ != nullptr; }

  void StartTransaction();
  void Commit();
  void CommitRetaining();  // commits and keeps the transaction open
  void Rollback();
  bool inTransaction() const;
  // Savepoints of the open transaction (EDatabaseError without one). The name is a plain
  // identifier of the calling code. Rolling back to a savepoint undoes what ran after it and
  // keeps the transaction and the savepoint.
  void Savepoint(std::string_view name);
  void RollbackToSavepoint(std::string_view name);
  void ReleaseSavepoint(std::string_view name);

  // Runs one statement without parameters or result rows; the number of rows it touched.
  long long ExecSQL(std::string_view sql);
  // Next value of a generator (Firebird), `increment` added. The name is an unquoted identifier.
  std::int64_t generatorValue(std::string_view generator, int increment = 1);
  // The next key of a table by the "auto_" + table generator convention.
  std::int64_t nextKey(std::string_view table) { return generatorValue("auto_" + std::string(table)); }

  // For the datasets of this layer: the physical connection, connecting first when needed.
  detail::Session& session();
  // Sends a failure to the error hook and, when the connection itself failed, discards it.
  [[noreturn]] void fail(const EDatabaseError& error);

 private:
  void savepointStatement(std::string_view prefix, std::string_view name);

  std::string name_;
  ConnectionParams params_;
  BeforeConnect beforeConnect_;
  OnError onError_;
  Pooling pooling_ = Pooling::Pooled;
  std::unique_ptr<detail::Session> session_;
  std::string leaseKey_;
};

// Figures of the process's pool, for tests and benchmarks.
// The cores this process may run on (a process pinned to some of the machine's runs on those).
int processCores();

struct PoolStatistics {
  std::uint64_t attaches = 0;   // physical connections made
  std::uint64_t reuses = 0;     // leases served by an idle pooled connection
  std::uint64_t discarded = 0;  // connections thrown away after a connection failure
  std::uint64_t expired = 0;    // idle connections closed for their age
  std::uint64_t replaced = 0;   // idle connections to a database file that was since replaced
  std::uint64_t prepares = 0;   // statements prepared
  std::uint64_t cacheHits = 0;  // statements found prepared in a connection's cache
  // Statements run: queries, procedures, generators, catalogue reads, savepoints; each once,
  // however many times a conflict or a read-only refusal made it run again.
  std::uint64_t executions = 0;
  // Of those, the ones that read the database's catalogue (a system table other than the
  // one-row rdb$database, or MySQL's information_schema).
  std::uint64_t catalogReads = 0;
  // Selects that tried to write in a connection's read transaction and ran again in a write
  // transaction (each connection learns this once per statement).
  std::uint64_t readRetries = 0;
  // Writes and transactions run again after a lock conflict (ConflictRetry).
  std::uint64_t conflictRetries = 0;
  // The embedded engine's places (ConnectionParams::engineStatements): statements that found
  // every place taken and waited, those of them that ran without one after the wait, and the
  // most statements in the engine at once since the last resetEngineMostAtOnce().
  std::uint64_t engineWaits = 0;
  std::uint64_t engineOverruns = 0;
  int engineMostAtOnce = 0;
  std::size_t idle = 0;  // connections waiting in the pool now
};

PoolStatistics poolStatistics();
void resetEngineMostAtOnce();
// Closes every idle pooled connection (tests, shut-down).
void clearPool();
// Closes the pool and ends the database client libraries: the last call before unloading.
void shutdownDrivers();
// Most idle connections kept per key (default 16); beyond that a returned connection is closed.
void setPoolIdleLimit(std::size_t limit);
// How long a connection may sit idle before it is asked whether it still works (default 30 s).
void setPoolCheckAfterIdle(std::chrono::seconds idle);

// Runs after each new physical connection is made (never for a lease of a pooled one), on the
// connection that made it, which statements may then use; it runs before the caller's statement.
// One hook for the process (an empty one: none). What it raises is the connection's failure.
using OnAttach = std::function<void(Connection&)>;
void setOnAttach(OnAttach hook);

}  // namespace apit8::db
