// The student's photo and the portal's notices through apit8-host: which codes name a photo, the
// notices by school, description and audience from the portal's MariaDB database, and a blocked
// student refused.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NurnetTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::portal;

namespace fs = std::filesystem;

namespace {

void escrever(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

TEST(NurnetFoto, OnlyACodeOfDigitsNamesAPhoto) {
  EscolaPortal escola;
  const fs::path fotos = escola.mo().host().folder() / "dados" / "FotoAluno";
  escrever(fotos / "101.jpg", "JPEG");
  escrever(fotos / "1.0.jpg", "PONTO");
  escrever(fotos.parent_path() / "segredo.jpg", "FORA");
  struct Caso {
    std::string codigo;
    std::string foto;
  };
  const Caso casos[] = {
      {"101", "SlBFRw=="},  // the file's Base64
      {"102", ""},          // no such file
      {"1.0", ""},          // a dot
      {"../segredo", ""},   // a separator
      {"10 1", ""},        {"", ""},
  };
  for (const Caso& c : casos) {
    const HttpResult r = escola.post("buscafotoaluno", R"({"Codigo":")" + c.codigo + R"("})");
    ASSERT_EQ(r.status, 200) << c.codigo << ": " << r.body;
    EXPECT_EQ(r.body, R"([{"Foto":")" + c.foto + R"("}])") << c.codigo;
  }
  EXPECT_EQ(escola.post("buscafotoaluno", R"({"Codigo":101})").body, R"([{"Foto":"SlBFRw=="}])");
  EXPECT_EQ(escola.post("buscafotoaluno", R"({"codigo":"101"})").status, 400);
  EXPECT_EQ(escola.post("buscafotoaluno", R"([{"Codigo":"101"}])").status, 500);
}

class NurnetVejaMais : public ::testing::Test {
 protected:
  void SetUp() override {
    banco = bancoDoPortal();
    if (!banco) GTEST_SKIP() << db::testing::kNoMySqlServer;
    limpar();
    escola = std::make_unique<EscolaPortal>(banco);
    escola->curso({});  // course 1 of group EF1
    escola->curso({.id = 2, .codigo = "9ANO", .descricao = "9º ANO", .grupo = 2, .codigoDoGrupo = "EF2"});
    escola->aluno({.codigo = 101});
    escola->matricula({.aluno = 101, .curso = 1, .turma = "A"});
  }
  void TearDown() override {
    if (banco) limpar();
  }
  // The notices of this process's two schools only: tests run side by side on one server, each
  // process with two codes of its own from its pid (codes from 10000 up, never another's).
  void limpar() {
    db::testing::execOutside(
        *banco, "delete from vejamais where Escola in (" + std::to_string(e1) + ", " + std::to_string(e2) + ")");
  }
  HttpResult avisos(const std::string& corpoDoPedido) { return escola->post("buscaVejaMais", corpoDoPedido); }
  // {"Codigo":"101","Escola": the school} and the members given after it.
  HttpResult avisosDe(int codigoDaEscola, const std::string& mais = {}) {
    return avisos(R"({"Codigo":"101","Escola":")" + std::to_string(codigoDaEscola) + "\"" + mais + "}");
  }

  const int e1 = 10000 + static_cast<int>(::getpid()) * 2;
  const int e2 = e1 + 1;
  static constexpr int kEscolaSemAvisos = 9999;
  std::optional<db::ConnectionParams> banco;
  std::unique_ptr<EscolaPortal> escola;
};

TEST_F(NurnetVejaMais, TheNoticesOfTheStudentsAudienceNewestFirst) {
  struct Aviso {
    const char* que;
    portal::Aviso aviso;
    bool visto;
  };
  const Aviso todos[] = {
      {"for the whole school", {.escola = e1, .descricao = "GERAL", .dataHora = "2026-03-01 08:00:00"}, true},
      {"for the course", {.escola = e1, .descricao = "CURSO", .dataHora = "2026-03-05 08:00:00", .curso = 1}, true},
      {"for the group", {.escola = e1, .descricao = "GRUPO", .dataHora = "2026-03-04 08:00:00", .grupo = "EF1"}, true},
      {"for a blank group and class",
       {.escola = e1, .descricao = "BRANCO", .dataHora = "2026-03-03 08:00:00", .grupo = "", .turma = ""},
       true},
      {"for the class",
       {.escola = e1, .descricao = "TURMA", .dataHora = "2026-03-02 08:00:00", .curso = 1, .turma = "A"},
       true},
      {"for another course",
       {.escola = e1, .descricao = "OUTRO CURSO", .dataHora = "2026-03-06 08:00:00", .curso = 2},
       false},
      {"for another group",
       {.escola = e1, .descricao = "OUTRO GRUPO", .dataHora = "2026-03-06 08:00:00", .grupo = "EF2"},
       false},
      {"for another class",
       {.escola = e1, .descricao = "OUTRA TURMA", .dataHora = "2026-03-06 08:00:00", .turma = "B"},
       false},
      {"of another school", {.escola = e2, .descricao = "OUTRA ESCOLA", .dataHora = "2026-03-06 08:00:00"}, false},
  };
  for (const Aviso& a : todos) escola->aviso(a.aviso);

  HttpResult r = avisosDe(e1);
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value v = corpo(r);
  EXPECT_EQ(valores(v, "Descricao"), (std::vector<std::string>{"CURSO", "GRUPO", "BRANCO", "TURMA", "GERAL"}));
  EXPECT_EQ(chaves(v[0]), (std::vector<std::string>{"Id", "Escola", "Descricao", "dataHora", "Ordem", "Link",
                                                    "NFClassificacaoFin2", "Usuario"}));
  EXPECT_EQ(v[0].find("dataHora")->asText(), "05/03/2026");
  EXPECT_EQ(v[0].find("Escola")->asText(), std::to_string(e1));
  EXPECT_EQ(v[0].find("Link")->asText(), "https://escola.example/aviso");
  EXPECT_EQ(v[0].find("Usuario")->asText(), "SECRETARIA");
  EXPECT_NE(r.body.find(R"("Link":"https:\/\/escola.example\/aviso")"), std::string::npos) << r.body;

  // With a description: only that one; an empty one is a description too.
  v = corpo(avisosDe(e1, R"(,"Descricao":"GRUPO")"));
  EXPECT_EQ(valores(v, "Descricao"), std::vector<std::string>{"GRUPO"});
  escola->aviso({.escola = e1, .descricao = "", .dataHora = "2026-03-07 08:00:00"});
  v = corpo(avisosDe(e1, R"(,"Descricao":"")"));
  EXPECT_EQ(valores(v, "Descricao"), std::vector<std::string>{""});
  EXPECT_EQ(corpo(avisosDe(e1)).size(), 6u);
  // Nothing for another school's code (one below every process's codes: no test files its notices).
  EXPECT_EQ(avisosDe(kEscolaSemAvisos).body, "[]");
}

TEST_F(NurnetVejaMais, ABlockedStudentIsRefusedWithAnEmptyMessage) {
  escola->aviso({.escola = e1, .descricao = "GERAL"});
  escola->bloqueio({.aluno = 101, .bd = "B"});
  escola->codigoDaEscola(80);
  HttpResult r = avisosDe(e1);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"message":""})");

  escola->exec("update motivobloqueiopedagogico set bd = 'D'");
  r = avisosDe(e1);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(valores(corpo(r), "Descricao"), std::vector<std::string>{"GERAL"});
}

