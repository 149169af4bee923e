// The generic operations of TSM through real HTTP: lookups, generator values, deletions and the
// test operations, on a fresh fixture database.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "SMTestSupport.h"
#include "platform/format/Base64.h"
#include "platform/json/Json.h"

using namespace apit8::testing;
using apit8::testing::sm::EscolaSM;
namespace json = apit8::json;

namespace {

std::string texto(const json::Value& o, const char* chave) {
  const json::Value* v = o.find(chave);
  return v ? v->asText() : "<missing>";
}

// The one member of the one object of an answer [{chave: valor}].
std::string unico(const HttpResult& r, const char* chave) {
  const json::Value a = json::parse(r.body);
  EXPECT_TRUE(a.isArray() && a.size() == 1) << r.body;
  if (!a.isArray() || a.size() != 1) return "<no answer>";
  return texto(a[0], chave);
}

const std::string kVazio = R"({"result":[""]})";

}  // namespace

TEST(TSMGeral, TesteAnswersOk) {
  EscolaSM escola;
  HttpResult r = escola.get("Teste");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"([{"RETORNO":"Ok!"}])");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
}

TEST(TSMGeral, BuscaAnswersTheKeyColumnOfTheTableUnderCodigoOrderedByDescription) {
  EscolaSM escola;
  escola.exec("insert into pais (codigo, descricao) values (7, 'PORTUGAL')");
  escola.exec("insert into pais (codigo, descricao) values (3, 'BRASIL')");
  escola.exec("insert into categoriacotidiano (id, descricao) values (41, 'Sono')");
  escola.exec("insert into categoriacotidiano (id, descricao) values (40, 'Alimentação')");

  struct Caso {
    std::string nome, corpo;
  };
  for (const Caso& c : std::vector<Caso>{
           {"pais", R"([{"CODIGO":"3","DESCRICAO":"BRASIL"},{"CODIGO":"7","DESCRICAO":"PORTUGAL"}])"},
           {"PAIS", R"([{"CODIGO":"3","DESCRICAO":"BRASIL"},{"CODIGO":"7","DESCRICAO":"PORTUGAL"}])"},
           {"CategoriaCotidiano",
            R"([{"CODIGO":"40","DESCRICAO":"Alimenta\u00E7\u00E3o"},{"CODIGO":"41","DESCRICAO":"Sono"}])"},
       }) {
    HttpResult r = escola.get("Busca/" + c.nome);
    EXPECT_EQ(r.status, 200) << c.nome;
    EXPECT_EQ(r.body, c.corpo) << c.nome;
  }
  HttpResult vazia = escola.get("Busca/estadocivil");
  EXPECT_EQ(vazia.status, 404);
}

TEST(TSMGeral, BuscaRefusesANameOutsideTheListWithoutRunningSql) {
  EscolaSM escola;
  for (const std::string nome : {"usuario", "rdb%24relations", "pais%20where%201%3D0", "pais%22", "%22PAIS%22",
                                 "pais%3Bdelete%20from%20pais", "ais"}) {
    HttpResult r = escola.get("Busca/" + nome);
    EXPECT_EQ(r.status, 400) << nome;
    const json::Value o = json::parse(r.body);
    ASSERT_TRUE(o.isObject()) << r.body;
    EXPECT_NE(texto(o, "message").find("não disponível"), std::string::npos) << r.body;
  }
  // Nothing reached the database: no statement failed.
  EXPECT_EQ(escola.logText().find("Dynamic SQL Error"), std::string::npos) << escola.logText();
}

TEST(TSMGeral, BuscaOnAListedTableTheDatabaseLacksAnswersTheRunnersEnvelope) {
  EscolaSM escola;
  HttpResult r = escola.get("Busca/semtabela");
  EXPECT_EQ(r.status, 400);
  const json::Value a = json::parse(r.body);
  ASSERT_TRUE(a.isArray() && a.size() == 1) << r.body;
  EXPECT_NE(texto(a[0], "error").find("[qryAux]"), std::string::npos) << r.body;
}

