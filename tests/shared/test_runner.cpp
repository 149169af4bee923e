// The shared query runner against a real (embedded) Firebird database.
#include <gtest/gtest.h>

#include <fstream>

#include "../platform/db/DbTestSupport.h"
#include "SmtpTestServer.h"
#include "platform/extension/ModulePath.h"
#include "platform/rest/CallContext.h"
#include "shared/uJson.h"

using namespace apit8;
using namespace apit8::db::testing;
namespace fs = std::filesystem;

namespace {

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "apit8-runner-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(templ.data()));
    folder = templ;
    ext::setModuleFile(folder / "libapiT8.so");
    execOutside(db.params(), "create table teste_runner (id integer not null primary key, nome varchar(40), nota numeric(5,2))");
    execOutside(db.params(), "insert into teste_runner values (1, 'Ana', 7.50)");
    execOutside(db.params(), "insert into teste_runner values (2, 'Bruno/B', null)");
    execOutside(db.params(),
                "create procedure sp_teste (id integer, nome varchar(40)) as begin "
                "if (nome = 'falha') then exception excnota 'Nota invalida'; "
                "insert into teste_runner (id, nome) values (:id, :nome); end");
    conexao.params() = db.params();
  }
  void TearDown() override {
    conexao.close();
    fs::remove_all(folder);
  }
  std::string log() {
    std::ifstream in(folder / "log.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string nomes() { return scalarOutside(db.params(), "select list(nome, ',') from (select nome from teste_runner order by id)"); }

  FreshDatabase db{Road::Embedded};
  fs::path folder;
  db::Connection conexao{"Conexao"};
  rest::CallContext call;
  rest::CallScope scope{call};
  rest::ResponseMetadata& md = call.metadata;
  TJson& json = TJson::Json();
};

}  // namespace

TEST_F(Runner, RowsNoRowsAndBindings) {
  db::Query q("qryAluno", &conexao, "select id, nome, nota from teste_runner where id = :id or nome = :nome order by id",
              {{"id", db::ParamType::Integer}, {"nome", db::ParamType::String}});
  EXPECT_EQ(json.dataSetToString(q, {"id", "nome"}, {" 1 ", ""}), "");
  EXPECT_EQ(md.ResponseCode, 200);
  EXPECT_EQ(md.ResponseContentType, "");
  EXPECT_EQ(md.ResponseContent, R"([{"ID":"1","NOME":"Ana","NOTA":"7,5"}])");
  EXPECT_FALSE(conexao.connected());  // closed again

  json.dataSetToString(q, {"id", "nome"}, {"", "Bruno/B"});
  EXPECT_EQ(md.ResponseContent, R"([{"ID":"2","NOME":"Bruno\/B","NOTA":""}])");

  json.dataSetToString(q, {"id", "nome"}, {"99", "   "});
  EXPECT_EQ(md.ResponseCode, 404);
  EXPECT_EQ(md.ResponseContent, "");

  // A name the query lacks is an error only when its value is not empty.
  json.dataSetToString(q, {"id", "naoexiste"}, {"1", ""});
  EXPECT_EQ(md.ResponseCode, 200);
}

TEST_F(Runner, FailuresAnswerTheEnvelopeAndLog) {
  db::Query q("qryAluno", &conexao, "select id from teste_runner where id = :id", {{"id", db::ParamType::Integer}});
  json.dataSetToString(q, {"id"}, {"abc"});
  EXPECT_EQ(md.ResponseCode, 400);
  EXPECT_EQ(md.ResponseContent, R"([{"error":"'abc' is not a valid integer value [qryAluno]"}])");
  EXPECT_NE(log().find(": qryAluno: 'abc' is not a valid integer value\r\n"), std::string::npos) << log();

  db::Query bad("qryRuim", &conexao, "select nao_existe from teste_runner");
  json.dataSetToString(bad, {}, {});
  EXPECT_EQ(md.ResponseCode, 400);
  json::Value v = json::parse(md.ResponseContent);
  std::string text = v[0].find("error")->asText();
  EXPECT_NE(text.find("NAO_EXISTE"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 10), " [qryRuim]");
  EXPECT_EQ(text.find("FireDAC"), std::string::npos);
  EXPECT_FALSE(conexao.connected());
}

