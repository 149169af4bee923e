// Classes, timetable and student lists through apit8-host, on one seed school that shows the
// filters: the year filter by client type, inactive and ended courses, grouped subjects, excused,
// withdrawn and unconfirmed students, timetable versions and weekday columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "ProfessorTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::professor;

namespace {

constexpr int kUsuario = 20;     // the teacher's login user
constexpr int kFuncionario = 21;  // and employee code
constexpr int kOutro = 31;        // another teacher's employee code

std::string anoAnterior() { return std::to_string(std::stoi(anoAtual()) - 1); }

// Courses: 1 "5ANO" (class A, unit semester), 2 "1EM" (assignment with a blank class; students in
// classes B and C), 3 inactive, 4 ended ten days ago. Subjects: 1 POR, 2 MAT, 3 CIE (grouped).
void semear(EscolaDeTeste& e) {
  Professor p;
  p.usuario = kUsuario, p.funcionario = kFuncionario;
  e.professor(p);
  Professor outro;
  outro.usuario = 30, outro.funcionario = kOutro, outro.email = "outro@escola.example";
  e.professor(outro);

  e.curso({.id = 1, .codigo = "5ANO", .descricao = "5º Ano", .descricaodoc = "5º ANO DO ENSINO FUNDAMENTAL"});
  e.curso({.id = 2, .codigo = "1EM", .descricao = "1ª Série", .turno = "V", .ciclo = "4", .serie = "1",
           .dtinicio = hojeMais(0)});
  e.curso({.id = 3, .codigo = "INAT", .descricao = "Inativo", .ativo = "N"});
  e.curso({.id = 4, .codigo = "ENCER", .descricao = "Encerrado", .dtfim = hojeMais(-10)});
  e.exec("insert into cursoanuidade (id_curso, ano, unidade) values (1, '" + anoAtual() + "', 2)");

  e.disciplina({.id = 1, .codigo = "POR", .descricao = "LÍNGUA PORTUGUESA"});
  e.disciplina({.id = 2, .codigo = "MAT", .descricao = "MATEMÁTICA", .nota = "N"});
  e.disciplina({.id = 3, .codigo = "CIE", .descricao = "CIÊNCIAS", .d1 = "POR"});
  e.formula(1, 1, -1);   // three units
  e.formula(2, -1, -1);  // one unit
  e.formula(3, 1, 1);    // four units

  e.cursoDisciplina({.id = 1, .idCurso = 1, .disciplina = "POR", .idDisciplina = 1, .formula = 1});
  e.cursoDisciplina({.id = 2, .idCurso = 1, .disciplina = "MAT", .idDisciplina = 2, .formula = 2, .notaconceito = "C"});
  e.cursoDisciplina({.id = 3, .idCurso = 1, .disciplina = "CIE", .idDisciplina = 3, .formula = 1});
  e.cursoDisciplina({.id = 4, .idCurso = 1, .disciplina = "POR", .idDisciplina = 1, .ano = anoAnterior(), .formula = 1});
  e.cursoDisciplina({.id = 5, .idCurso = 2, .disciplina = "POR", .idDisciplina = 1, .formula = 3});
  e.cursoDisciplina({.id = 6, .idCurso = 3, .disciplina = "POR", .idDisciplina = 1, .formula = 1});
  e.cursoDisciplina({.id = 7, .idCurso = 4, .disciplina = "POR", .idDisciplina = 1, .formula = 1});

  e.atribuirCurso(kFuncionario, 1, "5ANO", "A");
  e.atribuirCurso(kFuncionario, 1, "5ANO", "C", anoAnterior());
  e.atribuirCurso(kFuncionario, 2, "1EM", "");
  e.atribuirCurso(kFuncionario, 3, "INAT", "A");
  e.atribuirCurso(kFuncionario, 4, "ENCER", "A");
  e.atribuirCurso(kOutro, 1, "5ANO", "A");
  for (int cd : {1, 2, 3, 5, 6, 7}) e.atribuirDisciplina(kFuncionario, cd);
  e.atribuirDisciplina(kFuncionario, 4, anoAnterior());
  e.atribuirDisciplina(kOutro, 1);

  e.aluno(101, "BRUNO ALVES LIMA");
  e.aluno(102, "CARLA DIAS");
  e.aluno(103, "DAVI NUNES");
  e.aluno(104, "ELISA ROCHA");
  e.aluno(105, "FABIO REIS");
  e.aluno(106, "GABI MOTA");
  e.aluno(107, "HUGO LEMOS");
  e.aluno(108, "IARA BRITO");
  e.aluno(109, "JONAS PIRES");
  e.aluno(110, "zélia maria   da COSTA");
  e.aluno(111, "LUCAS FORMADO");
  e.matricula({.aluno = 101, .nro = "1"});
  e.matricula({.aluno = 102, .nro = "002", .confirmado = "N"});
  e.matricula({.aluno = 103, .nro = "000"});
  e.matricula({.aluno = 104, .nro = "004", .dtafastamento = dataDoAno(1, 20)});
  e.matricula({.aluno = 105, .nro = "005"});
  e.matricula({.aluno = 106, .nro = "006"});
  e.matricula({.aluno = 107, .ano = anoAnterior(), .nro = "007"});
  e.matricula({.aluno = 108, .idCurso = 2, .curso = "1EM", .turma = "B", .nro = "001"});
  e.matricula({.aluno = 109, .idCurso = 2, .curso = "1EM", .turma = "C", .nro = "001"});
  e.matricula({.aluno = 110, .nro = "010"});
  e.matricula({.aluno = 111, .nro = "011"});
  e.exec("update aluno set datacolacaodegrau = '" + dataDoAno(1, 5) + "' where codigo = 111");
  e.aluno(112, "MARIA ENCERRADA");
  e.matricula({.aluno = 112, .idCurso = 4, .curso = "ENCER", .nro = "001"});
  e.exec("insert into funcionarioalunodispensa (idfuncionario, ano, idaluno, iddisciplina) values (21, '" +
         anoAtual() + "', 105, 1)");
  e.exec("insert into alunodispensa (matricula, ano, disciplina) values (106, '" + anoAtual() + "', 'POR')");
}

// The rows of an answer, each written back as plain JSON, sorted (for statements whose order is
// the database's).
std::multiset<std::string> linhas(const std::string& body) {
  std::multiset<std::string> out;
  const json::Value lista = json::parse(body);
  for (const json::Value& v : lista.items()) out.insert(json::writePlain(v));
  return out;
}

std::string plain(const std::string& body) { return json::writePlain(json::parse(body)); }

const json::Value* objetoCom(const json::Value& lista, const char* chave, const std::string& valor) {
  for (const json::Value& v : lista.items())
    if (const json::Value* m = v.find(chave); m && m->asText() == valor) return &v;
  return nullptr;
}

class Turmas : public ::testing::Test {
 protected:
  void SetUp() override { semear(escola); }
  EscolaDeTeste escola;
};

}  // namespace

