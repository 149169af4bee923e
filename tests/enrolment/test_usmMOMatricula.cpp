// Enrolment confirmation and contract through apit8-host: GerarMatricula confirms once, checks the
// token before writing, signs the contract (LibreOffice) and mails it through the SMTP sink;
// GerarMatricula2, Letivo, ContratoPDF and the word-processor route Contrato.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "../shared/MergeFixtures.h"
#include "../platform/db/DbTestSupport.h"
#include "MOAceiteFalsos.h"
#include "platform/format/Base64.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;
namespace fs = std::filesystem;

namespace {

const char* const kToken = "482913";
const char* const kBanner = "https://escola.example/banner.png";

std::string corpoGerar(const std::string& cdv = kToken, const std::string& banner = kBanner,
                       const std::string& codigo = "101") {
  json::Value o = json::Value::object();
  o.add("CODIGO", codigo);
  o.add("contratante", "NOME DO CORPO");
  o.add("ip", "200.1.2.3");
  o.add("phone", "71000000000");
  o.add("cdv", cdv);
  o.add("banner", banner);
  return json::writePlain(o);
}

std::string corpoContratoPdf(const std::string& cdv = kToken, const std::string& dataHora = "05/03/2025 14:30:05") {
  json::Value o = json::Value::object();
  o.add("CODIGO", "101");
  o.add("contratante", "NOME DO CORPO");
  o.add("ip", "200.1.2.3");
  o.add("phone", "71000000000");
  o.add("dataHora", dataHora);
  o.add("cdv", cdv);
  return json::writePlain(o);
}

std::string mensagem(const HttpResult& r) {
  const json::Value v = json::parse(r.body);
  const json::Value* m = v.isObject() ? v.find("message") : nullptr;
  return m ? m->asText() : r.body;
}

class Matricula : public ::testing::Test {
 protected:
  Matricula() : escola({.deployExtra = falsos.deploy()}) {
    escola.aluno({.codigo = 101, .nome = "ANA CLARA SOUZA"});
    escola.contratante({.id = 501, .aluno = 101, .nome = "MARIA SOUZA", .email = "Maria@Familia.example"});
    tokenEmVigor(escola, 101, kToken);
  }
  void TearDown() override { EXPECT_EQ(escola.logText().find(kToken), std::string::npos); }

  std::string ano() const { return anoRematricula(); }
  std::string confirmacoes() {
    return escola.scalar("select count(*) from log where tag = '000000' and matricula = 101");
  }
  std::string letivo() {
    return escola.scalar("select confirmado || '|' || coalesce(cast(dtmatricula as varchar(10)), 'NULL') "
                         "from alunoletivo where codigo = 101 and ano = '" + ano() + "'");
  }

  AceiteFalsos falsos;
  EscolaMO escola;
};

}  // namespace

TEST_F(Matricula, AtSchool61TheEnrolmentIsConfirmedOnceWithoutAContract) {
  escola.exec("update config set codigo = 61");
  for (int chamada = 0; chamada < 2; ++chamada) {
    const HttpResult r = escola.post("GerarMatricula", corpoGerar());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"([{"Message":"Ok"}])");
  }
  EXPECT_EQ(confirmacoes(), "1");
  EXPECT_EQ(escola.scalar("select operador || '|' || operacao || '|' || obs || '|' || ano || '|' || "
                          "char_length(hora) || '|' || iif(data = current_date, 'sim', 'nao') "
                          "from log where tag = '000000'"),
            "1|1|REMATRICULA " + ano() + "|" + ano() + "|8|sim");
  EXPECT_EQ(letivo().substr(0, 2), "S|");
  EXPECT_TRUE(falsos.servicos.smtp.mails().empty());
}

TEST_F(Matricula, AMissingTempCopyAnswersItsMessageAndKeepsTheConfirmation) {
  const HttpResult r = escola.post("GerarMatricula", corpoGerar());
  ASSERT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(mensagem(r), "contrato-101-" + ano() + ".rtf não foi encontrado.");  // by its name, never the folder
  EXPECT_EQ(confirmacoes(), "1");
  EXPECT_EQ(letivo().substr(0, 2), "S|");
}

