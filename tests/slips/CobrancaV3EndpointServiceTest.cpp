// The title service's client: the request as it reaches the wire (set fields only, in order,
// unqualified, under the operation's element in the service's namespace) and the answers read
// back into the types, with and without their nested parts.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/Soap.h"
#include "slips/CobrancaV3EndpointService.h"
#include "support/FakeBank.h"

namespace apit8::slips {
namespace {

namespace soap = http::soap;
using test::FakeBank;
using test::TestCertificates;

constexpr const char* kNamespace = "urn:exemplo:cobranca-v3";
constexpr const char* kPath = "/ymbsrv/CobrancaV3EndpointService";

http::Options trusting() {
  http::Options o;
  o.caFile = TestCertificates::get().caFile;
  o.readTimeout = std::chrono::seconds(2);
  return o;
}

std::string answer(const std::string& operation, const std::string& inner) {
  return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
         "<ns2:" +
         operation + "Response xmlns:ns2=\"" + kNamespace + "\">" + inner + "</ns2:" + operation +
         "Response></soapenv:Body></soapenv:Envelope>";
}

std::vector<std::string> namesOf(const soap::Element& e) {
  std::vector<std::string> names;
  for (const soap::Element& c : e.children) names.push_back(c.localName);
  return names;
}

TEST(CobrancaV3Endpoint, WritesTheSetFieldsInOrderUnqualifiedUnderTheOperation) {
  const CobrancaV3Endpoint service("https://exemplo", kNamespace, {});
  struct Case {
    const char* name;
    tituloGenericRequest dto;
    std::vector<std::string> children;
  };
  for (const Case& c : {
           Case{"all set",
                {.dtNsu = "01032025", .estacao = "AB12", .nsu = "TST98765", .ticket = "T&<1>", .tpAmbiente = "T"},
                {"dtNsu", "estacao", "nsu", "ticket", "tpAmbiente"}},
           Case{"no ticket", {.dtNsu = "01032025", .nsu = "98765", .tpAmbiente = "P"}, {"dtNsu", "nsu", "tpAmbiente"}},
           Case{"an empty ticket is sent", {.ticket = ""}, {"ticket"}},
       }) {
    SCOPED_TRACE(c.name);
    const std::string text = service.envelope("registraTitulo", &c.dto);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const soap::Element operation = soap::bodyElement(text);
    EXPECT_EQ(operation.localName, "registraTitulo");
    EXPECT_EQ(operation.namespaceURI, kNamespace);
    ASSERT_EQ(namesOf(operation), std::vector<std::string>{"dto"});
    const soap::Element& dto = operation.children[0];
    EXPECT_EQ(dto.namespaceURI, "");
    EXPECT_EQ(namesOf(dto), c.children);
    for (const soap::Element& field : dto.children) EXPECT_EQ(field.namespaceURI, "") << field.localName;
    if (c.dto.ticket) {
      EXPECT_EQ(dto.child("ticket")->text, *c.dto.ticket);
    }
  }
  // The escaped ticket and the operation's prefix, as written.
  const tituloGenericRequest dto{.ticket = "T&<1>"};
  EXPECT_NE(service.envelope("registraTitulo", &dto)
                .find("<ns1:registraTitulo xmlns:ns1=\"urn:exemplo:cobranca-v3\"><dto><ticket>T&amp;&lt;1&gt;</ticket>"
                      "</dto></ns1:registraTitulo>"),
            std::string::npos);
  EXPECT_NE(service.envelope("getVersion", nullptr)
                .find("<ns1:getVersion xmlns:ns1=\"urn:exemplo:cobranca-v3\"></ns1:getVersion>"),
            std::string::npos);
}

TEST(CobrancaV3Endpoint, ReadsTheAnswerWithAndWithoutItsNestedParts) {
  const std::string full = answer(
      "registraTitulo",
      "<return><codcede>123</codcede><convenio><codBanco>0033</codBanco><codConv>000123456</codConv></convenio>"
      "<descricaoErro>00000 - Titulo registrado</descricaoErro><dtNsu>01032025</dtNsu><estacao>AB12</estacao>"
      "<nsu>TST98765</nsu><pagador><bairro>Centro</bairro><cep>12345678</cep><cidade>Sao Paulo</cidade>"
      "<ender>Rua A</ender><nome>Jose &amp; Filhos</nome><numDoc>12345678901</numDoc><tpDoc>01</tpDoc><uf>SP</uf>"
      "</pagador><situacao>00</situacao><titulo><aceito>N</aceito><cdBarra>03399</cdBarra><linDig>03399.1</linDig>"
      "<nossoNumero>000000123456</nossoNumero><vlNominal>15000</vlNominal><dataDesconto3>08032025</dataDesconto3>"
      "</titulo><tpAmbiente>T</tpAmbiente><novoCampo>x</novoCampo></return>");
  const tituloGenericResponse r = CobrancaV3Endpoint::readResponse(full);
  EXPECT_EQ(r.codcede, "123");
  EXPECT_EQ(r.descricaoErro, "00000 - Titulo registrado");
  EXPECT_EQ(r.dtNsu, "01032025");
  EXPECT_EQ(r.estacao, "AB12");
  EXPECT_EQ(r.nsu, "TST98765");
  EXPECT_EQ(r.situacao, "00");
  EXPECT_EQ(r.tpAmbiente, "T");
  ASSERT_TRUE(r.convenio);
  EXPECT_EQ(r.convenio->codBanco, "0033");
  EXPECT_EQ(r.convenio->codConv, "000123456");
  ASSERT_TRUE(r.pagador);
  EXPECT_EQ(r.pagador->bairro, "Centro");
  EXPECT_EQ(r.pagador->cep, "12345678");
  EXPECT_EQ(r.pagador->cidade, "Sao Paulo");
  EXPECT_EQ(r.pagador->ender, "Rua A");
  EXPECT_EQ(r.pagador->nome, "Jose & Filhos");
  EXPECT_EQ(r.pagador->numDoc, "12345678901");
  EXPECT_EQ(r.pagador->tpDoc, "01");
  EXPECT_EQ(r.pagador->uf, "SP");
  ASSERT_TRUE(r.titulo);
  EXPECT_EQ(r.titulo->aceito, "N");
  EXPECT_EQ(r.titulo->cdBarra, "03399");
  EXPECT_EQ(r.titulo->linDig, "03399.1");
  EXPECT_EQ(r.titulo->nossoNumero, "000000123456");
  EXPECT_EQ(r.titulo->vlNominal, "15000");
  EXPECT_EQ(r.titulo->dataDesconto3, "08032025");
  EXPECT_FALSE(r.titulo->vlDesc);  // not carried: not set

  // Without the nested parts, under an answer element of any name; an empty element is set.
  const tituloGenericResponse bare =
      CobrancaV3Endpoint::readResponse(answer("outroNome", "<return><descricaoErro/><situacao>20</situacao></return>"));
  EXPECT_FALSE(bare.titulo);
  EXPECT_FALSE(bare.pagador);
  EXPECT_FALSE(bare.convenio);
  EXPECT_FALSE(bare.codcede);
  EXPECT_EQ(bare.situacao, "20");
  EXPECT_EQ(bare.descricaoErro, "");

  // A fault raises with its faultstring; an answer without return raises too.
  const std::string fault =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>s:Client"
      "</faultcode><faultstring>Ticket expirado</faultstring></s:Fault></s:Body></s:Envelope>";
  EXPECT_THROW(
      {
        try {
          CobrancaV3Endpoint::readResponse(fault);
        } catch (const soap::Fault& e) {
          EXPECT_STREQ(e.what(), "Ticket expirado");
          throw;
        }
      },
      soap::Fault);
  EXPECT_THROW(CobrancaV3Endpoint::readResponse(answer("registraTitulo", "<situacao>00</situacao>")),
               soap::BadEnvelope);
}

TEST(CobrancaV3Endpoint, TheThreeOperationsGoThroughTheSameTransport) {
  FakeBank bank;
  bank.script(kPath, std::vector<test::FakeAnswer>{
                         {.contentType = "text/xml",
                          .body = answer("consultaTitulo", "<return><situacao>00</situacao></return>")},
                         {.contentType = "text/xml", .body = answer("getVersion", "<return>3.0.1</return>")},
                     });
  const CobrancaV3Endpoint service(bank.address() + kPath, kNamespace, trusting());
  EXPECT_EQ(service.consultaTitulo({.nsu = "1"}).situacao, "00");
  EXPECT_EQ(service.getVersion(), "3.0.1");
  const auto seen = bank.requests(kPath);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(soap::bodyElement(seen[0].body).localName, "consultaTitulo");
  EXPECT_EQ(soap::bodyElement(seen[1].body).localName, "getVersion");
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(r.header("SOAPAction"), "");
  }
}

}  // namespace
}  // namespace apit8::slips
