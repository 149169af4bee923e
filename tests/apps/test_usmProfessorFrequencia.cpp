// Attendance through apit8-host on a fresh school database: the class roster of a day (timetable
// versions, excused and withdrawn students, students of the same name, schools that work by
// courses), the flat roster by employee and lesson range, and attendance entry with its absence
// occurrences, the switches that turn them off, and a batch that fails half-way.
#include <gtest/gtest.h>

#include <regex>

#include "ProfessorTestSupport.h"
#include "platform/format/Encoding.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::professor;

namespace {

// The user number goes into request bodies, while the flat roster and the timetable tables take
// the employee number. SQL texts, paths and bodies below write 20, 21, 31 and 50 out as literals,
// so a value changed here must be changed there as well.
constexpr int kUsuario = 20;
constexpr int kFuncionario = 21;
constexpr int kOutroFuncionario = 31;  // teaches MAT only
constexpr int kFalta = 50;              // the absence occurrence type

// The day of most tests and the day after, when lesson 1 has a new timetable version.
std::string dia() { return dataDoAno(3, 10); }
std::string diaSeguinte() { return dataDoAno(3, 11); }

// A timetable slot with its subject on the weekdays of both days.
Aula slot(const std::string& datai, int aula, const std::string& horai, const std::string& horaf,
          const std::string& disciplina) {
  // Only the weekdays of the two test days are filled, computed from the dates because they fall
  // on other weekdays each year.
  Aula a;
  a.datai = datai, a.aula = aula, a.horai = horai, a.horaf = horaf;
  // diaDaSemana counts from 1 and disc from 0, so weekday 1 is stored at index 0. Both days get
  // the same subject, which leaves the start date of a version as the only thing that tells them
  // apart.
  for (const std::string& d : {dia(), diaSeguinte()}) a.disc.at(diaDaSemana(d) - 1) = disciplina;
  return a;
}

// Course 1 "5ANO" class A. Subjects 1 POR, 2 MAT, 3 FRE ("FREQUÊNCIA"). Timetable: lesson 1 POR
// from 1 January (MAT from the day after `dia`), lesson 2 MAT, lesson 3 FRE from 1 January and
// again, at another time, from 1 February. Students 101 and 106 share a name; 102 has one word;
// 103 is excused from POR, 105 excused by the teacher, 104 withdrawn.
void semear(EscolaDeTeste& e) {
  Professor p;
  p.usuario = kUsuario, p.funcionario = kFuncionario;
  e.professor(p);
  Professor outro;
  outro.usuario = 30, outro.funcionario = kOutroFuncionario, outro.nome = "OUTRO PROFESSOR",
  outro.email = "outro@escola.example";
  e.professor(outro);
  e.curso({.id = 1});
  // A second course, needed by the test of schools that work by courses for a student enrolled
  // elsewhere.
  e.curso({.id = 2, .codigo = "OUTRO", .descricao = "Outro curso"});
  e.disciplina({.id = 1, .codigo = "POR", .descricao = "LÍNGUA PORTUGUESA"});
  e.disciplina({.id = 2, .codigo = "MAT", .descricao = "MATEMÁTICA"});
  e.disciplina({.id = 3, .codigo = "FRE", .descricao = "FREQUÊNCIA"});
  e.formula(1, 1, -1);
  e.cursoDisciplina({.id = 1, .idCurso = 1, .disciplina = "POR", .idDisciplina = 1});
  e.cursoDisciplina({.id = 2, .idCurso = 1, .disciplina = "MAT", .idDisciplina = 2});
  e.cursoDisciplina({.id = 3, .idCurso = 1, .disciplina = "FRE", .idDisciplina = 3});
  // The main teacher gets POR and FRE but not MAT, so lesson 2 must stay out of this teacher's
  // rosters and appear in those of the other employee.
  e.atribuirDisciplina(kFuncionario, 1);
  e.atribuirDisciplina(kFuncionario, 3);
  e.atribuirDisciplina(kOutroFuncionario, 2);

  e.aluno(101, "BRUNO ALVES LIMA");
  // In lower case on purpose of the tests: it sorts after the upper-case names in the roster and
  // must come out as "Carla" in an occurrence text.
  e.aluno(102, "carla");
  e.aluno(103, "DAVI NUNES");
  e.aluno(104, "ELISA ROCHA");
  e.aluno(105, "FABIO REIS");
  e.aluno(106, "BRUNO ALVES LIMA");
  for (int a : {101, 102, 103, 105, 106}) e.matricula({.aluno = a});
  // Withdrawn on 1 February, before both test days, so this student must not appear in their
  // rosters.
  e.matricula({.aluno = 104, .dtafastamento = dataDoAno(2, 1)});
  // The two excuses are stored differently: this one by subject code for the student, the next by
  // employee and subject number. Each covers POR alone, so 103 and 105 are still listed for lesson
  // 3.
  e.exec("insert into alunodispensa (matricula, ano, disciplina) values (103, '" + anoAtual() + "', 'POR')");
  e.exec("insert into funcionarioalunodispensa (idfuncionario, ano, idaluno, iddisciplina) values (21, '" +
         anoAtual() + "', 105, 1)");

  // For lesson 3 both versions have begun by 10 March and the later one, with 09:15, must win. For
  // lesson 1 the MAT version begins on 11 March, so on the 10th POR is still in force.
  const std::string jan = dataDoAno(1, 1), fev = dataDoAno(2, 1);
  e.aula(slot(jan, 1, "07:30:00", "08:20:00", "POR"));
  e.aula(slot(diaSeguinte(), 1, "07:30:00", "08:20:00", "MAT"));
  e.aula(slot(jan, 2, "08:20:00", "09:10:00", "MAT"));
  e.aula(slot(jan, 3, "09:10:00", "10:00:00", "FRE"));
  e.aula(slot(fev, 3, "09:15:00", "10:05:00", "FRE"));

  // Absences become occurrences through two rows: the occurrence type, and setting 22 that holds
  // its code. The tests below switch the feature off by changing the setting.
  e.exec("insert into ocorrencia (codigo, descricao, revisar, positivo, tipo) values (50, 'FALTA', 'N', 'N', 'D')");
  e.exec("insert into conf (id, chave, valor) values (22, 'Ocorrência de falta', '50')");
}

// Builds a lesson as the roster replies it, with numbers written as text. The subject number
// indexes the names, so it must be 1 to 3; entry 0 is a filler.
std::string aula(int n, const std::string& hi, const std::string& hf, int tipo, int idd) {
  static const char* const nomes[] = {"", "LÍNGUA PORTUGUESA", "MATEMÁTICA", "FREQUÊNCIA"};
  return R"({"AULA":")" + std::to_string(n) + R"(","HORAI":")" + hi + R"(","HORAF":")" + hf + R"(","TIPO":")" +
         std::to_string(tipo) + R"(","IDDISCIPLINA":")" + std::to_string(idd) + R"(","DDISCIPLINA":")" + nomes[idd] +
         R"("})";
}

