// Santander registration against an HTTPS fake of the ticket and title services that requires a
// client certificate: the ticket request byte for byte, the title request, the certificate the
// account names, and the outcome of every kind of answer or failure.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/format/IniFile.h"
#include "platform/http/Soap.h"
#include "slips/uSantander.h"
#include "support/BankRules.h"
#include "support/FakeBank.h"

namespace apit8::slips {
namespace {

namespace soap = http::soap;
using test::ClientAuth;
using test::FakeAnswer;
using test::FakeBank;
using test::ServerCertificate;
using test::TestCertificates;

constexpr const char* kTicketPath = "/dl-ticket-services/TicketEndpointService";
constexpr const char* kTitlePath = "/ymbsrv/CobrancaV3EndpointService";
constexpr const char* kTicketNamespace = "urn:exemplo:ticket";
constexpr const char* kTitleNamespace = "urn:exemplo:cobranca-v3";

FakeAnswer xml(std::string body, int status = 200) {
  return {.status = status, .contentType = "text/xml; charset=utf-8", .body = std::move(body)};
}

// The ticket service's answer, laid out with blanks and line breaks between its elements.
FakeAnswer ticketAnswer(const std::string& ticket) {
  return xml(
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">\n <soapenv:Body>\n"
      "  <dlwmin:createResponse xmlns:dlwmin=\"urn:exemplo:ticket\">\n   <TicketResponse>\n"
      "    <retCode>0</retCode>\n    <ticket>" +
      ticket + "</ticket>\n   </TicketResponse>\n  </dlwmin:createResponse>\n </soapenv:Body>\n</soapenv:Envelope>");
}

FakeAnswer titleAnswer(const std::string& situacao, const std::string& descricao) {
  return xml(
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<ns2:registraTituloResponse xmlns:ns2=\"urn:exemplo:cobranca-v3\"><return><descricaoErro>" +
      descricao + "</descricaoErro><situacao>" + situacao +
      "</situacao><titulo><nossoNumero>000000123456</nossoNumero></titulo></return></ns2:registraTituloResponse>"
      "</soap:Body></soap:Envelope>");
}

FakeAnswer fault(const std::string& text) {
  return xml(
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
      "<faultcode>soap:Server</faultcode><faultstring>" +
          text + "</faultstring></soap:Fault></soap:Body></soap:Envelope>",
      500);
}

std::string entry(const std::string& key, const std::string& value) {
  return "<entry><key>" + key + "</key><value>" + value + "</value></entry>";
}

// A bank with both services, a folder holding the two test certificates (B's file first by
// name), and the account's settings.
class Santander : public ::testing::Test {
 protected:
  void SetUp() override {
    bank_ = std::make_unique<FakeBank>(test::FakeBankOptions{.clientAuth = ClientAuth::Required});
  }

  static void SetUpTestSuite() {
    folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("apit8-santander-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*folder_);
    std::filesystem::permissions(*folder_, std::filesystem::perms::owner_all);
    std::filesystem::copy_file(TestCertificates::clientB().pkcs12File, *folder_ / "a-escola.p12");
    std::filesystem::copy_file(TestCertificates::clientA().pkcs12File, *folder_ / "b-escola.pfx");
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*folder_);
    delete folder_;
  }

  SlipSettings settings(const std::string& address) const {
    SlipSettings s;
    s.santanderTicketURL = address + kTicketPath;
    s.santanderTicketNamespace = kTicketNamespace;
    s.santanderTitleURL = address + kTitlePath;
    s.santanderTitleNamespace = kTitleNamespace;
    s.caFile = TestCertificates::get().caFile;
    s.connectTimeout = std::chrono::seconds(2);
    s.readTimeout = std::chrono::seconds(1);
    s.certificateFolder = *folder_;
    s.certificatePassword = TestCertificates::clientA().pkcs12Password;
    s.now = [] { return format::EncodeDate(2025, 3, 1) + 0.75; };
    return s;
  }

