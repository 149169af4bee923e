// The card acquirer e.Rede on a FakeBank, as strict as its API: the v2 charge takes only a bearer
// token that the fake's token endpoint issued (that endpoint takes only HTTP Basic with a merchant
// number and the merchant's integration token, and grant_type=client_credentials); the v1 charge
// takes only HTTP Basic. A charge's body must be a JSON object whose "amount" is a JSON integer of
// cents (at most 10 digits), whose "installments", when present, is a JSON integer, and whose
// "cardholderName" has at most 30 letters and blanks; the fake refuses any other with the
// acquirer's codes. A charge that passes is answered by the test's responder.
//
//   FakeBank fake;
//   ERedeFalsa rede(fake);
//   rede.responder(ERedeFalsa::aprovar("T-OK"));
//   ... deployDaERede(fake.address()) in the service's deploy.ini ...
#pragma once

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/format/Base64.h"
#include "platform/json/Json.h"
#include "support/FakeBank.h"

namespace apit8::test {

enum class ApiDaERede { V2, V1 };

class ERedeFalsa {
 public:
  static constexpr const char* kTokenProducao = "/redelabs/oauth2/token";
  static constexpr const char* kTokenSandbox = "/sandbox/oauth2/token";
  static constexpr const char* kProducao = "/erede/v2/transactions";
  static constexpr const char* kSandbox = "/sandbox/v2/transactions";
  static constexpr const char* kProducaoV1 = "/erede/v1/transactions";
  static constexpr const char* kSandboxV1 = "/desenvolvedores/v1/transactions";

  // What the acquirer answers a charge that it takes.
  using Resposta = std::function<FakeAnswer(const FakeRequest& pedido, const json::Value& corpo)>;

  ERedeFalsa(FakeBank& fake, std::string tokenDoEstabelecimento, int validadeDoToken = 1440)
      : fake_(fake), integracao_(std::move(tokenDoEstabelecimento)), validade_(validadeDoToken) {
    for (const char* caminho : {kTokenProducao, kTokenSandbox})
      fake_.respond(caminho, [this](const FakeRequest& p) { return token(p); });
    for (const char* caminho : {kProducao, kSandbox})
      fake_.respond(caminho, [this](const FakeRequest& p) { return cobranca(p, ApiDaERede::V2); });
    for (const char* caminho : {kProducaoV1, kSandboxV1})
      fake_.respond(caminho, [this](const FakeRequest& p) { return cobranca(p, ApiDaERede::V1); });
  }
  ERedeFalsa(const ERedeFalsa&) = delete;
  ERedeFalsa& operator=(const ERedeFalsa&) = delete;

  void responder(Resposta resposta) {
    std::lock_guard lock(mutex_);
    resposta_ = std::move(resposta);
  }
  void responder(FakeAnswer resposta) {
    responder([resposta](const FakeRequest&, const json::Value&) { return resposta; });
  }
  // Refuses every token it is asked for, as the acquirer refuses wrong credentials.
  void recusarTokens(bool sim) {
    std::lock_guard lock(mutex_);
    recusarTokens_ = sim;
  }

