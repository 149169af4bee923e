// The bank-slip payment through apit8-host on the fixture database, with the banks' HTTPS fakes
// named in the module's deploy.ini, each refusing what its bank refuses: a registration recorded
// with its link row, each bank's request for slips of every kind, the answers that mean a title
// registered before, the calls that make no bank call, the refusals that leave no row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "MOTestSupport.h"
#include "platform/db/Claim.h"
#include "platform/db/Query.h"
#include "platform/http/Soap.h"
#include "platform/json/Json.h"
#include "support/BankRules.h"
#include "support/FakeClock.h"
#include "support/FakeBank.h"
#include "support/SmallDisk.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;
using apit8::test::ClientAuth;
using apit8::test::FakeAnswer;
using apit8::test::FakeBank;
using apit8::test::FakeRequest;
using apit8::test::TestCertificates;
namespace banks = apit8::test::banks;
using apit8::test::SmallDisk;

namespace {

namespace fs = std::filesystem;

constexpr const char* kBradesco = "/bradesco/assinaturaPKCS7PHP.php";
constexpr const char* kBBToken = "/oauth/token";
constexpr const char* kBBSlip = "/cobrancas/v2/boletos";
constexpr const char* kCaixa = "/sibar/ManutencaoCobrancaBancaria/Boleto/Externo";
constexpr const char* kTicket = "/dl-ticket-services/TicketEndpointService";
constexpr const char* kTitle = "/ymbsrv/CobrancaV3EndpointService";
constexpr const char* kNNro = "14000000000000123";
constexpr const char* kSenha = "s3nh@-web";
constexpr const char* kIndisponivel = "Boleto indisponível para este usuário!";

FakeAnswer xml(std::string body) {
  return {.status = 200, .contentType = "text/xml; charset=utf-8", .body = std::move(body)};
}
std::string envelope(const std::string& inside) {
  return "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>" + inside +
         "</e:Body></e:Envelope>";
}
FakeAnswer caixa(const std::string& codigo, const std::string& retorno) {
  return banks::caixaControl(codigo, {retorno});
}

// What the fakes of the banks found wrong in the requests they received.
struct Recusas {
  std::mutex mutex;
  std::vector<std::string> linhas;
  void add(const std::string& banco, const std::vector<std::string>& problemas) {
    std::lock_guard lock(mutex);
    for (const std::string& p : problemas) linhas.push_back(banco + ": " + p);
  }
  std::vector<std::string> todas() {
    std::lock_guard lock(mutex);
    return linhas;
  }
};

json::Value dadosDoBradesco(const FakeRequest& r) {
  for (const auto& [nome, valor] : test::formFields(r.body))
    if (nome == "data") return json::parse(valor);
  return {};
}

// A slip row of the fixture's ecobranca: each column as SQL text, the defaults a full slip with a
// person paying, interest, a fine from the day after the due date and no discount.
struct Linha {
  std::string banco;
  std::string pagadordoc = "'12345678901'";
  std::string pagadorend = "'RUA A 10'", pagadorbairro = "'CENTRO'", pagadormunicipio = "'SALVADOR'";
  std::string dtmulta = "";  // "" the day after the due date
  std::string juros = "0.33", multa = "20.00", pcjuros = "0.033", pcmulta = "2.00";
  std::string beneficiariocnpj = "'12345678000195'";
  std::string desconto1 = "null", dtdesconto1 = "null";
  std::string desconto2 = "null", dtdesconto2 = "null";
  std::string desconto3 = "null", dtdesconto3 = "null";
};

// The banks: Bradesco, Banco do Brasil and Caixa on one fake, Santander (which asks for the
// account's client certificate) on another; the school on the fixture database with one
// instalment of student 101 and its slip row.
class Boleto : public ::testing::Test {
 protected:
  Boleto() : Boleto(EscolaMO::Options{}) {}
  explicit Boleto(EscolaMO::Options opcoes)
      : santander_(test::FakeBankOptions{.clientAuth = ClientAuth::Required}), escola_(std::move(opcoes)) {
    fs::create_directories(certificados_);
    fs::copy_file(TestCertificates::clientA().pkcs12File, certificados_ / "escola.p12",
                  fs::copy_options::overwrite_existing);
    // Each fake refuses, in its bank's way, a request that breaks its bank's rules.
    bancos_.respond(kBradesco, [r = recusas_](const FakeRequest& q) {
      const std::vector<std::string> problemas = banks::bradescoProblems(dadosDoBradesco(q));
      r->add("Bradesco", problemas);
      return FakeAnswer{.body = problemas.empty() ? "0" : "1"};
    });
    bancos_.script(kBBToken, {.status = 200, .contentType = "application/json",
                              .body = R"({"access_token":"t","token_type":"Bearer","expires_in":600})"});
    bancos_.respond(kBBSlip, [r = recusas_](const FakeRequest& q) {
      const std::vector<std::string> problemas = banks::bbProblems(json::parse(q.body));
      r->add("Banco do Brasil", problemas);
      if (!problemas.empty()) return banks::bbRefusal(problemas);
      return FakeAnswer{.status = 201, .contentType = "application/json", .body = R"({"numero":"1"})"};
    });
    santander_.respond(kTicket, [r = recusas_](const FakeRequest& q) {
      const std::vector<std::string> problemas = banks::santanderTicketProblems(banks::santanderEntries(q.body));
      r->add("Santander", problemas);
      return problemas.empty() ? banks::santanderTicket("TK-1") : banks::santanderTicketRefusal(1, banks::joined(problemas));
    });
    santander_.script(kTitle, xml(envelope("<t:registraTituloResponse xmlns:t=\"urn:t\"><return><descricaoErro>"
                                           "</descricaoErro><situacao>00</situacao></return>"
                                           "</t:registraTituloResponse>")));
    escola_.aluno({.codigo = 101});
    escola_.aluno({.codigo = 102, .nome = "OUTRO ALUNO"});
    id_ = escola_.parcela({.aluno = 101, .vencimento = vencimento_});
    escola_.exec("update financeiro set nnro = '" + std::string(kNNro) + "' where id_financeiro = " + ids());
    const fs::path deploy = escola_.host().folder() / "deploy.ini";
    std::ofstream(deploy, std::ios::app)
        << "[Slips]\nBradescoGatewayURL=" << bancos_.address() << "\nBradescoClubCode=7654321\n"
        << "BBApiURL=" << bancos_.address() << "/cobrancas/v2\nBBTokenURL=" << bancos_.address() << kBBToken << "\n"
        // Caixa's namespaces are left to their defaults, the names of the bank's schema.
        << "CaixaServiceURL=" << bancos_.address() << kCaixa << "\n"
        << "SantanderTicketURL=" << santander_.address() << kTicket << "\nSantanderTicketNamespace=urn:k\n"
        << "SantanderTitleURL=" << santander_.address() << kTitle << "\nSantanderTitleNamespace=urn:t\n"
        << "CertificateFolder=" << certificados_.string() << "\n"
        << "CertificatePassword=" << TestCertificates::clientA().pkcs12Password << "\n"
        << "[Http]\nCAFile=" << TestCertificates::get().caFile.string() << "\nConnectTimeout=2\nReadTimeout=2\n"
        << "[ReEnrolment]\nSiteURL=https://rematricula.escola.example/\n";
  }
  ~Boleto() override {
    escola_.stop();
    fs::remove_all(certificados_);
  }

