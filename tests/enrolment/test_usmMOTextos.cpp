// Document downloads through apit8-host with LibreOffice headless: imptexto makes a document once
// and answers its PDF afterwards, picks the school's contract template and files the slip's login
// link once; imptexto2 logs the document it makes and answers the logged files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <unistd.h>

#include "../shared/MergeFixtures.h"
#include "MOTestSupport.h"
#include "platform/format/Base64.h"
#include "platform/json/Json.h"
#include "shared/uMesclagem.h"
#include "support/SmallDisk.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;
namespace fs = std::filesystem;
using apit8::test::SmallDisk;
using apit8::test::confinedHost;
using apit8::test::pidNamespacePermitted;
using apit8::test::withoutDacOverride;

namespace {

json::Value corpo(const HttpResult& r) { return json::parse(r.body); }

const char* const kSite = "https://rematricula.escola.example";

class Textos : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    officeFolder = new fs::path(beginOfficeSuite("apit8-office-textos"));
    setenv("APIT8_REENROLMENT_SITEURL", kSite, 1);
    setenv("APIT8_TEST_HTTP_TIMEOUT", "180", 1);  // the first call starts an office
  }
  static void TearDownTestSuite() {
    endOfficeSuite(*officeFolder);  // the host's offices: ended with the host
    delete officeFolder;
    officeFolder = nullptr;
  }
  void SetUp() override {
    escola.exec("insert into curso (id, codigo, descricao, ciclo) values (1, '5ANO', '5º ANO', '2')");
    escola.aluno({.codigo = 101, .nome = "ANA CLARA SOUZA"});
    escola.contratante({.id = 501, .aluno = 101, .nome = "MARIA {\\SOUZA}"});
    escola.exec("update pessoa set senhanet = 'S3nh4' where id = 501");
    escola.exec("insert into editordetexto (nomecampo, sql) values ('Nome_Do_Aluno', 'a.descricao as Nome_Do_Aluno')");
    escola.exec("insert into editordetexto (nomecampo, sql) values ('Contratante', 'cnt.descricao as Contratante')");
    modelo("contrato", "Contrato geral de <nome_do_aluno>, contratante <Contratante>.");
    modelo("termo", "Termo de <Nome_Do_Aluno>.");
  }
  void TearDown() override {
    escola.stop();
    // The office processes end with the host that started them.
    for (int i = 0; i < 50 && !processesMentioning(officeFolder->string()).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(processesMentioning(officeFolder->string()).empty());
  }

  void modelo(const std::string& nome, const std::string& texto) {
    writeFile(escola.textos() / (nome + ".rtf"), rtfDocument("", {texto}));
  }
  std::string ano() const { return anoRematricula(); }
  // The text of a PDF given in Base64.
  std::string textoDoPdf(const std::string& base64) {
    const fs::path pdf = escola.temp().parent_path() / "resposta.pdf";
    writeFile(pdf, format::Base64Decode(base64));
    const std::string text = pdfText(pdf);
    fs::remove(pdf);
    return text;
  }
  void limparTemp() {
    for (const auto& e : fs::directory_iterator(escola.temp())) fs::remove(e.path());
  }

  static fs::path* officeFolder;
  EscolaMO escola;
};

fs::path* Textos::officeFolder = nullptr;

}  // namespace

TEST_F(Textos, ImptextoMakesTheDocumentOnceAndAnswersItsPdfAfterwards) {
  HttpResult r = escola.get("imptexto/101/termo");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  json::Value lista = corpo(r);
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(chaves(json::writePlain(lista[0])), (std::vector<std::string>{"codigo", "file_name", "content_base64", "md5"}));
  const std::string chave = "termo-101-" + ano();
  EXPECT_EQ(lista[0].find("codigo")->asText(), "101");
  EXPECT_EQ(lista[0].find("file_name")->asText(), chave + ".pdf");
  const std::string base64 = lista[0].find("content_base64")->asText();
  EXPECT_EQ(lista[0].find("md5")->asText(), md5Hex(format::Base64Decode(base64)));
  EXPECT_NE(textoDoPdf(base64).find("Termo de ANA CLARA SOUZA."), std::string::npos);
  for (const std::string& f : {chave + ".rtf", "o" + chave + ".rtf", chave + ".pdf"})
    EXPECT_TRUE(fs::exists(escola.temp() / f)) << f;

  // The student's data and the template change: the same file is answered.
  escola.exec("update aluno set descricao = 'OUTRO NOME' where codigo = 101");
  modelo("termo", "Termo novo de <Nome_Do_Aluno>.");
  r = escola.get("imptexto/101/termo");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(corpo(r)[0].find("content_base64")->asText(), base64);
}

