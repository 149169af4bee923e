// Caixa registration: the authentication hash, and the whole registration against an HTTPS fake
// of the SIBAR slip service that validates the request against the bank's schema, recomputes the
// hash from the title it receives and refuses a request that fails either: the request, the
// outcome of each kind of answer, what raises, and the copies.
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/Soap.h"
#include "slips/SlipCopies.h"
#include "slips/TempFolder.h"
#include "slips/uCEF.h"
#include "support/BankRules.h"
#include "support/FakeBank.h"

namespace apit8::slips {
namespace {

namespace fs = std::filesystem;
namespace soap = http::soap;
using test::FakeAnswer;
using test::FakeBank;
using test::FakeRequest;
using test::fileBytes;
using test::ServerCertificate;
using test::TestCertificates;
namespace banks = test::banks;

// The path is appended to the fake's address to form the service URL, and it also picks the
// recorded requests out of the fake. The two namespaces below go both into the client's settings
// and into the fake's rules, so one constant has to serve both sides.
constexpr const char* kPath = "/sibar/ManutencaoCobrancaBancaria/Boleto/Externo";
constexpr const char* kExternal = "http://caixa.exemplo/sibar/manutencao_cobranca_bancaria/boleto/externo";
constexpr const char* kSibar = "http://caixa.exemplo/sibar";
constexpr const char* kCnpj = "12345678000195";
// Seventeen digits, the full width of the title number in the hash text, so it goes in without
// padding.
constexpr const char* kNNro = "14000000000000123";

// ---------------------------------------------------------------------------------------------
// The hash

TCobranca hashSlip(const std::string& convenio, const std::string& nnro, Day due, Currency value,
                   const std::string& cnpj) {
  // Default settings are enough here: the hash text is built from the five title fields set below,
  // and nothing is sent.
  TCobranca c{SlipSettings{}};
  c.setConvenio(convenio);
  c.setNNro(nnro);
  c.setDtVenc(due);
  c.setValTitulo(value);
  c.setBeneficiarioCNPJ(cnpj);
  return c;
}

TEST(CaixaHash, TheBanksPublishedVectorGivesItsTextAndHash) {
  const TCobranca c = hashSlip("200656", "0", Day::of(2017, 8, 30), Currency::fromCents(1000), "00732159000109");
  // The text is a plain run of fixed-width parts, 7 + 17 + 8 + 15 + 14 = 61 characters: covenant
  // 0200656, seventeen zeros for title number 0, due date 30082017 as day, month and year,
  // 000000000001000 for 10.00 in cents, then the CNPJ.
  EXPECT_EQ(TCEF::HashText(c), "0200656000000000000000003008201700000000000100000732159000109");
  EXPECT_EQ(TCEF::HashAutenticacao(TCEF::HashText(c)), "LvWr1op5Ayibn6jsCQ3/2bW4KwThVAlLK5ftxABlq20=");
}

TEST(CaixaHash, EachPartIsPaddedOrKeptAsTheBankComposesIt) {
  // The expected text is written part by part in the cases, one literal for each of covenant,
  // title number, due date, amount and CNPJ, so that a failure can be matched to its part.
  struct Case {
    const char* name;
    std::string convenio, nnro;
    Day due;
    Currency value;
    std::string cnpj, text;
  };
  // A one-digit day and month show that the date is padded: 5 March 2025 becomes 05032025.
  const Day due = Day::of(2025, 3, 5);
  // Widths are minimums for the covenant and the amount, so longer values pass uncut. A title
  // number above 2^53 would lose its last digit if it went through a double: 14000000000000001 has
  // no exact double. A raw Currency counts ten-thousandths: 1234565 is 123.4565, which is 12345.65
  // cents and goes out as 12346, and 123456789012345600 gives the 16 digits 1234567890123456.
  for (const Case& c : {
           Case{"a short covenant and title number", "123", "12", due, Currency::fromCents(15000), kCnpj,
                "0000123"
                "00000000000000012"
                "05032025"
                "000000000015000"
                "12345678000195"},
           Case{"a long covenant, a 17-digit title number above 2^53", "12345678", "14000000000000001", due,
                Currency::fromCents(1), kCnpj,
                "12345678"
                "14000000000000001"
                "05032025"
                "000000000000001"
                "12345678000195"},
           Case{"a title number of 18 digits with leading zeros padded anew", "200656", "000000000000000123", due,
                Currency{}, kCnpj,
                "0200656"
                "00000000000000123"
                "05032025"
                "000000000000000"
                "12345678000195"},
           Case{"an amount rounded to hundredths, halves away from zero", "200656", "1", due, Currency{1234565}, kCnpj,
                "0200656"
                "00000000000000001"
                "05032025"
                "000000000012346"
                "12345678000195"},
           Case{"an amount above 15 digits keeps them all", "200656", "1", due, Currency{123456789012345600}, kCnpj,
                "0200656"
                "00000000000000001"
                "05032025"
                "1234567890123456"
                "12345678000195"},
           Case{"a formatted CNPJ by its digits", "200656", "1", Day::of(2025, 12, 31), Currency::fromCents(1000),
                "12.345.678/0001-95",
                "0200656"
                "00000000000000001"
                "31122025"
                "000000000001000"
                "12345678000195"},
           Case{"a CNPJ stored without its leading zero gets it back", "200656", "1", Day::of(2025, 12, 31),
                Currency::fromCents(1000), "2345678000195",
                "0200656"
                "00000000000000001"
                "31122025"
                "000000000001000"
                "02345678000195"},
       }) {
    SCOPED_TRACE(c.name);
    const std::string text = TCEF::HashText(hashSlip(c.convenio, c.nnro, c.due, c.value, c.cnpj));
    EXPECT_EQ(text, c.text);
    const std::string hash = TCEF::HashAutenticacao(text);
    // A 32-byte digest takes 44 characters in Base64 and ends in exactly one '=', because 32
    // leaves two bytes over after ten groups of three. This checks the form for texts that have no
    // published hash.
    EXPECT_EQ(hash.size(), 44u);
    EXPECT_EQ(hash.back(), '=');
  }
}

TEST(CaixaHash, ACovenantOrTitleNumberThatIsNoIntegerRaises) {
  // 2147483648 is one past the largest 32-bit integer and 9223372036854775808 one past the largest
  // 64-bit one, so the covenant is held to the narrower range and the title number to the wider.
  // An empty covenant and a number with a dot fail as well, instead of being read as 0 or cut at
  // the dot.
  for (const auto& [convenio, nnro] : std::vector<std::pair<std::string, std::string>>{
           {"20065A", "1"}, {"", "1"}, {"2147483648", "1"}, {"200656", "14.000"}, {"200656", "9223372036854775808"}}) {
    SCOPED_TRACE(convenio + " / " + nnro);
    EXPECT_THROW(TCEF::HashText(hashSlip(convenio, nnro, Day::of(2025, 3, 5), Currency{}, kCnpj)),
                 format::EConvertError);
  }
}

// ---------------------------------------------------------------------------------------------
// The fake service

banks::CaixaRules rules(const std::string& cnpj = kCnpj) {
  // The CNPJ is the bank's own copy for recomputing the hash. Giving one that differs from the
  // slip's makes the hashes diverge.
  return {.externo = kExternal, .sibar = kSibar, .cnpj = cnpj};
}

// The body is sent as given, even when it is empty or no SOAP at all; the tests for unreadable
// answers depend on that.
FakeAnswer xml(std::string body, int status = 200) {
  return {.status = status, .contentType = "text/xml; charset=utf-8", .body = std::move(body)};
}

// The answer is built with the default rules, whatever CNPJ the service under test was given.
FakeAnswer control(const std::string& code, const std::vector<std::string>& messages) {
  return banks::caixaControl(code, messages, rules());
}

// The text goes into the XML without escaping, so callers must pass none of the markup characters.
// The status is a parameter because a fault is tested both with a 500 and with a 200.
FakeAnswer fault(const std::string& text, int status) {
  return xml(
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
      "<faultcode>soap:Server</faultcode><faultstring>" +
          text + "</faultstring></soap:Fault></soap:Body></soap:Envelope>",
      status);
}

// The SIBAR service on a fake of its own, holding the beneficiary's CNPJ as given.
class CaixaService {
 public:
  // The service is built on *bank_, so bank_ has to be declared before service_: members are
  // initialised in declaration order and destroyed in reverse, which keeps the fake alive as long
  // as the service that uses it.
  explicit CaixaService(test::FakeBankOptions options = {}, const std::string& cnpj = kCnpj)
      : bank_(std::make_unique<FakeBank>(options)), service_(*bank_, rules(cnpj)) {}

