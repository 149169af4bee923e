// Queries and procedures of the re-enrolment site's card payments: the amounts due of the
// instalments of a group, its reference, the acquirer's and the site's settlements, and the
// maxiPago return with its settlement of one instalment and the title that books it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/uERede.h"
#include "shared/uReservaDoCartao.h"

namespace apit8::forms {

struct smMOCartao {
  explicit smMOCartao(db::Connection& conexao);

  // The reference of a group of instalment ids ("id|id|..."), by spFinanceiroIds.
  std::int64_t referenciaDoGrupo(const std::string& ids);
  // The reference of the group a card charge pays, once the charge's amount is what the group
  // costs today by the service's own reckoning (never the caller's). A paid or unknown
  // instalment refuses the whole group, so a group is never charged twice. The amount is whole
  // cents in digits, as the acquirer takes it; any other text is a BodyShapeError.
  std::string referenciaConferida(const erede::Cobranca& cobranca, const std::string& grupo);
  // The first instalment of `ids` that is settled, when one is.
  std::optional<std::int64_t> primeiraPaga(const std::vector<std::int64_t>& ids);
  // The acquirer's settlement (spBaixaRedeCrt) of the group of `referencia`, paid by the card
  // that ends in `final`.
  void baixaRedeCrt(const std::string& referencia, const std::string& final);
  // The settled check and the settlement, for a group an earlier charge kept.
  erede::PassosDaRetomada passosDaRetomada();

  // One instalment with what it costs today in whole cents: `valtitulo` minus the discount still
  // granted (sp_dav) plus the additions due (acrescimos), as the debts list computes it (ID).
  // Columns ID_FINANCEIRO, DTBAIXA, CENTAVOS.
  db::Query QryDevido;
  // SPFINANCEIROIDS(ITEXTO, ISEPARADOR): RETORNO, the group's reference.
  db::StoredProc spFinanceiroIds;
  // BAIXAREDECRT(IDX, NROCARTAO) and baixarcartaoweb(idx, nrocartao, qteparcelas, operadora,
  // bandeira): the settlements of a group.
  db::StoredProc spBaixaRedeCrt;
  db::StoredProc spBaixarCartaoWeb;

  // A row of maxipago with every return field (ID and the eleven columns, NULL where absent).
  db::Query QryInsMaxiPago;
  // One instalment: ID_FINANCEIRO, DTBAIXA, CENTAVOS (`valtitulo` in whole cents) (ID).
  db::Query QryParcela;
  // The settlement of an open instalment by the hosted page: a row only while `dtbaixa` is NULL
  // (ID, USUARIO, GRUPO).
  db::Query QryBaixaMaxiPago;
  // The title that books the settled instalment, its values taken from the settled row; the card
  // account's bank account, 1 without one (CODIGO, ID, CARTAO).
  db::Query QryInsTitulo;
};

}  // namespace apit8::forms
