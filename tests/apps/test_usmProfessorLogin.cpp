// Login and password recovery, password change, the app's settings, the school's code and the
// auxiliary tables, through apit8-host on a fresh school database.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "ProfessorTestSupport.h"
#include "platform/format/Base64.h"
#include "shared/SmtpTestServer.h"
#include "support/EditInPlace.h"
#include "support/FakeBank.h"

using namespace apit8::testing;
using namespace apit8::testing::professor;

namespace {

// One refusal body for wrong passwords, unknown users, inactive users and non-employees alike, so
// the answer does not tell which check failed.
const char* const kInvalido = R"({"message":"Login e(ou) senha invalida!"})";

// The teacher of most tests: user 20, employee 21, password "segredo" as the column stores it.
Professor ana() {
  Professor p;
  p.usuario = 20;
  p.funcionario = 21;
  p.senha = senhaGravada("segredo");
  return p;
}

// Reads the column straight from the database, so a test checks what was stored and not what an
// answer claims.
std::string senhaDe(EscolaDeTeste& escola, int usuario) {
  return escola.scalar("select senha from usuario where codigo = " + std::to_string(usuario));
}

}  // namespace

TEST(Entrar, LoginAnswersTheSevenFieldsOrTheSameRefusal) {
  EscolaDeTeste escola;
  escola.professor(ana());
  Professor semApelido = ana();
  semApelido.usuario = 22, semApelido.funcionario = 23, semApelido.apelido = std::nullopt;
  semApelido.email = "bia@escola.example", semApelido.nome = "BIA";
  escola.professor(semApelido);
  Professor inativo = ana();
  inativo.usuario = 24, inativo.funcionario = 25, inativo.ativo = "N", inativo.email = "inativo@escola.example";
  escola.professor(inativo);
  Professor semFuncionario = ana();
  semFuncionario.usuario = 26, semFuncionario.comFuncionario = false, semFuncionario.email = "x@escola.example";
  escola.professor(semFuncionario);

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // The path is Entrar/school/login/password/flag. RETORNO repeats the school and the login as
  // they were sent ("077" stays "077", an e-mail stays an e-mail) and shows the name when there is
  // no nickname, as for user 22. The password ignores case and outer blanks, while the e-mail must
  // match in case. A lower-case "s" or an empty flag is still a login. The number of twenty digits
  // is beyond a 64-bit integer and must end in the ordinary refusal, not in a conversion error.
  const Case cases[] = {
      {"Entrar/77/20/segredo/N", 200, R"([{"RETORNO":"20|Prof. Ana|20|1|Escola Modelo|77|21"}])"},
      {"Entrar/077/20/%20SeGrEdO%20/s", 200, R"([{"RETORNO":"20|Prof. Ana|20|1|Escola Modelo|077|21"}])"},
      {"Entrar/77/ana.souza@escola.example/segredo/", 200,
       R"([{"RETORNO":"20|Prof. Ana|ana.souza@escola.example|1|Escola Modelo|77|21"}])"},
      {"Entrar/77/22/segredo/N", 200, R"([{"RETORNO":"22|BIA|22|1|Escola Modelo|77|23"}])"},
      {"Entrar/77/20/errada/N", 400, kInvalido},
      {"Entrar/77/20//N", 400, kInvalido},
      {"Entrar/77/ana/segredo/N", 400, kInvalido},          // letters without "@": nobody
      {"Entrar/77/99999999999999999999/segredo/N", 400, kInvalido},
      {"Entrar/77/ANA.SOUZA@escola.example/segredo/N", 400, kInvalido},
      {"Entrar/77/24/segredo/N", 400, kInvalido},           // inactive
      {"Entrar/77/26/segredo/N", 400, kInvalido},           // not an employee
      {"Entrar/77/21/segredo/N", 400, kInvalido},           // the employee code is no login
  };
  for (const Case& c : cases) {
    HttpResult r = escola.get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // Checked after the whole table, so it covers both accepted and refused calls that carried the
  // password in their path.
  EXPECT_EQ(escola.logText().find("segredo"), std::string::npos);
}

// Gives each test its own mail server, so the mails counted are those of that test alone, and
// builds the settings that point the host at a mail server.
class Recuperacao : public ::testing::Test {
 protected:
  // The account set here must be the one mailIni writes; with requireAuth on, a difference between
  // the two would make the recoveries fail.
  void SetUp() override {
    apit8::test::SmtpServerOptions o;
    o.user = "api@escola.example";
    o.password = "senha-da-conta";
    o.requireAuth = true;
    smtp = std::make_unique<apit8::test::SmtpTestServer>(o);
  }
  // The port is a parameter because some tests point the host at another server or at a closed
  // port. CAFile names the test authority, which the host needs to accept the test server's
  // certificate on localhost.
  std::string mailIni(int port) const {
    return "[Mail]\nPort=" + std::to_string(port) + "\nCAFile=" + apit8::test::TestCertificates::get().caFile.string() +
           "\n[SupportMail]\nHost=localhost\nUser=api@escola.example\nPassword=senha-da-conta\n"
           "From=api@escola.example\nTo=suporte@escola.example\n";
  }
  std::unique_ptr<apit8::test::SmtpTestServer> smtp;
};

TEST_F(Recuperacao, TheNewPasswordIsMailedOverTlsAndThenStored) {
  EscolaDeTeste escola({.deployExtra = mailIni(smtp->port())});
  escola.professor(ana());

  // The flag "S" turns the call into a recovery, and the password segment no longer matters:
  // "qualquer" is not the user's password.
  HttpResult r = escola.get("Entrar/77/ana.souza@escola.example/qualquer/S");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"([{"Message":"Sua senha foi enviada para ana.souza@escola.example"}])");

  const auto mails = smtp->mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].overTls);
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"ana.souza@escola.example"});
  // The subject travels as a UTF-8 encoded word in Base64, unlike the body, whose accents are
  // single bytes in quoted-printable.
  EXPECT_NE(mails[0].data.find("Subject: =?UTF-8?B?" + apit8::format::Base64Encode("Recuperação de senha") + "?="),
            std::string::npos) << mails[0].data;
  // Quoted-printable breaks long lines with "=" before the line end. The breaks are taken out
  // first, because one could fall inside the sentence or the password searched for below.
  std::string body = std::regex_replace(mails[0].data, std::regex("=\r\n"), "");
  std::smatch m;
  // The text is matched still encoded: =E1 is "á" and =E9 is "é" in Windows-1252. The group
  // captures the new password, eight capital letters.
  ASSERT_TRUE(std::regex_search(body, m, std::regex("Ol=E1 Prof\\. Ana sua senha =E9 ([A-Z]{8})"))) << body;
  const std::string nova = m[1];

  EXPECT_EQ(senhaDe(escola, 20), senhaGravada(nova));
  // The new password has to log in and the old one has to stop working; together they show that
  // the mailed password replaced the stored one.
  EXPECT_EQ(escola.get("Entrar/77/20/" + nova + "/N").status, 200);
  EXPECT_EQ(escola.get("Entrar/77/20/segredo/N").status, 400);
  EXPECT_EQ(escola.logText().find(nova), std::string::npos);
}