TEST(TSMGeral, AutoincDrawsOneValuePerCallFromAListedGenerator) {
  EscolaSM escola;
  const long long primeiro = std::stoll(unico(escola.get("autoinc/auto_pessoa"), "Id"));
  const long long segundo = std::stoll(unico(escola.get("autoinc/AUTO_PESSOA"), "Id"));
  EXPECT_EQ(segundo, primeiro + 1);
  HttpResult r = escola.get("autoinc/auto_titulo");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(json::parse(r.body)[0].find("Id")->isString()) << r.body;
  escola.stop();
  EXPECT_EQ(escola.scalar("select gen_id(auto_pessoa, 0) from rdb$database"), std::to_string(segundo));
}

TEST(TSMGeral, AutoincRefusesAGeneratorOutsideTheList) {
  EscolaSM escola;
  for (const std::string nome : {"auto_contratante", "auto_pessoa%2C%201", "gen_id"}) {
    HttpResult r = escola.get("autoinc/" + nome);
    EXPECT_EQ(r.status, 400) << nome;
    EXPECT_TRUE(json::parse(r.body).isObject()) << r.body;
  }
}

TEST(TSMGeral, TesteFotoAnswersTheTestDocumentOfTheDataFolder) {
  EscolaSM escola;
  EXPECT_EQ(escola.get("TesteFoto").body, R"([{"DOCUMENTO":""}])");
  std::ofstream(escola.dados() / "Teste.pdf", std::ios::binary) << "%PDF-1.4 teste";
  HttpResult r = escola.get("TesteFoto");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(apit8::format::Base64Decode(unico(r, "DOCUMENTO")), "%PDF-1.4 teste");
}

TEST(TSMGeral, ResetRESTComponentsToDefaultsDoesNothing) {
  EscolaSM escola;
  HttpResult r = escola.get("ResetRESTComponentsToDefaults");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kVazio);
}

TEST(TSMGeral, ExcluirDeletesEachListedRowAndAnswersTheLastElement) {
  struct Caso {
    std::string nome, corpo, resposta;
    std::vector<std::string> restantes;  // ids of alunoobservacao left, in order
  };
  const std::vector<Caso> casos = {
      {"two rows", R"([{"TABELA":"alunoobservacao","ID":1},{"TABELA":"ALUNOOBSERVACAO","ID":"2"}])",
       R"([{"ID":"2"}])", {"3"}},
      {"first fails", R"([{"TABELA":"usuario","ID":1},{"TABELA":"alunoobservacao","ID":2}])", R"([{"ID":"2"}])",
       {"1", "3"}},
      {"empty array", "[]", kVazio, {"1", "2", "3"}},
      {"object body", R"({"TABELA":"alunoobservacao","ID":1})", kVazio, {"1", "2", "3"}},
  };
  for (const Caso& c : casos) {
    EscolaSM escola;
    for (int id : {1, 2, 3}) escola.exec("insert into alunoobservacao (id) values (" + std::to_string(id) + ")");
    HttpResult r = escola.post("Excluir", c.corpo);
    EXPECT_EQ(r.status, 200) << c.nome;
    EXPECT_EQ(r.body, c.resposta) << c.nome;
    escola.stop();
    std::string ids;
    for (const std::string& id : c.restantes) ids += (ids.empty() ? "" : ",") + id;
    EXPECT_EQ(escola.scalar("select list(id, ',') from (select id from alunoobservacao order by id)"), ids) << c.nome;
  }
}