  // An approval that echoes our reference and amount.
  static Resposta aprovar(std::string tid = "T-OK") {
    return [tid](const FakeRequest&, const json::Value& corpo) {
      return FakeAnswer{.status = 201, .contentType = "application/json",
                        .body = R"({"returnCode":"00","returnMessage":"Success.","reference":")" +
                                corpo.find("reference")->asText() + R"(","amount":)" + corpo.find("amount")->asText() +
                                R"(,"tid":")" + tid + R"(","last4":"0007"})"};
    };
  }

  // Forgets every token it issued, as the acquirer does with expired or revoked ones.
  void revogarTokens() {
    std::lock_guard lock(mutex_);
    revogados_ += static_cast<int>(emitidos_.size());
    emitidos_.clear();
  }

  int tokensEmitidos() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(emitidos_.size()) + revogados_;
  }
  // Every charge that the fake took and handed to the responder, in order.
  std::vector<FakeRequest> cobrancas() const {
    std::lock_guard lock(mutex_);
    return aceitas_;
  }
  // Why the fake refused the requests it refused (a form or an authorisation it does not take).
  std::vector<std::string> recusadas() const {
    std::lock_guard lock(mutex_);
    return recusadas_;
  }

 private:
  static FakeAnswer json(int status, std::string corpo) {
    return {.status = status, .contentType = "application/json", .body = std::move(corpo)};
  }
  FakeAnswer recusar(int status, const std::string& codigo, const std::string& motivo) {
    std::lock_guard lock(mutex_);
    recusadas_.push_back(codigo + " " + motivo);
    return json(status, R"({"returnCode":")" + codigo + R"(","returnMessage":")" + motivo + R"("})");
  }

  FakeAnswer token(const FakeRequest& p) {
    const std::string basic = "Basic ";
    const std::string autorizacao = p.header("Authorization");
    std::string credenciais;
    if (autorizacao.rfind(basic, 0) == 0) {
      try {
        credenciais = format::Base64Decode(autorizacao.substr(basic.size()));
      } catch (const std::exception&) {
      }
    }
    const std::size_t doisPontos = credenciais.find(':');
    const std::string pv = credenciais.substr(0, doisPontos);
    const bool pvValido = pv.size() == 8 && std::all_of(pv.begin(), pv.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    const std::vector<std::pair<std::string, std::string>> campos = formFields(p.body);
    std::lock_guard lock(mutex_);
    if (p.method != "POST" || p.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0 ||
        campos != std::vector<std::pair<std::string, std::string>>{{"grant_type", "client_credentials"}}) {
      recusadas_.push_back("token: unsupported_grant_type");
      return json(400, R"({"error":"unsupported_grant_type"})");
    }
    if (recusarTokens_ || doisPontos == std::string::npos || !pvValido ||
        credenciais.substr(doisPontos + 1) != integracao_) {
      recusadas_.push_back("token: invalid_client");
      return json(401, R"({"error":"invalid_client","error_description":"Bad client credentials"})");
    }
    const std::string emitido = "tk-" + pv + "-" + std::to_string(emitidos_.size() + revogados_ + 1);
    emitidos_.insert(emitido);
    return json(200, R"({"access_token":")" + emitido + R"(","token_type":"Bearer","expires_in":)" +
                         std::to_string(validade_) + R"(,"scope":"erede"})");
  }

  FakeAnswer cobranca(const FakeRequest& p, ApiDaERede api) {
    const std::string autorizacao = p.header("Authorization");
    if (api == ApiDaERede::V2) {
      const std::string bearer = "Bearer ";
      bool conhecido = false;
      {
        std::lock_guard lock(mutex_);
        conhecido = autorizacao.rfind(bearer, 0) == 0 && emitidos_.count(autorizacao.substr(bearer.size())) == 1;
      }
      if (!conhecido) return recusar(401, "370", "Request failed. Please contact Rede.");
    } else {
      const std::string basic = "Basic ";
      std::string credenciais;
      try {
        if (autorizacao.rfind(basic, 0) == 0) credenciais = format::Base64Decode(autorizacao.substr(basic.size()));
      } catch (const std::exception&) {
      }
      const std::size_t doisPontos = credenciais.find(':');
      if (doisPontos == std::string::npos || credenciais.substr(doisPontos + 1) != integracao_)
        return recusar(401, "370", "Request failed. Please contact Rede.");
    }
    json::Value corpo;
    try {
      corpo = json::parse(p.body);
    } catch (const std::exception&) {
      return recusar(400, "25", "Invalid request body.");
    }
    if (!corpo.isObject()) return recusar(400, "25", "Invalid request body.");
    const json::Value* valor = corpo.find("amount");
    if (!valor || !inteiro(*valor, 10)) return recusar(400, "71", "Amount: Invalid parameter format.");
    if (const json::Value* parcelas = corpo.find("installments"); parcelas && !inteiro(*parcelas, 2))
      return recusar(400, "81", "Installments: Invalid parameter format.");
    const json::Value* nome = corpo.find("cardholderName");
    const std::string portador = nome ? nome->asText() : std::string();
    if (portador.size() > 30) return recusar(400, "55", "CardHolderName: Invalid parameter size.");
    for (const char c : portador)
      if (!(std::isalpha(static_cast<unsigned char>(c)) || c == ' '))
        return recusar(400, "59", "CardHolderName: Invalid parameter format.");
    Resposta resposta;
    {
      std::lock_guard lock(mutex_);
      aceitas_.push_back(p);
      resposta = resposta_;
    }
    if (!resposta) return json(500, R"({"returnCode":"99","returnMessage":"no answer scripted"})");
    return resposta(p, corpo);
  }

  // A JSON integer of at most `digitos` digits.
  static bool inteiro(const json::Value& v, std::size_t digitos) {
    if (!v.isNumber()) return false;
    const std::string& t = v.numberText();
    return !t.empty() && t.size() <= digitos &&
           std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  }

  FakeBank& fake_;
  const std::string integracao_;
  const int validade_;
  mutable std::mutex mutex_;
  Resposta resposta_;
  bool recusarTokens_ = false;
  std::set<std::string> emitidos_;
  int revogados_ = 0;
  std::vector<FakeRequest> aceitas_;
  std::vector<std::string> recusadas_;
};

// The deploy.ini lines that send the service's charges to the fake at `endereco`.
inline std::string deployDaERede(const std::string& endereco, const std::string& pvSandbox,
                                 ApiDaERede api = ApiDaERede::V2) {
  return "[ERede]\nApi = " + std::string(api == ApiDaERede::V2 ? "v2" : "v1") + "\nV2ProductionURL = " + endereco +
         "/erede/v2\nV2SandboxURL = " + endereco + "/sandbox/v2\nTokenURL = " + endereco + ERedeFalsa::kTokenProducao +
         "\nSandboxTokenURL = " + endereco + ERedeFalsa::kTokenSandbox + "\nProductionURL = " + endereco +
         "/erede/v1\nSandboxURL = " + endereco + "/desenvolvedores/v1\nSandboxMerchant = " + pvSandbox + "\n";
}

}  // namespace apit8::test