TEST_F(Turmas, GetTurmasListsEnrolledCoursesOfTheYearWithBlankClassesFilled) {
  HttpResult r = escola.get("getTurmas/20");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(linhas(r.body),
            (std::multiset<std::string>{
                R"({"IDCURSO":"1","CURSO":"5ANO","TURMA":"A","DCURSO":"5º ANO DO ENSINO FUNDAMENTAL","TURNO":"MATUTINO","CICLO":"2","SERIE":"5"})",
                R"({"IDCURSO":"2","CURSO":"1EM","TURMA":"B","DCURSO":"1ª Série","TURNO":"VESPERTINO","CICLO":"4","SERIE":"1"})",
                R"({"IDCURSO":"2","CURSO":"1EM","TURMA":"C","DCURSO":"1ª Série","TURNO":"VESPERTINO","CICLO":"4","SERIE":"1"})",
                R"({"IDCURSO":"4","CURSO":"ENCER","TURMA":"A","DCURSO":"Encerrado","TURNO":"MATUTINO","CICLO":"2","SERIE":"5"})",
            }));
  EXPECT_EQ(r.body.find("º"), std::string::npos);  // escaped

  EXPECT_EQ(escola.get("getTurmas/99").status, 404);
  EXPECT_EQ(escola.get("getTurmas/99").body, R"({"result":[""]})");

  escola.tipoCliente("2");  // no year filter: last year's class C appears
  EXPECT_EQ(linhas(escola.get("getTurmas/20").body).count(
                R"({"IDCURSO":"1","CURSO":"5ANO","TURMA":"C","DCURSO":"5º ANO DO ENSINO FUNDAMENTAL","TURNO":"MATUTINO","CICLO":"2","SERIE":"5"})"),
            1u);
}