  std::string ids() const { return std::to_string(id_); }

  // Pays the instalment alone, its slip row of the bank given as `muda` leaves it and Caixa
  // holding the CNPJ given: the bank registers the slip and no fake refuses anything.
  void registraSemRecusa(const char* banco, const std::function<void(Linha&)>& muda,
                         const std::string& cnpjNaCaixa = "12345678000195", const std::string& venc = {}) {
    escola_.exec("delete from fx_ecobranca");
    escola_.exec("delete from financeiroremessa");
    escola_.exec("delete from alunoarquivos");
    const banks::CaixaService caixa(bancos_, {.cnpj = cnpjNaCaixa});
    Linha linha{.banco = banco};
    muda(linha);
    boleto(linha, 0, venc);
    const std::size_t antes = recusas_->todas().size();
    const HttpResult r = pagar();
    EXPECT_EQ(r.status, 200) << r.body;
    const std::vector<std::string> todas = recusas_->todas();
    EXPECT_EQ(std::vector<std::string>(todas.begin() + static_cast<long>(antes), todas.end()),
              std::vector<std::string>{});
    EXPECT_EQ(caixa.refusals(), std::vector<std::string>{});
    EXPECT_EQ(escola_.scalar("select registrado from financeiroremessa"), "S");
  }

  // The slip row of the instalment (ecobranca reads it), of account 12 at the bank given.
  void boleto(const std::string& banco, int seuNumero = 0, const std::string& vencimento = {}) {
    boleto(Linha{.banco = banco, .dtmulta = "'" + (vencimento.empty() ? vencimento_ : vencimento) + "'"}, seuNumero,
           vencimento);
  }
  void boleto(const Linha& l, int seuNumero = 0, const std::string& vencimento = {}) {
    const std::string n = std::to_string(seuNumero ? seuNumero : id_);
    const std::string venc = vencimento.empty() ? vencimento_ : vencimento;
    escola_.exec(
        "insert into fx_ecobranca (seunumero, idfinanceiro, codigo, ccorrente, banco, agencia, conta, pagadordoc,\n"
        "  nnro, pagador, pagadorend, pagadorcep, pagadorbairro, pagadormunicipio, pagadoruf, dtmulta,\n"
        "  dtvencimento, valor, juros, multa, pcjuros, pcmulta, beneficiario, beneficiariocnpj, convenio,\n"
        "  diasdedevolucao, carteiradecobranca, variacao, desconto1, dtdesconto1, desconto2, dtdesconto2,\n"
        "  desconto3, dtdesconto3)\n"
        "values (" +
        n + ", " + n + ", 101, 12, '" + l.banco + "', '1234', '567890', " + l.pagadordoc + ", '" + kNNro +
        "', 'MARIA SOUZA', " + l.pagadorend + ", '40000000', " + l.pagadorbairro + ", " + l.pagadormunicipio +
        ", 'BA', " + (l.dtmulta.empty() ? "dateadd(1 day to date '" + venc + "')" : l.dtmulta) + ", '" + venc +
        "', 1000.00, " + l.juros + ", " + l.multa + ", " + l.pcjuros + ", " + l.pcmulta + ", 'ESCOLA', " +
        l.beneficiariocnpj + ", '200656', 30, '17', '35', " + l.desconto1 + ", " + l.dtdesconto1 + ", " + l.desconto2 +
        ", " + l.dtdesconto2 + ", " + l.desconto3 + ", " + l.dtdesconto3 + ")");
  }
  void cobrancaIni() {
    std::ofstream(escola_.host().folder() / "cobranca.ini")
        << "[12-1234/567890]\nclient_id=cliente\nclient_secret=segredo\ngw-app-key=chave\n"
        << "[12]\nCN=" << TestCertificates::clientA().commonName << "\nCD-EST=0042\n";
  }

  HttpResult pagar(int codigo = 101) {
    return escola_.post("Boleto", R"({"id":")" + ids() + R"(","codigo":)" + std::to_string(codigo) +
                                      R"(,"codEscola":"14","pSenhaNet":")" + kSenha + R"("})");
  }
  std::size_t chamadas() const { return bancos_.requests().size() + santander_.requests().size(); }
  std::string remessas() { return escola_.scalar("select count(*) from financeiroremessa"); }
  std::string links() { return escola_.scalar("select count(*) from alunoarquivos"); }

