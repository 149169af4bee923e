// The bound on wrong passwords of the three logins with a password (the portal's, the teachers'
// app's and the staff app's) through apit8-host: past the bound every try is refused, the right
// password included, until the window ends; a right password within the bound clears the count;
// a login that names nobody is bounded the same way; tries at the same moment on two hosts all
// count.
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ProfessorTestSupport.h"

using namespace apit8::testing;
using namespace apit8::testing::professor;
namespace db = apit8::db;

namespace {

const std::string kInvalida = R"({"message":"Login e(ou) senha invalida!"})";

std::string recusa(const std::string& minutos) {
  return R"({"message":"Muitas tentativas de login; tente novamente em )" + minutos + R"(."})";
}

using Chamada = std::function<HttpResult(const ModuleHost&, const std::string& login, const std::string& senha)>;

// One login as its client calls it, with a login that names someone and one that names nobody.
struct Login {
  const char* nome;
  std::string quem, certa;  // the login that names someone, and its password
  std::string ninguem;      // a login that names nobody
  std::string chave;        // the row that counts the tries of `quem`
  std::string errada;       // the answer to a wrong password within the bound
  Chamada chamar;
};

std::vector<Login> logins() {
  return {
      {"Tnurnet/LoginT", "101", "12345", "999", "aluno:101", R"({"message":"Login inexistente!"})",
       [](const ModuleHost& h, const std::string& login, const std::string& senha) {
         return EscolaDeTeste::chamar(h, "POST", "Tnurnet/LoginT",
                                      R"({"Escola":"1","Codigo":")" + login + R"(","SenhaNet":")" + senha + R"("})");
       }},
      {"TsmProfessor/Entrar", "20", "segredo", "ninguem@escola.example", "usuario:20", kInvalida,
       [](const ModuleHost& h, const std::string& login, const std::string& senha) {
         return EscolaDeTeste::chamar(h, "GET", "TsmProfessor/Entrar/77/" + login + "/" + senha + "/N");
       }},
      {"TQuelar/Login", "30", "outra", "99", "usuario:30", kInvalida,
       [](const ModuleHost& h, const std::string& login, const std::string& senha) {
         return EscolaDeTeste::chamar(h, "POST", "TQuelar/Login",
                                      R"({"Login":")" + login + R"(","Senha":")" + senha + R"("})");
       }},
  };
}

std::string errada(int i) { return "x" + std::to_string(i); }

// Student 101 of the portal (web password 12345), teacher 20 (segredo) and staff member 30
// (outra), the last two users of the school product with an employee record.
void semear(EscolaDeTeste& e) {
  e.exec("insert into grupodocurso (id, codigo, descricao) values (1, 'EF1', 'ENSINO FUNDAMENTAL I')");
  e.exec(
      "insert into curso (id, codigo, descricao, ciclo, ativo, id_grupodocurso) values (1, '5ANO', '5 ANO', '2', "
      "'S', 1)");
  e.exec(
      "insert into aluno (codigo, descricao, sexo, dtnasc, senhanet) values (101, 'ANA', 'F', '2010-03-07', "
      "'12345')");
  e.exec("insert into alunoletivo (codigo, ano, id_curso, curso, turma) values (101, '" + anoAtual() +
         "', 1, '5ANO', 'A')");
  Professor ana;
  ana.usuario = 20, ana.funcionario = 21, ana.senha = senhaGravada("segredo");
  e.professor(ana);
  Professor pedro;
  pedro.usuario = 30, pedro.funcionario = 31, pedro.senha = senhaGravada("outra"), pedro.email = "pedro@escola.example";
  e.professor(pedro);
}

}  // namespace

