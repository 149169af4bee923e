/*
 * Registers one route and hands its request body to the shared emitter, using this module's own
 * queries.
 */
#include "modules/uSMDeclaracaoIR.h"

#include "shared/uDeclaracaoIR.h"

namespace apit8 {

void TSMDeclaracaoIR::registrar(rest::ServerClass& c) {
  c.method("updateIR", &TSMDeclaracaoIR::updateIR, {"Data"}, Road::Message400);
}

Answer TSMDeclaracaoIR::updateIR(json::Value Data) {
  using namespace declaracaoIR;
  // Base64 lets the PDF's bytes travel inside a JSON string.
  return Answer::object(emitir(form.consultas(), Modelo::Escola, Entrega::Base64, Data));
}

}  // namespace apit8
