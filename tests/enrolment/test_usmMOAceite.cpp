// Token acceptance of documents through apit8-host: VerTexto issues the student's token and sends
// it by mail (the SMTP sink) and SMS (an HTTPS fake of the gateway with the tests' CA); ValidarTexto
// checks it by the token rules and signs the document (LibreOffice, PDFs read back with
// poppler-utils), on either database.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../shared/MergeFixtures.h"
#include "MOAceiteFalsos.h"
#include "platform/format/Base64.h"
#include "platform/format/Encoding.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;
namespace fs = std::filesystem;

namespace {

const char* const kNome = "ANA CLARA SOUZA";

std::string corpoVer(const std::string& conexao, const std::string& arquivo = "termo") {
  json::Value o = json::Value::object();
  o.add("connection", conexao);
  o.add("descricao", kNome);
  o.add("Arquivo", arquivo);
  return json::writePlain(o);
}

std::string corpoValidar(const std::string& conexao, const std::string& token, const std::string& arquivo = "termo") {
  json::Value o = json::Value::object();
  o.add("connection", conexao);
  o.add("descricao", kNome);
  o.add("token", token);
  o.add("arquivo", arquivo);
  o.add("ip", "200.1.2.3");
  o.add("texto", "Segue o termo <assinado>");
  return json::writePlain(o);
}

std::string mensagem(const HttpResult& r) {
  const json::Value v = json::parse(r.body);
  const json::Value* m = v.isObject() ? v.find("message") : nullptr;
  return m ? m->asText() : r.body;
}

class Aceite : public ::testing::Test {
 protected:
  explicit Aceite(test::ServerCertificate certificadoSms = test::ServerCertificate::Trusted,
                  const std::string& baseSms = {})
      : falsos(certificadoSms), escola({.deployExtra = falsos.deploy(baseSms)}) {
    for (Banco b : {Banco::Escola, Banco::Segundo}) {
      escola.aluno({.codigo = 101, .nome = kNome}, b);
      escola.contratante({.id = 501, .aluno = 101, .nome = "MARIA SOUZA", .email = "Maria@Familia.example",
                          .celular = "71999990000"},
                         b);
    }
  }
  void TearDown() override {
    const std::string log = escola.logText();
    EXPECT_EQ(log.find(kSmsKey), std::string::npos);
    for (const std::string& t : tokensVistos) EXPECT_EQ(log.find(t), std::string::npos) << t;
  }

  std::string chave(const std::string& arquivo = "termo") { return arquivo + "-101-" + anoRematricula(); }
  // The PDF that imptexto made for the document, so that VerTexto answers it without the office.
  void pdfPronto(const std::string& arquivo = "termo") {
    test::writeFile(escola.temp() / (chave(arquivo) + ".pdf"), "%PDF-1.4 documento pronto");
  }
  std::string tokenGuardado(Banco b = Banco::Escola) {
    const std::string t = escola.scalar("select matricula_origem from aluno where codigo = 101", b);
    tokensVistos.push_back(t);
    return t;
  }
  std::string smsDoToken(const test::FakeRequest& r) { return valorDaConsulta(r.target, "content"); }

  AceiteFalsos falsos;
  EscolaMO escola;
  std::vector<std::string> tokensVistos;
};

}  // namespace

