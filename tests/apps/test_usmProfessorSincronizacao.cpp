// Web ids of the app's local copies through apit8-host on a fresh school database: storing them,
// deleting or marking the rows the school removed, and the names a request may not use.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "ProfessorTestSupport.h"
#include "platform/format/Encoding.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::professor;

namespace {

// An old synchronisation time, so that a fresh one shows.
const char* const kAntigo = "2000-01-01 10:00:00";

struct Ocorrencia {  // a row of alunoocorrencia
  int id;
  int matricula = 101;
  NullableText status = "I";
  std::optional<long long> idweb = std::nullopt;
};

struct Tarefa {  // a row of diariodetarefas
  int id;
  NullableText situacaoreg = "I";
  std::optional<long long> idweb = std::nullopt;
};

void ocorrencia(EscolaDeTeste& e, const Ocorrencia& o) {
  e.exec("insert into alunoocorrencia (id, matricula, ocorrencia, descricao, status, web, idweb, dtweb) values (" +
         std::to_string(o.id) + ", " + std::to_string(o.matricula) + ", 1, 'ATRASO', " + lit(o.status) + ", 'S', " +
         num(o.idweb) + ", " + lit(kAntigo) + ")");
}

void tarefa(EscolaDeTeste& e, const Tarefa& t) {
  e.exec("insert into diariodetarefas (id, data, id_curso, turma, disciplina, tarefa, situacaoreg, web, idweb, dtweb) "
         "values (" + std::to_string(t.id) + ", current_timestamp, 1, 'A', 'POR', '....', " + lit(t.situacaoreg) +
         ", 'S', " + num(t.idweb) + ", " + lit(kAntigo) + ")");
}

// "dtweb" as: nulo, antigo (as seeded) or novo (set now by the database).
std::string frescor(const std::string& coluna) {
  return "trim(case when " + coluna + " is null then 'nulo' when " + coluna + " = timestamp '" + kAntigo +
         "' then 'antigo' when abs(datediff(minute from " + coluna +
         " to current_timestamp)) <= 60 then 'novo' else 'outro' end)";
}

// Every row of a table as "id:idweb:dtweb:status", by id, blank-separated.
std::string linhas(EscolaDeTeste& e, const std::string& tabela, const std::string& status) {
  return e.scalar("select list(s, ' ') from (select id || ':' || coalesce(cast(idweb as varchar(12)), '-') || ':' || " +
                  frescor("dtweb") + " || ':' || coalesce(" + status + ", '-') as s from " + tabela + " order by id)");
}
std::string ocorrencias(EscolaDeTeste& e) { return linhas(e, "alunoocorrencia", "status"); }
std::string tarefas(EscolaDeTeste& e) { return linhas(e, "diariodetarefas", "situacaoreg"); }

// The log file (Windows-1252) as UTF-8.
std::string logDe(const EscolaDeTeste& e) { return format::Cp1252ToUtf8(e.logText()); }

std::string erro(const HttpResult& r) {
  const json::Value v = json::parse(r.body);
  const json::Value* m = v.find("errorMessage");
  return m ? m->asText() : "<sem errorMessage>";
}

// {"table", "idweb", "field", "id"} as the app posts it.
std::string registro(const std::string& table, const std::string& idweb, const std::string& field,
                     const std::string& id) {
  json::Value o = json::Value::object();
  o.add("table", table);
  o.add("idweb", idweb);
  o.add("field", field);
  o.add("id", id);
  return json::writePlain(o);
}

std::string exclusao(const std::string& tabela, const std::string& campo, const std::string& valor,
                     const std::optional<std::string>& campoexc = std::nullopt) {
  json::Value o = json::Value::object();
  o.add("tabela", tabela);
  o.add("campo", campo);
  o.add("valor", valor);
  if (campoexc) o.add("campoexc", *campoexc);
  return json::writePlain(o);
}

class Sincronizacao : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id : {1, 2, 3}) ocorrencia(escola, {.id = id});
    for (int id : {1, 2}) tarefa(escola, {.id = id});
  }
  EscolaDeTeste escola;
};

