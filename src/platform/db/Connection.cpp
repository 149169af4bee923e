#include "platform/db/Connection.h"

#include "platform/db/Claim.h"

#include <cstdio>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/db/detail/EngineGate.h"
#include "platform/db/detail/Session.h"

namespace apit8::db {

namespace detail {

namespace {

std::atomic<std::uint64_t> gAttaches{0};
std::atomic<std::uint64_t> gReuses{0};
std::atomic<std::uint64_t> gDiscarded{0};
std::atomic<std::uint64_t> gExpired{0};
std::atomic<std::uint64_t> gReplaced{0};
std::atomic<std::uint64_t> gPrepares{0};
std::atomic<std::uint64_t> gCacheHits{0};
std::atomic<std::uint64_t> gExecutions{0};
std::atomic<std::uint64_t> gCatalogReads{0};
std::atomic<std::uint64_t> gReadRetries{0};
std::atomic<std::uint64_t> gConflictRetries{0};

// An idle connection older than this is asked whether it still works before it is handed out.
std::atomic<std::chrono::seconds::rep> gCheckAfterIdle{30};

std::optional<Session::FileIdentity> identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Session::FileIdentity{path, static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino)};
}

// True while the path still names the file the attachment opened.
bool sameFile(const Session::FileIdentity& opened) {
  auto now = identityOf(opened.path);
  return now && now->device == opened.device && now->inode == opened.inode;
}

class Pool {
 public:
  std::unique_ptr<Session> take(const std::string& key, std::chrono::seconds maxIdle) {
    for (;;) {
      std::unique_ptr<Session> s;
      {
        std::lock_guard lock(mutex_);
        auto it = idle_.find(key);
        if (it == idle_.end() || it->second.empty()) return nullptr;
        s = std::move(it->second.back());
        it->second.pop_back();
      }
      // Each discarded session is destroyed at the next turn, outside the lock.
      const auto idleFor = std::chrono::steady_clock::now() - s->lastUsed;
      if (idleFor > maxIdle) {
        ++gExpired;
        continue;
      }
      if (s->file && !sameFile(*s->file)) {
        ++gReplaced;
        continue;
      }
      if (idleFor > std::chrono::seconds(gCheckAfterIdle.load()) && !s->ping()) {
        s->markBroken();
        ++gDiscarded;
        // The others of its database are not asked in turn, each with its own wait: a server
        // that lost or left one of them is taken to have lost them all.
        dropIdle(key);
        return nullptr;
      }
      ++gReuses;
      return s;
    }
  }

  void give(const std::string& key, std::unique_ptr<Session> s) {
    // Declared before the lock, so what it holds is closed after the lock is released.
    std::vector<std::unique_ptr<Session>> expired;
    std::lock_guard lock(mutex_);
    // Connections that waited past their limit under any key are closed, so that an idle pool
    // does not keep attachments for ever.
    const auto now = std::chrono::steady_clock::now();
    for (auto& [k, list] : idle_) {
      for (auto it = list.begin(); it != list.end();) {
        if (now - (*it)->lastUsed > (*it)->maxIdle) {
          expired.push_back(std::move(*it));
          it = list.erase(it);
          ++gExpired;
        } else {
          ++it;
        }
      }
    }
    auto& list = idle_[key];
    if (list.size() < limit_) list.push_back(std::move(s));
    // Over the limit: `s` is closed with the expired ones.
    else
      expired.push_back(std::move(s));
  }

  // Closes the idle connections of the key without a word to their server (one that left a wait
  // of another connection unanswered), outside the lock.
  void dropIdle(const std::string& key) {
    std::vector<std::unique_ptr<Session>> dropped;
    {
      std::lock_guard lock(mutex_);
      if (auto it = idle_.find(key); it != idle_.end()) dropped.swap(it->second);
    }
    for (auto& d : dropped) {
      d->abandon();
      ++gDiscarded;
    }
  }

  std::size_t idleCount() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& [key, list] : idle_) n += list.size();
    return n;
  }

  void clear() {
    std::unordered_map<std::string, std::vector<std::unique_ptr<Session>>> old;
    {
      std::lock_guard lock(mutex_);
      old.swap(idle_);
    }
  }

  void setLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::unique_ptr<Session>>> idle_;
  std::size_t limit_ = 16;
};

