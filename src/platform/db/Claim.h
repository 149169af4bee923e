// A claim on a key: the way to make an effect that leaves the database (a card charge, a charge
// at a payment gateway) happen once when identical requests arrive at the same moment, on one
// host or on several that serve the same database.
//
// A claim is a row of the table `apit8_reserva` under the key's primary key, committed before the
// effect, so every other request for the key, of any process, finds it taken:
//
//   std::optional<db::Claim> claim = db::Claim::take(Conexao, "cartao:" + referencia, minutes(15));
//   if (!claim) throw Refusal("... em andamento ...");
//   ... charge, settle ...
//   claim->release();   // also when the scope ends without it
//
// A claim is taken outside any transaction of the connection (it must be committed before the
// effect). A claim older than its maximum age is taken as left behind by a request that never
// ended (a process that died) and is taken over; `take` reports that so the caller can log it.
// The age is measured by the database server's clock, the one every host shares.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/db/Connection.h"

namespace apit8::db {

class Claim {
 public:
  // What `take` found of an older claim that it took over.
  struct TakenOver {
    std::string owner;      // the owner text of the claim left behind
    std::string claimedAt;  // when it was taken (the database's timestamp text)
  };

  // Claims `key` (at most 100 characters); nullopt while another request holds it. A claim of
  // `maxAge` or more is taken over and described in `*takenOver` when given.
  static std::optional<Claim> take(Connection& connection, const std::string& key,
                                   std::chrono::seconds maxAge, std::optional<TakenOver>* takenOver = nullptr);

  Claim(Claim&& other) noexcept;
  Claim& operator=(Claim&&) = delete;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  // Releases the claim when it was not released (a failure on the way releases it too).
  ~Claim();

  // Deletes the claim's row (only while it is still this claim's: one taken over is left alone),
  // so the key can be claimed again.
  void release();
  const std::string& key() const { return key_; }
  const std::string& owner() const { return owner_; }

 private:
  Claim(Connection& connection, std::string key, std::string owner);

  Connection* connection_;
  std::string key_;
  std::string owner_;
  bool held_ = true;
};

}  // namespace apit8::db