TEST_F(Aceite, VerTextoIssuesOneTokenAndSendsItByMailAndSmsOnEitherDatabase) {
  struct Case {
    const char* conexao;
    Banco banco;
  } cases[] = {{"Conexao", Banco::Escola}, {"bd002", Banco::Segundo}};
  escola.exec("update empresa set nome = 'ESCOLA DO SEGUNDO BANCO'", Banco::Segundo);
  pdfPronto();
  std::size_t correios = 0, textos = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conexao);
    const std::string escolaNome = nomeDaEscola(escola, c.banco);
    std::string primeiro;
    for (int chamada = 0; chamada < 2; ++chamada) {
      const HttpResult r = escola.post("VerTexto", corpoVer(c.conexao));
      ASSERT_EQ(r.status, 200) << r.body;
      const json::Value reply = json::parse(r.body)[0];
      EXPECT_EQ(reply.find("file_name")->asText(), chave() + ".pdf");
      EXPECT_EQ(format::Base64Decode(reply.find("content_base64")->asText()), "%PDF-1.4 documento pronto");

      const std::string token = tokenGuardado(c.banco);
      ASSERT_EQ(token.size(), 6u);
      EXPECT_GE(std::stoi(token), 100000);
      if (chamada == 0) primeiro = token;
      EXPECT_EQ(token, primeiro);  // the second call sends the same token

      const auto mails = falsos.servicos.smtp.mails();
      ASSERT_EQ(mails.size(), ++correios);
      EXPECT_EQ(mails.back().recipients, (std::vector<std::string>{"maria@familia.example"}));  // the party alone
      EXPECT_EQ(test::parseMime(mails.back().data).header("subject"), escolaNome + ": Token de validação");
      const std::string html = htmlDoCorreio(mails.back());
      EXPECT_NE(html.find("Sr(a). MARIA,"), std::string::npos) << html;
      EXPECT_NE(html.find("<b>Seu token de validação é " + token + "</b>"), std::string::npos) << html;

      const auto sms = falsos.sms.requests(AceiteFalsos::caminhoSms());
      ASSERT_EQ(sms.size(), ++textos);
      EXPECT_EQ(sms.back().method, "GET");
      EXPECT_EQ(valorDaConsulta(sms.back().target, "sender"), kSmsSender);
      EXPECT_EQ(valorDaConsulta(sms.back().target, "receivers"), "71999990000");
      EXPECT_EQ(smsDoToken(sms.back()), "Seu token de validação é " + token + "\r" + escolaNome);
      EXPECT_NE(sms.back().target.find("%C3%A7%C3%A3o%20"), std::string::npos) << sms.back().target;
    }
  }
  // Each database keeps its own token.
  EXPECT_EQ(escola.scalar("select count(*) from apit8_tokenaceite", Banco::Escola), "1");
  EXPECT_EQ(escola.scalar("select count(*) from apit8_tokenaceite", Banco::Segundo), "1");
}

