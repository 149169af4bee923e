// Slip registration with Caixa (bank "104") through the SIBAR slip-maintenance SOAP service,
// operation IncluiBoleto. The constructor does it all: the authentication hash of the title, the
// request document SERVICO_ENTRADA (HEADER, then the title in DADOS/INCLUI_BOLETO), the SOAP
// envelope posted to the service, the answer read as an outcome, and a copy of request and answer
// in the account's folder of copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/Client.h"
#include "slips/uCobranca.h"

namespace apit8::slips {

class TCEF {
 public:
  // Registers the slip. Every answer that arrives is an outcome:
  //   a SOAP fault or a status of 400 or above: cErro the HTTP status, mErro the faultstring (or
  //   the status text);
  //   any other answer reads COD_RETORNO and the RETORNO texts below DADOS/CONTROLE_NEGOCIAL:
  //   "0" is registered (cErro 0), another number is a refusal with that code; mErro holds the
  //   bank's messages. A code that is missing or no number, or an answer that is no SOAP
  //   envelope, is a refusal with cErro -1 and mErro saying what was missing.
  // StrSaida is the answer body, as received, in every case. Copies are written once an answer
  // has arrived; one that can't be written is logged and changes nothing.
  // Raises format::EConvertError when `Convenio` (32 bits) or `NNro` (64 bits) is no decimal
  // integer, or a value can't be carried by its element, before anything is built or sent;
  // std::runtime_error when the service's address or one of its namespaces is not set; http::Error when the service
  // can't be reached, times out or answers nothing whole; http::soap::AnswerError for a status
  // from 300 to 399, or a 2xx answer that is empty or declared as plain text or HTML. Nothing is
  // written then.
  explicit TCEF(const TCobranca& cob);

  std::int32_t cErro() const { return FcErro; }
  const std::string& mErro() const { return FmErro; }
  const std::string& StrEntrada() const { return FStrEntrada; }  // the envelope posted
  const std::string& StrSaida() const { return FStrSaida; }      // the answer body

  // The text the authentication hash is made of: `Convenio` with at least 7 digits, `NNro` with
  // at least 17, `DtVenc` as "ddMMyyyy", `ValTitulo` in hundredths (halves away from zero) with at
  // least 15 digits, and the digits of `BeneficiarioCNPJ` with at least 14 (as the bank holds the
  // CNPJ: a leading zero lost in storage comes back); a longer number keeps all its digits.
  static std::string HashText(const TCobranca& cob);
  // The SHA-256 digest of the text's UTF-8 bytes in Base64: 44 characters ending in "=".
  static std::string HashAutenticacao(std::string_view text);

 private:
  void readAnswer(const http::Answer& answer);
  void writeCopies(const TCobranca& cob) const;

  std::int32_t FcErro = 0;
  std::string FmErro;
  std::string FStrEntrada;
  std::string FStrSaida;
};

}  // namespace apit8::slips
