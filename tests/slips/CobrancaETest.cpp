// The dispatcher against one HTTPS fake per bank: each code reaches its bank's fake and no other,
// the outcome follows the bank's own rule, and what a bank class raises passes through.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/format/IniFile.h"
#include "platform/http/Client.h"
#include "slips/TempFolder.h"
#include "slips/uCobrancaE.h"
#include "support/FakeBank.h"

namespace apit8::slips {
namespace {

using test::ClientAuth;
using test::FakeAnswer;
using test::FakeBank;
using test::TestCertificates;

constexpr const char* kBradesco = "/bradesco/assinaturaPKCS7PHP.php";
constexpr const char* kBBToken = "/oauth/token";
constexpr const char* kBBSlip = "/cobrancas/v2/boletos";
constexpr const char* kTicket = "/dl-ticket-services/TicketEndpointService";
constexpr const char* kTitle = "/ymbsrv/CobrancaV3EndpointService";
constexpr const char* kCaixa = "/sibar/ManutencaoCobrancaBancaria/Boleto/Externo";

FakeAnswer body(std::string text, int status = 200, std::string type = "text/xml; charset=utf-8") {
  return {.status = status, .contentType = std::move(type), .body = std::move(text)};
}

std::string envelope(const std::string& inside) {
  return "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>" + inside +
         "</e:Body></e:Envelope>";
}

FakeAnswer bbAnswer(int status, std::string json) { return body(std::move(json), status, "application/json"); }
FakeAnswer bbErro(const std::string& codigo, const std::string& mensagem) {
  return bbAnswer(400, R"({"erros":[{"codigo":")" + codigo + R"(","mensagem":")" + mensagem + R"("}]})");
}
FakeAnswer santanderTitle(const std::string& situacao, const std::string& descricao) {
  return body(envelope("<t:registraTituloResponse xmlns:t=\"urn:t\"><return><descricaoErro>" + descricao +
                       "</descricaoErro><situacao>" + situacao + "</situacao></return></t:registraTituloResponse>"));
}
FakeAnswer caixaAnswer(const std::string& codigo, const std::string& retorno) {
  return body(envelope("<c:SERVICO_SAIDA xmlns:c=\"urn:c\"><DADOS><CONTROLE_NEGOCIAL><COD_RETORNO>" + codigo +
                       "</COD_RETORNO><MENSAGENS><RETORNO>" + retorno +
                       "</RETORNO></MENSAGENS></CONTROLE_NEGOCIAL></DADOS></c:SERVICO_SAIDA>"));
}

enum Bank { Bradesco, BB, Caixa, Santander, None };

// The four banks, each on its own fake; Santander asks for the account's client certificate.
class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher()
      : santander_(test::FakeBankOptions{.clientAuth = ClientAuth::Required}),
        store_(format::IniFile::parse("[12-1234/567890]\nclient_id=cliente\nclient_secret=segredo\n"
                                      "gw-app-key=chave\n[12]\nCN=" +
                                      TestCertificates::clientA().commonName + "\nCD-EST=0042\n")) {
    std::filesystem::create_directories(certificates_.path());
    std::filesystem::copy_file(TestCertificates::clientA().pkcs12File, certificates_.path() / "escola.p12");
    bb_.script(kBBToken, body(R"({"access_token":"t","token_type":"Bearer","expires_in":600})", 200,
                              "application/json"));
    santander_.script(kTicket, body(envelope("<k:createResponse xmlns:k=\"urn:k\"><TicketResponse><retCode>0</retCode>"
                                             "<ticket>TK-1</ticket></TicketResponse></k:createResponse>")));
  }

  SlipSettings settings() const {
    SlipSettings s;
    s.bradescoGatewayURL = bradesco_.address();
    s.bradescoClubCode = "7654321";
    s.bbApiURL = bb_.address() + "/cobrancas/v2";
    s.bbTokenURL = bb_.address() + kBBToken;
    s.caixaServiceURL = caixa_.address() + kCaixa;
    s.caixaSibarNamespace = "urn:sibar";
    s.caixaExternalNamespace = "urn:c";
    s.santanderTicketURL = santander_.address() + kTicket;
    s.santanderTicketNamespace = "urn:k";
    s.santanderTitleURL = santander_.address() + kTitle;
    s.santanderTitleNamespace = "urn:t";
    s.certificateFolder = certificates_.path();
    s.certificatePassword = TestCertificates::clientA().pkcs12Password;
    s.caFile = TestCertificates::get().caFile;
    s.connectTimeout = std::chrono::seconds(2);
    s.readTimeout = std::chrono::seconds(2);
    s.copyRoot = copies_.path();
    s.now = [] { return format::EncodeDate(2025, 3, 1) + 0.75; };
    return s;
  }

