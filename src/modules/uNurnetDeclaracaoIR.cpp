#include "modules/uNurnetDeclaracaoIR.h"

#include "shared/uDeclaracaoIR.h"

namespace apit8 {

void TnurnetDeclaracaoIR::registrar(rest::ServerClass& c) {
  using T = TnurnetDeclaracaoIR;
  c.method("updateanoIR", &T::updateanoIR, {"Data"}, Road::Rest500);
  c.method("updatedeclaracaoIR", &T::updatedeclaracaoIR, {"Data"}, Road::Message400);
}

Answer TnurnetDeclaracaoIR::updateanoIR(json::Value Data) {
  return Answer::rows(form.QryAux, {{"codigo", texto(Data, "codigo")}});
}

Answer TnurnetDeclaracaoIR::updatedeclaracaoIR(json::Value Data) {
  using namespace declaracaoIR;
  return Answer::object(emitir(form.consultas(), Modelo::Portal, Entrega::Base64, Data));
}

}  // namespace apit8