// Here CODIGO is a JSON number, unlike the numbers within a lesson, which are texts.
std::string aluno(int codigo, const std::string& nome, const std::vector<std::string>& aulas) {
  std::string s = R"({"CODIGO":)" + std::to_string(codigo) + R"(,"DESCRICAO":")" + nome + R"(","AULAS":[)";
  for (std::size_t i = 0; i < aulas.size(); ++i) s += (i ? "," : "") + aulas[i];
  return s + "]}";
}

// Parsing and writing again puts the reply and the expected text in one form, so a difference in
// escaping alone does not fail a comparison.
std::string plain(const std::string& body) { return json::writePlain(json::parse(body)); }

std::string turmaAula(const std::string& data, const std::string& turma = "A") {
  return R"({"data":")" + data + R"(","usuario":"20","idcurso":"1","turma":")" + turma + R"("})";
}

// The defaults describe an absence, type "2", of student 101 in lesson 1, so an empty initialiser
// is already a full record. Type "1" is a presence. The code and the type are texts so that a test
// can send something that is no number.
struct Marca {
  std::string codigo = "101";
  int aula = 1;
  int disciplina = 1;
  std::string tipo = "2";
  std::string descricao = "BRUNO ALVES LIMA";
  std::string ddisciplina = "LÍNGUA PORTUGUESA";
  std::string data = dia();
};

