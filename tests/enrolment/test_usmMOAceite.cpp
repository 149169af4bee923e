// Token acceptance of documents through apit8-host: VerTexto issues the student's token and sends
// it by mail (the SMTP sink) and SMS (an HTTPS fake of the gateway with the tests' CA); ValidarTexto
// checks it by the token rules and signs the document (LibreOffice, PDFs read back with
// poppler-utils), on either database.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <latch>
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
                  const std::string& baseSms = {}, const std::string& deployMais = {})
      : falsos(certificadoSms), escola({.deployExtra = falsos.deploy(baseSms) + deployMais}) {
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
      {"issued an hour ahead of the clock (set back since)", -1, 0, "@", true},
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

const char* const kLimite = "Limite de tentativas excedido; tente novamente amanhã ou procure a escola.";

bool limite(const HttpResult& r) { return r.status == 400 && mensagem(r) == kLimite; }

}  // namespace

// Each cycle sends the token and tries it out with five wrong guesses: the window's bound of ten
// wrong tries ends the cycles after two tokens, and nothing is sent or checked after it.
TEST_F(Aceite, TwoHundredReissueCyclesEndAtTheBound) {
  pdfPronto();
  int enviados = 0, conferidos = 0, recusados = 0;
  bool passouDoLimite = false;
  for (int ciclo = 0; ciclo < 200; ++ciclo) {
    const HttpResult ver = escola.post("VerTexto", corpoVer("Conexao"));
    if (ver.status == 200) {
      ASSERT_FALSE(passouDoLimite) << "a token sent after the bound, cycle " << ciclo;
      ++enviados;
    } else {
      ASSERT_TRUE(limite(ver)) << ver.status << " " << ver.body;
      passouDoLimite = true;
      ++recusados;
    }
    for (int i = 0; i < 5; ++i) {
      const HttpResult r = escola.post("ValidarTexto", corpoValidar("Conexao", "000000"));
      if (r.status == 200) {
        ASSERT_FALSE(passouDoLimite) << "a try checked after the bound, cycle " << ciclo;
        EXPECT_EQ(r.body, R"({"return":false})");
        ++conferidos;
      } else {
        ASSERT_TRUE(limite(r)) << r.status << " " << r.body;
        passouDoLimite = true;
        ++recusados;
      }
    }
  }
  EXPECT_EQ(enviados, 2);
  EXPECT_EQ(conferidos, 10);
  EXPECT_EQ(recusados, 200 * 6 - 12);
  EXPECT_EQ(falsos.servicos.smtp.mails().size(), 2u);
  EXPECT_EQ(falsos.sms.requests(AceiteFalsos::caminhoSms()).size(), 2u);
  EXPECT_EQ(escola.scalar("select erros from apit8_tokenlimite where codigo = 101"), "10");
  // Past the bound the right token is refused too.
  EXPECT_TRUE(limite(escola.post("ValidarTexto", corpoValidar("Conexao", tokenGuardado()))));
}

TEST_F(Aceite, AtMostFiveTokensAreSentInTheWindowAndANewWindowSendsAgain) {
  pdfPronto();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(escola.post("VerTexto", corpoVer("Conexao")).status, 200) << i;
  const HttpResult sexto = escola.post("VerTexto", corpoVer("Conexao"));
  EXPECT_TRUE(limite(sexto)) << sexto.body;
  EXPECT_EQ(falsos.servicos.smtp.mails().size(), 5u);
  EXPECT_EQ(falsos.sms.requests(AceiteFalsos::caminhoSms()).size(), 5u);
  // The token sent last still passes: the bound of sendings stops sending only.
  const std::string token = tokenGuardado();
  const HttpResult certo = escola.post("ValidarTexto", corpoValidar("Conexao", token));
  EXPECT_EQ(certo.status, 400) << certo.body;  // checked: no Temp copy to sign
  EXPECT_NE(mensagem(certo).find(chave() + ".rtf não encontrado!"), std::string::npos) << certo.body;

  // A window that began 24 hours ago is over: the count begins again.
  escola.exec("update apit8_tokenlimite set inicio = dateadd(-24 hour to current_timestamp) where codigo = 101");
  EXPECT_EQ(escola.post("VerTexto", corpoVer("Conexao")).status, 200);
  EXPECT_EQ(falsos.servicos.smtp.mails().size(), 6u);
  EXPECT_EQ(escola.scalar("select enviados from apit8_tokenlimite where codigo = 101"), "1");
  // Each database counts its own.
  EXPECT_EQ(escola.scalar("select count(*) from apit8_tokenlimite", Banco::Segundo), "0");
}

