// Lesson content, the homework diary with its hosted copy, and content with homework, through
// apit8-host on a fresh school database and, for the hosted copies, the MariaDB server of the
// test services.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>

#include "ProfessorTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::professor;

namespace {

// The user and employee codes differ, so a row that held one in place of the other would show:
// requests send user 20, and acompped.professor is expected to hold 21.
constexpr int kUsuario = 20;      // the teacher's login user
constexpr int kFuncionario = 21;  // and employee code
constexpr int kOutroUsuario = 30;
constexpr int kOutroFuncionario = 31;

// Relies on anoAtual() returning a plain number, since std::stoi throws on text that does not
// begin with one.
std::string anoAnterior() { return std::to_string(std::stoi(anoAtual()) - 1); }

// "yyyy-mm-dd" as "dd/mm/yyyy".
std::string brasileira(const std::string& iso) {
  // For "2024-03-09" the pieces are "09", "03" and "2024", giving "09/03/2024". Text after the
  // tenth character is dropped, and text shorter than eight characters makes substr throw.
  return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

// Returns the document by value. Bind it to a name before looping over items(), because a
// temporary inside the range expression of a for loop would be gone before the first pass.
json::Value corpo(const HttpResult& r) { return json::parse(r.body); }
// Both sides of a comparison are parsed and written again, so blanks between tokens do not matter
// while the difference between 3 and "3" does.
std::string plain(const std::string& body) { return json::writePlain(json::parse(body)); }
// A macro rather than a function, so that a failure is reported at the line of the test that used
// it.
#define EXPECT_JSON(body, esperado) EXPECT_EQ(plain(body), plain(esperado))
// A missing key gives a marker such as "<ID ausente>", which cannot be mistaken for an empty
// value. Numbers and strings both come back as text, so where the JSON type matters the tests
// compare writePlain or the whole body instead.
std::string texto(const json::Value& o, const char* chave) {
  const json::Value* v = o.find(chave);
  return v ? v->asText() : "<" + std::string(chave) + " ausente>";
}
// Keeps the order of the members, so comparing the result with a list checks the order of the keys
// as well as their presence.
std::vector<std::string> chaves(const json::Value& o) {
  std::vector<std::string> out;
  for (const json::Member& m : o.members()) out.push_back(m.name);
  return out;
}

// A school code of this test process alone, so that tests running side by side never share
// hosted copies (the hosted table holds the copies of many schools).
int escolaDoTeste() {
  // The process id gives each process a block of ten codes and the counter picks one in it. With
  // pid 1234 the third call gives 100000 + 12340 + 2 = 112342. The remainder by 2^22 keeps the
  // largest result, 42043039, within an int. The eleventh call in one process gives the first code
  // again.
  static std::atomic<int> n{0};
  return 100000 + static_cast<int>(::getpid() % 4194304) * 10 + (n++ % 10);
}

// A loopback port on which nothing listens.
int portaFechada() {
  // The socket is bound but never put into listening, then closed, so a connection to its port
  // finds no server.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname then reads back which one it chose.
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname takes the size of the buffer through this variable, so it must be set before the
  // call.
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  // The port is stored in network byte order and has to be turned round before it is used as a
  // number.
  return ntohs(a.sin_port);
}

// Takes address and login from the test server's settings but fixes the database name, which
// secaoLorvan1 then writes for the host. The tests thus look into the same database that the host
// is told to use.
db::ConnectionParams hospedagem(const db::testing::ServerSettings& s) {
  db::ConnectionParams p;
  p.driver = db::Driver::MySQL;
  p.server = s.host;
  p.port = s.port;
  p.user = s.user;
  p.password = s.password;
  p.database = "lorvan1";
  return p;
}

// Writes the parameters as the configuration section through which the host finds the hosted
// database. The text ends with a line break, so a caller can append further keys to the same
// section, as the test with the time-outs does. The driver is not written.
std::string secaoLorvan1(const db::ConnectionParams& p) {
  return "[MySQL.lorvan1]\nServer=" + p.server + "\nPort=" + std::to_string(p.port) + "\nDatabase=" + p.database +
         "\nUser=" + p.user + "\nPassword=" + p.password + "\n";
}

// The defaults fit the school built by semear, so a test names just what it changes, in the order
// of declaration that designated initializers require. The course's key and its code are separate
// fields: a test that changes one has to change the other too.
struct Conteudo {  // one acompped row
  int id = 1;
  // Has no useful default; every test gives it as "yyyy-mm-dd".
  std::string data;
  int idCurso = 1;
  std::string curso = "5ANO";
  std::string turma = "A";
  int idDisciplina = 1;
  std::string disciplina = "POR";
  // The lists are asked for by this login user, not by the employee code.
  int usuario = kUsuario;
  std::string anotacao = "Frações";
};

// The defaults describe a live entry of the teacher for class A and subject POR. As in Conteudo,
// only the date must be given, and the fields must be named in order.
struct Tarefa {  // one diariodetarefas row
  int id = 1;
  std::string data;  // "yyyy-mm-dd"
  int idCurso = 1;
  // The default A is a class the teacher has; D in some tests is a class of the same course that
  // is not assigned to the teacher.
  NullableText turma = "A";
  std::string disciplina = "POR";
  int idDisciplina = 1;
  // std::nullopt makes an entry without a user, which getTarefa lists under the user -1.
  std::optional<long long> usuario = kUsuario;
  // "I" is a live entry and "E" a removed one: removal changes this mark and keeps the row.
  std::string situacaoreg = "I";
  // getTarefa turns "C" into CASA and "S" into SALA in its CS column; "T" is what the service
  // itself stores.
  NullableText casaSala = "T";
  // The key of the app's copy, which the replies give back as the entry's id. Without it a new
  // entry answers 0.
  std::optional<long long> idweb = std::nullopt;
  std::string conteudo = "Conteúdo", casa = "Casa", sala = "Sala";
};

// The school of every test: client type 1, course 1 "5ANO" (classes A, B, C, unit dates from
// 1 February to 15 December), course 2 inactive, course 3 with no active flag; subjects POR and
// MAT. The teacher teaches POR and MAT in course 1, classes A, B and C; the other teacher POR in
// class A.
void semear(EscolaDeTeste& e, int escola) {
  // An update, not an insert: it needs the config row that the fresh database already has. The
  // code set here is the one that replies and hosted copies carry.
  e.exec("update config set codigo = " + std::to_string(escola));
  e.professor({.usuario = kUsuario, .funcionario = kFuncionario});
  e.professor({.usuario = kOutroUsuario, .funcionario = kOutroFuncionario, .nome = "BETO LIMA",
               .email = "beto@escola.example"});
  // The three courses cover the values of the active flag that the lists must tell apart: the
  // default, "N" and null.
  e.curso({.id = 1, .codigo = "5ANO", .descricao = "5º Ano"});
  e.curso({.id = 2, .codigo = "INAT", .descricao = "Inativo", .ativo = "N"});
  e.curso({.id = 3, .codigo = "LIVRE", .descricao = "Curso Livre", .ativo = std::nullopt});
  e.disciplina({.id = 1, .codigo = "POR", .descricao = "LÍNGUA PORTUGUESA"});
  e.disciplina({.id = 2, .codigo = "MAT", .descricao = "MATEMÁTICA"});
  // Links course and subject before the teacher's assignments below rest on them; course 3 gets no
  // subjects.
  e.cursoDisciplina({.id = 1, .idCurso = 1, .disciplina = "POR", .idDisciplina = 1});
  e.cursoDisciplina({.id = 2, .idCurso = 1, .disciplina = "MAT", .idDisciplina = 2});
  // Classes and subjects are assigned in separate calls, and both are needed for the teacher to
  // have POR in 5ANO-A. No call assigns class D, which the tests use as a foreign class.
  for (const char* t : {"A", "B", "C"}) e.atribuirCurso(kFuncionario, 1, "5ANO", t);
  e.atribuirDisciplina(kFuncionario, 1);
  e.atribuirDisciplina(kFuncionario, 2);
  e.atribuirCurso(kOutroFuncionario, 1, "5ANO", "A");
  e.atribuirDisciplina(kOutroFuncionario, 1);
  // These two dates bound the year for BuscaConteudoTarefa: an entry of 20 January falls before 1
  // February and stays out of the list when the school works by year.
  e.exec("insert into cursoanuidade (id_curso, ano, unidade, dti1und, dtf4und) values (1, '" + anoAtual() +
         "', 2, '" + dataDoAno(2, 1) + "', '" + dataDoAno(12, 15) + "')");
}

void conteudo(EscolaDeTeste& e, const Conteudo& c) {
  // The row goes in by plain SQL, past the service and its key generator. The professor column
  // gets 21 even when the user is 30, so a row of the other user is kept out of the lists by its
  // user alone.
  e.exec("insert into acompped (id, data, curso, turma, disciplina, unidade, usuario, professor, anotacao, idcurso, "
         "iddisciplina) values (" + std::to_string(c.id) + ", " + lit(c.data) + ", " + lit(c.curso) + ", " +
         lit(c.turma) + ", " + lit(c.disciplina) + ", -1, " + std::to_string(c.usuario) + ", " +
         std::to_string(kFuncionario) + ", " + lit(c.anotacao) + ", " + std::to_string(c.idCurso) + ", " +
         std::to_string(c.idDisciplina) + ")");
}

void tarefa(EscolaDeTeste& e, const Tarefa& t) {
  // Also goes past the service, so the key is the caller's and no hosted copy arises. The fixed
  // values '....', 'T' and 'S' are the same that Tarefas2022 is expected to store.
  e.exec("insert into diariodetarefas (id, data, id_curso, turma, disciplina, iddisciplina, conteudo, casa, sala, "
         "tarefa, casa_sala, tipo, situacaoreg, usuario, web, idweb) values (" + std::to_string(t.id) + ", " +
         lit(t.data) + ", " + std::to_string(t.idCurso) + ", " + lit(t.turma) + ", " + lit(t.disciplina) + ", " +
         std::to_string(t.idDisciplina) + ", " + lit(t.conteudo) + ", " + lit(t.casa) + ", " + lit(t.sala) +
         ", '....', " + lit(t.casaSala) + ", 'T', " + lit(t.situacaoreg) + ", " + num(t.usuario) + ", 'S', " +
         num(t.idweb) + ")");
}

// Planned lessons that the fixture's spcalcqteaulas sums.
void aulasPrevistas(EscolaDeTeste& e, const std::string& turma, int idDisciplina, const std::string& data, int n) {
  // The row is for course 1 on a single day, so the number shows up just for entries of the same
  // class, subject and date. Entries without such a row answer 0.
  e.exec("insert into fx_qteaulas (id_curso, turma, iddisciplina, data, previstas, lecionadas) values (1, " +
         lit(turma) + ", " + std::to_string(idDisciplina) + ", " + lit(data) + ", " + std::to_string(n) + ", 0)");
}

// googletest builds a new fixture for each test, so every test starts from its own database and
// school code and may change configuration without undoing it.
class Conteudos : public ::testing::Test {
 protected:
  void SetUp() override { semear(escola, codigo); }
  // Drawn when the fixture is built, before SetUp writes it into the database.
  int codigo = escolaDoTeste();
  EscolaDeTeste escola;
};

// ---------------------------------------------------------------------------------------------
// Lesson content

TEST_F(Conteudos, UpdateConteudoInsertsAndChangesThroughTheProcedureAndListsTheTeachersRecords) {
  // The row is written beforehand so that the second record, with ID 7, is a change while the
  // first, with ID -1, is an insert. The two records also mix the forms clients send: numbers as
  // text and as numbers, dates day-first and year-first.
  conteudo(escola, {.id = 7, .data = dataDoAno(3, 2), .anotacao = "Antes"});
  const std::string ano = anoAtual();
  // A day-first date is read by the service: 5 March, never 3 May.
  const HttpResult r = escola.post(
      "Conteudo",
      R"([{"ID":"-1","DATA":"05/03/)" + ano + R"(","CURSO":"5ANO","TURMA":"A","DISCIPLINA":"POR","UNIDADE":"2",)"
      R"("USUARIO":"20","ANOTACAO":"Verbos – ação","IDCURSO":"1","IDDISCIPLINA":"1"},)"
      R"({"ID":7,"DATA":")" + ano + R"(-03-09","CURSO":"5ANO","TURMA":"B","DISCIPLINA":"POR","UNIDADE":"1",)"
      R"("USUARIO":20,"ANOTACAO":"Depois","IDCURSO":1,"IDDISCIPLINA":1}])");
  ASSERT_EQ(r.status, 200) << r.body;

  const json::Value lista = corpo(r);
  ASSERT_EQ(lista.size(), 2u) << r.body;
  // The order of the columns is part of the expected reply.
  EXPECT_EQ(chaves(lista[0]), (std::vector<std::string>{"ID", "DATA", "CURSO", "TURMA", "AULAS", "ANOTACAO",
                                                         "DISCIPLINA", "DCURSO", "DDISCIPLINA", "IDCURSO",
                                                         "IDDISCIPLINA"}));
  EXPECT_EQ(texto(lista[0], "ID"), "7");  // newest key first
  EXPECT_EQ(texto(lista[0], "DATA"), "09/03/" + ano);
  EXPECT_EQ(texto(lista[0], "TURMA"), "B");
  EXPECT_EQ(texto(lista[0], "ANOTACAO"), "Depois");
  // Row 7 was inserted without the generator, so the first key drawn from it is still 1.
  EXPECT_EQ(texto(lista[1], "ID"), "1");  // the procedure's key from the generator
  EXPECT_EQ(texto(lista[1], "DATA"), "05/03/" + ano);
  EXPECT_EQ(texto(lista[1], "ANOTACAO"), "Verbos – ação");
  EXPECT_EQ(texto(lista[1], "DCURSO"), "5º Ano");
  EXPECT_EQ(texto(lista[1], "DDISCIPLINA"), "LÍNGUA PORTUGUESA");
  // The request carries the user but no professor; 21 must therefore have been looked up from user
  // 20. The unit is the "2" that was sent.
  EXPECT_EQ(escola.scalar("select unidade || '/' || professor from acompped where id = 1"), "2/21");
}

TEST_F(Conteudos, UpdateConteudoBindsAKeyThatARecordLacksAsNull) {
  // The second record leaves out TURMA, ANOTACAO and IDDISCIPLINA. It must neither be refused nor
  // take over the values of the record before it.
  const HttpResult r = escola.post(
      "Conteudo", R"([{"ID":"-1","DATA":")" + dataDoAno(3, 5) +
                      R"(","TURMA":"A","ANOTACAO":"um","USUARIO":"20","IDCURSO":"1","IDDISCIPLINA":"1"},)"
                      R"({"ID":"-1","DATA":")" + dataDoAno(3, 6) + R"(","USUARIO":"20","IDCURSO":"1"}])");
  ASSERT_EQ(r.status, 200) << r.body;
  // The first row reads 1, A, um, 1 and the second 2 and three dashes. coalesce is needed because
  // joining a null gives null in SQL, and list() would then skip the whole row.
  EXPECT_EQ(escola.scalar("select list(id || coalesce(turma, '-') || coalesce(anotacao, '-') || "
                          "coalesce(iddisciplina, '-'), ',') from (select * from acompped order by id)"),
            "1Aum1,2---");
}