TEST(LimiteDeLogin, TenWrongPasswordsThenTheRightOneIsRefusedAndLogged) {
  EscolaDeTeste escola;
  semear(escola);
  for (const Login& c : logins()) {
    for (int i = 1; i <= 10; ++i) {
      const HttpResult r = c.chamar(escola.host(), c.quem, errada(i));
      EXPECT_EQ(r.status, 400) << c.nome << " " << i;
      EXPECT_EQ(r.body, c.errada) << c.nome << " " << i;
    }
    const HttpResult certa = c.chamar(escola.host(), c.quem, c.certa);
    EXPECT_EQ(certa.status, 400) << c.nome;
    EXPECT_EQ(certa.body, recusa("15 minutos")) << c.nome;
    EXPECT_EQ(escola.scalar("select vezes from apit8_loginlimite where chave = '" + c.chave + "'"), "10") << c.nome;
  }
  const std::string log = escola.logText();
  for (const char* linha : {"LoginT: limite de tentativas de login excedido (login 101, escola 1)",
                            "Entrar: limite de tentativas de login excedido (login 20, escola 1)",
                            "updateLogin: limite de tentativas de login excedido (login 30, escola 1)"})
    EXPECT_NE(log.find(linha), std::string::npos) << linha << "\n" << log;
  for (const char* senha : {"12345", "segredo", "outra", "x10"}) EXPECT_EQ(log.find(senha), std::string::npos) << senha;
}

TEST(LimiteDeLogin, TheRightPasswordIsAcceptedOnceTheWindowEnds) {
  EscolaDeTeste escola({.deployExtra = "[Login]\nWindowMinutes = 1\n"});
  semear(escola);
  for (const Login& c : logins()) {
    for (int i = 1; i <= 10; ++i) c.chamar(escola.host(), c.quem, errada(i));
    EXPECT_EQ(c.chamar(escola.host(), c.quem, c.certa).body, recusa("1 minuto")) << c.nome;
  }
  // The windows began 50 seconds ago: one minute is not over.
  escola.exec("update apit8_loginlimite set inicio = dateadd(-50 second to current_timestamp)");
  for (const Login& c : logins())
    EXPECT_EQ(c.chamar(escola.host(), c.quem, c.certa).body, recusa("1 minuto")) << c.nome;
  // Now it is. The next row made deletes the rows of windows that ended, all but a recovery's.
  escola.exec("update apit8_loginlimite set inicio = dateadd(-61 second to current_timestamp)");
  escola.exec(
      "insert into apit8_loginlimite (chave, inicio, vezes) values ('recuperacao:20', current_timestamp - 1, "
      "1)");
  EXPECT_EQ(logins()[0].chamar(escola.host(), "999", errada(1)).body, logins()[0].errada);
  EXPECT_EQ(escola.scalar("select list(chave, ' ') from (select chave from apit8_loginlimite order by chave)"),
            "aluno:999 recuperacao:20");
  for (const Login& c : logins()) {
    const HttpResult r = c.chamar(escola.host(), c.quem, c.certa);
    EXPECT_EQ(r.status, 200) << c.nome << ": " << r.body;
    EXPECT_EQ(c.chamar(escola.host(), c.quem, errada(1)).body, c.errada) << c.nome;
  }
}

// A clock set back after the window began: the window counts as just begun, and the refusal never
// names more than its minutes; the count it holds stays.
TEST(LimiteDeLogin, AWindowThatBeginsAheadOfTheClockIsOneJustBegun) {
  EscolaDeTeste escola;
  semear(escola);
  for (const Login& c : logins())
    for (int i = 1; i <= 10; ++i) c.chamar(escola.host(), c.quem, errada(i));
  escola.exec("update apit8_loginlimite set inicio = dateadd(3600 second to current_timestamp)");
  for (const Login& c : logins()) {
    EXPECT_EQ(c.chamar(escola.host(), c.quem, c.certa).body, recusa("15 minutos")) << c.nome;
    EXPECT_EQ(escola.scalar("select vezes from apit8_loginlimite where chave = '" + c.chave + "'"), "10") << c.nome;
  }
  // From then on it is an ordinary window of 15 minutes.
  EXPECT_EQ(escola.scalar("select count(*) from apit8_loginlimite where inicio > current_timestamp"), "0");
  escola.exec("update apit8_loginlimite set inicio = dateadd(-14 minute to current_timestamp)");
  for (const Login& c : logins())
    EXPECT_EQ(c.chamar(escola.host(), c.quem, c.certa).body, recusa("1 minuto")) << c.nome;
  escola.exec("update apit8_loginlimite set inicio = dateadd(-16 minute to current_timestamp)");
  for (const Login& c : logins()) EXPECT_EQ(c.chamar(escola.host(), c.quem, c.certa).status, 200) << c.nome;
}

