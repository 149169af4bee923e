#include "slips/uBBRegistroBoletos.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/format/Base64.h"
#include "platform/format/Encoding.h"
#include "platform/json/Json.h"
#include "slips/SlipDiscounts.h"

namespace apit8::slips {

namespace {

constexpr const char* kScope = "cobrancas.boletos-info cobrancas.boletos-requisicao";

// ---------------------------------------------------------------------------------------------
// The token cache: one entry per account section and environment, in memory only, one lock. A
// token's lifetime is counted on the monotonic clock, so a wall clock set back or forth neither
// keeps a token past its lifetime nor drops one early.

struct TokenKey {
  std::string section;
  bool sandbox = false;
  auto operator<=>(const TokenKey&) const = default;
};

struct CachedToken {
  std::string authorization;  // token type, one blank, the token
  std::chrono::steady_clock::time_point expires{};
};

std::mutex gTokenMutex;
std::map<TokenKey, CachedToken> gTokens;

std::optional<std::string> cachedToken(const TokenKey& key, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(gTokenMutex);
  const auto it = gTokens.find(key);
  if (it == gTokens.end() || !(it->second.expires > now)) return std::nullopt;
  return it->second.authorization;
}

void storeToken(const TokenKey& key, CachedToken token) {
  std::lock_guard lock(gTokenMutex);
  gTokens[key] = std::move(token);
}

// Drops the entry when it still holds the value that was refused; a newer one stays.
void dropToken(const TokenKey& key, const std::string& authorization) {
  std::lock_guard lock(gTokenMutex);
  const auto it = gTokens.find(key);
  if (it != gTokens.end() && it->second.authorization == authorization) gTokens.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Reading answers

// A JSON string or number that holds a decimal integer of 32 bits: an optional "-" and digits
// only (a "+" is no code of the API).
std::optional<std::int32_t> integerOf(const json::Value* v) {
  if (v == nullptr || !(v->isString() || v->isNumber())) return std::nullopt;
  const std::string text = v->asText();
  if (!text.empty() && text.front() == '+') return std::nullopt;
  return decimalOf<std::int32_t>(text);
}

const std::string* textOf(const json::Value* v) { return v != nullptr && v->isString() ? &v->stringValue() : nullptr; }

std::optional<json::Value> jsonObject(const std::string& body) {
  try {
    json::Value v = json::parse(body);
    if (v.isObject()) return v;
  } catch (const json::ParseError&) {
    // not JSON: the callers say what that means
  }
  return std::nullopt;
}

// The address without its query: what an error text may name.
std::string endpointName(const std::string& url) { return url.substr(0, url.find('?')); }

std::string withoutTrailingSlash(std::string url) {
  url = format::Trim(url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// ---------------------------------------------------------------------------------------------
// The request body

// The API's types of discount, interest and fine: 0 none (which carries no other field), 1 a
// fixed amount, 2 a percentage.
constexpr const char* kNenhum = "0";
constexpr const char* kValorFixo = "1";
constexpr const char* kPercentual = "2";

json::Value none() {
  json::Value o = json::Value::object();
  o.add("tipo", kNenhum);
  return o;
}

// A discount of a fixed amount until its day; the first one carries the type.
json::Value discount(const TCobrancaDesconto& d, bool withType) {
  json::Value o = json::Value::object();
  if (withType) o.add("tipo", kValorFixo);
  o.add("dataExpiracao", dottedDate(d.Data()));
  o.add("porcentagem", "0.00");
  o.add("valor", amount(d.Valor()));
  return o;
}

// The rate with two decimals and "." (2 "2.00").
std::string rate(float percent) { return amount(Currency::fromDouble(static_cast<double>(percent))); }

// A fine needs its day; an amount goes as type 1, a rate without an amount as type 2.
json::Value fine(const TCobranca& c) {
  const bool fineDay = c.DtMulta().serial != 0;
  const bool fixed = !c.ValMulta().isZero();
  if (!fineDay || (!fixed && !(c.pcMulta() > 0))) return none();
  json::Value multa = json::Value::object();
  multa.add("tipo", fixed ? kValorFixo : kPercentual);
  multa.add("data", dottedDate(c.DtMulta()));
  multa.add("porcentagem", fixed ? std::string("0.00") : rate(c.pcMulta()));
  multa.add("valor", amount(fixed ? c.ValMulta() : Currency{}));
  return multa;
}

json::Value request(const TCobranca& c) {
  json::Value o = json::Value::object();
  o.add("numeroConvenio", c.Convenio());
  o.add("numeroCarteira", c.Carteira());
  o.add("numeroVariacaoCarteira", c.Variacao());
  o.add("codigoModalidade", "1");
  o.add("dataEmissao", dottedDate(c.Settings().today()));
  o.add("dataVencimento", dottedDate(c.DtVenc()));
  o.add("valorOriginal", amount(c.ValTitulo()));
  o.add("valorAbatimento", "0.00");
  o.add("quantidadeDiasProtesto", "0");
  o.add("quantidadeDiasNegativacao", "0");
  o.add("orgaoNegativador", "0");
  o.add("numeroDiasLimiteRecebimento", "0");
  o.add("codigoAceite", "N");
  o.add("codigoTipoTitulo", "4");
  o.add("descricaoTipoTitulo", "DM");
  o.add("indicadorPermissaoRecebimentoParcial", "N");
  o.add("numeroTituloBeneficiario", c.SeuNumero());
  o.add("campoUtilizacaoBeneficiario", "");
  o.add("numeroTituloCliente", c.NNro());
  o.add("mensagemBloquetoOcorrencia", "");
  // The discounts in the bank's order; without any the first goes as type 0 and the second and
  // third are left out.
  const TArrayOfCobrancaDesconto descontos = bankDiscounts(c, {.bank = "Banco do Brasil"});
  o.add("desconto", descontos.empty() ? none() : discount(descontos[0], true));
  if (descontos.size() > 1) o.add("segundoDesconto", discount(descontos[1], false));
  if (descontos.size() > 2) o.add("terceiroDesconto", discount(descontos[2], false));

  if (c.ValJuros().isZero()) {
    o.add("jurosMora", none());
  } else {
    json::Value juros = json::Value::object();
    juros.add("tipo", kValorFixo);
    juros.add("porcentagem", "0.00");
    juros.add("valor", amount(c.ValJuros()));
    o.add("jurosMora", std::move(juros));
  }
  o.add("multa", fine(c));

  json::Value pagador = json::Value::object();
  pagador.add("tipoInscricao", c.PagadorTipo());
  pagador.add("numeroInscricao", c.PagadorCpfCnpj());
  pagador.add("nome", c.PagadorNome());
  pagador.add("endereco", c.PagadorEndereco());
  pagador.add("cep", c.PagadorCEP());
  pagador.add("cidade", c.PagadorMunicipio());
  pagador.add("bairro", c.PagadorBairro());
  pagador.add("uf", c.PagadorUF());
  pagador.add("telefone", "");
  o.add("pagador", std::move(pagador));

  json::Value beneficiario = json::Value::object();
  beneficiario.add("tipoInscricao", "2");
  beneficiario.add("numeroInscricao", c.BeneficiarioCNPJ());
  beneficiario.add("nome", c.BeneficiarioNome());
  o.add("beneficiarioFinal", std::move(beneficiario));

  o.add("indicadorPix", "S");
  return o;
}

const SettingsStore& storeOf(const TCobranca& c) {
  if (c.IniFile() == nullptr) throw std::runtime_error("Banco do Brasil: the slip request carries no settings store");
  return *c.IniFile();
}

// The bank's gateway refuses a request for its token before it reads the slip: 401, or an
// OAuth 2 bearer challenge that names the token (RFC 6750: error="invalid_token") whatever the
// status. A refusal of the slip itself (its "erros") is no refusal of the token.
bool refusesTheToken(const http::Answer& answer) {
  if (answer.status == 401) return true;
  const std::string challenge = format::LowerCase(answer.header("WWW-Authenticate"));
  return challenge.find("invalid_token") != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The token

std::string TCobranca::access_token() const {
  const SettingsStore& store = storeOf(*this);
  const TokenKey key{FSection, FTeste};
  if (std::optional<std::string> cached = cachedToken(key, FSettings.elapsed())) return *cached;

  // The call runs outside the lock: two registrations that find no token may both ask for one,
  // and the later answer is the one kept.
  const std::string endpoint = format::Trim(FTeste ? FSettings.bbTokenSandboxURL : FSettings.bbTokenURL);
  if (endpoint.empty())
    throw std::runtime_error(std::string("Banco do Brasil: the address of the ") + (FTeste ? "sandbox" : "production") +
                             " token endpoint is not set");
  const std::string credentials = store.read(FSection, "client_id") + ":" + store.read(FSection, "client_secret");
  const http::Answer answer =
      http::send({.method = "POST",
                  .url = endpoint,
                  .headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                              {"Authorization", "Basic " + format::Base64Encode(credentials)}},
                  .body = http::formEncode({{"grant_type", "client_credentials"}, {"scope", kScope}})},
                 FSettings.httpOptions());
  const std::chrono::steady_clock::time_point readAt = FSettings.elapsed();

  // The answer is read whatever its status; what it holds is never quoted in the error.
  auto refuse = [&](const std::string& lacking) {
    return std::runtime_error("Banco do Brasil: the token endpoint " + endpointName(endpoint) + " answered " +
                              std::to_string(answer.status) + " without " + lacking);
  };
  const std::optional<json::Value> object = jsonObject(answer.body);
  if (!object) throw refuse("a JSON object");
  const std::string* token = textOf(object->find("access_token"));
  const std::string* type = textOf(object->find("token_type"));
  const std::optional<std::int32_t> lifetime = integerOf(object->find("expires_in"));
  if (token == nullptr || token->empty()) throw refuse("an \"access_token\"");
  if (type == nullptr || type->empty()) throw refuse("a \"token_type\"");
  if (!lifetime) throw refuse("an integer \"expires_in\"");

  CachedToken entry{.authorization = *type + " " + *token, .expires = readAt + std::chrono::seconds(*lifetime)};
  std::string authorization = entry.authorization;
  storeToken(key, std::move(entry));
  return authorization;
}

// ---------------------------------------------------------------------------------------------
// The registration

TBBRegistroBoletos::TBBRegistroBoletos(const TCobranca& ACobranca) {
  FcErro = -1;
  const std::string appKey = storeOf(ACobranca).read(ACobranca.Section(), "gw-app-key");
  const std::string base = withoutTrailingSlash(ACobranca.BaseApiURL());
  if (base.empty()) throw std::runtime_error("Banco do Brasil: the address of the slip API is not set");

  std::string authorization = ACobranca.access_token();
  const std::string body = JEntrada(ACobranca);
  auto send = [&] {
    return http::send({.method = "POST",
                       .url = base + "/boletos?gw-dev-app-key=" + http::percentEncode(appKey),
                       .headers = {{"Authorization", authorization}, {"Content-Type", "application/json"}},
                       .body = body},
                      ACobranca.Settings().httpOptions());
  };
  http::Answer answer = send();
  // A token the bank refuses (expired before its time, or revoked) registered nothing: the
  // slip goes once more with a new token, in the same call.
  if (refusesTheToken(answer)) {
    ACobranca.Settings().log("Banco do Brasil: the slip API refused the account's token (HTTP " +
                             std::to_string(answer.status) + "); the slip is sent again with a new one");
    dropToken({ACobranca.Section(), ACobranca.Teste()}, authorization);
    authorization = ACobranca.access_token();
    answer = send();
  }
  RESTRequestAfterExecute(ACobranca, answer, authorization);
}

std::string TBBRegistroBoletos::JEntrada(const TCobranca& cobranca) {
  const std::string body = json::writeEscaped(request(cobranca));
  FCopies.emplace(cobranca.Settings(), cobranca.Diretorio(), cobranca.NNro(), ".json");
  FCopies->writeRequest(body);  // a copy that can't be written stops the registration here
  return body;
}

void TBBRegistroBoletos::RESTRequestAfterExecute(const TCobranca& cobranca, const http::Answer& answer,
                                                 const std::string& authorization) {
  FcErro = -1;
  FmErro.clear();
  FJSaida = answer.body;

  const std::optional<json::Value> object = jsonObject(answer.body);
  const json::Value* erros = object ? object->find("erros") : nullptr;
  const json::Value* first =
      erros != nullptr && erros->isArray() && erros->size() > 0 && (*erros)[0].isObject() ? &(*erros)[0] : nullptr;
  // The API answers its errors in two forms: codigo and mensagem, or codigoMensagem and
  // textoMensagem.
  auto either = [first](const char* name, const char* other) -> const json::Value* {
    if (first == nullptr) return nullptr;
    const json::Value* v = first->find(name);
    return v != nullptr ? v : first->find(other);
  };
  const std::optional<std::int32_t> codigo = integerOf(either("codigo", "codigoMensagem"));
  const std::string* mensagem = textOf(either("mensagem", "textoMensagem"));
  const bool success = answer.status >= 200 && answer.status < 300;

  if (object && erros == nullptr && success) {
    // registered: cErro stays -1
  } else if (codigo && *codigo != -1) {
    FcErro = *codigo;
    if (mensagem != nullptr) FmErro = *mensagem;
  } else {
    FcErro = answer.status;
    const std::string* message = mensagem;
    for (const char* name : {"mensagem", "message", "error"})
      if (message == nullptr && object) message = textOf(object->find(name));
    if (message != nullptr && !message->empty())
      FmErro = *message;
    else
      FmErro = !answer.reason.empty() ? answer.reason : "HTTP " + std::to_string(answer.status);
  }

  if (answer.status == 401) dropToken({cobranca.Section(), cobranca.Teste()}, authorization);

  // The bank has answered: a copy that can't be written no longer changes the outcome.
  try {
    if (FCopies) FCopies->writeAnswer(FJSaida);
  } catch (const CopyError& e) {
    cobranca.Settings().log(std::string("Banco do Brasil: ") + e.detail());
  }
}

}  // namespace apit8::slips