  std::shared_ptr<Recusas> recusas_ = std::make_shared<Recusas>();
  FakeBank bancos_;
  banks::CaixaService caixa_{bancos_};
  FakeBank santander_;
  fs::path certificados_ = fs::temp_directory_path() / ("apit8-boleto-" + std::to_string(::getpid()));
  EscolaMO escola_;
  std::string vencimento_ = hojeMais(20);
  int id_ = 0;
};

void esperaMensagem(const HttpResult& r, const std::string& mensagem) {
  EXPECT_EQ(r.status, 400) << r.body;
  const json::Value v = json::parse(r.body);
  ASSERT_TRUE(v.isObject()) << r.body;
  EXPECT_EQ(v.find("message")->asText(), mensagem);
}

}  // namespace

TEST_F(Boleto, EachBankRegistersAndTheRegistrationAndTheLinkAreStoredOnce) {
  struct Caso {
    const char* banco;
    const char* caminho;   // of the registration call
    bool guardaResposta;   // the bank's answer text is stored with the registration
    bool precisaDaLoja;    // cobranca.ini holds the account's settings
  };
  for (const Caso& c : {Caso{"237", kBradesco, false, false}, Caso{"104", kCaixa, true, false},
                        Caso{"001", kBBSlip, true, true}, Caso{"033", kTitle, false, true}}) {
    SCOPED_TRACE(c.banco);
    escola_.exec("delete from fx_ecobranca");
    escola_.exec("delete from financeiroremessa");
    escola_.exec("delete from alunoarquivos");
    fs::remove(escola_.host().folder() / "cobranca.ini");
    boleto(c.banco);
    FakeBank& fake = std::string(c.banco) == "033" ? santander_ : bancos_;
    if (c.precisaDaLoja) {
      const std::size_t antes = chamadas();
      const HttpResult sem = pagar();
      EXPECT_EQ(sem.status, 400) << sem.body;
      EXPECT_EQ(chamadas(), antes) << "no bank call without the account's settings";
      EXPECT_EQ(remessas(), "0");
      EXPECT_EQ(links(), "0");
      cobrancaIni();
    }
    const std::size_t antes = fake.requests(c.caminho).size();
    const HttpResult r = pagar();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"([{"Message":"Ok"}])");
    EXPECT_EQ(fake.requests(c.caminho).size(), antes + 1);
    EXPECT_EQ(remessas(), "1");
    EXPECT_EQ(escola_.scalar("select idfinanceiro || '|' || nnro || '|' || registrado || '|' || ocorrencia || '|' ||"
                             " usuario || '|' || arqretorno from financeiroremessa"),
              ids() + "|" + kNNro + "|S|" + (std::string(c.banco) == "001" ? "-1" : "0") + "|1|RO");
    const std::string jsontext = escola_.scalar("select jsontext from financeiroremessa");
    if (c.guardaResposta)
      EXPECT_FALSE(jsontext.empty());
    else
      EXPECT_EQ(jsontext, "");
    if (std::string(c.banco) == "001") EXPECT_EQ(jsontext, R"({"numero":"1"})");
    EXPECT_EQ(escola_.scalar("select codigo || '|' || descricao || '|' || arquivo || '|' || tipo || '|' || usuario"
                             " from alunoarquivos"),
              "101|BOLETO REMATRICULA " + ids() +
                  "|https://rematricula.escola.example/Rematricula/Login2.ashx?codEscola=14pmatricula=101pSenhaNet=" +
                  kSenha + "|URL|1");

    // Once recorded: no bank call, no second link row.
    const std::size_t depois = chamadas();
    const HttpResult segunda = pagar();
    EXPECT_EQ(segunda.status, 200) << segunda.body;
    EXPECT_EQ(chamadas(), depois);
    EXPECT_EQ(remessas(), "1");
    EXPECT_EQ(links(), "1");
  }
  EXPECT_EQ(escola_.logText().find(kSenha), std::string::npos) << "the password never reaches the log";
}

TEST_F(Boleto, AnInstalmentRegisteredUnderItsNumberLessTheLastCharacterMakesNoBankCall) {
  boleto("237");
  escola_.exec("insert into financeiroremessa (idfinanceiro, nnro, registrado) values (" + ids() + ", '" +
               std::string(kNNro).substr(0, std::string(kNNro).size() - 1) + "', 'S')");
  const HttpResult r = pagar();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(chamadas(), 0u);
  EXPECT_EQ(remessas(), "1");
  EXPECT_EQ(links(), "1");
}

TEST_F(Boleto, ARefusalAnswersTheBanksMessageAndLeavesNoRow) {
  boleto("104");
  caixa_.next(caixa("3", "(3) TITULO RECUSADO"));
  const HttpResult r = pagar();
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(r.body.find("(3) TITULO RECUSADO"), std::string::npos) << r.body;
  EXPECT_EQ(remessas(), "0");
  EXPECT_EQ(links(), "0");
  EXPECT_NE(escola_.logText().find("updateBoleto ["), std::string::npos);
}

TEST_F(Boleto, AnUnservedBankCodeIsRefusedWithAnEmptyMessage) {
  boleto("999");
  esperaMensagem(pagar(), "");
  EXPECT_EQ(chamadas(), 0u);
  EXPECT_EQ(remessas(), "0");
  EXPECT_EQ(links(), "0");
}

TEST_F(Boleto, WithoutASlipRowOrForAnotherStudentNoBankIsCalled) {
  esperaMensagem(pagar(), kIndisponivel);
  EXPECT_NE(escola_.logText().find("QryArq sem dados para listar!"), std::string::npos);
  boleto("237");
  esperaMensagem(pagar(102), kIndisponivel);
  EXPECT_EQ(chamadas(), 0u);
  EXPECT_EQ(remessas(), "0");
  EXPECT_EQ(links(), "0");
}