TEST_F(Runner, GetDataSetWritesNoMetadata) {
  db::Query q("qryAluno", &conexao, "select nome from teste_runner where nome = :nome", {{"nome", db::ParamType::String}});
  EXPECT_EQ(json.getDataSet(q, {"nome"}, {"Ana"}), R"([{"NOME":"Ana"}])");
  EXPECT_EQ(json.getDataSet(q, {"nome"}, {" Ana"}), "");  // untrimmed
  EXPECT_EQ(md.ResponseCode, 0);
  EXPECT_EQ(md.ResponseContent, "");
}

TEST_F(Runner, ErrorEnvelope) {
  EXPECT_EQ(json.errorToString("*Registro já existente."), R"([{"error":"Registro já existente."}])");
  EXPECT_EQ(json.errorToString("falhou"), R"([{"error":"falhou"}])");
}

TEST_F(Runner, AcceptProcedureRunsUntilTheFirstFailure) {
  db::StoredProc sp("SpTeste", &conexao, "SP_TESTE");
  json::Value body = json::parse(R"([{"ID":"-1","NOME":"Carla"},{"ID":4,"NOME":"Davi"},{"ID":5,"NOME":"falha"},{"ID":6,"NOME":"Eva"}])");
  EXPECT_FALSE(json.acceptProcedure(sp, body, 57));
  EXPECT_NE(json.Erro().find("Nota invalida"), std::string::npos) << json.Erro();
  EXPECT_EQ(nomes(), "Ana,Bruno/B,Davi,Carla");  // auto-commit kept what ran (Carla has id 57)
  EXPECT_EQ(scalarOutside(db.params(), "select id from teste_runner where nome = 'Carla'"), "57");
  EXPECT_NE(log().find("SpTeste: "), std::string::npos);
  EXPECT_NE(log().find(" campo: NOME"), std::string::npos) << log();

  EXPECT_TRUE(json.acceptProcedure(sp, json::parse(R"([])"), 1));
  EXPECT_TRUE(json.acceptProcedure(sp, json::parse(R"([{"ID":"-1","NOME":"Fabio"}])"), -1));  // Aid -1: binds -1
  EXPECT_EQ(scalarOutside(db.params(), "select nome from teste_runner where id = -1"), "Fabio");
}

TEST_F(Runner, AcceptProcedureBindsAKeyThatARecordLacksAsNull) {
  db::StoredProc sp("SpTeste", &conexao, "SP_TESTE");
  EXPECT_TRUE(json.acceptProcedure(sp, json::parse(R"([{"ID":"11","NOME":"Hugo"},{"ID":"12"}])"), -1));
  EXPECT_EQ(scalarOutside(db.params(), "select nome from teste_runner where id = 11"), "Hugo");
  EXPECT_EQ(scalarOutside(db.params(), "select coalesce(nome, '<null>') from teste_runner where id = 12"), "<null>");
}

TEST_F(Runner, AcceptDataSetWithLowerCaseMembers) {
  db::StoredProc sp("SpTeste", &conexao, "SP_TESTE");
  EXPECT_EQ(json.acceptDataSet(sp, json::parse(R"([{"id":"8","nome":"Gil"},{"id":"9"}])")), R"([{"result":"S"}])");
  EXPECT_EQ(scalarOutside(db.params(), "select nome from teste_runner where id = 8"), "Gil");
  EXPECT_EQ(scalarOutside(db.params(), "select coalesce(nome, 'NULL') from teste_runner where id = 9"), "");
  std::string failed = json.acceptDataSet(sp, json::parse(R"([{"id":"10","nome":"falha"}])"));
  EXPECT_NE(failed.find(" campo: "), std::string::npos) << failed;
  EXPECT_EQ(failed.rfind(R"([{"error":)", 0), 0u) << failed;
}

