#include "platform/db/Claim.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/db/Query.h"
#include "platform/db/detail/KeyRow.h"
#include "platform/db/detail/Session.h"

namespace apit8::db {

namespace {

constexpr std::size_t kMaxMarkLength = 120;

// A kept claim's owner text: a sign for how it is kept, then its mark. A request's own owner text
// begins with the host name, never with either sign.
constexpr char kKeptUntilMaxAge = '~';
constexpr char kKeptUntilReleased = '!';

std::string ownerOf(const Claim::Kept& kept) {
  return (kept.keep == Claim::Keep::UntilReleased ? kKeptUntilReleased : kKeptUntilMaxAge) + kept.mark;
}

// Who holds a claim: the host, the process and 64 random bits, so that two requests of one
// process never take each other's claim for their own.
std::string newOwner() {
  char host[64] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::random_device random;
  const unsigned long long bits = (static_cast<unsigned long long>(random()) << 32) ^ random();
  char text[128];
  std::snprintf(text, sizeof text, "%.40s:%ld:%016llx", host, static_cast<long>(::getpid()), bits);
  return text;
}

}  // namespace

struct Claim::Holding {
  std::string key, owner;
  std::mutex beating;  // held while a beat of this claim runs
  bool gone = false;   // under `beating`: no beat runs any more
};

namespace {

using Steady = std::chrono::steady_clock;

// The holder of a claim beats it: its time is set anew every kBeat by a thread of its process
// (one per database), for as long as the claim is held. A claim whose row another process has seen
// unchanged for kGone by its own clock, or unchanged for kConfirm when the database's clock says
// it was last beaten more than kGone ago, has no holder any more: its host died, or its call ended
// without releasing it. A live holder's row changes every kBeat, so no clock step of the server
// makes it look gone.
constexpr std::chrono::seconds kBeat{2};
constexpr std::chrono::seconds kConfirm{5};
constexpr std::chrono::seconds kGone{10};
// Requests of this process that wait at once for one key; those past them are answered at once.
constexpr int kWaitersOfAKey = 8;

// The claims this process holds, beaten by one thread per database.
class Keeper {
 public:
  using Held = Claim::Holding;

  static Keeper& instance() {
    static Keeper* keeper = new Keeper();  // never destroyed: threads may beat while the process ends
    return *keeper;
  }

  std::shared_ptr<Held> hold(const ConnectionParams& params, const std::string& key, const std::string& owner) {
    auto held = std::make_shared<Held>();
    held->key = key;
    held->owner = owner;
    const std::string db = detail::keyOf(params);
    std::lock_guard lock(mutex_);
    Database& d = databases_[db];
    d.claims.push_back(held);
    if (!d.running && !stopping_) {
      d.running = true;
      ++running_;
      std::thread([this, db, params] { beat(db, params); }).detach();
    }
    return held;
  }

  // Once this returns, no beat of the claim runs or will run.
  static void letGo(Held& held) {
    std::lock_guard lock(held.beating);
    held.gone = true;
  }

  // Ends the beats (the process stops): what is still held is left to be taken over.
  void end() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    wake_.wait_for(lock, std::chrono::seconds(5), [this] { return running_ == 0; });
    stopping_ = false;  // a module started again in this process beats its claims again
  }

 private:
  struct Database {
    std::vector<std::weak_ptr<Held>> claims;
    bool running = false;
  };

  void beat(const std::string& db, ConnectionParams params) {
    // Its own attachment, pooled as any other; a failed beat tries a fresh one the next time.
    Connection connection("ClaimKeeper", params);
    for (;;) {
      std::vector<std::shared_ptr<Held>> claims;
      {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kBeat, [this] { return stopping_; });
        Database& d = databases_[db];
        if (stopping_) d.claims.clear();
        std::erase_if(d.claims, [](const std::weak_ptr<Held>& w) {
          auto h = w.lock();
          return !h || h->gone;
        });
        if (d.claims.empty()) {
          d.running = false;
          databases_.erase(db);
          break;
        }
        for (auto& w : d.claims)
          if (auto h = w.lock()) claims.push_back(std::move(h));
      }
      for (const std::shared_ptr<Held>& h : claims) {
        std::lock_guard lock(h->beating);
        if (h->gone) continue;
        try {
          Query beat("Claim", &connection,
                     "update apit8_reserva set criada = current_timestamp where chave = :chave and dono = :dono",
                     {{"chave", ParamType::String}, {"dono", ParamType::String}});
          beat.execSQL({{"chave", h->key}, {"dono", h->owner}});
          if (beat.rowsAffected() == 0) h->gone = true;  // released, or taken over meanwhile
        } catch (const std::exception&) {
          connection.close();  // the next beat attaches anew; the row keeps its last time meanwhile
        }
      }
    }
    connection.close();
    std::lock_guard lock(mutex_);
    --running_;
    wake_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<std::string, Database> databases_;
  int running_ = 0;  // beat threads
  bool stopping_ = false;
};

// What this process saw of the rows of claims that others hold: each row as last read, and since
// when it has not changed.
class Sightings {
 public:
  static Sightings& instance() {
    static Sightings* s = new Sightings();
    return *s;
  }
  // How long this process has seen the row (owner, beat) of `key` unchanged, this look included.
  Steady::duration unchangedFor(const std::string& key, const std::string& owner, const std::string& beat) {
    const Steady::time_point now = Steady::now();
    std::lock_guard lock(mutex_);
    if (seen_.size() >= kMost) seen_.clear();
    Seen& s = seen_[key];
    if (s.owner != owner || s.beat != beat) s = Seen{owner, beat, now};
    return now - s.since;
  }
  void forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    seen_.erase(key);
  }