TEST_F(Boleto, ABodyWithoutAKeyOrWithAnIdThatIsNoIntegerIsABadRequest) {
  boleto("237");
  for (const std::string body : {R"({"id":"12a","codigo":101,"codEscola":"14","pSenhaNet":"x"})",
                                 R"({"id":"1","codigo":101,"codEscola":"14"})"}) {
    SCOPED_TRACE(body);
    const HttpResult r = escola_.post("Boleto", body);
    EXPECT_EQ(r.status, 400) << r.body;
  }
  EXPECT_EQ(chamadas(), 0u);
}

namespace {

constexpr const char* kAusente = "(absent)";

// A value of the request that a bank's fake received last: Caixa by its path below TITULO,
// Banco do Brasil by its dotted path, Bradesco and Santander by their keys.
std::string valorNaCaixa(const FakeRequest& r, const std::string& caminho) {
  const http::soap::Element entrada = http::soap::bodyElement(r.body);
  const http::soap::Element* e = entrada.child("DADOS");
  for (const char* nome : {"INCLUI_BOLETO", "TITULO"}) e = e ? e->child(nome) : nullptr;
  std::size_t de = 0;
  while (e != nullptr && de <= caminho.size()) {
    const std::size_t ate = caminho.find('/', de);
    e = e->child(caminho.substr(de, ate == std::string::npos ? std::string::npos : ate - de));
    if (ate == std::string::npos) break;
    de = ate + 1;
  }
  return e ? e->text : kAusente;
}

std::string valorNoJson(const json::Value& raiz, const std::string& caminho) {
  const json::Value* v = &raiz;
  std::size_t de = 0;
  while (v != nullptr) {
    const std::size_t ate = caminho.find('.', de);
    v = v->isObject() ? v->find(caminho.substr(de, ate == std::string::npos ? std::string::npos : ate - de)) : nullptr;
    if (ate == std::string::npos) break;
    de = ate + 1;
  }
  return v ? v->asText() : kAusente;
}

std::string valorNoTicket(const FakeRequest& r, const std::string& chave) {
  for (const auto& [k, v] : banks::santanderEntries(r.body))
    if (k == chave) return v;
  return kAusente;
}

}  // namespace

TEST_F(Boleto, EachBankGetsEverySlipInTheFormItsBankAccepts) {
  struct Valor {
    const char* banco;  // "104", "001", "237" or "033"
    std::string caminho, esperado;
  };
  struct Caso {
    const char* nome;
    std::function<void(Linha&)> muda;
    std::vector<Valor> valores;
    std::string cnpjNaCaixa = "12345678000195";  // the CNPJ the bank holds for the school
  };
  const std::string venc = hojeMais(20);
  auto ddmm = [](const std::string& iso, const char* sep) {  // yyyy-mm-dd as dd<sep>mm<sep>yyyy
    return iso.substr(8, 2) + sep + iso.substr(5, 2) + sep + iso.substr(0, 4);
  };
  const std::string dia = hojeMais(21);
  const std::vector<Caso> casos{
      {"a person paying interest and a fine from its day, with a discount",
       [&](Linha& l) {
         l.desconto1 = "10.00";
         l.dtdesconto1 = "'" + hojeMais(15) + "'";
       },
       {{"104", "JUROS_MORA/TIPO", "VALOR_POR_DIA"},
        {"104", "MULTA/DATA", dia},
        {"104", "MULTA/VALOR", "20.00"},
        {"104", "DESCONTOS/DESCONTO/TIPO", "VALOR_FIXO_ATE_DATA"},
        {"104", "PAGADOR/CPF", "12345678901"},
        {"001", "multa.tipo", "1"},
        {"001", "multa.data", ddmm(dia, ".")},
        {"001", "desconto.tipo", "1"},
        {"001", "pagador.bairro", "CENTRO"},
        {"237", "nuCpfcnpjPagador", "00012345678901"},
        {"237", "vlMulta", "00000000000002000"},
        {"237", "qtdeDiasMulta", "1"},
        {"033", "TITULO.TP-DESC", "1"},
        {"033", "TITULO.VL-DESC", "1000"},
        {"033", "TITULO.QT-DIAS-MULTA", "1"}}},
      {"no interest, no fine, no discount",
       [](Linha& l) {
         l.juros = l.multa = l.pcjuros = l.pcmulta = "0";
       },
       {{"104", "JUROS_MORA/TIPO", "ISENTO"},
        {"104", "JUROS_MORA/VALOR", "0.00"},
        {"104", "MULTA", kAusente},
        {"104", "DESCONTOS", kAusente},
        {"001", "jurosMora.tipo", "0"},
        {"001", "jurosMora.valor", kAusente},
        {"001", "multa.tipo", "0"},
        {"001", "multa.data", kAusente},
        {"001", "desconto.tipo", "0"},
        {"001", "desconto.dataExpiracao", kAusente},
        {"001", "segundoDesconto", kAusente},
        {"237", "percentualMulta", "0"},
        {"237", "vlMulta", "00000000000000000"},
        {"033", "TITULO.TP-DESC", "0"},
        {"033", "TITULO.PC-MULTA", "000"}}},
      {"a fine without its date: no fine",
       [](Linha& l) { l.dtmulta = "null"; },
       {{"104", "MULTA", kAusente},
        {"001", "multa.tipo", "0"},
        {"237", "vlMulta", "00000000000000000"},
        {"237", "qtdeDiasMulta", "0"},
        {"237", "qtdeDiasJuros", "0"},
        {"033", "TITULO.PC-MULTA", "000"},
        {"033", "TITULO.QT-DIAS-MULTA", "0"}}},
      {"a fine held as a rate only",
       [](Linha& l) { l.multa = "0"; },
       {{"104", "MULTA/PERCENTUAL", "2.00"},
        {"104", "MULTA/VALOR", kAusente},
        {"001", "multa.tipo", "2"},
        {"001", "multa.porcentagem", "2.00"},
        {"237", "percentualMulta", "00200000"},
        {"237", "vlMulta", "00000000000000000"},
        {"033", "TITULO.PC-MULTA", "200"}}},
      {"a company paying, an address with empty parts",
       [](Linha& l) {
         l.pagadordoc = "'12345678000195'";
         l.pagadorbairro = "''";
         l.pagadormunicipio = "null";
       },
       {{"104", "PAGADOR/CNPJ", "12345678000195"},
        {"104", "PAGADOR/RAZAO_SOCIAL", "MARIA SOUZA"},
        {"104", "PAGADOR/ENDERECO/BAIRRO", ""},
        {"104", "PAGADOR/ENDERECO/CIDADE", ""},
        {"104", "PAGADOR/ENDERECO/UF", "BA"},
        {"001", "pagador.tipoInscricao", "2"},
        {"001", "pagador.bairro", ""},
        {"237", "cdIndCpfcnpjPagador", "2"},
        {"237", "nuCpfcnpjPagador", "12345678000195"},
        {"033", "PAGADOR.TP-DOC", "02"}}},
      {"a beneficiary CNPJ stored without its leading zero",
       [](Linha& l) { l.beneficiariocnpj = "'2345678000195'"; },
       {{"104", "NOSSO_NUMERO", kNNro}},
       "02345678000195"},
  };
  cobrancaIni();
  for (const Caso& caso : casos) {
    for (const char* banco : {"104", "001", "237", "033"}) {
      SCOPED_TRACE(std::string(caso.nome) + " at " + banco);
      registraSemRecusa(banco, caso.muda, caso.cnpjNaCaixa, venc);
      for (const Valor& v : caso.valores) {
        if (std::string(v.banco) != banco) continue;
        std::string valor;
        if (v.banco == std::string("104")) valor = valorNaCaixa(bancos_.requests(kCaixa).back(), v.caminho);
        if (v.banco == std::string("001")) valor = valorNoJson(json::parse(bancos_.requests(kBBSlip).back().body), v.caminho);
        if (v.banco == std::string("237")) valor = valorNoJson(dadosDoBradesco(bancos_.requests(kBradesco).back()), v.caminho);
        if (v.banco == std::string("033")) valor = valorNoTicket(santander_.requests(kTicket).back(), v.caminho);
        EXPECT_EQ(valor, v.esperado) << v.caminho;
      }
    }
  }
}

