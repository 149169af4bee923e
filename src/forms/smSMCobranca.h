// The queries of the payments that outside services settle in TSM: Pix charges and their polls,
// and the settlements that the collection service WakeUpCob posts.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smSMCobranca {
  explicit smSMCobranca(db::Connection& conexao);

  // --- Pix ---
  // The open instalment IDFINANCEIRO with its contracting person and the amount due today
  // (value + surcharges - discount still granted); VALORTEXTO is that amount as "1234.56".
  db::Query QryBuscaDadosPIX;
  // The charge's row of `log`, by position (the key is the trigger's).
  db::Query qryInsertLogPIX;
  // The txid of the newest charge of instalment ID_FINANCEIRO made on day HOJE for VALOR.
  db::Query qryCobrancaPIXDoDia;
  // Whether a charge with the txid TXID was ever made (a row, or none).
  db::Query qryTxidPIX;
  // The newest log row of the txid (TXID) with its instalment and the acting user.
  db::Query qryLogPIX;
  // Settles the instalment while it is still open; rowsAffected tells whether it was.
  db::Query qryUpdateFinanceiro;
  // The receipt of a Pix settlement.
  db::Query qryIncTitulo;

  // --- WakeUpCob ---
  // Locks the instalment's row (ID) for the rest of the transaction.
  db::Query QryTravaFinanceiro;
  // The recorded settlement whose JSON text is JSONTEXT.
  db::Query QryWucLiquidacao;
  db::Query QryIncWucLiquidacao;
  db::Query QryAltWucLiquidacao;
  // The instalment that the settlement of agreement instalments recorded (IDACORDO of ID).
  db::Query QryWucAcordo;
  // The open instalment for an item: the instalment itself (ORIGEM 1) when its value matches,
  // else the open instalment generated from it by an agreement of type "C" (ORIGEM 2).
  db::Query QryWucFinId;
  // The stored procedures, with their parameters in the procedure's order.
  db::Query stpBaixar;
  db::Query stpWucComplemento;
  // The status of one instalment (NTITULO).
  db::Query QryBuscaTitulo;
};

}  // namespace apit8::forms
