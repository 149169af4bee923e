// The portal's contract renewal through apit8-host: the step recorded, the template of the course
// group, the documents made with LibreOffice headless and the receipt through the loopback SMTP
// sink (STARTTLS, the tests' CA).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "../shared/MergeFixtures.h"
#include "../shared/SmtpTestServer.h"
#include "NurnetTestSupport.h"
#include "platform/format/Encoding.h"
#include "platform/json/Json.h"
#include "support/SmallDisk.h"
#include "support/TestCertificates.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::portal;
namespace fs = std::filesystem;

namespace {

const char* const kTenf = "Renovação Contratual da BRANEL de Tec. em ENFERMAGEM.rtf";

// A body of the portal's renewal for student 123, step 1.
std::string corpoDaRenovacao(const std::string& codigo = "123", const std::string& descricao = "Maria da Silva",
                             const std::string& etapa = "1") {
  json::Value o = json::Value::object();
  o.add("codigo", codigo);
  o.add("etapa", etapa);
  o.add("data", "05/03/2025");
  o.add("descricao", descricao);
  o.add("ip", "203.0.113.7");
  o.add("city", "Salvador [x]");
  o.add("region", "<b>BA");
  o.add("country", "Brasil");
  return json::writePlain(o);
}

// An environment variable set for the suite (deploy.ini keys, read by the host it starts).
void variavel(const char* nome, const std::string& valor) { ::setenv(nome, valor.c_str(), 1); }

class Renovacao : public ::testing::Test {
 protected:
  Renovacao() {
    escola.curso({.id = 1, .codigo = "TENF1", .descricao = "TEC ENFERMAGEM", .grupo = 1, .codigoDoGrupo = "TENF"});
    escola.aluno({.codigo = 123, .nome = "ANA [x] <b>SOUZA"});
    escola.matricula({.aluno = 123, .curso = 1});
    escola.contratante({.pessoa = 501, .aluno = 123, .email = "Maria@Familia.Example"});
  }
  // The service's clock pinned at a moment for the next call (the host is started for it).
  HttpResult renovar(const std::string& corpo, const std::string& momento = "2025-03-05T14:07:09") {
    const HttpResult r = escola.mo().call("GET", "/datasnap/rest/TTesteRelogio/Agora/" + momento);
    EXPECT_EQ(r.status, 200) << r.body;
    return escola.post("renovar", corpo);
  }
  std::string renovacoes(const std::string& expressao = "count(*)") {
    return escola.scalar("select " + expressao + " from alunorenovacao where codigo = 123");
  }

  EscolaPortal escola;
};

}  // namespace

TEST_F(Renovacao, TheTemplateIsChosenByTheExactCodeOfTheCourseGroup) {
  // No template in the folder: the message names the one chosen, and the step stays recorded.
  struct Caso {
    const char* grupo;
    std::string modelo;
  };
  const Caso casos[] = {
      {"TENF", kTenf},
      {"ETC", "Renovação Contratual da BRANEL de Esp. em TOMOGRAFIA COMPUTADORIZADA.rtf"},
      {"CEPE", "Renovação Contratual da BRANEL em CURSO LIVRE.rtf"},
      {"CLRF", "Renovação Contratual da BRANEL em CURSO LIVRE.rtf"},
      {"CLAN", "contrato.rtf"},
      {"CLPBS", "contrato.rtf"},
      {"eue", "contrato.rtf"},  // the codes are case-sensitive
      {"EUE", "Renovação Contratual da BRANEL de ESP. em EMERGENCIA E URGENCIA.rtf"},
  };
  for (const Caso& c : casos) {
    escola.exec(std::string("update grupodocurso set codigo = '") + c.grupo + "' where id = 1");
    const HttpResult r = renovar(corpoDaRenovacao());
    EXPECT_EQ(r.status, 400) << c.grupo;
    EXPECT_EQ(r.body, json::writePlain(json::Value::object({{"message", c.modelo + " não encontrado."}}))) << c.grupo;
  }
  EXPECT_NE(escola.mo().logText().find(std::string(kTenf) + " não encontrado."), std::string::npos);

  // The first call recorded the step, the others found it: one row, its first date and time kept.
  EXPECT_EQ(renovacoes(), "1");
  EXPECT_EQ(renovacoes("id_curso || '|' || data || '|' || datarenovacao || '|' || datahora || '|' || usuario || '|' || etapa"),
            "1|05/03/2025|2025-03-05|2025-03-05 14:07:09.0000|-1|1");
  escola.exec("update alunorenovacao set usuario = 7, datarenovacao = null");
  renovar(corpoDaRenovacao(), "2025-04-01T09:00:00");
  EXPECT_EQ(renovacoes("datarenovacao || '|' || datahora || '|' || usuario"), "2025-04-01|2025-03-05 14:07:09.0000|-1");
}

