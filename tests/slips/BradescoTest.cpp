// Bradesco registration against an HTTPS fake of the signing gateway: the one form field and its
// JSON, and the outcome of every kind of answer or failure.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/Json.h"
#include "slips/uBradesco.h"
#include "support/BankRules.h"
#include "support/FakeBank.h"

namespace apit8::slips {
namespace {

using test::FakeAnswer;
using test::FakeBank;
using test::TestCertificates;

constexpr const char* kPath = "/bradesco/assinaturaPKCS7PHP.php";

SlipSettings gatewayAt(const std::string& address) {
  SlipSettings s;
  s.bradescoGatewayURL = address;
  s.bradescoClubCode = "7654321";
  s.caFile = TestCertificates::get().caFile;
  s.connectTimeout = std::chrono::seconds(2);
  s.readTimeout = std::chrono::seconds(1);
  s.now = [] { return format::EncodeDate(2025, 3, 1) + 0.75; };
  return s;
}

// A full request, set in the order the slip payment sets it.
TCobranca slip(SlipSettings settings) {
  TCobranca c(std::move(settings));
  c.setId(12);
  c.setPFXLocal("/srv/apiT8/Cert.pfx");
  c.setPFXSenha("senha-do-pfx");
  c.setTeste(false);
  c.setBanco("237");
  c.setAgencia("1234");
  c.setConta("12345678");
  c.setPagadorCpfCnpj("123.456.789-01");
  c.setNNro("000000123456");
  c.setSeuNumero("98765");
  c.setPagadorNome("José da Conceição");
  c.setPagadorEndereco("Rua São João, 10 - fundos");
  c.setPagadorCEP("12345-678");
  c.setPagadorBairro("Centro");
  c.setPagadorMunicipio("São Paulo");
  c.setPagadorUF("SP");
  c.setDtMulta(Day::of(2025, 3, 12));
  c.setDtVenc(Day::of(2025, 3, 10));
  c.setValTitulo(Currency::fromCents(15000));
  c.setValJuros(Currency::fromCents(123));
  c.setValMulta(Currency{});
  c.setBeneficiarioNome("Educação Infantil Ñandú");
  c.setBeneficiarioLogradouro("Av. Brasil, 500");
  c.setBeneficiarioCEP("87654-321");
  c.setBeneficiarioBairro("Jardim");
  c.setBeneficiarioMunicipio("Curitiba");
  c.setBeneficiarioUF("PR");
  c.setBeneficiarioCNPJ("12345678000195");
  c.setDesconto({TCobrancaDesconto(Day::of(2025, 3, 5), Currency::fromCents(1000)), TCobrancaDesconto(),
                 TCobrancaDesconto(Day::of(2025, 3, 8), Currency::fromCents(500))});
  c.setAbatimento(Currency::fromCents(250));
  return c;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields members(const std::string& jsonText) {
  const json::Value v = json::parse(jsonText);
  EXPECT_TRUE(v.isObject());
  Fields out;
  for (const json::Member& m : v.members()) {
    EXPECT_TRUE(m.value.isString()) << m.name;
    out.emplace_back(m.name, m.value.asText());
  }
  return out;
}

std::string field(const Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  ADD_FAILURE() << "no " << name;
  return {};
}

TEST(TBradesco, PostsOneFormFieldWhoseJsonHasTheSeventyKeysInOrder) {
  FakeBank gateway;
  gateway.script(kPath, {.body = "0"});
  const TBradesco b(slip(gatewayAt(gateway.address())));
  EXPECT_EQ(b.cErro(), 0);
  EXPECT_EQ(b.mErro(), "");
  EXPECT_EQ(b.JsonSaida(), "");

  const auto seen = gateway.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(gateway.unscripted(), 0);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, kPath);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  const auto form = test::formFields(seen[0].body);
  ASSERT_EQ(form.size(), 1u);
  EXPECT_EQ(form[0].first, "data");
  // Letters outside ASCII travel as their UTF-8 bytes, never as \u escapes.
  EXPECT_NE(seen[0].body.find("Educa%C3%A7%C3%A3o"), std::string::npos);
  EXPECT_NE(form[0].second.find("Educação Infantil Ñandú"), std::string::npos);
  EXPECT_EQ(form[0].second.find("\\u"), std::string::npos);
  EXPECT_EQ(test::banks::bradescoProblems(json::parse(form[0].second)), std::vector<std::string>{});

  const Fields want{
      {"nuCPFCNPJ", "12345678"},
      {"filialCPFCNPJ", "0001"},
      {"ctrlCPFCNPJ", "95"},
      {"cdTipoAcesso", "2"},
      {"clubBanco", "7654321"},
      {"cdTipoContrato", "48"},
      {"nuSequenciaContrato", "0"},
      {"idProduto", "09"},
      {"nuNegociacao", "123400000001234567"},
      {"cdBanco", "237"},
      {"eNuSequenciaContrato", "0"},
      {"tpRegistro", "1"},
      {"cdProduto", "0"},
      {"nuTitulo", "00000012345"},
      {"nuCliente", "98765"},
      {"dtEmissaoTitulo", "01.03.2025"},
      {"dtVencimentoTitulo", "10.03.2025"},
      {"tpVencimento", "0"},
      {"vlNominalTitulo", "15000"},
      {"cdEspecieTitulo", "04"},
      {"tpProtestoAutomaticoNegativacao", "0"},
      {"prazoProtestoAutomaticoNegativacao", "0"},
      {"controleParticipante", ""},
      {"cdPagamentoParcial", ""},
      {"qtdePagamentoParcial", "0"},
      {"percentualJuros", "0"},
      {"vlJuros", "00000000000000123"},
      {"qtdeDiasJuros", "2"},
      {"percentualMulta", "0"},
      {"vlMulta", "00000000000000000"},
      {"qtdeDiasMulta", "2"},
      {"percentualDesconto1", "0"},
      {"vlDesconto1", "1000"},
      {"dataLimiteDesconto1", "05.03.2025"},
      {"percentualDesconto2", "0"},
      // The slip's first and third discounts, numbered without a gap.
      {"vlDesconto2", "500"},
      {"dataLimiteDesconto2", "08.03.2025"},
      {"percentualDesconto3", "0"},
      {"vlDesconto3", "0"},
      {"dataLimiteDesconto3", ""},
      {"prazoBonificacao", "0"},
      {"percentualBonificacao", "0"},
      {"vlBonificacao", "0"},
      {"dtLimiteBonificacao", ""},
      {"vlAbatimento", "250"},
      {"vlIOF", "0"},
      {"nomePagador", "Jose da Conceicao"},
      {"logradouroPagador", "Rua Sao Joao 10  fundos"},
      {"nuLogradouroPagador", "0"},
      {"complementoLogradouroPagador", ""},
      {"cepPagador", "12345"},
      {"complementoCepPagador", "678"},
      {"bairroPagador", "Centro"},
      {"municipioPagador", "Sao Paulo"},
      {"ufPagador", "SP"},
      {"cdIndCpfcnpjPagador", "1"},
      {"nuCpfcnpjPagador", "00012345678901"},
      {"endEletronicoPagador", ""},
      {"nomeSacadorAvalista", "Educação Infantil Ñandú"},
      {"logradouroSacadorAvalista", "Av. Brasil, 500"},
      {"nuLogradouroSacadorAvalista", "0"},
      {"complementoLogradouroSacadorAvalista", ""},
      {"cepSacadorAvalista", "87654"},
      {"complementoCepSacadorAvalista", "321"},
      {"bairroSacadorAvalista", "Jardim"},
      {"municipioSacadorAvalista", "Curitiba"},
      {"ufSacadorAvalista", "PR"},
      {"cdIndCpfcnpjSacadorAvalista", "2"},
      {"nuCpfcnpjSacadorAvalista", "12345678000195"},
      {"endEletronicoSacadorAvalista", ""},
  };
  ASSERT_EQ(want.size(), 70u);
  EXPECT_EQ(members(form[0].second), want);

  // JsonEntrada is the same object with every character above 127 as a \u escape.
  EXPECT_EQ(members(b.JsonEntrada()), want);
  EXPECT_NE(b.JsonEntrada().find("Educa\\u00E7\\u00E3o"), std::string::npos);
}

TEST(TBradesco, RequestValuesAtTheirEdges) {
  test::ClosedPort closed;  // the request is built before the call fails
  struct Case {
    const char* name;
    void (*change)(TCobranca&);
    std::vector<std::pair<std::string, std::string>> want;
  };
  const std::vector<Case> cases{
      {"one-character title number", [](TCobranca& c) { c.setNNro("7"); }, {{"nuTitulo", ""}}},
      {"75-character payer name",
       [](TCobranca& c) { c.setPagadorNome(std::string(75, 'x')); },
       {{"nomePagador", std::string(70, 'x')}}},
      {"name cut by characters, not bytes",
       [](TCobranca& c) {
         std::string name;
         for (int i = 0; i < 75; ++i) name += "è";
         c.setPagadorNome(name);
       },
       {{"nomePagador",
         [] {
           std::string s;
           for (int i = 0; i < 70; ++i) s += "è";
           return s;
         }()}}},
      {"no fine date: no fine, interest from the due date",
       [](TCobranca& c) { c.setDtMulta(Day{}); },
       {{"qtdeDiasJuros", "0"},
        {"percentualMulta", "0"},
        {"vlMulta", std::string(17, '0')},
        {"qtdeDiasMulta", "0"}}},
      {"a fine held as a rate only goes as the bank's percentage fine",
       [](TCobranca& c) {
         c.setValMulta(Currency{});
         c.setpcMulta(2);
       },
       {{"percentualMulta", "00200000"}, {"vlMulta", std::string(17, '0')}, {"qtdeDiasMulta", "2"}}},
      {"a fine amount wins over its rate",
       [](TCobranca& c) {
         c.setValMulta(Currency::fromCents(300));
         c.setpcMulta(2.5f);
       },
       {{"percentualMulta", "0"}, {"vlMulta", "00000000000000300"}}},
      {"no discounts at all",
       [](TCobranca& c) { c.setDesconto({}); },
       {{"vlDesconto1", "0"}, {"dataLimiteDesconto1", ""}, {"vlDesconto3", "0"}, {"dataLimiteDesconto3", ""}}},
      {"payer with a CPF: 14 digits, zeros first",
       [](TCobranca& c) { c.setPagadorCpfCnpj("123.456.789-01"); },
       {{"cdIndCpfcnpjPagador", "1"}, {"nuCpfcnpjPagador", "00012345678901"}}},
      {"payer with a formatted CNPJ",
       [](TCobranca& c) { c.setPagadorCpfCnpj("12.345.678/0001-95"); },
       {{"cdIndCpfcnpjPagador", "2"}, {"nuCpfcnpjPagador", "12345678000195"}}},
      {"short account", [](TCobranca& c) { c.setConta("99"); }, {{"nuNegociacao", "1234000000099"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TCobranca c = slip(gatewayAt(closed.address()));
    k.change(c);
    const TBradesco b(c);
    EXPECT_EQ(b.cErro(), -1);
    const Fields got = members(b.JsonEntrada());
    EXPECT_EQ(got.size(), 70u);
    for (const auto& [name, value] : k.want) EXPECT_EQ(field(got, name), value) << name;
  }
}

TEST(TBradesco, TheBodyIsTheCodeAndEveryFailureIsMinusOneWithItsMessage) {
  FakeBank gateway;
  test::ClosedPort closed;
  struct Case {
    const char* name;
    FakeAnswer answer;
    bool gatewayClosed;
    int cErro;
    std::string mErroHas;  // "" for an empty mErro
  };
  const std::vector<Case> cases{
      {"zero", {.body = "0"}, false, 0, ""},
      {"already registered, with blanks", {.body = " 69\r\n"}, false, 69, ""},
      {"a refusal", {.body = "17"}, false, 17, ""},
      {"a code whatever the status", {.status = 500, .body = "42"}, false, 42, ""},
      {"an HTML error page",
       {.status = 500, .contentType = "text/html", .body = "<html><body>Erro interno\r\n</body></html>"},
       false,
       -1,
       "'<html><body>Erro interno  </body></html>' is not a valid integer value"},
      {"an empty body", {.body = ""}, false, -1, "'' is not a valid integer value"},
      {"a number beyond 32 bits", {.body = "4294967296"}, false, -1, "is not a valid integer value"},
      {"a closed connection", FakeAnswer::close(), false, -1, "broken answer from "},
      {"a stall", FakeAnswer::stall(), false, -1, "time-out with "},
      {"a closed port", {}, true, -1, "no connection to "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    gateway.script(kPath, k.answer);
    const auto start = std::chrono::steady_clock::now();
    const TBradesco b(slip(gatewayAt(k.gatewayClosed ? closed.address() : gateway.address())));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000 + 1500));
    EXPECT_EQ(b.cErro(), k.cErro);
    if (k.mErroHas.empty())
      EXPECT_EQ(b.mErro(), "");
    else
      EXPECT_NE(b.mErro().find(k.mErroHas), std::string::npos) << b.mErro();
    EXPECT_EQ(b.JsonSaida(), "");
    EXPECT_EQ(b.mErro().find("senha-do-pfx"), std::string::npos);
  }
  EXPECT_EQ(gateway.unscripted(), 0);
  for (const auto& r : gateway.requests()) EXPECT_EQ(r.body.find("senha-do-pfx"), std::string::npos);
}

TEST(TBradesco, AGatewayThatIsNotSetOrCannotProveItselfIsNotCalled) {
  FakeBank stranger({.certificate = test::ServerCertificate::Untrusted});
  stranger.script(kPath, {.body = "0"});
  const TBradesco refused(slip(gatewayAt(stranger.address())));
  EXPECT_EQ(refused.cErro(), -1);
  EXPECT_NE(refused.mErro().find("TLS with https://127.0.0.1:"), std::string::npos) << refused.mErro();
  EXPECT_TRUE(stranger.requests().empty());

  const TBradesco unset(slip(gatewayAt("")));
  EXPECT_EQ(unset.cErro(), -1);
  EXPECT_EQ(unset.mErro(), "the address of the Bradesco signing gateway is not set");
}

}  // namespace
}  // namespace apit8::slips