  // A queued answer is given only to a request that passes the fake's checks; one whose hash
  // diverges gets the refusal instead. Without a queued answer, an accepted request gets the
  // success control.
  void next(FakeAnswer a) { service_.next(std::move(a)); }
  FakeBank& bank() { return *bank_; }
  std::string address() const { return bank_->address(); }
  // An empty list is the sign that the fake accepted the document, so tests compare it with an
  // empty vector to see the reasons when it is not.
  std::vector<std::string> refusals() const { return service_.refusals(); }

 private:
  std::unique_ptr<FakeBank> bank_;
  banks::CaixaService service_;
};

// ---------------------------------------------------------------------------------------------
// The registration

struct Logged {
  // Guards the lines, which the log callback appends and the fixture reads.
  std::mutex mutex;
  std::vector<std::string> lines;
};

class Caixa : public ::testing::Test {
 protected:
  // The address decides which server a registration talks to; everything else is the same for each
  // test, and a test that needs a variation edits the returned copy.
  SlipSettings settings(const std::string& address) const {
    SlipSettings s;
    s.caixaServiceURL = address + kPath;
    s.caixaExternalNamespace = kExternal;
    s.caixaSibarNamespace = kSibar;
    // The client trusts the test CA through this file. The case with an untrusted certificate
    // relies on nothing else having changed for its TLS failure.
    s.caFile = TestCertificates::get().caFile;
    s.connectTimeout = std::chrono::seconds(2);
    // Kept short because the stall case waits it out in full.
    s.readTimeout = std::chrono::seconds(1);
    s.copyRoot = copies_.path();
    // A fixed clock makes the generated stamps comparable: DATA_HORA becomes 20250301140509 and
    // DATA_EMISSAO 2025-03-01.
    s.now = [] { return format::EncodeDate(2025, 3, 1) + format::EncodeTime(14, 5, 9, 0); };
    // The lambda holds the shared_ptr by value, so the log stays valid for any copy of the
    // settings, even one that outlives the fixture.
    s.log = [logged = logged_](const std::string& line) {
      std::lock_guard lock(logged->mutex);
      logged->lines.push_back(line);
    };
    return s;
  }

