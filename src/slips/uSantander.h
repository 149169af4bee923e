// Slip registration with Santander (bank "033"): two SOAP calls over HTTPS with the account's
// client certificate. The ticket service takes the slip's data as key and value entries and
// answers a ticket; the title service's registraTitulo takes the ticket and answers the outcome.
// The constructor does it all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "slips/uCobranca.h"

namespace apit8::slips {

// The ticket request: an envelope of key and value entries.
class TXMLSantander {
 public:
  // `ticketNamespace`: the ticket service's namespace, bound to the prefix impl.
  explicit TXMLSantander(std::string ticketNamespace) : FNamespace(std::move(ticketNamespace)) {}

  // Appends <entry><key>key</key><value>value</value></entry>, "&", "<" and ">" escaped.
  void addValue(std::string_view key, std::string_view value);
  // The whole envelope: no XML declaration, no line break.
  std::string XML() const;
  // Kept as assigned; reading XML does not return it.
  void setXML(std::string v) { FXML = std::move(v); }

 private:
  std::string FNamespace;
  std::string FXMLEntrada;
  std::string FXML;
};

class TSantander {
 public:
  // Reads "CN" and "CD-EST" from the request's settings store, in the section named by `Id` in
  // decimal; a request without a store raises here, before anything is sent. From the choice of
  // the client certificate on, every failure (no certificate of that name, the transport, a
  // time-out, a SOAP fault, a ticket answer whose retCode is not 0 (mErro: the ticket service's
  // message; no title call), an answer without a ticket or with a `situacao` that is no number)
  // ends the registration with its text in mErro; the constructor then returns normally.
  explicit TSantander(const TCobranca& cob);

  std::int32_t cErro() const { return FcErro; }  // the bank's situacao; -1 when none was obtained
  const std::string& mErro() const { return FmErro; }

 private:
  std::int32_t FcErro = -1;
  std::string FmErro;
};

}  // namespace apit8::slips