  // A full request, set in the order the slip payment sets it; the account is 12.
  TCobranca slip(SlipSettings s, const SettingsStore* store, TArrayOfCobrancaDesconto discounts = {}) const {
    TCobranca c(std::move(s));
    c.setIniFile(store);
    c.setId(12);
    c.setTeste(true);
    c.setBanco("033");
    c.setAgencia("3344");
    c.setConta("55667");
    c.setPagadorCpfCnpj("123.456.789-01");
    c.setNNro("000000123456");
    c.setSeuNumero("98765");
    c.setPagadorNome("José & Filhos");
    c.setPagadorEndereco("Rua São João, 10");
    c.setPagadorCEP("12345-678");
    c.setPagadorBairro("Vila <A>");
    c.setPagadorMunicipio("São Paulo");
    c.setPagadorUF("SP");
    c.setDtMulta(Day::of(2025, 3, 12));
    c.setDtVenc(Day::of(2025, 3, 10));
    c.setValTitulo(Currency::fromCents(15000));
    c.setpcJuros(0.033f);
    c.setpcMulta(2);
    c.setBeneficiarioNome("Educação Infantil Ñandú");
    c.setConvenio("000123456");
    c.setBeneficiarioCNPJ("12345678000195");
    c.setDiasParaDevolucao(30);
    c.setDesconto(std::move(discounts));
    return c;
  }

  // The account's section is "12"; the section of `Section` names other values, which must not
  // be read.
  static SettingsStore store(const std::string& cn) {
    return SettingsStore(format::IniFile::parse("[12-3344/55667]\nCN=apiT8 client B\nCD-EST=9999\n[12]\nCN=" + cn +
                                                "\nCD-EST=\" 0042 \"\n"));
  }

  void scriptSuccess() {
    bank_->script(kTicketPath, ticketAnswer("TK-7f3a&amp;9"));
    bank_->script(kTitlePath, titleAnswer("00", "00000 - Titulo registrado"));
  }

  // The dto children of the title request the fake saw, as name and text.
  std::vector<std::pair<std::string, std::string>> titleFields(std::size_t i = 0) const {
    const auto seen = bank_->requests(kTitlePath);
    EXPECT_GT(seen.size(), i);
    if (seen.size() <= i) return {};
    const soap::Element operation = soap::bodyElement(seen[i].body);
    EXPECT_EQ(operation.localName, "registraTitulo");
    EXPECT_EQ(operation.namespaceURI, kTitleNamespace);
    const soap::Element* dto = operation.child("dto");
    EXPECT_NE(dto, nullptr);
    if (!dto) return {};
    EXPECT_EQ(dto->namespaceURI, "");
    std::vector<std::pair<std::string, std::string>> out;
    for (const soap::Element& f : dto->children) {
      EXPECT_EQ(f.namespaceURI, "") << f.localName;
      out.emplace_back(f.localName, f.text);
    }
    return out;
  }