// Names that are not a synchronised table, or not a column of it; each answers a refusal.
const char* const kTabelasRecusadas[] = {
    "aluno",                                           // no idWeb, no dtWeb
    "so_idweb",                                        // idWeb without dtWeb
    "vw_sync",                                         // a view, though it shows both columns
    "rdb$relations",                                   // a system table
    "RDB$DATABASE",
    "alunoocorrencia; delete from alunoocorrencia",
    "alunoocorrencia\" set idweb = 9 --",
    "alunoocorrencia where 1=1 --",
    "aluno ocorrencia",
    " alunoocorrencia",
    "alunoocorrencia ",
    "alunoocorrencia\n",
    "\"ALUNOOCORRENCIA\"",
    "",
};
const char* const kCamposRecusados[] = {
    "idx",
    "id\" = \"id\" or \"id",
    "id = id or 1=1 --",
    "id; delete from alunoocorrencia",
    "matricula from aluno",
    "\"ID\"",
    "id ",
    "",
    "codigo",  // a column of another table
};

void tabelasDeTeste(EscolaDeTeste& e) {
  e.exec("create table so_idweb (id integer, idweb integer)");
  e.exec("create view vw_sync (id, idweb, dtweb) as select id, idweb, dtweb from alunoocorrencia");
}

}  // namespace

TEST_F(Sincronizacao, UpdDbLocalStoresTheWebIdAndAFreshTimeOnTheNamedRowsOnly) {
  HttpResult r = escola.post("UpdDbLocal", registro("alunoocorrencia", "501", "id", "2"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"errorMessage":""})");
  EXPECT_EQ(ocorrencias(escola), "1:-:antigo:I 2:501:novo:I 3:-:antigo:I");

  // Names in any letter case, numbers as the app may send them, another table, another column.
  r = escola.post("UpdDbLocal", R"({"table":"AlunoOcorrencia","idweb":502,"field":"ID","id":3})");
  EXPECT_EQ(r.body, R"({"errorMessage":""})");
  r = escola.post("UpdDbLocal", registro("DIARIODETAREFAS", "601", "Id", "1"));
  EXPECT_EQ(r.body, R"({"errorMessage":""})");
  EXPECT_EQ(ocorrencias(escola), "1:-:antigo:I 2:501:novo:I 3:502:novo:I");
  EXPECT_EQ(tarefas(escola), "1:601:novo:I 2:-:antigo:I");

  // Every row whose column holds the value gets the id; a key that matches nothing is no failure.
  ocorrencia(escola, {.id = 4, .matricula = 200});
  ocorrencia(escola, {.id = 5, .matricula = 200});
  r = escola.post("UpdDbLocal", registro("alunoocorrencia", "777", "matricula", "200"));
  EXPECT_EQ(r.body, R"({"errorMessage":""})");
  r = escola.post("UpdDbLocal", registro("alunoocorrencia", "778", "id", "99"));
  EXPECT_EQ(r.body, R"({"errorMessage":""})");
  EXPECT_EQ(ocorrencias(escola), "1:-:antigo:I 2:501:novo:I 3:502:novo:I 4:777:novo:I 5:777:novo:I");
}