TEST_F(Recuperacao, TwoRecoveriesDrawDifferentPasswords) {
  EscolaDeTeste escola({.deployExtra = mailIni(smtp->port())});
  escola.professor(ana());
  ASSERT_EQ(escola.get("Entrar/77/20/x/S").status, 200);
  // Read before the second request, which overwrites the column. Comparing the stored forms is
  // enough to show that two different passwords were drawn.
  const std::string primeira = senhaDe(escola, 20);
  ASSERT_EQ(escola.get("Entrar/77/20/x/S").status, 200);
  EXPECT_NE(senhaDe(escola, 20), primeira);
  EXPECT_EQ(smtp->mails().size(), 2u);
}

// A user gets three recovery mails a day: the fourth request mails nothing and keeps the
// password of the third mail.
TEST_F(Recuperacao, TheFourthRequestIsRefusedAndKeepsTheThirdMailsPassword) {
  EscolaDeTeste escola({.deployExtra = mailIni(smtp->port())});
  escola.professor(ana());
  for (int i = 1; i <= 3; ++i) {
    HttpResult r = escola.get("Entrar/77/20/x/S");
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.body, R"([{"Message":"Sua senha foi enviada para ana.souza@escola.example"}])") << i;
  }
  // The first three requests used the code 20 and this one uses the e-mail, so the limit has to
  // count by user and not by the login as typed.
  HttpResult quarto = escola.get("Entrar/77/ana.souza@escola.example/x/S");
  EXPECT_EQ(quarto.status, 400);
  EXPECT_EQ(quarto.body, R"({"message":"Muitos pedidos de recuperação de senha; tente novamente em 24 horas."})");

  const auto mails = smtp->mails();
  ASSERT_EQ(mails.size(), 3u);
  std::smatch m;
  // Kept in a named variable because the match results point into this string; a temporary would
  // be gone before m[1] is read.
  const std::string terceiro = std::regex_replace(mails[2].data, std::regex("=\r\n"), "");
  ASSERT_TRUE(std::regex_search(terceiro, m, std::regex("sua senha =E9 ([A-Z]{8})"))) << terceiro;
  // The refused request must not have drawn a password: the column still holds the one from the
  // third mail, which also logs in below.
  EXPECT_EQ(senhaDe(escola, 20), senhaGravada(m[1]));
  EXPECT_EQ(escola.get("Entrar/77/20/" + std::string(m[1]) + "/N").status, 200);

  const std::string log = escola.logText();
  // The log line carries the login as typed and school 1, although the path said 77.
  EXPECT_NE(log.find("senha excedido (login ana.souza@escola.example, escola 1)"), std::string::npos) << log;
  EXPECT_EQ(log.find(std::string(m[1])), std::string::npos);
}

