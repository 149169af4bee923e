// What each bank accepts of a slip registration, as its published schema and manuals say, for the
// loopback fakes of the tests: a fake refuses what the bank would refuse, the way the bank does,
// so that a request the bank can't take never passes a test.
//
//   Caixa (SIBAR IncluiBoleto): the request document validated against the bank's schema (the
//   namespaces of SERVICO_ENTRADA and HEADER, every required element in its order, the lengths
//   and ranges), then the authentication hash recomputed from the title; the service bus answers
//   a document that fails with its formatting error.
//   Banco do Brasil (cobrancas v2 POST /boletos), Bradesco (registration layout), Santander (the
//   ticket entries): the rules that the other banks' registrations must meet, as lists of problems.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/Soap.h"
#include "platform/json/Json.h"
#include "support/FakeBank.h"

namespace apit8::test::banks {

// ---------------------------------------------------------------------------------------------
// Caixa

inline constexpr const char* kCaixaPath = "/sibar/ManutencaoCobrancaBancaria/Boleto/Externo";
inline constexpr const char* kCaixaExterno = "http://caixa.gov.br/sibar/manutencao_cobranca_bancaria/boleto/externo";
inline constexpr const char* kCaixaSibar = "http://caixa.gov.br/sibar";

struct CaixaRules {
  std::string externo = kCaixaExterno;  // the namespace of SERVICO_ENTRADA
  std::string sibar = kCaixaSibar;      // the namespace of HEADER
  std::string cnpj = "12345678000195";  // the beneficiary's CNPJ as the bank holds it, 14 digits
};

// What the bank's schema finds wrong with the request envelope: the first problem, with the path
// of the element; nullopt when the document is valid.
std::optional<std::string> caixaSchemaProblem(std::string_view envelope, const CaixaRules& rules);
// AUTENTICACAO as the bank computes it from the INCLUI_BOLETO it received and the CNPJ it holds;
// "" when the title lacks a part of it.
std::string caixaHash(const http::soap::Element& inclui, const std::string& cnpj);

// The bank's answer document (SERVICO_SAIDA), laid out with line breaks as the bank's is.
FakeAnswer caixaSaida(const std::string& busCode, const std::string& busMessage, const std::string& dados,
                      const CaixaRules& rules = {});
// An answer of the slip system: its return code and messages.
FakeAnswer caixaControl(const std::string& code, const std::vector<std::string>& messages,
                        const CaixaRules& rules = {});
// The service bus's refusal of a document that its schema does not accept.
FakeAnswer caixaFormatRefusal(const std::string& detail, const CaixaRules& rules = {});
// The slip system's refusal of a hash that is not the one of the title.
FakeAnswer caixaHashRefusal(const CaixaRules& rules = {});

// The SIBAR service on a fake: a request that the schema refuses gets the bus's formatting
// error, one whose hash differs the slip system's (54); any other the answer set by next()
// (registered, by default). The state lives as long as the fake's responder.
class CaixaService {
 public:
  explicit CaixaService(FakeBank& bank, CaixaRules rules = {}, const std::string& path = kCaixaPath);

  void next(FakeAnswer a);
  // The refusals given so far, in order: what the bank found wrong.
  std::vector<std::string> refusals() const;

 private:
  struct State {
    mutable std::mutex mutex;
    CaixaRules rules;
    FakeAnswer next;
    std::vector<std::string> refusals;
  };
  std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------------
// Banco do Brasil: the request body of POST /boletos.

std::vector<std::string> bbProblems(const json::Value& body);
// The bank's answer to a body that breaks its rules: 400 with "erros".
FakeAnswer bbRefusal(const std::vector<std::string>& problems);

// The bank's OAuth 2 gateway on a fake: the token endpoint issues "bb-1", "bb-2"... with the
// lifetime given; a slip request whose Authorization is no live token of it is refused as the
// gateway refuses a bearer token (RFC 6750): 401, a challenge naming the invalid token, and the
// gateway's JSON error. expireAll() lets every token issued so far expire at once, as a bank whose
// clock ran past their lifetime.
class BBTokens {
 public:
  explicit BBTokens(int lifetimeSeconds = 600) : state_(std::make_shared<State>()) { state_->lifetime = lifetimeSeconds; }

  FakeAnswer issue(const FakeRequest& request);                     // the token endpoint's answer
  std::optional<FakeAnswer> refusal(const FakeRequest& request) const;  // nullopt: the token is live
  void expireAll();
  int issued() const;

 private:
  struct State {
    mutable std::mutex mutex;
    int lifetime = 600;
    int issued = 0;
    int expiredUpTo = 0;  // tokens bb-1 to bb-expiredUpTo have expired
  };
  std::shared_ptr<State> state_;
};

// ---------------------------------------------------------------------------------------------
// Bradesco: the registration object (the "data" field the signing gateway receives).

std::vector<std::string> bradescoProblems(const json::Value& data);

// ---------------------------------------------------------------------------------------------
// Santander: the entries of the ticket request, in order.

using Entries = std::vector<std::pair<std::string, std::string>>;
Entries santanderEntries(std::string_view envelope);
std::vector<std::string> santanderTicketProblems(const Entries& entries);
// The ticket service's answers: a ticket, or a refusal with its code and message.
FakeAnswer santanderTicket(const std::string& ticket, const std::string& ns = "urn:k");
FakeAnswer santanderTicketRefusal(int retCode, const std::string& message, const std::string& ns = "urn:k");

// "a; b; c"
std::string joined(const std::vector<std::string>& problems);

}  // namespace apit8::test::banks