 private:
  static constexpr std::size_t kMost = 4096;
  struct Seen {
    std::string owner, beat;
    Steady::time_point since;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Seen> seen_;
};

// The requests of this process waiting for each key.
class Waiters {
 public:
  static Waiters& instance() {
    static Waiters* w = new Waiters();
    return *w;
  }
  bool enter(const std::string& key) {
    std::lock_guard lock(mutex_);
    int& n = waiting_[key];
    if (n >= kWaitersOfAKey) return false;
    ++n;
    return true;
  }
  void leave(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (--waiting_[key] <= 0) waiting_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, int> waiting_;
};

// A claim's row as another request finds it.
struct Row {
  std::string owner, beat;
  long long ageSeconds = 0;  // by the database server's clock
};

std::optional<Row> rowOf(Connection& connection, const std::string& key) {
  Query q("Claim", &connection,
          "select dono, cast(criada as varchar(32)), datediff(second from criada to current_timestamp) "
          "from apit8_reserva where chave = :chave",
          {{"chave", ParamType::String}});
  q.open({{"chave", key}});
  if (q.eof()) return std::nullopt;
  Row r{q.field(0).asString(), q.field(1).asString(), q.field(2).asLargeInt()};
  q.close();
  return r;
}

// Deletes the row only as it was read: a holder that beat it meanwhile keeps it.
bool dropAsSeen(Connection& connection, const std::string& key, const Row& row) {
  Query drop(
      "Claim", &connection,
      "delete from apit8_reserva where chave = :chave and dono = :dono and cast(criada as varchar(32)) = :batida",
      {{"chave", ParamType::String}, {"dono", ParamType::String}, {"batida", ParamType::String}});
  try {
    drop.execSQL({{"chave", key}, {"dono", row.owner}, {"batida", row.beat}});
  } catch (const EDatabaseError& e) {
    if (isLockConflict(e)) return false;  // a beat came first
    throw;
  }
  return drop.rowsAffected() == 1;
}

}  // namespace

std::optional<Claim> Claim::take(Connection& connection, const std::string& text, std::chrono::seconds maxAge,
                                 std::optional<TakenOver>* takenOver) {
  const std::string key = detail::rowKey(text, "claim");
  if (connection.inTransaction()) throw EDatabaseError("A claim is taken outside a transaction");
  if (takenOver != nullptr) takenOver->reset();
  std::string owner = newOwner();
  for (int round = 0; round < 3; ++round) {
    if (!detail::insertKeyRow(connection, key, owner, "Claim")) {
      Sightings::instance().forget(key);
      Claim claim(connection, key, std::move(owner));
      claim.held_ = Keeper::instance().hold(connection.params(), key, claim.owner_);
      return claim;
    }
    std::optional<Row> row = rowOf(connection, key);
    if (!row) continue;  // released meanwhile
    if (row->owner.empty() || row->owner.front() == kKeptUntilReleased) return std::nullopt;
    bool gone = false;
    if (row->owner.front() == kKeptUntilMaxAge) {
      // Nobody beats a kept claim: its age is the database's.
      gone = row->ageSeconds >= maxAge.count();
    } else {
      Steady::duration unchanged = Sightings::instance().unchangedFor(key, row->owner, row->beat);
      if (unchanged < kGone && row->ageSeconds > kGone.count() && unchanged < kConfirm) {
        // Not beaten for long by the server's clock: seen a while by this process's own before
        // it is taken for gone (a clock step of the server tells nothing of a live holder).
        std::this_thread::sleep_for(kConfirm - unchanged);
        std::optional<Row> again = rowOf(connection, key);
        if (!again) continue;
        row = std::move(again);
        unchanged = Sightings::instance().unchangedFor(key, row->owner, row->beat);
      }
      gone = unchanged >= kGone || (unchanged >= kConfirm && row->ageSeconds > kGone.count());
    }
    if (!gone || !dropAsSeen(connection, key, *row)) return std::nullopt;
    Sightings::instance().forget(key);
    if (takenOver != nullptr) *takenOver = TakenOver{row->owner, row->beat};
  }
  return std::nullopt;
}

std::optional<Claim> Claim::takeWhenFree(Connection& connection, const std::string& key, std::chrono::seconds maxAge,
                                         std::chrono::steady_clock::time_point until,
                                         const std::function<void(const TakenOver&)>& onTakenOver, bool* waited,
                                         const std::function<bool()>& stop) {
  if (waited != nullptr) *waited = false;
  std::chrono::milliseconds pause(50);
  bool waiting = false;
  struct Leave {
    const std::string& key;
    bool& waiting;
    ~Leave() {
      if (waiting) Waiters::instance().leave(key);
    }
  } leave{key, waiting};
  for (;;) {
    std::optional<TakenOver> left;
    std::optional<Claim> claim = take(connection, key, maxAge, &left);
    if (left && onTakenOver) onTakenOver(*left);
    if (claim) return claim;
    if (waited != nullptr) *waited = true;
    if (!waiting) {
      // As many requests of this process as may wait for one key wait; the others are answered.
      if (!Waiters::instance().enter(key)) return std::nullopt;
      waiting = true;
    }
    if (std::chrono::steady_clock::now() >= until || (stop && stop())) return std::nullopt;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, until - std::chrono::steady_clock::now()));
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

void endClaimBeats() { Keeper::instance().end(); }

Claim::Claim(Connection& connection, std::string key, std::string owner)
    : connection_(&connection), key_(std::move(key)), owner_(std::move(owner)) {}

Claim::Claim(Claim&& other) noexcept
    : connection_(other.connection_),
      key_(std::move(other.key_)),
      owner_(std::move(other.owner_)),
      held_(std::move(other.held_)) {}

Claim::~Claim() {
  if (!held_) return;
  try {
    release();
  } catch (const EDatabaseError&) {
    // The row stays behind and is taken over when it is old enough; the failure itself went to
    // the connection's error hook.
  }
}

void Claim::release() {
  if (!held_) return;
  Keeper::letGo(*held_);  // no beat meets the delete
  held_.reset();
  Query drop("Claim", connection_, "delete from apit8_reserva where chave = :chave and dono = :dono",
             {{"chave", ParamType::String}, {"dono", ParamType::String}});
  drop.execSQL({{"chave", key_}, {"dono", owner_}});
}

void Claim::keep(const std::string& mark, Keep how) {
  if (mark.empty() || mark.size() > kMaxMarkLength)
    throw EDatabaseError("A kept claim's mark must have 1 to 120 characters: '" + mark + "'");
  if (!held_) return;
  Keeper::letGo(*held_);  // no beat meets the update
  held_.reset();
  Query update("Claim", connection_, "update apit8_reserva set dono = :marca where chave = :chave and dono = :dono",
               {{"marca", ParamType::String}, {"chave", ParamType::String}, {"dono", ParamType::String}});
  update.execSQL({{"marca", ownerOf({mark, how})}, {"chave", key_}, {"dono", owner_}});
}

std::optional<Claim::Kept> Claim::keptAs(Connection& connection, const std::string& key) {
  Query q("Claim", &connection, "select dono from apit8_reserva where chave = :chave", {{"chave", ParamType::String}});
  q.open({{"chave", detail::rowKey(key, "claim")}});
  if (q.eof()) return std::nullopt;
  const std::string owner = q.fieldByName("DONO").asString();
  q.close();
  if (owner.size() < 2) return std::nullopt;
  if (owner.front() == kKeptUntilReleased) return Kept{owner.substr(1), Keep::UntilReleased};
  if (owner.front() == kKeptUntilMaxAge) return Kept{owner.substr(1), Keep::UntilMaxAge};
  return std::nullopt;
}

std::vector<std::string> Claim::keysKeptAs(Connection& connection, const Kept& kept) {
  Query q("Claim", &connection, "select chave from apit8_reserva where dono = :dono order by chave",
          {{"dono", ParamType::String}});
  std::vector<std::string> keys;
  for (q.open({{"dono", ownerOf(kept)}}); !q.eof(); q.next()) keys.push_back(q.fieldByName("CHAVE").asString());
  q.close();
  return keys;
}

long long Claim::releaseKept(Connection& connection, const Kept& kept) {
  Query drop("Claim", &connection, "delete from apit8_reserva where dono = :dono", {{"dono", ParamType::String}});
  drop.execSQL({{"dono", ownerOf(kept)}});
  return drop.rowsAffected();
}

}  // namespace apit8::db
