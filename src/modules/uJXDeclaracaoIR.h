// TJXDeclaracaoIR: the income-tax payment statement of a hosted school (see
// shared/uDeclaracaoIR.h), published in the hosting folder.
#pragma once

#include "forms/smJXDeclaracaoIR.h"
#include "modules/uJX.h"

namespace apit8 {

class TJXDeclaracaoIR : public TJX {
 public:
  static void registrar(rest::ServerClass& c);

  // POST IR {"escola", "codigo", "ano"}: 200 [{"codigo": as sent, "dados": the PDF's address under
  // PublicBaseURL + "/apiT8/temp/"}]. A missing or non-integer "escola" is the REST layer's
  // failure (500); every later failure 400 {"message"}, logged.
  Answer updateIR(json::Value Data);

 private:
  forms::smJXDeclaracaoIR form{Conexao};
};

}  // namespace apit8