TEST_F(Textos, TheContractTemplateFollowsTheSchoolsRule) {
  modelo("contrato21", "Contrato da escola 21.");
  modelo("ContratoEducacaoInfantil", "Contrato infantil.");
  modelo("ContratoEducacaoFundamental", "Contrato fundamental.");
  struct Case {
    int escola;
    const char* preparo;  // SQL before the call, or none
    const char* texto;    // in the PDF, or the message of the 400
    int status = 200;
  } cases[] = {
      {1, nullptr, "Contrato geral de ANA CLARA SOUZA, contratante MARIA {\\SOUZA}."},
      {21, "insert into fx_contrato (codigo, contrato) values (101, 'CONTRATO21.RTF')", "Contrato da escola 21."},
      {21, "delete from fx_contrato", "Contrato geral de ANA CLARA SOUZA"},
      {61, "update curso set ciclo = '1'", "Contrato infantil."},
      {61, "update curso set ciclo = '2'", "Contrato fundamental."},
      {61, "delete from alunoletivo", ".rtf não encontrado!", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.escola) + (c.preparo ? std::string(" ") + c.preparo : ""));
    limparTemp();
    escola.exec("update config set codigo = " + std::to_string(c.escola));
    if (c.preparo) escola.exec(c.preparo);
    const HttpResult r = escola.get("imptexto/101/Contrato");
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 400) {
      EXPECT_EQ(corpo(r).find("message")->asText(), c.texto);
      continue;
    }
    const json::Value reply = corpo(r)[0];
    EXPECT_EQ(reply.find("file_name")->asText(), "Contrato-101-" + ano() + ".pdf");  // the name as sent
    EXPECT_NE(textoDoPdf(reply.find("content_base64")->asText()).find(c.texto), std::string::npos);
  }
}

TEST_F(Textos, TheSlipLoginLinkIsFiledOnceAtTheSchoolsThatUseIt) {
  const int parcela = escola.parcela({.aluno = 101, .parcela = "01"});
  struct Case {
    int escola;
    bool arquiva;
  } cases[] = {{14, true}, {81, true}, {8, true}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escola);
    escola.exec("delete from alunoarquivos");
    escola.exec("update config set codigo = " + std::to_string(c.escola));
    for (int chamada = 0; chamada < 2; ++chamada) ASSERT_EQ(escola.get("imptexto/101/contrato").status, 200);
    EXPECT_EQ(escola.scalar("select count(*) from alunoarquivos"), c.arquiva ? "1" : "0");
    if (!c.arquiva) continue;
    EXPECT_EQ(escola.scalar("select descricao || '|' || arquivo || '|' || tipo || '|' || usuario from alunoarquivos"),
              "BOLETO REMATRICULA " + std::to_string(parcela) + "|" + kSite +
                  "/Rematricula/Login2.ashx?codEscola=" + std::to_string(c.escola) +
                  "pmatricula=101pSenhaNet=S3nh4|URL|1");
  }
  EXPECT_EQ(escola.logText().find("S3nh4"), std::string::npos);
}