TEST_F(Runner, CancelDataSetDeletesByBoundKey) {
  EXPECT_EQ(json.cancelDataSet(conexao, "teste_runner", 2), R"([{"result":"S"}])");
  EXPECT_EQ(nomes(), "Ana");
  EXPECT_EQ(json.cancelDataSet(conexao, "teste_runner; drop table x", 1).rfind(R"([{"error":)", 0), 0u);
  EXPECT_EQ(nomes(), "Ana");
}

// The support notice: one mail per failure whose message does not begin with "*".
class SupportNotice : public Runner {
 protected:
  void SetUp() override {
    Runner::SetUp();
    test::SmtpServerOptions o;
    o.user = "suporte@escola";
    o.password = "segredo";
    o.requireAuth = true;
    smtp = std::make_unique<test::SmtpTestServer>(o);
    vars = {{"APIT8_MAIL_PORT", std::to_string(smtp->port())},
            {"APIT8_MAIL_CAFILE", test::TestCertificates::get().caFile.string()},
            {"APIT8_SUPPORTMAIL_HOST", "localhost"},
            {"APIT8_SUPPORTMAIL_USER", "suporte@escola"},
            {"APIT8_SUPPORTMAIL_PASSWORD", "segredo"},
            {"APIT8_SUPPORTMAIL_FROM", "api@escola.example"},
            {"APIT8_SUPPORTMAIL_TO", "suporte@example.com"}};
    for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [k, v] : vars) unsetenv(k.c_str());
    Runner::TearDown();
  }
  std::unique_ptr<test::SmtpTestServer> smtp;
  std::vector<std::pair<std::string, std::string>> vars;
};

TEST_F(SupportNotice, OneMailForAFailedQuery) {
  db::Query q("qryAluno", &conexao, "select id from teste_runner where id = :id", {{"id", db::ParamType::Integer}});
  json.dataSetToString(q, {"id"}, {"<abc>"});
  EXPECT_EQ(md.ResponseCode, 400);
  auto mails = smtp->mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"suporte@example.com"});
  EXPECT_TRUE(mails[0].overTls);
  const std::string& data = mails[0].data;
  EXPECT_NE(data.find("Subject: NUR-Erro: cliente []"), std::string::npos) << data;
  EXPECT_NE(data.find("NUR"), std::string::npos);
  EXPECT_NE(data.find("&lt;abc&gt;"), std::string::npos) << data;  // the message is escaped
  EXPECT_EQ(data.find("<abc>"), std::string::npos);
}

TEST_F(SupportNotice, NoMailForAStarMessageAndNoneWithoutSettings) {
  EXPECT_EQ(json.errorToString("*Registro já existente."), R"([{"error":"Registro já existente."}])");
  EXPECT_TRUE(smtp->mails().empty());
  unsetenv("APIT8_SUPPORTMAIL_TO");
  EXPECT_EQ(json.errorToString("falhou"), R"([{"error":"falhou"}])");
  EXPECT_TRUE(smtp->mails().empty());
}

TEST(ErrorTranslation, LastMatchingRowWins) {
  TJson& json = TJson::Json();
  struct Case {
    const char* message;
    const char* result;
  } cases[] = {
      {"violation of FOREIGN KEY constraint ... Foreign key references are present for the record",
       "erro: *Este  registro não  pode  ser  excluído, pois exitem outros que dependem dele."},
      {"UNIQUE KEY violation; exception EXCNOTA", "erro: *Nota inválida."},
      {"unique key", "erro: unique key"},
      {"EXCUSOINTERNO", "erro: *Operação inválida!\r\rO código é de uso interno do sistema."},
      {"I/O error for file \"/x.fdb\"", "erro: *Banco de dados não encontrado."},
      {"validation error for column \"A\".\"B\", value \"*** null ***\"",
       "erro: *erro de validação para coluna \"A\".\"B\", valor \"*** null ***\""},
      {"outra coisa", "erro: outra coisa"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::writePlain(json.ErroJsonTxt(c.message)),
              json::writePlain(json.JsonResult(c.result))) << c.message;
}