TEST_F(Aceite, TheTokenRulesHoldForEveryCheck) {
  pdfPronto();
  // A right token passes the check: without the Temp copy to sign, the answer is then 400.
  auto confere = [&](const std::string& token) {
    const HttpResult r = escola.post("ValidarTexto", corpoValidar("CONEXAO", token));
    if (r.status == 200) {
      EXPECT_EQ(r.body, R"({"return":false})");
      return false;
    }
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(mensagem(r).find(chave() + ".rtf não encontrado!"), std::string::npos) << r.body;
    return true;
  };
  struct Case {
    const char* nome;
    int horas, tentativas;
    const char* digitado;  // "@" is the stored token
    bool certo;
  } cases[] = {
      {"right", 0, 0, "@", true},
      {"one digit wrong", 0, 0, "123457", false},
      {"a leading zero too many", 0, 0, "0123456", false},
      {"five digits", 0, 0, "12345", false},
      {"blanks around", 0, 0, " 123456", false},
      {"expired", 49, 0, "@", false},
      {"just within the hours", 47, 0, "@", true},
      {"four wrong tries before", 0, 4, "@", true},
      {"five wrong tries before", 0, 5, "@", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    tokenEmVigor(escola, 101, "123456", c.horas, c.tentativas);
    EXPECT_EQ(confere(c.digitado[0] == '@' ? "123456" : c.digitado), c.certo);
  }

  // Five wrong tries: the right token fails, until VerTexto issues a new one.
  tokenEmVigor(escola, 101, "123456");
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(confere("654321"));
  EXPECT_FALSE(confere("123456"));
  ASSERT_EQ(escola.post("VerTexto", corpoVer("Conexao")).status, 200);
  const std::string novo = tokenGuardado();
  EXPECT_EQ(falsos.servicos.smtp.mails().size(), 1u);
  EXPECT_NE(htmlDoCorreio(falsos.servicos.smtp.mails().back()).find(novo), std::string::npos);
  EXPECT_TRUE(confere(novo));

  // An expired token is replaced by VerTexto, and the old one no longer passes.
  tokenEmVigor(escola, 101, "123456", 49);
  ASSERT_EQ(escola.post("VerTexto", corpoVer("Conexao")).status, 200);
  const std::string trocado = tokenGuardado();
  EXPECT_NE(trocado, "123456");
  EXPECT_FALSE(confere("123456"));
  EXPECT_TRUE(confere(trocado));
}

TEST_F(Aceite, TwoVerTextoAtOnceEndWithOneToken) {
  pdfPronto();
  ASSERT_EQ(escola.get("Teste").status, 200);  // the host runs before the two calls
  HttpResult a, b;
  std::thread t1([&] { a = escola.post("VerTexto", corpoVer("Conexao")); });
  std::thread t2([&] { b = escola.post("VerTexto", corpoVer("Conexao")); });
  t1.join();
  t2.join();
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(b.status, 200) << b.body;
  const std::string token = tokenGuardado();
  const auto sms = falsos.sms.requests(AceiteFalsos::caminhoSms());
  ASSERT_EQ(sms.size(), 2u);
  for (const auto& r : sms) EXPECT_EQ(smsDoToken(r), "Seu token de validação é " + token + "\r" + nomeDaEscola(escola));
}

TEST_F(Aceite, APartyWithoutMailGetsTheSmsAloneAndBadBodiesAreRefused) {
  pdfPronto();
  escola.exec("update pessoa set email = null where id = 501");
  ASSERT_EQ(escola.post("VerTexto", corpoVer("Conexao")).status, 200);
  const std::string token = tokenGuardado();
  EXPECT_TRUE(falsos.servicos.smtp.mails().empty());
  ASSERT_EQ(falsos.sms.requests(AceiteFalsos::caminhoSms()).size(), 1u);
  EXPECT_NE(escola.logText().find("VerTexto 101: o contratante não tem e-mail"), std::string::npos);

  struct Case {
    std::string recurso, corpo;
  } cases[] = {
      {"VerTexto", corpoVer("BD003")},
      {"VerTexto", R"({"connection":"Conexao","descricao":"NINGUEM","Arquivo":"termo"})"},
      {"VerTexto", R"({"connection":"Conexao","descricao":"ANA CLARA SOUZA"})"},
      {"VerTexto", corpoVer("Conexao", "../termo")},
      {"ValidarTexto", corpoValidar("Conexao2", token)},
      {"ValidarTexto", R"({"connection":"Conexao","descricao":"ANA CLARA SOUZA","token":"1"})"},
  };
  for (const Case& c : cases) {
    const HttpResult r = escola.post(c.recurso, c.corpo);
    EXPECT_EQ(r.status, 400) << c.corpo << ": " << r.body;
  }
}

namespace {

class AceiteComSmsEstranho : public Aceite {
 protected:
  AceiteComSmsEstranho() : Aceite(test::ServerCertificate::Untrusted) {}
};

class AceiteSemSms : public Aceite {
 protected:
  AceiteSemSms() : Aceite(test::ServerCertificate::Trusted, fechada().address()) {}
  static test::ClosedPort& fechada() {
    static test::ClosedPort porta;
    return porta;
  }
};

}  // namespace

TEST_F(AceiteComSmsEstranho, TheGatewayWithAStrangerCertificateIsRefusedAndTheTokenAndMailStay) {
  pdfPronto();
  const HttpResult r = escola.post("VerTexto", corpoVer("Conexao"));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_TRUE(falsos.sms.requests().empty());
  const std::string token = tokenGuardado();
  EXPECT_EQ(token.size(), 6u);
  ASSERT_EQ(falsos.servicos.smtp.mails().size(), 1u);
  EXPECT_NE(htmlDoCorreio(falsos.servicos.smtp.mails()[0]).find(token), std::string::npos);
}

TEST_F(AceiteSemSms, TheGatewayDownAnswers400AndTheTokenAndMailStay) {
  pdfPronto();
  const HttpResult r = escola.post("VerTexto", corpoVer("Conexao"));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(mensagem(r).find("O serviço de SMS não respondeu"), std::string::npos) << r.body;
  EXPECT_EQ(tokenGuardado().size(), 6u);
  EXPECT_EQ(falsos.servicos.smtp.mails().size(), 1u);
}

// The signed document, through the office, on the second database.
namespace {

class AceiteAssinado : public Aceite {
 protected:
  static void SetUpTestSuite() {
    officeFolder = new fs::path(beginOfficeSuite("apit8-office-aceite"));
    setenv("APIT8_TEST_HTTP_TIMEOUT", "180", 1);  // the first call starts an office
  }
  static void TearDownTestSuite() {
    endOfficeSuite(*officeFolder);
    delete officeFolder;
    officeFolder = nullptr;
  }
  static fs::path* officeFolder;
};

fs::path* AceiteAssinado::officeFolder = nullptr;

}  // namespace

TEST_F(AceiteAssinado, ARightTokenSignsTheDocumentAndMailsIt) {
  escola.exec("insert into editordetexto (nomecampo, sql) values ('Nome_Do_Aluno', 'a.descricao as Nome_Do_Aluno')",
              Banco::Segundo);
  escola.exec("insert into conf (id, chave, valor) values (26, ' Secretaria@Escola.example ', null)", Banco::Segundo);
  apit8::writeFile(escola.textos() / "termo.rtf", rtfDocument("", {"Termo de <Nome_Do_Aluno>."}));

  HttpResult r = escola.post("VerTexto", corpoVer("BD002"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)[0].find("file_name")->asText(), "o" + chave() + ".pdf");
  const std::string token = tokenGuardado(Banco::Segundo);

  r = escola.post("ValidarTexto", corpoValidar("BD002", token));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"return":true})");
  const fs::path assinado = escola.temp() / (chave() + "_assinado.pdf");
  ASSERT_TRUE(fs::exists(assinado));
  const std::string texto = pdfText(assinado);
  const std::size_t bloco = texto.find("Assinatura");
  ASSERT_NE(bloco, std::string::npos) << texto;
  EXPECT_LT(texto.find("Termo de ANA CLARA SOUZA."), bloco) << texto;
  EXPECT_NE(texto.find("MARIA SOUZA assinou como contratante em", bloco), std::string::npos) << texto;
  EXPECT_NE(texto.find("IP: 200.1.2.3. Celular 71999990000 (via token " + token + ")", bloco), std::string::npos)
      << texto;

  const auto mails = falsos.servicos.smtp.mails();
  ASSERT_EQ(mails.size(), 2u);  // the token's, then the signed document's
  EXPECT_EQ(mails[1].recipients, (std::vector<std::string>{"maria@familia.example", "secretaria@escola.example"}));
  EXPECT_EQ(test::parseMime(mails[1].data).header("subject"),
            format::UpperCase(nomeDaEscola(escola, Banco::Segundo)) + ":" + chave());
  const std::string html = htmlDoCorreio(mails[1]);
  EXPECT_NE(html.find("Segue o termo &lt;assinado&gt; de ANA CLARA SOUZA."), std::string::npos) << html;
  EXPECT_EQ(anexosDoCorreio(mails[1]), (std::vector<std::string>{chave() + "_assinado.pdf"}));

  // A wrong token makes nothing more.
  fs::remove(assinado);
  r = escola.post("ValidarTexto", corpoValidar("BD002", token == "999999" ? "999998" : "999999"));
  EXPECT_EQ(r.body, R"({"return":false})");
  EXPECT_FALSE(fs::exists(assinado));
}