TEST_F(Sincronizacao, UpdDbLocalRefusesOtherNamesAndBadValuesAndChangesNothing) {
  tabelasDeTeste(escola);
  const std::string antes = ocorrencias(escola);
  ASSERT_EQ(antes, "1:-:antigo:I 2:-:antigo:I 3:-:antigo:I");

  for (const char* tabela : kTabelasRecusadas) {
    HttpResult r = escola.post("UpdDbLocal", registro(tabela, "9", "id", "1"));
    EXPECT_EQ(r.status, 200) << tabela;
    EXPECT_EQ(erro(r).rfind("Tabela não permitida: \"", 0), 0u) << tabela << ": " << r.body;
    EXPECT_EQ(erro(r).find('\n'), std::string::npos) << tabela;
    EXPECT_EQ(json::parse(r.body).size(), 1u) << r.body;
  }
  for (const char* campo : kCamposRecusados) {
    HttpResult r = escola.post("UpdDbLocal", registro("alunoocorrencia", "9", campo, "1"));
    EXPECT_EQ(r.status, 200) << campo;
    EXPECT_EQ(erro(r).rfind("Coluna não permitida: \"", 0), 0u) << campo << ": " << r.body;
  }
  // Values are values: a key or a web id with SQL in it matches nothing or fails; a missing key
  // fails.
  struct Caso {
    std::string corpo;
    bool falha;
  };
  const Caso casos[] = {
      {registro("alunoocorrencia", "9", "id", "1 or 1=1"), true},
      {registro("alunoocorrencia", "9", "relator", "x' or '1'='1"), false},
      {registro("alunoocorrencia", "9", "status", "I' or '1'='1"), true},  // longer than the column
      {registro("alunoocorrencia", "9, status = 'X'", "id", "1"), true},
      {registro("alunoocorrencia", "", "id", "1"), true},
      {R"({"table":"alunoocorrencia","idweb":"9","field":"id"})", true},
      {R"({"Table":"alunoocorrencia","idweb":"9","field":"id","id":"1"})", true},
  };
  for (const Caso& c : casos) {
    HttpResult r = escola.post("UpdDbLocal", c.corpo);
    EXPECT_EQ(r.status, 200) << c.corpo;
    EXPECT_EQ(erro(r) != "", c.falha) << c.corpo << ": " << r.body;
  }
  EXPECT_EQ(ocorrencias(escola), antes);

  // Refusals are logged as they are answered, on one line.
  const std::string log = logDe(escola);
  EXPECT_NE(log.find("Tabela não permitida: \"alunoocorrencia?\""), std::string::npos);
  EXPECT_NE(log.find("Coluna não permitida: \"idx\" não é coluna da tabela ALUNOOCORRENCIA"), std::string::npos);

  // A body that is no object is the REST layer's.
  HttpResult r = escola.post("UpdDbLocal", "[" + registro("alunoocorrencia", "9", "id", "1") + "]");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.rfind(R"({"error":)", 0), 0u) << r.body;
  EXPECT_EQ(ocorrencias(escola), antes);
}

TEST_F(Sincronizacao, UpdDbLocal2StoresEveryGoodRecordAndReportsEveryFailure) {
  const std::string corpo = "[" + registro("alunoocorrencia", "11", "id", "1") + "," +
                            registro("alunoocorrencia", "12", "naoexiste", "2") + "," +
                            registro("alunoocorrencia", "13", "id", "3") + "," +
                            registro("aluno", "14", "codigo", "2") + "," + registro("diariodetarefas", "15", "id", "2") +
                            "]";
  HttpResult r = escola.post("UpdDbLocal2", corpo);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(erro(r),
            "Coluna não permitida: \"naoexiste\" não é coluna da tabela ALUNOOCORRENCIA\n"
            "Tabela não permitida: \"aluno\" (a tabela deve ter as colunas idWeb e dtWeb)");
  EXPECT_EQ(json::parse(r.body).size(), 1u);
  EXPECT_EQ(ocorrencias(escola), "1:11:novo:I 2:-:antigo:I 3:13:novo:I");
  EXPECT_EQ(tarefas(escola), "1:-:antigo:I 2:15:novo:I");
  const std::string log = logDe(escola);
  EXPECT_NE(log.find(": Coluna não permitida: \"naoexiste\""), std::string::npos);
  EXPECT_NE(log.find(": Tabela não permitida: \"aluno\""), std::string::npos);

  // Without failures, and with one only (its message alone).
  r = escola.post("UpdDbLocal2", "[" + registro("alunoocorrencia", "21", "id", "2") + "]");
  EXPECT_EQ(r.body, R"({"errorMessage":""})");
  r = escola.post("UpdDbLocal2", "[" + registro("alunoocorrencia", "22", "id", "2") + "," +
                                     registro("alunoocorrencia", "x", "id", "1") + "]");
  EXPECT_EQ(erro(r).find('\n'), std::string::npos);
  EXPECT_NE(erro(r), "");
  EXPECT_EQ(escola.post("UpdDbLocal2", "[]").body, R"({"errorMessage":""})");
  EXPECT_EQ(ocorrencias(escola), "1:11:novo:I 2:22:novo:I 3:13:novo:I");

  // An element that is no object ends the call; what came before it stays stored.
  r = escola.post("UpdDbLocal2", "[" + registro("alunoocorrencia", "31", "id", "1") + ",5," +
                                     registro("alunoocorrencia", "33", "id", "3") + "]");
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_EQ(ocorrencias(escola), "1:31:novo:I 2:22:novo:I 3:13:novo:I");
}

