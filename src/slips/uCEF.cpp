#include "slips/uCEF.h"

#include <openssl/sha.h>

#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/format/Base64.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/http/Soap.h"
#include "slips/SlipCopies.h"
#include "slips/SlipDiscounts.h"
#include "slips/uSibarBoleto.h"

namespace apit8::slips {

namespace soap = http::soap;

namespace {

constexpr const char* kAction = "IncluiBoleto";

// The title's fixed codes in the bank's layout: a trade bill (duplicata mercantil), not accepted,
// in reais; the handling after the due date is the write-off after the account's days.
constexpr std::int16_t kEspecieDuplicataMercantil = 2;
constexpr const char* kAceite = "N";
constexpr std::int16_t kMoedaReal = 9;
constexpr const char* kAcaoDevolver = "DEVOLVER";
constexpr const char* kJurosValorPorDia = "VALOR_POR_DIA";
constexpr const char* kJurosTaxaMensal = "TAXA_MENSAL";
constexpr const char* kJurosIsento = "ISENTO";
constexpr const char* kDescontoValorFixo = "VALOR_FIXO_ATE_DATA";

// The lengths of the schema's texts, in code points, and the range of the days after the due date.
constexpr std::size_t kNumeroDocumento = 11, kNome = 40, kLogradouro = 40, kBairro = 15, kCidade = 15, kUF = 2;
constexpr std::int32_t kDiasMaximos = 999;

// A decimal number with at least `digits` digits, zeros put after the sign.
std::string atLeast(std::string number, std::size_t digits) {
  const std::size_t sign = !number.empty() && number.front() == '-' ? 1 : 0;
  if (number.size() - sign < digits) number.insert(sign, digits - (number.size() - sign), '0');
  return number;
}

std::string cut(std::string_view text, std::size_t count) { return format::CodePointSubstr(text, 0, count); }

// A rate in percent with two decimals and "." (2 "2.00", 0.033 "0.03").
std::string rate(float percent) { return amount(Currency::fromDouble(static_cast<double>(percent))); }

bool hasDate(Day d) { return d.serial != 0; }

struct TitleNumbers {
  std::int32_t convenio = 0;
  std::int64_t nossoNumero = 0;
};

// Both raise format::EConvertError, before anything else is made.
TitleNumbers numbersOf(const TCobranca& c) {
  return {decimalValue<std::int32_t>(c.Convenio()), decimalValue<std::int64_t>(c.NNro())};
}

// The text of the authentication hash, from the numbers as the request carries them; the bank
// takes the beneficiary's CNPJ as its 14 digits, zeros before a shorter one.
std::string hashText(const TCobranca& c, const TitleNumbers& numbers) {
  return atLeast(std::to_string(numbers.convenio), 7) + atLeast(std::to_string(numbers.nossoNumero), 17) +
         compactDate(c.DtVenc()) + atLeast(cents(c.ValTitulo()), 15) + atLeast(digitsOf(c.BeneficiarioCNPJ()), 14);
}

// The days after the due date until the bank returns the title: 0 to 999; none counts 0.
std::int16_t daysOf(std::int32_t value) {
  if (value > kDiasMaximos)
    throw format::EConvertError("Caixa: DiasParaDevolucao " + std::to_string(value) +
                                " lies outside the range the bank takes (0 to 999)");
  return static_cast<std::int16_t>(value < 0 ? 0 : value);
}

// A number of digits as the schema's CPF, CNPJ or CEP; none is 0.
template <class T>
T numberOrZero(const std::string& digits) {
  return digits.empty() ? T{0} : decimalValue<T>(digits);
}

bool hasAddress(const TCobranca& c) {
  return !(c.PagadorEndereco().empty() && c.PagadorBairro().empty() && c.PagadorMunicipio().empty() &&
           c.PagadorUF().empty() && c.PagadorCEP().empty());
}

// CPF and NOME, or CNPJ and RAZAO_SOCIAL, always; the address with all its five parts, or none.
void writePayer(const TXMLPagador_Type& pagador, const TCobranca& c) {
  const std::int64_t number = numberOrZero<std::int64_t>(c.PagadorCpfCnpj());
  const std::string name = cut(c.PagadorNome(), kNome);
  if (c.PagadorTipo() == "2") {
    pagador.setCNPJ(number);
    pagador.setRAZAO_SOCIAL(name);
  } else {
    pagador.setCPF(number);
    pagador.setNOME(name);
  }
  if (!hasAddress(c)) return;
  const TXMLEndereco_Type endereco = pagador.ENDERECO();
  endereco.setLOGRADOURO(cut(c.PagadorEndereco(), kLogradouro));
  endereco.setBAIRRO(cut(c.PagadorBairro(), kBairro));
  endereco.setCIDADE(cut(c.PagadorMunicipio(), kCidade));
  endereco.setUF(cut(c.PagadorUF(), kUF));
  endereco.setCEP(numberOrZero<std::int32_t>(c.PagadorCEP()));
}

// Interest from the fine's day: an amount a day, or a monthly rate; none is the bank's ISENTO.
void writeInterest(const TXMLJuros_mora_Type& juros, const TCobranca& c) {
  if (c.ValJuros().isZero() && c.pcJuros() == 0) {
    juros.setTIPO(kJurosIsento);
    juros.setVALOR(amount(Currency{}));
    return;
  }
  juros.setTIPO(!c.ValJuros().isZero() ? kJurosValorPorDia : kJurosTaxaMensal);
  if (hasDate(c.DtMulta())) juros.setDATA(isoDate(c.DtMulta()));
  if (!c.ValJuros().isZero())
    juros.setVALOR(amount(c.ValJuros()));
  else
    juros.setPERCENTUAL(rate(c.pcJuros()));
}

// The title in the schema's order. The elements the schema requires are always written, in the
// bank's form for none where the request holds nothing; the others only with a value.
void writeTitle(const TXMLInclui_boleto_entrada_Type& inclui, const TCobranca& c, const TitleNumbers& numbers) {
  const std::int16_t days = daysOf(c.DiasParaDevolucao());
  inclui.setCODIGO_BENEFICIARIO(numbers.convenio);
  const TXMLTitulo_entrada_Type titulo = inclui.TITULO();
  titulo.setNOSSO_NUMERO(numbers.nossoNumero);
  titulo.setNUMERO_DOCUMENTO(cut(c.SeuNumero(), kNumeroDocumento));
  titulo.setDATA_VENCIMENTO(isoDate(c.DtVenc()));
  titulo.setVALOR(amount(c.ValTitulo()));
  titulo.setTIPO_ESPECIE(kEspecieDuplicataMercantil);
  titulo.setFLAG_ACEITE(kAceite);
  titulo.setDATA_EMISSAO(isoDate(c.Settings().today()));
  writeInterest(titulo.JUROS_MORA(), c);
  if (!c.Abatimento().isZero()) titulo.setVALOR_ABATIMENTO(amount(c.Abatimento()));
  const TXMLPos_vencimento_Type pos = titulo.POS_VENCIMENTO();
  pos.setACAO(kAcaoDevolver);
  pos.setNUMERO_DIAS(days);
  titulo.setCODIGO_MOEDA(kMoedaReal);
  writePayer(titulo.PAGADOR(), c);

  // A fine needs its day: without one the slip carries none.
  if (hasDate(c.DtMulta()) && (!c.ValMulta().isZero() || c.pcMulta() != 0)) {
    const TXMLMulta_Type multa = titulo.MULTA();
    multa.setDATA(isoDate(c.DtMulta()));
    if (!c.ValMulta().isZero())
      multa.setVALOR(amount(c.ValMulta()));
    else
      multa.setPERCENTUAL(rate(c.pcMulta()));
  }
  // The discounts in the bank's order, each with its last day (the schema requires one).
  const TArrayOfCobrancaDesconto lista = bankDiscounts(c, {.bank = "Caixa"});
  if (lista.empty()) return;
  const TXMLDescontos_Type descontos = titulo.DESCONTOS();
  for (const TCobrancaDesconto& d : lista) {
    const TXMLDesconto_Type desconto = descontos.Add();
    desconto.setDATA(isoDate(d.Data()));
    desconto.setVALOR(amount(d.Valor()));
    desconto.setTIPO(kDescontoValorFixo);
  }
}

std::string envelope(const SlipSettings& settings, const std::string& document) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"";
  out += soap::kEnvelopeNamespace;
  out += "\" xmlns:ext=\"" + soap::escapeAttribute(settings.caixaExternalNamespace) + "\" xmlns:sib=\"" +
         soap::escapeAttribute(settings.caixaSibarNamespace) + "\">";
  out += "<soapenv:Header/><soapenv:Body>";
  out += document;
  out += "</soapenv:Body></soapenv:Envelope>";
  return out;
}

std::string statusText(const http::Answer& answer) {
  return !answer.reason.empty() ? answer.reason : "HTTP " + std::to_string(answer.status);
}

// Every RETORNO text below the element, trimmed, joined by "; ".
void collectMessages(const soap::Element& e, std::string& out) {
  for (const soap::Element& child : e.children) {
    if (child.localName == "RETORNO") {
      const std::string text = format::Trim(child.text);
      if (text.empty()) continue;
      if (!out.empty()) out += "; ";
      out += text;
    } else {
      collectMessages(child, out);
    }
  }
}

}  // namespace

