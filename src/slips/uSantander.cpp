#include "slips/uSantander.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "platform/format/Encoding.h"
#include "platform/http/ClientCertificates.h"
#include "platform/http/Soap.h"
#include "slips/CobrancaV3EndpointService.h"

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

// The slip's data as the ticket service takes it, in the service's order. A discount adds its two
// entries only when its value is above zero; the second and third carry their digit.
TXMLSantander ticketRequest(const TCobranca& c) {
  TXMLSantander x(c.Settings().santanderTicketNamespace);
  x.addValue("CONVENIO.COD-BANCO", "0033");
  x.addValue("CONVENIO.COD-CONVENIO", c.Convenio());
  x.addValue("PAGADOR.TP-DOC", "0" + c.PagadorTipo());
  x.addValue("PAGADOR.NUM-DOC", c.PagadorCpfCnpj());
  x.addValue("PAGADOR.NOME", c.PagadorNome());
  x.addValue("PAGADOR.ENDER", c.PagadorEndereco());
  x.addValue("PAGADOR.BAIRRO", c.PagadorBairro());
  x.addValue("PAGADOR.CIDADE", c.PagadorMunicipio());
  x.addValue("PAGADOR.UF", c.PagadorUF());
  x.addValue("PAGADOR.CEP", c.PagadorCEP());
  x.addValue("TITULO.NOSSO-NUMERO", c.NNro());
  x.addValue("TITULO.SEU-NUMERO", c.SeuNumero());
  x.addValue("TITULO.DT-VENCTO", compactDate(c.DtVenc()));
  x.addValue("TITULO.DT-EMISSAO", compactDate(c.Settings().today()));
  x.addValue("TITULO.ESPECIE", "02");
  x.addValue("TITULO.VL-NOMINAL", cents(c.ValTitulo()));
  x.addValue("TITULO.PC-MULTA", percent(c.pcMulta()));
  x.addValue("TITULO.QT-DIAS-MULTA", dayDifference(c.DtVenc(), c.DtMulta()));
  x.addValue("TITULO.PC-JURO", percent(c.pcJuros()));
  x.addValue("TITULO.TP-DESC", "2");
  for (std::size_t i = 1; i <= 3; ++i) {
    const TCobrancaDesconto d = c.Desconto(i);
    if (d.Valor().tenThousandths <= 0) continue;
    const std::string suffix = i == 1 ? "" : std::to_string(i);
    x.addValue("TITULO.VL-DESC" + suffix, cents(d.Valor()));
    x.addValue("TITULO.DT-LIMI-DESC" + suffix, compactDate(d.Data()));
  }
  x.addValue("TITULO.QT-DIAS-BAIXA", std::to_string(c.DiasParaDevolucao()));
  x.addValue("TITULO.TP-DOC-AVALISTA", "02");
  x.addValue("TITULO.NUM-DOC-AVALISTA", c.BeneficiarioCNPJ());
  x.addValue("TITULO.NOME-AVALISTA", c.BeneficiarioNome());
  return x;
}

// The ticket of the ticket service's answer: under the Body's first element (the operation's
// answer), its first element, and that one's second element. Only elements count; the blanks
// between them do not.
std::string ticketOf(const std::string& answer) {
  const soap::Element operation = soap::result(answer);
  if (!operation.children.empty() && operation.children.front().children.size() >= 2)
    return operation.children.front().children[1].text;
  throw soap::BadEnvelope("the ticket service's answer holds no ticket");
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
    tituloGenericRequest request;
    request.dtNsu = compactDate(settings.today());
    request.estacao = station;
    request.nsu = (cob.Teste() ? std::string("TST") : settings.santanderNsuPrefix) + cob.SeuNumero();
    request.ticket = ticketOf(answer);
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