TEST_F(Turmas, GetTurmas2021NestsCourseAndSubjectsAsJsonText) {
  HttpResult r = escola.get("getTurmas2021/20");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.size(), 4u);
  const json::Value* a = objetoCom(lista, "Turma", "5ANO-A");
  ASSERT_NE(a, nullptr) << r.body;
  EXPECT_EQ(a->find("T")->asText(), "A");
  const json::Value curso = json::parse(a->find("Curso")->stringValue());
  EXPECT_EQ(json::writePlain(curso),
            R"({"Id":"1","Codigo":"5ANO","Descricao":"5º ANO DO ENSINO FUNDAMENTAL","Turno":"MATUTINO","Ciclo":"2",)"
            R"("Serie":"5","Disciplina":"[{\"Id\":\"1\",\"Codigo\":\"POR\",\"Descricao\":\"L\\u00CDNGUA PORTUGUESA\",)"
            R"(\"UsaNota\":\"S\",\"idCD\":\"1\",\"idFcm3\":\"1\",\"NC\":\"N\"},{\"Id\":\"2\",\"Codigo\":\"MAT\",)"
            R"(\"Descricao\":\"MATEM\\u00C1TICA\",\"UsaNota\":\"N\",\"idCD\":\"2\",\"idFcm3\":\"2\",\"NC\":\"C\"}]"})");
  const json::Value* b = objetoCom(lista, "Turma", "1EM-B");
  ASSERT_NE(b, nullptr);
  const json::Value discB = json::parse(json::parse(b->find("Curso")->stringValue()).find("Disciplina")->stringValue());
  EXPECT_EQ(json::writePlain(discB),
            R"([{"Id":"1","Codigo":"POR","Descricao":"LÍNGUA PORTUGUESA","UsaNota":"S","idCD":"5","idFcm3":"3","NC":"N"}])");

  EXPECT_EQ(escola.get("getTurmas2021/99").body, "[]");
}

TEST_F(Turmas, CursoDisciplinaDerivesNicknameUnitsAndPeriod) {
  const std::string ano = anoAtual();
  const std::multiset<std::string> esperado{
      R"({"IDCURSO":"1","CURSO":"5ANO","DCURSO":"5ANO: 5º Ano","TURMA":"A","IDDISCIPLINA":"1","DISCIPLINA":"POR","DDISCIPLINA":"LÍNGUA PORTUGUESA","FORMULAMEDIA":"1","APELIDO":"5º ANO FUNDAMENTAL","QTEUND":"3","DTFIM":"","TURNO":"MATUTINO","ANO":")" + ano + R"(","NC":"N","UNIDADE":"SEMESTRE"})",
      R"({"IDCURSO":"1","CURSO":"5ANO","DCURSO":"5ANO: 5º Ano","TURMA":"A","IDDISCIPLINA":"2","DISCIPLINA":"MAT","DDISCIPLINA":"MATEMÁTICA","FORMULAMEDIA":"2","APELIDO":"5º ANO FUNDAMENTAL","QTEUND":"1","DTFIM":"","TURNO":"MATUTINO","ANO":")" + ano + R"(","NC":"C","UNIDADE":"SEMESTRE"})",
      R"({"IDCURSO":"1","CURSO":"5ANO","DCURSO":"5ANO: 5º Ano","TURMA":"A","IDDISCIPLINA":"3","DISCIPLINA":"CIE","DDISCIPLINA":"CIÊNCIAS","FORMULAMEDIA":"1","APELIDO":"5º ANO FUNDAMENTAL","QTEUND":"3","DTFIM":"","TURNO":"MATUTINO","ANO":")" + ano + R"(","NC":"N","UNIDADE":"SEMESTRE"})",
      R"({"IDCURSO":"2","CURSO":"1EM","DCURSO":"1EM: 1ª Série","TURMA":"","IDDISCIPLINA":"1","DISCIPLINA":"POR","DDISCIPLINA":"LÍNGUA PORTUGUESA","FORMULAMEDIA":"3","APELIDO":"1ª SÉRIE ENSINO MÉDIO","QTEUND":"4","DTFIM":"","TURNO":"VESPERTINO","ANO":")" + ano + R"(","NC":"N","UNIDADE":"UNIDADE"})",
  };
  HttpResult get = escola.get("getCursoDisciplina/20");
  ASSERT_EQ(get.status, 200) << get.body;
  EXPECT_EQ(linhas(get.body), esperado);
  HttpResult post = escola.post("CursoDisciplina", R"({"usuario":"20"})");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, get.body);
  EXPECT_EQ(escola.get("getCursoDisciplina/99").status, 404);

  escola.tipoCliente("2");  // last year's subject and class too
  const auto todas = linhas(escola.get("getCursoDisciplina/20").body);
  EXPECT_TRUE(std::any_of(todas.begin(), todas.end(), [&](const std::string& s) {
    return s.find(R"("TURMA":"C")") != std::string::npos && s.find(R"("ANO":")" + anoAnterior()) != std::string::npos;
  }));
}