// Sends each value as text, including the numbers, with the user and course fixed to those of the
// seed.
std::string marca(const Marca& m) {
  json::Value o = json::Value::object();
  o.add("codigo", m.codigo);
  o.add("idcurso", "1");
  o.add("turma", "A");
  o.add("aula", std::to_string(m.aula));
  o.add("iddisciplina", std::to_string(m.disciplina));
  o.add("tipo", m.tipo);
  o.add("usuario", std::to_string(kUsuario));
  o.add("data", m.data);
  o.add("descricao", m.descricao);
  o.add("ddisciplina", m.ddisciplina);
  return json::writePlain(o);
}

std::string lista(const std::vector<Marca>& marcas) {
  std::string s = "[";
  for (std::size_t i = 0; i < marcas.size(); ++i) s += (i ? "," : "") + marca(marcas[i]);
  return s + "]";
}

// A missing key gives a visible marker instead of a null dereference, so the failed check names
// the key.
std::string texto(const json::Value& o, const char* chave) {
  const json::Value* v = o.find(chave);
  return v ? v->asText() : "<missing " + std::string(chave) + ">";
}

// Reads the stored mark for the main test day only. The tests expect empty text where no mark
// exists.
std::string tipoDe(EscolaDeTeste& e, int codigo, int aula, int disciplina) {
  return e.scalar("select tipo from frequencia where codigo = " + std::to_string(codigo) + " and aula = " +
                  std::to_string(aula) + " and id_disciplina = " + std::to_string(disciplina) + " and data = '" +
                  dia() + "'");
}

class Frequencia : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so marks and settings changed in one do not
  // reach the next.
  void SetUp() override { semear(escola); }
  EscolaDeTeste escola;
};

}  // namespace

