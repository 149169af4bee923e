// The frame of the re-enrolment module through apit8-host: the connection tests on the school's
// and the second database, the roads of a malformed body, the reason phrase of a message that
// carries request text, the change log inside a transaction that fails, and the school settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "MOServicosFalsos.h"
#include "MOTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;

namespace {

json::Value corpo(const HttpResult& r) { return json::parse(r.body); }

// "dd/mm/yyyy hh:nn:ss: " then the text, at the start of a line of the log.
bool temLinha(std::string log, std::string inicio) {
  log = std::regex_replace(log, std::regex("\r\n"), "\n");  // lines end in CR LF
  inicio = std::regex_replace(inicio, std::regex("\r\n"), "\n");
  return std::regex_search(log, std::regex("(^|\n)\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d: " +
                                           std::regex_replace(inicio, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")));
}

const std::regex kAberto(R"(aberto:\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");

}  // namespace

TEST(MOFrame, TesteOpensTheSchoolDatabaseAnswersOnePairAndClosesIt) {
  EscolaMO escola({.modulo = EscolaMO::Modulo::Teste});
  for (int i = 0; i < 2; ++i) {  // a new instance each call: never "fechado"
    const HttpResult r = escola.get("Teste");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    const json::Value v = corpo(r);
    ASSERT_TRUE(v.isArray());
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(chaves(json::writePlain(v[0])), std::vector<std::string>{"RETORNO"});
    EXPECT_TRUE(std::regex_match(v[0].find("RETORNO")->asText(), kAberto)) << r.body;
  }
  const HttpResult depois = escola.call("GET", "/datasnap/rest/TTesteMO/TesteEConexao");
  EXPECT_EQ(depois.body, R"([{"conectado":"N"}])");
}

// The engine's text names the database's file: the answer is the service's own, the log has it.
TEST(MOFrame, TesteOnAWrongDatabaseIsTheRestLayersFailureAfterTheConnectionsLogLine) {
  EscolaMO escola;
  escola.apiIni("[DADOS]\nServer=\nDatabase=" + (escola.temp() / "nao-existe.fdb").string() + "\n");
  const HttpResult r = escola.get("Teste");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(corpo(r).find("error")->asText(), "Erro no banco de dados da escola.");
  EXPECT_TRUE(temLinha(escola.logText(), "Conexao:I/O error during \"open\" operation for file \"" +
                                             (escola.temp() / "nao-existe.fdb").string()))
      << escola.logText();

  escola.apiIni(escola.apiIniPadrao());  // read again at the next connect: no restart
  EXPECT_EQ(escola.get("Teste").status, 200);
}

TEST(MOFrame, TesteBD002AnswersOkWithASecondDatabaseAnd404WithTheMessageWithout) {
  EscolaMO escola({.modulo = EscolaMO::Modulo::Teste});
  HttpResult r = escola.get("TesteBD002");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Ok!");
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");

  struct Case {
    const char* what;
    std::string bd002;  // the [BD002] section
  };
  const Case cases[] = {
      {"no section", ""},
      {"an empty database", "[BD002]\nServer=\nDatabase=\n"},
      {"a missing file", "[BD002]\nServer=\nDatabase=" + (escola.temp() / "nao-existe.fdb").string() + "\n"},
  };
  const std::string dados = escola.apiIniPadrao().substr(0, escola.apiIniPadrao().find("[BD002]"));
  for (const Case& c : cases) {
    escola.apiIni(dados + c.bd002);
    r = escola.get("TesteBD002");
    EXPECT_EQ(r.status, 404) << c.what;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8") << c.what;
    ASSERT_FALSE(r.body.empty()) << c.what;
    if (c.bd002.find("nao-existe") == std::string::npos) {
      EXPECT_EQ(r.body, "O segundo banco de dados não está configurado (apiT8.ini, [BD002] Database)");
      EXPECT_TRUE(temLinha(escola.logText(), "BD002:" + r.body)) << c.what << ": " << r.body;
    } else {  // the engine's text names the file: the log has it, the answer the service's words
      EXPECT_EQ(r.body, "Erro no banco de dados da escola.");
      EXPECT_TRUE(temLinha(escola.logText(), "BD002:I/O error during")) << c.what << ": " << escola.logText();
    }

    // The school's database is not disturbed, in the same call or the next.
    const json::Value v = corpo(escola.call("GET", "/datasnap/rest/TTesteMO/ConexaoAposBD002"))[0];
    EXPECT_EQ(v.find("antes")->asText(), v.find("depois")->asText()) << c.what;
    EXPECT_EQ(v.find("bd002")->asText(), r.body) << c.what;
    EXPECT_EQ(v.find("conectado")->asText(), "S") << c.what;
    EXPECT_EQ(escola.get("Teste").status, 200) << c.what;
  }
  EXPECT_EQ(escola.logText().find("Conexao:"), std::string::npos);
}

// A key in another casing, a body of another kind, a list where a text is read, a text that is no
// whole number: 400 {"message"} on the road of an operation with an answer of its own, the REST
// layer's 500 {"error"} on the road of one without.
TEST(MOFrame, AMalformedBodyIsRefusedOnTheOperationsRoad) {
  EscolaMO escola;
  struct Case {
    const char* resource;
    const char* body;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"logRematricula", R"({"codigo":"101","Descricao":"Contrato"})", 400, "Chave \"Codigo\" não encontrada no registro"},
      {"logRematricula", R"({" Codigo":"101","Descricao":"Contrato"})", 400, "Chave \"Codigo\" não encontrada no registro"},
      {"logRematricula", R"([{"Codigo":"101","Descricao":"Contrato"}])", 400,
       "Tipo inválido: o corpo da requisição não é um objeto JSON"},
      {"logRematricula", R"({"Codigo":"101","Descricao":["Contrato"]})", 400,
       "Tipo inválido: o valor da chave \"Descricao\" é uma lista, não um texto ou número"},
      {"logRematricula", R"({"Id":"1a"})", 400, "O valor \"1a\" da chave \"Id\" não é um número inteiro"},
      {"logRematricula", "{\"Codigo\":", 400, nullptr},
      {"Forms", R"({"Nome completo do aluno":"ANA","Tipo de Formulario":"Saúde"})", 400,
       "Chave \"Tipo de Fórmulário\" não encontrada no registro"},
      {"buscaLogRematricula", R"({"Codigo":"101"})", 500, "Chave \"codigo\" não encontrada no registro"},
      {"buscaLogRematricula", R"({"codigo":{"n":1}})", 500,
       "Tipo inválido: o valor da chave \"codigo\" é um objeto, não um texto ou número"},
      {"buscaLogRematricula", R"({"codigo":"12.0"})", 500, "O valor \"12.0\" da chave \"codigo\" não é um número inteiro"},
      {"buscaLogRematricula", "[]", 500, "Tipo inválido: o corpo da requisição não é um objeto JSON"},
  };
  for (const Case& c : cases) {
    const HttpResult r = escola.post(c.resource, c.body);
    EXPECT_EQ(r.status, c.status) << c.resource << " " << c.body << ": " << r.body;
    const json::Value v = corpo(r);
    const json::Value* m = v.find(c.status == 400 ? "message" : "error");
    ASSERT_NE(m, nullptr) << r.body;
    if (c.message) {
      EXPECT_EQ(m->asText(), c.message) << c.body;
    }
  }
  EXPECT_EQ(escola.scalar("select count(*) from logrematricula"), "0");
}

// The message of a refusal carries the request's text: the body has it whole (CR LF written as
// the four characters \r\n), the reason phrase only in printable ASCII.
TEST(MOFrame, AMessageWithRequestTextGivesASanitisedReasonPhrase) {
  EscolaMO escola;
  const HttpResult r = escola.post("logRematricula", R"({"Id":"7\r\nInjetado: ção €"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body,
            R"({"message":"O valor \"7\\r\\nInjetado: ção €\" da chave \"Id\" não é um número inteiro"})");
  EXPECT_EQ(r.reason, "O valor \"7 Injetado: cao ?\" da chave \"Id\" nao e um numero inteiro");
  // In the log the CR LF is written as \r\n too: the line is one line.
  EXPECT_TRUE(temLinha(escola.logText(), "O valor \"7\\r\\nInjetado: ção €\" da chave \"Id\"")) << escola.logText();
}

TEST(MOFrame, EveryPostOfTheChangeLogStaysWhenTheOperationFailsAfterIt) {
  EscolaMO escola({.modulo = EscolaMO::Modulo::Teste});
  escola.aluno({.codigo = 101, .nome = "ANA"});
  escola.aluno({.codigo = 102, .nome = "BRUNO"});
  const HttpResult r = escola.call("POST", "/datasnap/rest/TTesteMO/Avisos", R"({"codigo1":101,"codigo2":"102"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"message":"falhou depois dos avisos"})");

  EXPECT_EQ(escola.scalar("select count(*) from log where tag = '999999'"), "2");
  EXPECT_EQ(escola.scalar("select operador || '|' || obs from log where matricula = 101 and tag = '999999'"),
            "-1|primeiro aviso");
  EXPECT_EQ(escola.scalar("select coalesce(obs, 'NULL') from log where matricula = 102 and tag = '999999'"), "NULL");
  // What the transaction did before a post is committed with it; what it did after is not.
  EXPECT_EQ(escola.scalar("select descricao from aluno where codigo = 101"), "ANTES DOS AVISOS");
}

TEST(MOFrame, TheChangeLogEditsTheStudentsFirstRow) {
  EscolaMO escola({.modulo = EscolaMO::Modulo::Teste});
  escola.aluno({.codigo = 101, .nome = "ANA"});
  escola.exec("insert into log (operador, matricula, obs, tag, data) values (5, 101, 'outro', '000000', current_date)");
  auto aviso = [&](const std::string& obs) {
    const HttpResult r =
        escola.call("POST", "/datasnap/rest/TTesteMO/Aviso", R"({"codigo":"101","obs":")" + obs + R"("})");
    return corpo(r)[0].find("antes")->asText();
  };
  EXPECT_EQ(aviso("um"), "(nenhum)");
  EXPECT_EQ(aviso("dois"), "um");
  EXPECT_EQ(aviso("três"), "dois");
  EXPECT_EQ(escola.scalar("select count(*) from log where matricula = 101"), "2");
  EXPECT_EQ(escola.scalar("select obs from log where tag = '999999'"), "três");
  EXPECT_EQ(escola.scalar("select obs from log where tag = '000000'"), "outro");
}

TEST(MOFrame, SchoolSettingsAreReadFromConfAndConfig) {
  EscolaMO escola({.modulo = EscolaMO::Modulo::Teste});
  EXPECT_EQ(escola.call("GET", "/datasnap/rest/TTesteMO/Escola").body,
            R"([{"codigo":"1","ic":"NULL","chave":")" + anoRematricula() + R"(","valor":")" + anoRematricula() +
                R"(","usuario":"1"}])");
  escola.exec("update config set ic_prematricula = 7");
  escola.exec("delete from conf where id = 14");
  escola.exec("update conf set valor = ' ' where id = 12");
  const HttpResult r = escola.call("GET", "/datasnap/rest/TTesteMO/Escola");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(corpo(r).find("error")->asText(), "A escola não tem o ano da rematrícula (tabela conf, id 12, coluna valor)");
}