// Records are stored one by one: when the second fails, the first stays stored although the
// request answers 400. Homework behaves otherwise and stores nothing on a failure.
TEST_F(Conteudos, UpdateConteudoStopsAtTheFailingRecordAndAnswers400) {
  // gravados is the number of rows that must remain after the request; a null noLog skips the look
  // into the log.
  struct Caso {
    const char* nome;
    std::string corpo;
    const char* naMensagem;
    const char* noLog;
    int gravados;
  };
  // A complete record placed ahead of the bad one, so that the row count shows whether work done
  // before the failure is kept.
  const std::string bom = R"({"ID":"-1","DATA":")" + dataDoAno(3, 5) +
                          R"(","CURSO":"5ANO","TURMA":"A","DISCIPLINA":"POR","UNIDADE":"1","USUARIO":"20",)"
                          R"("ANOTACAO":"ok","IDCURSO":"1","IDDISCIPLINA":"1"})";
  const Caso casos[] = {
      {"integer key with letters", "[" + bom + R"(,{"ID":"-1","UNIDADE":"primeira","USUARIO":"20"}])", "primeira",
       "spInsUpdConteudo: ", 1},
      {"date that is no date", "[" + bom + R"(,{"ID":"-1","DATA":"31/02/2020","USUARIO":"20"}])", "31/02/2020",
       "campo: DATA", 1},
      {"empty array", "[]", "vazia", nullptr, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case counts from an empty table, since the good record of the case before would still
    // be there.
    escola.exec("delete from acompped");
    const HttpResult r = escola.post("Conteudo", c.corpo);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(texto(corpo(r), "message").find(c.naMensagem), std::string::npos) << r.body;
    if (c.noLog) {
      EXPECT_NE(escola.logText().find(c.noLog), std::string::npos);
    }
    EXPECT_EQ(escola.scalar("select count(*) from acompped"), std::to_string(c.gravados));
  }
}