Pool& pool() {
  static Pool* p = new Pool();  // lives until the process ends; sessions close with it
  return *p;
}

}  // namespace

std::string keyOf(const ConnectionParams& p) {
  const char sep = '\x1f';
  std::string key;
  key += p.driver == Driver::Firebird ? "FB" : "MY";
  for (const std::string* part : {&p.server, &p.database, &p.user, &p.password, &p.characterSet, &p.socket}) {
    key += sep;
    key += *part;
  }
  key += sep;
  key += std::to_string(p.port);
  return key;
}

void countAttach() { ++gAttaches; }
void countPrepare() { ++gPrepares; }
void countCacheHit() { ++gCacheHits; }
void countExecution(std::string_view sql) {
  ++gExecutions;
  if (readsCatalog(sql)) ++gCatalogReads;
}

bool readsCatalog(std::string_view sql) {
  auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  auto startsAt = [&](std::size_t i, std::string_view word) {
    if (i + word.size() > sql.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
      if (upper(sql[i + k]) != word[k]) return false;
    return true;
  };
  auto namePart = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (i > 0 && namePart(sql[i - 1])) continue;
    if (startsAt(i, "INFORMATION_SCHEMA")) return true;
    if (!startsAt(i, "RDB$") && !startsAt(i, "MON$")) continue;
    std::size_t end = i + 4;
    while (end < sql.size() && namePart(sql[end])) ++end;
    if (!(end - i == 12 && startsAt(i, "RDB$DATABASE"))) return true;
  }
  return false;
}
void countReadRetry() { ++gReadRetries; }
void countConflictRetry() { ++gConflictRetries; }

}  // namespace detail

bool isLockConflict(const EDatabaseError& error) {
  const auto* engine = dynamic_cast<const EDatabaseEngineError*>(&error);
  if (engine == nullptr) return false;
  if (dynamic_cast<const ETurnTaken*>(engine) != nullptr || dynamic_cast<const EKeyStoredMeanwhile*>(engine) != nullptr)
    return true;
  switch (engine->code()) {
    case 335544336:  // Firebird: deadlock (an update conflict comes as this first code)
    case 335544345:  // Firebird: lock conflict on no wait transaction
    case 335544451:  // Firebird: update conflicts with concurrent update
    case 335544510:  // Firebird: lock time-out on wait transaction
    case 335544878:  // Firebird: concurrent transaction number is ...
    case 335545096:  // Firebird: read conflicts with concurrent update
    case 1205:       // MySQL: lock wait timeout exceeded
    case 1213:       // MySQL: deadlock found when trying to get lock
      return true;
    default:
      return false;
  }
}

bool isDuplicateKey(const EDatabaseError& error) {
  const auto* engine = dynamic_cast<const EDatabaseEngineError*>(&error);
  if (engine == nullptr) return false;
  switch (engine->code()) {
    case 335544665:  // Firebird: violation of PRIMARY or UNIQUE KEY constraint
    case 335544349:  // Firebird: attempt to store duplicate value
    case 1062:       // MySQL: duplicate entry
      return true;
    default:
      return false;
  }
}

bool ConflictRetry::again(const EDatabaseError& error) {
  const auto* engine = dynamic_cast<const EDatabaseEngineError*>(&error);
  if (engine == nullptr || engine->scope() != ErrorScope::Statement || !isLockConflict(error)) return false;
  bool again = false;
  if (dynamic_cast<const ETurnTaken*>(engine) != nullptr) {
    // Each such turn means a unit ahead in the turn's queue is done, and every wait for the turn
    // is bounded by the lock time-out on its own: a long queue is no reason to give up.
    again = ++turns_ <= kMaxTurns;
  } else if (engine->changedMeanwhile()) {
    again = ++turns_ <= kMaxTurns && std::chrono::steady_clock::now() - started_ < wait_;
  } else if (engine->code() == 335544336 || engine->code() == 1213) {  // a deadlock (Firebird, MySQL)
    again = ++deadlocks_ <= retries_;
  }
  if (again) detail::countConflictRetry();
  return again;
}

Connection::Connection(std::string name, ConnectionParams params)
    : name_(std::move(name)), params_(std::move(params)) {}