TEST_F(Matricula, TheTokenTheBannerAndTheDateAreCheckedBeforeAnythingIsWritten) {
  escola.exec("update config set codigo = 61");  // a confirmation would need no contract
  struct Case {
    const char* nome;
    std::string recurso, corpo;
    int horas = 0;
  } cases[] = {
      {"wrong token", "GerarMatricula", corpoGerar("482914")},
      {"token with a leading zero", "GerarMatricula", corpoGerar("0482913")},
      {"expired token", "GerarMatricula", corpoGerar(), 49},
      {"banner not a web address", "GerarMatricula", corpoGerar(kToken, "javascript:alert(1)")},
      {"banner that leaves its attribute", "GerarMatricula", corpoGerar(kToken, "https://x.example/\" onerror=\"x")},
      {"code not a number", "GerarMatricula", corpoGerar(kToken, kBanner, "10a")},
      {"no banner", "GerarMatricula", R"({"CODIGO":"101","ip":"1","cdv":"482913"})"},
      {"ContratoPDF, wrong token", "ContratoPDF", corpoContratoPdf("111111")},
      {"ContratoPDF, bad date", "ContratoPDF", corpoContratoPdf(kToken, "31/02/2025 10:00:00")},
      {"ContratoPDF, no date", "ContratoPDF", R"({"CODIGO":"101","ip":"1","cdv":"482913"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    tokenEmVigor(escola, 101, kToken, c.horas);
    const HttpResult r = escola.post(c.recurso, c.corpo);
    EXPECT_EQ(r.status, 400) << r.body;
  }
  EXPECT_EQ(confirmacoes(), "0");
  EXPECT_EQ(letivo(), "N|NULL");
  EXPECT_TRUE(fs::directory_iterator(escola.temp()) == fs::directory_iterator());
}

TEST_F(Matricula, GerarMatricula2AndLetivoWriteWhatTheyAreGiven) {
  const std::string corpo = R"({"CODIGO":"101","ANO":")" + ano() + R"("})";
  for (int chamada = 0; chamada < 2; ++chamada) {
    const HttpResult r = escola.post("GerarMatricula2", corpo);
    EXPECT_EQ(r.status, 204) << r.body;
    if (chamada == 0) escola.exec("update alunoletivo set dtmatricula = '2000-01-01' where codigo = 101");
  }
  EXPECT_EQ(confirmacoes(), "1");
  EXPECT_EQ(letivo(), "N|2000-01-01");  // the second call touched nothing

  HttpResult r = escola.post("Letivo", R"({"ANO":"2026","CODIGO":"101","IDCM":"7"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"([{"Message":"Ok"}])");
  EXPECT_EQ(escola.scalar("select argumentos from fx_chamadas where procedimento = 'SPGERARLETIVO'"), "101|2025|2026|7");
  r = escola.post("Letivo", R"({"ANO":"20x6","CODIGO":"101","IDCM":"7"})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(escola.scalar("select count(*) from fx_chamadas where procedimento = 'SPGERARLETIVO'"), "1");
}

TEST_F(Matricula, GerarMatricula2RefusesAStudentThatDoesNotExistAndWritesNothing) {
  for (const char* codigo : {"-1", "999999"}) {
    SCOPED_TRACE(codigo);
    const HttpResult r =
        escola.post("GerarMatricula2", R"({"CODIGO":")" + std::string(codigo) + R"(","ANO":")" + ano() + R"("})");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(mensagem(r), "O aluno " + std::string(codigo) + " não existe.");
  }
  EXPECT_EQ(escola.scalar("select count(*) from log where obs containing 'REMATRICULA'"), "0");
  EXPECT_EQ(escola.scalar("select count(*) from fx_chamadas"), "0");
  EXPECT_EQ(letivo(), "N|NULL");
}

namespace {

class MatriculaNoEscritorio : public Matricula {
 protected:
  static void SetUpTestSuite() {
    officeFolder = new fs::path(beginOfficeSuite("apit8-office-matricula"));
    setenv("APIT8_TEST_HTTP_TIMEOUT", "180", 1);  // the first call starts an office
  }
  static void TearDownTestSuite() {
    endOfficeSuite(*officeFolder);
    delete officeFolder;
    officeFolder = nullptr;
  }
  void SetUp() override {
    escola.exec("insert into editordetexto (nomecampo, sql, grupo) values ('Nome_Do_Aluno', 'a.descricao as Nome_Do_Aluno', '1')");
    apit8::writeFile(escola.textos() / "contrato.rtf", rtfDocument("", {"Contrato de <Nome_Do_Aluno>."}));
  }
  static fs::path* officeFolder;
};

fs::path* MatriculaNoEscritorio::officeFolder = nullptr;

}  // namespace

TEST_F(MatriculaNoEscritorio, GerarMatriculaSignsTheContractAndMailsItWithTheBanner) {
  escola.exec("insert into conf (id, chave, valor) values (26, 'Secretaria@Escola.example; ', null)");
  ASSERT_EQ(escola.get("imptexto/101/contrato").status, 200);  // the Temp copy of the contract
  const fs::path pdf = escola.temp() / ("contrato-101-" + ano() + ".pdf");
  for (int chamada = 0; chamada < 2; ++chamada) {
    const HttpResult r = escola.post("GerarMatricula", corpoGerar());
    ASSERT_EQ(r.status, 200) << r.body;
  }
  EXPECT_EQ(confirmacoes(), "1");
  const std::string texto = pdfText(pdf);
  const std::size_t bloco = texto.find("Assinatura");
  ASSERT_NE(bloco, std::string::npos) << texto;
  EXPECT_NE(texto.find("MARIA SOUZA assinou como contratante em", bloco), std::string::npos) << texto;
  EXPECT_NE(texto.find("(via token " + std::string(kToken) + ")"), std::string::npos) << texto;
  EXPECT_EQ(texto.find("NOME DO CORPO"), std::string::npos) << texto;

  const auto mails = falsos.servicos.smtp.mails();
  ASSERT_EQ(mails.size(), 2u);  // every call mails again
  EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"secretaria@escola.example", "maria@familia.example"}));
  EXPECT_EQ(test::parseMime(mails[0].data).header("subject"),
            "ESCOLA MODELO: CONTRATO " + ano() + " DE ANA CLARA SOUZA");
  const std::string html = htmlDoCorreio(mails[0]);
  EXPECT_NE(html.find("Segue em anexo o contrato " + ano() + " de ANA CLARA SOUZA."), std::string::npos) << html;
  EXPECT_NE(html.find(std::string("<p><img src=\"") + kBanner + "\" /></p>"), std::string::npos) << html;
  EXPECT_EQ(anexosDoCorreio(mails[0]), (std::vector<std::string>{pdf.filename().string()}));

  // ContratoPDF signs anew, without confirming or mailing.
  fs::remove(pdf);
  const HttpResult r = escola.post("ContratoPDF", corpoContratoPdf());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_EQ(falsos.servicos.smtp.mails().size(), 2u);

  // A party without e-mail is refused only when a mail is due (conf 26 set).
  escola.exec("delete from conf where id = 26");
  escola.exec("update pessoa set email = null where id = 501");
  HttpResult semCorreio = escola.post("GerarMatricula", corpoGerar());
  EXPECT_EQ(semCorreio.status, 200) << semCorreio.body;

  // A mail that cannot go out leaves the answer a success, and the log says why.
  test::ClosedPort fechada;
  escola.exec("insert into conf (id, chave, valor) values (26, 'secretaria@escola.example', null)");
  escola.exec("update pessoa set email = 'maria@familia.example' where id = 501");
  setenv("APIT8_MAIL_PORT", std::to_string(fechada.port()).c_str(), 1);  // for the host that starts now
  semCorreio = escola.post("GerarMatricula", corpoGerar());
  unsetenv("APIT8_MAIL_PORT");
  EXPECT_EQ(semCorreio.status, 200) << semCorreio.body;
  EXPECT_NE(escola.logText().find("GerarMatricula 101: o e-mail"), std::string::npos);
  EXPECT_EQ(falsos.servicos.smtp.mails().size(), 2u);
  EXPECT_EQ(confirmacoes(), "1");
}