  // A request of account 12 for the bank code, set in the order the slip payment sets it.
  TCobranca slip(const std::string& banco, const SettingsStore* store, std::string convenio = "200656") const {
    TCobranca c(settings());
    c.setIniFile(store);
    c.setId(12);
    c.setTeste(false);
    c.setBanco(banco);
    c.setAgencia("1234");
    c.setConta("567890");
    c.setPagadorCpfCnpj("12345678901");
    c.setNNro("14000000000000123");
    c.setSeuNumero("98765");
    c.setPagadorNome("Maria Souza");
    c.setPagadorEndereco("Rua A 10");
    c.setPagadorCEP("12345678");
    c.setPagadorBairro("Centro");
    c.setPagadorMunicipio("Salvador");
    c.setPagadorUF("BA");
    c.setDtMulta(Day::of(2025, 3, 11));
    c.setDtVenc(Day::of(2025, 3, 10));
    c.setValTitulo(Currency::fromCents(15000));
    c.setBeneficiarioNome("Escola");
    c.setConvenio(std::move(convenio));
    c.setBeneficiarioCNPJ("12345678000195");
    c.setDiasParaDevolucao(30);
    c.setDesconto({TCobrancaDesconto(), TCobrancaDesconto(), TCobrancaDesconto()});
    c.setCarteira("17");
    c.setVariacao("35");
    return c;
  }

  // How many requests each bank's fake received.
  std::vector<std::size_t> seen() const {
    return {bradesco_.requests().size(), bb_.requests(kBBSlip).size(), caixa_.requests().size(),
            santander_.requests(kTitle).size()};
  }