TEST_F(Renovacao, RequestsThatCannotBeRenewedRecordNothing) {
  escola.aluno({.codigo = 124});  // no enrolment, so no course group
  struct Caso {
    std::string corpo;
    std::string mensagem;  // "" : any
  };
  const Caso casos[] = {
      {corpoDaRenovacao("124"), "Grupo do curso não informado"},
      {corpoDaRenovacao("12a"), ""},
      {corpoDaRenovacao(""), ""},
      {corpoDaRenovacao("99999999999"), ""},
      {R"(["123"])", ""},
      {R"({"codigo":"123","etapa":"1"})", ""},
  };
  for (const Caso& c : casos) {
    const HttpResult r = renovar(c.corpo);
    EXPECT_EQ(r.status, 400) << c.corpo << " " << r.body;
    const json::Value resposta = corpo(r);
    const json::Value* m = resposta.find("message");
    ASSERT_TRUE(m) << r.body;
    if (!c.mensagem.empty()) {
      EXPECT_EQ(m->asText(), c.mensagem);
    }
    EXPECT_NE(escola.mo().logText().find(m->asText()), std::string::npos) << m->asText();
  }
  EXPECT_EQ(escola.scalar("select count(*) from alunorenovacao"), "0");
}

// The receipt's settings for the host the test starts: the sink's port, the tests' CA, the
// mailboxes, the logo's address and the folder of the templates.
void configurarRecibo(const test::SmtpTestServer& smtp, const fs::path& modelos) {
  variavel("APIT8_MAIL_PORT", std::to_string(smtp.port()));
  variavel("APIT8_MAIL_CAFILE", test::TestCertificates::get().caFile.string());
  variavel("APIT8_SUPPORTMAIL_HOST", "127.0.0.1");
  variavel("APIT8_SUPPORTMAIL_FROM", "nur@escola.example");
  variavel("APIT8_PORTALRENEWAL_SCHOOLMAILBOX", "renovacao@escola.example");
  variavel("APIT8_PORTALRENEWAL_SUPPORTMAILBOX", "");  // an empty mailbox is left out
  variavel("APIT8_PORTALRENEWAL_LOGOBASEURL", "https://www.escola.example/");
  variavel("APIT8_PORTALRENEWAL_TEMPLATEFOLDER", modelos.string());
}