TEST_F(Turmas, StudentsOfAClassLeaveOutExcusedWithdrawnAndUnseated) {
  HttpResult r = escola.get("getAlunoTurma/1/A/POR/20");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(plain(r.body),
            R"([{"XNRO":"1","DESCRICAO":"BRUNO ALVES LIMA","CODIGO":"101","CURSO":"5ANO","TURMA":"A","NRO":"001",)"
            R"("NOME":"Bruno Lima","MATRICULA":"000101","DISCIPLINA":"POR"},)"
            R"({"XNRO":"11","DESCRICAO":"LUCAS FORMADO","CODIGO":"111","CURSO":"5ANO","TURMA":"A","NRO":"011",)"
            R"("NOME":"Lucas Formado","MATRICULA":"000111","DISCIPLINA":"POR"},)"
            R"({"XNRO":"10","DESCRICAO":"zélia maria   da COSTA","CODIGO":"110","CURSO":"5ANO","TURMA":"A","NRO":"010",)"
            R"("NOME":"Zélia Costa","MATRICULA":"000110","DISCIPLINA":"POR"}])");
  // The other teacher has not excused student 105.
  EXPECT_NE(escola.get("getAlunoTurma/1/A/POR/30").body.find("\"105\""), std::string::npos);
  // Students excused from another subject are listed in this one.
  EXPECT_NE(escola.get("getAlunoTurma/1/A/MAT/20").body.find("\"106\""), std::string::npos);
  EXPECT_EQ(escola.get("getAlunoTurma/1/Z/POR/20").status, 404);
  EXPECT_EQ(escola.get("getAlunoTurma/1/A/XYZ/20").status, 404);

  escola.tipoCliente("2");  // unconfirmed, unseated and last year's students count too
  const std::string todos = escola.get("getAlunoTurma/1/A/POR/20").body;
  for (const char* c : {"\"101\"", "\"102\"", "\"103\"", "\"107\""}) EXPECT_NE(todos.find(c), std::string::npos) << c;
  for (const char* c : {"\"104\"", "\"105\"", "\"106\""}) EXPECT_EQ(todos.find(c), std::string::npos) << c;
}

TEST_F(Turmas, GetAlunoAnswersOneObjectAlways) {
  EXPECT_EQ(escola.get("getAluno/101").body,
            R"([{"CODIGO":"101","DESCRICAO":"BRUNO ALVES LIMA","CTN":"(5ANO-A-001): 000101","FOTO":""}])");
  EXPECT_EQ(escola.get("getAluno/107").body, R"([{"CODIGO":"107","DESCRICAO":"","CTN":"","FOTO":""}])");
  EXPECT_EQ(escola.get("getAluno/%20999").body, R"([{"CODIGO":" 999","DESCRICAO":"","CTN":"","FOTO":""}])");
  EXPECT_EQ(escola.get("getAluno/abc").status, 500);
}