TEST_F(Recuperacao, AMailThatDoesNotGoOutLeavesThePasswordAlone) {
  // The fixture's server accepts messages, so this test starts a second one with refuseMessages
  // set. It is declared before the school and therefore outlives it.
  apit8::test::SmtpServerOptions o;
  o.user = "api@escola.example";
  o.password = "senha-da-conta";
  o.refuseMessages = true;
  apit8::test::SmtpTestServer recusa(o);
  EscolaDeTeste escola({.deployExtra = mailIni(recusa.port())});
  escola.professor(ana());
  Professor semEmail = ana();
  // User 30 has no address to send to and must get the same answer as a user whose mail the server
  // refuses.
  semEmail.usuario = 30, semEmail.funcionario = 31, semEmail.email = std::nullopt;
  escola.professor(semEmail);

  for (const char* login : {"20", "30"}) {
    HttpResult r = escola.get(std::string("Entrar/77/") + login + "/x/S");
    // A failed delivery is answered with status 200 and a message in the result, unlike an unknown
    // login or too many requests, which are answered with 400.
    EXPECT_EQ(r.status, 200) << login;
    EXPECT_EQ(r.body, R"([{"Message":"Falha no envio do e-Mail"}])") << login;
  }
  // Storing has to come after sending: otherwise a failed mail would leave the teacher with a
  // password nobody has received.
  EXPECT_EQ(senhaDe(escola, 20), senhaGravada("segredo"));
  EXPECT_EQ(escola.get("Entrar/77/20/segredo/N").status, 200);
  // A mail that did not go out is no mail of the day's three.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(escola.get("Entrar/77/20/x/S").body, R"([{"Message":"Falha no envio do e-Mail"}])") << i;
}

// A mail server known dead fails a recovery at once, before the user's recovery window is
// written: the teachers who try again while it is down cost the school's database no writes, and
// the answer is the one of a mail that did not go out.
TEST_F(Recuperacao, AMailServerKnownDeadFailsTheRecoveryBeforeItsWindowIsWritten) {
  const apit8::test::ClosedPort fechada;
  // FailuresToDead=2 matches the two failed recoveries below, and the long CoolDown keeps the
  // server from being tried again before the test ends.
  EscolaDeTeste escola({.deployExtra = mailIni(fechada.port()) + "[Peers]\nFailuresToDead=2\nCoolDown=600000\n"});
  escola.professor(ana());
  Professor bia = ana();
  bia.usuario = 30, bia.funcionario = 31, bia.email = "bia@escola.example";
  escola.professor(bia);

  // Two refusals of its port: the mail server is known dead.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(escola.get("Entrar/77/20/x/S").body, R"([{"Message":"Falha no envio do e-Mail"}])") << i;
  // A second teacher is needed here, because user 20 already has a window row from the attempts
  // made before the server was known dead.
  EXPECT_EQ(escola.get("Entrar/77/30/x/S").body, R"([{"Message":"Falha no envio do e-Mail"}])");
  // Rows are keyed by "recuperacao:" and the user's code. User 20 has one from reaching the mail
  // server, while user 30 was turned away before the write and has none.
  EXPECT_EQ(escola.scalar("select count(*) from apit8_loginlimite where chave = 'recuperacao:20'"), "1");
  EXPECT_EQ(escola.scalar("select count(*) from apit8_loginlimite where chave = 'recuperacao:30'"), "0");
  EXPECT_NE(escola.logText().find("Entrar: a recupera"), std::string::npos);  // the log is Windows-1252
  EXPECT_EQ(senhaDe(escola, 30), senhaGravada("segredo"));
}