  // A full request, set in the order the slip payment sets it.
  static TCobranca slip(SlipSettings s) {
    // The values are chosen to hit the limits and conversions of the request: long names, accents,
    // punctuation, and both an amount and a rate for interest and fine. Tests change single fields
    // of this slip, so an edit here shifts many expected lists.
    TCobranca c(std::move(s));
    c.setId(7);
    c.setTeste(false);
    c.setBanco("104");
    c.setAgencia("1234");
    c.setConta("567890");
    c.setPagadorCpfCnpj("123.456.789-01");
    c.setNNro(kNNro);
    c.setSeuNumero("98765");
    // The limit of 40 counts characters, not bytes. The name goes out as "Maria Ñoño Bèrtolli de
    // Alcantara Mendonc", which is 40 characters but 43 bytes in UTF-8; â and ç are replaced,
    // while Ñ, ñ and è stay.
    c.setPagadorNome("Maria Ñoño Bèrtolli de Alcântara Mendonça");
    // The commas are dropped and the accents replaced before the cut to 40, so only the final 2 is
    // lost: "Rua Sao Joao 1000 apartamento 12 bloco B".
    c.setPagadorEndereco("Rua São João, 1000, apartamento 12 bloco B2");
    // The CEP is sent as a number: 01310-100 becomes 1310100, without its leading zero, and an
    // empty one becomes 0.
    c.setPagadorCEP("01310-100");
    // District and city are cut to 15 characters: "Jardim Paulista" and "Sao Jose dos Ca".
    c.setPagadorBairro("Jardim Paulistano");
    c.setPagadorMunicipio("São José dos Campos");
    c.setPagadorUF("SP");
    c.setDtMulta(Day::of(2025, 3, 11));
    c.setDtVenc(Day::of(2025, 3, 10));
    c.setValTitulo(Currency::fromCents(15000));
    // Amounts and rates are both set, and the amounts win: interest goes as 0.05 a day and the
    // fine as 3.00, not as 1 and 2 percent. The rates show only in cases that set the amounts to
    // zero.
    c.setValJuros(Currency::fromCents(5));
    c.setValMulta(Currency::fromCents(300));
    c.setpcJuros(1);
    c.setpcMulta(2);
    c.setBeneficiarioNome("Escola Raio de Sol");
    c.setConvenio("200656");
    c.setBeneficiarioCNPJ(kCnpj);
    c.setDiasParaDevolucao(30);
    // The first of the three is empty and has to be skipped, so the request carries two discounts.
    c.setDesconto({TCobrancaDesconto(), TCobrancaDesconto(Day::of(2025, 3, 5), Currency::fromCents(1000)),
                   TCobrancaDesconto(Day::of(2025, 3, 8), Currency::fromCents(500))});
    c.setDtAbatimento(Day::of(2025, 3, 10));
    c.setAbatimento(Currency::fromCents(250));
    return c;
  }

  fs::path copyRoot() const { return copies_.path(); }
  // The folder's name is the agency followed by the account, 1234 and 567890 from the slip above.
  // A test that changes either one writes elsewhere.
  fs::path copyFolder() const { return copies_.path() / "Cobranca" / "1234567890"; }
  // Looks for the parent folder rather than a file, so it also shows that a failed registration
  // didn't even create the folder.
  bool anyCopy() const { return fs::exists(copies_.path() / "Cobranca"); }
  std::vector<std::string> logLines() const {
    // Returns a copy made under the lock, so callers can inspect the lines without holding it.
    std::lock_guard lock(logged_->mutex);
    return logged_->lines;
  }