namespace {

// The discounts a bank's fake received last, in the order sent, each as its amount ("10.00") and
// its last day (yyyy-mm-dd).
using Descontos = std::vector<std::pair<std::string, std::string>>;

std::string isoDe(const std::string& ddmmaaaa) {  // "dd.mm.yyyy" or "ddmmyyyy"
  const std::string d =
      ddmmaaaa.size() == 10 ? ddmmaaaa.substr(0, 2) + ddmmaaaa.substr(3, 2) + ddmmaaaa.substr(6) : ddmmaaaa;
  return d.size() == 8 ? d.substr(4, 4) + "-" + d.substr(2, 2) + "-" + d.substr(0, 2) : "(no date '" + ddmmaaaa + "')";
}
std::string deCentavos(const std::string& centavos) {  // "1000" as "10.00"
  const std::string c = std::string(centavos.size() < 3 ? 3 - centavos.size() : 0, '0') + centavos;
  return c.substr(0, c.size() - 2) + "." + c.substr(c.size() - 2);
}

Descontos descontosNaCaixa(const FakeRequest& r) {
  const http::soap::Element entrada = http::soap::bodyElement(r.body);
  const http::soap::Element* e = entrada.child("DADOS");
  for (const char* nome : {"INCLUI_BOLETO", "TITULO", "DESCONTOS"}) e = e ? e->child(nome) : nullptr;
  Descontos out;
  if (e != nullptr)
    for (const http::soap::Element& d : e->children)
      out.emplace_back(d.child("VALOR") ? d.child("VALOR")->text : kAusente,
                       d.child("DATA") ? d.child("DATA")->text : kAusente);
  return out;
}

Descontos descontosNoBB(const json::Value& corpo) {
  Descontos out;
  if (valorNoJson(corpo, "desconto.tipo") == "0") return out;
  for (const std::string nome : {"desconto", "segundoDesconto", "terceiroDesconto"})
    if (valorNoJson(corpo, nome + ".valor") != kAusente)
      out.emplace_back(valorNoJson(corpo, nome + ".valor"), isoDe(valorNoJson(corpo, nome + ".dataExpiracao")));
  return out;
}

Descontos descontosNoBradesco(const json::Value& dados) {
  Descontos out;
  for (const std::string n : {"1", "2", "3"})
    if (valorNoJson(dados, "vlDesconto" + n) != "0")
      out.emplace_back(deCentavos(valorNoJson(dados, "vlDesconto" + n)),
                       isoDe(valorNoJson(dados, "dataLimiteDesconto" + n)));
  return out;
}

Descontos descontosNoTicket(const FakeRequest& r) {
  Descontos out;
  for (const std::string sufixo : {"", "2", "3"})
    if (valorNoTicket(r, "TITULO.VL-DESC" + sufixo) != kAusente)
      out.emplace_back(deCentavos(valorNoTicket(r, "TITULO.VL-DESC" + sufixo)),
                       isoDe(valorNoTicket(r, "TITULO.DT-LIMI-DESC" + sufixo)));
  return out;
}

}  // namespace