TEST_F(Recuperacao, AnUnknownLoginIsRefused) {
  EscolaDeTeste escola({.deployExtra = mailIni(smtp->port())});
  escola.professor(ana());
  // Three ways to be unknown: a number without a user, an address without a user, and letters
  // without "@", which are neither.
  for (const char* login : {"99", "ninguem@escola.example", "abc"}) {
    HttpResult r = escola.get(std::string("Entrar/77/") + login + "/x/S");
    EXPECT_EQ(r.status, 400) << login;
    EXPECT_EQ(r.body, R"({"message":"Login inexistente!"})") << login;
  }
  EXPECT_TRUE(smtp->mails().empty());
}

TEST(TrocarSenha, EveryOutcome) {
  EscolaDeTeste escola;
  escola.professor(ana());
  Professor longa = ana();
  // "nove9cars" has nine characters, one over the limit for new passwords. It must still be
  // accepted as the current password, so that its owner can change it.
  longa.usuario = 40, longa.funcionario = 41, longa.senha = senhaGravada("nove9cars"), longa.email = "l@e.example";
  escola.professor(longa);
  Professor semFuncionario = ana();
  semFuncionario.usuario = 50, semFuncionario.comFuncionario = false, semFuncionario.email = "s@e.example";
  escola.professor(semFuncionario);

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  const std::string ok = R"([{"RETORNO":"Senha atualizada com sucesso!"}])";
  // The cases share one database and run in order: the refusals for user 20 need "segredo" still
  // stored, so the successful change comes after them. Unlike at login, the current password must
  // match exactly, hence the refusals of "SEGREDO" and of the trailing blank. "novesenha" has nine
  // letters and is refused, while "oito8car" has eight and passes.
  const Case cases[] = {
      {"trocarSenha/20/SEGREDO/nova", 400, R"({"message":"A senha atual não confere!"})"},
      {"trocarSenha/20/segredo%20/nova", 400, R"({"message":"A senha atual não confere!"})"},
      {"trocarSenha/20/segredo/segredo", 400, R"({"message":"A nova senha é igual a atual!"})"},
      {"trocarSenha/20/segredo/novesenha", 400, R"({"message":"A nova senha deve conter no máximo 8 caracteres!"})"},
      {"trocarSenha/20/segredo/ab%23c", 400, ""},  // "#" has no stored form
      {"trocarSenha/20/segredo/ab%20", 400, ""},   // a trailing blank would not read back
      {"trocarSenha/50//nova", 400, R"({"message":"A senha atual não confere!"})"},  // not an employee
      {"trocarSenha/20/segredo/Nova%201", 200, ok},
      {"trocarSenha/40/nove9cars/oito8car", 200, ok},
  };
  for (const Case& c : cases) {
    HttpResult r = escola.get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.body;
    // An empty expected body stands for a message that is only required to mention "caracteres".
    if (!c.body.empty()) EXPECT_EQ(r.body, c.body) << c.path;
    else EXPECT_NE(r.body.find("caracteres"), std::string::npos) << c.path << ": " << r.body;
  }
  EXPECT_EQ(senhaDe(escola, 20), senhaGravada("Nova 1"));
  EXPECT_EQ(senhaDe(escola, 40), senhaGravada("oito8car"));
  EXPECT_EQ(senhaDe(escola, 50), senhaGravada("segredo"));
  // The password was stored as "Nova 1" with its capital, yet "nova 1" logs in, because login
  // ignores case.
  EXPECT_EQ(escola.get("Entrar/1/20/nova%201/N").status, 200);

  HttpResult semNumero = escola.get("trocarSenha/abc/x/y");
  EXPECT_EQ(semNumero.status, 500);
  // rfind with position 0 tests a prefix. A user code that is no number gives an "error" object
  // with status 500, not the "message" object of the refusals above.
  EXPECT_EQ(semNumero.body.rfind(R"({"error":)", 0), 0u) << semNumero.body;
  EXPECT_EQ(escola.logText().find("oito8car"), std::string::npos);
}

