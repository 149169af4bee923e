// The shared query runner against a real (embedded) Firebird database.
#include <gtest/gtest.h>

#include <fstream>

#include "../platform/db/DbTestSupport.h"
#include "SmtpTestServer.h"
#include "platform/extension/ModulePath.h"
#include "platform/rest/CallContext.h"
#include "shared/Frame.h"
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

  FreshDatabase db{db::testing::Road::Embedded};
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

namespace {

// The rows text as the runner wrote it before it wrote rows as they are read: every row of the
// opened query as an object of the dataset's field texts, in an array written escaped.
std::string rowsThroughATree(db::Query& q) {
  q.open();
  if (q.eof()) return {};
  json::Value arr = json::Value::array();
  for (q.first(); !q.eof(); q.next()) arr.push(TJson::Json().rowToJson(q));
  q.close();
  return json::writeEscaped(arr);
}

}  // namespace

// Whole tables are written into the answer as their rows are read; the text is byte for byte
// the one the tree of rows gave, with awkward values: NULLs, accents, quotes, backslashes and
// slashes, control characters, numbers, dates and times, a fixed-length text, a repeated name.
TEST_F(Runner, RowsWrittenAsTheyAreReadAreTheTextOfTheTree) {
  execOutside(
      db.params(),
      "create table teste_linhas (id integer, nome varchar(60), fixo char(6), grande bigint, pequeno smallint, "
      "valor numeric(9,2), taxa double precision, dia date, hora time, quando timestamp, texto blob sub_type 1)");
  const std::string linhas[] = {
      "1, 'Conceição \"Zé\" d''Ávila', 'ab', 9007199254740993, -7, -1234.50, 0.1, '2024-02-29', '23:59:58', "
      "'1899-12-29 06:00:00', 'a/b\\c'",
      "2, null, null, null, null, null, null, null, null, null, null",
      "3, 'tab' || ascii_char(9) || 'nl' || ascii_char(10) || 'cr' || ascii_char(13) || 'bs' || ascii_char(8) || "
      "'ff' || ascii_char(12) || 'um' || ascii_char(1) || 'us' || ascii_char(31), '', 0, 0, 0.05, 1e300, "
      "'0001-01-01', '00:00:00', '2030-12-31 12:34:56', ''",
      "4, 'ÀÉÎÕÜ çñ ¿¡ € „…‰', 'çãõ', -9223372036854775808, 32767, 0, -2.5e-10, '9999-12-31', '12:00:00', "
      "'2000-01-01 00:00:00', 'linha 1' || ascii_char(13) || ascii_char(10) || 'linha 2 </script>'",
  };
  for (const std::string& l : linhas) execOutside(db.params(), "insert into teste_linhas values (" + l + ")");

  db::Query q("qryLinhas", &conexao,
              "select l.*, l.id, l.nome as \"nome\" from teste_linhas l where l.id >= :de order by 1",
              {{"de", db::ParamType::Integer}});
  q.paramByName("de").setInteger(0);
  const std::string expected = rowsThroughATree(q);
  ASSERT_NE(expected.find("\"ID_1\":\"1\""), std::string::npos) << expected;
  ASSERT_NE(expected.find("\\u00E7"), std::string::npos) << expected;

  json.dataSetToString(q, {"de"}, {"0"});
  EXPECT_EQ(md.ResponseCode, 200);
  EXPECT_EQ(md.ResponseContent, expected);
  EXPECT_EQ(json.getDataSet(q, {"de"}, {"0"}), expected);
  q.open();
  EXPECT_EQ(json.JsonToString(q), expected);
  // The lists that make an object of each row as it is read (customers, staff, follow-up).
  auto porLinha = [](db::DataSet& linha) { return TJson::Json().rowToJson(linha); };
  EXPECT_EQ(frame::linhasEscapadas(q, porLinha), expected);

  json.dataSetToString(q, {"de"}, {"5"});
  EXPECT_EQ(md.ResponseCode, 404);
  EXPECT_EQ(md.ResponseContent, "");
  EXPECT_EQ(json.getDataSet(q, {"de"}, {"5"}), "");
  EXPECT_EQ(frame::linhasEscapadas(q, porLinha), "[]");
}

// A selectable procedure that writes after its first rows runs again where it may write: the
// rows written into the answer before that are dropped, so each row is there once.
TEST_F(Runner, RowsOfAStatementThatRunsAgainAreWrittenOnce) {
  execOutside(db.params(),
              "create procedure sp_conta_e_grava returns (n integer) as begin "
              "n = 1; suspend; n = 2; suspend; "
              "insert into teste_runner (id, nome) values (10, 'gravado'); "
              "n = 3; suspend; end");
  db::Query q("qryConta", &conexao, "select n from sp_conta_e_grava");
  json.dataSetToString(q, {}, {});
  EXPECT_EQ(md.ResponseCode, 200) << md.ResponseContent;
  EXPECT_EQ(md.ResponseContent, R"([{"N":"1"},{"N":"2"},{"N":"3"}])");
  EXPECT_EQ(nomes(), "Ana,Bruno/B,gravado");
}