TEST(LimiteDeLogin, NineWrongThenTheRightOneIsAcceptedAndTheCountBeginsAgain) {
  EscolaDeTeste escola;
  semear(escola);
  for (const Login& c : logins()) {
    for (int i = 1; i <= 9; ++i) c.chamar(escola.host(), c.quem, errada(i));
    const HttpResult certa = c.chamar(escola.host(), c.quem, c.certa);
    EXPECT_EQ(certa.status, 200) << c.nome << ": " << certa.body;
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(c.chamar(escola.host(), c.quem, errada(i)).body, c.errada) << c.nome << i;
    EXPECT_EQ(c.chamar(escola.host(), c.quem, c.certa).body, recusa("15 minutos")) << c.nome;
  }
}

TEST(LimiteDeLogin, ALoginThatNamesNobodyIsBoundedTheSameWay) {
  EscolaDeTeste escola;
  semear(escola);
  for (const Login& c : logins()) {
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(c.chamar(escola.host(), c.ninguem, errada(i)).body, c.errada) << c.nome;
    EXPECT_EQ(c.chamar(escola.host(), c.ninguem, errada(11)).body, recusa("15 minutos")) << c.nome;
    // The one who is named has tries of their own.
    EXPECT_EQ(c.chamar(escola.host(), c.quem, c.certa).status, 200) << c.nome;
  }
  // The portal counts the code; the apps count a digest of each text that names nobody.
  EXPECT_EQ(escola.scalar("select vezes from apit8_loginlimite where chave = 'aluno:999'"), "10");
  EXPECT_EQ(escola.scalar("select count(*) from apit8_loginlimite where chave starting with 'login:' and "
                          "char_length(chave) = 70 and vezes = 10"),
            "2");
  EXPECT_EQ(escola.scalar("select count(*) from apit8_loginlimite where chave containing 'ninguem'"), "0");
}

// One password guards a user in both apps: their wrong tries add up.
TEST(LimiteDeLogin, TheTeachersAndTheStaffAppsCountTheSameUser) {
  EscolaDeTeste escola;
  semear(escola);
  const std::vector<Login> l = logins();
  const Login& professor = l[1];
  const Login& quelar = l[2];
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(professor.chamar(escola.host(), "20", errada(i)).body, kInvalida);
    EXPECT_EQ(quelar.chamar(escola.host(), "20", errada(i)).body, kInvalida);
  }
  EXPECT_EQ(quelar.chamar(escola.host(), "20", "segredo").body, recusa("15 minutos"));
  EXPECT_EQ(professor.chamar(escola.host(), "ana.souza@escola.example", "segredo").body, recusa("15 minutos"));
}

// Twelve wrong tries started together, six on each of two hosts over TCP to the school's database.
TEST(LimiteDeLogin, TwelveWrongTriesAtOnceOnTwoHostsCheckAtMostTen) {
  if (!db::testing::firebirdServer()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  EscolaDeTeste escola({.deployExtra = {}, .banco = db::testing::Road::Tcp});
  semear(escola);
  const ModuleHost* hosts[] = {&escola.host(), &escola.segundoHost()};
  constexpr int kTentativas = 12;
  for (const Login& c : logins()) {
    std::latch largada(kTentativas);
    std::vector<HttpResult> respostas(kTentativas);
    std::vector<std::thread> tentativas;
    for (int i = 0; i < kTentativas; ++i)
      tentativas.emplace_back([&, i] {
        largada.arrive_and_wait();
        respostas[static_cast<std::size_t>(i)] = c.chamar(*hosts[i % 2], c.quem, errada(i));
      });
    for (std::thread& t : tentativas) t.join();

    int conferidas = 0, recusadas = 0;
    for (const HttpResult& r : respostas) {
      EXPECT_EQ(r.status, 400) << c.nome << ": " << r.body;
      if (r.body == c.errada)
        ++conferidas;
      else if (r.body == recusa("15 minutos"))
        ++recusadas;
      else
        ADD_FAILURE() << c.nome << ": " << r.body;
    }
    EXPECT_EQ(conferidas, 10) << c.nome;
    EXPECT_EQ(recusadas, 2) << c.nome;
    for (const ModuleHost* h : hosts) EXPECT_EQ(c.chamar(*h, c.quem, c.certa).body, recusa("15 minutos")) << c.nome;
    EXPECT_EQ(escola.scalar("select vezes from apit8_loginlimite where chave = '" + c.chave + "'"), "10") << c.nome;
  }
}
