// TSMDeclaracaoIR: the income-tax payment statement of the general module (see
// shared/uDeclaracaoIR.h).
#pragma once

#include "forms/smSMDeclaracaoIR.h"
#include "modules/uSM.h"

namespace apit8 {

class TSMDeclaracaoIR : public TSM {
 public:
  static void registrar(rest::ServerClass& c);

  // POST IR {"codigo", "ano"}: 200 {"codigo": as sent, "dados": Base64 of the PDF}; every failure
  // 400 {"message"}, logged.
  Answer updateIR(json::Value Data);

 private:
  forms::smSMDeclaracaoIR form{Conexao};
};

}  // namespace apit8
