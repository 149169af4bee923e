#include "shared/uReservaDoCartao.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "shared/Frame.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8::erede {

namespace {

const settings::Declare kSettings{
    {.section = "ERede",
     .key = "ClaimMinutes",
     .byDefault = "15",
     .meaning = "minutes after which the claim of a card charge on its group's instalments is taken as left "
                "behind by a request that never ended, taken over and logged (a value not above 0: 15)"},
};

std::chrono::seconds idadeMaxima() {
  long long minutos = DeploySettings::instance().readInteger("ERede", "ClaimMinutes", 15);
  if (minutos <= 0) minutos = 15;
  return std::chrono::minutes(minutos);
}

}  // namespace

ReservaDoGrupo::ReservaDoGrupo(db::Connection& conexao, const std::vector<std::int64_t>& ids,
                               const Registro& registro) {
  const std::chrono::seconds idade = idadeMaxima();
  std::vector<std::int64_t> ordem = ids;
  std::sort(ordem.begin(), ordem.end());
  ordem.erase(std::unique(ordem.begin(), ordem.end()), ordem.end());
  reservas_.reserve(ordem.size());
  for (const std::int64_t id : ordem) {
    std::optional<db::Claim::TakenOver> abandonada;
    std::optional<db::Claim> reserva = db::Claim::take(conexao, "cartao:" + std::to_string(id), idade, &abandonada);
    if (abandonada)
      TLog::Log().Add(registro.rotulo + ": a reserva da parcela " + std::to_string(id) + " feita por " +
                          abandonada->owner + " em " + abandonada->claimedAt +
                          " passou do prazo e foi assumida por este pedido",
                      registro.local);
    if (!reserva) {
      reservas_.clear();  // releases what this request took
      throw Refusal(std::string(kGrupoEmAndamento));
    }
    reservas_.push_back(std::move(*reserva));
  }
}

}  // namespace apit8::erede
