// Slip registration with Banco do Brasil (bank "001") through its REST slip API, authorised by an
// OAuth2 client-credentials token that `TCobranca::access_token` obtains and keeps in memory, per
// account and environment, until it expires (counted on the monotonic clock). The constructor
// does it all, and keeps a copy of the request body and of the answer in the account's folder of
// copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/http/Client.h"
#include "slips/SlipCopies.h"
#include "slips/uCobranca.h"

namespace apit8::slips {

class TBBRegistroBoletos {
 public:
  // Registers the slip. Every answer of the slip API is an outcome:
  //   a 2xx JSON object without "erros": registered, cErro -1 and mErro empty;
  //   "erros" whose first element has a "codigo" or "codigoMensagem" (a JSON string or number, a
  //   decimal integer other than -1): cErro that code and mErro its "mensagem" or "textoMensagem",
  //   whatever the status;
  //   any other answer: cErro the HTTP status and mErro the body's message or the status text.
  // JSaida is the answer body in every case. An answer that refuses the token (a 401, or a
  // bearer challenge naming an invalid token) registered nothing: the account's cached token is
  // dropped, a new one asked for and the slip sent once more; the second answer is the outcome
  // (a second refusal drops that token too).
  // Raises before the slip API is called when the request has no settings store, an address is
  // not set, the token can't be had, or the request copy can't be written; raises http::Error when
  // the slip API can't be reached, times out or answers nothing whole.
  explicit TBBRegistroBoletos(const TCobranca& ACobranca);

  std::int32_t cErro() const { return FcErro; }
  const std::string& mErro() const { return FmErro; }
  const std::string& JSaida() const { return FJSaida; }  // the answer body

 private:
  // The request body (compact JSON, plain ASCII); writes the request copy.
  std::string JEntrada(const TCobranca& cobranca);
  // Reads the answer into the outcome and writes the answer copy.
  void RESTRequestAfterExecute(const TCobranca& cobranca, const http::Answer& answer, const std::string& authorization);

  // The request is read during construction only; the object keeps nothing of it.
  std::optional<SlipCopies> FCopies;
  std::int32_t FcErro = -1;
  std::string FmErro;
  std::string FJSaida;
};

}  // namespace apit8::slips
