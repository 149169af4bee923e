#include "support/BankRules.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>

#include <Poco/SHA2Engine.h>

#include "platform/format/Base64.h"
#include "platform/format/Encoding.h"

namespace apit8::test::banks {

namespace soap = http::soap;

namespace {

FakeAnswer xml(std::string body, int status = 200) {
  return {.status = status, .contentType = "text/xml; charset=utf-8", .body = std::move(body)};
}

bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<long long> integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (!allDigits(digits) || digits.size() > 18) return std::nullopt;
  long long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool validDay(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 2000 || y > 2099 || m < 1 || m > 12 || d < 1) return false;
  return d <= days[m - 1] + (m == 2 && leapYear(y) ? 1 : 0);
}

// "yyyy-MM-dd" (the schema's xs:date), "dd.MM.yyyy" (Banco do Brasil), "ddMMyyyy" (Santander); a
// day of this century (the zero date of 1899 is none).
bool isoDate(std::string_view t) {
  return t.size() == 10 && t[4] == '-' && t[7] == '-' && allDigits(t.substr(0, 4)) && allDigits(t.substr(5, 2)) &&
         allDigits(t.substr(8, 2)) &&
         validDay(std::stoi(std::string(t.substr(0, 4))), std::stoi(std::string(t.substr(5, 2))),
                  std::stoi(std::string(t.substr(8, 2))));
}
bool dottedDate(std::string_view t) {
  return t.size() == 10 && t[2] == '.' && t[5] == '.' && allDigits(t.substr(0, 2)) && allDigits(t.substr(3, 2)) &&
         allDigits(t.substr(6, 4)) &&
         validDay(std::stoi(std::string(t.substr(6, 4))), std::stoi(std::string(t.substr(3, 2))),
                  std::stoi(std::string(t.substr(0, 2))));
}
bool compactDate(std::string_view t) {
  return t.size() == 8 && allDigits(t) &&
         validDay(std::stoi(std::string(t.substr(4, 4))), std::stoi(std::string(t.substr(2, 2))),
                  std::stoi(std::string(t.substr(0, 2))));
}

// The day of a date text as yyyymmdd, for comparing; nullopt when the text is no date of this
// century.
std::optional<int> dottedDay(std::string_view t) {
  if (!dottedDate(t)) return std::nullopt;
  return std::stoi(std::string(t.substr(6, 4))) * 10000 + std::stoi(std::string(t.substr(3, 2))) * 100 +
         std::stoi(std::string(t.substr(0, 2)));
}
std::optional<int> compactDay(std::string_view t) {
  if (!compactDate(t)) return std::nullopt;
  return std::stoi(std::string(t.substr(4, 4))) * 10000 + std::stoi(std::string(t.substr(2, 2))) * 100 +
         std::stoi(std::string(t.substr(0, 2)));
}

// A decimal with "." and at most two decimals: "150.00", "0.5".
bool decimal(std::string_view t) {
  const std::size_t dot = t.find('.');
  const std::string_view whole = t.substr(0, dot);
  if (!allDigits(whole)) return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view part = t.substr(dot + 1);
  return allDigits(part) && part.size() <= 2;
}
double decimalValue(std::string_view t) { return decimal(t) ? std::stod(std::string(t)) : -1; }

// ---------------------------------------------------------------------------------------------
// A small reader of the schema's sequences.

struct Rule {
  enum class Kind { Text, Integer, Date, Decimal, Enum, Complex, Choice, Any };
  std::string name;
  Kind kind = Kind::Text;
  int minOccurs = 1;
  int maxOccurs = 1;
  std::size_t maxLength = 0;  // Text; 0: no limit
  long long lo = 0, hi = 0;   // Integer
  std::vector<std::string> values{};                // Enum
  std::vector<Rule> children{};                     // Complex
  std::vector<std::vector<Rule>> alternatives{};    // Choice: sequences, told apart by their first element
};

using K = Rule::Kind;

Rule text(std::string name, std::size_t maxLength, int minOccurs = 1) {
  return {.name = std::move(name), .kind = K::Text, .minOccurs = minOccurs, .maxLength = maxLength};
}
Rule integerRule(std::string name, long long lo, long long hi, int minOccurs = 1) {
  return {.name = std::move(name), .kind = K::Integer, .minOccurs = minOccurs, .lo = lo, .hi = hi};
}
Rule date(std::string name, int minOccurs = 1) { return {.name = std::move(name), .kind = K::Date, .minOccurs = minOccurs}; }
Rule money(std::string name, int minOccurs = 1) {
  return {.name = std::move(name), .kind = K::Decimal, .minOccurs = minOccurs};
}
Rule oneOf(std::string name, std::vector<std::string> values, int minOccurs = 1) {
  return {.name = std::move(name), .kind = K::Enum, .minOccurs = minOccurs, .values = std::move(values)};
}
Rule complex(std::string name, std::vector<Rule> children, int minOccurs = 1, int maxOccurs = 1) {
  return {.name = std::move(name),
          .kind = K::Complex,
          .minOccurs = minOccurs,
          .maxOccurs = maxOccurs,
          .children = std::move(children)};
}
Rule choice(std::vector<std::vector<Rule>> alternatives) {
  return {.kind = K::Choice, .alternatives = std::move(alternatives)};
}
Rule any(std::string name) { return {.name = std::move(name), .kind = K::Any, .minOccurs = 0}; }

class Invalid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void checkSequence(const std::vector<Rule>& rules, const soap::Element& parent, const std::string& path);

void checkElement(const Rule& r, const soap::Element& e, const std::string& path) {
  if (!e.namespaceURI.empty()) throw Invalid(path + " must be unqualified, not of " + e.namespaceURI);
  const bool leaf = r.kind != K::Complex && r.kind != K::Any;
  if (leaf && !e.children.empty()) throw Invalid(path + " holds elements");
  const std::string& t = e.text;
  switch (r.kind) {
    case K::Text:
      if (r.maxLength != 0 && format::CodePointLength(t) > r.maxLength)
        throw Invalid(path + " longer than " + std::to_string(r.maxLength) + ": '" + t + "'");
      break;
    case K::Integer: {
      const std::optional<long long> v = integer(t);
      if (!v || *v < r.lo || *v > r.hi)
        throw Invalid(path + " '" + t + "' is no integer from " + std::to_string(r.lo) + " to " + std::to_string(r.hi));
      break;
    }
    case K::Date:
      if (!isoDate(t)) throw Invalid(path + " '" + t + "' is no date");
      break;
    case K::Decimal:
      if (!decimal(t)) throw Invalid(path + " '" + t + "' is no amount");
      break;
    case K::Enum: {
      bool known = false;
      for (const std::string& v : r.values) known = known || v == t;
      if (!known) throw Invalid(path + " '" + t + "' is not one of the schema's values");
      break;
    }
    case K::Complex: checkSequence(r.children, e, path); break;
    case K::Choice:
    case K::Any: break;
  }
}

// Walks the children against the rules in order; a child the rules don't place is refused.
void checkRules(const std::vector<Rule>& rules, const std::vector<soap::Element>& kids, std::size_t& i,
                const std::string& path) {
  for (const Rule& r : rules) {
    if (r.kind == K::Choice) {
      const std::vector<Rule>* picked = nullptr;
      for (const std::vector<Rule>& alternative : r.alternatives)
        if (i < kids.size() && kids[i].localName == alternative.front().name) picked = &alternative;
      if (picked == nullptr) {
        std::string names;
        for (const std::vector<Rule>& alternative : r.alternatives)
          names += (names.empty() ? "" : " or ") + alternative.front().name;
        throw Invalid(path + ": " + names + " missing" +
                      (i < kids.size() ? " (found " + kids[i].localName + ")" : std::string()));
      }
      checkRules(*picked, kids, i, path);
      continue;
    }
    int count = 0;
    while (i < kids.size() && kids[i].localName == r.name) {
      if (++count > r.maxOccurs) throw Invalid(path + "/" + r.name + " more than " + std::to_string(r.maxOccurs));
      checkElement(r, kids[i], path + "/" + r.name);
      ++i;
    }
    if (count < r.minOccurs) throw Invalid(path + "/" + r.name + " missing");
  }
}

void checkSequence(const std::vector<Rule>& rules, const soap::Element& parent, const std::string& path) {
  std::size_t i = 0;
  checkRules(rules, parent.children, i, path);
  if (i < parent.children.size()) throw Invalid(path + "/" + parent.children[i].localName + " out of place or unknown");
}

std::vector<Rule> valorOuPercentual() {
  return {choice({{money("VALOR")}, {money("PERCENTUAL")}})};
}

// The slip-maintenance schema of INCLUI_BOLETO, as the bank publishes it.
const std::vector<Rule>& incluiBoleto() {
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> juros{oneOf("TIPO", {"VALOR_POR_DIA", "TAXA_MENSAL", "ISENTO", "PERCENTUAL_DIA_CORRIDO",
                                           "PERCENTUAL_ANO_DIA_CORRIDO", "VALOR_DIA_UTIL", "PERCENTUAL_DIA_UTIL",
                                           "PERCENTUAL_MES_DIA_UTIL", "PERCENTUAL_ANO_DIA_UTIL"}),
                            date("DATA", 0)};
    for (Rule& r : valorOuPercentual()) juros.push_back(r);
    std::vector<Rule> multa{date("DATA")};
    for (Rule& r : valorOuPercentual()) multa.push_back(r);
    std::vector<Rule> desconto{date("DATA")};
    for (Rule& r : valorOuPercentual()) desconto.push_back(r);
    desconto.push_back(oneOf("TIPO",
                             {"ISENTO", "VALOR_FIXO_ATE_DATA", "PERCENTUAL_ATE_DATA", "VALOR_ANTECIPACAO_DIA_CORRIDO",
                              "VALOR_ANTECIPACAO_DIA_UTIL", "PERCENTUAL_ANTECIPACAO_DIA_CORRIDO",
                              "PERCENTUAL_ANTECIPACAO_DIA_UTIL"},
                             0));
    const Rule pessoa = choice({{integerRule("CPF", 0, 99999999999LL), text("NOME", 40)},
                                {integerRule("CNPJ", 0, 99999999999999LL), text("RAZAO_SOCIAL", 40)}});
    const Rule endereco = complex("ENDERECO",
                                  {text("LOGRADOURO", 40), text("BAIRRO", 15), text("CIDADE", 15), text("UF", 2),
                                   integerRule("CEP", 0, 99999999)},
                                  0);
    const Rule titulo = complex(
        "TITULO",
        {integerRule("NOSSO_NUMERO", 0, 99999999999999999LL, 0), text("NUMERO_DOCUMENTO", 11), date("DATA_VENCIMENTO"),
         money("VALOR"), integerRule("TIPO_ESPECIE", 0, 99), oneOf("FLAG_ACEITE", {"S", "N"}), date("DATA_EMISSAO", 0),
         complex("JUROS_MORA", juros), money("VALOR_ABATIMENTO", 0),
         complex("POS_VENCIMENTO", {oneOf("ACAO", {"PROTESTAR", "DEVOLVER"}), integerRule("NUMERO_DIAS", 0, 999)}),
         integerRule("CODIGO_MOEDA", 0, 99), complex("PAGADOR", {pessoa, endereco}),
         complex("SACADOR_AVALISTA", {pessoa}, 0), complex("MULTA", multa, 0),
         complex("DESCONTOS", {complex("DESCONTO", desconto, 1, 3)}, 0), money("VALOR_IOF", 0),
         text("IDENTIFICACAO_EMPRESA", 25, 0), any("FICHA_COMPENSACAO"), any("RECIBO_PAGADOR"), any("PAGAMENTO")});
    return std::vector<Rule>{integerRule("CODIGO_BENEFICIARIO", 0, 2147483647), titulo};
  }();
  return rules;
}