TEST_F(MatriculaNoEscritorio, ContratoMakesThePdfThroughTheOfficeOnceAndAt206AnswersNoContent) {
  const std::string chave = "contrato_101_" + ano();
  HttpResult r = escola.post("Contrato", R"({"CODIGO":"101"})");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value o = json::parse(r.body)[0];
  EXPECT_EQ(o.find("file_name")->asText(), chave + ".pdf");
  EXPECT_EQ(format::Base64Decode(o.find("content_base64")->asText()).substr(0, 5), "%PDF-");
  EXPECT_NE(pdfText(escola.temp() / (chave + ".pdf")).find("Contrato de ANA CLARA SOUZA."), std::string::npos);

  escola.exec("update config set codigo = 206");
  r = escola.post("Contrato", R"({"CODIGO":"101"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(chaves(json::writePlain(json::parse(r.body)[0])), (std::vector<std::string>{"file_name"}));

  // A failure answers 400 with its message, logged with the code.
  fs::remove(escola.textos() / "contrato.rtf");
  r = escola.post("Contrato", R"({"CODIGO":"102"})");
  ASSERT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(mensagem(r), "Contrato não encontrado!");
  EXPECT_NE(escola.logText().find("Contrato 102 [Contrato não encontrado!]"), std::string::npos);
}

// The contract is signed and mailed after the confirmation is committed: a mail server that takes
// the connection and never answers holds no turn of the student (nor any transaction) while the
// call waits for it, so a call on the same turn meanwhile (GerarMatricula2 of the student's year)
// is answered while the first still waits for its mail server.
TEST_F(MatriculaNoEscritorio, AMailServerThatNeverAnswersHoldsNoTurnOfTheStudent) {
  escola.exec("insert into conf (id, chave, valor) values (26, 'secretaria@escola.example', null)");
  ASSERT_EQ(escola.get("imptexto/101/contrato").status, 200);  // the Temp copy of the contract
  escola.exec("update config set codigo = codigo");              // the host starts again with the settings below
  const db::testing::SilentServer mudo;
  setenv("APIT8_MAIL_PORT", std::to_string(mudo.port()).c_str(), 1);
  setenv("APIT8_MAIL_CONNECTTIMEOUT", "1", 1);
  setenv("APIT8_MAIL_READTIMEOUT", "8", 1);
  std::future<HttpResult> primeiro =
      std::async(std::launch::async, [this] { return escola.post("GerarMatricula", corpoGerar()); });
  for (int i = 0; i < 6000 && mudo.accepted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(mudo.accepted(), 0) << "the first call did not reach its mail server";
  const HttpResult segundo = escola.post("GerarMatricula2", R"({"CODIGO":"101","ANO":")" + ano() + R"("})");
  const bool primeiroEsperava = primeiro.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  const HttpResult r1 = primeiro.get();
  for (const char* nome : {"APIT8_MAIL_PORT", "APIT8_MAIL_CONNECTTIMEOUT", "APIT8_MAIL_READTIMEOUT"}) unsetenv(nome);
  EXPECT_EQ(segundo.status, 204) << segundo.body;
  EXPECT_TRUE(primeiroEsperava) << "the call on the student's turn waited for the mail server";
  EXPECT_EQ(r1.status, 200) << r1.body;  // a mail that cannot go out leaves the answer a success
  EXPECT_EQ(confirmacoes(), "1");
  EXPECT_TRUE(falsos.servicos.smtp.mails().empty());
}
