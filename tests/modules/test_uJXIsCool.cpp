// The school app's feeds of the per-school module TJX through apit8-host: two hosted schools (7
// and 1234, the two fixture databases) and, for the bank slips, the hosting's MySQL lorvan1 of
// the tests' MariaDB server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "IsCoolTestSupport.h"
#include "JXTestSupport.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::iscool;
using jx::Hospedagem;
using mo::Banco;

namespace {

// Runs the statements one by one in the order given, so rows that others depend on go first in the
// list. Without a third argument they land in the database of school 7; rows for school 1234 need
// Banco::Segundo.
void semear(Hospedagem& h, const std::vector<std::string>& sql, Banco banco = Banco::Escola) {
  for (const std::string& s : sql) h.escola.exec(s, banco);
}

}  // namespace

// Seeds one student in each database and asks the same feed for each school in turn. The two
// students differ in cycle, grade and course, so the answers also cover both ways of forming
// GROUP_SECTION.
TEST(JXIsCool, EachSchoolsStudentsComeFromItsDatabaseWithTheClassAloneAsSection) {
  Hospedagem h;
  // For this cycle 1 student the section joins the group and the class: "GRUPO 4 TARDE" with class
  // B is expected as "GRUPO 4 - B", the shift word dropped from the section and given in the title
  // as "Vespertino".
  semear(h, sqlAluno({.codigo = 201, .nome = "SETE", .descricaoDoCurso = "GRUPO 4 TARDE", .ciclo = "1", .serie = "0",
                      .turno = "V", .cursoCodigo = "G4", .turma = "B"}));
  // In cycle 3 the class stands alone as the section, "C", and grade 8 appears only in the title,
  // as "8º ANO".
  semear(h, sqlAluno({.codigo = 202, .nome = "MIL", .ciclo = "3", .serie = "8", .cursoCodigo = "8ANO", .turma = "C"}),
         Banco::Segundo);

  HttpResult r = h.post("IsCoolAlunos", corpoJanela("HORA", "1", "7"));
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value o = json::parse(r.body)[0];
  EXPECT_EQ(membro(o, "FULL_NAME"), "SETE");
  EXPECT_EQ(membro(o, "GROUP_SECTION"), "GRUPO 4 - B");
  EXPECT_EQ(membro(o, "GROUP_TITLE"), "INFANTIL - GRUPO 4 - B - Vespertino");
  r = h.post("IsCoolAlunos", corpoJanela("HORA", "1", "1234"));
  ASSERT_EQ(r.status, 200) << r.body;
  o = json::parse(r.body)[0];
  EXPECT_EQ(membro(o, "FULL_NAME"), "MIL");
  EXPECT_EQ(membro(o, "GROUP_SECTION"), "C");
  EXPECT_EQ(membro(o, "GROUP_GRADE"), "Ens. Fund. II");
  EXPECT_EQ(membro(o, "GROUP_TITLE"), "ENSINO FUNDAMENTAL II - 8º ANO - C - Matutino");
  // A single row proves that student 201 of the other database did not come along; reading only
  // the first row would not show it.
  EXPECT_EQ(json::parse(r.body).items().size(), 1u);
}

TEST(JXIsCool, TheOccurrencesWindowOfEachUnit) {
  Hospedagem h;
  semear(h, sqlAluno({}));
  // Ages in seconds, set on either side of each window's edge. 7170 is thirty seconds short of two
  // hours and 86340 a minute short of a day, which leaves the test time to run before they age
  // out; 7200 and 86400 are already at the limit and must stay out.
  const std::vector<std::pair<int, long>> ocorrencias{{1, 60}, {2, 150}, {3, 7170}, {4, 7200}, {5, 86340}, {6, 86400},
                                                      {7, -3600}};
  for (const auto& [id, segundos] : ocorrencias) semear(h, sqlOcorrencia({.id = id, .cadastro = haSegundos(segundos)}));
  struct Caso {
    const char *tipo, *tempo;
    std::size_t linhas;
  };
  // Each case takes the occurrences up to a point (and the one ahead of the clock).
  const Caso casos[] = {{"MINUTO", "2", 2}, {"HORA", "2", 4}, {"DIA", "1", 6}, {"DIA", "2", 7}};
  // With MINUTO 2, for example, the window is 120 seconds: the occurrence of 60 enters, the one of
  // 150 does not, and the future one makes the count 2. HORA 2 adds those of 150 and 7170, giving
  // 4.
  for (const Caso& c : casos) {
    const HttpResult r = h.post("IsCoolOco", corpoJanela(c.tipo, c.tempo, "7"));
    ASSERT_EQ(r.status, 200) << c.tipo << r.body;
    EXPECT_EQ(json::parse(r.body).items().size(), c.linhas) << c.tipo << " " << c.tempo;
  }
  // An unknown unit of six letters, as long as MINUTO, is not refused as bad input: it gets the
  // same 404 as a window without rows.
  EXPECT_EQ(h.post("IsCoolOco", corpoJanela("QUINZE", "2", "7")).status, 404);
  EXPECT_EQ(h.post("IsCoolOco", corpoJanela("SEGUNDO", "2", "7")).status, 400);  // seven characters
  EXPECT_EQ(h.post("IsCoolOco", corpoJanela("HORA", "1", "1234")).status, 404);  // the other school
}