  FakeBank bradesco_, bb_, caixa_;
  FakeBank santander_;
  test::TempFolder certificates_, copies_;
  SettingsStore store_;
};

TEST_F(Dispatcher, EachCodeReachesItsBankAndTheOutcomeFollowsThatBanksRule) {
  struct Case {
    const char* name;
    std::string banco;
    Bank bank;
    FakeAnswer answer;  // of the bank's registration call
    std::int32_t cErro;
    std::string mErro;  // Caixa and Santander: a part of it
    bool registrou;
    bool keepsAnswer;  // StrSaida is the answer body; else empty
  };
  const std::vector<Case> cases = {
      {"Bradesco 0", "237", Bradesco, body("0"), 0, "", true, false},
      {"Bradesco 69, registered before", "237", Bradesco, body("69"), 69, "", true, false},
      {"Bradesco refusing", "237", Bradesco, body("5"), 5, "", false, false},
      {"BB without erros", "001", BB, bbAnswer(201, R"({"numero":"14000000000000123"})"), -1, "", true, true},
      {"BB already registered", "001", BB, bbErro("4874915", "Ja existe"), 4874915, "Ja existe", true, true},
      {"BB already registered, in its other form", "001", BB,
       bbAnswer(400, R"({"erros":[{"codigoMensagem":"4874915","textoMensagem":"Ja existe"}]})"), 4874915,
       "Ja existe", true, true},
      {"BB 4874, a part of the listed code", "001", BB, bbErro("4874", "X"), 4874, "X", false, true},
      {"BB 15, a part of the listed code", "001", BB, bbErro("15", "Y"), 15, "Y", false, true},
      {"Caixa accepting", "104", Caixa, caixaAnswer("0", "(0) OK"), 0, "(0) OK", true, true},
      {"Caixa refusing", "104", Caixa, caixaAnswer("3", "(3) NAO"), 3, "(3) NAO", false, true},
      {"Caixa 38, registered before", "104", Caixa,
       caixaAnswer("38", "(38) NOSSO NUMERO JA CADASTRADO PARA O BENEFICIARIO"), 38,
       "(38) NOSSO NUMERO JA CADASTRADO PARA O BENEFICIARIO", true, true},
      {"Caixa 39, no code of a registered title", "104", Caixa, caixaAnswer("39", "(39) X"), 39, "(39) X", false,
       true},
      {"Santander 00", "033", Santander, santanderTitle("00", "Registrado"), 0, "Registrado", true, false},
      {"Santander 20", "033", Santander, santanderTitle("20", "Recusado"), 20, "Recusado", false, false},
      {"a code of no bank", "999", None, {}, -1, "", false, false},
      {"an empty code", "", None, {}, -1, "", false, false},
      {"a code inside another", "2370", None, {}, -1, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bank == Bradesco) bradesco_.script(kBradesco, c.answer);
    if (c.bank == BB) bb_.script(kBBSlip, c.answer);
    if (c.bank == Caixa) caixa_.script(kCaixa, c.answer);
    if (c.bank == Santander) santander_.script(kTitle, c.answer);
    const std::vector<std::size_t> before = seen();
    const TCobrancaE e(slip(c.banco, &store_));
    const std::vector<std::size_t> after = seen();
    for (int b = Bradesco; b < None; ++b) EXPECT_EQ(after[b] - before[b], b == c.bank ? 1u : 0u) << "bank " << b;
    EXPECT_EQ(e.cErro(), c.cErro);
    if (c.bank == Caixa || c.bank == Santander)
      EXPECT_NE(e.mErro().find(c.mErro), std::string::npos) << e.mErro();
    else
      EXPECT_EQ(e.mErro(), c.mErro);
    EXPECT_EQ(e.Registrou(), c.registrou);
    EXPECT_EQ(e.StrSaida(), c.keepsAnswer ? c.answer.body : "");
  }
}

TEST(DispatcherCodes, OnlyTheListedCodeMeansRegisteredAtBancoDoBrasil) {
  EXPECT_TRUE(TCobrancaE::BBJaRegistrado(4874915));
  for (std::int32_t part : {4874, 15, 874915, 487491, -1, 0}) EXPECT_FALSE(TCobrancaE::BBJaRegistrado(part)) << part;
}

TEST_F(Dispatcher, WhatBradescoAndSantanderCatchIsAnOutcome) {
  test::ClosedPort closed;
  {
    SlipSettings gone = settings();
    gone.bradescoGatewayURL = closed.address();
    TCobranca g(gone);
    g.setBanco("237");
    g.setDesconto({TCobrancaDesconto(), TCobrancaDesconto(), TCobrancaDesconto()});
    const TCobrancaE e(g);
    EXPECT_EQ(e.cErro(), -1);
    EXPECT_FALSE(e.mErro().empty());
    EXPECT_FALSE(e.Registrou());
  }
  {
    // An account whose certificate is not in the folder: caught by Santander.
    const SettingsStore other(format::IniFile::parse("[12]\nCN=no such certificate\nCD-EST=1\n"));
    const TCobrancaE e(slip("033", &other));
    EXPECT_EQ(e.cErro(), -1);
    EXPECT_FALSE(e.mErro().empty());
    EXPECT_FALSE(e.Registrou());
    EXPECT_TRUE(santander_.requests().empty());
  }
}

TEST_F(Dispatcher, WhatBancoDoBrasilAndCaixaRaisePassesThrough) {
  // Banco do Brasil without the account's store, Caixa with a covenant that is no number: both
  // raise before anything is sent.
  EXPECT_ANY_THROW(TCobrancaE e(slip("001", nullptr)));
  EXPECT_THROW(TCobrancaE e(slip("104", &store_, "20065A")), format::EConvertError);
  // An unreachable slip API.
  test::ClosedPort closed;
  SlipSettings gone = settings();
  gone.caixaServiceURL = closed.address() + kCaixa;
  TCobranca c(gone);
  c.setBanco("104");
  c.setConvenio("200656");
  c.setNNro("1");
  c.setBeneficiarioCNPJ("12345678000195");
  c.setDesconto({TCobrancaDesconto(), TCobrancaDesconto(), TCobrancaDesconto()});
  EXPECT_THROW(TCobrancaE e(c), http::Error);
  EXPECT_TRUE(bb_.requests(kBBSlip).empty());
  EXPECT_TRUE(caixa_.requests().empty());
}

}  // namespace
}  // namespace apit8::slips