// What leaves the service of a failure: the engine's internals stay in the log, a logged value
// stays on one bounded line, and card digits reach neither the log nor a mail.
namespace {

struct ComSuporte {
  ComSuporte()
      : escola({.deployExtra = servicos.deploy() +
                               "[SupportMail]\nHost=127.0.0.1\nFrom=apit8@escola.example\nTo=suporte@operador.example\n"}) {
    escola.aluno({});
  }
  ServicosFalsos servicos;
  EscolaMO escola;
};

std::string mensagemDe(const HttpResult& r) {
  const json::Value v = corpo(r);
  return v.isObject() && v.find("message") ? v.find("message")->asText() : r.body;
}

std::size_t linhaMaisLonga(const std::string& log) {
  std::size_t maior = 0;
  for (std::size_t inicio = 0; inicio < log.size();) {
    const std::size_t fim = std::min(log.find("\r\n", inicio), log.size());
    maior = std::max(maior, fim - inicio);
    inicio = fim + 2;
  }
  return maior;
}

}  // namespace

TEST(MOFrame, AProcedureErrorIsAnsweredAsTheSchoolDatabasesAndLoggedWhole) {
  EscolaMO escola;
  escola.aluno({});
  escola.exec(
      "create or alter procedure spgerarletivo (codigo integer, anoanterior varchar(4), ano varchar(4), idcm integer)\n"
      "as\ndeclare variable x integer;\nbegin\n  x = 1 / 0;\nend");
  const HttpResult r = escola.post("Letivo", R"({"ANO":"2027","CODIGO":"101","IDCM":"1"})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(mensagemDe(r), "Erro no banco de dados da escola.") << r.body;
  const std::string log = escola.logText();
  EXPECT_NE(log.find("At procedure 'SPGERARLETIVO' line:"), std::string::npos) << log;
}

TEST(MOFrame, ATenMegabyteValueGivesALogLineAndASupportMailOfTheBound) {
  ComSuporte s;
  const std::string valor(10u << 20, '7');
  const HttpResult r = s.escola.post("Debito", R"({"Codigo":"x)" + valor + R"(\r\n01/01/2030 00:00:00: forjada"})");
  EXPECT_EQ(r.status, 400);
  const std::string log = s.escola.logText();
  EXPECT_LT(linhaMaisLonga(log), 4100u);
  EXPECT_EQ(log.find("\r\n01/01/2030 00:00:00: forjada"), std::string::npos);  // the CR LF stays in its line
  const auto mails = s.servicos.smtp.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_LT(mails[0].data.size(), 12000u);
}

TEST(MOFrame, ACardNumberInAnUnreadableBodyOfACardOperationReachesNoLogNorMail) {
  ComSuporte s;
  const char* const cartao = "5448280000000007";
  for (const char* recurso : {"BaixaRedeCrt", "BaixaRedeCrt", "RefCartao"}) {
    const HttpResult r =
        s.escola.post(recurso, std::string(R"({"kind":"credit","cardNumber":")") + cartao + "\x01\"}");
    EXPECT_EQ(r.status, 400) << recurso << ": " << r.body;
  }
  const std::string log = s.escola.logText();
  EXPECT_EQ(log.find(cartao), std::string::npos) << log;
  for (const auto& m : s.servicos.smtp.mails()) EXPECT_EQ(m.data.find(cartao), std::string::npos);
}
