/*
 * Charges a card through the acquirer's HTTP API and sorts what happened into refused, approved,
 * approved with a mismatched echo, or unknown. cobrar is the path through it: it builds the JSON
 * body, picks addresses from the settings, authorises with Basic (v1) or a bearer token (v2),
 * sends, and lets ler judge the answer. The distinction kept throughout is between a failure
 * before the charge was sent, which is a refusal, and one after it, which may have charged. Calls
 * share just the token cache, guarded by a mutex. Malformed amounts, dates and instalment counts
 * raise before anything is sent, and the remaining functions convert money, group references and
 * card numbers.
 */
#include "shared/uERede.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <variant>

#include "platform/format/Base64.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/http/Client.h"
#include "platform/json/Json.h"
#include "shared/Frame.h"
#include "shared/HttpSettings.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uUtil.h"

namespace apit8::erede {

namespace {

constexpr const char* kV1Production = "https://api.userede.com.br/erede/v1";
constexpr const char* kV1Sandbox = "https://api.userede.com.br/desenvolvedores/v1";
constexpr const char* kV2Production = "https://api.userede.com.br/erede/v2";
constexpr const char* kV2Sandbox = "https://sandbox-erede.useredecloud.com.br/v2";
constexpr const char* kTokenProduction = "https://api.userede.com.br/redelabs/oauth2/token";
constexpr const char* kTokenSandbox = "https://rl7-sandbox-api.useredecloud.com.br/oauth2/token";

// destinoDe passes the same defaults again when it reads these keys, so a change of default has to
// be made in both places.
const settings::Declare kSettings{
    {.section = "ERede",
     .key = "Api",
     .byDefault = "v2",
     .meaning = "the acquirer's API: \"v2\" (an OAuth2 token, then the charge) or \"v1\" (HTTP Basic on the charge, "
                "for a contract that still has it)"},
    {.section = "ERede",
     .key = "V2ProductionURL",
     .byDefault = kV2Production,
     .meaning = "the card acquirer's production v2 API; \"/transactions\" is appended"},
    {.section = "ERede",
     .key = "V2SandboxURL",
     .byDefault = kV2Sandbox,
     .meaning = "the card acquirer's sandbox v2 API, for the sandbox merchant number"},
    {.section = "ERede",
     .key = "TokenURL",
     .byDefault = kTokenProduction,
     .meaning = "the card acquirer's OAuth2 token endpoint of the v2 API"},
    {.section = "ERede",
     .key = "SandboxTokenURL",
     .byDefault = kTokenSandbox,
     .meaning = "the card acquirer's OAuth2 token endpoint of the sandbox, for the sandbox merchant number"},
    {.section = "ERede",
     .key = "ProductionURL",
     .byDefault = kV1Production,
     .meaning = "the card acquirer's production v1 API; \"/transactions\" is appended"},
    {.section = "ERede",
     .key = "SandboxURL",
     .byDefault = kV1Sandbox,
     .meaning = "the card acquirer's sandbox v1 API, for the sandbox merchant number"},
    {.section = "ERede",
     .key = "SandboxMerchant",
     .meaning = "the acquirer's sandbox merchant number (8 digits); charges under it go to the sandbox"},
};

// Upper limit for an answer, 262144 bytes, handed to the HTTP options of both the token request
// and the charge.
constexpr std::size_t kMaxAnswer = std::size_t{256} * 1024;
constexpr std::size_t kMaxNome = 30;
// Ten digits reach 9999999999 cents, or 99999999.99, which is far inside a long long, so the
// conversion in valorEmCentavos cannot overflow.
constexpr std::size_t kMaxDigitosDoValor = 10;
// A token is used until this long before the acquirer said it expires.
constexpr std::chrono::seconds kFolgaDoToken{60};

// Raises a body error naming the key and the text, which tells the sender which field to correct.
long long inteiro(std::string_view chave, const std::string& texto) {
  long long n = 0;
  if (!format::TryStrToInt(texto, n))
    throw BodyShapeError("O valor \"" + texto + "\" da chave \"" + std::string(chave) + "\" não é um número inteiro");
  return n;
}

// Settings may be written with or without a final slash: "v2//" and "v2" both end up as
// "v2/transactions" once the path is appended.
std::string semBarraFinal(std::string endereco) {
  endereco = format::Trim(endereco);
  while (!endereco.empty() && endereco.back() == '/') endereco.pop_back();
  return endereco;
}

// Where a charge of the merchant number goes, and how it is authorised.
struct Destino {
  bool v2 = true;
  std::string transacoes;  // the charge's address
  // Stays empty for v1, where cobrar returns before it would need a token.
  std::string token;       // the token endpoint (v2)
};

Destino destinoDe(const std::string& pv) {
  DeploySettings& s = DeploySettings::instance();
  const std::string sandbox = format::Trim(s.read("ERede", "SandboxMerchant"));
  // The emptiness test matters: without it an empty pv would equal an unset SandboxMerchant and be
  // sent to the sandbox.
  const bool naSandbox = !sandbox.empty() && format::Trim(pv) == sandbox;
  const std::string api = format::LowerCase(format::Trim(s.read("ERede", "Api", "v2")));
  if (api == "v1")
    return {.v2 = false,
            .transacoes = semBarraFinal(naSandbox ? s.read("ERede", "SandboxURL", kV1Sandbox)
                                                  : s.read("ERede", "ProductionURL", kV1Production)) +
                          "/transactions"};
  // A key that is present but blank counts as v2. Another value raises here, before any request,
  // rather than charging through a guessed API.
  if (api != "v2" && !api.empty())
    throw std::runtime_error("deploy.ini [ERede] Api deve ser \"v2\" ou \"v1\", não \"" + api + "\"");
  return {.v2 = true,
          .transacoes = semBarraFinal(naSandbox ? s.read("ERede", "V2SandboxURL", kV2Sandbox)
                                                : s.read("ERede", "V2ProductionURL", kV2Production)) +
                        "/transactions",
          .token = format::Trim(naSandbox ? s.read("ERede", "SandboxTokenURL", kTokenSandbox)
                                          : s.read("ERede", "TokenURL", kTokenProduction))};
}

// The member's text; "" when it is absent.
std::string membro(const json::Value& o, std::string_view nome) {
  const json::Value* v = o.find(nome);
  return v ? v->asText() : std::string();
}

// Status 0 means that no HTTP answer arrived, as cobrar and pedirToken pass it when communication
// fails.
Resultado recusa(int status, std::string mensagem) {
  return {.desfecho = Desfecho::Recusada, .mensagem = std::move(mensagem), .status = status};
}

// For charges that may have gone through; keeping them apart from refusals lets a caller avoid
// charging the card again.
Resultado desconhecido(int status, std::string mensagem) {
  return {.desfecho = Desfecho::Desconhecido, .mensagem = std::move(mensagem), .status = status};
}

// What the answer says. The refusal keys count whatever the status; an approval needs a 2xx; a
// server error without them may have charged.
Resultado ler(const std::string& referencia, const std::string& valor, const http::Answer& a) {
  const std::string situacao = "HTTP " + std::to_string(a.status);
  json::Value o;
  try {
    // Reducing the text to ASCII first makes the messages taken from it plain as well. If parsing
    // fails, the value stays as constructed and the object test below deals with it.
    o = json::parse(paraAscii(a.body));
  } catch (const json::ParseError&) {
    // The parser's text would quote the answer: not repeated here.
  }
  const bool ok = a.status >= 200 && a.status <= 299;
  const bool doServidor = a.status >= 500;
  if (!o.isObject()) {
    // A server error can come after the charge was made, so without a readable refusal the outcome
    // stays open.
    if (doServidor) return desconhecido(a.status, "A e.Rede respondeu " + situacao + " sem código de recusa");
    if (!ok) return recusa(a.status, "A e.Rede respondeu " + situacao);
    return recusa(a.status, "A resposta da e.Rede (" + situacao + ") não é um objeto JSON");
  }
  // The outcome is not set here: branches that return without assigning it give the type's own
  // default, and the later ones overwrite it.
  Resultado r{
      .status = a.status, .reference = membro(o, "reference"), .last4 = membro(o, "last4"), .tid = membro(o, "tid")};
  // The mere presence of this key makes it an error answer, before returnCode or the status is
  // looked at. The text becomes "codigo: codigo_api", a carriage return and the message.
  if (o.find("mensagem")) {
    r.mensagem = membro(o, "codigo") + ": " + membro(o, "codigo_api") + "\r" + membro(o, "mensagem");
    return r;
  }
  const json::Value* codigo = o.find("returnCode");
  // An explicit code settles the matter even with a 5xx: HTTP 500 with returnCode "51" is reported
  // as "51: ..." and not as unknown.
  if (codigo && codigo->asText() != "00") {
    r.mensagem = codigo->asText() + ": " + membro(o, "returnMessage");
    return r;
  }
  // From here on there is no refusal key, yet a "00" outside the 2xx range is still not taken as
  // an approval.
  if (!ok) {
    r.mensagem = "A e.Rede respondeu " + situacao + (doServidor ? " sem código de recusa" : "");
    if (doServidor) r.desfecho = Desfecho::Desconhecido;
    return r;
  }
  if (!codigo) {
    r.mensagem = "A resposta da e.Rede não traz o resultado da transação (returnCode)";
    return r;
  }
  // The money was charged, but the answer cannot be tied to this request. A missing reference
  // reads as "" and ends here too.
  if (r.reference != referencia) {
    r.desfecho = Desfecho::AprovadaSemEco;
    r.mensagem = "A e.Rede aprovou a transação com a referência \"" + r.reference + "\", não a " + referencia;
    return r;
  }
  // An answer without an amount is accepted; one that is present must match the cents sent,
  // compared as text.
  if (const json::Value* eco = o.find("amount"); eco && eco->asText() != valor) {
    r.desfecho = Desfecho::AprovadaSemEco;
    r.mensagem = "A e.Rede aprovou a transação com o valor \"" + eco->asText() + "\", não " + valor;
    return r;
  }
  r.desfecho = Desfecho::Aprovada;
  return r;
}

// The v2 API's bearer tokens, each kept for its merchant number, integration token and endpoint
// until shortly before it expires. A cache of this process only: any host may take its own.
class Tokens {
 public:
  static Tokens& instance() {
    static Tokens tokens;
    return tokens;
  }