TEST_F(Conteudos, ContentListsFilterByDatesYearAndActiveCourse) {
  // Each of these rows isolates one reason to be listed or left out. Keys and dates are not in the
  // same order: row 5 is of April and row 3 of May, so the expected lists show that the key
  // decides the order.
  conteudo(escola, {.id = 1, .data = dataDoAno(3, 1)});
  conteudo(escola, {.id = 2, .data = dataDoAno(4, 1)});
  conteudo(escola, {.id = 3, .data = dataDoAno(5, 1)});
  conteudo(escola, {.id = 4, .data = dataDoAno(4, 2), .idCurso = 2, .curso = "INAT"});   // inactive course
  conteudo(escola, {.id = 5, .data = dataDoAno(4, 3), .idCurso = 3, .curso = "LIVRE"});  // no active flag
  conteudo(escola, {.id = 6, .data = anoAnterior() + "-04-01"});
  conteudo(escola, {.id = 7, .data = dataDoAno(4, 1), .usuario = kOutroUsuario});

  // Joins the keys in the order of the reply, so one string checks both which rows are listed and
  // how they are sorted.
  auto ids = [](const HttpResult& r) {
    std::string out;
    // Kept in a named value because items() refers into it while the loop runs.
    const json::Value linhas = json::parse(r.body);
    for (const json::Value& v : linhas.items()) out += (out.empty() ? "" : ",") + texto(v, "ID");
    return out;
  };
  // Between 15 March and 30 April lie rows 2, 4, 5 and 7. Row 4 belongs to the inactive course and
  // row 7 to another user, which leaves 5 and 2.
  EXPECT_EQ(ids(escola.get("getConteudo/20/" + dataDoAno(3, 15) + "/" + dataDoAno(4, 30))), "5,2");
  std::string diaPrimeiro = brasileira(dataDoAno(4, 1));  // a path segment holds no "/": day first with points
  std::replace(diaPrimeiro.begin(), diaPrimeiro.end(), '/', '.');
  // A blank segment, sent as %20, means no bound. Row 2 lies exactly on the first day and is
  // listed, so the lower bound is inclusive.
  EXPECT_EQ(ids(escola.get("getConteudo/20/" + diaPrimeiro + "/%20")), "5,3,2");
  EXPECT_EQ(ids(escola.post("BuscaConteudo", R"({"usuario":"20"})")), "5,3,2,1");
  // A teacher without any content gets 404 here, not an empty list.
  EXPECT_EQ(escola.get("getConteudo/99/%20/%20").status, 404);

  escola.exec("update config set codigo = 65");  // this school lists every year
  // Row 6 of last year joins the list, while row 4 of the inactive course and row 7 of the other
  // user still stay out. The user is sent as a number this time, as text before.
  EXPECT_EQ(ids(escola.post("BuscaConteudo", R"({"usuario":20})")), "6,5,3,2,1");
}

TEST_F(Conteudos, LessonsOfTheDayFollowTheTimetableVersionInForceOnlyForSchoolsByYear) {
  const std::string dia = dataDoAno(3, 10);
  // The day changes its weekday from year to year, so the timetable is filled for whichever
  // weekday it falls on.
  const int semana = diaDaSemana(dia);
  // Writes one timetable row for a lesson, valid from datai, with the subject on that single
  // weekday. Weekdays count from 1 and the array from 0, hence the minus one.
  auto slot = [&](int aula, const std::string& datai, const char* disc) {
    Aula a{.datai = datai, .aula = aula};
    a.disc.at(semana - 1) = disc;
    escola.aula(a);
  };
  // For 10 March, lesson 1 has become MAT and no longer counts for POR, lesson 2 is POR, and
  // lesson 3 is still POR because its change starts on 20 March. That makes two lessons.
  slot(1, dataDoAno(1, 1), "POR");
  slot(1, dataDoAno(3, 1), "MAT");   // lesson 1 is MAT from 1 March on
  slot(2, dataDoAno(1, 1), "POR");
  slot(3, dataDoAno(1, 1), "POR");
  slot(3, dataDoAno(3, 20), "MAT");  // not yet in force on the day
  conteudo(escola, {.id = 1, .data = dia});

  EXPECT_EQ(texto(corpo(escola.get("getConteudo/20/%20/%20"))[0], "AULAS"), "02");
  // The timetable rows stay as they are; just the client type changes, and the count falls to
  // "00".
  escola.tipoCliente("2");
  EXPECT_EQ(texto(corpo(escola.get("getConteudo/20/%20/%20"))[0], "AULAS"), "00");
}

TEST_F(Conteudos, UpdateConteudo2InsertsWithCodesFromTheIds) {
  // Unlike Conteudo, the records carry no course or subject codes and no unit. One sends its keys
  // as text, the other as numbers.
  const HttpResult r = escola.post(
      "Conteudo2",
      R"([{"DATA":")" + dataDoAno(3, 5) + R"(","IDCURSO":"1","TURMA":"A","IDDISCIPLINA":"2","USUARIO":"20",)"
      R"("ANOTACAO":"Ângulos"},{"DATA":")" + dataDoAno(3, 6) +
          R"(","IDCURSO":3,"TURMA":"U","IDDISCIPLINA":1,"USUARIO":20,"ANOTACAO":"Leitura"}])");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_JSON(r.body, R"([{"Message":"Ok"}])");
  // Course 1 and subject 2 become 5ANO and MAT, course 3 and subject 1 become LIVRE and POR. The
  // unit is stored as -1, and the professor 21 is again found from user 20.
  EXPECT_EQ(escola.scalar("select list(curso || ':' || disciplina || ':' || unidade || ':' || professor || ':' || "
                          "anotacao || ':' || data, '|') from (select * from acompped order by id)"),
            "5ANO:MAT:-1:21:Ângulos:" + dataDoAno(3, 5) + "|LIVRE:POR:-1:21:Leitura:" + dataDoAno(3, 6));

  // A record that lacks a key is refused by this operation, with the key named in the message,
  // where Conteudo would bind null.
  const HttpResult falha = escola.post("Conteudo2", R"([{"DATA":"2024-01-01","IDCURSO":"1"}])");
  EXPECT_EQ(falha.status, 400);
  EXPECT_NE(texto(corpo(falha), "message").find("TURMA"), std::string::npos) << falha.body;
}

// The reply holds one RETORNO, that of the first record, however many are sent.
TEST_F(Conteudos, UpdateDeleteConteudoAnswersTheIdAsSent) {
  conteudo(escola, {.id = 4, .data = dataDoAno(3, 1)});
  HttpResult r = escola.post("DeleteConteudo", R"([{"ID":"4"},{"ID":"5"}])");
  EXPECT_EQ(r.status, 200);
  EXPECT_JSON(r.body, R"([{"RETORNO":"4"}])");
  EXPECT_EQ(escola.scalar("select count(*) from acompped"), "0");

  // A key of no row is no failure, and a number comes back as text.
  r = escola.post("DeleteConteudo", R"([{"ID":44}])");
  EXPECT_JSON(r.body, R"([{"RETORNO":"44"}])");
  // An empty array and an element that is not an object are both refused.
  EXPECT_EQ(escola.post("DeleteConteudo", "[]").status, 400);
  EXPECT_EQ(escola.post("DeleteConteudo", "[7]").status, 400);
}