Connection::~Connection() { close(); }

namespace {

std::mutex gOnAttachMutex;
OnAttach gOnAttach;

OnAttach onAttach() {
  std::lock_guard lock(gOnAttachMutex);
  return gOnAttach;
}

}  // namespace

void setOnAttach(OnAttach hook) {
  std::lock_guard lock(gOnAttachMutex);
  gOnAttach = std::move(hook);
}

void Connection::open() {
  if (session_) return;
  if (beforeConnect_) beforeConnect_(*this);
  const std::string key = detail::keyOf(params_);
  std::unique_ptr<detail::Session> s;
  if (pooling_ == Pooling::Pooled)
    s = detail::pool().take(key, std::chrono::seconds(std::max(0, params_.maxIdleSeconds)));
  const bool attached = !s;
  if (!s) {
    try {
      s = params_.driver == Driver::Firebird ? detail::openFirebird(params_) : detail::openMySql(params_);
    } catch (const EDatabaseError& e) {
      fail(e);
    }
    if (params_.driver == Driver::Firebird && params_.server.empty()) s->file = detail::identityOf(params_.database);
  }
  s->lockTimeoutSeconds = std::max(1, params_.lockTimeoutSeconds);
  s->conflictRetries = std::max(0, params_.conflictRetries);
  session_ = std::move(s);
  leaseKey_ = key;
  if (attached)
    if (const OnAttach hook = onAttach()) hook(*this);
}

void Connection::close() {
  if (!session_) return;
  std::unique_ptr<detail::Session> s = std::move(session_);
  if (s->broken()) {
    s->abandon();  // nothing more to say to its server, which may not be answering
    ++detail::gDiscarded;
    return;
  }
  if (s->inTransaction()) {
    try {
      s->rollback();
    } catch (const EDatabaseError&) {
      // A connection that cannot roll back is not handed out again.
      ++detail::gDiscarded;
      return;
    }
  }
  if (pooling_ == Pooling::Pooled && !s->broken()) {
    s->maxIdle = std::chrono::seconds(std::max(0, params_.maxIdleSeconds));
    detail::pool().give(leaseKey_, std::move(s));
  }
}

detail::Session& Connection::session() {
  if (session_ && session_->spent() && !session_->inTransaction()) close();  // a broken one: dropped
  if (!session_) open();
  return *session_;
}

namespace {

std::string textDoesNotFit(const std::string& field, ETextDoesNotFit::Reason reason, char32_t character,
                           std::size_t limit, const std::string& characterSet) {
  if (reason == ETextDoesNotFit::Reason::Length)
    return "The text of " + field + " has more than the " + std::to_string(limit) + " characters its column takes";
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
  return "The text of " + field + " has the character " + code + ", which the character set " + characterSet +
         " cannot hold";
}

}  // namespace

ETextDoesNotFit::ETextDoesNotFit(std::string field, Reason reason, char32_t character, std::size_t limit,
                                 std::string characterSet)
    : EDatabaseError(textDoesNotFit(field, reason, character, limit, characterSet)),
      field_(std::move(field)),
      reason_(reason),
      character_(character),
      limit_(limit),
      characterSet_(std::move(characterSet)) {}

ETextDoesNotFit ETextDoesNotFit::named(std::string field) const {
  return ETextDoesNotFit(std::move(field), reason_, character_, limit_, characterSet_);
}

void Connection::fail(const EDatabaseError& error) {
  if (onError_) onError_(*this, error);
  if (const auto* text = dynamic_cast<const ETextDoesNotFit*>(&error)) throw ETextDoesNotFit(*text);
  const auto* engine = dynamic_cast<const EDatabaseEngineError*>(&error);
  if (engine != nullptr) {
    if (engine->scope() == ErrorScope::Connection && session_) {
      // A server that left a wait unanswered: its idle connections would only wait the same.
      const bool silent = session_->spent();
      session_->markBroken();
      close();
      if (silent) detail::pool().dropIdle(leaseKey_);
    }
    throw EDatabaseEngineError(*engine);
  }
  throw EDatabaseError(error);
}

void Connection::StartTransaction() {
  detail::Session& s = session();
  try {
    s.startTransaction();
  } catch (const EDatabaseError& e) {
    fail(e);
  }
}