TEST_F(Boleto, EachBankGetsTheSlipsDiscountsInItsOrderAndWhatHasNoPlaceIsLogged) {
  struct Caso {
    const char* nome;
    Descontos naLinha;  // desconto1 to desconto3 and their dates, as SQL text
    Descontos enviados;
    std::string logado;  // a part of the log line of a discount left out; "" none
  };
  const std::string d5 = hojeMais(5), d10 = hojeMais(10), d15 = hojeMais(15);
  auto dia = [](const std::string& iso) { return "'" + iso + "'"; };
  const std::vector<Caso> casos{
      {"one discount with its date", {{"10.00", dia(d15)}}, {{"10.00", d15}}},
      {"one discount without a date: until the due date", {{"10.00", "null"}}, {{"10.00", vencimento_}}},
      {"the second and third only: sent as the first and second",
       {{"null", "null"}, {"10.00", dia(d5)}, {"5.00", dia(d10)}},
       {{"10.00", d5}, {"5.00", d10}}},
      {"three with their dates out of order: sent in order",
       {{"2.50", dia(d15)}, {"10.00", dia(d5)}, {"5.00", dia(d10)}},
       {{"10.00", d5}, {"5.00", d10}, {"2.50", d15}}},
      {"two on the same day: one sent, the other logged",
       {{"10.00", dia(d5)}, {"5.00", dia(d5)}},
       {{"10.00", d5}},
       "the discount of 5.00 is left out: it ends on "},
  };
  cobrancaIni();
  for (const Caso& caso : casos) {
    for (const char* banco : {"104", "001", "237", "033"}) {
      SCOPED_TRACE(std::string(caso.nome) + " at " + banco);
      const std::size_t logAntes = escola_.logText().size();
      registraSemRecusa(banco, [&](Linha& l) {
        std::string* colunas[][2] = {
            {&l.desconto1, &l.dtdesconto1}, {&l.desconto2, &l.dtdesconto2}, {&l.desconto3, &l.dtdesconto3}};
        for (std::size_t i = 0; i < caso.naLinha.size(); ++i) {
          *colunas[i][0] = caso.naLinha[i].first;
          *colunas[i][1] = caso.naLinha[i].second;
        }
      });
      Descontos enviados;
      if (banco == std::string("104")) enviados = descontosNaCaixa(bancos_.requests(kCaixa).back());
      if (banco == std::string("001")) enviados = descontosNoBB(json::parse(bancos_.requests(kBBSlip).back().body));
      if (banco == std::string("237"))
        enviados = descontosNoBradesco(dadosDoBradesco(bancos_.requests(kBradesco).back()));
      if (banco == std::string("033")) enviados = descontosNoTicket(santander_.requests(kTicket).back());
      EXPECT_EQ(enviados, caso.enviados);
      // The newest lines are at the top: what this slip logged is what the log gained there.
      const std::string todo = escola_.logText();
      const std::string log = todo.substr(0, todo.size() - std::min(logAntes, todo.size()));
      if (caso.logado.empty()) {
        EXPECT_EQ(log.find("is left out"), std::string::npos) << log;
      } else {
        EXPECT_NE(log.find(std::string("slip ") + kNNro + " ("), std::string::npos) << log;
        EXPECT_NE(log.find(caso.logado), std::string::npos) << log;
      }
    }
  }
}

TEST_F(Boleto, ATitleThatTheBankHoldsAlreadyIsRecordedAsRegistered) {
  struct Caso {
    const char* nome;
    const char* banco;
    std::function<void()> responde;
    std::string ocorrencia;
  };
  const std::vector<Caso> casos{
      {"Caixa 38", "104",
       [&] { caixa_.next(caixa("38", "(38) NOSSO NUMERO JA CADASTRADO PARA O BENEFICIARIO")); }, "38"},
      {"Bradesco 69", "237",
       [&] { bancos_.respond(kBradesco, [](const FakeRequest&) { return FakeAnswer{.body = "69"}; }); }, "69"},
      {"Banco do Brasil 4874915", "001",
       [&] {
         bancos_.respond(kBBSlip, [](const FakeRequest&) {
           return FakeAnswer{.status = 400, .contentType = "application/json",
                             .body = R"({"erros":[{"codigo":"4874915","versao":"1","mensagem":"Ja incluido",)"
                                     R"("ocorrencia":"x"}]})"};
         });
       },
       "4874915"},
      {"Banco do Brasil 4874915 in its other form", "001",
       [&] {
         bancos_.respond(kBBSlip, [](const FakeRequest&) {
           return FakeAnswer{.status = 400, .contentType = "application/json",
                             .body = R"({"erros":[{"codigoMensagem":"4874915","versaoMensagem":"1",)"
                                     R"("textoMensagem":"Ja incluido","codigoRetorno":"x"}]})"};
         });
       },
       "4874915"},
  };
  cobrancaIni();
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    escola_.exec("delete from fx_ecobranca");
    escola_.exec("delete from financeiroremessa");
    escola_.exec("delete from alunoarquivos");
    boleto(caso.banco);
    caso.responde();
    const HttpResult r = pagar();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(escola_.scalar("select registrado || '|' || ocorrencia from financeiroremessa"), "S|" + caso.ocorrencia);
    EXPECT_EQ(links(), "1");
  }
}