// ---------------------------------------------------------------------------------------------
// Homework diary

std::string corpoTarefa(const std::string& id, const std::string& turmas, const std::string& extra = {}) {
  // id and turmas are pasted in as raw JSON, so a caller can send a number, a quoted text or a
  // class list of the wrong kind. extra goes in before the closing brace and must begin with its
  // own comma.
  return R"({"id":)" + id + R"(,"data":")" + dataDoAno(3, 10) +
         R"(","idcurso":1,"iddisciplina":1,"usuario":20,"conteudo":"Substantivos","casa":"Exercício 3",)"
         R"("sala":"Leitura","turma":)" + turmas + extra + "}";
}

TEST_F(Conteudos, UpdateTarefas2022StoresOneRowPerClassAndAnswersTheStoredEntries) {
  // Lessons are planned for class B alone, so the count in the reply must be worked out for each
  // class and not once for the request.
  aulasPrevistas(escola, "B", 1, dataDoAno(3, 10), 2);
  const HttpResult r = escola.post(
      "Tarefas2022",
      corpoTarefa("0", R"([{"CODIGO":"A"},{"CODIGO":"B"},{"CODIGO":"C"}])", R"(,"files":[{"nome":"a.pdf"}])"));
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value resposta = corpo(r);
  ASSERT_EQ(texto(resposta, "errorMessage"), "") << r.body;
  EXPECT_EQ(texto(resposta, "totalCount"), "3");
  const json::Value& data = *resposta.find("data");
  ASSERT_EQ(data.size(), 3u);
  // "files" closes the list because files were posted; without them the key is left out.
  EXPECT_EQ(chaves(data[0]), (std::vector<std::string>{"id", "escola", "codigo", "data", "idcurso", "curso", "turma",
                                                        "dturma", "iddisciplina", "disciplina", "dtCadastro",
                                                        "conteudo", "casa", "sala", "aula", "files"}));
  // Collects the new keys: three different ones prove that each class got a row of its own.
  std::set<std::string> codigos;
  for (std::size_t i = 0; i < 3; ++i) {
    const json::Value& o = data[i];
    codigos.insert(texto(o, "codigo"));
    // Compared as written JSON, so the id must be the number 0; the text "0" would fail. It is 0
    // because a new entry has no app copy yet.
    EXPECT_EQ(json::writePlain(*o.find("id")), "0");
    EXPECT_EQ(json::writePlain(*o.find("escola")), std::to_string(codigo));
    EXPECT_EQ(texto(o, "data"), dataDoAno(3, 10));
    // The entries come in the order of the classes sent, so the index picks the letter: A, B, C.
    EXPECT_EQ(texto(o, "dturma"), std::string("5ANO-") + "ABC"[i]);
    EXPECT_EQ(texto(o, "curso"), "5º Ano");
    EXPECT_EQ(texto(o, "disciplina"), "POR");
    EXPECT_EQ(json::writePlain(*o.find("aula")), i == 1 ? "2" : "0");
    EXPECT_EQ(json::writePlain(*o.find("files")), R"([{"nome":"a.pdf"}])");
    // The value depends on the clock, so just its length is checked: a date and time such as
    // "2024-03-10 10:30:00" has 19 characters.
    EXPECT_EQ(texto(o, "dtCadastro").size(), 19u);
  }
  EXPECT_EQ(codigos.size(), 3u);
  // None of these columns is sent in the request; the service fills them, the subject's code from
  // its id.
  EXPECT_EQ(escola.scalar("select count(*) from diariodetarefas where situacaoreg = 'I' and web = 'S' and "
                          "casa_sala = 'T' and tipo = 'T' and tarefa = '....' and disciplina = 'POR'"),
            "3");
}

TEST_F(Conteudos, UpdateTarefas2022WithAnExistingKeyEditsThatRowAlone) {
  // The row starts in class A and the request names B and C. An edit adds no rows: the one row
  // takes the classes in turn and ends with the last, C.
  tarefa(escola, {.id = 40, .data = dataDoAno(3, 1), .idweb = 900});
  const HttpResult r =
      escola.post("Tarefas2022", corpoTarefa(R"("40")", R"([{"CODIGO":"B"},{"CODIGO":"C"}])"));
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value resposta = corpo(r);
  EXPECT_EQ(texto(resposta, "totalCount"), "1") << r.body;
  const json::Value& o = (*resposta.find("data"))[0];
  EXPECT_EQ(texto(o, "codigo"), "40");
  // The id in the reply is the key of the app's copy, 900, while codigo stays the school's own
  // key, 40.
  EXPECT_EQ(json::writePlain(*o.find("id")), "900");
  EXPECT_EQ(texto(o, "turma"), "C");
  EXPECT_EQ(o.find("files"), nullptr);  // none posted
  EXPECT_EQ(escola.scalar("select count(*) || ':' || max(turma) || ':' || max(casa) from diariodetarefas"),
            "1:C:Exercício 3");
}

