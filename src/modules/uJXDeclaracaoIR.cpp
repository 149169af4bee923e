#include "modules/uJXDeclaracaoIR.h"

#include "shared/uDeclaracaoIR.h"

namespace apit8 {

void TJXDeclaracaoIR::registrar(rest::ServerClass& c) {
  c.method("updateIR", &TJXDeclaracaoIR::updateIR, {"Data"}, Road::Message400.checkedFirst());
}

Answer TJXDeclaracaoIR::updateIR(json::Value Data) {
  using namespace declaracaoIR;
  escolaDe(corpoObjeto(Data), "escola");
  guard();
  return Answer::okRequest(emitir(form.consultas(), Modelo::Escola, Entrega::Endereco, Data));
}

}  // namespace apit8