std::string TCEF::HashText(const TCobranca& cob) { return hashText(cob, numbersOf(cob)); }

std::string TCEF::HashAutenticacao(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return format::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

TCEF::TCEF(const TCobranca& cob) {
  const TitleNumbers numbers = numbersOf(cob);
  const std::string autenticacao = HashAutenticacao(hashText(cob, numbers));
  const SlipSettings& settings = cob.Settings();
  const std::string address = format::Trim(settings.caixaServiceURL);
  if (address.empty()) throw std::runtime_error("Caixa: the address of the SIBAR slip service is not set");
  if (settings.caixaExternalNamespace.empty() || settings.caixaSibarNamespace.empty())
    throw std::runtime_error("Caixa: the namespaces of the SIBAR slip service are not set");

  {
    const TXMLServico_entrada_negocial_Type document =
        NewSERVICO_ENTRADA(settings.caixaExternalNamespace, settings.caixaSibarNamespace);
    const TXMLHEADER_BARRAMENTO_TYPE_sibar_base header = document.HEADER();
    header.setVERSAO("2.1");
    header.setAUTENTICACAO(autenticacao);
    header.setUSUARIO_SERVICO("SGCBS02P");
    header.setOPERACAO("INCLUI_BOLETO");
    header.setSISTEMA_ORIGEM("SIGCB");
    header.setUNIDADE(cob.Agencia());
    header.setDATA_HORA(format::FormatDateTime("yyyymmddhhnnss", settings.now()));
    writeTitle(document.DADOS().INCLUI_BOLETO(), cob, numbers);
    FStrEntrada =
        envelope(settings, document.XML(CaixaPrefixes(settings.caixaExternalNamespace, settings.caixaSibarNamespace)));
  }

  http::Answer answer;
  try {
    answer = soap::postAnswer({.url = address, .action = kAction, .envelope = FStrEntrada}, settings.httpOptions());
  } catch (const soap::AnswerError& e) {
    // A refusal by status is an answer; a redirection, or a 2xx that is empty or no XML, is not.
    if (e.status() < 400) throw;
    answer = e.answer();
  }
  readAnswer(answer);
  writeCopies(cob);
}

void TCEF::readAnswer(const http::Answer& answer) {
  FStrSaida = answer.body;
  std::optional<soap::Element> first;
  std::string unreadable;
  try {
    first = soap::bodyElement(answer.body);
  } catch (const soap::BadEnvelope& e) {
    unreadable = e.what();
  }
  const std::optional<std::string> fault = first ? soap::faultString(*first) : std::nullopt;

  if (answer.status >= 400 || fault) {
    FcErro = answer.status;
    FmErro = fault && !fault->empty() ? *fault : statusText(answer);
    return;
  }
  FcErro = -1;
  if (!first) {
    FmErro = "Caixa: the answer can't be read: " + unreadable;
    return;
  }
  const soap::Element* dados = first->child("DADOS");
  const soap::Element* controle = dados ? dados->child("CONTROLE_NEGOCIAL") : nullptr;
  const soap::Element* code = controle ? controle->child("COD_RETORNO") : nullptr;
  std::string messages;
  if (controle) collectMessages(*controle, messages);
  if (code == nullptr) {
    // The service bus's own return, when it refused before the slip system saw the title.
    const soap::Element* busMessage = first->child("MSG_RETORNO");
    const std::string bus = busMessage ? format::Trim(busMessage->text) : std::string();
    FmErro = "Caixa: the answer holds no DADOS/CONTROLE_NEGOCIAL/COD_RETORNO" + (bus.empty() ? "" : ": " + bus);
    return;
  }
  const std::string text = format::Trim(code->text);
  try {
    FcErro = decimalValue<std::int32_t>(text);
    FmErro = messages;
  } catch (const format::EConvertError& e) {
    FcErro = -1;
    FmErro = std::string("Caixa: the answer's COD_RETORNO: ") + e.what() + (messages.empty() ? "" : "; " + messages);
  }
}

void TCEF::writeCopies(const TCobranca& cob) const {
  const SlipSettings& settings = cob.Settings();
  const SlipCopies copies(settings, cob.Agencia() + cob.Conta(), cob.NNro(), ".xml");
  // The bank has answered: a copy that can't be written no longer changes the outcome.
  for (const auto& [write, text] :
       {std::pair{&SlipCopies::writeRequest, &FStrEntrada}, std::pair{&SlipCopies::writeAnswer, &FStrSaida}}) {
    try {
      (copies.*write)(*text);
    } catch (const CopyError& e) {
      settings.log(std::string("Caixa: ") + e.detail());
    }
  }
}

}  // namespace apit8::slips