// Failures answer with status 200 and an object whose single key is errorMessage, so a client
// cannot go by the status.
TEST_F(Conteudos, UpdateTarefas2022FailuresAnswerTheErrorAloneAndStoreNothing) {
  struct Caso {
    const char* nome;
    std::string corpo;
    const char* naMensagem;
  };
  // In the first case class A is valid and only the second class fails, yet the table must stay
  // empty: the classes of a request are stored together or not at all. Its empty search text
  // matches any message, so there just the presence of a message is checked.
  const Caso casos[] = {
      {"class too long for its column", corpoTarefa("0", R"([{"CODIGO":"A"},{"CODIGO":"AB"}])"), ""},
      {"date not yyyy-mm-dd",
       R"({"id":0,"data":"10/03/2024","idcurso":1,"iddisciplina":1,"usuario":20,"conteudo":"","casa":"","sala":"",)"
       R"("turma":[{"CODIGO":"A"}]})",
       "10/03/2024"},
      {"class list not an array", corpoTarefa("0", R"("A")"), "turma"},
      {"class without CODIGO", corpoTarefa("0", R"([{"codigo":"A"}])"), "CODIGO"},
      {"files not an array", corpoTarefa("0", R"([{"CODIGO":"A"}])", R"(,"files":"x")"), "files"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const HttpResult r = escola.post("Tarefas2022", c.corpo);
    EXPECT_EQ(r.status, 200);
    const json::Value resposta = corpo(r);
    EXPECT_EQ(chaves(resposta), std::vector<std::string>{"errorMessage"}) << r.body;
    EXPECT_NE(texto(resposta, "errorMessage"), "");
    EXPECT_NE(texto(resposta, "errorMessage").find(c.naMensagem), std::string::npos) << r.body;
    EXPECT_EQ(escola.scalar("select count(*) from diariodetarefas"), "0");
  }
  EXPECT_NE(escola.logText().find("10/03/2024"), std::string::npos);

  // An empty class list is no error but a request with nothing to do, and so it answers the full
  // reply with a count of 0.
  const HttpResult vazio = escola.post("Tarefas2022", corpoTarefa("0", "[]"));
  EXPECT_JSON(vazio.body, R"({"totalCount":0,"data":[],"errorMessage":""})");
}

// The teacher's texts as typed: stored composed, or refused naming the field on each operation's
// road (400 {"message"} for the lesson content, the batch reply's errorMessage for homework).
TEST_F(Conteudos, LessonAndHomeworkTextsAreStoredComposedOrRefusedNamingTheField) {
  // texto is what is sent and guardado what must be in the database. In the first case the letter
  // a and the combining tilde that follows it must be stored as the single letter ã.
  struct Caso {
    std::string texto, guardado, recusa;  // recusa: after "O campo <field> "; "" when stored
  } casos[] = {
      {"Joa\u0303o e a\u0300 crase", "João e à crase", ""},
      {"“Frações” – € Œ ß\u00a0fim", "“Frações” – € Œ ß\u00a0fim", ""},
      {"Ótimo 😀", "", "tem um caractere que o banco da escola não aceita: 😀"},
      {"漢字", "", "tem um caractere que o banco da escola não aceita: 漢"},
      {"a\u200bb", "", "tem um caractere que o banco da escola não aceita: \u200b (U+200B)"},
  };
  // Each text goes through three operations and a different field of each: ANOTACAO, conteudo and
  // casa. A refusal names the first character that does not fit, 漢 for 漢字, and adds the code point
  // for one that cannot be seen.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    // Both tables are emptied for each text, because the selects below expect a single matching
    // row and the refusals expect none.
    escola.exec("delete from acompped");
    escola.exec("delete from diariodetarefas");
    json::Value conteudo = json::Value::object();
    for (const auto& [k, v] : {std::pair<const char*, std::string>{"DATA", dataDoAno(3, 5)}, {"IDCURSO", "1"},
                               {"TURMA", "A"}, {"IDDISCIPLINA", "2"}, {"USUARIO", "20"}, {"ANOTACAO", c.texto}})
      conteudo.add(k, v);
    const HttpResult r2 = escola.post("Conteudo2", "[" + json::writePlain(conteudo) + "]");
    // Gives the text as a JSON string with its quotes and escapes, which is why it is pasted into
    // the bodies below without quotes around it.
    const std::string texto2022 = json::writePlain(json::Value(c.texto));
    const HttpResult r2022 = escola.post(
        "Tarefas2022", R"({"id":0,"data":")" + dataDoAno(3, 10) + R"(","idcurso":1,"iddisciplina":1,"usuario":20,)"
                       R"("conteudo":)" + texto2022 + R"(,"casa":"","sala":"","turma":[{"CODIGO":"A"}]})");
    // Uses class B where the request before used A, so the two rows in the same table can be told
    // apart afterwards.
    const HttpResult rTarefa = escola.post(
        "ConteudoTarefa", R"({"id":0,"data":")" + dataDoAno(4, 2) + R"(","idcurso":"1","iddisciplina":"2",)"
                          R"("usuario":"20","conteudo":"C","casa":)" + texto2022 + R"(,"sala":"S","turma":"B"})");
    // Whatever the outcome, wording of the database engine must not reach the client.
    for (const HttpResult* r : {&r2, &r2022, &rTarefa})
      for (const char* interno : {"Cannot transliterate", "string right truncation", "Dynamic SQL Error"})
        EXPECT_EQ(r->body.find(interno), std::string::npos) << r->body;
    if (c.recusa.empty()) {
      ASSERT_EQ(r2.status, 200) << r2.body;
      EXPECT_EQ(texto(corpo(r2022), "errorMessage"), "") << r2022.body;
      EXPECT_EQ(texto(corpo(rTarefa), "errorMessage"), "") << rTarefa.body;
      EXPECT_EQ(escola.scalar("select anotacao from acompped"), c.guardado);
      EXPECT_EQ(escola.scalar("select conteudo from diariodetarefas where turma = 'A'"), c.guardado);
      EXPECT_EQ(escola.scalar("select casa from diariodetarefas where turma = 'B'"), c.guardado);
      continue;
    }
    // The same refusal travels two ways: status 400 with "message" for lesson content, status 200
    // with "errorMessage" for homework.
    EXPECT_EQ(r2.status, 400);
    EXPECT_EQ(texto(corpo(r2), "message"), "O campo ANOTACAO " + c.recusa);
    EXPECT_EQ(r2022.status, 200);
    EXPECT_EQ(texto(corpo(r2022), "errorMessage"), "O campo conteudo " + c.recusa);
    EXPECT_EQ(rTarefa.status, 200);
    EXPECT_EQ(texto(corpo(rTarefa), "errorMessage"), "O campo casa " + c.recusa);
    EXPECT_EQ(escola.scalar("select count(*) from acompped"), "0");
    EXPECT_EQ(escola.scalar("select count(*) from diariodetarefas"), "0");
  }
}

TEST_F(Conteudos, Tarefas2022ListsTheEntriesOfTheTeachersClassesAsArrays) {
  // Planned for 10 March, so entry 1 shows 3 lessons and entry 2, a day later in the same class
  // and subject, shows 0.
  aulasPrevistas(escola, "A", 1, dataDoAno(3, 10), 3);
  // The quotation marks in the text check that the reply escapes them.
  tarefa(escola, {.id = 1, .data = dataDoAno(3, 10), .casa = "Casa \"1\""});
  tarefa(escola, {.id = 2, .data = dataDoAno(3, 11), .usuario = kOutroUsuario});  // another teacher, class A
  tarefa(escola, {.id = 3, .data = dataDoAno(3, 12), .situacaoreg = "E"});
  tarefa(escola, {.id = 4, .data = dataDoAno(3, 12), .idCurso = 2});                 // inactive course
  tarefa(escola, {.id = 5, .data = anoAnterior() + "-03-12"});
  tarefa(escola, {.id = 6, .data = dataDoAno(3, 13), .turma = "D"});                // not the teacher's class

  HttpResult r = escola.get("tarefas2022/20");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  // Entry 2 is listed although another teacher wrote it, since the class counts and not the
  // author. Entries 3 to 6 each fail one condition: removed, inactive course, last year, class not
  // assigned.
  EXPECT_JSON(r.body, R"([[-1,2,")" + brasileira(dataDoAno(3, 11)) +
                               R"(",0,1,"5ANO-A",1,"LÍNGUA PORTUGUESA","Casa","Sala","Conteúdo"],)"
                               R"([-1,1,")" + brasileira(dataDoAno(3, 10)) +
                               R"(",3,1,"5ANO-A",1,"LÍNGUA PORTUGUESA","Casa \"1\"","Sala","Conteúdo"]])");

  escola.tipoCliente("2");
  // By courses: the teacher's own entries, of any class and year: 1, 5 and 6.
  EXPECT_EQ(json::parse(escola.get("tarefas2022/20").body).size(), 3u);
  // Here a teacher without entries gets an empty array and not the 404 of getConteudo.
  EXPECT_EQ(escola.get("tarefas2022/99").body, "[]");

  escola.exec("update conf set valor = 'xx' where id = 24");  // a school year that is no year
  r = escola.get("tarefas2022/20");
  EXPECT_EQ(r.status, 400);
  EXPECT_FALSE(texto(corpo(r), "message").empty()) << r.body;
  // A user in the path that is not a number answers 500, whereas the unusable school year above
  // answers 400.
  EXPECT_EQ(escola.get("tarefas2022/abc").status, 500);
}

