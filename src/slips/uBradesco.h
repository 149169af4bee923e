// Slip registration with Bradesco (bank "237") through the operator's signing gateway: one flat
// JSON object of texts, posted as the form field "data"; the gateway signs it, registers it with
// the bank and answers the bank's outcome code as its whole body. The constructor does it all.
#pragma once

#include <cstdint>
#include <string>

#include "slips/uCobranca.h"

namespace apit8::slips {

class TBradesco {
 public:
  // Builds the request, posts it and reads the code. A failed call (no connection, a time-out,
  // TLS, a broken answer) or a body that is no integer gives cErro -1 with the error in mErro;
  // the constructor then returns normally.
  explicit TBradesco(const TCobranca& ACobranca);

  std::int32_t cErro() const { return FcErro; }  // the bank's code; -1 when none was obtained
  const std::string& mErro() const { return FmErro; }
  const std::string& JsonEntrada() const { return FJsonEntrada; }  // the request, \u-escaped
  const std::string& JsonSaida() const { return FJsonSaida; }      // stays empty: the answer is the code

 private:
  std::int32_t FcErro = -1;
  std::string FmErro;
  std::string FJsonEntrada;
  std::string FJsonSaida;
};

}  // namespace apit8::slips