TEST(SincronizacaoContada, UpdDbLocal2ReadsTheCatalogueOnceWhateverTheRecordsAndTables) {
  EscolaDeTeste escola(EscolaDeTeste::Options{.modulo = EscolaDeTeste::Modulo::Teste});
  for (int id = 1; id <= 20; ++id) ocorrencia(escola, {.id = id});
  for (int id : {1, 2}) tarefa(escola, {.id = id});
  // Twenty occurrences, two tasks, and records the catalogue refuses, in one post.
  std::string corpo = "[";
  for (int id = 1; id <= 20; ++id)
    corpo += registro("alunoocorrencia", std::to_string(100 + id), "id", std::to_string(id)) + ",";
  corpo += registro("DiarioDeTarefas", "201", "ID", "1") + "," + registro("diariodetarefas", "202", "id", "2") + "," +
           registro("alunoocorrencia", "300", "naoexiste", "3") + "," + registro("aluno", "301", "codigo", "1") + "]";
  escola.comandos();  // the host started, its first call made

  const EscolaDeTeste::Comandos antes = escola.comandos();
  HttpResult r = escola.post("UpdDbLocal2", corpo);
  const EscolaDeTeste::Comandos depois = escola.comandos();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(erro(r),
            "Coluna não permitida: \"naoexiste\" não é coluna da tabela ALUNOOCORRENCIA\n"
            "Tabela não permitida: \"aluno\" (a tabela deve ter as colunas idWeb e dtWeb)");
  std::printf("UpdDbLocal2 of 24 records: %lld statements, %lld catalogue reads\n",
              depois.executados - antes.executados, depois.doCatalogo - antes.doCatalogo);
  EXPECT_LE(depois.doCatalogo - antes.doCatalogo, 1);
  // The catalogue, then one update of each of the 22 good records, each committed by itself.
  EXPECT_LE(depois.executados - antes.executados, 23);
  EXPECT_EQ(escola.scalar("select count(*) from alunoocorrencia where idweb = id + 100"), "20");
  EXPECT_EQ(tarefas(escola), "1:201:novo:I 2:202:novo:I");
}

TEST_F(Sincronizacao, DeleteAnswersTheWebIdAndHowManyRowsMatched) {
  ocorrencia(escola, {.id = 4, .idweb = 700});
  ocorrencia(escola, {.id = 5, .matricula = 300, .idweb = 801});
  ocorrencia(escola, {.id = 6, .matricula = 300, .idweb = 802});

  HttpResult r = escola.post("Delete", exclusao("alunoocorrencia", "id", "4"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"totalCount":1,"data":{"id":"700"},"errorMessage":""})");
  EXPECT_EQ(ocorrencias(escola), "1:-:antigo:I 2:-:antigo:I 3:-:antigo:I 5:801:antigo:I 6:802:antigo:I");

  // No match: nothing deleted, id "0".
  r = escola.post("Delete", exclusao("alunoocorrencia", "id", "99"));
  EXPECT_EQ(r.body, R"({"totalCount":0,"data":{"id":"0"},"errorMessage":""})");
  // A row without a web id answers "0" too, and goes.
  r = escola.post("Delete", exclusao("AlunoOcorrencia", "ID", "1"));
  EXPECT_EQ(r.body, R"({"totalCount":1,"data":{"id":"0"},"errorMessage":""})");
  // Two rows of one key: both go, the answer has the web id of one of them.
  r = escola.post("Delete", exclusao("alunoocorrencia", "matricula", "300"));
  const json::Value v = json::parse(r.body);
  EXPECT_EQ(v.find("totalCount")->asText(), "2") << r.body;
  EXPECT_TRUE((std::set<std::string>{"801", "802"}).count(v.find("data")->find("id")->asText())) << r.body;
  EXPECT_EQ(erro(r), "");
  EXPECT_EQ(ocorrencias(escola), "2:-:antigo:I 3:-:antigo:I");

  r = escola.post("Delete", exclusao("diariodetarefas", "id", "2"));
  EXPECT_EQ(r.body, R"({"totalCount":1,"data":{"id":"0"},"errorMessage":""})");
  EXPECT_EQ(tarefas(escola), "1:-:antigo:I");
}