TEST_F(Conteudos, GetTarefaAnswersTheRowsWithTheirRepeatedNames) {
  // Entries 1 and 2 share the day, and entry 2 has a time as well, which is what puts it first in
  // the list.
  tarefa(escola, {.id = 1, .data = dataDoAno(3, 10), .casaSala = "S"});
  tarefa(escola, {.id = 2, .data = dataDoAno(3, 10) + " 10:30:00", .casaSala = "C"});
  tarefa(escola, {.id = 3, .data = dataDoAno(3, 11), .usuario = std::nullopt});
  tarefa(escola, {.id = 4, .data = anoAnterior() + "-03-10"});

  HttpResult r = escola.get("getTarefa/20");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value linhas = corpo(r);
  ASSERT_EQ(linhas.size(), 2u);
  // The query yields DATA and IDDISCIPLINA twice, and the second of each gets the suffix _1.
  // Clients read these names, so suffixes and order must hold.
  EXPECT_EQ(chaves(linhas[0]),
            (std::vector<std::string>{"ESCOLA", "DATA", "ID", "DATA_1", "ID_CURSO", "TURMA", "DISCIPLINA",
                                      "IDDISCIPLINA", "CONTEUDO", "CASA", "SALA", "TAREFA", "CASA_SALA", "TIPO",
                                      "SITUACAOREG", "USUARIO", "WEB", "DTOPERACAO", "DTCADASTRO", "IDWEB",
                                      "DTWEB", "CS", "CURSO", "DCURSO", "DDISCIPLINA", "IDDISCIPLINA_1"}));
  EXPECT_EQ(texto(linhas[0], "ID"), "2");  // same day: the later time, then the higher key
  EXPECT_EQ(texto(linhas[0], "DATA"), brasileira(dataDoAno(3, 10)));
  EXPECT_EQ(texto(linhas[0], "ESCOLA"), std::to_string(codigo));
  EXPECT_EQ(texto(linhas[0], "CS"), "CASA");
  EXPECT_EQ(texto(linhas[1], "CS"), "SALA");
  EXPECT_EQ(json::parse(escola.get("getTarefa/-1").body).size(), 1u);  // an entry without user
  // An empty user drops the filter by user: entries 1, 2 and 3 are listed, and 4 is of last year.
  EXPECT_EQ(json::parse(escola.post("BuscaTarefa", R"({"usuario":""})").body).size(), 3u);

  escola.exec("update config set codigo = 65");
  // School code 65 lifts the limit to the current year, so entry 4 joins 1 and 2; entry 3 has no
  // user and stays out.
  EXPECT_EQ(json::parse(escola.get("getTarefa/20").body).size(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Lesson content with homework

TEST_F(Conteudos, UpdateConteudoTarefaStoresOneRowPerClassWithGeneratorKeys) {
  // id is raw JSON, which lets the last case send its key as quoted text.
  struct Caso {
    const char* nome;
    std::string id;
  };
  for (const Caso& c : {Caso{"id 0", "0"}, Caso{"id -1", "-1"}, Caso{"positive id of no row", "\"999\""}}) {
    SCOPED_TRACE(c.nome);
    // Each case must leave exactly three rows, so those of the case before are removed.
    escola.exec("delete from diariodetarefas");
    const HttpResult r = escola.post(
        "ConteudoTarefa",
        R"({"id":)" + c.id + R"(,"data":")" + dataDoAno(4, 2) +
            R"(","idcurso":"1","iddisciplina":"2","usuario":"20","conteudo":"C","casa":"H","sala":"S","turma":" A;B;C "})");
    ASSERT_EQ(r.status, 200);
    const json::Value resposta = corpo(r);
    ASSERT_EQ(texto(resposta, "errorMessage"), "") << r.body;
    EXPECT_EQ(texto(resposta, "totalCount"), "3");
    const json::Value& data = *resposta.find("data");
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(chaves(data[0]), (std::vector<std::string>{"Id", "Escola", "Codigo", "Data", "Curso", "Turma",
                                                          "Disciplina", "Descricao", "CasaSala", "DtCadastro",
                                                          "Conteudo", "Casa", "Sala"}));
    std::set<std::string> codigos;
    for (std::size_t i = 0; i < 3; ++i) {
      // In this operation the classes come as one text split at semicolons, with the blanks around
      // it ignored, not as an array of objects.
      codigos.insert(texto(data[i], "Codigo"));
      EXPECT_EQ(texto(data[i], "Id"), "0");
      EXPECT_EQ(texto(data[i], "Escola"), std::to_string(codigo));
      EXPECT_EQ(texto(data[i], "Turma"), std::string(1, "ABC"[i]));
      EXPECT_EQ(texto(data[i], "Data"), dataDoAno(4, 2));
      // The reply's Disciplina holds the subject's id, while the row stores its code, MAT.
      EXPECT_EQ(texto(data[i], "Disciplina"), "2");
      // A positive id without a row is treated as a new entry, and the key sent must not be used
      // for it.
      EXPECT_NE(texto(data[i], "Codigo"), "999");
    }
    EXPECT_EQ(codigos.size(), 3u);
    EXPECT_EQ(escola.scalar("select count(distinct id) || ':' || list(distinct disciplina) from diariodetarefas"),
              "3:MAT");
  }
}

TEST_F(Conteudos, UpdateConteudoTarefaWithAnExistingKeyEditsThatRowAlone) {
  tarefa(escola, {.id = 12, .data = dataDoAno(3, 1), .idweb = 55});
  tarefa(escola, {.id = 13, .data = dataDoAno(3, 1)});
  // The part that the requests share. It ends with a comma, so each request adds its id in front
  // and its class and the closing brace behind.
  const std::string resto = R"(,"data":")" + dataDoAno(4, 2) +
                            R"(","idcurso":1,"iddisciplina":1,"usuario":20,"conteudo":"Novo","casa":"","sala":"",)";
  HttpResult r = escola.post("ConteudoTarefa", R"({"id":12)" + resto + R"("turma":"A;B"})");
  json::Value resposta = corpo(r);
  ASSERT_EQ(texto(resposta, "totalCount"), "1") << r.body;
  EXPECT_EQ(texto((*resposta.find("data"))[0], "Id"), "55");
  // As with Tarefas2022, the last class named wins: "A;B" leaves the row in class B.
  EXPECT_EQ(texto((*resposta.find("data"))[0], "Turma"), "B");
  r = escola.post("ConteudoTarefa", R"({"id":13)" + resto + R"("turma":"C"})");
  EXPECT_EQ(texto((*corpo(r).find("data"))[0], "Id"), "");  // an edited row without app copy
  EXPECT_EQ(escola.scalar("select list(id || turma || conteudo, ',') from (select * from diariodetarefas order by id)"),
            "12BNovo,13CNovo");

  // A class text of blanks names no class and changes nothing, even with the key of an existing
  // row.
  EXPECT_JSON(escola.post("ConteudoTarefa", R"({"id":12)" + resto + R"("turma":"  "})").body,
            R"({"totalCount":0,"data":[],"errorMessage":""})");
  // Month 13 makes the date invalid, and the reply is the error alone.
  r = escola.post("ConteudoTarefa", R"({"id":12,"data":"2024-13-01","idcurso":1,"iddisciplina":1,)"
                                          R"("usuario":20,"conteudo":"","casa":"","sala":"","turma":"A"})");
  EXPECT_EQ(chaves(corpo(r)), std::vector<std::string>{"errorMessage"}) << r.body;
}

TEST_F(Conteudos, UpdateBuscaConteudoTarefaListsEntriesOfTheTeachersClassesWithinTheUnitDates) {
  // By year, entries 1 and 2 remain: 2 is another teacher's but for class B, which this teacher
  // has. Entry 3 lies before 1 February, 4 is for class D and 5 is removed.
  tarefa(escola, {.id = 1, .data = dataDoAno(3, 10), .idDisciplina = 1});
  tarefa(escola, {.id = 2, .data = dataDoAno(3, 11), .turma = "B", .usuario = kOutroUsuario});
  tarefa(escola, {.id = 3, .data = dataDoAno(1, 20)});                  // before the first unit
  tarefa(escola, {.id = 4, .data = dataDoAno(3, 12), .turma = "D"});    // not the teacher's class
  tarefa(escola, {.id = 5, .data = dataDoAno(3, 12), .situacaoreg = "E"});
  aulasPrevistas(escola, "A", 1, dataDoAno(3, 10), 4);

  HttpResult r = escola.post("BuscaConteudoTarefa", R"({"usuario":20})");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value linhas = corpo(r);
  ASSERT_EQ(linhas.size(), 2u);
  // The columns that the list works out come first; the entry's own columns follow, with _1 on the
  // names already used.
  EXPECT_EQ(chaves(linhas[0]),
            (std::vector<std::string>{"ID", "DATA", "AULAS", "TURMA", "DDISCIPLINA", "DCURSO", "IDCURSO", "ID_1",
                                      "DATA_1", "ID_CURSO", "TURMA_1", "DISCIPLINA", "IDDISCIPLINA", "CONTEUDO",
                                      "CASA", "SALA", "TAREFA", "CASA_SALA", "TIPO", "SITUACAOREG", "USUARIO",
                                      "WEB", "DTOPERACAO", "DTCADASTRO", "IDWEB", "DTWEB"}));
  EXPECT_EQ(texto(linhas[0], "ID"), "2");
  EXPECT_EQ(texto(linhas[0], "TURMA"), "5ANO-B");
  EXPECT_EQ(texto(linhas[1], "AULAS"), "4");
  EXPECT_EQ(texto(linhas[1], "DATA"), brasileira(dataDoAno(3, 10)));

  escola.tipoCliente("2");  // by courses: the teacher's own entries of any date
  linhas = corpo(escola.post("BuscaConteudoTarefa", R"({"usuario":20})"));
  std::string ids;
  for (const json::Value& v : linhas.items()) ids += texto(v, "ID") + " ";
  // Entry 3 comes in because the unit dates no longer apply, and entry 2 drops out as another
  // teacher's. It stands before entry 1 despite its earlier date, as the higher key goes first.
  EXPECT_EQ(ids, "3 1 ");
}

