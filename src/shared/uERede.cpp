#include "shared/uERede.h"

#include <cctype>
#include <set>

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

const settings::Declare kSettings{
    {.section = "ERede", .key = "ProductionURL", .byDefault = "https://api.userede.com.br/erede/v1",
     .meaning = "the card acquirer's production API; \"/transactions\" is appended"},
    {.section = "ERede", .key = "SandboxURL", .byDefault = "https://api.userede.com.br/desenvolvedores/v1",
     .meaning = "the card acquirer's sandbox API, for the sandbox merchant number"},
    {.section = "ERede", .key = "SandboxMerchant",
     .meaning = "the acquirer's sandbox merchant number (8 digits); charges under it go to the sandbox"},
};

constexpr std::size_t kMaxAnswer = std::size_t{256} * 1024;

long long inteiro(std::string_view chave, const std::string& texto) {
  long long n = 0;
  if (!format::TryStrToInt(texto, n))
    throw BodyShapeError("O valor \"" + texto + "\" da chave \"" + std::string(chave) + "\" não é um número inteiro");
  return n;
}

std::string baseDe(const std::string& pv) {
  DeploySettings& s = DeploySettings::instance();
  const std::string sandbox = format::Trim(s.read("ERede", "SandboxMerchant"));
  std::string base = !sandbox.empty() && format::Trim(pv) == sandbox
                         ? format::Trim(s.read("ERede", "SandboxURL", "https://api.userede.com.br/desenvolvedores/v1"))
                         : format::Trim(s.read("ERede", "ProductionURL", "https://api.userede.com.br/erede/v1"));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The member's text; "" when it is absent.
std::string membro(const json::Value& o, std::string_view nome) {
  const json::Value* v = o.find(nome);
  return v ? v->asText() : std::string();
}

Resultado recusa(int status, std::string mensagem) {
  return {.desfecho = Desfecho::Recusada, .mensagem = std::move(mensagem), .status = status};
}

// What the answer says. The refusal keys count whatever the status; an approval needs a 2xx.
Resultado ler(const std::string& referencia, const http::Answer& a) {
  const std::string situacao = "HTTP " + std::to_string(a.status);
  json::Value o;
  try {
    o = json::parse(paraAscii(a.body));
  } catch (const json::ParseError&) {
    // The parser's text would quote the answer: not repeated here.
  }
  const bool ok = a.status >= 200 && a.status <= 299;
  if (!o.isObject()) {
    if (!ok) return recusa(a.status, "A e.Rede respondeu " + situacao);
    return recusa(a.status, "A resposta da e.Rede (" + situacao + ") não é um objeto JSON");
  }
  Resultado r{.status = a.status,
              .reference = membro(o, "reference"),
              .last4 = membro(o, "last4"),
              .tid = membro(o, "tid")};
  if (o.find("mensagem")) {
    r.mensagem = membro(o, "codigo") + ": " + membro(o, "codigo_api") + "\r" + membro(o, "mensagem");
    return r;
  }
  const json::Value* codigo = o.find("returnCode");
  if (codigo && codigo->asText() != "00") {
    r.mensagem = codigo->asText() + ": " + membro(o, "returnMessage");
    return r;
  }
  if (!ok) {
    r.mensagem = "A e.Rede respondeu " + situacao;
    return r;
  }
  if (!codigo) {
    r.mensagem = "A resposta da e.Rede não traz o resultado da transação (returnCode)";
    return r;
  }
  if (r.reference != referencia) {
    r.desfecho = Desfecho::AprovadaSemEco;
    r.mensagem = "A e.Rede aprovou a transação com a referência \"" + r.reference + "\", não a " + referencia;
    return r;
  }
  r.desfecho = Desfecho::Aprovada;
  return r;
}

}  // namespace

std::string paraAscii(std::string_view utf8) {
  std::string out;
  for (char32_t c : format::Utf8ToU32(TUtil::Util().RemoveAcentos(std::string(utf8))))
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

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
  const long long mes = inteiro("expirationMonth", c.expirationMonth);
  const long long ano = inteiro("expirationYear", c.expirationYear);
  const long long parcelas = inteiro("installments", c.installments);
  json::Value o = json::Value::object();
  o.add("capture", "true");
  o.add("reference", c.reference);
  o.add("amount", c.amount);
  o.add("cardNumber", c.cardNumber);
  o.add("expirationMonth", std::to_string(mes));
  o.add("expirationYear", std::to_string(ano));
  o.add("cardholderName", TUtil::Util().RemoveAcentos(c.cardholderName));
  o.add("securityCode", c.securityCode);
  if (parcelas > 1) o.add("installments", std::to_string(parcelas));
  return json::writePlain(o);
}

Resultado cobrar(const Cobranca& c) {
  http::Request pedido{
      .method = "POST",
      .url = baseDe(c.pv) + "/transactions",
      .headers = {{"Authorization", "Basic " + format::Base64Encode(c.pv + ":" + c.token)},
                  {"Content-Type", "application/json"},
                  {"Accept", "application/json"}},
      .body = corpoDaTransacao(c),
  };
  http::Answer resposta;
  try {
    resposta = http::send(pedido, outgoingHttpOptions(kMaxAnswer));
  } catch (const http::Error& e) {
    // The error names where and why, never a header or the body.
    if (e.requestSent())
      return {.desfecho = Desfecho::Desconhecido, .mensagem = std::string("Sem resposta da e.Rede: ") + e.what()};
    return recusa(0, std::string("Falha na comunicação com a e.Rede: ") + e.what());
  }
  return ler(c.reference, resposta);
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
  if (inteira.empty() || inteira.size() > 15 || !digitos(inteira) || !digitos(fracao)) return std::nullopt;
  if (ponto != std::string::npos && fracao.empty()) return std::nullopt;
  while (fracao.size() > 2 && fracao.back() == '0') fracao.pop_back();
  if (fracao.size() > 2) return std::nullopt;
  fracao.resize(2, '0');
  return std::stoll(inteira) * 100 + std::stoll(fracao);
}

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
  while (de <= texto.size()) {
    const std::size_t ate = std::min(texto.find('|', de), texto.size());
    const std::string parte = format::Trim(texto.substr(de, ate - de));
    de = ate + 1;
    if (parte.empty()) continue;
    long long id = 0;
    if (!format::TryStrToInt(parte, id))
      throw BodyShapeError("A referência \"" + texto + "\" não é uma lista de parcelas separadas por \"|\"");
    if (vistos.insert(id).second) ids.push_back(id);
  }
  if (ids.empty()) throw BodyShapeError("A referência não nomeia nenhuma parcela");
  return ids;
}

// The card's last four digits, for the settlement and the log; never more of it.
std::string finalDoCartao(const std::string& numero) {
  std::string digitos;
  for (char c : numero)
    if (std::isdigit(static_cast<unsigned char>(c))) digitos.push_back(c);
  return digitos.size() <= 4 ? digitos : digitos.substr(digitos.size() - 4);
}

}  // namespace apit8::erede