TEST(JXIsCool, OnlyTheActivitiesOfAConfirmedRecordWithoutLeaveAreGroups) {
  Hospedagem h;
  // The codes run against the alphabet, so BALLET coming first in the answer shows that the rows
  // are not ordered by code.
  semear(h, {"insert into atividade (codigo, descricao) values (1, 'XADREZ')",
             "insert into atividade (codigo, descricao) values (2, 'BALLET')"});
  semear(h, sqlAluno({.codigo = 201, .confirmado = "S", .atividades = {1, 2}}));
  // Students 202 and 203 each miss one condition, the confirmation or the absence of leave, and
  // both have activity 1, so a 404 for them cannot come from having no activity.
  semear(h, sqlAluno({.codigo = 202, .confirmado = "N", .atividades = {1}}));
  semear(h, sqlAluno({.codigo = 203, .confirmado = "S", .afastamento = "2020-02-01", .atividades = {1}}));
  HttpResult r = h.post("IsCoolGrupos", R"({"ESCOLA":"7","STUDENT_IDENTIFIER":"201"})");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.items().size(), 2u) << r.body;  // no row for the class
  EXPECT_EQ(membro(lista[0], "GROUP_TITLE"), "BALLET");
  EXPECT_EQ(membro(lista[1], "GROUP_TITLE"), "XADREZ");
  EXPECT_EQ(membro(lista[0], "GROUP_TYPE"), "GROUP");
  for (const char* aluno : {"202", "203"})
    EXPECT_EQ(h.post("IsCoolGrupos", std::string(R"({"ESCOLA":"7","STUDENT_IDENTIFIER":")") + aluno + "\"}").status,
              404)
        << aluno;
}

