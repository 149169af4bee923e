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
// effect). While it is held, a thread of the holder's process beats its row every 2 s (sets its
// time anew), however long the holder works: a claim is never taken from a holder at work. A
// claim whose row another process has seen unbeaten for 10 s by its own clock (or for 5 s, when
// the database server's clock says it was last beaten more than 10 s ago) has no holder any more:
// its host died, or its call ended without releasing it; it is taken over, and `take` reports that
// so the caller can log it. A look at a row that seems gone by the server's clock alone waits
// those 5 s itself. Neither a clock step of the server nor a slow holder makes a live claim look
// gone.
//
// A claim whose effect may have happened without its work being finished (a charge whose outcome
// is unknown, an approval not yet booked) is kept instead of released: its row stays with a mark
// that says why, so later requests for the key learn it (`keptAs`) instead of making the effect
// again. Nobody beats a kept mark: one kept `UntilMaxAge` is taken over once it is older than the
// claim's maximum age by the database server's clock, the one every host shares; one kept
// `UntilReleased` never is: it goes only by `releaseKept` (or an operator's delete of its rows).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/Connection.h"

namespace apit8::db {

class Claim {
 public:
  // What `take` found of an older claim that it took over.
  struct TakenOver {
    std::string owner;      // the owner text of the claim left behind
    std::string claimedAt;  // when it was taken (the database's timestamp text)
  };

  enum class Keep {
    UntilMaxAge,    // taken over once it is older than the claim's maximum age
    UntilReleased,  // never taken over: only releaseKept lets it go
  };
  // A kept claim as a later request finds it.
  struct Kept {
    std::string mark;
    Keep keep = Keep::UntilMaxAge;
  };

  // Claims `key` (any text, kept as detail::rowKey says); nullopt while another request holds it. A claim
  // whose holder is gone, or a mark kept `UntilMaxAge` of `maxAge` or more, is taken over and
  // described in `*takenOver` when given.
  static std::optional<Claim> take(Connection& connection, const std::string& key, std::chrono::seconds maxAge,
                                   std::optional<TakenOver>* takenOver = nullptr);
  // As take, but while another request holds the key it looks again (after 50 ms, the pause
  // doubling up to 250 ms) until `until`; nullopt once that has come with the key still held, and
  // at once when 8 requests of this process wait for the key already (however many ask, they hold
  // a few threads). `onTakenOver` hears of each claim it took over; `*waited` (when given) says
  // whether the key was found held at least once; `stop` (when given), asked between looks, ends
  // the wait (nullopt) once it says so (the request's client went away).
  static std::optional<Claim> takeWhenFree(Connection& connection, const std::string& key, std::chrono::seconds maxAge,
                                           std::chrono::steady_clock::time_point until,
                                           const std::function<void(const TakenOver&)>& onTakenOver = {},
                                           bool* waited = nullptr, const std::function<bool()>& stop = {});

  Claim(Claim&& other) noexcept;
  Claim& operator=(Claim&&) = delete;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  // Releases the claim when it was not released (a failure on the way releases it too).
  ~Claim();

  // Deletes the claim's row (only while it is still this claim's: one taken over is left alone),
  // so the key can be claimed again.
  void release();
  // Leaves the claim's row in place with `mark` (at most 120 characters) instead of releasing it,
  // unless it was taken over meanwhile. Several claims may share one mark.
  void keep(const std::string& mark, Keep how);
  const std::string& key() const { return key_; }
  const std::string& owner() const { return owner_; }

  // How this process keeps a claim it holds alive (its row beaten while it is held).
  struct Holding;

  // The mark of `key` when its claim is kept; nullopt when it is free or held by a request.
  static std::optional<Kept> keptAs(Connection& connection, const std::string& key);
  // The keys kept with `mark`, in key order.
  static std::vector<std::string> keysKeptAs(Connection& connection, const Kept& kept);
  // Deletes the rows kept with `mark` and tells how many there were. Inside a transaction the
  // rows stay locked until it ends, so of two requests that release one mark one gets them.
  static long long releaseKept(Connection& connection, const Kept& kept);

 private:
  Claim(Connection& connection, std::string key, std::string owner);

  Connection* connection_;
  std::string key_;
  std::string owner_;
  std::shared_ptr<Holding> held_;  // while held: the process keeps its row beating
};

// Ends the beats of the claims this process holds, for a process that stops (the database drivers
// are shut down next); a claim still held is taken over once it is seen unbeaten.
void endClaimBeats();

}  // namespace apit8::db
