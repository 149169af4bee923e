#include "slips/CobrancaV3EndpointService.h"

#include <utility>

#include "platform/http/Soap.h"

namespace apit8::slips {

namespace {

namespace soap = http::soap;

// A text field of a type: its element name and where it lives.
template <class T>
struct Field {
  const char* name;
  OptionalText T::*member;
};

constexpr Field<tituloGenericRequest> kRequest[] = {
    {"dtNsu", &tituloGenericRequest::dtNsu},
    {"estacao", &tituloGenericRequest::estacao},
    {"nsu", &tituloGenericRequest::nsu},
    {"ticket", &tituloGenericRequest::ticket},
    {"tpAmbiente", &tituloGenericRequest::tpAmbiente},
};

constexpr Field<tituloDto> kTitulo[] = {
    {"aceito", &tituloDto::aceito},
    {"cdBarra", &tituloDto::cdBarra},
    {"codPartilha1", &tituloDto::codPartilha1},
    {"codPartilha2", &tituloDto::codPartilha2},
    {"codPartilha3", &tituloDto::codPartilha3},
    {"codPartilha4", &tituloDto::codPartilha4},
    {"dataDesconto2", &tituloDto::dataDesconto2},
    {"dataDesconto3", &tituloDto::dataDesconto3},
    {"dtEmissao", &tituloDto::dtEmissao},
    {"dtEntr", &tituloDto::dtEntr},
    {"dtLimiDesc", &tituloDto::dtLimiDesc},
    {"dtVencto", &tituloDto::dtVencto},
    {"especie", &tituloDto::especie},
    {"linDig", &tituloDto::linDig},
    {"mensagem", &tituloDto::mensagem},
    {"nomeAvalista", &tituloDto::nomeAvalista},
    {"nossoNumero", &tituloDto::nossoNumero},
    {"numDocAvalista", &tituloDto::numDocAvalista},
    {"pcIof", &tituloDto::pcIof},
    {"pcJuro", &tituloDto::pcJuro},
    {"pcMulta", &tituloDto::pcMulta},
    {"qtDiasBaixa", &tituloDto::qtDiasBaixa},
    {"qtDiasMulta", &tituloDto::qtDiasMulta},
    {"qtDiasProtesto", &tituloDto::qtDiasProtesto},
    {"qtdParciais", &tituloDto::qtdParciais},
    {"seuNumero", &tituloDto::seuNumero},
    {"tipoDocAvalista", &tituloDto::tipoDocAvalista},
    {"tipoPagto", &tituloDto::tipoPagto},
    {"tipoValor", &tituloDto::tipoValor},
    {"tpDesc", &tituloDto::tpDesc},
    {"tpProtesto", &tituloDto::tpProtesto},
    {"valorDesconto2", &tituloDto::valorDesconto2},
    {"valorDesconto3", &tituloDto::valorDesconto3},
    {"valorMaximo", &tituloDto::valorMaximo},
    {"valorMinimo", &tituloDto::valorMinimo},
    {"valorPartilha1", &tituloDto::valorPartilha1},
    {"valorPartilha2", &tituloDto::valorPartilha2},
    {"valorPartilha3", &tituloDto::valorPartilha3},
    {"valorPartilha4", &tituloDto::valorPartilha4},
    {"vlAbatimento", &tituloDto::vlAbatimento},
    {"vlDesc", &tituloDto::vlDesc},
    {"vlNominal", &tituloDto::vlNominal},
};

constexpr Field<pagadorDto> kPagador[] = {
    {"bairro", &pagadorDto::bairro}, {"cep", &pagadorDto::cep},   {"cidade", &pagadorDto::cidade},
    {"ender", &pagadorDto::ender},   {"nome", &pagadorDto::nome}, {"numDoc", &pagadorDto::numDoc},
    {"tpDoc", &pagadorDto::tpDoc},   {"uf", &pagadorDto::uf},
};

constexpr Field<convenioDto> kConvenio[] = {
    {"codBanco", &convenioDto::codBanco},
    {"codConv", &convenioDto::codConv},
};

constexpr Field<tituloGenericResponse> kResponseTexts[] = {
    {"codcede", &tituloGenericResponse::codcede},
    {"descricaoErro", &tituloGenericResponse::descricaoErro},
    {"dtNsu", &tituloGenericResponse::dtNsu},
    {"estacao", &tituloGenericResponse::estacao},
    {"nsu", &tituloGenericResponse::nsu},
    {"situacao", &tituloGenericResponse::situacao},
    {"tpAmbiente", &tituloGenericResponse::tpAmbiente},
};

// The set fields as unqualified elements, in the table's order.
template <class T, std::size_t N>
void writeFields(std::string& out, const T& value, const Field<T> (&fields)[N]) {
  for (const Field<T>& f : fields) {
    const OptionalText& text = value.*f.member;
    if (!text) continue;
    out += '<';
    out += f.name;
    out += '>';
    out += soap::escapeText(*text);
    out += "</";
    out += f.name;
    out += '>';
  }
}

// The fields that the element carries; an element of another name is no field of the type.
template <class T, std::size_t N>
T readFields(const soap::Element& element, const Field<T> (&fields)[N]) {
  T value{};
  for (const soap::Element& child : element.children)
    for (const Field<T>& f : fields)
      if (child.localName == f.name) value.*f.member = child.text;
  return value;
}

const soap::Element& returnOf(const soap::Element& operationAnswer) {
  const soap::Element* r = operationAnswer.child("return");
  if (!r) throw soap::BadEnvelope("the answer " + operationAnswer.localName + " holds no return");
  return *r;
}

}  // namespace

CobrancaV3Endpoint::CobrancaV3Endpoint(std::string url, std::string namespaceURI, http::Options options)
    : url_(std::move(url)), namespace_(std::move(namespaceURI)), options_(std::move(options)) {}

std::string CobrancaV3Endpoint::envelope(std::string_view operation, const tituloGenericRequest* dto) const {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope xmlns:soapenv=\"";
  out += soap::kEnvelopeNamespace;
  out += "\"><soapenv:Body><ns1:";
  out += operation;
  out += " xmlns:ns1=\"" + soap::escapeAttribute(namespace_) + "\">";
  if (dto) {
    out += "<dto>";
    writeFields(out, *dto, kRequest);
    out += "</dto>";
  }
  out += "</ns1:";
  out += operation;
  out += "></soapenv:Body></soapenv:Envelope>";
  return out;
}

tituloGenericResponse CobrancaV3Endpoint::readResponse(std::string_view answer) {
  const soap::Element operation = soap::result(answer);
  const soap::Element& r = returnOf(operation);
  tituloGenericResponse response = readFields(r, kResponseTexts);
  if (const soap::Element* e = r.child("titulo")) response.titulo = readFields(*e, kTitulo);
  if (const soap::Element* e = r.child("pagador")) response.pagador = readFields(*e, kPagador);
  if (const soap::Element* e = r.child("convenio")) response.convenio = readFields(*e, kConvenio);
  return response;
}

std::string CobrancaV3Endpoint::call(std::string_view operation, const tituloGenericRequest* dto) const {
  return soap::post({.url = url_, .action = "", .envelope = envelope(operation, dto)}, options_);
}

tituloGenericResponse CobrancaV3Endpoint::registraTitulo(const tituloGenericRequest& dto) const {
  return readResponse(call("registraTitulo", &dto));
}

tituloGenericResponse CobrancaV3Endpoint::consultaTitulo(const tituloGenericRequest& dto) const {
  return readResponse(call("consultaTitulo", &dto));
}

std::string CobrancaV3Endpoint::getVersion() const {
  const soap::Element operation = soap::result(call("getVersion", nullptr));
  return returnOf(operation).text;
}

}  // namespace apit8::slips