TEST(JXIsCool, TheStaffOfTheSchoolNamedWithTheDefaultWindow) {
  Hospedagem h;
  semear(h, sqlFuncionario({.codigo = 301, .nome = "SEM ACESSO", .acessos = {}}), Banco::Segundo);
  // With no staff to tell, this feed answers an empty list, where the students' groups,
  // occurrences and bank slips answer 404.
  EXPECT_EQ(h.post("IsCoolFuncionarios", corpoJanela("DIA", "400", "7")).body, "[]");
  const HttpResult r = h.post("IsCoolFuncionarios", corpoJanela("DIA", "400", "1234"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(valores(r, "FULL_NAME"), (std::set<std::string>{"SEM ACESSO"}));
  // A window of zero days leaves out even the employee that 400 days bring.
  EXPECT_EQ(h.post("IsCoolFuncionarios", corpoJanela("DIA", "0", "1234")).body, "[]");
}

TEST(JXIsCool, TheSchoolKeyEndsTheCallFirstAndTheFeedsFailuresNameTheSchool) {
  Hospedagem h;
  // The REST layer answers (and logs) what ends the call before the feed.
  for (const char* corpo : {R"({"TIME_TYPE":"DIA","TIME":"1"})", R"({"ESCOLA":"sete","TIME_TYPE":"DIA","TIME":"1"})"}) {
    const HttpResult r = h.post("IsCoolAlunos", corpo);
    EXPECT_EQ(r.status, 500) << corpo;
    EXPECT_NE(json::parse(r.body).find("error"), nullptr) << r.body;
  }
  // This has to be checked before the cases below, whose failures do write feed names to the
  // hosting's log.
  EXPECT_EQ(h.logHospedagem().find("IsCool"), std::string::npos);
  // Copied after the refused calls above, so that the comparison further down covers only the
  // failures of the feeds themselves.
  const std::string logLocal = h.logLocal();

  struct Caso {
    const char *feed, *corpo, *linha;
  };
  // Each expected text is only the start of a log entry: school, feed, then the message's opening
  // words. The school must be valid in every body, or the call would end with the 500 tested
  // above.
  const Caso casos[] = {
      {"IsCoolAlunos", R"({"ESCOLA":"7","TIME_TYPE":"DIA"})", "7: IsCoolAlunos [Chave \"TIME\""},
      {"IsCoolGrupos", R"({"ESCOLA":"1234"})", "1234: IsCoolGrupos [Chave \"STUDENT_IDENTIFIER\""},
      {"IsCoolFuncionarios", R"({"ESCOLA":"7","TIME_TYPE":"DIA","TIME":"um"})", "7: IsCoolFuncionarios [O valor"},
      {"IsCoolOco", R"({"ESCOLA":"7","TIME":"1"})", "7: IsCoolOco [Chave \"TIME_TYPE\""},
      {"IsCoolBoleto", R"({"ESCOLA":"7","TIME_TYPE":"DIA"})", "7: IsCoolBoleto [Chave \"TIME\""},
  };
  for (const Caso& c : casos) {
    const HttpResult r = h.post(c.feed, c.corpo);
    EXPECT_EQ(r.status, 400) << c.feed << r.body;
    EXPECT_NE(json::parse(r.body).find("message"), nullptr) << r.body;
    EXPECT_NE(h.logHospedagem().find(c.linha), std::string::npos) << h.logHospedagem();
  }
  EXPECT_EQ(h.logLocal(), logLocal);  // the module's log is untouched by the feeds' own failures

  // A school that dados.ini does not name: the connect fails, answered on each feed's road.
  h.dados({{"007", Banco::Escola}});
  const HttpResult staff = h.post("IsCoolFuncionarios", corpoJanela("DIA", "1", "1234"));
  EXPECT_EQ(staff.status, 400) << staff.body;
  EXPECT_NE(h.logHospedagem().find("1234: IsCoolFuncionarios ["), std::string::npos) << h.logHospedagem();
  // The students' feed reports the failed connect inside an array, in the "error" of its first
  // element, and names the query there; the staff feed leaves its entry in the hosting's log.
  const HttpResult alunos = h.post("IsCoolAlunos", corpoJanela("DIA", "1", "1234"));
  EXPECT_EQ(alunos.status, 400) << alunos.body;
  EXPECT_NE(membro(json::parse(alunos.body)[0], "error").find("[qryIsCoolAlunos]"), std::string::npos) << alunos.body;
}

TEST(JXIsCool, TheBankSlipsOfTheSchoolNamedComeFromLorvan1) {
  const std::optional<db::ConnectionParams> mysql = lorvan1();
  if (!mysql) GTEST_SKIP() << db::testing::kNoMySqlServer;
  // lorvan1 as deploy.ini would give it, through the variables that override it.
  ::setenv("APIT8_MYSQL_LORVAN1_SERVER", mysql->server.c_str(), 1);
  ::setenv("APIT8_MYSQL_LORVAN1_PORT", std::to_string(mysql->port).c_str(), 1);
  ::setenv("APIT8_MYSQL_LORVAN1_DATABASE", mysql->database.c_str(), 1);
  ::setenv("APIT8_MYSQL_LORVAN1_USER", mysql->user.c_str(), 1);
  ::setenv("APIT8_MYSQL_LORVAN1_PASSWORD", mysql->password.c_str(), 1);
  // A school number set apart for this test lets the delete below remove its slips without
  // touching other schools' rows in the shared table.
  const int escola = escolaDoTeste() + 2;
  const std::string limpar = "delete from BoletoBancario where Escola = " + std::to_string(escola);
  // Clears what an interrupted run may have left: a failed ASSERT returns before the delete at the
  // end of the test.
  db::testing::execOutside(*mysql, limpar);
  // Due in three and in four days: a window of three days must bring the first and leave out the
  // second.
  boleto(*mysql, escola, {.matricula = 201, .vencimento = hojeMais(3).texto});
  boleto(*mysql, escola, {.matricula = 202, .vencimento = hojeMais(4).texto});

  Hospedagem h;
  const std::string e = std::to_string(escola);
  const HttpResult r = h.post("IsCoolBoleto", corpoJanela("DIA", "3", e));
  // The values are compared as a set, so neither the order of the rows nor a repeated one would be
  // noticed here.
  EXPECT_EQ(valores(r, "STUDENT_IDENTIFIER"), (std::set<std::string>{"201"})) << r.body;
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(membro(json::parse(r.body)[0], "MESSAGE").find("do boleto de MARIA DA SILVA com vencimento em " +
                                                          hojeMais(3).texto + ". caso"),
            std::string::npos);
  // The same number counted in hours does not reach the slip due in three days.
  EXPECT_EQ(h.post("IsCoolBoleto", corpoJanela("HORA", "3", e)).status, 404);
  EXPECT_EQ(h.post("IsCoolBoleto", corpoJanela("DIA", "3", "7")).status, 404);  // no slip of school 7
  db::testing::execOutside(*mysql, limpar);
}
