// The portal's frame, login and block flag through apit8-host: the connection test, the web
// password's five characters, who may log in and with which rows, the block reasons of school 80,
// and the portal's client account kept to its class.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "NurnetTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::portal;

namespace {

// Builds schools with students of several kinds, posts logins and block queries as JSON, and
// checks statuses, rows and messages. Login cases share escolaDoLogin, whose students each stand
// for one rule, so a change to one of them can alter several tests. The texts given to login are
// joined into the JSON without escaping and must hold no quotes or backslashes. The last test
// starts its own host, because it needs an account limited to one class.
std::string login(const std::string& escola, const std::string& codigo, const std::string& senha) {
  return R"({"Escola":")" + escola + R"(","Codigo":")" + codigo + R"(","SenhaNet":")" + senha + R"("})";
}

// The school of the login cases: one course, students of every kind.
void escolaDoLogin(EscolaPortal& e) {
  e.curso({});
  // The second course has no cycle, which lets a test see the value answered in its place. It also
  // gives student 104 two courses to tell the rows apart by.
  e.curso({.id = 2,
           .codigo = "6ANO",
           .descricao = "6º ANO",
           .ciclo = std::nullopt,
           .grupo = 2,
           .codigoDoGrupo = "EF2",
           .descricaoDoGrupo = "ENSINO FUNDAMENTAL II"});
  e.aluno({.codigo = 101});
  e.matricula({.aluno = 101});
  // The contracting party has a password of its own, so student 101 can be logged in with either
  // of two.
  e.contratante({.pessoa = 501, .aluno = 101, .senhaNet = "99999"});
  e.aluno({.codigo = 102, .senhaNet = "22222", .anoConclusao = "2025"});
  e.matricula({.aluno = 102});
  e.aluno({.codigo = 103, .senhaNet = "33333"});
  // The only enrolment of 103 has a leave, which leaves no row to log in with.
  e.matricula({.aluno = 103, .afastamento = "2026-02-01"});
  e.aluno({.codigo = 104, .nome = "BRUNO LIMA", .sexo = "M", .nascimento = "2009-11-23", .senhaNet = "44444"});
  // Three enrolments, of which the one of 2024 has a leave: a login gives two rows, for 2025 in
  // course 1 and 2026 in course 2.
  e.matricula({.aluno = 104, .ano = "2025", .curso = 1});
  e.matricula({.aluno = 104, .ano = "2026", .curso = 2});
  e.matricula({.aluno = 104, .ano = "2024", .curso = 1, .afastamento = "2024-06-01"});
  // An empty password is stored on purpose, so that an empty one sent in the login would be equal
  // to it and has to be refused by a rule of its own.
  e.aluno({.codigo = 105, .senhaNet = ""});
  e.matricula({.aluno = 105});
  // The results are stored in mixed case; the replies give them in capitals, and "em curso" is
  // recognised in either case.
  e.exec("insert into fx_zresultado (matricula, ano, rresultadogerallit) values (101, '2026', 'em curso')");
  e.exec("insert into fx_zresultado (matricula, ano, rresultadogerallit) values (104, '2025', 'EM CURSO')");
  e.exec("insert into fx_zresultado (matricula, ano, rresultadogerallit) values (104, '2026', 'aprovado')");
}

}  // namespace

TEST(NurnetFrame, TesteOpensTheSchoolDatabaseAndAnswersOnePair) {
  EscolaPortal escola;
  const HttpResult r = escola.get("Teste");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value v = corpo(r);
  ASSERT_EQ(v.size(), 1u);
  // regex_match has to cover the whole text, so anything before "aberto:" or after the seconds
  // fails. Only the shape is checked, since the time differs from run to run.
  EXPECT_TRUE(std::regex_match(v[0].find("RETORNO")->asText(), std::regex(R"(aberto:\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")))
      << r.body;
}

