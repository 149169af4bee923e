// TsmMOCartao: card payments of the re-enrolment site. A group of instalments gets one reference;
// a card is charged through the acquirer e.Rede for what the group costs today and the group is
// settled when the charge is approved; the site's own card settlement and the returns of the
// maxiPago hosted page settle too. The last two are reached only by an account whose access list
// names them.
#pragma once

#include "enrolment/usmMO.h"
#include "forms/smMOCartao.h"

namespace apit8 {

class TsmMOCartao : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST RefCartao: {"ref": ids joined by "|"}: 200 [{"ref": the group's reference as text}].
  Answer updateRefCartao(json::Value Data);
  // POST BaixaRedeCrt: charges the card for the instalments of "reference" (each must exist and be
  // open; "amount" must be what they cost today) and settles them: 200 [{"Message": "Ok"}]. While
  // the charge runs its instalments are claimed (erede::ReservaDoGrupo): a request for a group
  // that shares one with it is refused and never reaches the acquirer.
  Answer updateBaixaRedeCrt(json::Value Data);
  // POST BaixarCartaoWeb: {"idx", "nrocartao", "qteparcelas", "operadora", "bandeira"}: the
  // group paid by card on the site, settled by baixarcartaoweb.
  Answer updateBaixarCartaoWeb(json::Value Data);
  // POST BaixaMaxiPago: a return of the hosted page, kept in maxipago; an approval settles the
  // open instalment "hp_refnum" and books its title.
  Answer updateBaixaMaxiPago(json::Value Data);

 private:
  Answer baixaeRede(const json::Value& corpo);
  Answer baixaMaxiPago(const json::Value& corpo);
  void guardarRetorno(const json::Value& corpo);

  forms::smMOCartao form{Conexao};
};

}  // namespace apit8