TEST(Configuracoes2021, KeysInOrderWithRealArrays) {
  EscolaDeTeste escola;
  const std::string ano = anoAtual(), anterior = std::to_string(std::stoi(ano) - 1);
  // Asked before any insert: lists without rows must come back as empty arrays, not as null or as
  // missing keys.
  HttpResult vazio = escola.get("configuracoes2021");
  EXPECT_EQ(vazio.status, 200);
  EXPECT_EQ(vazio.body, R"({"Ano":")" + ano + R"(","Conceitos":[],"Vs":"4","OcorrenciaTipo":[]})");

  escola.exec("insert into conceito (codigo, ano) values ('A', '" + ano + "')");
  escola.exec("insert into conceito (codigo, ano) values ('B', '" + ano + "')");
  // Last year's concept must stay out of the answer, as must the occurrences below whose internet
  // is 'N' or null.
  escola.exec("insert into conceito (codigo, ano) values ('Z', '" + anterior + "')");
  escola.exec("insert into ocorrencia (codigo, descricao, internet) values (1, 'FALTA', 'S')");
  escola.exec("insert into ocorrencia (codigo, descricao, internet) values (2, 'ELOGIO', 'S')");
  escola.exec("insert into ocorrencia (codigo, descricao, internet) values (3, 'ATRASO', 'N')");
  escola.exec("insert into ocorrencia (codigo, descricao, internet) values (4, 'DISCIPLINA', null)");
  HttpResult r = escola.get("configuracoes2021");
  EXPECT_EQ(r.status, 200);
  // Compared as raw text, so the order of the keys counts too. Occurrences are sorted by
  // description: ELOGIO, code 2, comes before FALTA, code 1.
  EXPECT_EQ(r.body, R"({"Ano":")" + ano + R"(","Conceitos":[{"codigo":"A"},{"codigo":"B"}],"Vs":"4",)"
                    R"("OcorrenciaTipo":[{"Codigo":"2","Descricao":"ELOGIO"},{"Codigo":"1","Descricao":"FALTA"}]})");
}

TEST(CodEscola, TheSchoolCodeFollowsTheDatabaseOfApiIni) {
  EscolaDeTeste a, b;
  b.exec("update config set codigo = 148");
  b.soltar();  // b's file is opened by a's host below
  HttpResult r = a.get("codEscola");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"result":[1]})");
  // Only the settings file changes between the two calls, so the next answer has to come from the
  // database it now names: 148 instead of 1.
  apit8::test::saveSettings(a.host().folder() / "apiT8.ini", "[DADOS]\nServer=\nDatabase=" + b.params().database + "\n");
  EXPECT_EQ(a.get("codEscola").body, R"({"result":[148]})");
}

TEST(CodEscola, AnEmptyConfigTableIsTheRestLayersFailure) {
  EscolaDeTeste escola;
  escola.exec("delete from config");
  HttpResult r = escola.get("codEscola");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.rfind(R"({"error":)", 0), 0u) << r.body;
}

