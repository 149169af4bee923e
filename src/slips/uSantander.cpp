#include "slips/uSantander.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "platform/format/Encoding.h"
#include "platform/http/ClientCertificates.h"
#include "platform/http/Soap.h"
#include "slips/CobrancaV3EndpointService.h"
#include "slips/SlipDiscounts.h"

namespace apit8::slips {

namespace soap = http::soap;

void TXMLSantander::addValue(std::string_view key, std::string_view value) {
  FXMLEntrada +=
      "<entry><key>" + soap::escapeText(key) + "</key><value>" + soap::escapeText(value) + "</value></entry>";
}

std::string TXMLSantander::XML() const {
  std::string out = "<soapenv:Envelope xmlns:soapenv=\"";
  out += soap::kEnvelopeNamespace;
  out += "\" xmlns:impl=\"" + soap::escapeAttribute(FNamespace) + "\">";
  out += "<soapenv:Header/><soapenv:Body><impl:create><TicketRequest><dados>";
  out += FXMLEntrada;
  out += "</dados><expiracao>100</expiracao><sistema>YMB</sistema></TicketRequest></impl:create></soapenv:Body>";
  out += "</soapenv:Envelope>";
  return out;
}

namespace {

// The bank's lengths of the payer's texts, in code points.
constexpr std::size_t kNome = 40, kEnder = 40, kBairro = 30, kCidade = 20;

// The bank's discount types: none, or a fixed amount until the date (its 2 is a percentage).
constexpr const char* kSemDesconto = "0";
constexpr const char* kValorFixoAteData = "1";

std::string first(std::string_view text, std::size_t count) { return format::CodePointSubstr(text, 0, count); }

// The slip's data as the ticket service takes it, in the service's order. Each discount of the
// bank's order adds its two entries, the second and third with their digit. A fine needs its day:
// without one the fine's rate and days are zero, the bank's form for none.
TXMLSantander ticketRequest(const TCobranca& c) {
  const bool fine = c.DtMulta().serial != 0;
  const TArrayOfCobrancaDesconto descontos = bankDiscounts(c, {.bank = "Santander"});
  TXMLSantander x(c.Settings().santanderTicketNamespace);
  x.addValue("CONVENIO.COD-BANCO", "0033");
  x.addValue("CONVENIO.COD-CONVENIO", c.Convenio());
  x.addValue("PAGADOR.TP-DOC", "0" + c.PagadorTipo());
  x.addValue("PAGADOR.NUM-DOC", c.PagadorCpfCnpj());
  x.addValue("PAGADOR.NOME", first(c.PagadorNome(), kNome));
  x.addValue("PAGADOR.ENDER", first(c.PagadorEndereco(), kEnder));
  x.addValue("PAGADOR.BAIRRO", first(c.PagadorBairro(), kBairro));
  x.addValue("PAGADOR.CIDADE", first(c.PagadorMunicipio(), kCidade));
  x.addValue("PAGADOR.UF", c.PagadorUF());
  x.addValue("PAGADOR.CEP", c.PagadorCEP());
  x.addValue("TITULO.NOSSO-NUMERO", c.NNro());
  x.addValue("TITULO.SEU-NUMERO", c.SeuNumero());
  x.addValue("TITULO.DT-VENCTO", compactDate(c.DtVenc()));
  x.addValue("TITULO.DT-EMISSAO", compactDate(c.Settings().today()));
  x.addValue("TITULO.ESPECIE", "02");
  x.addValue("TITULO.VL-NOMINAL", cents(c.ValTitulo()));
  x.addValue("TITULO.PC-MULTA", percent(fine ? c.pcMulta() : 0.0f));
  x.addValue("TITULO.QT-DIAS-MULTA", fine ? dayDifference(c.DtVenc(), c.DtMulta()) : "0");
  x.addValue("TITULO.PC-JURO", percent(c.pcJuros()));
  x.addValue("TITULO.TP-DESC", descontos.empty() ? kSemDesconto : kValorFixoAteData);
  for (std::size_t i = 1; i <= descontos.size(); ++i) {
    const std::string suffix = i == 1 ? "" : std::to_string(i);
    x.addValue("TITULO.VL-DESC" + suffix, cents(descontos[i - 1].Valor()));
    x.addValue("TITULO.DT-LIMI-DESC" + suffix, compactDate(descontos[i - 1].Data()));
  }
  x.addValue("TITULO.QT-DIAS-BAIXA", std::to_string(c.DiasParaDevolucao()));
  x.addValue("TITULO.TP-DOC-AVALISTA", "02");
  x.addValue("TITULO.NUM-DOC-AVALISTA", c.BeneficiarioCNPJ());
  x.addValue("TITULO.NOME-AVALISTA", c.BeneficiarioNome());
  return x;
}

// The ticket service's refusal of the slip's data: its message.
class TicketRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The ticket of the ticket service's answer: the operation's answer holds TicketResponse, whose
// retCode 0 says that its ticket may be used; another code is the service's refusal, told by its
// message.
std::string ticketOf(const std::string& answer) {
  const soap::Element operation = soap::result(answer);
  const soap::Element* response = operation.child("TicketResponse");
  const soap::Element* code = response ? response->child("retCode") : nullptr;
  if (code == nullptr) throw soap::BadEnvelope("the ticket service's answer holds no TicketResponse/retCode");
  const std::string retCode = format::Trim(code->text);
  if (retCode != "0") {
    const soap::Element* message = response->child("message");
    const std::string text = message ? format::Trim(message->text) : std::string();
    throw TicketRefused(!text.empty() ? text
                                      : "the ticket service refused the slip's data (retCode " +
                                            quotedExcerpt(retCode, 20) + ")");
  }
  const soap::Element* ticket = response->child("ticket");
  if (ticket == nullptr || format::Trim(ticket->text).empty())
    throw soap::BadEnvelope("the ticket service's answer holds no ticket");
  return ticket->text;
}

// A decimal integer of 32 bits, blanks around it allowed: an optional sign and digits only.
std::int32_t decimal(const std::string& text) {
  if (const std::optional<std::int32_t> value = decimalOf<std::int32_t>(format::Trim(text))) return *value;
  throw format::EConvertError("'" + quotedExcerpt(text, 100) + "' is not a valid integer value");
}

std::string required(const std::string& value, const char* what) {
  if (value.empty()) throw std::runtime_error(std::string("the address of the Santander ") + what + " is not set");
  return value;
}

}  // namespace

TSantander::TSantander(const TCobranca& cob) {
  const TXMLSantander ticket = ticketRequest(cob);
  if (!cob.IniFile()) throw std::runtime_error("the Santander registration has no settings store for the account");
  const std::string section = std::to_string(cob.Id());
  const std::string cn = format::Trim(cob.IniFile()->read(section, "CN"));
  const std::string station = format::Trim(cob.IniFile()->read(section, "CD-EST"));
  const SlipSettings& settings = cob.Settings();

  FcErro = -1;
  try {
    http::Options options = settings.httpOptions();
    options.certificateFile =
        http::clientCertificateNamed(settings.certificateFolder, settings.certificatePassword, cn);
    options.certificatePassword = settings.certificatePassword;

    const std::string answer = soap::post(
        {.url = required(settings.santanderTicketURL, "ticket service"), .action = "", .envelope = ticket.XML()},
        options);
    // A refused ticket ends the registration here: no title call.
    const std::string granted = ticketOf(answer);
    tituloGenericRequest request;
    request.dtNsu = compactDate(settings.today());
    request.estacao = station;
    request.nsu = (cob.Teste() ? std::string("TST") : settings.santanderNsuPrefix) + cob.SeuNumero();
    request.ticket = granted;
    request.tpAmbiente = cob.Teste() ? std::string("T") : settings.santanderEnvironment;

    const CobrancaV3Endpoint service(required(settings.santanderTitleURL, "title service"),
                                     settings.santanderTitleNamespace, options);
    const tituloGenericResponse response = service.registraTitulo(request);
    FcErro = decimal(response.situacao.value_or(""));
    FmErro = response.descricaoErro.value_or("");
  } catch (const std::exception& e) {
    FmErro = e.what();
  }
}

}  // namespace apit8::slips