TEST_F(Aceite, CallsAtTheSameTimeStayWithinBothBounds) {
  pdfPronto();
  ASSERT_EQ(escola.get("Teste").status, 200);  // the host runs before the calls
  auto juntos = [&](int n, const std::function<HttpResult()>& chamada) {
    std::vector<HttpResult> r(static_cast<std::size_t>(n));
    std::latch largada(n);
    std::vector<std::thread> t;
    for (int i = 0; i < n; ++i)
      t.emplace_back([&, i] {
        largada.arrive_and_wait();
        r[static_cast<std::size_t>(i)] = chamada();
      });
    for (auto& x : t) x.join();
    return r;
  };
  int enviados = 0;
  for (const HttpResult& r : juntos(12, [&] { return escola.post("VerTexto", corpoVer("Conexao")); })) {
    if (r.status == 200) ++enviados;
    else EXPECT_TRUE(limite(r)) << r.status << " " << r.body;
  }
  EXPECT_EQ(enviados, 5);
  EXPECT_EQ(falsos.sms.requests(AceiteFalsos::caminhoSms()).size(), 5u);
  EXPECT_EQ(falsos.servicos.smtp.mails().size(), 5u);

  // Two wrong tries left in the window, eight guesses at once: two are checked.
  tokenEmVigor(escola, 101, "123456");
  escola.exec("insert into apit8_tokenlimite (codigo, inicio, enviados, erros) values (101, current_timestamp, 1, 8)");
  ASSERT_EQ(escola.get("Teste").status, 200);
  int conferidos = 0;
  for (const HttpResult& r : juntos(8, [&] { return escola.post("ValidarTexto", corpoValidar("Conexao", "654321")); })) {
    if (r.status == 200) {
      EXPECT_EQ(r.body, R"({"return":false})");
      ++conferidos;
    } else {
      EXPECT_TRUE(limite(r)) << r.status << " " << r.body;
    }
  }
  EXPECT_EQ(conferidos, 2);
  EXPECT_EQ(escola.scalar("select erros from apit8_tokenlimite where codigo = 101"), "10");
  EXPECT_EQ(escola.scalar("select tentativas from apit8_tokenaceite where codigo = 101"), "2");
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

namespace {

// The gateway takes the request and never answers: the read time-out (1 s) ends the wait.
class AceiteSmsParado : public Aceite {
 protected:
  AceiteSmsParado() : Aceite(test::ServerCertificate::Trusted, {}, "[Http]\nReadTimeout=1\n") {
    falsos.sms.script(AceiteFalsos::caminhoSms(), test::FakeAnswer::stall());
  }
};

}  // namespace

TEST_F(AceiteSmsParado, AnOutsideTimeOutIsAnsweredInTheServicesOwnWordsAndLoggedWhole) {
  pdfPronto();
  const HttpResult r = escola.post("VerTexto", corpoVer("Conexao"));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(mensagem(r), "O serviço de SMS não respondeu.") << r.body;
  EXPECT_EQ(r.body.find("127.0.0.1"), std::string::npos) << r.body;
  EXPECT_NE(escola.logText().find("O serviço de SMS não respondeu: time-out with https://127.0.0.1:"), std::string::npos)
      << escola.logText();
  tokenGuardado();
}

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

namespace {

std::vector<std::string> temporarios(const fs::path& pasta) {
  std::vector<std::string> achados;
  for (const auto& e : fs::recursive_directory_iterator(pasta))
    if (e.path().extension() == ".tmp") achados.push_back(e.path().filename().string());
  return achados;
}

}  // namespace

// A right token whose RTF export is gone fails in the signature step: ten calls leave no work
// file, and the answer names the document by its own name.
TEST_F(AceiteAssinado, FailingSignaturesLeaveNoWorkFileAndNameNoServerPath) {
  apit8::writeFile(escola.textos() / "termo.rtf", rtfDocument("", {"Termo."}));
  ASSERT_EQ(escola.post("VerTexto", corpoVer("Conexao")).status, 200);
  const std::string token = tokenGuardado();
  fs::remove(escola.temp() / ("o" + chave() + ".rtf"));
  for (int i = 0; i < 10; ++i) {
    const HttpResult r = escola.post("ValidarTexto", corpoValidar("Conexao", token));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(mensagem(r), "o" + chave() + ".rtf não encontrado!") << r.body;
  }
  EXPECT_EQ(temporarios(escola.temp()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(escola.temp() / (chave() + "_assinado.pdf")));
  EXPECT_NE(escola.logText().find((escola.temp() / ("o" + chave() + ".rtf")).string()), std::string::npos);
}

// An export that cannot be put in place (a folder holds its name) fails the merge after the
// office wrote it: its work file goes too.
TEST_F(AceiteAssinado, AFailingMergeLeavesNoWorkFile) {
  apit8::writeFile(escola.textos() / "termo.rtf", rtfDocument("", {"Termo."}));
  fs::create_directories(escola.temp() / ("o" + chave() + ".pdf") / "ocupado");
  const HttpResult r = escola.post("VerTexto", corpoVer("Conexao"));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(mensagem(r), "Não foi possível exportar o" + chave() + ".pdf") << r.body;
  EXPECT_EQ(temporarios(escola.temp()), std::vector<std::string>{});
  EXPECT_TRUE(falsos.servicos.smtp.mails().empty());
}