// Student 123 of course group TENF with its contracting party, the course's two steps, one tag of
// the merge and the group's template.
void escolaDaRenovacao(EscolaPortal& escola, const fs::path& modelos) {
  escola.curso({.id = 1, .codigo = "TENF1", .descricao = "TEC ENFERMAGEM", .grupo = 1, .codigoDoGrupo = "TENF"});
  escola.aluno({.codigo = 123, .nome = "ANA [x] <b>SOUZA"});
  escola.matricula({.aluno = 123, .curso = 1});
  escola.contratante({.pessoa = 501, .aluno = 123, .email = "Maria@Familia.Example"});
  escola.exec("update curso set prorrogarporxdias = 10 where id = 1");
  escola.exec("insert into cursorenovacao (id_curso, etapa, data) values (1, 1, '2025-03-31')");
  escola.exec("insert into cursorenovacao (id_curso, etapa, data) values (1, 2, '2025-09-30')");
  escola.exec("insert into editordetexto (nomecampo, sql) values ('Nome_Do_Aluno', 'a.descricao as Nome_Do_Aluno')");
  // The tag split by formatting runs, and in upper case; a tag the table lacks stays.
  writeFile(modelos / kTenf, rtfDocument("", {"Contrato de {\\b <Nome_}{\\i Do_Aluno>}.",
                                              "Assina: <NOME_DO_ALUNO> <Desconhecida>"}));
}