TEST(NurnetLogin, TheRowsOfAStudentWhoLogsInInTheirOrder) {
  EscolaPortal escola;
  escolaDoLogin(escola);
  const HttpResult r = escola.post("LoginT", login("1", "101", "12345"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  const json::Value v = corpo(r);
  ASSERT_EQ(v.size(), 1u) << r.body;
  // RESULTADO is REPROVADA because the stored result is "em curso" and the student is female.
  // DTNASC has no leading zeros: 7 March 2010 is 2010-3-7.
  const std::vector<std::pair<std::string, std::string>> esperado = {{"ESCOLA", "1"},
                                                                     {"CODIGO", "101"},
                                                                     {"DESCRICAO", "ANA CLARA SOUZA"},
                                                                     {"CURSO", "ENSINO FUNDAMENTAL I"},
                                                                     {"SAIDADOALUNO", "LIVRE"},
                                                                     {"CODCURSO", "1"},
                                                                     {"TURMA", "5º ANO"},
                                                                     {"NRO", "000"},
                                                                     {"RESULTADO", "REPROVADA"},
                                                                     {"CORSAIDA", "clgreen"},
                                                                     {"TIPOACESSO", "contratante"},
                                                                     {"FANTASIA", "Escola Modelo"},
                                                                     {"IDCURSO", "1"},
                                                                     {"DCURSO", "5º ANO"},
                                                                     {"CICLO", "2"},
                                                                     {"CURSOCOD", "5ANO"},
                                                                     {"CODGRUPO", "EF1"},
                                                                     {"SEXO", "F"},
                                                                     {"DTNASC", "2010-3-7"}};
  // Pairs in a vector keep the order of the members and would show a repeated name, both of which
  // a map would lose.
  std::vector<std::pair<std::string, std::string>> lido;
  for (const json::Member& m : v[0].members()) lido.emplace_back(m.name, m.value.asText());
  EXPECT_EQ(lido, esperado);
  // The parsed rows above do hold "5º ANO", so the letter is in the reply and only its raw bytes
  // are absent from the body.
  EXPECT_EQ(r.body.find("º"), std::string::npos) << "non-ASCII written as \\u escapes";
}

TEST(NurnetLogin, WhoLogsInWithWhichPassword) {
  EscolaPortal escola;
  escolaDoLogin(escola);
  struct Caso {
    const char* que;
    std::string corpo;
    int status;
    std::size_t linhas;  // 200: rows; 400: the message
    std::string mensagem = {};
  };
  // Longer passwords are cut to five characters, so 12345xyz passes as 12345 and 999990 as 99999,
  // while 1234 is too short to match. A wrong password, a wrong school, a concluded student and
  // one on leave all get the same message, which does not tell them apart. Malformed bodies,
  // missing keys and codes that are no number get messages of their own.
  const Caso casos[] = {
      {"the student's password", login("1", "101", "12345"), 200, 1},
      {"only the first five characters count", login("1", "101", "12345xyz"), 200, 1},
      {"four characters are not the password", login("1", "101", "1234"), 400, 0, "Login inexistente!"},
      {"the contracting party's password", login("1", "101", "99999"), 200, 1},
      {"the contracting party's, longer", login("1", "101", "999990"), 200, 1},
      {"another school's code", login("2", "101", "12345"), 400, 0, "Login inexistente!"},
      {"a concluded student", login("1", "102", "22222"), 400, 0, "Login inexistente!"},
      {"a student on leave only", login("1", "103", "33333"), 400, 0, "Login inexistente!"},
      {"one row per enrolment without leave", login("1", "104", "44444"), 200, 2},
      {"an empty password never matches", login("1", "105", ""), 400, 0, "Login inexistente!"},
      {"blanks are no password", login("1", "105", "     "), 400, 0, "Login inexistente!"},
      {"a code that is no number", login("1", "abc", "12345"), 400, 0,
       "O valor \"abc\" da chave \"Codigo\" não é um número inteiro"},
      {"no password key", R"({"Escola":"1","Codigo":"101"})", 400, 0, "Chave \"SenhaNet\" não encontrada no registro"},
      {"keys are case-sensitive", R"({"escola":"1","Codigo":"101","SenhaNet":"12345"})", 400, 0,
       "Chave \"Escola\" não encontrada no registro"},
      {"a body that is a list", "[" + login("1", "101", "12345") + "]", 400, 0,
       "Tipo inválido: o corpo da requisição não é um objeto JSON"},
      {"a body that is a text", R"("12345")", 400, 0, "Tipo inválido: o corpo da requisição não é um objeto JSON"},
  };
  for (const Caso& c : casos) {
    const HttpResult r = escola.post("LoginT", c.corpo);
    EXPECT_EQ(r.status, c.status) << c.que << ": " << r.body;
    // Rows are counted only for a 200; a refusal is an object with a message, and linhas is not
    // read for it.
    if (c.status == 200) {
      EXPECT_EQ(corpo(r).size(), c.linhas) << c.que << ": " << r.body;
    } else {
      EXPECT_EQ(corpo(r).find("message")->asText(), c.mensagem) << c.que;
      // Several of the refused bodies carry the password 12345, and the message must not quote it
      // back, even when it complains about the body itself.
      EXPECT_EQ(r.body.find("12345"), std::string::npos) << c.que << ": the password is in " << r.body;
    }
  }
  // Checked once after the loop, so it covers the logins that succeeded as well as those refused.
  EXPECT_EQ(escola.mo().logText().find("12345"), std::string::npos) << "the password reached the log";
}

TEST(NurnetLogin, TheResultOfEachEnrolmentWithEmCursoByTheStudentsSex) {
  EscolaPortal escola;
  escolaDoLogin(escola);
  const HttpResult r = escola.post("LoginT", login("1", "104", "44444"));
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value linhas = corpo(r);
  // Rows are keyed by course, so their order is left open. The 2025 result "EM CURSO" becomes
  // REPROVADO for a male student, and the 2026 result is only put in capitals. Two rows of one
  // course would fall together here; the count of two is checked in the test above.
  std::map<std::string, std::string> resultadoPorCurso;
  for (const json::Value& linha : linhas.items()) {
    resultadoPorCurso[linha.find("CURSOCOD")->asText()] = linha.find("RESULTADO")->asText();
    EXPECT_EQ(linha.find("DTNASC")->asText(), "2009-11-23");
    EXPECT_EQ(linha.find("SEXO")->asText(), "M");
  }
  EXPECT_EQ(resultadoPorCurso, (std::map<std::string, std::string>{{"5ANO", "REPROVADO"}, {"6ANO", "APROVADO"}}));
  // The course without a cycle is answered with cycle "5".
  for (const json::Value& linha : linhas.items()) {
    if (linha.find("CURSOCOD")->asText() == "6ANO") {
      EXPECT_EQ(linha.find("CICLO")->asText(), "5");
    }
  }
}

TEST(NurnetBloq, TheBlockReasonsAtSchool80AndNoBlockElsewhere) {
  EscolaPortal escola;
  escola.curso({});
  struct Caso {
    const char* que;
    int codigo;
    bool bloqueado;
  };
  // Each student has at most one reason for a block, so a wrong answer points to one rule. The
  // code 999 is never inserted, and an unknown student is answered as not blocked, with a 200.
  const Caso casos[] = {
      {"no block and nothing else", 201, false},      {"the newest block's reason is not D", 202, true},
      {"the newest block's reason is D", 203, false}, {"the renewal procedure returns more than 0", 204, true},
      {"the student has concluded", 205, true},       {"the student has graduated", 206, true},
      {"an enrolment with a leave", 207, true},       {"an unknown student", 999, false},
  };
  for (const Caso& c : casos)
    if (c.codigo != 999) {
      // Texto is spelled out because a bare literal and std::nullopt have no common type for the
      // two arms of the conditional.
      escola.aluno({.codigo = c.codigo,
                    .anoConclusao = c.codigo == 205 ? Texto("2025") : std::nullopt,
                    .colacaoDeGrau = c.codigo == 206 ? Texto("2025-12-15") : std::nullopt});
      escola.matricula({.aluno = c.codigo, .afastamento = c.codigo == 207 ? Texto("2026-02-01") : std::nullopt});
    }
  escola.bloqueio({.id = 1, .aluno = 202, .motivo = 1, .bd = "B"});
  // Student 203 has a B first and a D after it. The older B alone would block, as it does for 202,
  // so a false here shows that the newest one decides.
  escola.bloqueio({.id = 2, .aluno = 203, .motivo = 1, .bd = "B"});
  escola.bloqueio({.id = 3, .aluno = 203, .motivo = 2, .bd = "D"});
  // The same table gives the renewal procedure's result; 1 is above 0 and blocks, and the other
  // students have no row in it.
  escola.exec("insert into fx_sprenovado (codigo, rretorno) values (204, 1)");

  escola.codigoDaEscola(80);
  for (const Caso& c : casos) {
    const HttpResult r = escola.post("Bloq", R"({"Codigo":")" + std::to_string(c.codigo) + R"("})");
    ASSERT_EQ(r.status, 200) << c.que << ": " << r.body;
    EXPECT_EQ(r.body, c.bloqueado ? R"({"bloqueado":true})" : R"({"bloqueado":false})") << c.que;
  }
  // The students and blocks stay as they are and only the school code changes, so the answers now
  // turning false are due to the school alone.
  escola.codigoDaEscola(1);
  for (const Caso& c : casos)
    EXPECT_EQ(escola.post("Bloq", R"({"Codigo":")" + std::to_string(c.codigo) + R"("})").body, R"({"bloqueado":false})")
        << c.que;

  // A body that is not an object is the REST layer's; a missing key or a bad code is answered 400.
  EXPECT_EQ(escola.post("Bloq", R"([{"Codigo":"201"}])").status, 500);
  // The key differs only in its first letter, which is enough for it to count as missing.
  HttpResult r = escola.post("Bloq", R"({"codigo":"201"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(corpo(r).find("message")->asText(), "Chave \"Codigo\" não encontrada no registro");
  EXPECT_EQ(escola.post("Bloq", R"({"Codigo":"x"})").status, 400);
}

TEST(NurnetAccount, AnAccountScopedToThePortalReachesOnlyThePortal) {
  // Declared before the host so that it is destroyed after it: the host is given this path and
  // must not outlive the database.
  db::testing::FreshDatabase banco(db::testing::Road::Embedded, "portal-conta");
  ModuleHost host({.library = productionModuleLibrary(),
                   .deployIni = deployWithAccount("portal", "pw", "Tnurnet") + "[Database]\nUser=SYSDBA\n",
                   .apiIni = "[DADOS]\nServer=\nDatabase=" + banco.path() + "\n",
                   .start = true,
                   .sharedFolder = {}});
  const Credentials conta{"portal", "pw"};
  // The 200 shows that the account's name and password are accepted, so the two 403 answers below
  // come from the class asked for and not from a failed login.
  EXPECT_EQ(host.request("GET", "/datasnap/rest/Tnurnet/Teste", {}, conta).status, 200);
  EXPECT_EQ(host.request("GET", "/datasnap/rest/TSM/Teste", {}, conta).status, 403);
  EXPECT_EQ(host.request("GET", "/datasnap/rest/TsmMO/Teste", {}, conta).status, 403);
}