TEST(TSMGeral, ExcluirAnswersTheFailureOfTheLastElementAndLogsEveryFailure) {
  EscolaSM escola;
  escola.exec("insert into forms (id, nome) values (5, 'f')");
  HttpResult r = escola.post("Excluir", R"([{"TABELA":"usuario","ID":1},{"TABELA":"forms","ID":5},)"
                                        R"({"TABELA":"forms"},{"TABELA":"forms","ID":"x"}])");
  EXPECT_EQ(r.status, 200);
  const std::string erro = unico(r, "ERROR");
  EXPECT_EQ(erro, "O campo ID deve ser um número.") << r.body;
  escola.stop();
  EXPECT_EQ(escola.scalar("select count(*) from forms"), "0");
  const std::string log = escola.logText();
  EXPECT_NE(log.find("updateExcluir: Tabela não permitida para exclusão: \"usuario\""), std::string::npos) << log;
  EXPECT_NE(log.find("updateExcluir: Chave \"ID\" não encontrada"), std::string::npos) << log;
  EXPECT_NE(log.find("updateExcluir: O campo ID deve ser um número."), std::string::npos) << log;
  EXPECT_EQ(log.find("conversion error"), std::string::npos) << log;
}

TEST(TSMGeral, ExcluirStopsWithTheRestFailureAtAnElementThatIsNoObject) {
  for (const std::string corpo : {R"([{"TABELA":"alunoobservacao","ID":1},5,{"TABELA":"alunoobservacao","ID":2}])",
                                  R"("alunoobservacao")", "7"}) {
    EscolaSM escola;
    for (int id : {1, 2}) escola.exec("insert into alunoobservacao (id) values (" + std::to_string(id) + ")");
    HttpResult r = escola.post("Excluir", corpo);
    EXPECT_EQ(r.status, 500) << corpo;
    EXPECT_TRUE(json::parse(r.body).find("error")) << r.body;
    escola.stop();
    const bool primeiroApagado = corpo.front() == '[';
    EXPECT_EQ(escola.scalar("select count(*) from alunoobservacao"), primeiroApagado ? "1" : "2") << corpo;
  }
}

TEST(TSMGeral, TesteWalksTheElementsAndLogsEach) {
  struct Caso {
    std::string corpo, chave, resposta;
    std::vector<std::string> linhas;
  };
  const std::vector<Caso> casos = {
      {"[]", "RETORNO", "S", {}},
      {R"([{"IDPRODUTO":10,"QUANTIDADE":"2"},{"IDPRODUTO":"11","QUANTIDADE":3}])", "RETORNO", "S",
       {"idProduto:10-Quantidade:2", "idProduto:11-Quantidade:3"}},
      {R"({"IDPRODUTO":10,"QUANTIDADE":2})", "RETORNO", "S", {}},
      {R"([{"IDPRODUTO":10,"QUANTIDADE":2},{"IDPRODUTO":12},{"IDPRODUTO":13,"QUANTIDADE":1}])", "ERROR",
       "Chave \"QUANTIDADE\" não encontrada no registro", {"idProduto:10-Quantidade:2"}},
      {R"([{"IDPRODUTO":10,"QUANTIDADE":2},"x"])", "ERROR", "Tipo inválido: o elemento da lista não é um objeto JSON",
       {"idProduto:10-Quantidade:2"}},
      {"42", "ERROR", "Tipo inválido: o corpo da requisição não é uma lista JSON", {}},
  };
  for (const Caso& c : casos) {
    EscolaSM escola;
    HttpResult r = escola.post("Teste", c.corpo);
    EXPECT_EQ(r.status, 200) << c.corpo;
    EXPECT_EQ(unico(r, c.chave.c_str()), c.resposta) << c.corpo;
    const std::string log = escola.logText();
    for (const std::string& linha : c.linhas) EXPECT_NE(log.find(linha), std::string::npos) << c.corpo << "\n" << log;
    if (c.linhas.empty()) EXPECT_EQ(log.find("idProduto:"), std::string::npos) << log;
  }
}

TEST(TSMGeral, ImpTesteAnswersTheTestReportAsPdf) {
  EscolaSM escola;
  HttpResult r = escola.post("ImpTeste", R"({"qualquer":"coisa"})");
  EXPECT_EQ(r.status, 200);
  const std::string pdf = apit8::format::Base64Decode(unico(r, "RETORNO"));
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_NE(pdf.find("Verantis Software"), std::string::npos);
}
