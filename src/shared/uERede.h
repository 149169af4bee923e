// The card acquirer e.Rede: one charge per call, POST "transactions" on its REST API, and what its
// answer means. Used by every module that charges a card.
//
// Its v2 API (deploy.ini [ERede] Api, the default) takes an OAuth2 bearer token: the client first
// posts grant_type=client_credentials to the token endpoint with HTTP Basic credentials (the
// merchant number and the merchant's integration token, both the caller's) and keeps the token
// for each merchant number until shortly before it expires. The old v1 API ("v1") takes those
// Basic credentials on the charge itself, for a contract that still has it.
//
// The addresses are production's, or the sandbox's when the merchant number is the sandbox
// merchant number (deploy.ini [ERede]); TLS and time-outs are those of every outgoing call
// ([Http]). The card number, the security code, the integration token and the bearer token go
// into the requests only: no outcome, message or exception of this unit carries them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/Json.h"

namespace apit8::erede {

struct Cobranca {
  std::string reference;        // our reference of the charge, as decimal text
  std::string amount;           // whole cents, digits only ("146167"); sent as a JSON integer
  std::string cardNumber;       // secret
  std::string expirationMonth;  // whole numbers, sent without leading zeros
  std::string expirationYear;
  std::string cardholderName;  // sent as nomeDoPortador makes it
  std::string securityCode;    // secret
  std::string installments;    // whole number; sent only when above 1, as a JSON integer
  std::string pv;              // merchant number: the Basic user name; chooses the addresses
  std::string token;           // integration token: the Basic password (secret)
};

// The charge a posted body asks for: its "amount", "cardNumber", "expirationMonth",
// "expirationYear", "cardholderName", "securityCode", "installments", "pv" and "token", each read
// as text (a missing one raises); the reference is the caller's to set.
Cobranca cobrancaDoCorpo(const json::Value& corpo);

// The request body: one object, keys in the acquirer's order; the amount and the installments
// JSON integers, every other value a JSON string. Raises BodyShapeError when the amount is not
// whole cents in digits, or the month, the year or the installments are no whole number.
std::string corpoDaTransacao(const Cobranca& cobranca);

// The cardholder's name as the acquirer takes it: without accents, letters and blanks only (one
// between words), at most 30 characters.
std::string nomeDoPortador(const std::string& nome);

enum class Desfecho {
  Aprovada,        // 2xx, no "mensagem", "returnCode" "00", our reference echoed, no other amount
  AprovadaSemEco,  // approved, but the reference or the amount echoed is not ours: not to be settled
  Recusada,        // not charged: a refusal, a client error, an answer that says nothing, no connection
  Desconhecido,    // the request went out and no answer came, or a server error without a refusal
                   // code: the charge may have been made
};

struct Resultado {
  Desfecho desfecho = Desfecho::Recusada;
  std::string mensagem;   // why it is no approval (the acquirer's refusal text where it gave one)
  int status = 0;         // HTTP status of the answer; 0 without one
  std::string reference;  // the answer's "reference", "last4" and "tid" ("" when absent)
  std::string last4;
  std::string tid;
};

// Sends the charge and reads its outcome. What the acquirer or the network did is the outcome,
// never an exception; raises BodyShapeError (see corpoDaTransacao) before anything is sent.
Resultado cobrar(const Cobranca& cobranca);

// The answer's text as 7-bit ASCII: accented letters lose their accents (TUtil::RemoveAcentos),
// every other character outside ASCII becomes "?".
std::string paraAscii(std::string_view utf8);

// The group's amounts, as the card payments read and reckon them.
// An amount written with "." as the decimal point ("1000", "1000.5", "1000.50") in whole cents;
// nullopt when it is none or has a fraction of a cent.
std::optional<long long> centavos(const std::string& texto);
// The charge's amount in whole cents, written in digits only as the acquirer takes it ("146167",
// at most ten digits); raises BodyShapeError for any other text.
long long valorEmCentavos(const Cobranca& cobranca);
// Whole cents as "1461.67".
std::string reais(long long centavos);
// The instalment ids of a group ("12|13"), each once, in the order given; raises BodyShapeError
// for a text that is no such list.
std::vector<std::int64_t> idsDoGrupo(const std::string& texto);
// The card's last four digits, for the settlement and the log; never more of it.
std::string finalDoCartao(const std::string& numero);

}  // namespace apit8::erede