TEST(TabelasAuxiliares, OnlyCatalogTablesWithTheTwoColumns) {
  EscolaDeTeste escola;
  escola.exec("insert into ocorrencia (codigo, descricao, revisar, positivo, tipo, vainoemail, internet) "
              "values (1, 'FALTA', 'N', 'N', 'D', 'A', 'S')");
  // The columns left out are null and must appear as empty strings in the answer, not be dropped
  // from the row.
  escola.exec("insert into ocorrencia (codigo, descricao, internet) values (2, 'ELOGIO', 'S')");
  escola.exec("insert into ocorrencia (codigo, descricao, internet) values (3, 'ATRASO', 'N')");
  escola.exec("create table aux_sem_descricao (internet varchar(1), nome varchar(10))");
  // This table has both required columns but no rows, so it is answered 404, whereas
  // aux_sem_descricao lacks descricao and is refused with 500.
  escola.exec("create table aux_vazia (internet varchar(1), descricao varchar(10))");

  // Only rows with internet 'S' are listed, sorted by description, with all their columns under
  // upper-case names; ATRASO is therefore absent.
  const std::string linhas =
      R"([{"CODIGO":"2","DESCRICAO":"ELOGIO","REVISAR":"","POSITIVO":"","TIPO":"","VAINOEMAIL":"","INTERNET":"S"},)"
      R"({"CODIGO":"1","DESCRICAO":"FALTA","REVISAR":"N","POSITIVO":"N","TIPO":"D","VAINOEMAIL":"A","INTERNET":"S"}])";
  for (const char* nome : {"ocorrencia", "OCORRENCIA", "Ocorrencia"}) {
    HttpResult r = escola.post("TabelasAuxiliares", std::string(R"({"tabela":")") + nome + R"("})");
    EXPECT_EQ(r.status, 200) << nome;
    EXPECT_EQ(r.body, linhas) << nome;
  }
  EXPECT_EQ(escola.post("TabelasAuxiliares", R"({"tabela":"aux_vazia"})").status, 404);

  // Besides tables that do not qualify, these are names with extra text after them, a system
  // table, the key in the wrong case and an array in place of the object. Each must fail.
  for (const char* body : {R"({"tabela":"aluno"})", R"({"tabela":"aux_sem_descricao"})",
                           R"({"tabela":"ocorrencia where 1=1 --"})", R"({"tabela":"ocorrencia\" --"})",
                           R"({"tabela":"rdb$relations"})", R"({"Tabela":"ocorrencia"})", R"(["ocorrencia"])"}) {
    HttpResult r = escola.post("TabelasAuxiliares", body);
    EXPECT_EQ(r.status, 500) << body << ": " << r.body;
    EXPECT_EQ(r.body.rfind(R"({"error":)", 0), 0u) << body << ": " << r.body;
  }
  EXPECT_EQ(escola.scalar("select count(*) from ocorrencia"), "3");
}

TEST(Teste, SwitchesTheFormatsAndAnswersTheStandardResult) {
  EscolaDeTeste escola;
  HttpResult r = escola.post("Teste", "{}");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"result":[""]})");
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
}

// A teacher without a stored password (NULL or empty) can neither log in with an empty password
// nor have one set by whoever holds the app's account: recovery by mail is the way in. An empty
// new password is refused too.
TEST(SenhaVazia, NoLoginAndNoChangeWithoutAStoredPassword) {
  EscolaDeTeste escola;
  escola.professor(ana());
  Professor nula = ana();
  nula.usuario = 60, nula.funcionario = 61, nula.senha = std::nullopt, nula.email = "n@e.example";
  escola.professor(nula);
  Professor vazia = ana();
  vazia.usuario = 62, vazia.funcionario = 63, vazia.senha = "", vazia.email = "v@e.example";
  escola.professor(vazia);

  // The last path sends a single blank, which login trims to nothing, so it must be refused just
  // like the empty password.
  for (const char* path : {"Entrar/77/60//N", "Entrar/77/62//N", "Entrar/77/60/%20/N"}) {
    HttpResult r = escola.get(path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.body, kInvalido) << path;
  }
  // The empty current password sent here equals what is stored, so a plain comparison would let
  // the change through; it has to be refused before that.
  for (const char* path : {"trocarSenha/60//nova", "trocarSenha/62//nova"}) {
    HttpResult r = escola.get(path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.body, R"({"message":"A senha atual não confere!"})") << path;
  }
  // A password of blanks alone counts as empty and gets its own message, not the one about
  // characters that "ab" with a trailing blank gets.
  HttpResult vaziaNova = escola.get("trocarSenha/20/segredo/%20");
  EXPECT_EQ(vaziaNova.status, 400);
  EXPECT_EQ(vaziaNova.body, R"({"message":"A nova senha não pode ser vazia!"})");
  EXPECT_EQ(senhaDe(escola, 60), "");  // NULL reads as the empty text
  EXPECT_EQ(senhaDe(escola, 62), "");
  EXPECT_EQ(senhaDe(escola, 20), senhaGravada("segredo"));
}
