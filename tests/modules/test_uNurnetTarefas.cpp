// The homework diary on the portal through apit8-host, on a pinned day: the year's entries for
// the student's course and class, and the pages of ten of the whole course.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NurnetTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::portal;

namespace {

// Student 101: enrolled in course 1, class A this year and in course 2, class B last year.
void escolaDasTarefas(EscolaPortal& e) {
  e.curso({});
  e.curso({.id = 2, .codigo = "4ANO", .descricao = "4º ANO"});
  e.aluno({.codigo = 101});
  e.matricula({.aluno = 101, .ano = "2025", .curso = 2, .turma = "B"});
  e.matricula({.aluno = 101, .ano = "2026", .curso = 1, .turma = "A"});
  e.disciplina(1, "POR", "LÍNGUA PORTUGUESA");
  e.disciplina(2, "MAT", "MATEMÁTICA");
}

}  // namespace

TEST(NurnetTarefas, BuscaTarefaGivesTheYearsEntriesOfTheStudentsCourseAndClass) {
  EscolaPortal escola;
  escolaDasTarefas(escola);
  escola.tarefa({.id = 1, .data = "2026-03-10 08:00:00", .tarefa = "Ler o capítulo 1"});
  escola.tarefa({.id = 2,
                 .data = "2026-03-12 09:00:00",
                 .curso = -1,
                 .turma = std::nullopt,
                 .disciplina = std::nullopt,
                 .tarefa = "Reunião de pais",
                 .casaSala = "S"});
  escola.tarefa({.id = 3, .data = "2026-03-11 08:00:00", .turma = "", .disciplina = "MAT", .tarefa = "Exercícios"});
  escola.tarefa({.id = 4, .data = "2025-12-01 08:00:00", .tarefa = "Do ano passado"});
  escola.tarefa({.id = 5, .data = "2026-03-13 08:00:00", .turma = "B", .tarefa = "De outra turma"});
  escola.tarefa({.id = 6, .data = "2026-03-14 08:00:00", .curso = 2, .turma = "B", .tarefa = "Do outro curso"});
  escola.tarefa({.id = 7, .data = "2026-03-15 08:00:00", .tarefa = "Excluída", .situacao = "E"});
  escola.tarefa({.id = 8, .data = "2026-03-10 10:00:00", .tarefa = "Ler o capítulo 1"});  // the same as 1
  escola.hoje("2026-06-30");

  HttpResult r = escola.post("buscaTarefa", R"({"Codigo":"101"})");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value v = corpo(r);
  EXPECT_EQ(valores(v, "DESCRICAO"), (std::vector<std::string>{"Reunião de pais", "Exercícios", "Ler o capítulo 1"}));
  EXPECT_EQ(chaves(v[0]), (std::vector<std::string>{"DATA", "DISCIPLINA", "DESCRICAO", "CASASALA", "CODDISCIPLINA"}));
  EXPECT_EQ(valores(v, "DATA"), (std::vector<std::string>{"12/03/2026", "11/03/2026", "10/03/2026"}));
  EXPECT_EQ(valores(v, "DISCIPLINA"), (std::vector<std::string>{"TODAS", "MATEMÁTICA", "LÍNGUA PORTUGUESA"}));
  EXPECT_EQ(valores(v, "CODDISCIPLINA"), (std::vector<std::string>{"", "MAT", "POR"}));

  // A school that does not work by school year: every enrolment of the student counts.
  escola.exec("update conf set valor = '0' where id = 1");
  v = corpo(escola.post("buscaTarefa", R"({"Codigo":"101"})"));
  EXPECT_EQ(valores(v, "DESCRICAO"),
            (std::vector<std::string>{"Do outro curso", "Reunião de pais", "Exercícios", "Ler o capítulo 1"}));

  // Another year by the clock: nothing of this year.
  escola.hoje("2027-01-05");
  EXPECT_EQ(escola.post("buscaTarefa", R"({"Codigo":"101"})").status, 404);
  // The body's rules: a missing key 400, a body that is not an object 500.
  EXPECT_EQ(escola.post("buscaTarefa", R"({"codigo":"101"})").status, 400);
  EXPECT_EQ(escola.post("buscaTarefa", R"([{"Codigo":"101"}])").status, 500);
}

