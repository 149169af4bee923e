// The claim of a card charge: while one request charges a group of instalments, each instalment
// of the group is claimed (db::Claim, key "cartao:" + the instalment's id, in the database the
// group lives in), so that an identical request at the same moment, on this host or another that
// serves the same database, is refused before it reaches the acquirer, and so is any other group
// that shares an instalment with it. The claims are taken before the group is checked unpaid:
//
//   erede::ReservaDoGrupo reserva(Conexao, erede::idsDoGrupo(grupo), {.rotulo = "baixaeRede", .local = true});
//   if (reserva.retida()) ... an earlier charge kept the group: erede::retomar, never a charge ...
//   ... check the group unpaid, charge, settle ...
//
// They are released when the charge has ended with nothing charged or with the group settled.
// Once the acquirer may have charged the group and it is not settled, they stay, so that this
// service never charges it again on its own:
// - an approval that was not booked (its answer is not ours, or the settlement failed) keeps them
//   with the approval (our reference, the acquirer's tid, the card's last four), never taken over
//   by age; a later request runs the settlement again where it may (`retomar`), else answers that
//   the approval awaits its settlement. An operator who refunded the charge deletes the rows
//   `cartao:<id>` of the group from apit8_reserva;
// - an outcome that is unknown keeps them for deploy.ini [ERede] ClaimMinutes (15): a later
//   request in that time is answered that the outcome is unknown; after it the group may be
//   charged again (the payer was told to check first).
// Any other claim is its request's while that request works; one left behind by a request that
// never ended (a process that died) is taken over once it is seen unbeaten (db::Claim); the log
// says so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Claim.h"
#include "platform/db/Connection.h"

namespace apit8::erede {

// The refusal of a group that another request is charging.
inline constexpr std::string_view kGrupoEmAndamento = "O pagamento deste grupo já está em andamento.";
// The answers of an approval that awaits its settlement, and of an outcome that is unknown.
std::string mensagemAguardando(const std::string& referencia);
std::string mensagemDesconhecida(const std::string& referencia);

// What an earlier charge left on the group's claims.
struct Retida {
  enum class Motivo {
    Aprovada,     // approved, not booked
    Desconhecida  // the outcome is unknown
  };
  Motivo motivo = Motivo::Desconhecida;
  std::string referencia;   // our reference of that charge
  bool comEco = false;      // (an approval) the answer was ours: its settlement may run again
  std::string tid;          // (an approval) the acquirer's transaction id
  std::string last4;        // (an approval) the card's last four digits
  db::Claim::Kept marca{};  // the claims' mark
};

class ReservaDoGrupo {
 public:
  struct Registro {
    std::string rotulo;  // the log line's beginning ("baixaeRede", "7: baixaeRede")
    bool local = true;   // the module's log, else the hosting's
  };
  // Claims every instalment of `ids` on `conexao` (outside any transaction of it). Raises
  // Refusal(kGrupoEmAndamento) when another request holds any of them, after releasing those
  // it took. When an earlier charge kept one of them, claims nothing and says so in retida().
  ReservaDoGrupo(db::Connection& conexao, const std::vector<std::int64_t>& ids, const Registro& registro);

  // The claim an earlier charge kept on one of the instalments; the request must not charge.
  const std::optional<Retida>& retida() const { return retida_; }

  // After an approval that was not booked: the claims stay with it, never taken over by age.
  void reterAprovada(const std::string& referencia, bool comEco, const std::string& tid, const std::string& last4);
  // After an outcome that is unknown: the claims stay until ClaimMinutes.
  void reterDesconhecida(const std::string& referencia);

 private:
  void reter(const std::string& marca, db::Claim::Keep como);

  Registro registro_;
  std::vector<db::Claim> reservas_;  // released when the object goes, unless kept
  std::optional<Retida> retida_;
};

// What a later request did with a group whose claims an earlier charge kept. It never charges.
struct Retomada {
  enum class Como {
    Baixada,      // the approval's settlement ran again and succeeded: the claims are gone
    JaPaga,       // an instalment was settled meanwhile (by the school): the claims are gone
    Aguardando,   // the approval still awaits its settlement
    Desconhecida  // the outcome is still unknown
  };
  Como como = Como::Aguardando;
  std::string mensagem;  // the answer: "" when Baixada
  std::string motivo;    // what the log says of it
};

struct PassosDaRetomada {
  // The first instalment of `ids` that is settled, when one is.
  std::function<std::optional<std::int64_t>(const std::vector<std::int64_t>& ids)> primeiraPaga;
  // The approval's settlement, run inside the unit that releases the claims.
  std::function<void(const std::string& referencia, const std::string& last4)> baixar;
};

// The log's word for what a later request did ("BAIXA REFEITA", "APROVADA SEM BAIXA", ...).
std::string_view tituloDaRetomada(Retomada::Como como);

// The answer to `ids` (the group asked for now), whose claims `retida` kept: an approval with
// our reference echoed is settled again when the group asked for is the one approved; a group
// settled meanwhile lets its claims go; anything else answers again as the first request did.
Retomada retomar(db::Connection& conexao, const Retida& retida, const std::vector<std::int64_t>& ids,
                 const PassosDaRetomada& passos);

}  // namespace apit8::erede
