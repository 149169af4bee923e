#include "platform/db/Claim.h"

#include <unistd.h>

#include <cstdio>
#include <random>

#include "platform/db/Query.h"

namespace apit8::db {

namespace {

constexpr std::size_t kMaxKeyLength = 100;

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

std::optional<Claim> Claim::take(Connection& connection, const std::string& key, std::chrono::seconds maxAge,
                                 std::optional<TakenOver>* takenOver) {
  if (key.empty() || key.size() > kMaxKeyLength)
    throw EDatabaseError("A claim's key must have 1 to 100 characters: '" + key + "'");
  if (connection.inTransaction()) throw EDatabaseError("A claim is taken outside a transaction");
  if (takenOver != nullptr) takenOver->reset();

  // A claim left behind: taken over, when no other request takes it over first.
  Query stale("Claim", &connection,
              "select dono, criada from apit8_reserva where chave = :chave "
              "and criada <= dateadd(second, :idade, current_timestamp)",
              {{"chave", ParamType::String}, {"idade", ParamType::Integer}});
  stale.open({{"chave", key}, {"idade", -static_cast<long long>(maxAge.count())}});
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
  Query insert("Claim", &connection,
               "insert into apit8_reserva (chave, dono, criada) values (:chave, :dono, current_timestamp)",
               {{"chave", ParamType::String}, {"dono", ParamType::String}});
  try {
    insert.execSQL({{"chave", key}, {"dono", owner}});
  } catch (const EDatabaseError& e) {
    if (isDuplicateKey(e)) return std::nullopt;
    throw;
  }
  return Claim(connection, key, std::move(owner));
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

}  // namespace apit8::db