  struct Pedido {
    std::string endpoint, pv, token;
    // Gives the map its order by comparing the three fields in turn. A changed integration token
    // is thus another key and does not pick up the old access token.
    bool operator<(const Pedido& o) const {
      return std::tie(endpoint, pv, token) < std::tie(o.endpoint, o.pv, o.token);
    }
  };

  // Returns a copy, so the text stays valid after the lock is released even if another thread
  // erases the entry.
  std::optional<std::string> guardado(const Pedido& p) {
    std::lock_guard lock(mutex_);
    const auto it = tokens_.find(p);
    if (it == tokens_.end()) return std::nullopt;
    if (std::chrono::steady_clock::now() >= it->second.ate) {
      tokens_.erase(it);
      return std::nullopt;
    }
    return it->second.acesso;
  }
  void guardar(const Pedido& p, std::string acesso, std::chrono::seconds validade) {
    // A token this short-lived would count as expired at once, so it is not kept. One valid for
    // 600 seconds is reused for 540, counted from this call.
    if (validade <= kFolgaDoToken) return;
    std::lock_guard lock(mutex_);
    tokens_[p] = {std::move(acesso), std::chrono::steady_clock::now() + validade - kFolgaDoToken};
  }
  // Erasing an absent key does nothing. If another thread has just stored a newer token, losing it
  // costs one more token request.
  void esquecer(const Pedido& p) {
    std::lock_guard lock(mutex_);
    tokens_.erase(p);
  }