TEST_F(Frequencia, TheRosterOfADayFollowsTheTimetableVersionInForceAndTheTeachersSubjects) {
  // A mark already stored for 102, to show that the roster returns it: TIPO is 2 for that lesson,
  // and 1 where nothing has been recorded.
  escola.exec("insert into frequencia (codigo, aula, id_disciplina, data, tipo) values (102, 1, 1, '" + dia() + "', 2)");
  HttpResult r = escola.post("TurmaAula", turmaAula(dia()));
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string por = aula(1, "07:30:00", "08:20:00", 1, 1);
  const std::string fre = aula(3, "09:15:00", "10:05:00", 1, 3);
  // The order is by name, with 101 before 106 where the names are equal, so the two namesakes stay
  // separate entries. The excused students have lesson 3 alone, and 104 is absent.
  EXPECT_EQ(plain(r.body),
            json::writePlain(json::parse(
                "[" + aluno(101, "BRUNO ALVES LIMA", {por, fre}) + "," + aluno(106, "BRUNO ALVES LIMA", {por, fre}) +
                "," + aluno(103, "DAVI NUNES", {fre}) + "," + aluno(105, "FABIO REIS", {fre}) + "," +
                aluno(102, "carla", {aula(1, "07:30:00", "08:20:00", 2, 1), fre}) + "]")));

  // The day after, lesson 1 is MAT, which this teacher does not teach.
  r = escola.post("TurmaAula", turmaAula(diaSeguinte()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find("\"AULA\":\"1\""), std::string::npos) << r.body;
  // Losing lesson 1 removes no student, since the five still have lesson 3.
  EXPECT_EQ(json::parse(r.body).size(), 5u);
}

TEST_F(Frequencia, RosterFailuresAnswer400AndAnEmptyRosterIsAnEmptyList) {
  // No student is enrolled in class B, which is an empty result and not an error.
  HttpResult r = escola.post("TurmaAula", turmaAula(dia(), "B"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]");

  r = escola.post("TurmaAula", R"({"data":"2024-03-10","usuario":"20","idcurso":"1"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(json::parse(r.body).find("message")->asText().find("\"turma\""), std::string::npos) << r.body;
  // Read day first, 31 would be the month, so the date is refused.
  r = escola.post("TurmaAula", turmaAula("10/31/2024"));
  EXPECT_EQ(r.status, 400) << r.body;
  // An array around a valid object gets 500, unlike the missing key and the bad date above, which
  // are answered 400.
  EXPECT_EQ(escola.post("TurmaAula", "[" + turmaAula(dia()) + "]").status, 500);

  // The helper takes texts only, so the slot is stored first and its end time set to NULL by the
  // update that follows.
  escola.aula(slot(dataDoAno(1, 1), 4, "10:05:00", "", "FRE"));
  escola.exec("update gradeaulas set horaf = null where aula = 4");
  r = escola.post("TurmaAula", turmaAula(dia()));
  EXPECT_EQ(r.status, 400);
  const std::string mensagem = json::parse(r.body).find("message")->asText();
  // One lesson without an end time fails the whole roster, and the message names the column. The
  // same text must be found in the log.
  EXPECT_NE(mensagem.find("HORAF"), std::string::npos) << mensagem;
  EXPECT_NE(escola.logText().find(mensagem), std::string::npos);
}

TEST_F(Frequencia, SchoolsThatWorkByCoursesListTheWholeCourseForTheTeachersDatedLessons) {
  // Turns the school into one that works by courses. The roster then comes from the teacher's
  // dated lesson inserted next, at 13:00, and not from the weekly timetable, which would give
  // 07:30.
  escola.tipoCliente("2");
  escola.exec("insert into funcionarioaula (idfuncionario, idcurso, iddisciplina, data, aula, horai, horaf) values "
              "(21, 1, 1, '" + dia() + "', 1, '13:00:00', '13:50:00')");
  escola.aluno(107, "GUSTAVO DA TURMA B");
  escola.matricula({.aluno = 107, .turma = "B"});
  escola.aluno(108, "HELENA DE OUTRO CURSO");
  escola.matricula({.aluno = 108, .idCurso = 2, .curso = "OUTRO"});
  // Student 108 is enrolled in course 2; this row ties the student to subject 1 of course 1, and
  // the student is expected in the list.
  escola.exec("insert into alunocursodisciplina (codigo, idcurso, id_disciplina) values (108, 1, 1)");
  escola.aluno(109, "IGOR RENOVADO");
  escola.matricula({.aluno = 109});
  // The pair 109 and 110 differs in rretorno: with 1 the student is left out, with -1 the student
  // stays.
  escola.exec("insert into fx_sprenovado (codigo, rretorno) values (109, 1)");
  escola.aluno(110, "JULIA MENOS UM");
  escola.matricula({.aluno = 110});
  escola.exec("insert into fx_sprenovado (codigo, rretorno) values (110, -1)");
  escola.aluno(111, "KARINA FORMADA");
  escola.matricula({.aluno = 111});
  // A graduation date of 5 January, before the lesson, takes 111 out of the list.
  escola.exec("update aluno set datacolacaodegrau = '" + dataDoAno(1, 5) + "' where codigo = 111");
  // The list needs an active row here: 102 has one marked 'N' and is left out, and 106, otherwise
  // like 101, has none and is left out too.
  for (const auto& [codigo, ativo] : std::vector<std::pair<int, const char*>>{
           {101, "S"}, {102, "N"}, {107, "S"}, {108, "S"}, {109, "S"}, {110, "S"}, {111, "S"}})
    escola.exec("insert into fx_alunodisciplina (matricula, ano, id_curso, id_cursodisciplina, disciplina, ativo) "
                "values (" + std::to_string(codigo) + ", '" + anoAtual() + "', 1, 1, 'POR', '" + ativo + "')");

  HttpResult r = escola.post("TurmaAula", turmaAula(dia(), "Z"));  // the class plays no part
  ASSERT_EQ(r.status, 200) << r.body;
  // The times come back as hours and minutes in this mode, although they were stored with seconds.
  const std::string tarde = aula(1, "13:00", "13:50", 1, 1);
  EXPECT_EQ(plain(r.body),
            json::writePlain(json::parse("[" + aluno(101, "BRUNO ALVES LIMA", {tarde}) + "," +
                                         aluno(107, "GUSTAVO DA TURMA B", {tarde}) + "," +
                                         aluno(108, "HELENA DE OUTRO CURSO", {tarde}) + "," +
                                         aluno(110, "JULIA MENOS UM", {tarde}) + "]")));
}

TEST_F(Frequencia, TheFlatRosterIsNarrowedByEmployeeLessonRangeAndSubject) {
  // Reduces each row to code/lesson/type/subject. A failed request gives its status as the single
  // element, so a caller can compare it in the same way. The photo must be the last member of a
  // row, and empty.
  auto linhas = [&](const std::string& path) {
    HttpResult r = escola.get(path);
    if (r.status != 200) return std::vector<std::string>{std::to_string(r.status)};
    std::vector<std::string> out;
    const json::Value l = json::parse(r.body);
    for (const json::Value& v : l.items()) {
      EXPECT_EQ(v.members().back().name, "FOTO");
      EXPECT_EQ(texto(v, "FOTO"), "");
      out.push_back(texto(v, "CODIGO") + "/" + texto(v, "AULA") + "/" + texto(v, "TIPO") + "/" +
                    texto(v, "IDDISCIPLINA"));
    }
    return out;
  };
  // The segments that follow are first lesson, last lesson, employee and subject. An empty one
  // leaves out that limit, except for the employee.
  const std::string base = "getTurmaAula/" + dia() + "/1/A/";
  EXPECT_EQ(linhas(base + "1/1/21/1"), (std::vector<std::string>{"101/1/1/1", "106/1/1/1", "102/1/1/1"}));
  // The range covers lessons 2 and 3, but employee 21 does not teach MAT, so only lesson 3 is
  // listed. The students excused from POR come back here.
  EXPECT_EQ(linhas(base + "2/3/21/"), (std::vector<std::string>{"101/3/1/3", "106/3/1/3", "103/3/1/3", "105/3/1/3",
                                                                  "102/3/1/3"}));
  EXPECT_EQ(linhas(base + "//21/3").size(), 5u);
  EXPECT_EQ(linhas(base + "///").size(), 0u);  // no employee: nobody's lessons
  // The other employee teaches MAT, lesson 2.
  EXPECT_EQ(linhas(base + "//31/"), (std::vector<std::string>{"101/2/1/2", "106/2/1/2", "103/2/1/2", "105/2/1/2",
                                                                "102/2/1/2"}));
  // A lesson that is not a number fails while the path is read, which gives 500.
  EXPECT_EQ(linhas(base + "um/3/21/1"), (std::vector<std::string>{"500"}));
}

TEST_F(Frequencia, AbsencesRecordOneOccurrenceEachAndPresencesRemoveThem) {
  // Five records that must yield three occurrences: 101, 102 and 106. The third record repeats the
  // first with the name in another letter case, and type "3" for 105 stores a mark without an
  // occurrence.
  HttpResult r = escola.post(
      "Frequencia2",
      lista({{},
             {.codigo = "102", .aula = 3, .disciplina = 3, .descricao = "carla", .ddisciplina = " Frequência "},
             {.descricao = "Bruno Alves Lima"},  // the same absence again: already recorded
             {.codigo = "106", .descricao = "   "},
             {.codigo = "105", .aula = 3, .disciplina = 3, .tipo = "3"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value resposta = json::parse(r.body);
  EXPECT_EQ(texto(resposta, "errorMessage"), "");
  EXPECT_EQ(resposta.find("totalCount")->numberText(), "3");
  const json::Value& data = *resposta.find("data");
  ASSERT_EQ(data.size(), 3u) << r.body;
  // The text takes the first and last words of the name, so "BRUNO ALVES LIMA" becomes "Bruno
  // Lima", and the subject in lower case.
  EXPECT_EQ(texto(data[0], "Detalhe"), "Bruno Lima, não esteve presente na aula de língua portuguesa.");
  // The subject was sent as " Frequência ": it is recognised despite the blanks and the letter
  // case, and the part about the lesson is left out.
  EXPECT_EQ(texto(data[1], "Detalhe"), "Carla, não esteve presente.");
  // A name made of blanks is replaced by the student's code.
  EXPECT_EQ(texto(data[2], "Detalhe"), "106, não esteve presente na aula de língua portuguesa.");
  const json::Value& a = data[0];
  std::vector<std::string> chaves;
  for (const json::Member& m : a.members()) chaves.push_back(m.name);
  // Compares the names in sequence, so a key added, dropped or moved fails here.
  EXPECT_EQ(chaves, (std::vector<std::string>{"Escola", "Codigo", "Aluno", "Descricao", "Detalhe", "Data", "Hora",
                                              "Positivo", "Relator", "Telefone", "Email", "DtCadastro", "Publica"}));
  EXPECT_EQ(texto(a, "Escola"), "1");
  EXPECT_EQ(texto(a, "Aluno"), "101");
  EXPECT_EQ(texto(a, "Descricao"), "FALTA");
  EXPECT_EQ(texto(a, "Data"), dia());
  EXPECT_TRUE(std::regex_match(texto(a, "Hora"), std::regex(R"(\d\d:\d\d:\d\d)"))) << texto(a, "Hora");
  EXPECT_EQ(texto(a, "Positivo"), "N");
  EXPECT_EQ(texto(a, "Relator"), "ANA PAULA SOUZA");
  EXPECT_TRUE(std::regex_match(texto(a, "DtCadastro"), std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")))
      << texto(a, "DtCadastro");
  EXPECT_EQ(texto(a, "Publica"), "S");

  EXPECT_EQ(tipoDe(escola, 101, 1, 1), "2");
  EXPECT_EQ(tipoDe(escola, 102, 3, 3), "2");
  EXPECT_EQ(tipoDe(escola, 106, 1, 1), "2");
  // The mark is kept although no occurrence was made for it.
  EXPECT_EQ(tipoDe(escola, 105, 3, 3), "3");
  EXPECT_EQ(escola.scalar("select count(*) from alunoocorrencia where ocorrencia = 50 and status = 'I' and data = '" +
                          dia() + "' and web = 'S' and usuario = 20"),
            "3");
  // Codigo in the reply is the id of the stored occurrence, and the lesson number is kept in
  // idaula.
  EXPECT_EQ(escola.scalar("select idaula from alunoocorrencia where id = " + texto(data[1], "Codigo")), "3");
  EXPECT_EQ(texto(data[0], "Codigo"), escola.scalar("select id from alunoocorrencia where matricula = 101"));

  // The app's copy knows the first one by its own key.
  escola.exec("update alunoocorrencia set idweb = 77 where matricula = 101");
  r = escola.post("Frequencia2", lista({{.tipo = "1"}, {.codigo = "102", .aula = 3, .disciplina = 3, .tipo = "1"}}));
  ASSERT_EQ(r.status, 200) << r.body;
  // Both absences are withdrawn, but only 101 has an idweb, so the reply lists that key alone and
  // counts 1.
  EXPECT_EQ(r.body, R"({"totalCount":1,"data":[{"id":77}],"errorMessage":""})");
  // Removal keeps the row: its status becomes 'E' and dtweb is filled in. That is why both rows
  // are still counted here.
  EXPECT_EQ(escola.scalar("select count(*) from alunoocorrencia where status = 'E' and dtweb is not null"), "2");
  // The absence of 106 was not part of the second batch and stays as it was.
  EXPECT_EQ(escola.scalar("select list(matricula) from alunoocorrencia where status = 'I'"), "106");
  EXPECT_EQ(tipoDe(escola, 101, 1, 1), "1");

  // Absent again: a new occurrence, since the removed one no longer counts.
  r = escola.post("Frequencia2", lista({{}}));
  EXPECT_EQ(json::parse(r.body).find("totalCount")->numberText(), "1") << r.body;
}

TEST_F(Frequencia, WithoutAnAbsenceTypeOrForSchoolsByCoursesOnlyTheMarkIsRecorded) {
  struct Case {
    std::string nome;
    std::string sql;
  };
  // The first five cases leave setting 22 without a usable type: no row, blank, NULL, no number,
  // or a code that does not exist. The last keeps the setting and changes the kind of school
  // instead.
  const Case cases[] = {
      {"no setting", "delete from conf where id = 22"},
      {"blank setting", "update conf set valor = '' where id = 22"},
      {"NULL setting", "update conf set valor = null where id = 22"},
      {"a label", "update conf set valor = 'Falta' where id = 22"},
      {"no such type", "update conf set valor = '999' where id = 22"},
      {"schools by courses", "update conf set valor = '2' where id = 1"},
  };
  for (const Case& c : cases) {
    // The cases share one database, so marks, setting and school type are put back before the
    // statement of the case runs. The setting needs an insert as well as an update, since the
    // first case deletes its row.
    escola.exec("delete from frequencia");
    escola.exec("update or insert into conf (id, chave, valor) values (22, 'Ocorrência de falta', '50')");
    escola.tipoCliente("1");
    escola.exec(c.sql);
    HttpResult r = escola.post("Frequencia2", lista({{}}));
    EXPECT_EQ(r.status, 200) << c.nome;
    EXPECT_EQ(r.body, R"({"totalCount":0,"data":[],"errorMessage":""})") << c.nome;
    EXPECT_EQ(tipoDe(escola, 101, 1, 1), "2") << c.nome;
  }
  // Checked once after the loop: occurrences are not deleted between cases, so one made by any of
  // them would still be here.
  EXPECT_EQ(escola.scalar("select count(*) from alunoocorrencia"), "0");
}

TEST_F(Frequencia, AFailingThirdRecordLeavesTheFirstTwoStoredAndSaysSo) {
  struct Case {
    std::string terceiro;
    std::string mensagem;
    std::string marcaDoTerceiro;  // the failing record's own mark ("" none)
  };
  // The first two records fail on their own values, a code that is no number and a day that does
  // not exist.
  const Case cases[] = {
      {marca({.codigo = "abc"}), "abc", ""},
      {marca({.codigo = "103", .data = "30/02/2024"}), "30/02/2024", ""},
      // The mark is committed before its occurrence is made; the occurrence needs the name.
      {R"({"codigo":"103","idcurso":"1","turma":"A","aula":"3","iddisciplina":"3","tipo":"2","usuario":"20","data":")" +
           dia() + R"("})",
       "\"descricao\"", "2"},
  };
  for (const Case& c : cases) {
    // Both tables are emptied: an occurrence left from the case before would count as already
    // recorded and lower totalCount.
    escola.exec("delete from frequencia");
    escola.exec("delete from alunoocorrencia");
    // The fourth record is valid, so its missing mark below proves that the batch stops at the
    // third.
    HttpResult r = escola.post("Frequencia2", "[" + marca({}) + "," + marca({.codigo = "102"}) + "," + c.terceiro + "," +
                                                  marca({.codigo = "105", .aula = 3, .disciplina = 3}) + "]");
    ASSERT_EQ(r.status, 200) << c.terceiro;
    const json::Value resposta = json::parse(r.body);
    // The count is of occurrences, not marks: it is 2 even in the case where the third record's
    // mark was stored.
    EXPECT_EQ(resposta.find("totalCount")->numberText(), "2") << r.body;
    ASSERT_EQ(resposta.find("data")->size(), 2u) << r.body;
    const std::string mensagem = texto(resposta, "errorMessage");
    EXPECT_NE(mensagem.find(c.mensagem), std::string::npos) << r.body;
    // The log is held in Windows-1252 and the reply in UTF-8, so the log is converted before the
    // search.
    EXPECT_NE(format::Cp1252ToUtf8(escola.logText()).find(mensagem), std::string::npos) << mensagem;
    EXPECT_EQ(tipoDe(escola, 101, 1, 1), "2");
    EXPECT_EQ(tipoDe(escola, 102, 1, 1), "2");
    EXPECT_EQ(tipoDe(escola, 103, 3, 3), c.marcaDoTerceiro);
    EXPECT_EQ(tipoDe(escola, 105, 3, 3), "");
    // The inner select fixes the order by id, so the list shows the occurrences in the order they
    // were made.
    EXPECT_EQ(escola.scalar("select list(matricula) from (select matricula from alunoocorrencia order by id)"),
              "101,102");
  }
}

TEST_F(Frequencia, AnEmptyBatchAndTheOlderEntry) {
  HttpResult r = escola.post("Frequencia2", "[]");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"totalCount":0,"data":[],"errorMessage":""})");

  // This entry takes other keys than Frequencia2: upper-case names and a day-first date in DATA2.
  // The blanks around the type are accepted.
  const std::string antiga =
      R"({"CODIGO":"101","DATA2":"10/03/2024","AULA":"1","IDCURSO":"1","IDDISCIPLINA":"1","TIPO":" 2 ",)"
      R"("USUARIO":"20","TURMA":"A","WEB":"S"})";
  r = escola.post("Frequencia", "[" + antiga + "," + antiga + "]");
  EXPECT_EQ(r.status, 200);
  // One reply for the whole array, although two records were sent.
  EXPECT_EQ(r.body, R"([{"RETORNO":"S"}])");
  r = escola.post("Frequencia", R"([{"CODIGO":"101"}])");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("DATA2"), std::string::npos) << r.body;
  // Neither the accepted pair nor the refused record leaves a row in frequencia.
  EXPECT_EQ(escola.scalar("select count(*) from frequencia"), "0");
}