TEST_F(Turmas, UsuarioCursoNestsClassesAndSubjectsNewestCourseFirst) {
  HttpResult r = escola.post("UsuarioCurso", R"({"usuario":"20"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.size(), 3u) << r.body;  // the inactive course is left out
  EXPECT_EQ(lista[0].find("ID")->asText(), "2");  // starts today; the others count from 1 January
  EXPECT_EQ(lista[1].find("DESCRICAO")->asText(), "5º ANO");
  EXPECT_EQ(lista[2].find("DESCRICAO")->asText(), "ENCERRADO");
  EXPECT_EQ(lista[1].find("TURMA")->stringValue(), R"([{"CODIGO":"A"}])");
  EXPECT_EQ(lista[0].find("TURMA")->stringValue(), R"([{"CODIGO":""}])");
  EXPECT_EQ(linhas(lista[1].find("DISCIPLINA")->stringValue()),
            (std::multiset<std::string>{R"({"ID":"1","CODIGO":"POR","DESCRICAO":"LÍNGUA PORTUGUESA"})",
                                        R"({"ID":"2","CODIGO":"MAT","DESCRICAO":"MATEMÁTICA"})",
                                        R"({"ID":"3","CODIGO":"CIE","DESCRICAO":"CIÊNCIAS"})"}));
  EXPECT_EQ(escola.post("UsuarioCurso", R"({"usuario":"99"})").body, "[]");
}

TEST_F(Turmas, UsuarioTurmaIsTheSingleClassUForSchoolsByCourses) {
  EXPECT_EQ(escola.post("UsuarioTurma", R"({"usuario":"20","idcurso":"1"})").body, R"([{"TURMA":"A"}])");
  EXPECT_EQ(escola.post("UsuarioTurma", R"({"usuario":"99","idcurso":"1"})").status, 404);
  escola.tipoCliente("2");
  EXPECT_EQ(escola.post("UsuarioTurma", R"({"usuario":"20","idcurso":"1"})").body, R"([{"TURMA":"U"}])");
}

TEST_F(Turmas, UsuarioDisciplinaAndAlunos) {
  EXPECT_EQ(linhas(escola.post("UsuarioDisciplina", R"({"usuario":"20","idcurso":"1"})").body),
            (std::multiset<std::string>{R"({"ID":"1","CODIGO":"POR","DESCRICAO":"LÍNGUA PORTUGUESA"})",
                                        R"({"ID":"2","CODIGO":"MAT","DESCRICAO":"MATEMÁTICA"})",
                                        R"({"ID":"3","CODIGO":"CIE","DESCRICAO":"CIÊNCIAS"})"}));
  EXPECT_EQ(escola.post("UsuarioDisciplina", R"({"usuario":"99","idcurso":"1"})").status, 404);

  HttpResult alunos = escola.post("Alunos", R"({"usuario":"20"})");
  ASSERT_EQ(alunos.status, 200) << alunos.body;
  EXPECT_EQ(plain(alunos.body),
            R"([{"CODIGO":"101","DESCRICAO":"BRUNO ALVES LIMA","CTN":"5ANO-A-001"},)"
            R"({"CODIGO":"105","DESCRICAO":"FABIO REIS","CTN":"5ANO-A-005"},)"
            R"({"CODIGO":"106","DESCRICAO":"GABI MOTA","CTN":"5ANO-A-006"},)"
            R"({"CODIGO":"112","DESCRICAO":"MARIA ENCERRADA","CTN":"ENCER-A-001"},)"
            R"({"CODIGO":"110","DESCRICAO":"zélia maria   da COSTA","CTN":"5ANO-A-010"}])");
  EXPECT_EQ(escola.post("Alunos", R"({"usuario":"99"})").status, 404);
  // By courses: the course's end date must be set and lie ahead (course 4 ended, course 2 has
  // none); every class of the course, once per assignment (this year's and last year's).
  escola.tipoCliente("2");
  escola.exec("update curso set dtfim = '" + hojeMais(30) + "' where id = 1");
  const std::string porCurso = plain(escola.post("Alunos", R"({"usuario":"20"})").body);
  EXPECT_EQ(porCurso.find("ENCER"), std::string::npos) << porCurso;
  EXPECT_EQ(porCurso.find("1EM"), std::string::npos) << porCurso;
  EXPECT_EQ(linhas(porCurso).count(R"({"CODIGO":"102","DESCRICAO":"CARLA DIAS","CTN":"5ANO-A-002"})"), 2u) << porCurso;
}

// The timetable of class 5ANO-A: a version from 1 February and one from 1 August.
class Horario : public Turmas {
 protected:
  void SetUp() override {
    Turmas::SetUp();
    marco = dataDoAno(3, 10);
    setembro = dataDoAno(9, 15);
    const int w = diaDaSemana(marco) - 1, ws = diaDaSemana(setembro) - 1;
    auto slot = [&](int aula, const char* disc, std::optional<long long> prof, int dia, const std::string& datai) {
      Aula a;
      a.datai = datai;
      a.aula = aula;
      char h[16];
      std::snprintf(h, sizeof h, "%02d", 6 + aula);
      a.horai = std::string(h) + ":00:00";
      a.horaf = std::string(h) + ":50:00";
      a.disc[dia] = disc;
      a.professor[dia] = prof;
      escola.aula(a);
    };
    const std::string fev = dataDoAno(2, 1), ago = dataDoAno(8, 1);
    slot(1, "POR", std::nullopt, w, fev);        // any teacher of the class and subject
    slot(2, "MAT", -1, w, fev);                   // the same
    slot(3, "POR", kOutro, w, fev);               // the other teacher's
    slot(4, "POR", kFuncionario, w, fev);         // this teacher's
    slot(5, "POR", std::nullopt, (w + 1) % 7, fev);  // another weekday
    slot(1, "MAT", kFuncionario, ws, ago);
  }
  std::string aulas(const std::string& data) {
    return plain(escola.post("Aulas", R"({"usuario":"20","data":")" + data + R"("})").body);
  }
  std::string marco, setembro;
};

TEST_F(Horario, TheDateChoosesTheVersionAndTheWeekdayTheColumns) {
  EXPECT_EQ(aulas(marco),
            R"([{"IDCURSO":"1","CURSO":"5ANO","DCURSO":"5º ANO","TURMA":"A","TURNO":"MATUTINO","AULAS":[)"
            R"({"ID":"1","HORAI":"07:00","HORAF":"07:50","IDDISCIPLINA":"1","DISCIPLINA":"POR","DDISCIPLINA":"LÍNGUA PORTUGUESA"},)"
            R"({"ID":"2","HORAI":"08:00","HORAF":"08:50","IDDISCIPLINA":"2","DISCIPLINA":"MAT","DDISCIPLINA":"MATEMÁTICA"},)"
            R"({"ID":"4","HORAI":"10:00","HORAF":"10:50","IDDISCIPLINA":"1","DISCIPLINA":"POR","DDISCIPLINA":"LÍNGUA PORTUGUESA"}]}])");
  EXPECT_EQ(aulas(setembro),
            R"([{"IDCURSO":"1","CURSO":"5ANO","DCURSO":"5º ANO","TURMA":"A","TURNO":"MATUTINO","AULAS":[)"
            R"({"ID":"1","HORAI":"07:00","HORAF":"07:50","IDDISCIPLINA":"2","DISCIPLINA":"MAT","DDISCIPLINA":"MATEMÁTICA"}]}])");
  EXPECT_EQ(aulas(dataDoAno(1, 20)), "[]");  // before the first version
  EXPECT_EQ(aulas(marco + "T12:00:00"), aulas(marco));  // the first ten characters are the date
  EXPECT_EQ(escola.get("getAulas/20/" + marco).body, "[]");
  EXPECT_EQ(escola.post("Aulas", R"({"usuario":"99","data":")" + marco + R"("})").body, "[]");

  escola.exec("delete from configweb");  // the timetable needs the web settings row
  EXPECT_EQ(aulas(marco), "[]");
}

TEST_F(Horario, ABadDateIsAnswered400AndLogged) {
  HttpResult r = escola.post("Aulas", R"({"usuario":"20","data":"31.02.2020"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"message":"'31.02.2020' is not a valid date"})");
  EXPECT_NE(escola.logText().find(": '31.02.2020' is not a valid date"), std::string::npos) << escola.logText();
}

TEST_F(Turmas, SchoolsByCoursesListTheDatedLessonsUnderClassU) {
  escola.tipoCliente("2");
  escola.exec("update curso set dtinicio = '" + hojeMais(-30) + "', dtfim = '" + hojeMais(30) + "' where id = 1");
  const std::string dia = hojeMais(2);
  auto aula = [&](int func, int aula, const std::string& data) {
    escola.exec("insert into funcionarioaula (idfuncionario, idcurso, iddisciplina, data, aula, horai, horaf) values (" +
                std::to_string(func) + ", 1, 2, '" + data + "', " + std::to_string(aula) + ", '13:30:00', '14:20:00')");
  };
  aula(kFuncionario, 2, dia);
  aula(kFuncionario, 1, dia);
  aula(kOutro, 3, dia);
  aula(kFuncionario, 4, hojeMais(3));
  HttpResult r = escola.post("Aulas", R"({"usuario":"20","data":")" + dia + R"("})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.size(), 1u) << r.body;
  EXPECT_EQ(lista[0].find("TURMA")->asText(), "U");
  EXPECT_EQ(json::writePlain(*lista[0].find("AULAS")),
            R"([{"ID":"1","HORAI":"13:30","HORAF":"14:20","IDDISCIPLINA":"2","DISCIPLINA":"MAT","DDISCIPLINA":"MATEMÁTICA"},)"
            R"({"ID":"2","HORAI":"13:30","HORAF":"14:20","IDDISCIPLINA":"2","DISCIPLINA":"MAT","DDISCIPLINA":"MATEMÁTICA"}])");
}
