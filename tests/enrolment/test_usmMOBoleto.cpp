// The bank-slip payment through apit8-host on the fixture database, with the banks' HTTPS fakes
// named in the module's deploy.ini: a registration recorded with its link row, the calls that
// make no bank call, the refusals that leave no row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "MOTestSupport.h"
#include "platform/json/Json.h"
#include "support/FakeBank.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;
using apit8::test::ClientAuth;
using apit8::test::FakeAnswer;
using apit8::test::FakeBank;
using apit8::test::TestCertificates;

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
  return xml(envelope("<c:SERVICO_SAIDA xmlns:c=\"urn:c\"><DADOS><CONTROLE_NEGOCIAL><COD_RETORNO>" + codigo +
                      "</COD_RETORNO><MENSAGENS><RETORNO>" + retorno +
                      "</RETORNO></MENSAGENS></CONTROLE_NEGOCIAL></DADOS></c:SERVICO_SAIDA>"));
}

// The banks: Bradesco, Banco do Brasil and Caixa on one fake, Santander (which asks for the
// account's client certificate) on another; the school on the fixture database with one
// instalment of student 101 and its slip row.
class Boleto : public ::testing::Test {
 protected:
  Boleto() : santander_(test::FakeBankOptions{.clientAuth = ClientAuth::Required}) {
    fs::create_directories(certificados_);
    fs::copy_file(TestCertificates::clientA().pkcs12File, certificados_ / "escola.p12",
                  fs::copy_options::overwrite_existing);
    bancos_.script(kBradesco, FakeAnswer{.body = "0"});
    bancos_.script(kBBToken, {.status = 200, .contentType = "application/json",
                              .body = R"({"access_token":"t","token_type":"Bearer","expires_in":600})"});
    bancos_.script(kBBSlip, {.status = 201, .contentType = "application/json", .body = R"({"numero":"1"})"});
    bancos_.script(kCaixa, caixa("0", "(0) OPERACAO EFETUADA"));
    santander_.script(kTicket, xml(envelope("<k:createResponse xmlns:k=\"urn:k\"><TicketResponse><retCode>0</retCode>"
                                            "<ticket>TK-1</ticket></TicketResponse></k:createResponse>")));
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
        << "CaixaServiceURL=" << bancos_.address() << kCaixa << "\nCaixaSibarNamespace=urn:sibar\n"
        << "CaixaExternalNamespace=urn:c\n"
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

  // The slip row of the instalment (ecobranca reads it), of account 12 at the bank given.
  void boleto(const std::string& banco, int seuNumero = 0, const std::string& vencimento = {}) {
    const std::string n = std::to_string(seuNumero ? seuNumero : id_);
    escola_.exec(
        "insert into fx_ecobranca (seunumero, idfinanceiro, codigo, ccorrente, banco, agencia, conta, pagadordoc,\n"
        "  nnro, pagador, pagadorend, pagadorcep, pagadorbairro, pagadormunicipio, pagadoruf, dtmulta,\n"
        "  dtvencimento, valor, juros, multa, pcjuros, pcmulta, beneficiario, beneficiariocnpj, convenio,\n"
        "  diasdedevolucao, carteiradecobranca, variacao)\n"
        "values (" + n + ", " + n + ", 101, 12, '" + banco + "', '1234', '567890', '12345678901', '" + kNNro +
        "', 'MARIA SOUZA', 'RUA A 10', '40000000', 'CENTRO', 'SALVADOR', 'BA', '" +
        (vencimento.empty() ? vencimento_ : vencimento) + "', '" + (vencimento.empty() ? vencimento_ : vencimento) +
        "', 1000.00, 0.33, 20.00, 0.033, 2.00, 'ESCOLA', '12345678000195', '200656', 30, '17', '35')");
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

  FakeBank bancos_;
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
  bancos_.script(kCaixa, caixa("3", "(3) TITULO RECUSADO"));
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