void Connection::Commit() {
  if (!session_ || !session_->inTransaction()) return;  // each statement committed already
  try {
    session_->commit();
  } catch (const EDatabaseError& e) {
    fail(e);
  }
}

void Connection::CommitRetaining() {
  if (!session_ || !session_->inTransaction()) return;
  try {
    session_->commitRetaining();
  } catch (const EDatabaseError& e) {
    fail(e);
  }
}

void Connection::Rollback() {
  if (!session_ || !session_->inTransaction()) return;
  try {
    session_->rollback();
  } catch (const EDatabaseError& e) {
    fail(e);
  }
}

bool Connection::inTransaction() const { return session_ && session_->inTransaction(); }

namespace {

bool plainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 63 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

}  // namespace

void Connection::savepointStatement(std::string_view prefix, std::string_view name) {
  if (!plainIdentifier(name)) throw EDatabaseError("Invalid savepoint name '" + std::string(name) + "'");
  if (!inTransaction()) throw EDatabaseError("No transaction is active");
  try {
    session_->execute(std::string(prefix) + std::string(name), {}, detail::ExecMode::Exec);
  } catch (const EDatabaseError& e) {
    fail(e);
  }
}

void Connection::Savepoint(std::string_view name) { savepointStatement("SAVEPOINT ", name); }

void Connection::RollbackToSavepoint(std::string_view name) { savepointStatement("ROLLBACK TO SAVEPOINT ", name); }

void Connection::ReleaseSavepoint(std::string_view name) { savepointStatement("RELEASE SAVEPOINT ", name); }

long long Connection::ExecSQL(std::string_view sql) {
  detail::Session& s = session();
  try {
    return s.execute(std::string(sql), {}, detail::ExecMode::Exec).rowsAffected;
  } catch (const EDatabaseError& e) {
    fail(e);
  }
}

std::int64_t Connection::generatorValue(std::string_view generator, int increment) {
  // The name is written into the statement, so it must be a plain identifier.
  bool valid = !generator.empty() && generator.size() <= 63 && std::isalpha(static_cast<unsigned char>(generator[0]));
  for (char c : generator)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) valid = false;
  if (!valid) throw EDatabaseError("Invalid generator name '" + std::string(generator) + "'");
  if (params_.driver != Driver::Firebird) throw EDatabaseError("Generators exist only in Firebird databases");
  detail::Session& s = session();
  const std::string sql =
      "select gen_id(" + std::string(generator) + ", " + std::to_string(increment) + ") from rdb$database";
  try {
    detail::Result r = s.execute(sql, {}, detail::ExecMode::Open);
    if (r.rows.empty() || r.rows[0].empty()) throw EDatabaseError("The generator gave no value");
    return r.rows[0][0].asLargeInt();
  } catch (const EDatabaseError& e) {
    fail(e);
  }
}

PoolStatistics poolStatistics() {
  PoolStatistics s;
  s.attaches = detail::gAttaches;
  s.reuses = detail::gReuses;
  s.discarded = detail::gDiscarded;
  s.expired = detail::gExpired;
  s.replaced = detail::gReplaced;
  s.prepares = detail::gPrepares;
  s.cacheHits = detail::gCacheHits;
  s.executions = detail::gExecutions;
  s.catalogReads = detail::gCatalogReads;
  s.readRetries = detail::gReadRetries;
  s.conflictRetries = detail::gConflictRetries;
  const detail::GateStatistics gate = detail::gateStatistics();
  s.engineWaits = gate.waits;
  s.engineOverruns = gate.overruns;
  s.engineMostAtOnce = gate.mostAtOnce;
  s.idle = detail::pool().idleCount();
  return s;
}

void resetEngineMostAtOnce() { detail::resetGateMostAtOnce(); }

void clearPool() { detail::pool().clear(); }

void shutdownDrivers() {
  endClaimBeats();
  clearPool();
  detail::shutdownFirebird();
}

void setPoolIdleLimit(std::size_t limit) { detail::pool().setLimit(limit); }

void setPoolCheckAfterIdle(std::chrono::seconds idle) { detail::gCheckAfterIdle = idle.count(); }

}  // namespace apit8::db