 private:
  test::TempFolder copies_;
  std::shared_ptr<Logged> logged_ = std::make_shared<Logged>();
};

using Leaves = std::vector<std::pair<std::string, std::string>>;

// Every element without element children below `e`, as its path from `e` and its text.
void flatten(const soap::Element& e, const std::string& prefix, Leaves& out) {
  // Walks in document order and keeps repeated paths, so comparing two lists checks the order and
  // the number of elements as well as their texts. An element with no content counts as a leaf
  // with an empty text.
  for (const soap::Element& c : e.children) {
    // Only the elements above these are qualified. A prefix or a default namespace slipping into
    // the content would be caught here for each child.
    EXPECT_EQ(c.namespaceURI, "") << c.localName;
    const std::string path = prefix.empty() ? c.localName : prefix + "/" + c.localName;
    if (c.children.empty())
      out.emplace_back(path, c.text);
    else
      flatten(c, path, out);
  }
}

// The request the service received: SERVICO_ENTRADA of the external slip service's namespace.
soap::Element entrada(const FakeRequest& r) {
  const soap::Element e = soap::bodyElement(r.body);
  // These are EXPECT and not ASSERT because a fatal assertion returns without a value, which
  // doesn't compile in a function that returns one.
  EXPECT_EQ(e.localName, "SERVICO_ENTRADA");
  EXPECT_EQ(e.namespaceURI, kExternal);
  return e;
}

Leaves inclui(const FakeRequest& r) {
  const soap::Element e = entrada(r);
  const soap::Element* dados = e.child("DADOS");
  // Each step checks for null, so a request without these elements ends in a readable failure and
  // an empty list rather than a crash.
  const soap::Element* inclui = dados ? dados->child("INCLUI_BOLETO") : nullptr;
  Leaves out;
  if (inclui == nullptr) {
    ADD_FAILURE() << "no DADOS/INCLUI_BOLETO";
    return out;
  }
  flatten(*inclui, "", out);
  return out;
}

TEST_F(Caixa, TheRequestIsTheEnvelopeWithTheHeaderInTheSchemasOrder) {
  CaixaService service;
  // The constructor does the whole registration: it builds the request, sends it, reads the answer
  // and writes the copies. What follows only reads what it kept.
  const TCEF cef(slip(settings(service.address())));
  EXPECT_EQ(cef.cErro(), 0) << cef.mErro();
  EXPECT_EQ(cef.mErro(), "(0) OPERACAO EFETUADA");

  const auto seen = service.bank().requests(kPath);
  ASSERT_EQ(seen.size(), 1u);
  const FakeRequest& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(r.header("SOAPAction"), "IncluiBoleto");
  EXPECT_EQ(r.header("Accept"), "*/*");
  // StrEntrada is what gets copied to disk, so it has to be byte for byte what went over the wire.
  EXPECT_EQ(r.body, cef.StrEntrada());

  // The start and end are compared as text because the parsed form below shows namespaces but not
  // the prefixes or the XML declaration.
  const std::string start = std::string(
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                                "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ext=\"") +
                            kExternal + "\" xmlns:sib=\"" + kSibar +
                            "\"><soapenv:Header/><soapenv:Body><ext:SERVICO_ENTRADA><sib:HEADER><VERSAO>2.1</VERSAO>";
  EXPECT_EQ(r.body.substr(0, start.size()), start);
  const std::string end = "</ext:SERVICO_ENTRADA></soapenv:Body></soapenv:Envelope>";
  // Ends the test on a short body, since the subtraction on the next line would otherwise wrap
  // around.
  ASSERT_GT(r.body.size(), end.size());
  EXPECT_EQ(r.body.substr(r.body.size() - end.size()), end);
  EXPECT_EQ(r.body.find_first_of("\r\n"), std::string::npos);

  const soap::Element e = entrada(r);
  ASSERT_EQ(e.children.size(), 2u);
  EXPECT_EQ(e.children[0].localName, "HEADER");
  EXPECT_EQ(e.children[0].namespaceURI, kSibar);
  EXPECT_EQ(e.children[1].localName, "DADOS");
  EXPECT_EQ(e.children[1].namespaceURI, "");
  Leaves header;
  flatten(e.children[0], "", header);
  // Computed from a second, equal slip, so the header is checked against the title's fields and
  // not against the registration's own result.
  const std::string hash = TCEF::HashAutenticacao(TCEF::HashText(slip(settings(service.address()))));
  const Leaves expected{{"VERSAO", "2.1"},
                        {"AUTENTICACAO", hash},
                        {"USUARIO_SERVICO", "SGCBS02P"},
                        {"OPERACAO", "INCLUI_BOLETO"},
                        {"SISTEMA_ORIGEM", "SIGCB"},
                        {"UNIDADE", "1234"},
                        {"DATA_HORA", "20250301140509"}};
  EXPECT_EQ(header, expected);
}

TEST_F(Caixa, TheTitleGoesInTheSchemasOrderWithTheValuesTheRequestHolds) {
  struct Case {
    const char* name;
    // Applied to a fresh full slip, so a case names only what differs from it.
    std::function<void(TCobranca&)> change;
    Leaves titulo;  // below INCLUI_BOLETO
  };
  // The title's head, with the document number it carries, then the rest.
  auto with = [](Leaves rest, const std::string& numeroDocumento = "98765") {
    Leaves all{{"CODIGO_BENEFICIARIO", "200656"},
               {"TITULO/NOSSO_NUMERO", kNNro},
               {"TITULO/NUMERO_DOCUMENTO", numeroDocumento},
               {"TITULO/DATA_VENCIMENTO", "2025-03-10"},
               {"TITULO/VALOR", "150.00"},
               {"TITULO/TIPO_ESPECIE", "2"},
               {"TITULO/FLAG_ACEITE", "N"},
               {"TITULO/DATA_EMISSAO", "2025-03-01"}};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  const std::vector<Case> cases{
      {"a person paying, amounts of interest and fine, two discounts", [](TCobranca&) {},
       with({{"TITULO/JUROS_MORA/TIPO", "VALOR_POR_DIA"},
             {"TITULO/JUROS_MORA/DATA", "2025-03-11"},
             {"TITULO/JUROS_MORA/VALOR", "0.05"},
             {"TITULO/VALOR_ABATIMENTO", "2.50"},
             {"TITULO/POS_VENCIMENTO/ACAO", "DEVOLVER"},
             {"TITULO/POS_VENCIMENTO/NUMERO_DIAS", "30"},
             {"TITULO/CODIGO_MOEDA", "9"},
             {"TITULO/PAGADOR/CPF", "12345678901"},
             {"TITULO/PAGADOR/NOME", "Maria Ñoño Bèrtolli de Alcantara Mendonc"},
             {"TITULO/PAGADOR/ENDERECO/LOGRADOURO", "Rua Sao Joao 1000 apartamento 12 bloco B"},
             {"TITULO/PAGADOR/ENDERECO/BAIRRO", "Jardim Paulista"},
             {"TITULO/PAGADOR/ENDERECO/CIDADE", "Sao Jose dos Ca"},
             {"TITULO/PAGADOR/ENDERECO/UF", "SP"},
             {"TITULO/PAGADOR/ENDERECO/CEP", "1310100"},
             {"TITULO/MULTA/DATA", "2025-03-11"},
             {"TITULO/MULTA/VALOR", "3.00"},
             {"TITULO/DESCONTOS/DESCONTO/DATA", "2025-03-05"},
             {"TITULO/DESCONTOS/DESCONTO/VALOR", "10.00"},
             {"TITULO/DESCONTOS/DESCONTO/TIPO", "VALOR_FIXO_ATE_DATA"},
             {"TITULO/DESCONTOS/DESCONTO/DATA", "2025-03-08"},
             {"TITULO/DESCONTOS/DESCONTO/VALOR", "5.00"},
             {"TITULO/DESCONTOS/DESCONTO/TIPO", "VALOR_FIXO_ATE_DATA"}})},
      {"a company paying, rates of interest and fine, no fine date, no discount, no days",
       [](TCobranca& c) {
         // Fourteen digits make the payer a company, sent as CNPJ and RAZAO_SOCIAL in place of CPF
         // and NOME.
         c.setPagadorCpfCnpj("12.345.678/0001-95");
         // The list is compared after parsing, so getting the same characters back proves that &
         // and < were escaped in the request. The accent in Colégio is replaced.
         c.setPagadorNome("Colégio & Cia <Ltda>");
         // With no amount of interest the rate is used: 1.5 goes as TAXA_MENSAL with 1.50.
         c.setValJuros(Currency{});
         c.setValMulta(Currency{});
         c.setpcJuros(1.5f);
         // Without this date no MULTA is sent, although the slip still holds a fine rate of 2, and
         // JUROS_MORA goes without DATA.
         c.setDtMulta(Day{});
         c.setDesconto({TCobrancaDesconto(), TCobrancaDesconto(), TCobrancaDesconto()});
         c.setAbatimento(Currency{});
         // Zero days is still sent as NUMERO_DIAS 0, unlike a zero rebate, whose element is left
         // out.
         c.setDiasParaDevolucao(0);
       },
       with({{"TITULO/JUROS_MORA/TIPO", "TAXA_MENSAL"},
             {"TITULO/JUROS_MORA/PERCENTUAL", "1.50"},
             {"TITULO/POS_VENCIMENTO/ACAO", "DEVOLVER"},
             {"TITULO/POS_VENCIMENTO/NUMERO_DIAS", "0"},
             {"TITULO/CODIGO_MOEDA", "9"},
             {"TITULO/PAGADOR/CNPJ", "12345678000195"},
             {"TITULO/PAGADOR/RAZAO_SOCIAL", "Colegio & Cia <Ltda>"},
             {"TITULO/PAGADOR/ENDERECO/LOGRADOURO", "Rua Sao Joao 1000 apartamento 12 bloco B"},
             {"TITULO/PAGADOR/ENDERECO/BAIRRO", "Jardim Paulista"},
             {"TITULO/PAGADOR/ENDERECO/CIDADE", "Sao Jose dos Ca"},
             {"TITULO/PAGADOR/ENDERECO/UF", "SP"},
             {"TITULO/PAGADOR/ENDERECO/CEP", "1310100"}})},
      {"a fine as a rate only, an address with empty parts, an own number past 11 characters",
       [](TCobranca& c) {
         // Cut to its first 11 characters, 12345678901.
         c.setSeuNumero("123456789012345");
         // Neither amount nor rate gives ISENTO, and VALOR 0.00 is sent with it.
         c.setValJuros(Currency{});
         c.setpcJuros(0);
         c.setValMulta(Currency{});
         c.setpcMulta(2);
         // The street and state are still set, so the address is sent with empty elements for the
         // missing parts. In the last case all parts are empty and ENDERECO disappears as a whole.
         c.setPagadorBairro("");
         c.setPagadorMunicipio("");
         c.setPagadorCEP("");
         c.setDesconto({TCobrancaDesconto(Day{}, Currency::fromCents(1000))});
         c.setAbatimento(Currency{});
       },
       with({{"TITULO/JUROS_MORA/TIPO", "ISENTO"},
              {"TITULO/JUROS_MORA/VALOR", "0.00"},
              {"TITULO/POS_VENCIMENTO/ACAO", "DEVOLVER"},
              {"TITULO/POS_VENCIMENTO/NUMERO_DIAS", "30"},
              {"TITULO/CODIGO_MOEDA", "9"},
              {"TITULO/PAGADOR/CPF", "12345678901"},
              {"TITULO/PAGADOR/NOME", "Maria Ñoño Bèrtolli de Alcantara Mendonc"},
              {"TITULO/PAGADOR/ENDERECO/LOGRADOURO", "Rua Sao Joao 1000 apartamento 12 bloco B"},
              {"TITULO/PAGADOR/ENDERECO/BAIRRO", ""},
              {"TITULO/PAGADOR/ENDERECO/CIDADE", ""},
              {"TITULO/PAGADOR/ENDERECO/UF", "SP"},
              {"TITULO/PAGADOR/ENDERECO/CEP", "0"},
              {"TITULO/MULTA/DATA", "2025-03-11"},
              {"TITULO/MULTA/PERCENTUAL", "2.00"},
              // a discount without its last day runs until the due date
              {"TITULO/DESCONTOS/DESCONTO/DATA", "2025-03-10"},
              {"TITULO/DESCONTOS/DESCONTO/VALOR", "10.00"},
              {"TITULO/DESCONTOS/DESCONTO/TIPO", "VALOR_FIXO_ATE_DATA"}},
            "12345678901")},
      {"nothing beyond the title itself: the required elements in the bank's form for none",
       [](TCobranca& c) {
         // NUMERO_DOCUMENTO stays in the request as an empty element, since the schema refuses a
         // title without it.
         c.setSeuNumero("");
         // With no digits the payer goes as a person with CPF 0 and an empty NOME.
         c.setPagadorCpfCnpj("");
         c.setPagadorNome("");
         c.setPagadorEndereco("");
         c.setPagadorCEP("");
         c.setPagadorBairro("");
         c.setPagadorMunicipio("");
         c.setPagadorUF("");
         c.setValJuros(Currency{});
         c.setValMulta(Currency{});
         c.setpcJuros(0);
         c.setpcMulta(0);
         c.setDesconto({});
         c.setAbatimento(Currency{});
         c.setDiasParaDevolucao(0);
       },
       with({{"TITULO/JUROS_MORA/TIPO", "ISENTO"},
              {"TITULO/JUROS_MORA/VALOR", "0.00"},
              {"TITULO/POS_VENCIMENTO/ACAO", "DEVOLVER"},
              {"TITULO/POS_VENCIMENTO/NUMERO_DIAS", "0"},
              {"TITULO/CODIGO_MOEDA", "9"},
              {"TITULO/PAGADOR/CPF", "0"},
              {"TITULO/PAGADOR/NOME", ""}},
            "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case, so the single request and the refusals counted below belong to
    // that case alone.
    CaixaService service;
    TCobranca cob = slip(settings(service.address()));
    c.change(cob);
    const TCEF cef(cob);
    // The fake took the document as the bank's schema does and found the hash of the title.
    EXPECT_EQ(cef.cErro(), 0) << cef.mErro();
    EXPECT_EQ(service.refusals(), std::vector<std::string>{});
    const auto seen = service.bank().requests(kPath);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(inclui(seen[0]), c.titulo);
  }
}

TEST_F(Caixa, ABeneficiaryCnpjStoredWithoutItsLeadingZeroGivesTheHashOfItsFourteenDigits) {
  // The bank holds all 14 digits while the slip has 13. If the client didn't restore the zero, the
  // two hash texts would differ and the answer would be error 54.
  CaixaService service({}, "02345678000195");
  TCobranca cob = slip(settings(service.address()));
  cob.setBeneficiarioCNPJ("2345678000195");
  const TCEF cef(cob);
  EXPECT_EQ(cef.cErro(), 0) << cef.mErro();
  EXPECT_EQ(service.refusals(), std::vector<std::string>{});
}

// The fake refuses what the bank's service bus refuses: each case breaks one rule of the schema
// in the request that the registration builds, and the bus answers its formatting error.
TEST_F(Caixa, TheFakeRefusesWhatTheBanksSchemaRefuses) {
  CaixaService service;
  // One real registration supplies a valid document. The cases then edit its text and pass it
  // straight to the schema check, without sending anything more.
  const TCEF cef(slip(settings(service.address())));
  ASSERT_EQ(cef.cErro(), 0) << cef.mErro();
  const std::string sent = cef.StrEntrada();
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string body = sent;
    const std::size_t at = body.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A text not found leaves the body unchanged after the failure is recorded, because replace
    // throws when given npos. Only the first match changes, so one of the two discounts keeps its
    // type.
    if (at != std::string::npos) body.replace(at, from.size(), to);
    return body;
  };
  auto cutOut = [&](const std::string& start, const std::string& end) {
    std::string body = sent;
    const std::size_t a = body.find(start);
    const std::size_t b = body.find(end, a);
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos) << start;
    // Removes the element including its closing tag, from a to the end of the text found at b, and
    // only when both were found.
    if (a != std::string::npos && b != std::string::npos) body.erase(a, b + end.size() - a);
    return body;
  };
  std::string unqualified = replaced("<ext:SERVICO_ENTRADA>", "<SERVICO_ENTRADA>");
  // The closing tag has to change with the opening one or the document would not be well formed;
  // 22 is the length of the closing tag with its prefix, as 13 is for HEADER below.
  unqualified.replace(unqualified.find("</ext:SERVICO_ENTRADA>"), 22, "</SERVICO_ENTRADA>");
  std::string plainHeader = replaced("<sib:HEADER>", "<HEADER>");
  plainHeader.replace(plainHeader.find("</sib:HEADER>"), 13, "</HEADER>");
  // One past the limit of 40 before the rest of the payer's name is even counted.
  const std::string longName(41, 'A');
  const struct {
    const char* name;
    std::string body;
    std::string problem;
  } cases[] = {
      {"SERVICO_ENTRADA without its namespace", unqualified, "SERVICO_ENTRADA"},
      {"HEADER without its namespace", plainHeader, "HEADER must be of"},
      {"no JUROS_MORA", cutOut("<JUROS_MORA>", "</JUROS_MORA>"), "JUROS_MORA missing"},
      {"no POS_VENCIMENTO", cutOut("<POS_VENCIMENTO>", "</POS_VENCIMENTO>"), "POS_VENCIMENTO missing"},
      {"no NUMERO_DOCUMENTO", cutOut("<NUMERO_DOCUMENTO>", "</NUMERO_DOCUMENTO>"), "NUMERO_DOCUMENTO missing"},
      {"a MULTA without DATA", replaced("<MULTA><DATA>2025-03-11</DATA>", "<MULTA>"), "MULTA/DATA missing"},
      {"the discount type of no list", replaced("VALOR_FIXO_ATE_DATA", "VALOR_FIXO_DATA_INFORMADA"),
       "DESCONTO/TIPO"},
      {"a payer's name past 40", replaced("<NOME>Maria", "<NOME>" + longName), "NOME longer than 40"},
      {"an address without its city", cutOut("<CIDADE>", "</CIDADE>"), "CIDADE missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> problem = banks::caixaSchemaProblem(c.body, rules());
    // Has to be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
  }
  // The unedited document passes, so each problem above comes from the edit and not from the
  // original.
  EXPECT_EQ(banks::caixaSchemaProblem(sent, rules()), std::nullopt);
}

TEST_F(Caixa, DataHoraAndTheIssueDateAreTheLocalNow) {
  CaixaService service;
  SlipSettings s = settings(service.address());
  // Replaces the fixture's fixed clock with the real one; the two readings around the registration
  // bracket the stamp it sends.
  s.now = [] { return format::Now(); };
  const std::time_t before = std::time(nullptr);
  const TCEF cef(slip(s));
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(cef.cErro(), 0) << cef.mErro();
  const auto seen = service.bank().requests(kPath);
  ASSERT_EQ(seen.size(), 1u);
  const soap::Element e = entrada(seen[0]);
  const std::string stamp = e.child("HEADER")->child("DATA_HORA")->text;
  // Ends the test on a stamp of another length, which the fixed positions below could not take
  // apart.
  ASSERT_EQ(stamp.size(), 14u) << stamp;
  std::tm local{};
  local.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
  local.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
  local.tm_mday = std::stoi(stamp.substr(6, 2));
  local.tm_hour = std::stoi(stamp.substr(8, 2));
  local.tm_min = std::stoi(stamp.substr(10, 2));
  local.tm_sec = std::stoi(stamp.substr(12, 2));
  // Lets mktime work out whether daylight saving applies on that date; a fixed 0 could put the
  // result an hour off. The conversion reads the stamp as local time, so one written in UTC fails
  // wherever the two differ.
  local.tm_isdst = -1;
  const std::time_t at = std::mktime(&local);
  // The stamp holds whole seconds, so a second of slack is allowed on either side.
  EXPECT_GE(at, before - 1);
  EXPECT_LE(at, after + 1);
  char today[16];
  // The expected date comes from the stamp itself and not from another look at the clock, so a
  // midnight passing after the registration can't upset the comparison.
  std::strftime(today, sizeof today, "%Y-%m-%d", &local);
  EXPECT_EQ(e.child("DADOS")->child("INCLUI_BOLETO")->child("TITULO")->child("DATA_EMISSAO")->text, today);
}

TEST_F(Caixa, EveryAnswerThatArrivesIsAnOutcomeKeptWithItsCopies) {
  struct Case {
    const char* name;
    // When it differs from the slip's CNPJ, the fake's recomputed hash doesn't match and the
    // queued answer is never used.
    std::string cnpj;  // the one the bank holds for the beneficiary
    FakeAnswer answer;
    int cErro;
    std::string mErro;
  };
  const std::string html = "<html><body>Not here</body></html>";
  // The code comes from the best source the answer offers: COD_RETORNO when it is a number, the
  // HTTP status for a fault or a failed page, and -1 when the answer or its code can't be read.
  // Several messages are trimmed and joined with "; ". A page that is no SOAP gives the status's
  // reason phrase, as "Not Found" for the 404.
  for (const Case& c : {
           Case{"registered", kCnpj, control("0", {"(0) OPERACAO EFETUADA"}), 0, "(0) OPERACAO EFETUADA"},
           Case{"refused by the slip system", kCnpj,
                control("53", {"(53) NOSSO NUMERO JA CADASTRADO", "  (54) VENCIMENTO INVALIDO "}), 53,
                "(53) NOSSO NUMERO JA CADASTRADO; (54) VENCIMENTO INVALIDO"},
           Case{"a return code that is no number", kCnpj, control("X9", {"(X9) ERRO"}), -1,
                "Caixa: the answer's COD_RETORNO: 'X9' is not a valid integer value; (X9) ERRO"},
           Case{"a hash the bank computes otherwise", "00732159000109", control("0", {}), 54,
                "(54) OPERACAO NAO PERMITIDA - HASH DIVERGENTE"},
           Case{"a title registered already", kCnpj,
                control("38", {"(38) NOSSO NUMERO JA CADASTRADO PARA O BENEFICIARIO"}), 38,
                "(38) NOSSO NUMERO JA CADASTRADO PARA O BENEFICIARIO"},
           Case{"a SOAP fault", kCnpj, fault("Servico indisponivel", 500), 500, "Servico indisponivel"},
           Case{"a SOAP fault with a 200", kCnpj, fault("Erro de negocio", 200), 200, "Erro de negocio"},
           Case{"a 404 in HTML", kCnpj, {.status = 404, .contentType = "text/html", .body = html}, 404, "Not Found"},
           Case{"a 503 without a body",
                kCnpj,
                {.status = 503, .contentType = "text/xml", .body = ""},
                503,
                "Service Unavailable"},
           Case{"a 200 that is no SOAP envelope", kCnpj, xml("<ok/>"), -1,
                "Caixa: the answer can't be read: the answer is no SOAP 1.1 envelope"},
           Case{"a message in UTF-8", kCnpj, control("7", {"(7) AGÊNCIA INVÁLIDA – ação"}), 7,
                "(7) AGÊNCIA INVÁLIDA – ação"},
       }) {
    SCOPED_TRACE(c.name);
    CaixaService service({}, c.cnpj);
    service.next(c.answer);
    // The body expected in StrSaida and in the copy is the one actually sent: the hash refusal for
    // the differing CNPJ, the queued answer otherwise.
    const FakeAnswer answer = c.cnpj == kCnpj ? c.answer : banks::caixaHashRefusal(rules());
    const TCEF cef(slip(settings(service.address())));
    EXPECT_EQ(cef.cErro(), c.cErro);
    EXPECT_EQ(cef.mErro(), c.mErro);
    EXPECT_EQ(cef.StrSaida(), answer.body);
    // The request's copy has an e before the title number and the answer's copy has the number
    // alone, so both can lie in one folder.
    EXPECT_EQ(fileBytes(copyFolder() / ("e" + std::string(kNNro) + ".xml")), SlipCopies::copyText(cef.StrEntrada()));
    EXPECT_EQ(fileBytes(copyFolder() / (std::string(kNNro) + ".xml")), SlipCopies::copyText(answer.body));
    // The cases share one folder and one title number. Without this a case that wrote nothing
    // could pass on the files of the one before.
    fs::remove_all(copyFolder());
  }
}

TEST_F(Caixa, WhatIsNoAnswerRaisesAndWritesNothing) {
  struct Case {
    const char* name;
    ServerCertificate certificate;
    FakeAnswer answer;
    // A predicate, because the cases expect different exception types, each with its own cause.
    std::function<bool(const std::exception&)> expected;
  };
  auto httpError = [](http::Error::Cause cause) {
    return [cause](const std::exception& e) {
      // The cast checks the type and the next line the cause, so a transport error with another
      // cause fails the case.
      const auto* h = dynamic_cast<const http::Error*>(&e);
      return h != nullptr && h->cause() == cause;
    };
  };
  auto answerError = [](soap::AnswerError::Cause cause) {
    return [cause](const std::exception& e) {
      const auto* a = dynamic_cast<const soap::AnswerError*>(&e);
      return a != nullptr && a->cause() == cause;
    };
  };
  // The line between an outcome and an exception runs here: a stall, a broken connection, an HTML
  // or empty 200, a redirection and a failed TLS handshake all raise, while the error statuses of
  // the test above become outcomes.
  for (const Case& c : {
           Case{"a stall", ServerCertificate::Trusted, FakeAnswer::stall(), httpError(http::Error::Cause::Timeout)},
           Case{"a closed connection", ServerCertificate::Trusted, FakeAnswer::close(),
                httpError(http::Error::Cause::BrokenAnswer)},
           Case{"an HTML 200",
                ServerCertificate::Trusted,
                {.status = 200, .contentType = "text/html; charset=utf-8", .body = "<html>login</html>"},
                answerError(soap::AnswerError::Cause::NotXml)},
           Case{"an empty 200", ServerCertificate::Trusted, xml(""), answerError(soap::AnswerError::Cause::Empty)},
           Case{"a redirection", ServerCertificate::Trusted, xml("<moved/>", 302),
                answerError(soap::AnswerError::Cause::Status)},
           Case{"a server from a CA nobody trusts", ServerCertificate::Untrusted, control("0", {}),
                httpError(http::Error::Cause::Tls)},
       }) {
    SCOPED_TRACE(c.name);
    CaixaService service({.certificate = c.certificate});
    service.next(c.answer);
    // Written out instead of EXPECT_THROW because the exception itself has to be inspected.
    // Reaching ADD_FAILURE means that the constructor returned normally.
    try {
      const TCEF cef(slip(settings(service.address())));
      ADD_FAILURE() << "no error; cErro " << cef.cErro();
    } catch (const std::exception& e) {
      EXPECT_TRUE(c.expected(e)) << e.what();
    }
    EXPECT_FALSE(anyCopy());
  }
  test::ClosedPort closed;
  EXPECT_THROW(TCEF{slip(settings(closed.address()))}, http::Error);
  EXPECT_FALSE(anyCopy());
}

TEST_F(Caixa, ATitleThatIsNoIntegerOrAnUnsetAddressRaisesBeforeAnythingIsSent) {
  // One fake serves all the cases, so a single check at the end proves that none of them sent a
  // request.
  CaixaService service;
  struct Case {
    const char* name;
    std::function<void(TCobranca&)> change;
  };
  // 40000 is past 32767, the largest SmallInt, while 1000 fits that type and breaks only the
  // bank's limit of 999. Both raise the same conversion error.
  for (const Case& c : {
           Case{"a covenant with a letter", [](TCobranca& cob) { cob.setConvenio("20065B"); }},
           Case{"a title number with a blank", [](TCobranca& cob) { cob.setNNro("1400000 0000000123"); }},
           Case{"days beyond a SmallInt", [](TCobranca& cob) { cob.setDiasParaDevolucao(40000); }},
           Case{"days beyond the bank's 999", [](TCobranca& cob) { cob.setDiasParaDevolucao(1000); }},
       }) {
    SCOPED_TRACE(c.name);
    TCobranca cob = slip(settings(service.address()));
    c.change(cob);
    // The braces matter: TCEF(cob) as a statement would declare a new variable named cob instead
    // of building a registration from this one.
    EXPECT_THROW(TCEF{cob}, format::EConvertError);
  }
  SlipSettings unset = settings(service.address());
  // A blank address counts as unset, so the check can't be a plain test for an empty string.
  unset.caixaServiceURL = " ";
  EXPECT_THROW(TCEF{slip(unset)}, std::runtime_error);
  // Asked without a path, so a request to any address on the fake would show.
  EXPECT_TRUE(service.bank().requests().empty());
  EXPECT_FALSE(anyCopy());
}

TEST_F(Caixa, CopiesAreNamedByTheTitleAsHeldAndTheirFailuresAreLoggedOnly) {
  CaixaService service;
  {
    SCOPED_TRACE("leading zeros stay in the names");
    TCobranca cob = slip(settings(service.address()));
    // The number is still valid as an integer and is padded anew for the hash, but the file names
    // keep all 20 characters.
    cob.setNNro("00014000000000000123");
    const TCEF cef(cob);
    EXPECT_EQ(cef.cErro(), 0) << cef.mErro();
    EXPECT_TRUE(fs::exists(copyFolder() / "e00014000000000000123.xml"));
    EXPECT_TRUE(fs::exists(copyFolder() / "00014000000000000123.xml"));
  }
  {
    SCOPED_TRACE("an account folder that is not a safe name: no copies, the outcome stands");
    TCobranca cob = slip(settings(service.address()));
    // The slashes and the two dots could lead out of the copy folder. The copies are left out, yet
    // the title is already registered, so the outcome must still be success.
    cob.setConta("567/../890");
    const TCEF cef(cob);
    EXPECT_EQ(cef.cErro(), 0) << cef.mErro();
    std::vector<std::string> folders;
    // Relies on the block above having created this folder: its copies are the only ones that may
    // be there.
    for (const auto& entry : fs::directory_iterator(copyRoot() / "Cobranca"))
      folders.push_back(entry.path().filename());
    EXPECT_EQ(folders, std::vector<std::string>{"1234567890"});
    ASSERT_FALSE(logLines().empty());
    EXPECT_NE(logLines().back().find("slip copies left out"), std::string::npos) << logLines().back();
  }
  {
    SCOPED_TRACE("a request copy that can't be written is logged; the answer copy is still written");
    // Clears the copies of the first block, so the answer copy read at the end must come from this
    // registration.
    fs::remove_all(copyFolder());
    // A directory of that name makes writing the request's copy fail without depending on file
    // permissions.
    fs::create_directories(copyFolder() / ("e" + std::string(kNNro) + ".xml"));  // a folder in the file's place
    // The unsafe account has already logged a line, so the check below counts from here and
    // expects exactly one more.
    const std::size_t before = logLines().size();
    const TCEF cef(slip(settings(service.address())));
    EXPECT_EQ(cef.cErro(), 0) << cef.mErro();
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), before + 1);
    // Searching backwards from position 0 can match only at the start, so this tests the line's
    // prefix.
    EXPECT_EQ(lines.back().rfind("Caixa: cannot write the copy ", 0), 0u) << lines.back();
    EXPECT_EQ(fileBytes(copyFolder() / (std::string(kNNro) + ".xml")), SlipCopies::copyText(cef.StrSaida()));
  }
}

}  // namespace
}  // namespace apit8::slips