// The bank took the slip and its answer never came: the family is told the bank did not answer and
// nothing is stored. The bank is then known dead: the family's next try is answered at once and
// sends nothing. Once it answers again, the retry finds the title the bank holds and stores it once.
// (The school's embedded database is read only between the host's runs, so the two first tries
// come before anything is read.)
TEST_F(Boleto, ASlipTheBankTookWithoutAnsweringIsStoredOnceWhenTheFamilyTriesAgain) {
  std::ofstream(escola_.host().folder() / "deploy.ini", std::ios::app)
      << "[Peers]\nFailuresToDead=1\nCoolDown=1\n";
  auto vezes = std::make_shared<std::atomic<int>>(0);
  bancos_.respond(kBradesco, [vezes](const FakeRequest&) {
    return ++*vezes == 1 ? FakeAnswer::stall() : FakeAnswer{.body = "69"};  // 69: registered already
  });
  boleto("237");

  esperaMensagem(pagar(), "O serviço externo não respondeu.");
  EXPECT_EQ(bancos_.requests(kBradesco).size(), 1u);
  const auto antes = std::chrono::steady_clock::now();
  esperaMensagem(pagar(), "O serviço externo não respondeu.");
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(1));
  EXPECT_EQ(bancos_.requests(kBradesco).size(), 1u) << "a bank known dead was called";
  EXPECT_EQ(remessas(), "0");
  EXPECT_EQ(links(), "0");

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const HttpResult r = pagar();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(escola_.scalar("select registrado || '|' || ocorrencia from financeiroremessa"), "S|69");
  EXPECT_EQ(links(), "1");
  EXPECT_EQ(pagar().status, 200);
  EXPECT_EQ(remessas(), "1");
  EXPECT_EQ(links(), "1");
  EXPECT_EQ(bancos_.requests(kBradesco).size(), 2u);
}

// The school's database on the Firebird server, so that the test may hold a slip's turn beside
// the host.
class BoletoNoServidor : public Boleto {
 protected:
  BoletoNoServidor() : Boleto(EscolaMO::Options{.road = db::testing::Road::Tcp}) {}
  void SetUp() override {
    if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  }
};

// Once the bank is known dead, a family's next try is refused before its slip is claimed: it
// writes nothing, and another request that holds the claim meanwhile (a family's earlier try,
// still waiting on the bank) does not hold it; a try of an instalment whose bank the process has
// seen is refused before the slip source is read. The bank is asked nothing.
TEST_F(BoletoNoServidor, ABankKnownDeadIsAnsweredBeforeTheSlipIsClaimed) {
  std::ofstream(escola_.host().folder() / "deploy.ini", std::ios::app)
      << "[Peers]\nFailuresToDead=1\nCoolDown=60\n";
  bancos_.respond(kBradesco, [](const FakeRequest&) { return FakeAnswer::stall(); });
  boleto("237");
  esperaMensagem(pagar(), "O serviço externo não respondeu.");
  ASSERT_EQ(bancos_.requests(kBradesco).size(), 1u);

  db::Connection outra("vez", escola_.params());
  std::optional<db::Claim> vez = db::Claim::take(outra, "boleto:" + ids(), std::chrono::minutes(5));
  ASSERT_TRUE(vez.has_value());
  const auto antes = std::chrono::steady_clock::now();
  esperaMensagem(pagar(), "O serviço externo não respondeu.");
  EXPECT_LT(std::chrono::steady_clock::now() - antes, std::chrono::seconds(1)) << "the refusal waited for the claim";
  vez->release();
  // Nor is the slip source computed again for a try of the same instalment: with its slip row
  // gone the refusal is still the bank's.
  outra.ExecSQL("delete from fx_ecobranca");
  esperaMensagem(pagar(), "O serviço externo não respondeu.");
  EXPECT_EQ(bancos_.requests(kBradesco).size(), 1u) << "a bank known dead was called";
  EXPECT_EQ(remessas(), "0");
  EXPECT_EQ(links(), "0");
}