 private:
  struct Guardado {
    std::string acesso;
    // The steady clock is unaffected by changes to the system time, which could otherwise prolong
    // or cut short a token's use.
    std::chrono::steady_clock::time_point ate;
  };
  std::mutex mutex_;
  std::map<Pedido, Guardado> tokens_;
};

// A token from the endpoint, or why there is none (nothing is charged without one).
struct TokenObtido {
  std::optional<std::string> acesso;
  Resultado recusa{};
};

TokenObtido pedirToken(const Tokens::Pedido& p) {
  http::Answer a;
  try {
    // OAuth2 client credentials grant: pv and token, joined by ":", travel as Base64 in the Basic
    // header, and the form body names the grant.
    a = http::send({.method = "POST",
                    .url = p.endpoint,
                    .headers = {{"Authorization", "Basic " + format::Base64Encode(p.pv + ":" + p.token)},
                                {"Content-Type", "application/x-www-form-urlencoded"},
                                {"Accept", "application/json"}},
                    .body = http::formEncode({{"grant_type", "client_credentials"}})},
                   outgoingHttpOptions(kMaxAnswer));
  } catch (const http::Error& e) {
    // Whether or not this request was sent, no charge has been attempted yet, so the result is a
    // refusal and not unknown.
    return {.recusa = recusa(0, std::string("Falha na comunicação com a e.Rede (token de acesso): ") + e.what())};
  }
  json::Value o;
  try {
    o = json::parse(paraAscii(a.body));
  } catch (const json::ParseError&) {
  }
  const std::string acesso = o.isObject() ? membro(o, "access_token") : std::string();
  // A 2xx answer that carries no access_token is treated like a refused one.
  if (a.status < 200 || a.status > 299 || acesso.empty()) {
    // The reason is taken from the first of three keys that has text; if none has, the message
    // gives the status alone.
    std::string motivo = o.isObject() ? membro(o, "error_description") : std::string();
    if (motivo.empty() && o.isObject()) motivo = membro(o, "error");
    if (motivo.empty() && o.isObject()) motivo = membro(o, "message");
    return {.recusa = recusa(a.status, "A e.Rede recusou o token de acesso (HTTP " + std::to_string(a.status) + ")" +
                                           (motivo.empty() ? std::string() : ": " + motivo))};
  }
  long long segundos = 0;
  // A missing, unreadable or non-positive lifetime only prevents caching; the token still serves
  // the current charge.
  if (o.find("expires_in") && format::TryStrToInt(membro(o, "expires_in"), segundos) && segundos > 0)
    Tokens::instance().guardar(p, acesso, std::chrono::seconds(segundos));
  return {.acesso = acesso};
}

}  // namespace

// Accents are removed first, so "ação" becomes "acao"; a character still outside ASCII becomes one
// "?", whatever its length in bytes.
std::string paraAscii(std::string_view utf8) {
  std::string out;
  for (char32_t c : format::Utf8ToU32(TUtil::Util().RemoveAcentos(std::string(utf8))))
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Keeps ASCII letters and single blanks: "João  d'Ávila-3" becomes "Joao dAvila". The unsigned
// cast is needed because isalpha is undefined for negative char values.
std::string nomeDoPortador(const std::string& nome) {
  std::string letras;
  for (const char c : TUtil::Util().RemoveAcentos(nome)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalpha(u))
      letras.push_back(c);
    else if (c == ' ' && !letras.empty() && letras.back() != ' ')
      letras.push_back(c);  // one blank between words, wherever symbols stood
  }
  // One blank can remain at the end, and cutting at 30 can expose another, hence a Trim before and
  // after the cut.
  std::string cortado = format::Trim(letras);
  // (only ASCII is left: a byte is a character)
  if (cortado.size() > kMaxNome) cortado = format::Trim(cortado.substr(0, kMaxNome));
  return cortado;
}

// Copies the fields as text and checks none of their values. The reference is not filled here: the
// caller has to set it before cobrar, which sends it and expects it back.
Cobranca cobrancaDoCorpo(const json::Value& corpo) {
  auto texto = [&corpo](std::string_view nome) { return frame::Module::texto(corpo, nome); };
  return Cobranca{.amount = texto("amount"),
                  .cardNumber = texto("cardNumber"),
                  .expirationMonth = texto("expirationMonth"),
                  .expirationYear = texto("expirationYear"),
                  .cardholderName = texto("cardholderName"),
                  .securityCode = texto("securityCode"),
                  .installments = texto("installments"),
                  .pv = texto("pv"),
                  .token = texto("token")};
}

std::string corpoDaTransacao(const Cobranca& c) {
  // The four conversions come first, so a bad field raises before the JSON is begun.
  const long long valor = valorEmCentavos(c);
  const long long mes = inteiro("expirationMonth", c.expirationMonth);
  const long long ano = inteiro("expirationYear", c.expirationYear);
  const long long parcelas = inteiro("installments", c.installments);
  json::Value o = json::Value::object();
  o.add("capture", "true");
  o.add("reference", c.reference);
  o.add("amount", static_cast<std::int64_t>(valor));
  o.add("cardNumber", c.cardNumber);
  // Writing the parsed number back normalises the text: a month received as "03" leaves as "3".
  o.add("expirationMonth", std::to_string(mes));
  o.add("expirationYear", std::to_string(ano));
  o.add("cardholderName", nomeDoPortador(c.cardholderName));
  o.add("securityCode", c.securityCode);
  // A count of 1 or less leaves the key out, which makes it a single payment.
  if (parcelas > 1) o.add("installments", static_cast<std::int64_t>(parcelas));
  return json::writePlain(o);
}

Resultado cobrar(const Cobranca& c) {
  const std::string corpo = corpoDaTransacao(c);
  // Passing through the number drops leading zeros: "0100" is sent as 100, so the echo has to be
  // compared with "100".
  const std::string valor = std::to_string(valorEmCentavos(c));
  const Destino destino = destinoDe(c.pv);
  const Tokens::Pedido credenciais{destino.token, c.pv, c.token};
  // Yields either the HTTP answer or a finished result when communication failed, which callers
  // return unchanged.
  auto enviar = [&](const std::string& autorizacao) -> std::variant<http::Answer, Resultado> {
    try {
      return http::send({.method = "POST",
                         .url = destino.transacoes,
                         .headers = {{"Authorization", autorizacao},
                                     {"Content-Type", "application/json"},
                                     {"Accept", "application/json"}},
                         .body = corpo},
                        outgoingHttpOptions(kMaxAnswer));
    } catch (const http::Error& e) {
      // The error names where and why, never a header or the body.
      if (e.requestSent()) return desconhecido(0, std::string("Sem resposta da e.Rede: ") + e.what());
      // The request had not left, so nothing was charged and this is a refusal; one sent without
      // an answer is unknown, as decided just above.
      return recusa(0, std::string("Falha na comunicação com a e.Rede: ") + e.what());
    }
  };
  if (!destino.v2) {
    auto enviado = enviar("Basic " + format::Base64Encode(c.pv + ":" + c.token));
    if (auto* r = std::get_if<Resultado>(&enviado)) return *r;
    return ler(c.reference, valor, std::get<http::Answer>(enviado));
  }
  // A kept token that the acquirer no longer takes (401: nothing was charged) is asked again once.
  std::optional<std::string> acesso = Tokens::instance().guardado(credenciais);
  // Remembers where the token came from, because a 401 on one just obtained would not be cured by
  // asking again.
  const bool guardado = acesso.has_value();
  // Runs twice at most: a kept token answered with 401 is forgotten and replaced, and on the
  // second pass vez is 1, so that answer goes to ler whatever its status. Both passes send the
  // same body and reference.
  for (int vez = 0;; ++vez) {
    if (!acesso) {
      TokenObtido novo = pedirToken(credenciais);
      if (!novo.acesso) return novo.recusa;
      acesso = std::move(novo.acesso);
    }
    auto enviado = enviar("Bearer " + *acesso);
    if (auto* r = std::get_if<Resultado>(&enviado)) return *r;
    const http::Answer& a = std::get<http::Answer>(enviado);
    if (a.status == 401 && guardado && vez == 0) {
      Tokens::instance().esquecer(credenciais);
      acesso.reset();
      continue;
    }
    return ler(c.reference, valor, a);
  }
}

// An amount written with "." as the decimal point ("1000", "1000.5", "1000.50") in whole cents;
// nullopt when it is none or has a fraction of a cent.
std::optional<long long> centavos(const std::string& texto) {
  const std::size_t ponto = texto.find('.');
  const std::string inteira = texto.substr(0, ponto);
  std::string fracao = ponto == std::string::npos ? std::string() : texto.substr(ponto + 1);
  auto digitos = [](const std::string& s) {
    for (char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  // Fifteen digits times 100 stay near 10^17, within a long long. Text such as ".5" fails here for
  // lack of a whole part, and "10." fails on the next check.
  if (inteira.empty() || inteira.size() > 15 || !digitos(inteira) || !digitos(fracao)) return std::nullopt;
  if (ponto != std::string::npos && fracao.empty()) return std::nullopt;
  while (fracao.size() > 2 && fracao.back() == '0') fracao.pop_back();
  // Trailing zeros are already gone, so "1.500" passes as "1.50" while "1.505" is rejected.
  // Padding then turns the "5" of "1000.5" into "50", giving 100050.
  if (fracao.size() > 2) return std::nullopt;
  fracao.resize(2, '0');
  return std::stoll(inteira) * 100 + std::stoll(fracao);
}

// Reads the text as cents already, unlike centavos: "1000" is 10.00 here but 1000.00 there. Signs,
// blanks and separators raise.
long long valorEmCentavos(const Cobranca& cobranca) {
  const std::string& texto = cobranca.amount;
  const bool digitos =
      !texto.empty() && texto.size() <= kMaxDigitosDoValor &&
      std::all_of(texto.begin(), texto.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (!digitos)
    throw BodyShapeError("O valor \"" + texto +
                         "\" da chave \"amount\" não é um valor em centavos: só dígitos, sem separador "
                         "(R$ 1.461,67 é 146167)");
  return std::stoll(texto);
}

// For amounts of zero or more: 5 gives "0.05" and 146167 gives "1461.67", a form that centavos
// reads back to the same number.
std::string reais(long long c) {
  std::string centavos = std::to_string(c % 100);
  if (centavos.size() < 2) centavos.insert(0, "0");
  return std::to_string(c / 100) + "." + centavos;
}

// The ids of a group ("12|13"), each once, in the order given.
std::vector<std::int64_t> idsDoGrupo(const std::string& texto) {
  std::vector<std::int64_t> ids;
  std::set<std::int64_t> vistos;
  std::size_t de = 0;
  // The equality lets a text ending in "|" yield one last empty part, which is skipped. After the
  // final part the start lies past the end, which stops the loop.
  while (de <= texto.size()) {
    const std::size_t ate = std::min(texto.find('|', de), texto.size());
    const std::string parte = format::Trim(texto.substr(de, ate - de));
    de = ate + 1;
    if (parte.empty()) continue;
    long long id = 0;
    if (!format::TryStrToInt(parte, id))
      throw BodyShapeError("A referência \"" + texto + "\" não é uma lista de parcelas separadas por \"|\"");
    // The set detects repeats while the vector keeps the order, so "12||13|12" gives 12 and 13.
    if (vistos.insert(id).second) ids.push_back(id);
  }
  // Reached with "" or "|", where each part was blank.
  if (ids.empty()) throw BodyShapeError("A referência não nomeia nenhuma parcela");
  return ids;
}

// The card's last four digits, for the settlement and the log; never more of it.
std::string finalDoCartao(const std::string& numero) {
  // Separators are dropped before counting, so "1234 5678 9012 3456" gives "3456"; four digits or
  // fewer come back whole.
  std::string digitos;
  for (char c : numero)
    if (std::isdigit(static_cast<unsigned char>(c))) digitos.push_back(c);
  return digitos.size() <= 4 ? digitos : digitos.substr(digitos.size() - 4);
}

}  // namespace apit8::erede