class Paginas : public Conteudos {
 protected:
  // 25 entries of the teacher: keys 1..25, class A for odd keys and B for even ones, one day each
  // from 1 March on.
  void SetUp() override {
    // The school must exist before the entries are added.
    Conteudos::SetUp();
    // The key doubles as the day of March, so keys and dates sort alike. Of the 25 entries 13 have
    // odd keys and class A, and 12 have class B.
    for (int id = 1; id <= 25; ++id)
      tarefa(escola, {.id = id, .data = dataDoAno(3, id), .turma = id % 2 ? "A" : "B"});
  }
  json::Value pagina(const std::string& turma, const std::string& tipo, const std::string& dataI,
                     const std::string& dataF, int tamanho, int numero) {
    // turma, dataI and dataF are pasted as raw JSON, so the caller passes null or a text with its
    // own quotes; tipo gets its quotes here.
    const HttpResult r = escola.post(
        "BuscaConteudoTarefa2", R"({"usuario":"20","turma":)" + turma + R"(,"type":")" + tipo +
                                          R"(","dataI":)" + dataI + R"(,"dataF":)" + dataF + R"(,"tamanhoPagina":)" +
                                          std::to_string(tamanho) + R"(,"pagina":)" + std::to_string(numero) + "}");
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_EQ(r.status, 200) << r.body;
    return corpo(r);
  }
  static std::string ids(const json::Value& resposta) {
    // The reply's data is a text that itself contains JSON, so it takes a second parse to reach
    // the rows.
    const std::string data = texto(resposta, "data");
    // A page without rows has an empty text, which is not valid JSON and must not reach the
    // parser.
    if (data.empty()) return "";
    std::string out;
    const json::Value linhas = json::parse(data);
    for (const json::Value& v : linhas.items()) out += (out.empty() ? "" : ",") + texto(v, "ID");
    return out;
  }
};

TEST_F(Paginas, PagesCountFromOneAndEndWithAnEmptyText) {
  // With 20 to a page, the 25 entries give keys 25 to 6 on page 1 and 5 to 1 on page 2.
  const json::Value p1 = pagina("null", "all", "null", "null", 20, 1);
  EXPECT_EQ(texto(p1, "totalCount"), "25");
  EXPECT_EQ(ids(p1), "25,24,23,22,21,20,19,18,17,16,15,14,13,12,11,10,9,8,7,6");
  const json::Value p2 = pagina("null", "all", "null", "null", 20, 2);
  EXPECT_EQ(ids(p2), "5,4,3,2,1");
  const json::Value p3 = pagina("null", "page", "null", "null", 20, 3);
  // Past the end the count is "0" as well, not 25, so a client cannot learn the total from such a
  // page.
  EXPECT_JSON(json::writePlain(p3), R"({"totalCount":"0","data":""})");
}

TEST_F(Paginas, ClassFilterAndDateBoundsNarrowTheCountAndThePage) {
  // A class is written as course id and class, "1-A". The filter arrives with quotation marks and
  // blanks around it, which must not matter: 13 entries match, and the page holds the first five.
  json::Value p = pagina(R"(" \"1-A\"  ")", "all", "null", "null", 5, 1);
  EXPECT_EQ(texto(p, "totalCount"), "13");
  EXPECT_EQ(ids(p), "25,23,21,19,17");
  // One bound is sent year-first and the other day-first. Both days belong to the range, so 3 to 6
  // March gives four entries.
  p = pagina(R"("1-A,1-B")", "all", R"(")" + dataDoAno(3, 3) + R"(")", R"(")" + brasileira(dataDoAno(3, 6)) + R"(")",
             10, 1);
  EXPECT_EQ(texto(p, "totalCount"), "4");
  EXPECT_EQ(ids(p), "6,5,4,3");
  // Course 2 has no entries, so the course part of the filter counts and not just the letter.
  p = pagina(R"("2-A")", "all", "null", "null", 10, 1);
  EXPECT_EQ(texto(p, "totalCount"), "0");
  EXPECT_EQ(ids(p), "");
  p = pagina(R"("")", "all", "null", "null", 30, 1);  // an empty filter admits every entry
  EXPECT_EQ(texto(p, "totalCount"), "25");
}

TEST_F(Paginas, APageBelowOneOrAnEmptyPageSizeIsRefused) {
  // The pairs are page size and page number; each breaks one of the two rules.
  for (const auto& [tamanho, numero] : {std::pair{20, 0}, std::pair{20, -3}, std::pair{0, 1}}) {
    const HttpResult r = escola.post("BuscaConteudoTarefa2",
                                     R"({"usuario":20,"turma":null,"type":"all","dataI":null,"dataF":null,)"
                                     R"("tamanhoPagina":)" + std::to_string(tamanho) +
                                         R"(,"pagina":)" + std::to_string(numero) + "}");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_FALSE(texto(corpo(r), "message").empty());
  }
  const HttpResult r = escola.post("BuscaConteudoTarefa2",
                                   R"({"usuario":20,"turma":null,"type":"all","dataI":null,"dataF":null,)"
                                   R"("tamanhoPagina":20,"pagina":"um"})");
  // A page that is not a number at all answers 500, unlike the numbers out of range above.
  EXPECT_EQ(r.status, 500) << r.body;
}

// ---------------------------------------------------------------------------------------------
// Removing entries: the hosted copy and the school's row

class Hospedagem : public ::testing::Test {
 protected:
  // Without a MariaDB server the tests are skipped, not failed. GTEST_SKIP leaves SetUp at once,
  // so the school has not been created in that case.
  void SetUp() override {
    auto servidor = db::testing::mysqlServer();
    if (!servidor) GTEST_SKIP() << db::testing::kNoMySqlServer;
    mysql = hospedagem(*servidor);
    // The school is held by pointer because its options need the address of the hosted database,
    // which is known only here.
    escola = std::make_unique<EscolaDeTeste>(EscolaDeTeste::Options{.deployExtra = secaoLorvan1(mysql)});
    semear(*escola, codigo);
    // Clears before the test as well as after it, since an earlier run that was cut short may have
    // left rows under the same code.
    limpar();
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too; without a school there is also no database to
    // clear.
    if (escola) limpar();
  }
  void limpar() {
    // Covers the neighbouring code too, under which one test puts the copy of another school.
    db::testing::execOutside(mysql, "delete from DiarioDeTarefas where Escola in (" + std::to_string(codigo) + ", " +
                                        std::to_string(codigo + 1) + ")");
  }
  // The copy that the hosting's own synchronisation makes of an entry.
  void copia(int escolaDaCopia, const std::string& id) {
    // The id is pasted unquoted into the SQL, so it must be digits. Nothing that the host does in
    // these tests creates such a copy.
    db::testing::execOutside(mysql, "insert into DiarioDeTarefas (Escola, id, Turma, Casa) values (" +
                                        std::to_string(escolaDaCopia) + ", " + id + ", 'A', 'Casa')");
  }
  std::string copias(int escolaDaCopia) {
    // group_concat gives null when there are no rows; coalesce makes that an empty text, so "no
    // copies" compares with "".
    return db::testing::scalarOutside(mysql, "select coalesce(group_concat(id order by id), '') from DiarioDeTarefas "
                                             "where Escola = " + std::to_string(escolaDaCopia));
  }
  std::string situacoes() {
    // Key and mark run together, such as "1E,2E", in key order through the sorted inner select.
    return escola->scalar("select list(id || situacaoreg, ',') from (select * from diariodetarefas order by id)");
  }

  int codigo = escolaDoTeste();
  db::ConnectionParams mysql;
  std::unique_ptr<EscolaDeTeste> escola;
};