TEST_F(Sincronizacao, DeleteWithCampoexcMarksTheRowsInstead) {
  ocorrencia(escola, {.id = 4, .idweb = 700});
  tarefa(escola, {.id = 3, .idweb = 900});

  HttpResult r = escola.post("Delete", exclusao("alunoocorrencia", "id", "4", "status"));
  EXPECT_EQ(r.body, R"({"totalCount":1,"data":{"id":"700"},"errorMessage":""})");
  r = escola.post("Delete", exclusao("diariodetarefas", "id", "3", "SITUACAOREG"));
  EXPECT_EQ(r.body, R"({"totalCount":1,"data":{"id":"900"},"errorMessage":""})");
  EXPECT_EQ(ocorrencias(escola), "1:-:antigo:I 2:-:antigo:I 3:-:antigo:I 4:700:novo:E");
  EXPECT_EQ(tarefas(escola), "1:-:antigo:I 2:-:antigo:I 3:900:novo:E");

  // The key's presence counts, whatever its value: a blank one is refused like any other name,
  // after the lookup, and the row stays as it was.
  r = escola.post("Delete", R"({"tabela":"alunoocorrencia","campo":"id","valor":"1","campoexc":null})");
  EXPECT_EQ(json::parse(r.body).find("totalCount")->asText(), "1") << r.body;
  EXPECT_EQ(erro(r).rfind("Coluna não permitida: \"\"", 0), 0u) << r.body;
  EXPECT_EQ(ocorrencias(escola), "1:-:antigo:I 2:-:antigo:I 3:-:antigo:I 4:700:novo:E");
}