TEST_F(NurnetVejaMais, TheRoadsOfItsFailures) {
  // The block test's own failure is the REST layer's; what fails after it is answered 400.
  EXPECT_EQ(avisos(R"({"Codigo":"abc","Escola":"1"})").status, 500);
  EXPECT_EQ(avisos(R"([{"Codigo":"101","Escola":"1"}])").status, 500);
  EXPECT_EQ(avisos(R"({"Escola":"1"})").status, 400);
  HttpResult r = avisos(R"({"Codigo":"101"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(corpo(r).find("message")->asText(), "Chave \"Escola\" não encontrada no registro");
}

TEST(NurnetVejaMaisSemBanco, AnUnreachablePortalDatabaseIsAnswered400) {
  EscolaPortal escola;  // the portal's database on a port where nothing listens
  escola.curso({});
  escola.aluno({.codigo = 101});
  escola.matricula({.aluno = 101});
  const HttpResult r = escola.post("buscaVejaMais", R"({"Codigo":"101","Escola":"1"})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_FALSE(corpo(r).find("message")->asText().empty());
  // The other operations never open it.
  EXPECT_EQ(escola.post("Bloq", R"({"Codigo":"101"})").status, 200);
  EXPECT_EQ(escola.post("LoginT", R"({"Escola":"1","Codigo":"101","SenhaNet":"12345"})").status, 200);
}