TEST(NurnetTarefas, CarregaTarefaPagesOfTenOfTheClassUEntries) {
  EscolaPortal escola;
  escolaDasTarefas(escola);
  escola.exec(
      "insert into fx_alunodisciplina (matricula, ano, id_curso, disciplina, ativo, agrupada)"
      " values (101, '2026', 1, 'POR', 'S', 'N')");
  escola.exec(
      "insert into fx_alunodisciplina (matricula, ano, id_curso, disciplina, ativo, agrupada)"
      " values (101, '2026', 1, 'MAT', 'N', 'N')");
  for (int i = 1; i <= 25; ++i) {
    char data[32];
    std::snprintf(data, sizeof data, "2026-01-%02d 08:00:00", i);
    const bool vazia = i == 25;  // no home task, no class task, no content
    escola.tarefa({.id = 100 + i,
                   .data = data,
                   .turma = "U",
                   .disciplina = "POR",
                   .tarefa = "Tarefa",
                   .casaSala = "C",
                   .conteudo = vazia ? Texto() : Texto("Conteúdo " + std::to_string(i)),
                   .casa = vazia ? Texto() : Texto("Casa")});
  }
  escola.tarefa({.id = 200, .data = "2026-02-01 08:00:00", .turma = "A", .disciplina = "POR"});  // not class U
  escola.tarefa({.id = 201, .data = "2026-02-01 08:00:00", .turma = "U", .disciplina = "MAT"});  // inactive subject

  struct Pagina {
    std::string pagina;
    std::vector<std::string> ids;
  };
  const Pagina paginas[] = {
      {"1", {"-1", "124", "123", "122", "121", "120", "119", "118", "117", "116"}},
      {"2", {"115", "114", "113", "112", "111", "110", "109", "108", "107", "106"}},
      {"3", {"105", "104", "103", "102", "101"}},
      {"4", {}},
      {"100000000", {}},
  };
  for (const Pagina& p : paginas) {
    const HttpResult r = escola.post("CarregaTarefa", R"({"Codigo":"101","pagina":")" + p.pagina + R"("})");
    ASSERT_EQ(r.status, 200) << p.pagina << ": " << r.body;
    const json::Value v = corpo(r);
    EXPECT_EQ(valores(v, "Id"), p.ids) << p.pagina;
    EXPECT_EQ(valores(v, "Codigo"), p.ids) << p.pagina;
    for (const json::Value& o : v.items()) EXPECT_EQ(o.find("Descricao")->asText(), "....");
  }
  // A JSON number is a page as well; the keys of an entry in their order.
  const json::Value v = corpo(escola.post("CarregaTarefa", R"({"Codigo":"101","pagina":2})"));
  ASSERT_EQ(v.size(), 10u);
  EXPECT_EQ(chaves(v[0]), (std::vector<std::string>{"Id", "Codigo", "Data", "Disciplina", "Descricao", "CasaSala",
                                                    "CodDisciplina", "Conteudo", "Casa", "Sala"}));
  EXPECT_EQ(v[0].find("Data")->asText(), "15/01/2026");
  EXPECT_EQ(v[0].find("Disciplina")->asText(), "LÍNGUA PORTUGUESA");
  EXPECT_EQ(v[0].find("CodDisciplina")->asText(), "1");
  EXPECT_EQ(v[0].find("Conteudo")->asText(), "Conteúdo 15");
  EXPECT_EQ(v[0].find("Casa")->asText(), "Casa");
  EXPECT_EQ(v[0].find("Sala")->asText(), "");

  // Refused before any query: 400 with a message.
  for (const char* pagina : {R"("0")", R"("-1")", R"("abc")", R"("1.5")", R"("")", "null"}) {
    const HttpResult r = escola.post("CarregaTarefa", std::string(R"({"Codigo":"101","pagina":)") + pagina + "}");
    EXPECT_EQ(r.status, 400) << pagina << ": " << r.body;
    EXPECT_FALSE(corpo(r).find("message")->asText().empty()) << pagina;
  }
  EXPECT_EQ(escola.post("CarregaTarefa", R"({"Codigo":"101"})").status, 400);
  EXPECT_EQ(escola.post("CarregaTarefa", R"([{"Codigo":"101","pagina":"1"}])").status, 500);
}