  std::unique_ptr<FakeBank> bank_;
  static std::filesystem::path* folder_;
};

std::filesystem::path* Santander::folder_ = nullptr;

TEST_F(Santander, TheTicketRequestIsTheEnvelopeByteForByteWithTheDiscountsInTheBanksOrder) {
  scriptSuccess();
  const SettingsStore account = store("apiT8 client A");
  const TCobrancaDesconto first(Day::of(2025, 3, 5), Currency::fromCents(1000));
  const TCobrancaDesconto second(Day::of(2025, 3, 7), Currency::fromCents(500));
  const TCobrancaDesconto third(Day::of(2025, 3, 8), Currency::fromCents(250));
  const TCobrancaDesconto none;
  const TCobrancaDesconto negative(Day::of(2025, 3, 9), Currency::fromCents(-100));
  auto e1Of = [](const TCobrancaDesconto& d) {
    return entry("TITULO.VL-DESC", cents(d.Valor())) + entry("TITULO.DT-LIMI-DESC", compactDate(d.Data()));
  };
  const std::string e1 = e1Of(first);
  const std::string e2 = entry("TITULO.VL-DESC2", "500") + entry("TITULO.DT-LIMI-DESC2", "07032025");
  const std::string e3 = entry("TITULO.VL-DESC3", "250") + entry("TITULO.DT-LIMI-DESC3", "08032025");
  struct Case {
    const char* name;
    TArrayOfCobrancaDesconto discounts;
    std::string tpDesc, entries;  // the bank's type: 1 a fixed amount until the date, 0 none
  };
  for (const Case& c : {Case{"only the second: sent as the first", {none, second, none}, "1", e1Of(second)},
                        Case{"only the third: sent as the first", {none, none, third}, "1", e1Of(third)},
                        Case{"all three", {first, second, third}, "1", e1 + e2 + e3},
                        Case{"all three out of order: sent in order", {third, first, second}, "1", e1 + e2 + e3},
                        Case{"none, one of them below zero", {negative, none, none}, "0", ""}}) {
    SCOPED_TRACE(c.name);
    const TSantander s(slip(settings(bank_->address()), &account, c.discounts));
    EXPECT_EQ(s.cErro(), 0) << s.mErro();
    const std::string expected =
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:impl=\"urn:exemplo:ticket\"><soapenv:Header/><soapenv:Body><impl:create><TicketRequest><dados>"
        "<entry><key>CONVENIO.COD-BANCO</key><value>0033</value></entry>" +
        entry("CONVENIO.COD-CONVENIO", "000123456") + entry("PAGADOR.TP-DOC", "01") +
        entry("PAGADOR.NUM-DOC", "12345678901") + entry("PAGADOR.NOME", "Jose &amp; Filhos") +
        entry("PAGADOR.ENDER", "Rua Sao Joao 10") + entry("PAGADOR.BAIRRO", "Vila &lt;A&gt;") +
        entry("PAGADOR.CIDADE", "Sao Paulo") + entry("PAGADOR.UF", "SP") + entry("PAGADOR.CEP", "12345678") +
        entry("TITULO.NOSSO-NUMERO", "000000123456") + entry("TITULO.SEU-NUMERO", "98765") +
        entry("TITULO.DT-VENCTO", "10032025") + entry("TITULO.DT-EMISSAO", "01032025") + entry("TITULO.ESPECIE", "02") +
        entry("TITULO.VL-NOMINAL", "15000") + entry("TITULO.PC-MULTA", "200") + entry("TITULO.QT-DIAS-MULTA", "2") +
        entry("TITULO.PC-JURO", "003") + entry("TITULO.TP-DESC", c.tpDesc) + c.entries +
        entry("TITULO.QT-DIAS-BAIXA", "30") + entry("TITULO.TP-DOC-AVALISTA", "02") +
        entry("TITULO.NUM-DOC-AVALISTA", "12345678000195") + entry("TITULO.NOME-AVALISTA", "Educação Infantil Ñandú") +
        "</dados><expiracao>100</expiracao><sistema>YMB</sistema></TicketRequest></impl:create></soapenv:Body>"
        "</soapenv:Envelope>";
    const auto seen = bank_->requests(kTicketPath);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().body, expected);
    EXPECT_EQ(test::banks::santanderTicketProblems(test::banks::santanderEntries(seen.back().body)),
              std::vector<std::string>{});
    EXPECT_EQ(seen.back().header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(seen.back().header("Accept"), "*/*");
  }
}

TEST_F(Santander, PayerTextsAreCutToTheBanksLengthsAndAFineWithoutItsDayGoesAsNone) {
  scriptSuccess();
  const SettingsStore account = store("apiT8 client A");
  TCobranca cob = slip(settings(bank_->address()), &account);
  cob.setPagadorNome(std::string(45, 'N'));
  cob.setPagadorEndereco(std::string(44, 'E'));
  cob.setPagadorBairro(std::string(33, 'B'));
  cob.setPagadorMunicipio("São José dos Campos do Norte");
  cob.setDtMulta(Day{});
  const TSantander s(cob);
  EXPECT_EQ(s.cErro(), 0) << s.mErro();
  const auto seen = bank_->requests(kTicketPath);
  ASSERT_EQ(seen.size(), 1u);
  const test::banks::Entries entries = test::banks::santanderEntries(seen[0].body);
  EXPECT_EQ(test::banks::santanderTicketProblems(entries), std::vector<std::string>{});
  auto value = [&](const std::string& key) {
    for (const auto& [k, v] : entries)
      if (k == key) return v;
    return std::string("(absent)");
  };
  EXPECT_EQ(value("PAGADOR.NOME"), std::string(40, 'N'));
  EXPECT_EQ(value("PAGADOR.ENDER"), std::string(40, 'E'));
  EXPECT_EQ(value("PAGADOR.BAIRRO"), std::string(30, 'B'));
  EXPECT_EQ(value("PAGADOR.CIDADE"), "Sao Jose dos Campos ");  // 20 characters
  EXPECT_EQ(value("TITULO.PC-MULTA"), "000");
  EXPECT_EQ(value("TITULO.QT-DIAS-MULTA"), "0");
  EXPECT_EQ(value("TITULO.PC-JURO"), "003");  // interest stays
}

TEST_F(Santander, TheTitleRequestCarriesTheIssuedTicketAndTheEnvironmentMarkersByTeste) {
  scriptSuccess();
  const SettingsStore account = store("apiT8 client A");
  struct Case {
    const char* name;
    bool teste;
    std::string environment, prefix;  // of the settings; "" keeps the defaults
    std::string tpAmbiente, nsu;
  };
  for (const Case& c :
       {Case{"test", true, "", "", "T", "TST98765"}, Case{"production by default", false, "", "", "P", "98765"},
        Case{"production as set", false, "H", "HML", "H", "HML98765"},
        Case{"test whatever is set", true, "H", "HML", "T", "TST98765"}}) {
    SCOPED_TRACE(c.name);
    SlipSettings s = settings(bank_->address());
    if (!c.environment.empty()) s.santanderEnvironment = c.environment;
    s.santanderNsuPrefix = c.prefix;
    TCobranca cob = slip(s, &account);
    cob.setTeste(c.teste);
    const TSantander santander(cob);
    EXPECT_EQ(santander.cErro(), 0) << santander.mErro();
    EXPECT_EQ(santander.mErro(), "00000 - Titulo registrado");
    const std::vector<std::pair<std::string, std::string>> expected{{"dtNsu", "01032025"},
                                                                    {"estacao", "0042"},
                                                                    {"nsu", c.nsu},
                                                                    {"ticket", "TK-7f3a&9"},
                                                                    {"tpAmbiente", c.tpAmbiente}};
    EXPECT_EQ(titleFields(bank_->requests(kTitlePath).size() - 1), expected);
  }
  for (const auto& r : bank_->requests(kTitlePath)) EXPECT_EQ(r.header("SOAPAction"), "");
}

TEST_F(Santander, BothCallsPresentTheCertificateTheAccountNames) {
  scriptSuccess();
  struct Case {
    const char* name;
    std::string cn;
    std::string seen;  // "" for no call at all
  };
  for (const Case& c :
       {Case{"A by name", "apiT8 client A", "apiT8 client A"}, Case{"B by name", "  apiT8 client B ", "apiT8 client B"},
        Case{"none named: the first file", "", "apiT8 client B"}, Case{"an unknown name", "apiT8 client C", ""}}) {
    SCOPED_TRACE(c.name);
    const std::size_t before = bank_->requests().size();
    const SettingsStore account = store(c.cn);
    const TSantander s(slip(settings(bank_->address()), &account));
    const auto all = bank_->requests();
    const std::vector<test::FakeRequest> seen(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    if (c.seen.empty()) {
      EXPECT_EQ(s.cErro(), -1);
      EXPECT_NE(s.mErro().find("no client certificate named 'apiT8 client C'"), std::string::npos) << s.mErro();
      EXPECT_TRUE(seen.empty());
      continue;
    }
    EXPECT_EQ(s.cErro(), 0) << s.mErro();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, kTicketPath);
    EXPECT_EQ(seen[1].path, kTitlePath);
    for (const auto& r : seen) EXPECT_EQ(r.clientCN, c.seen);
  }
}

TEST_F(Santander, EachAnswerOrFailureGivesItsOutcome) {
  struct Case {
    const char* name;
    ServerCertificate server;
    FakeAnswer ticket, title;
    int cErro;
    std::string mErro;  // the whole text, or a part of it when `exact` is false
    bool exact;
    std::size_t titleCalls;
  };
  const FakeAnswer ok = ticketAnswer("TK-1");
  for (const Case& c : {
           Case{"registered", ServerCertificate::Trusted, ok, titleAnswer("00", "00000 - Titulo registrado"), 0,
                "00000 - Titulo registrado", true, 1},
           Case{"refused with a code", ServerCertificate::Trusted, ok, titleAnswer("20", "TITULO JA CADASTRADO"), 20,
                "TITULO JA CADASTRADO", true, 1},
           Case{"an empty situacao", ServerCertificate::Trusted, ok, titleAnswer("", "ERRO"), -1,
                "'' is not a valid integer value", true, 1},
           Case{"a ticket fault", ServerCertificate::Trusted, fault("Convenio invalido"), titleAnswer("00", ""), -1,
                "Convenio invalido", true, 0},
           Case{"a ticket refused: the ticket service's message, no title call", ServerCertificate::Trusted,
                test::banks::santanderTicketRefusal(3, "CONVENIO NAO ENCONTRADO", kTicketNamespace),
                titleAnswer("00", ""), -1, "CONVENIO NAO ENCONTRADO", true, 0},
           Case{"a ticket refused without a message", ServerCertificate::Trusted,
                xml("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><r><TicketResponse>"
                    "<retCode>3</retCode><ticket>TK-9</ticket></TicketResponse></r></s:Body></s:Envelope>"),
                titleAnswer("00", ""), -1, "the ticket service refused the slip's data (retCode 3)", true, 0},
           Case{"a ticket answer of retCode 0 without a ticket", ServerCertificate::Trusted,
                xml("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><r><TicketResponse>"
                    "<retCode>0</retCode></TicketResponse></r></s:Body></s:Envelope>"),
                titleAnswer("00", ""), -1, "the ticket service's answer holds no ticket", true, 0},
           Case{"a ticket answer read by its names, not its positions", ServerCertificate::Trusted,
                xml("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><r><TicketResponse>"
                    "<ticket>TK-2</ticket><message/><retCode>0</retCode></TicketResponse></r></s:Body></s:Envelope>"),
                titleAnswer("00", "ok"), 0, "ok", true, 1},
           Case{"a ticket status of 403", ServerCertificate::Trusted, xml("<erro/>", 403), titleAnswer("00", ""), -1,
                "answered 403", false, 0},
           Case{"a title fault", ServerCertificate::Trusted, ok, fault("Ticket expirado"), -1, "Ticket expirado", true,
                1},
           Case{"a ticket stall", ServerCertificate::Trusted, FakeAnswer::stall(), titleAnswer("00", ""), -1,
                "time-out", false, 0},
           Case{"a title stall", ServerCertificate::Trusted, ok, FakeAnswer::stall(), -1, "time-out", false, 1},
           Case{"a server from an unknown CA", ServerCertificate::Untrusted, ok, titleAnswer("00", ""), -1,
                "the server's certificate is refused", false, 0},
       }) {
    SCOPED_TRACE(c.name);
    FakeBank bank({.certificate = c.server, .clientAuth = ClientAuth::Required});
    bank.script(kTicketPath, c.ticket);
    bank.script(kTitlePath, c.title);
    const SettingsStore account = store("apiT8 client A");
    const TSantander s(slip(settings(bank.address()), &account));
    EXPECT_EQ(s.cErro(), c.cErro);
    if (c.exact)
      EXPECT_EQ(s.mErro(), c.mErro);
    else
      EXPECT_NE(s.mErro().find(c.mErro), std::string::npos) << s.mErro();
    EXPECT_EQ(s.mErro().find(TestCertificates::clientA().pkcs12Password), std::string::npos);
    EXPECT_EQ(bank.requests(kTitlePath).size(), c.titleCalls);
  }
}

TEST_F(Santander, WithoutASettingsStoreNothingIsSentAndTheConstructorRaises) {
  scriptSuccess();
  EXPECT_THROW(TSantander{slip(settings(bank_->address()), nullptr)}, std::runtime_error);
  EXPECT_TRUE(bank_->requests().empty());
}

TEST(SlipSettings, TheCertificatesAndSantandersMarkersFromSlips) {
  const std::map<std::string, std::string> slips{
      {"CertificateFolder", " /srv/certificados "},
      {"CertificatePassword", " senha com brancos "},
      {"SantanderNsuPrefix", "PRD"},
  };
  const SlipSettings s = SlipSettings::read([&](std::string_view section, std::string_view key) {
    const auto it = slips.find(std::string(key));
    return section == "Slips" && it != slips.end() ? it->second : std::string();
  });
  EXPECT_EQ(s.certificateFolder, "/srv/certificados");
  EXPECT_EQ(s.certificatePassword, " senha com brancos ");  // a password is taken as it stands
  EXPECT_EQ(s.santanderEnvironment, "P");                   // not set: production
  EXPECT_EQ(s.santanderNsuPrefix, "PRD");
}

}  // namespace
}  // namespace apit8::slips
