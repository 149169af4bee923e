// The claim of a card charge: while one request charges a group of instalments, each instalment
// of the group is claimed (db::Claim, key "cartao:" + the instalment's id, in the database the
// group lives in), so that an identical request at the same moment, on this host or another that
// serves the same database, is refused before it reaches the acquirer, and so is any other group
// that shares an instalment with it. The claims are taken before the group is checked unpaid and
// released when the charge has ended, whatever its outcome:
//
//   erede::ReservaDoGrupo reserva(Conexao, erede::idsDoGrupo(grupo), {.rotulo = "baixaeRede", .local = true});
//   ... check the group unpaid, charge, settle ...
//
// A claim older than deploy.ini [ERede] ClaimMinutes (15) is taken as left behind by a request
// that never ended (a process that died) and is taken over; the log says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Claim.h"
#include "platform/db/Connection.h"

namespace apit8::erede {

// The refusal of a group that another request is charging.
inline constexpr std::string_view kGrupoEmAndamento = "O pagamento deste grupo já está em andamento.";

class ReservaDoGrupo {
 public:
  struct Registro {
    std::string rotulo;  // the log line's beginning ("baixaeRede", "7: baixaeRede")
    bool local = true;   // the module's log, else the hosting's
  };
  // Claims every instalment of `ids` on `conexao` (outside any transaction of it). Raises
  // Refusal(kGrupoEmAndamento) when another request holds any of them, after releasing those
  // it took.
  ReservaDoGrupo(db::Connection& conexao, const std::vector<std::int64_t>& ids, const Registro& registro);

 private:
  std::vector<db::Claim> reservas_;  // released when the object goes
};

}  // namespace apit8::erede
