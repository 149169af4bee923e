// TnurnetDeclaracaoIR: the portal's income-tax payment statement (see shared/uDeclaracaoIR.h) and
// the years it can be asked for.
#pragma once

#include "forms/smNurnetDeclaracaoIR.h"
#include "modules/uNurnet.h"

namespace apit8 {

class TnurnetDeclaracaoIR : public Tnurnet {
 public:
  static void registrar(rest::ServerClass& c);

  // POST anoIR {"codigo"}: the query runner's 200 [{"ANO": year}, ...] newest first, or 404; a
  // body without "codigo" is the REST layer's failure (500).
  Answer updateanoIR(json::Value Data);
  // POST declaracaoIR {"codigo", "ano"}: 200 {"codigo": as sent, "dados": Base64 of the PDF};
  // every failure 400 {"message"}, logged.
  Answer updatedeclaracaoIR(json::Value Data);

 private:
  forms::smNurnetDeclaracaoIR form{Conexao};
};

}  // namespace apit8