TEST_F(Hospedagem, HomeworkForThreeClassesIsEditedListedAndRemovedInBothPlaces) {
  HttpResult r = escola->post("Tarefas2022",
                              corpoTarefa("0", R"([{"CODIGO":"A"},{"CODIGO":"B"},{"CODIGO":"C"}])"));
  ASSERT_EQ(texto(corpo(r), "totalCount"), "3") << r.body;
  std::vector<std::string> codigos;
  // A named value, since the loop below walks through its members.
  const json::Value gravadas = corpo(r);
  for (const json::Value& o : gravadas.find("data")->items()) codigos.push_back(texto(o, "codigo"));
  for (const std::string& id : codigos) copia(codigo, id);
  copia(codigo + 1, codigos[0]);  // the same key in another school's copies
  // copias sorts by key, so this comparison also needs the keys in the reply to ascend.
  const std::string todas = codigos[0] + "," + codigos[1] + "," + codigos[2];
  ASSERT_EQ(copias(codigo), todas);

  r = escola->post("Tarefas2022", corpoTarefa(codigos[1], R"([{"CODIGO":"B"}])", R"(,"files":[])"));
  EXPECT_EQ(texto((*corpo(r).find("data"))[0], "casa"), "Exercício 3") << r.body;
  // Still three entries: the edit changed its row and added none.
  EXPECT_EQ(json::parse(escola->get("tarefas2022/20").body).size(), 3u);

  r = escola->post("DeleteTarefa", R"([{"ID":")" + codigos[1] + R"("}])");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_JSON(r.body, R"([{"RETORNO":")" + codigos[1] + R"("}])");
  EXPECT_EQ(copias(codigo), codigos[0] + "," + codigos[2]);
  // The other school has a copy with the same key, so a removal that looked at the id alone would
  // delete it as well.
  EXPECT_EQ(copias(codigo + 1), codigos[0]);
  // The school's row is kept and just marked "E", whereas the hosted copy is really deleted.
  EXPECT_EQ(situacoes(), codigos[0] + "I," + codigos[1] + "E," + codigos[2] + "I");
  EXPECT_EQ(json::parse(escola->get("tarefas2022/20").body).size(), 2u);

  // An unknown key is answered like a successful removal.
  r = escola->post("DeleteTarefa", R"([{"ID":"777"}])");
  EXPECT_JSON(r.body, R"([{"RETORNO":"777"}])");
  EXPECT_EQ(escola->post("DeleteTarefa", "[]").status, 400);
  EXPECT_EQ(escola->post("DeleteTarefa", R"([{"ID":"x"}])").status, 400);
}

TEST_F(Hospedagem, UpdateDeleteConteudoTarefaRemovesTheHostedCopyToo) {
  tarefa(*escola, {.id = 1, .data = dataDoAno(3, 1), .idweb = 77});
  tarefa(*escola, {.id = 2, .data = dataDoAno(3, 1)});
  copia(codigo, "1");
  copia(codigo, "2");

  HttpResult r = escola->post("DeleteConteudoTarefa", R"({"id":1})");
  // The id in the reply is the app's key, 77, as text; an entry without one answers "0".
  EXPECT_JSON(r.body, R"({"totalCount":1,"data":{"id":"77"},"errorMessage":""})");
  r = escola->post("DeleteConteudoTarefa", R"({"id":"2"})");
  EXPECT_JSON(r.body, R"({"totalCount":1,"data":{"id":"0"},"errorMessage":""})");
  r = escola->post("DeleteConteudoTarefa", R"({"id":"2"})");  // already removed: removed again
  EXPECT_JSON(r.body, R"({"totalCount":1,"data":{"id":"0"},"errorMessage":""})");
  EXPECT_EQ(copias(codigo), "");
  EXPECT_EQ(situacoes(), "1E,2E");
  r = escola->post("DeleteConteudoTarefa", R"({"id":3})");
  // A key of no row shows as a count of 0 and null data, not as an error.
  EXPECT_JSON(r.body, R"({"totalCount":0,"data":null,"errorMessage":""})");
}

TEST_F(Hospedagem, AFailureOfTheSchoolsRowKeepsTheHostedCopy) {
  tarefa(*escola, {.id = 1, .data = dataDoAno(3, 1)});
  copia(codigo, "1");
  escola->exec("create exception ex_bloqueio 'registro bloqueado'");
  // Removal is an update of the mark, so a trigger that raises on every update makes exactly that
  // step fail. The entry was inserted before and is not affected; the exception has to exist
  // before the trigger can name it.
  escola->exec("create trigger diariodetarefas_bloqueio for diariodetarefas active before update as "
               "begin exception ex_bloqueio; end");

  HttpResult r = escola->post("DeleteTarefa", R"([{"ID":"1"}])");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(texto(corpo(r), "message").find("registro bloqueado"), std::string::npos) << r.body;
  r = escola->post("DeleteConteudoTarefa", R"({"id":1})");
  EXPECT_NE(texto(corpo(r), "errorMessage").find("registro bloqueado"), std::string::npos) << r.body;
  // Neither place may change alone: when the school's row cannot be marked, the hosted copy has to
  // stay for both operations.
  EXPECT_EQ(copias(codigo), "1");
  EXPECT_EQ(situacoes(), "1I");
}

// A hosted database that cannot be reached (no server on its port) changes nothing.
TEST(HospedagemInacessivel, DeletesChangeNothingAndAreRefused) {
  // Needs no MariaDB server, so this test is not skipped where the ones above are.
  db::ConnectionParams semServidor;
  semServidor.server = "127.0.0.1";
  semServidor.port = portaFechada();
  semServidor.database = "lorvan1";
  semServidor.user = "apit8";
  semServidor.password = "sem-servidor";
  EscolaDeTeste escola(EscolaDeTeste::Options{.deployExtra = secaoLorvan1(semServidor)});
  semear(escola, escolaDoTeste());
  tarefa(escola, {.id = 1, .data = dataDoAno(3, 1), .idweb = 5});

  HttpResult r = escola.post("DeleteTarefa", R"([{"ID":"1"}])");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_FALSE(texto(corpo(r), "message").empty());
  r = escola.post("DeleteConteudoTarefa", R"({"id":"1"})");
  // The same failure answers 400 in DeleteTarefa and 200 with errorMessage alone here.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(chaves(corpo(r)), std::vector<std::string>{"errorMessage"}) << r.body;
  // The row must still be live: marking it while the hosted copy cannot be removed would leave the
  // two places apart.
  EXPECT_EQ(escola.scalar("select situacaoreg from diariodetarefas where id = 1"), "I");
  EXPECT_EQ(escola.logText().find("sem-servidor"), std::string::npos);  // no password in the log
}

// A hosted database that takes the connection and never answers: the removal ends within the
// time-outs of its section, refused like a database that cannot be reached, and changes nothing.
TEST(HospedagemMuda, ARemovalEndsWithinTheTimeOutsAndChangesNothing) {
  // Declared before the school, so it is destroyed after it and stays up for as long as the host
  // may connect.
  db::testing::SilentServer silencioso;
  db::ConnectionParams mudo;
  mudo.server = "127.0.0.1";
  mudo.port = silencioso.port();
  mudo.database = "lorvan1";
  mudo.user = "apit8";
  mudo.password = "sem-resposta";
  EscolaDeTeste escola(
      EscolaDeTeste::Options{.deployExtra = secaoLorvan1(mudo) + "ConnectTimeout=1\nReadTimeout=1\n"});
  semear(escola, escolaDoTeste());
  tarefa(escola, {.id = 1, .data = dataDoAno(3, 1), .idweb = 5});

  // Taken from the steady clock, which changes of the system time do not move. With time-outs of
  // one second, the limit of ten leaves room for a slow machine and still catches a wait without
  // end.
  const auto inicio = std::chrono::steady_clock::now();
  HttpResult r = escola.post("DeleteTarefa", R"([{"ID":"1"}])");
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_FALSE(texto(corpo(r), "message").empty());
  // Shows that the host did get its connection, so the refusal came from waiting in vain and not
  // from a closed port.
  EXPECT_GE(silencioso.accepted(), 1);
  EXPECT_EQ(escola.scalar("select situacaoreg from diariodetarefas where id = 1"), "I");
}

}  // namespace