// While the bank is asked, the host holds no transaction open that writes: a bank that takes its
// time would otherwise keep the server from collecting the garbage of every other call's writes.
// The slip is then recorded once, and the request behind it finds it registered.
TEST_F(BoletoNoServidor, NoTransactionIsOpenWhileTheBankAnswers) {
  auto perguntado = std::make_shared<std::promise<void>>();
  auto olhado = std::make_shared<std::promise<void>>();
  auto vez = std::make_shared<std::atomic<int>>(0);
  bancos_.respond(kBradesco, [=](const FakeRequest&) {
    if (++*vez == 1) {
      perguntado->set_value();
      olhado->get_future().wait_for(std::chrono::milliseconds(1500));
    }
    return FakeAnswer{.body = "0"};
  });
  boleto("237");
  std::future<HttpResult> primeiro = std::async(std::launch::async, [this] { return pagar(); });
  ASSERT_EQ(perguntado->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::future<HttpResult> segundo = std::async(std::launch::async, [this] { return pagar(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the second waits for the first

  db::Connection monitor("monitor", escola_.params());
  db::Query abertas("monitor", &monitor,
                    "select count(*) from mon$transactions where mon$attachment_id <> current_connection "
                    "and mon$state = 1 and mon$read_only = 0");
  abertas.open();
  const long long n = abertas.field(0).asLargeInt();
  abertas.close();
  monitor.close();
  olhado->set_value();
  EXPECT_EQ(n, 0) << "a transaction that writes was open while the bank answered";

  const HttpResult r1 = primeiro.get(), r2 = segundo.get();
  EXPECT_EQ(r1.status, 200) << r1.body;
  EXPECT_EQ(r2.status, 200) << r2.body;
  EXPECT_EQ(bancos_.requests(kBradesco).size(), 1u);
  EXPECT_EQ(remessas(), "1");
  EXPECT_EQ(links(), "1");
}

TEST_F(Boleto, ASantanderTicketRefusedMakesNoTitleCallAndAnswersTheTicketServicesMessage) {
  cobrancaIni();
  boleto("033");
  santander_.respond(kTicket, [](const FakeRequest&) {
    return banks::santanderTicketRefusal(4, "CONVENIO INEXISTENTE PARA A ESTACAO");
  });
  esperaMensagem(pagar(), "CONVENIO INEXISTENTE PARA A ESTACAO");
  EXPECT_EQ(santander_.requests(kTicket).size(), 1u);
  EXPECT_EQ(santander_.requests(kTitle).size(), 0u);
  EXPECT_EQ(remessas(), "0");
  EXPECT_EQ(links(), "0");
}

// The copy folder full: the registration is refused before the bank is called, in the service's
// words (no folder, no system text; both in the log), and nothing is recorded. Once the space is
// back the same request registers the slip.
TEST_F(Boleto, ACopyFolderWithoutSpaceRefusesInTheServicesWordsUntilTheSpaceIsBack) {
  const fs::path copias = escola_.host().folder() / "copias";
  std::string porque;
  std::optional<SmallDisk> disco = SmallDisk::mount(copias, &porque);
  if (!disco) GTEST_SKIP() << porque;
  std::ofstream(escola_.host().folder() / "deploy.ini", std::ios::app) << "[Slips]\nCopyFolder=" << copias.string() << "\n";
  cobrancaIni();
  boleto("001");
  disco->fill();

  const std::size_t antes = bancos_.requests(kBBSlip).size();
  esperaMensagem(pagar(), "Não há espaço no servidor para gravar a cópia do boleto; tente novamente mais tarde.");
  EXPECT_EQ(bancos_.requests(kBBSlip).size(), antes) << "the bank is not called without the request's copy";
  EXPECT_EQ(remessas(), "0");
  const std::string log = escola_.logText();
  EXPECT_NE(log.find((copias / "Cobranca").string()), std::string::npos) << log;
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;

  disco->release();
  const HttpResult r = pagar();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(bancos_.requests(kBBSlip).size(), antes + 1);
  EXPECT_EQ(escola_.scalar("select registrado from financeiroremessa"), "S");
  std::size_t copiasFeitas = 0;
  for (const auto& e : fs::recursive_directory_iterator(copias / "Cobranca"))
    if (e.is_regular_file()) {
      ++copiasFeitas;
      EXPECT_EQ(e.path().filename().string().front() == '.', false) << "a work file was left: " << e.path();
    }
  EXPECT_EQ(copiasFeitas, 2u);  // the request and the answer
  escola_.stop();
}

namespace {

// The host on a machine in UTC, its clock at 01:30 UTC of today (22:30 of the day before in São
// Paulo, which keeps UTC-3 all year), from before it starts.
struct RelogioEmUtc {
  RelogioEmUtc() {
    using namespace std::chrono;
    const std::int64_t agora = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    instante = agora - agora % 86400 + 90 * 60;
    relogio.atInstant(instante);
  }
  // The day of the instant and seconds from it, in the school's zone, as yyyy-mm-dd.
  std::string diaDaEscola(int diasDepois = 0) const {
    using namespace std::chrono;
    const year_month_day d{floor<days>(sys_seconds(seconds(instante - 3 * 3600))) + days{diasDepois}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
  }
  test::FakeClock relogio;
  std::int64_t instante = 0;
};

class BoletoEmUtc : private RelogioEmUtc, public Boleto {
 protected:
  BoletoEmUtc() : RelogioEmUtc(), Boleto(EscolaMO::Options{.lancador = relogio.launcher("UTC")}) {}
  void SetUp() override {
    if (test::FakeClock::library().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
  }
  using RelogioEmUtc::diaDaEscola;
};

}  // namespace

// A slip paid at 22:30 in São Paulo, on a host whose machine says 01:30 UTC of the next day: the
// bank gets the school's day as the issue day, and a discount whose last day is the next day is
// kept; the row the embedded engine stamps and the log's lines carry the school's time.
TEST_F(BoletoEmUtc, ASlipOfTheSchoolsEveningIsDatedItsDayAndKeepsTheNextDaysDiscount) {
  const std::string hoje = diaDaEscola(), amanha = diaDaEscola(1);
  auto ddmm = [](const std::string& iso, const char* sep) {
    return iso.substr(8, 2) + sep + iso.substr(5, 2) + sep + iso.substr(0, 4);
  };
  cobrancaIni();
  struct Caso {
    const char* banco;
    const char* emissao;  // where the body carries the issue day
    const char* separador;
  };
  for (const Caso& c : {Caso{"237", "dtEmissaoTitulo", "."}, Caso{"001", "dataEmissao", "."}}) {
    SCOPED_TRACE(c.banco);
    // The second discount, of the same day, has no place at the bank: its log line is the call's.
    registraSemRecusa(c.banco, [&](Linha& l) {
      l.desconto1 = "10.00";
      l.dtdesconto1 = "'" + amanha + "'";
      l.desconto2 = "5.00";
      l.dtdesconto2 = "'" + amanha + "'";
    });
    const bool bradesco = c.banco == std::string("237");
    const json::Value corpo = bradesco ? dadosDoBradesco(bancos_.requests(kBradesco).back())
                                       : json::parse(bancos_.requests(kBBSlip).back().body);
    EXPECT_EQ(valorNoJson(corpo, c.emissao), ddmm(hoje, c.separador));
    EXPECT_EQ(bradesco ? descontosNoBradesco(corpo) : descontosNoBB(corpo), (Descontos{{"10.00", amanha}}));
    const std::string log = escola_.logText();
    EXPECT_EQ(log.find("is the issue day"), std::string::npos) << log;
    EXPECT_NE(log.find("the discount of 5.00 is left out: it ends on "), std::string::npos) << log;
    const std::string escolaAgora = ddmm(hoje, "/") + " 22:";
    const std::string cadastro = escola_.scalar("select dtcadastro from financeiroremessa");
    EXPECT_EQ(cadastro.rfind(escolaAgora, 0), 0u) << cadastro;
    int linhas = 0;
    const std::regex inicio(R"((^|\n)(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d): )");
    for (std::sregex_iterator it(log.begin(), log.end(), inicio), fim; it != fim; ++it, ++linhas)
      EXPECT_EQ((*it)[2].str().rfind(escolaAgora, 0), 0u) << (*it)[2];
    EXPECT_GT(linhas, 0) << log;
  }
}