// With the office and the SMTP sink: one renewal made end to end.
TEST(RenovacaoCompleta, TheContractIsMergedExportedAndMailedWithItsReceipt) {
  const fs::path office = beginOfficeSuite("apit8-office-renovacao");
  variavel("APIT8_TEST_HTTP_TIMEOUT", "180");  // the first call starts an office
  test::SmtpTestServer smtp;
  const fs::path modelos = makeFolder("apit8-modelos-renovacao");
  configurarRecibo(smtp, modelos);
  {
    EscolaPortal escola;
    escolaDaRenovacao(escola, modelos);

    ASSERT_EQ(escola.mo().call("GET", "/datasnap/rest/TTesteRelogio/Agora/2025-03-05T14:07:09").status, 200);
    const HttpResult r = escola.post("renovar", corpoDaRenovacao("123", "Maria [x] <b>da Silva"));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"result":[""]})");

    const std::string chave = "Renovação Contratual da BRANEL de Tec. em ENFERMAGEM-12305032025140709";
    const fs::path temp = escola.mo().temp();
    for (const std::string& f : {chave + ".rtf", "o" + chave + ".rtf", chave + ".pdf"})
      EXPECT_TRUE(fs::exists(temp / f)) << f;
    for (const auto& e : fs::directory_iterator(temp))
      EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << "a work file was left: " << e.path();
    EXPECT_EQ(readFile(temp / (chave + ".rtf")), readFile(modelos / kTenf));  // the copy, unmerged

    const std::string texto = pdfText(temp / (chave + ".pdf"));
    EXPECT_NE(texto.find("Contrato de ANA [x] <b>SOUZA."), std::string::npos) << texto;
    EXPECT_NE(texto.find("Assina: ANA [x] <b>SOUZA <Desconhecida>"), std::string::npos) << texto;

    const std::vector<test::ReceivedMail> mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1u) << escola.mo().logText();
    EXPECT_TRUE(mails[0].overTls);
    EXPECT_EQ(mails[0].recipients,
              (std::vector<std::string>{"renovacao@escola.example", "maria@familia.example"}));
    const std::string& dados = mails[0].data;
    EXPECT_NE(dados.find("Subject: BRANEL - contrato do RM: 123\r\n"), std::string::npos) << dados;
    EXPECT_NE(dados.find("JVBERi0"), std::string::npos) << "no PDF attached";  // "%PDF-" in Base64
    // The HTML body: quoted-printable Latin-1.
    std::string qp, html;
    for (std::size_t i = 0; i < dados.size(); ++i) {
      if (dados.compare(i, 3, "=\r\n") == 0) {
        i += 2;
      } else if (dados[i] == '=' && i + 2 < dados.size() && std::isxdigit(static_cast<unsigned char>(dados[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(dados[i + 2]))) {
        qp += static_cast<char>(std::stoi(dados.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        qp += dados[i];
      }
    }
    html = format::Latin1ToUtf8(qp);
    for (const char* linha :
         {"<h3>Olá, Maria</h3>\r\n",
          "src=\"https://www.escola.example/assets/site/images/logos/logo-branel.png\"",
          "<tr>\r\n<td>1</td>\r\n<td>05/03/2025</td>\r\n<td>10/04/2025</td>\r\n</tr>\r\n",
          "<tr>\r\n<td>2</td>\r\n<td></td>\r\n<td>10/10/2025</td>\r\n</tr>\r\n",
          "<br/>\r\n203.0.113.7\r\n",
          "Salvador [x], &lt;b&gt;BA, Brasil\r\n",
          "05 de Março de 2025, 14:07\r\n"})
      EXPECT_NE(html.find(linha), std::string::npos) << linha << "\n" << html;

    // Two more steps renewed in the same second make the same key at once: each builds on a
    // copy of its own, and the files in place are whole.
    std::vector<std::future<HttpResult>> juntas;
    for (const char* etapa : {"2", "3"})
      juntas.push_back(std::async(std::launch::async, [&escola, etapa] {
        return escola.post("renovar", corpoDaRenovacao("123", "Maria da Silva", etapa));
      }));
    for (auto& f : juntas) EXPECT_EQ(f.get().status, 200);
    EXPECT_NE(pdfText(temp / (chave + ".pdf")).find("Contrato de ANA [x] <b>SOUZA."), std::string::npos);
    EXPECT_EQ(readFile(temp / (chave + ".rtf")), readFile(modelos / kTenf));
    for (const auto& e : fs::directory_iterator(temp))
      EXPECT_EQ(e.path().filename().string().find('~'), std::string::npos) << "a work file was left: " << e.path();
    EXPECT_EQ(smtp.mails().size(), 3u);

    // A step renewed before is answered as it was, and nothing is made or sent again.
    const std::size_t documentos = std::distance(fs::directory_iterator(temp), fs::directory_iterator());
    const HttpResult outra = escola.post("renovar", corpoDaRenovacao());
    EXPECT_EQ(outra.status, 200) << outra.body;
    EXPECT_EQ(outra.body, R"({"result":[""]})");
    EXPECT_EQ(smtp.mails().size(), 3u);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), documentos);
    EXPECT_EQ(escola.scalar("select list(etapa || ':' || datarenovacao, ',') from "
                            "(select etapa, datarenovacao from alunorenovacao where codigo = 123 order by etapa)"),
              "1:2025-03-05,2:2025-03-05,3:2025-03-05");
    escola.mo().stop();
  }
  for (int i = 0; i < 50 && !processesMentioning(office.string()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(processesMentioning(office.string()).empty());
  endOfficeSuite(office);
  fs::remove_all(modelos);
}

// Eight identical renewals at the same moment, on the school database over TCP: the step is
// recorded once, its contract made once and one receipt mailed; every request answers as the
// first did.
TEST(RenovacaoAoMesmoTempo, IdenticalRequestsRecordTheStepAndMailTheReceiptOnce) {
  if (!db::testing::firebirdServer()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  const fs::path office = beginOfficeSuite("apit8-office-renovacao-juntas");
  variavel("APIT8_TEST_HTTP_TIMEOUT", "180");  // the first call starts an office
  test::SmtpTestServer smtp;
  const fs::path modelos = makeFolder("apit8-modelos-renovacao-juntas");
  configurarRecibo(smtp, modelos);
  {
    // A loaded machine may keep the request that holds the student's rows busy for a while.
    EscolaPortal escola({.banco = db::testing::Road::Tcp, .deployExtra = "[Database]\nLockTimeoutSeconds=60\n"});
    escolaDaRenovacao(escola, modelos);
    escola.mo().host();  // started before the requests, which share it

    constexpr int kPedidos = 8;
    std::latch partida(kPedidos);
    std::vector<HttpResult> respostas(kPedidos);
    std::vector<std::thread> pedidos;
    for (int i = 0; i < kPedidos; ++i)
      pedidos.emplace_back([&, i] {
        partida.arrive_and_wait();
        respostas[i] = escola.post("renovar", corpoDaRenovacao());
      });
    for (auto& p : pedidos) p.join();

    for (const HttpResult& r : respostas) {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.body, R"({"result":[""]})");
    }
    EXPECT_EQ(escola.scalar("select count(*) from alunorenovacao where codigo = 123"), "1");
    EXPECT_EQ(escola.scalar("select etapa || '|' || usuario from alunorenovacao where codigo = 123"), "1|-1");
    ASSERT_EQ(smtp.mails().size(), 1u) << escola.mo().logText();
    EXPECT_NE(smtp.mails()[0].data.find("Subject: BRANEL - contrato do RM: 123\r\n"), std::string::npos);
    std::size_t pdfs = 0;
    for (const auto& e : fs::directory_iterator(escola.mo().temp()))
      if (e.path().extension() == ".pdf") ++pdfs;
    EXPECT_EQ(pdfs, 1u);
    EXPECT_EQ(escola.mo().logText().find("update conflicts"), std::string::npos) << escola.mo().logText();
    escola.mo().stop();
  }
  for (int i = 0; i < 50 && !processesMentioning(office.string()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  endOfficeSuite(office);
  fs::remove_all(modelos);
}

// The work folder full when the step is renewed: the step is recorded and the answer says the
// contract could not be made; once the space is back, identical requests at the same moment make
// the missing contract and send its receipt once, and a later one makes nothing more.
TEST(RenovacaoSemEspaco, TheContractThatCouldNotBeMadeIsMadeOnceWhenTheSpaceIsBack) {
  if (!db::testing::firebirdServer()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  const fs::path office = beginOfficeSuite("apit8-office-renovacao-sem-espaco");
  variavel("APIT8_TEST_HTTP_TIMEOUT", "180");  // the call that works starts an office
  test::SmtpTestServer smtp;
  const fs::path modelos = makeFolder("apit8-modelos-renovacao-sem-espaco");
  configurarRecibo(smtp, modelos);
  {
    EscolaPortal escola({.banco = db::testing::Road::Tcp, .deployExtra = "[Database]\nLockTimeoutSeconds=60\n"});
    escolaDaRenovacao(escola, modelos);
    const fs::path temp = escola.mo().temp();
    std::string porque;
    std::optional<test::SmallDisk> disco = test::SmallDisk::mount(temp, &porque, 8 << 20);
    if (!disco) GTEST_SKIP() << porque;
    disco->fill();
    ASSERT_EQ(escola.mo().call("GET", "/datasnap/rest/TTesteRelogio/Agora/2025-03-05T14:07:09").status, 200);

    HttpResult r = escola.post("renovar", corpoDaRenovacao());
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body, json::writePlain(json::Value::object(
                          {{"message", "A renovação foi registrada, mas o contrato não pôde ser feito; tente novamente "
                                       "mais tarde."}})));
    EXPECT_EQ(escola.scalar("select count(*) || '|' || max(etapa) || '|' || max(usuario) from alunorenovacao "
                            "where codigo = 123"),
              "1|1|-1");
    EXPECT_TRUE(smtp.mails().empty());
    const std::string log = escola.mo().logText();
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
    auto arquivos = [&] {
      std::vector<std::string> nomes;
      for (const auto& e : fs::directory_iterator(temp))
        if (e.path().filename() != ".apit8-filler") nomes.push_back(e.path().filename().string());
      std::sort(nomes.begin(), nomes.end());
      return nomes;
    };
    EXPECT_EQ(arquivos(), std::vector<std::string>{}) << "nothing half-written is left";

    disco->release();
    const std::vector<HttpResult> juntas =
        mo::aoMesmoTempo(4, [&](int) { return escola.post("renovar", corpoDaRenovacao()); });
    for (const HttpResult& j : juntas) {
      EXPECT_EQ(j.status, 200) << j.body;
      EXPECT_EQ(j.body, R"({"result":[""]})");
    }
    const std::string chave = "Renovação Contratual da BRANEL de Tec. em ENFERMAGEM-12305032025140709";
    EXPECT_EQ(arquivos(), (std::vector<std::string>{chave + ".pdf", chave + ".rtf", "o" + chave + ".rtf"}));
    EXPECT_EQ(std::system(("qpdf --check '" + (temp / (chave + ".pdf")).string() + "' >/dev/null 2>&1").c_str()), 0);
    EXPECT_NE(pdfText(temp / (chave + ".pdf")).find("Contrato de ANA [x] <b>SOUZA."), std::string::npos);
    ASSERT_EQ(smtp.mails().size(), 1u) << escola.mo().logText();
    EXPECT_NE(smtp.mails()[0].data.find("Subject: BRANEL - contrato do RM: 123\r\n"), std::string::npos);

    // Made: a later request is answered as before and makes nothing.
    ASSERT_EQ(escola.mo().call("GET", "/datasnap/rest/TTesteRelogio/Agora/2025-03-06T10:00:00").status, 200);
    r = escola.post("renovar", corpoDaRenovacao());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(smtp.mails().size(), 1u);
    EXPECT_EQ(arquivos().size(), 3u);
    EXPECT_EQ(escola.scalar("select count(*) from apit8_reserva"), "0");
    escola.mo().stop();
  }
  for (int i = 0; i < 50 && !processesMentioning(office.string()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  endOfficeSuite(office);
  fs::remove_all(modelos);
}

// The receipt that did not go out. A mail server that refuses it leaves the step owing its
// contract and receipt: 400, and the row in apit8_reserva. A deployment without a mail account
// can never send it: the step answers as made, the unsent receipt in the log, and nothing is owed.
TEST(RenovacaoSemRecibo, ARefusedReceiptIsOwedAndOneThatCannotBeSentAtAllIsNot) {
  const fs::path office = beginOfficeSuite("apit8-office-renovacao-sem-recibo");
  variavel("APIT8_TEST_HTTP_TIMEOUT", "180");  // the first call starts an office
  struct Caso {
    const char* nome;
    bool semConta;
    int status;
    const char* reserva;
  };
  for (const Caso& c : {Caso{"the sink refuses the message", false, 400, "1"},
                        Caso{"no mail account", true, 200, "0"}}) {
    SCOPED_TRACE(c.nome);
    test::SmtpTestServer smtp({.refuseMessages = true});
    const fs::path modelos = makeFolder("apit8-modelos-renovacao-sem-recibo");
    configurarRecibo(smtp, modelos);
    if (c.semConta) variavel("APIT8_SUPPORTMAIL_HOST", "");
    {
      EscolaPortal escola;
      escolaDaRenovacao(escola, modelos);
      ASSERT_EQ(escola.mo().call("GET", "/datasnap/rest/TTesteRelogio/Agora/2025-03-05T14:07:09").status, 200);
      const HttpResult r = escola.post("renovar", corpoDaRenovacao());
      EXPECT_EQ(r.status, c.status) << r.body;
      if (c.status == 400)
        EXPECT_EQ(r.body, json::writePlain(json::Value::object(
                              {{"message", "A renovação foi registrada, mas o contrato não pôde ser enviado; tente "
                                           "novamente mais tarde."}})));
      else
        EXPECT_EQ(r.body, R"({"result":[""]})");
      EXPECT_EQ(escola.scalar("select count(*) from alunorenovacao where codigo = 123"), "1");
      EXPECT_EQ(escola.scalar("select count(*) from apit8_reserva"), c.reserva);
      EXPECT_TRUE(smtp.mails().empty());
      EXPECT_NE(escola.mo().logText().find("não foi enviado"), std::string::npos) << escola.mo().logText();
      escola.mo().stop();
    }
    fs::remove_all(modelos);
  }
  for (int i = 0; i < 50 && !processesMentioning(office.string()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  endOfficeSuite(office);
}