TEST_F(Sincronizacao, DeleteRefusesOtherNamesAndChangesNothing) {
  tabelasDeTeste(escola);
  const std::string antes = ocorrencias(escola);

  for (const char* tabela : kTabelasRecusadas) {
    HttpResult r = escola.post("Delete", exclusao(tabela, "id", "1"));
    EXPECT_EQ(r.status, 200) << tabela;
    EXPECT_EQ(json::parse(r.body).size(), 1u) << r.body;  // errorMessage alone
    EXPECT_EQ(erro(r).rfind("Tabela não permitida: \"", 0), 0u) << tabela << ": " << r.body;
  }
  for (const char* campo : kCamposRecusados) {
    HttpResult r = escola.post("Delete", exclusao("alunoocorrencia", campo, "1"));
    EXPECT_EQ(json::parse(r.body).size(), 1u) << r.body;
    EXPECT_EQ(erro(r).rfind("Coluna não permitida: \"", 0), 0u) << campo << ": " << r.body;
  }
  // A refused mark column: the lookup is answered, nothing is deleted or marked.
  for (const char* campo : kCamposRecusados) {
    HttpResult r = escola.post("Delete", exclusao("alunoocorrencia", "id", "1", campo));
    EXPECT_EQ(r.body.rfind(R"({"totalCount":1,"data":{"id":"0"},"errorMessage":"Coluna n)", 0), 0u)
        << campo << ": " << r.body;
  }
  // A value with SQL in it is only a value.
  HttpResult r = escola.post("Delete", exclusao("alunoocorrencia", "id", "1 or 1=1"));
  EXPECT_EQ(json::parse(r.body).size(), 1u) << r.body;  // the lookup failed
  EXPECT_NE(erro(r), "");
  r = escola.post("Delete", exclusao("alunoocorrencia", "relator", "x' or '1'='1"));
  EXPECT_EQ(r.body, R"({"totalCount":0,"data":{"id":"0"},"errorMessage":""})");
  r = escola.post("Delete", exclusao("alunoocorrencia", "status", "I' or '1'='1"));  // too long
  EXPECT_EQ(json::parse(r.body).size(), 1u) << r.body;
  // A missing key and a body of another kind.
  r = escola.post("Delete", R"({"tabela":"alunoocorrencia","campo":"id"})");
  EXPECT_EQ(json::parse(r.body).size(), 1u) << r.body;
  EXPECT_NE(erro(r), "");
  r = escola.post("Delete", "[" + exclusao("alunoocorrencia", "id", "1") + "]");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(erro(r), "");

  EXPECT_EQ(ocorrencias(escola), antes);
  EXPECT_EQ(escola.scalar("select count(*) from so_idweb"), "0");
  // The deletion's refusals are answered only.
  EXPECT_EQ(logDe(escola).find("não permitida"), std::string::npos);
}

TEST_F(Sincronizacao, NamesAreTheCataloguesQuotedAsTheyAreSpelled) {
  // A table made with quoted mixed-case names, and two columns whose names differ in case only.
  escola.exec("create table \"SyncMisto\" (\"Chave\" varchar(10), \"idWeb\" integer, \"dtWeb\" timestamp, "
              "\"Estado\" varchar(1), \"estado\" varchar(1))");
  escola.exec("insert into \"SyncMisto\" values ('k1', null, null, 'I', 'i')");
  escola.exec("insert into \"SyncMisto\" values ('k2', 5, null, 'I', 'i')");
  auto misto = [&] {
    return escola.scalar("select list(s, ' ') from (select \"Chave\" || ':' || coalesce(cast(\"idWeb\" as varchar(12)), '-') "
                         "|| ':' || " + frescor("\"dtWeb\"") + " || ':' || \"Estado\" || \"estado\" as s "
                         "from \"SyncMisto\" order by 1)");
  };

  HttpResult r = escola.post("UpdDbLocal", registro("syncmisto", "41", "CHAVE", "k1"));
  EXPECT_EQ(r.body, R"({"errorMessage":""})");
  EXPECT_EQ(misto(), "k1:41:novo:Ii k2:5:nulo:Ii");

  // "Estado" and "estado" are each taken as written; "ESTADO" could be either and is refused.
  r = escola.post("Delete", exclusao("SYNCMISTO", "chave", "k1", "estado"));
  EXPECT_EQ(r.body, R"({"totalCount":1,"data":{"id":"41"},"errorMessage":""})");
  EXPECT_EQ(misto(), "k1:41:novo:IE k2:5:nulo:Ii");
  r = escola.post("Delete", exclusao("SyncMisto", "Chave", "k2", "ESTADO"));
  EXPECT_EQ(erro(r).rfind("Coluna não permitida: \"ESTADO\"", 0), 0u) << r.body;
  EXPECT_EQ(misto(), "k1:41:novo:IE k2:5:nulo:Ii");
  r = escola.post("Delete", exclusao("SyncMisto", "Chave", "k2", "Estado"));
  EXPECT_EQ(erro(r), "");
  EXPECT_EQ(misto(), "k1:41:novo:IE k2:5:novo:Ei");

  r = escola.post("Delete", exclusao("syncMISTO", "chave", "k2"));
  EXPECT_EQ(r.body, R"({"totalCount":1,"data":{"id":"5"},"errorMessage":""})");
  EXPECT_EQ(misto(), "k1:41:novo:IE");
}
