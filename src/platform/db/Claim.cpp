#include "platform/db/Claim.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/db/Query.h"
#include "platform/db/detail/KeyRow.h"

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

std::optional<Claim> Claim::take(Connection& connection, const std::string& text, std::chrono::seconds maxAge,
                                 std::optional<TakenOver>* takenOver) {
  const std::string key = detail::rowKey(text, "claim");
  if (connection.inTransaction()) throw EDatabaseError("A claim is taken outside a transaction");
  if (takenOver != nullptr) takenOver->reset();

  // A claim left behind: taken over, when no other request takes it over first.
  Query stale("Claim", &connection,
              "select dono, criada from apit8_reserva where chave = :chave "
              "and criada <= dateadd(second, :idade, current_timestamp) and dono not starting with :guardada",
              {{"chave", ParamType::String}, {"idade", ParamType::Integer}, {"guardada", ParamType::String}});
  stale.open({{"chave", key},
              {"idade", -static_cast<long long>(maxAge.count())},
              {"guardada", std::string(1, kKeptUntilReleased)}});
  if (!stale.eof()) {
    const std::string previous = stale.fieldByName("DONO").asString();
    const std::string claimedAt = stale.fieldByName("CRIADA").asString();
    stale.close();
    Query drop("Claim", &connection, "delete from apit8_reserva where chave = :chave and dono = :dono",
               {{"chave", ParamType::String}, {"dono", ParamType::String}});
    drop.execSQL({{"chave", key}, {"dono", previous}});
    if (drop.rowsAffected() == 1 && takenOver != nullptr) *takenOver = TakenOver{previous, claimedAt};
  }

  std::string owner = newOwner();
  if (detail::insertKeyRow(connection, key, owner, "Claim")) return std::nullopt;
  return Claim(connection, key, std::move(owner));
}

std::optional<Claim> Claim::takeWhenFree(Connection& connection, const std::string& key, std::chrono::seconds maxAge,
                                         std::chrono::steady_clock::time_point until,
                                         const std::function<void(const TakenOver&)>& onTakenOver, bool* waited) {
  if (waited != nullptr) *waited = false;
  std::chrono::milliseconds pause(50);
  for (;;) {
    std::optional<TakenOver> left;
    std::optional<Claim> claim = take(connection, key, maxAge, &left);
    if (left && onTakenOver) onTakenOver(*left);
    if (claim) return claim;
    if (waited != nullptr) *waited = true;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(250));
  }
}

Claim::Claim(Connection& connection, std::string key, std::string owner)
    : connection_(&connection), key_(std::move(key)), owner_(std::move(owner)) {}

Claim::Claim(Claim&& other) noexcept
    : connection_(other.connection_), key_(std::move(other.key_)), owner_(std::move(other.owner_)), held_(other.held_) {
  other.held_ = false;
}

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
  held_ = false;
  Query drop("Claim", connection_, "delete from apit8_reserva where chave = :chave and dono = :dono",
             {{"chave", ParamType::String}, {"dono", ParamType::String}});
  drop.execSQL({{"chave", key_}, {"dono", owner_}});
}

void Claim::keep(const std::string& mark, Keep how) {
  if (mark.empty() || mark.size() > kMaxMarkLength)
    throw EDatabaseError("A kept claim's mark must have 1 to 120 characters: '" + mark + "'");
  if (!held_) return;
  held_ = false;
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