TEST_F(Textos, Imptexto2LogsTheDocumentThenAnswersTheLoggedFiles) {
  HttpResult r = escola.get("imptexto2/101/termo");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(chaves(r.body), (std::vector<std::string>{"Id", "Codigo", "Ano", "Descricao", "RequestSignatureKey",
                                                       "DtCadastro", "DtAtualizacao", "Ip", "Sms", "JsonText",
                                                       "ArquivoOriginal", "ArquivoAssinado", "content_base64"}));
  const json::Value criado = corpo(r);
  const fs::path original = escola.temp() / ("otermo-101-" + ano() + ".pdf");
  EXPECT_EQ(criado.find("Descricao")->asText(), "TERMO");
  EXPECT_EQ(criado.find("Ano")->asText(), ano());
  EXPECT_TRUE(criado.find("DtAtualizacao")->isNull());
  EXPECT_EQ(criado.find("ArquivoOriginal")->asText(), original.string());
  EXPECT_EQ(criado.find("ArquivoAssinado")->asText(), "");
  EXPECT_NE(textoDoPdf(criado.find("content_base64")->asText()).find("Termo de ANA CLARA SOUZA."), std::string::npos);
  EXPECT_TRUE(fs::exists(escola.temp() / ("otermo-101-" + ano() + ".rtf")));

  // Found again by the name in any letter case; the signed file once there is one; a file gone
  // gives empty content.
  writeFile(escola.temp() / "assinado.pdf", "%PDF assinado");
  struct Case {
    const char* nome;
    const char* preparo;
    std::string conteudo;
  } cases[] = {
      {"TERMO", nullptr, readFile(original)},
      {"Termo", "update logrematricula set arquivoassinado = '@TEMP@/assinado.pdf'", "%PDF assinado"},
      {"termo", "update logrematricula set arquivoassinado = null, arquivooriginal = '@TEMP@/sumiu.pdf'", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    if (c.preparo) {
      std::string sql = c.preparo;
      for (std::size_t at; (at = sql.find("@TEMP@")) != std::string::npos;) sql.replace(at, 6, escola.temp().string());
      escola.exec(sql);
    }
    r = escola.get(std::string("imptexto2/101/") + c.nome);
    ASSERT_EQ(r.status, 200) << r.body;
    const json::Value v = corpo(r);
    EXPECT_EQ(v.find("Id")->asText(), criado.find("Id")->asText());
    EXPECT_EQ(format::Base64Decode(v.find("content_base64")->asText()), c.conteudo);
  }
  EXPECT_EQ(escola.scalar("select count(*) from logrematricula"), "1");
}

TEST_F(Textos, TheGuardsHoldBeforeAnyFileIsTouched) {
  struct Case {
    const char* path;
    const char* message;  // of the 400, or null for any
  } cases[] = {
      {"imptexto/5a/termo", nullptr},
      {"imptexto/-1/termo", nullptr},
      {"imptexto/101/..%2Ftermo", "../termo.rtf não encontrado!"},
      {"imptexto/101/a%5Cb", "a\\b.rtf não encontrado!"},
      {"imptexto/101/..", "...rtf não encontrado!"},
      {"imptexto/101/a%00b", "a?b.rtf não encontrado!"},
      {"imptexto2/101/..%2F..%2Ftermo", "../../termo.rtf não encontrado!"},
      {"imptexto2/1x/termo", nullptr},
      {"imptexto/101/naoexiste", "naoexiste.rtf não encontrado!"},
  };
  for (const Case& c : cases) {
    const HttpResult r = escola.get(c.path);
    EXPECT_EQ(r.status, 400) << c.path << ": " << r.body;
    if (c.message) EXPECT_EQ(corpo(r).find("message")->asText(), c.message) << c.path;
  }
  EXPECT_TRUE(fs::directory_iterator(escola.temp()) == fs::directory_iterator());
  EXPECT_EQ(escola.scalar("select count(*) from logrematricula"), "0");
}

// The word processor's work folder fails as an operator's disk does: a small disk of the test's
// own full or read-only, or a folder 0555 for a host without CAP_DAC_OVERRIDE. The host runs in a
// PID namespace of its own beside a process of the test's (so a fault can reach nothing else): the
// failed start ends no process but its own, the answer names no folder and says no system text
// (the log has both), and once the folder is fine the same call answers the document.
TEST(TextosSemPastaDeTrabalho, AStartThatFailsEndsOnlyItsOwnProcessesAndTheSameCallWorksOnceTheFolderIsFine) {
  std::string porque;
  if (!pidNamespacePermitted(&porque)) GTEST_SKIP() << porque;
  const fs::path suite = beginOfficeSuite("apit8-office-sem-pasta");
  setenv("APIT8_TEST_HTTP_TIMEOUT", "180", 1);  // the call that works starts an office
  enum class Falha { Cheia, SoLeitura, SemPermissao };
  struct Caso {
    Falha falha;
    const char* nome;
    const char* mensagem;
    const char* razao;  // the system's, in the log
  };
  const Caso casos[] = {
      {Falha::Cheia, "cheia",
       "Não há espaço no servidor para gravar os arquivos do processador de texto; tente novamente mais tarde.",
       "No space left on device"},
      {Falha::SoLeitura, "só leitura",
       "Não foi possível gravar os arquivos do processador de texto no servidor; tente novamente mais tarde.",
       "Read-only file system"},
      {Falha::SemPermissao, "0555",
       "Não foi possível gravar os arquivos do processador de texto no servidor; tente novamente mais tarde.",
       "Permission denied"},
  };
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string aoLado = "86400." + std::to_string(::getpid()) + "0" + std::to_string(++n);
    EscolaMO escola({.lancador = confinedHost(aoLado)});
    escola.exec("insert into curso (id, codigo, descricao, ciclo) values (1, '5ANO', '5º ANO', '2')");
    escola.aluno({.codigo = 101, .nome = "ANA CLARA SOUZA"});
    escola.contratante({.id = 501, .aluno = 101});
    escola.exec("insert into editordetexto (nomecampo, sql) values ('Nome_Do_Aluno', 'a.descricao as Nome_Do_Aluno')");
    writeFile(escola.textos() / "termo.rtf", rtfDocument("", {"Termo de <Nome_Do_Aluno>."}));

    const fs::path trabalho = escola.temp().parent_path() / "office";
    std::optional<SmallDisk> disco =
        c.falha == Falha::SemPermissao ? std::nullopt : SmallDisk::mount(trabalho, &porque);
    if (c.falha == Falha::SemPermissao) {
      fs::create_directories(trabalho);
      fs::permissions(trabalho, fs::perms(0555));
    } else {
      if (!disco) GTEST_SKIP() << porque;
      if (c.falha == Falha::Cheia) disco->fill();
      if (c.falha == Falha::SoLeitura) disco->readOnly();
    }
    setenv("APIT8_OFFICE_WORKFOLDER", trabalho.c_str(), 1);
    const std::string processoAoLado = "sleep " + aoLado;

    HttpResult r = escola.get("imptexto/101/termo");
    EXPECT_EQ(r.status, 400) << r.body;
    const json::Value resposta = corpo(r);
    ASSERT_TRUE(resposta.isObject()) << r.body;
    ASSERT_NE(resposta.find("message"), nullptr) << r.body;
    EXPECT_EQ(resposta.find("message")->asText(), c.mensagem);
    EXPECT_FALSE(processesMentioning(processoAoLado).empty()) << "a process beside the host was ended";
    const std::string log = escola.logText();
    EXPECT_NE(log.find(trabalho.string()), std::string::npos) << log;
    EXPECT_NE(log.find(c.razao), std::string::npos) << log;

    if (c.falha == Falha::Cheia) disco->release();
    if (c.falha == Falha::SoLeitura) disco->writable();
    if (c.falha == Falha::SemPermissao) fs::permissions(trabalho, fs::perms(0755));
    r = escola.get("imptexto/101/termo");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(corpo(r)[0].find("file_name")->asText(), "termo-101-" + anoRematricula() + ".pdf");
    EXPECT_FALSE(processesMentioning(processoAoLado).empty()) << "a process beside the host was ended";
    escola.stop();  // its namespace, the office and the process beside it with it
    for (int i = 0; i < 50 && !processesMentioning(trabalho.string()).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(processesMentioning(trabalho.string()).empty());
    disco.reset();
  }
  unsetenv("APIT8_OFFICE_WORKFOLDER");
  endOfficeSuite(suite);
}

// The work folder and the module's folder belong to another user (a host without
// CAP_DAC_OVERRIDE over folders 0555): the template exists, so its copy that cannot be made is
// said in the service's words, never as a template not found; and the log, which cannot take the
// line either, leaves it with its path and reason on standard error.
TEST(TextosSemPastaDeTrabalho, ACopyThatCannotBeMadeIsSaidSoAndItsLineReachesStandardError) {
  EscolaMO escola({.lancador = withoutDacOverride(), .guardarErros = true});
  escola.exec("insert into curso (id, codigo, descricao, ciclo) values (1, '5ANO', '5º ANO', '2')");
  escola.aluno({.codigo = 101, .nome = "ANA CLARA SOUZA"});
  escola.contratante({.id = 501, .aluno = 101});
  writeFile(escola.textos() / "termo.rtf", rtfDocument("", {"Termo."}));
  const fs::path modulo = escola.temp().parent_path();
  fs::permissions(escola.temp(), fs::perms(0555));
  fs::permissions(modulo, fs::perms(0555));

  const HttpResult r = escola.get("imptexto/101/termo");
  const std::string erros = escola.erros();
  escola.stop();
  fs::permissions(modulo, fs::perms(0700));
  fs::permissions(escola.temp(), fs::perms(0700));
  EXPECT_EQ(r.status, 400) << r.body;
  const json::Value resposta = corpo(r);
  ASSERT_TRUE(resposta.isObject()) << r.body;
  EXPECT_EQ(resposta.find("message")->asText(),
            "Não foi possível gravar a cópia de termo.rtf no servidor; tente novamente mais tarde.");
  EXPECT_NE(erros.find("apiT8: warning: the module's folder " + modulo.string() + " cannot be written"),
            std::string::npos)
      << erros;
  const std::string copia = (escola.temp() / ("termo-101-" + anoRematricula() + ".rtf")).string();
  EXPECT_NE(erros.find("Mesclagem: cannot write " + copia + ": Permission denied"), std::string::npos) << erros;
  EXPECT_FALSE(fs::exists(modulo / "log.log"));
  EXPECT_TRUE(fs::directory_iterator(escola.temp()) == fs::directory_iterator());
}