const std::vector<Rule>& header() {
  static const std::vector<Rule> rules{text("VERSAO", 0),         text("AUTENTICACAO", 0, 0),
                                       text("USUARIO_SERVICO", 0, 0), text("USUARIO", 0, 0),
                                       text("OPERACAO", 0),       integerRule("INDICE", -2147483648LL, 2147483647, 0),
                                       text("SISTEMA_ORIGEM", 0), text("UNIDADE", 0, 0),
                                       text("IDENTIFICADOR_ORIGEM", 0, 0), text("DATA_HORA", 0),
                                       text("ID_PROCESSO", 0, 0)};
  return rules;
}

void checkDocument(const soap::Element& entrada, const CaixaRules& rules) {
  if (entrada.localName != "SERVICO_ENTRADA" || entrada.namespaceURI != rules.externo)
    throw Invalid("the Body holds {" + entrada.namespaceURI + "}" + entrada.localName + ", not {" + rules.externo +
                  "}SERVICO_ENTRADA");
  const auto& kids = entrada.children;
  if (kids.empty() || kids[0].localName != "HEADER") throw Invalid("SERVICO_ENTRADA/HEADER missing");
  if (kids[0].namespaceURI != rules.sibar)
    throw Invalid("SERVICO_ENTRADA/HEADER must be of " + rules.sibar + ", not of '" + kids[0].namespaceURI + "'");
  checkSequence(header(), kids[0], "HEADER");
  if (kids.size() < 2 || kids[1].localName != "DADOS") throw Invalid("SERVICO_ENTRADA/DADOS missing");
  if (kids.size() > 2) throw Invalid("SERVICO_ENTRADA/" + kids[2].localName + " out of place or unknown");
  const soap::Element& dados = kids[1];
  if (!dados.namespaceURI.empty()) throw Invalid("DADOS must be unqualified");
  if (dados.children.size() != 1 || dados.children[0].localName != "INCLUI_BOLETO" ||
      !dados.children[0].namespaceURI.empty())
    throw Invalid("DADOS must hold one unqualified INCLUI_BOLETO");
  checkSequence(incluiBoleto(), dados.children[0], "INCLUI_BOLETO");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Caixa

std::optional<std::string> caixaSchemaProblem(std::string_view envelope, const CaixaRules& rules) {
  try {
    checkDocument(soap::bodyElement(envelope), rules);
  } catch (const Invalid& e) {
    return std::string(e.what());
  } catch (const soap::BadEnvelope& e) {
    return std::string("no SOAP envelope: ") + e.what();
  }
  return std::nullopt;
}

std::string caixaHash(const soap::Element& inclui, const std::string& cnpj) {
  auto digits = [](std::string text, std::size_t width) {
    while (text.size() > 1 && text.front() == '0') text.erase(0, 1);
    return std::string(text.size() < width ? width - text.size() : 0, '0') + text;
  };
  const soap::Element* titulo = inclui.child("TITULO");
  if (titulo == nullptr || !inclui.child("CODIGO_BENEFICIARIO") || !titulo->child("NOSSO_NUMERO") ||
      !titulo->child("DATA_VENCIMENTO") || !titulo->child("VALOR"))
    return {};
  const std::string due = titulo->child("DATA_VENCIMENTO")->text;  // yyyy-MM-dd
  std::string value = titulo->child("VALOR")->text;                // 0.00
  if (due.size() != 10 || value.size() < 4 || value[value.size() - 3] != '.') return {};
  value.erase(value.size() - 3, 1);
  const std::string text = digits(inclui.child("CODIGO_BENEFICIARIO")->text, 7) +
                           digits(titulo->child("NOSSO_NUMERO")->text, 17) + due.substr(8, 2) + due.substr(5, 2) +
                           due.substr(0, 4) + digits(value, 15) + cnpj;
  Poco::SHA2Engine sha;
  sha.update(text);
  const Poco::DigestEngine::Digest& d = sha.digest();
  return format::Base64Encode(std::string(d.begin(), d.end()));
}

FakeAnswer caixaSaida(const std::string& busCode, const std::string& busMessage, const std::string& dados,
                      const CaixaRules& rules) {
  return xml(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
             "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">\n<soapenv:Body>\n"
             "<manutencaocobrancabancaria:SERVICO_SAIDA xmlns:manutencaocobrancabancaria=\"" +
             rules.externo + "\" xmlns:sibar_base=\"" + rules.sibar +
             "\">\n<sibar_base:HEADER><VERSAO>2.1</VERSAO>"
             "<OPERACAO>INCLUI_BOLETO</OPERACAO></sibar_base:HEADER>\n<COD_RETORNO>" +
             busCode + "</COD_RETORNO>\n<MSG_RETORNO>" + busMessage + "</MSG_RETORNO>\n" + dados +
             "</manutencaocobrancabancaria:SERVICO_SAIDA>\n</soapenv:Body>\n</soapenv:Envelope>");
}

FakeAnswer caixaControl(const std::string& code, const std::vector<std::string>& messages, const CaixaRules& rules) {
  std::string retornos;
  for (const std::string& m : messages) retornos += "<RETORNO>" + m + "</RETORNO>";
  return caixaSaida("00", "",
                    "<DADOS>\n<CONTROLE_NEGOCIAL><ORIGEM_RETORNO>SIGCB</ORIGEM_RETORNO><COD_RETORNO>" + code +
                        "</COD_RETORNO><MENSAGENS>" + retornos +
                        "</MENSAGENS></CONTROLE_NEGOCIAL>\n<INCLUI_BOLETO><CODIGO_BARRAS>10491</CODIGO_BARRAS>"
                        "</INCLUI_BOLETO>\n</DADOS>\n",
                    rules);
}

FakeAnswer caixaFormatRefusal(const std::string& detail, const CaixaRules& rules) {
  return caixaSaida("X5", "(BK76) ERRO NA FORMATACAO DA MENSAGEM: " + soap::escapeText(detail), "", rules);
}

FakeAnswer caixaHashRefusal(const CaixaRules& rules) {
  return caixaControl("54", {"(54) OPERACAO NAO PERMITIDA - HASH DIVERGENTE"}, rules);
}

CaixaService::CaixaService(FakeBank& bank, CaixaRules rules, const std::string& path)
    : state_(std::make_shared<State>()) {
  state_->rules = std::move(rules);
  state_->next = caixaControl("0", {"(0) OPERACAO EFETUADA"}, state_->rules);
  bank.respond(path, [state = state_](const FakeRequest& r) {
    std::lock_guard lock(state->mutex);
    if (const std::optional<std::string> problem = caixaSchemaProblem(r.body, state->rules)) {
      state->refusals.push_back(*problem);
      return caixaFormatRefusal(*problem, state->rules);
    }
    const soap::Element entrada = soap::bodyElement(r.body);
    const soap::Element* sent = entrada.child("HEADER")->child("AUTENTICACAO");
    const soap::Element& inclui = entrada.child("DADOS")->children[0];
    if (sent == nullptr || sent->text != caixaHash(inclui, state->rules.cnpj)) {
      state->refusals.push_back("AUTENTICACAO is not the hash of the title");
      return caixaHashRefusal(state->rules);
    }
    return state->next;
  });
}

void CaixaService::next(FakeAnswer a) {
  std::lock_guard lock(state_->mutex);
  state_->next = std::move(a);
}

std::vector<std::string> CaixaService::refusals() const {
  std::lock_guard lock(state_->mutex);
  return state_->refusals;
}

// ---------------------------------------------------------------------------------------------
// Banco do Brasil

namespace {

const json::Value* member(const json::Value& o, std::string_view name) { return o.isObject() ? o.find(name) : nullptr; }

std::string textOf(const json::Value& o, std::string_view name) {
  const json::Value* v = member(o, name);
  return v != nullptr && (v->isString() || v->isNumber()) ? v->asText() : std::string();
}

std::vector<std::string> keysOf(const json::Value& o) {
  std::vector<std::string> keys;
  if (o.isObject())
    for (const json::Member& m : o.members()) keys.push_back(m.name);
  return keys;
}

// A "tipo" object of the API: type 0 ("none") carries no other field; a type that needs a date
// carries a day of this century; an amount or a rate above zero where the type says so.
void bbTyped(const json::Value& body, const std::string& name, const std::vector<std::string>& types,
             const char* dateKey, std::vector<std::string>& out) {
  const json::Value* o = member(body, name);
  if (o == nullptr) return out.push_back(name + " missing");
  const std::string tipo = textOf(*o, "tipo");
  bool known = false;
  for (const std::string& t : types) known = known || t == tipo;
  if (!known) return out.push_back(name + ".tipo '" + tipo + "' is not one of the API's types");
  if (tipo == "0") {
    if (keysOf(*o) != std::vector<std::string>{"tipo"}) out.push_back(name + " of type 0 carries other fields");
    return;
  }
  if (dateKey != nullptr && !dottedDate(textOf(*o, dateKey)))
    out.push_back(name + "." + dateKey + " '" + textOf(*o, dateKey) + "' is no date");
  if (tipo == "1" && !(decimalValue(textOf(*o, "valor")) > 0)) out.push_back(name + " of type 1 without a valor");
  if (tipo == "2" && !(decimalValue(textOf(*o, "porcentagem")) > 0))
    out.push_back(name + " of type 2 without a porcentagem");
}

// The discounts: the first a typed object whose type other than 0 carries a day; a second only
// when a first is given ("só pode ser usado se for definido um primeiro desconto"), a third only
// after a second, each ending after the one before ("deve ser posterior"); none ends before the
// issue day.
void bbDiscounts(const json::Value& body, std::vector<std::string>& out) {
  bbTyped(body, "desconto", {"0", "1", "2", "3"}, "dataExpiracao", out);
  const std::optional<int> emissao = dottedDay(textOf(body, "dataEmissao"));
  const json::Value* first = member(body, "desconto");
  const std::string tipo = first != nullptr ? textOf(*first, "tipo") : std::string();
  bool given = first != nullptr && !tipo.empty() && tipo != "0";
  int previous = given ? dottedDay(textOf(*first, "dataExpiracao")).value_or(0) : 0;  // 0 for none
  if (previous != 0 && emissao && previous < *emissao) out.push_back("desconto.dataExpiracao before dataEmissao");
  std::string previousName = "desconto";
  for (const std::string name : {"segundoDesconto", "terceiroDesconto"}) {
    const json::Value* o = member(body, name);
    if (o == nullptr) {
      given = false;
      previousName = name;
      continue;
    }
    const std::string expiracao = textOf(*o, "dataExpiracao");
    const std::optional<int> day = dottedDay(expiracao);
    if (!day) out.push_back(name + ".dataExpiracao '" + expiracao + "' is no date");
    if (!(decimalValue(textOf(*o, "valor")) > 0 || decimalValue(textOf(*o, "porcentagem")) > 0))
      out.push_back(name + " without a valor");
    if (!given) out.push_back(name + " without a " + previousName + " before it");
    if (day && emissao && *day < *emissao) out.push_back(name + ".dataExpiracao before dataEmissao");
    if (day && previous != 0 && *day <= previous)
      out.push_back(name + ".dataExpiracao " + expiracao + " not after the dataExpiracao of " + previousName);
    given = true;
    previous = day.value_or(0);
    previousName = name;
  }
}

}  // namespace

std::vector<std::string> bbProblems(const json::Value& body) {
  std::vector<std::string> out;
  if (!body.isObject()) return {"the body is no JSON object"};
  bbDiscounts(body, out);
  bbTyped(body, "jurosMora", {"0", "1", "2", "3"}, nullptr, out);
  bbTyped(body, "multa", {"0", "1", "2"}, "data", out);
  const json::Value* pagador = member(body, "pagador");
  const std::vector<std::string> payerKeys{"tipoInscricao", "numeroInscricao", "nome", "endereco", "cep",
                                           "cidade",        "bairro",          "uf",   "telefone"};
  if (pagador == nullptr || keysOf(*pagador) != payerKeys)
    out.push_back("pagador does not carry the API's fields in its order (bairro after cidade)");
  else if (!(textOf(*pagador, "tipoInscricao") == "1" || textOf(*pagador, "tipoInscricao") == "2"))
    out.push_back("pagador.tipoInscricao '" + textOf(*pagador, "tipoInscricao") + "'");
  return out;
}

FakeAnswer BBTokens::issue(const FakeRequest& request) {
  if (request.header("Content-Type") != "application/x-www-form-urlencoded" ||
      request.header("Authorization").rfind("Basic ", 0) != 0)
    return {.status = 401, .contentType = "application/json", .body = R"({"error":"invalid_client"})"};
  std::lock_guard lock(state_->mutex);
  const int n = ++state_->issued;
  return {.status = 200,
          .contentType = "application/json",
          .body = R"({"access_token":"bb-)" + std::to_string(n) + R"(","token_type":"Bearer","expires_in":)" +
                  std::to_string(state_->lifetime) + "}"};
}

std::optional<FakeAnswer> BBTokens::refusal(const FakeRequest& request) const {
  const std::string authorization = request.header("Authorization");
  const std::string prefix = "Bearer bb-";
  std::optional<long long> n;
  if (authorization.rfind(prefix, 0) == 0) n = integer(std::string_view(authorization).substr(prefix.size()));
  std::lock_guard lock(state_->mutex);
  const bool known = n && *n >= 1 && *n <= state_->issued;
  if (known && *n > state_->expiredUpTo) return std::nullopt;
  const std::string why = known ? "The access token expired" : "The access token is invalid";
  return FakeAnswer{.status = 401,
                    .contentType = "application/json",
                    .body = R"({"statusCode":401,"error":"Unauthorized","message":")" + why + R"("})",
                    .headers = {{"WWW-Authenticate", R"(Bearer error="invalid_token", error_description=")" + why +
                                                         R"(")"}}};
}

void BBTokens::expireAll() {
  std::lock_guard lock(state_->mutex);
  state_->expiredUpTo = state_->issued;
}

int BBTokens::issued() const {
  std::lock_guard lock(state_->mutex);
  return state_->issued;
}

FakeAnswer bbRefusal(const std::vector<std::string>& problems) {
  json::Value erro = json::Value::object();
  erro.add("codigo", "4678420");
  erro.add("versao", "1");
  erro.add("mensagem", joined(problems));
  erro.add("ocorrencia", "fake");
  json::Value erros = json::Value::array();
  erros.push(std::move(erro));
  json::Value o = json::Value::object();
  o.add("erros", std::move(erros));
  return {.status = 400, .contentType = "application/json", .body = json::writeEscaped(o)};
}

// ---------------------------------------------------------------------------------------------
// Bradesco

namespace {

// The discounts, with the bank's return codes: 28 a discount without all its fields, 53 a date
// that is none, 31 a date not after the issue day, 32 a date after the due date, 64 two discounts
// on one day, 82 dates out of sequence; a second or third discount only after the one before.
void bradescoDiscounts(const json::Value& data, std::vector<std::string>& out) {
  const std::optional<int> emissao = dottedDay(textOf(data, "dtEmissaoTitulo"));
  const std::optional<int> vencimento = dottedDay(textOf(data, "dtVencimentoTitulo"));
  std::optional<int> previous;
  bool before = true;  // the discount before this one is given (the first has none before it)
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    const std::string vl = textOf(data, "vlDesconto" + n);
    const std::string dt = textOf(data, "dataLimiteDesconto" + n);
    const std::optional<long long> cents = allDigits(vl) ? integer(vl) : std::nullopt;
    if (!cents) out.push_back("vlDesconto" + n + " '" + vl + "' is no amount in cents");
    if (!cents || *cents == 0) {
      if (!dt.empty()) out.push_back("28: dataLimiteDesconto" + n + " without vlDesconto" + n);
      before = false;
      continue;
    }
    if (!before) out.push_back("vlDesconto" + n + " without vlDesconto" + std::to_string(i - 1));
    before = true;
    if (dt.empty()) {
      out.push_back("28: vlDesconto" + n + " without dataLimiteDesconto" + n);
      continue;
    }
    const std::optional<int> day = dottedDay(dt);
    if (!day) {
      out.push_back("53: dataLimiteDesconto" + n + " '" + dt + "' is no date");
      continue;
    }
    if (emissao && *day <= *emissao)
      out.push_back("31: dataLimiteDesconto" + n + " " + dt + " not after the issue day");
    if (vencimento && *day > *vencimento)
      out.push_back("32: dataLimiteDesconto" + n + " " + dt + " after the due date");
    if (previous && *day == *previous)
      out.push_back("64: dataLimiteDesconto" + n + " " + dt + " equal to the one before");
    if (previous && *day < *previous) out.push_back("82: dataLimiteDesconto" + n + " " + dt + " before the one before");
    previous = day;
  }
}

}  // namespace

std::vector<std::string> bradescoProblems(const json::Value& data) {
  std::vector<std::string> out;
  if (!data.isObject()) return {"the data is no JSON object"};
  for (const json::Member& m : data.members())
    if (!m.value.isString()) out.push_back(m.name + " is no text");
  const std::string tipo = textOf(data, "cdIndCpfcnpjPagador");
  const std::string documento = textOf(data, "nuCpfcnpjPagador");
  if (tipo != "1" && tipo != "2") out.push_back("cdIndCpfcnpjPagador '" + tipo + "'");
  if (documento.size() != 14 || !allDigits(documento))
    out.push_back("nuCpfcnpjPagador '" + documento + "' is not 14 digits");
  const std::string percentual = textOf(data, "percentualMulta");
  const std::string valor = textOf(data, "vlMulta");
  if (percentual != "0" && !(percentual.size() == 8 && allDigits(percentual)))
    out.push_back("percentualMulta '" + percentual + "' is not \"0\" or 8 digits (3 whole, 5 decimals)");
  if (!(valor.size() == 17 && allDigits(valor))) out.push_back("vlMulta '" + valor + "' is not 17 digits");
  const bool rate = percentual != "0" && std::stoll(percentual.empty() ? "0" : percentual) > 0;
  const bool fixed = allDigits(valor) && std::stoll(valor) > 0;
  if (rate && fixed) out.push_back("a fine both as a rate and as an amount");
  for (const char* days : {"qtdeDiasJuros", "qtdeDiasMulta"}) {
    const std::optional<long long> n = integer(textOf(data, days));
    if (!n || *n < 0 || *n > 99) out.push_back(std::string(days) + " '" + textOf(data, days) + "'");
  }
  bradescoDiscounts(data, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Santander

Entries santanderEntries(std::string_view envelope) {
  Entries out;
  const soap::Element create = soap::bodyElement(envelope);
  const soap::Element* request = create.child("TicketRequest");
  const soap::Element* dados = request ? request->child("dados") : nullptr;
  if (dados == nullptr) return out;
  for (const soap::Element& e : dados->children) {
    const soap::Element* k = e.child("key");
    const soap::Element* v = e.child("value");
    out.emplace_back(k ? k->text : "", v ? v->text : "");
  }
  return out;
}

std::vector<std::string> santanderTicketProblems(const Entries& entries) {
  std::vector<std::string> out;
  auto value = [&](const std::string& key) -> std::optional<std::string> {
    for (const auto& [k, v] : entries)
      if (k == key) return v;
    return std::nullopt;
  };
  const std::optional<std::string> tipo = value("TITULO.TP-DESC");
  const bool discount =
      value("TITULO.VL-DESC").has_value() || value("TITULO.VL-DESC2").has_value() || value("TITULO.VL-DESC3").has_value();
  if (!tipo || (*tipo != "0" && *tipo != "1" && *tipo != "2"))
    out.push_back("TITULO.TP-DESC '" + tipo.value_or("") + "' is not 0, 1 or 2");
  else if ((*tipo == "0") == discount)
    out.push_back("TITULO.TP-DESC " + *tipo + (discount ? " with" : " without") + " a discount");
  // The discounts: each with its date (else 00433 "data limite desconto inválida"), none ending
  // before the issue day, a second only after a first and a third after a second, no date before
  // the one of the discount before it.
  const std::optional<int> emissao = compactDay(value("TITULO.DT-EMISSAO").value_or(""));
  std::optional<int> previous;
  bool before = true;
  for (const std::string suffix : {"", "2", "3"}) {
    const std::string vlKey = "TITULO.VL-DESC" + suffix, dtKey = "TITULO.DT-LIMI-DESC" + suffix;
    const std::optional<std::string> vl = value(vlKey), dt = value(dtKey);
    if (!vl) {
      if (dt) out.push_back(dtKey + " without " + vlKey);
      before = false;
      continue;
    }
    if (!allDigits(*vl)) out.push_back(vlKey + " '" + *vl + "' is no amount in cents");
    if (!before) out.push_back(vlKey + " without the discount before it");
    before = true;
    const std::optional<int> day = compactDay(dt.value_or(""));
    if (!day) {
      out.push_back("00433 data limite desconto inválida: " + dtKey + " '" + dt.value_or("(absent)") + "'");
      continue;
    }
    if (emissao && *day < *emissao) out.push_back(dtKey + " " + *dt + " before TITULO.DT-EMISSAO");
    if (previous && *day < *previous) out.push_back(dtKey + " " + *dt + " before the date of the discount before it");
    previous = day;
  }
  for (const auto& [key, length] : std::vector<std::pair<std::string, std::size_t>>{
           {"PAGADOR.NOME", 40}, {"PAGADOR.ENDER", 40}, {"PAGADOR.BAIRRO", 30}, {"PAGADOR.CIDADE", 20}})
    if (const auto v = value(key); v && format::CodePointLength(*v) > length)
      out.push_back(key + " longer than " + std::to_string(length));
  const std::optional<long long> days = integer(value("TITULO.QT-DIAS-MULTA").value_or(""));
  if (!days || *days < 0 || *days > 99) out.push_back("TITULO.QT-DIAS-MULTA '" + value("TITULO.QT-DIAS-MULTA").value_or("") + "'");
  const std::string pc = value("TITULO.PC-MULTA").value_or("");
  if (!allDigits(pc)) out.push_back("TITULO.PC-MULTA '" + pc + "'");
  return out;
}

FakeAnswer santanderTicket(const std::string& ticket, const std::string& ns) {
  return xml("<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><k:createResponse xmlns:k=\"" +
             ns + "\"><TicketResponse><retCode>0</retCode><ticket>" + soap::escapeText(ticket) +
             "</ticket></TicketResponse></k:createResponse></e:Body></e:Envelope>");
}

FakeAnswer santanderTicketRefusal(int retCode, const std::string& message, const std::string& ns) {
  return xml("<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><k:createResponse xmlns:k=\"" +
             ns + "\"><TicketResponse><message>" + soap::escapeText(message) + "</message><retCode>" +
             std::to_string(retCode) + "</retCode></TicketResponse></k:createResponse></e:Body></e:Envelope>");
}

std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += (out.empty() ? "" : "; ") + p;
  return out;
}

}  // namespace apit8::test::banks
