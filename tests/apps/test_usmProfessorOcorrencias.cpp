// Occurrences, observations and the daily log through apit8-host on a fresh school database:
// the stored flags and the read-back of new occurrences, the reporter made once, the mail account
// that serves an occurrence, a batch that fails half-way, a teacher's occurrence lists, the
// observations' life, and the daily log's default items.
#include <gtest/gtest.h>

#include <regex>

#include "ProfessorTestSupport.h"
#include "platform/json/Json.h"
#include "shared/SmtpTestServer.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::professor;

namespace {

// The numbers 20 and 21 are also written out in the SQL conditions, JSON bodies and request paths
// further down, for example "usuario = 20" and "Ocorrencia2021/20", so changing a constant alone
// breaks those tests.
constexpr int kUsuario = 20;
constexpr int kFuncionario = 21;

// Occurrence types: pedagogical, pedagogical waiting for review, financial.
constexpr int kElogio = 1;
constexpr int kIndisciplina = 2;
constexpr int kDebito = 3;

// The defaults describe the praise type, so an empty initializer inserts it as it stands.
// Designated initializers must name the fields in the order declared here, which makes reordering
// them a breaking change for the callers.
struct TipoOcorrencia {
  int codigo = kElogio;
  std::string descricao = "ELOGIO";
  NullableText revisar = "N";
  NullableText positivo = "S";
  NullableText tipo = "D";
};

void tipoOcorrencia(EscolaDeTeste& e, const TipoOcorrencia& t) {
  e.exec("insert into ocorrencia (codigo, descricao, revisar, positivo, tipo, vainoemail, internet) values (" +
         std::to_string(t.codigo) + ", " + lit(t.descricao) + ", " + lit(t.revisar) + ", " + lit(t.positivo) +
         ", " + lit(t.tipo) + ", null, 'S')");
}

struct OcorrenciaGravada {  // a row as the product or an earlier call left it
  int id = 900;
  int matricula = 101;
  int ocorrencia = kElogio;
  std::string data = "2024-05-02";
  // Kept as text so that a test can store a malformed time such as ":  :" and check how the lists
  // read it.
  NullableText hora = "10:15:00";
  std::string descricao = "Participou bem";
  int usuario = kUsuario;
  // "I" marks a live row. A row with "E" stays in the table but is left out of the teacher's
  // lists.
  std::string status = "I";
  std::optional<long long> idweb = std::nullopt;
};

// Writes the row straight into the table, past the operation under test, so a test can choose the
// id, the user and the status. Columns not named here, such as relator and publica, are left to
// the database.
void ocorrenciaGravada(EscolaDeTeste& e, const OcorrenciaGravada& o) {
  e.exec("insert into alunoocorrencia (id, matricula, ocorrencia, data, hora, descricao, usuario, status, idweb) "
         "values (" + std::to_string(o.id) + ", " + std::to_string(o.matricula) + ", " + std::to_string(o.ocorrencia) +
         ", " + lit(o.data) + ", " + lit(o.hora) + ", " + lit(o.descricao) + ", " + std::to_string(o.usuario) + ", " +
         lit(o.status) + ", " + num(o.idweb) + ")");
}

// Makes the account row and nothing more. It has no effect on an occurrence until config, curso or
// relator points to its id.
void contaDeEmail(EscolaDeTeste& e, int id, const std::string& conta) {
  e.exec("insert into contaemailusuario (id, conta) values (" + std::to_string(id) + ", " + lit(conta) + ")");
}

struct Observacao {
  int id = 700;
  int idAluno = 101;
  int idCurso = 1;
  int idDisciplina = 1;
  NullableText ano = std::nullopt;  // default: the current school year
  std::string dataHora = "2024-05-02 10:00:00";
  std::string obs = "Observação antiga";
  std::string situacao = "I";
};

// The employee and the user are the seeded teacher's in each row made here. An unset year is
// resolved at the moment of the insert, so the row belongs to the current school year whenever the
// tests run.
void observacao(EscolaDeTeste& e, const Observacao& o) {
  e.exec("insert into alunoobservacao (id, idfuncionario, ano, idaluno, idcurso, iddisciplina, idusuario, datahora, "
         "obs, situacaoreg) values (" + std::to_string(o.id) + ", " + std::to_string(kFuncionario) + ", " +
         lit(o.ano ? *o.ano : anoAtual()) + ", " + std::to_string(o.idAluno) + ", " + std::to_string(o.idCurso) +
         ", " + std::to_string(o.idDisciplina) + ", " + std::to_string(kUsuario) + ", " + lit(o.dataHora) + ", " +
         lit(o.obs) + ", " + lit(o.situacao) + ")");
}

// One teacher, course 1 class A with two seated students of this year, one student enrolled only
// last year, and the three occurrence types.
void semear(EscolaDeTeste& e) {
  Professor p;
  p.usuario = kUsuario, p.funcionario = kFuncionario;
  e.professor(p);
  e.curso({.id = 1});
  e.atribuirCurso(kFuncionario, 1, "5ANO", "A");
  e.aluno(101, "BRUNO ALVES LIMA");
  e.aluno(102, "CARLA DIAS");
  e.aluno(103, "DAVI DO ANO PASSADO");
  e.matricula({.aluno = 101, .nro = "001"});
  e.matricula({.aluno = 102, .nro = "002"});
  // The school year is a text, so it goes through a number to subtract one. Taking last year from
  // the current one keeps this student outside the current year however late the tests run.
  e.matricula({.aluno = 103, .ano = std::to_string(std::stoi(anoAtual()) - 1), .nro = "003"});
  tipoOcorrencia(e, {});
  tipoOcorrencia(e, {.codigo = kIndisciplina, .descricao = "INDISCIPLINA", .revisar = "S", .positivo = "N"});
  // The positivo field is not named and so stays at the default "S". Only the "F" in tipo sets
  // this type apart from praise in a way the tests look at.
  tipoOcorrencia(e, {.codigo = kDebito, .descricao = "DÉBITO", .revisar = "N", .tipo = "F"});
}

// Builds one record as the app sends it, with numbers as JSON texts too. The student code is a
// string so that a test can pass "abc", and an empty date or hour asks for the current one. The
// JSON writer does the quoting, so detalhe may hold any text.
std::string registro(const std::string& codigo, int tipo, const std::string& data, const std::string& hora,
                     const std::string& detalhe, int usuario = kUsuario) {
  json::Value o = json::Value::object();
  o.add("usuario", std::to_string(usuario));
  o.add("ocorrencia", std::to_string(tipo));
  o.add("codigo", codigo);
  o.add("data", data);
  o.add("hora", hora);
  o.add("detalhe", detalhe);
  return json::writePlain(o);
}

// A missing key yields a marker text instead of a null pointer, so the comparison fails with the
// key's name in its message and the test goes on.
std::string texto(const json::Value& o, const char* chave) {
  const json::Value* v = o.find(chave);
  return v ? v->asText() : "<missing " + std::string(chave) + ">";
}

// Keeps the order in which the keys were written. Comparing the result with a list therefore
// checks the order as well as the set of names.
std::vector<std::string> chaves(const json::Value& o) {
  std::vector<std::string> out;
  for (const json::Member& m : o.members()) out.push_back(m.name);
  return out;
}

// The keys in the order of the answer. Records that are not read back carry the same thirteen
// keys, so the list serves both cases.
const std::vector<std::string> kChavesDaOcorrencia = {"Escola",   "Codigo",   "Aluno",    "Descricao", "Detalhe",
                                                      "Data",     "Hora",     "Positivo", "Relator",   "Telefone",
                                                      "Email",    "DtCadastro", "Publica"};

// GoogleTest builds a new fixture object for each test, so each one starts with its own seeded
// school, and the ids and row counts they expect do not depend on the order they run in.
class Ocorrencias : public ::testing::Test {
 protected:
  void SetUp() override { semear(escola); }
  EscolaDeTeste escola;
};

}  // namespace

TEST(OcorrenciasSemEnvio, ABatchStoresTheAppsOccurrencesReadsThemBackAndMailsNobody) {
  // A reachable mail server: the occurrences are left for the school's product to mail.
  apit8::test::SmtpServerOptions so;
  // Must exist before the school, because its port goes into the deployment settings the school is
  // built with. Those settings are also why this test makes its own school instead of using the
  // fixture.
  apit8::test::SmtpTestServer smtp(so);
  EscolaDeTeste escola({.deployExtra = "[Mail]\nPort=" + std::to_string(smtp.port()) + "\nCAFile=" +
                                       apit8::test::TestCertificates::get().caFile.string() +
                                       "\n[SupportMail]\nHost=localhost\nFrom=api@escola.example\n"
                                       "To=suporte@escola.example\n"});
  semear(escola);

  const std::string dia = dataDoAno(3, 14);
  // The first record brings its own date and hour. The second leaves both empty, to show that the
  // current ones are filled in.
  HttpResult r = escola.post("AlunoOcorrencia", "[" + registro("101", kElogio, dia, "09:05:00", "Ajudou a turma, ótimo!") +
                                                    "," + registro("102", kElogio, "", "", "Sem data") + "]");
  ASSERT_EQ(r.status, 200) << r.body;
  // The detail text holds "ótimo", so a raw "ó" in the body would mean the answer was not escaped.
  // The check on Detalhe further down shows that the letter is still there after parsing.
  EXPECT_EQ(r.body.find("ó"), std::string::npos);  // escaped
  const json::Value resposta = json::parse(r.body);
  EXPECT_EQ(chaves(resposta), (std::vector<std::string>{"totalCount", "data", "errorMessage"}));
  // The count is a JSON number, unlike the values inside the records, which are texts, so it is
  // read with numberText.
  EXPECT_EQ(resposta.find("totalCount")->numberText(), "2");
  EXPECT_EQ(texto(resposta, "errorMessage"), "");
  const json::Value& data = *resposta.find("data");
  ASSERT_EQ(data.size(), 2u);

  // The database is fresh and the batch has two records, so the smallest and largest id are the
  // two new rows. The checks on Codigo then prove that the answer keeps the order of the request.
  const std::string id1 = escola.scalar("select min(id) from alunoocorrencia");
  const std::string id2 = escola.scalar("select max(id) from alunoocorrencia");
  ASSERT_NE(id1, id2);
  const json::Value& a = data[0];
  EXPECT_EQ(chaves(a), kChavesDaOcorrencia);
  EXPECT_EQ(texto(a, "Escola"), "1");
  EXPECT_EQ(texto(a, "Codigo"), id1);
  EXPECT_EQ(texto(a, "Aluno"), "101");
  EXPECT_EQ(texto(a, "Descricao"), "ELOGIO");
  EXPECT_EQ(texto(a, "Detalhe"), "Ajudou a turma, ótimo!");
  EXPECT_EQ(texto(a, "Data"), dia);
  EXPECT_EQ(texto(a, "Hora"), "09:05:00");
  EXPECT_EQ(texto(a, "Positivo"), "S");
  EXPECT_EQ(texto(a, "Relator"), "ANA PAULA SOUZA");
  EXPECT_EQ(texto(a, "Telefone"), "(71) 3333-0000");           // no reporter phone: the school's
  EXPECT_EQ(texto(a, "Email"), "secretaria@escola.example");  // no mail account: the school's address
  // The value comes from the clock, so only its shape can be checked.
  EXPECT_TRUE(std::regex_match(texto(a, "DtCadastro"), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << texto(a, "DtCadastro");
  EXPECT_EQ(texto(a, "Publica"), "S");
  EXPECT_EQ(texto(data[1], "Codigo"), id2);
  EXPECT_EQ(texto(data[1], "Data"), hojeMais(0));

  // All the stored flags sit in one condition, and the count reaches 2 only when both rows meet
  // every part of it. A lower count does not tell which column differs, so look at the rows when
  // this fails.
  EXPECT_EQ(escola.scalar("select count(*) from alunoocorrencia where web = 'S' and status = 'I' and situacao = 'C' "
                          "and enviaremail = 'S' and emailenviado = 'N' and publica = 'S' and idaula = '-1' "
                          "and usuario = 20 and relator = 'ANA PAULA SOUZA' and proximocontato is null "
                          "and enviarpara is null and formadecontato is null and dtcadastro is not null"),
            "2");
  EXPECT_EQ(escola.scalar("select descricao from alunoocorrencia where id = " + id1), "Ajudou a turma, ótimo!");
  EXPECT_EQ(escola.scalar("select data from alunoocorrencia where id = " + id2), escola.scalar("select current_date from rdb$database"));
  EXPECT_TRUE(std::regex_match(escola.scalar("select hora from alunoocorrencia where id = " + id2),
                               std::regex(R"(\d\d:\d\d:\d\d)")));
  // The reporter was made once, for both.
  EXPECT_EQ(escola.scalar("select count(*) from relator"), "1");
  // The join keeps rows whose idrelator matches a reporter, which shows that the stored link leads
  // to a real row and not just that a reporter exists.
  EXPECT_EQ(escola.scalar("select count(distinct idrelator) from alunoocorrencia a join relator r on r.id = a.idrelator"),
            "1");

  // The connection count is the stricter check, as it also rules out a session that was opened and
  // then sent nothing.
  EXPECT_TRUE(smtp.mails().empty());
  EXPECT_EQ(smtp.connections(), 0);
}

TEST_F(Ocorrencias, TypesForReviewFinancialTypesAndStudentsOfOtherYears) {
  const std::string dia = dataDoAno(4, 1);
  // The three records take different paths: a type that needs review is read back but not public,
  // while the financial type and the student without an enrolment this year are stored without a
  // read-back.
  HttpResult r = escola.post("AlunoOcorrencia", "[" + registro("101", kIndisciplina, dia, "10:00:00", "Conversou") + "," +
                                                    registro("101", kDebito, dia, "10:00:00", "Mensalidade") + "," +
                                                    registro("103", kElogio, dia, "10:00:00", "Ano passado") + "]");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value resposta = json::parse(r.body);
  const json::Value& data = *resposta.find("data");
  ASSERT_EQ(data.size(), 3u) << r.body;
  EXPECT_EQ(texto(data[0], "Publica"), "N");
  EXPECT_EQ(texto(data[0], "Positivo"), "N");
  for (std::size_t i : {1u, 2u}) {  // no read-back: empty texts but the time and "Publica"
    EXPECT_EQ(chaves(data[i]), kChavesDaOcorrencia);
    for (const json::Member& m : data[i].members()) {
      if (m.name == "DtCadastro") continue;
      EXPECT_EQ(m.value.asText(), m.name == "Publica" ? "S" : "") << i << " " << m.name;
    }
  }
  // Joins the flags in id order, which is the order of the batch: revisar "S" gives "N", and the
  // two types with revisar "N" give "S" and "S", hence "NSS". The inner query is there to fix that
  // order.
  EXPECT_EQ(escola.scalar("select list(publica, '') from (select publica from alunoocorrencia order by id)"), "NSS");
  EXPECT_EQ(escola.scalar("select count(*) from alunoocorrencia"), "3");
}

// Each step links an account of higher precedence and leaves the lower ones in place. A changed
// address therefore proves precedence, not merely that the newest link is the one in use.
TEST_F(Ocorrencias, TheMailAccountIsTheReportersElseTheCoursesElseTheSchools) {
  contaDeEmail(escola, 1, "relator@escola.example");
  contaDeEmail(escola, 2, "curso@escola.example");
  contaDeEmail(escola, 3, "escola@escola.example");
  const std::string um = "[" + registro("101", kElogio, "", "", "x") + "]";

  escola.exec("update config set id_contaemailusuario = 3");
  EXPECT_EQ(texto(json::parse(escola.post("AlunoOcorrencia", um).body).find("data")->items().at(0), "Email"),
            "escola@escola.example");
  escola.exec("update curso set id_contaemailusuariop = 2 where id = 1");
  EXPECT_EQ(texto(json::parse(escola.post("AlunoOcorrencia", um).body).find("data")->items().at(0), "Email"),
            "curso@escola.example");
  // Needs no condition because the table holds one row, the reporter made by the first post. Run
  // before any post, it would update nothing.
  escola.exec("update relator set idcontaemail = 1, telefone = '(71) 9999-0000'");
  // A copy, not a reference: the parsed document is a temporary that ends with this statement.
  const json::Value o = json::parse(escola.post("AlunoOcorrencia", um).body).find("data")->items().at(0);
  EXPECT_EQ(texto(o, "Email"), "relator@escola.example");
  EXPECT_EQ(texto(o, "Telefone"), "(71) 9999-0000");
  EXPECT_EQ(escola.scalar("select count(*) from relator"), "1");
}

// The name must be cut before the reporter is looked up as well as before it is stored. Looking
// for all 44 characters would not find the shortened row, and the second post would make another
// reporter.
TEST_F(Ocorrencias, AReporterNameLongerThanItsColumnIsCutAndReused) {
  Professor longo;
  longo.usuario = 40, longo.funcionario = 41, longo.email = "longo@escola.example";
  longo.nome = "MARIA DA CONCEIÇÃO DOS SANTOS DE ALBUQUERQUE";  // 44 characters
  escola.professor(longo);
  const std::string um = "[" + registro("101", kElogio, "", "", "x", 40) + "]";
  for (int vez = 0; vez < 2; ++vez) {
    HttpResult r = escola.post("AlunoOcorrencia", um);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(texto(json::parse(r.body), "errorMessage"), "") << r.body;
  }
  // A second reporter would show up here as the same name twice with "|" between. The kept text
  // has 29 characters and ends at the word SANTOS.
  EXPECT_EQ(escola.scalar("select list(descricao, '|') from relator"), "MARIA DA CONCEIÇÃO DOS SANTOS");
  // The occurrence holds its own copy of the name, cut in the same way as the reporter's.
  EXPECT_EQ(escola.scalar("select count(*) from alunoocorrencia where relator = 'MARIA DA CONCEIÇÃO DOS SANTOS'"), "2");
}

TEST_F(Ocorrencias, AFailingThirdRecordLeavesTheFirstTwoStoredAndAnsweredWithTheFailure) {
  const std::string bom1 = registro("101", kElogio, "", "", "um");
  const std::string bom2 = registro("102", kElogio, "", "", "dois");
  struct Case {
    std::string terceiro;
    std::string mensagem;  // part of errorMessage
  };
  // In order: an unknown type, a student code that is not a number, an impossible date, a record
  // without the "hora" key, and a value that is not an object. The fourth differs from an empty
  // hour, which is accepted.
  const Case cases[] = {
      {registro("101", 99, "", "", "tipo que não existe"), "Ocorrência 99 não cadastrada"},
      {registro("abc", kElogio, "", "", "aluno que não é código"), "abc"},
      {registro("101", kElogio, "31/02/2025", "", "data que não existe"), "31/02/2025"},
      {R"({"usuario":"20","ocorrencia":"1","codigo":"101","data":"","detalhe":"sem hora"})", "\"hora\""},
      {"7", "objeto"},
  };
  // The cases share one database and each leaves two rows behind, so the total goes 2, 4, 6, 8, 10
  // and has to be compared with the count before.
  int antes = 0;
  for (const Case& c : cases) {
    // A good record follows the failing one. If the batch went on after a failure, both totalCount
    // and the number of new rows would be 3 instead of 2.
    HttpResult r = escola.post("AlunoOcorrencia", "[" + bom1 + "," + bom2 + "," + c.terceiro + "," + bom1 + "]");
    // The failure is told in errorMessage while the status stays 200, so a caller can still learn
    // which records were stored.
    ASSERT_EQ(r.status, 200) << c.terceiro;
    const json::Value resposta = json::parse(r.body);
    EXPECT_EQ(chaves(resposta), (std::vector<std::string>{"totalCount", "data", "errorMessage"}));
    EXPECT_EQ(resposta.find("totalCount")->numberText(), "2") << r.body;
    ASSERT_EQ(resposta.find("data")->size(), 2u) << r.body;
    EXPECT_NE(texto(resposta, "errorMessage").find(c.mensagem), std::string::npos) << r.body;
    const int agora = std::stoi(escola.scalar("select count(*) from alunoocorrencia"));
    EXPECT_EQ(agora, antes + 2) << c.terceiro;
    // The second answered id is the largest in the table, so no row was left by the failing record
    // or by the one after it.
    EXPECT_EQ(texto(resposta.find("data")->items().at(1), "Codigo"),
              escola.scalar("select max(id) from alunoocorrencia"));
    antes = agora;
  }
  EXPECT_EQ(escola.logText().find("cadastrada"), std::string::npos);  // this road writes no log line
}

TEST_F(Ocorrencias, ATeachersOccurrencesOfAStudentNewestFirst) {
  // Of these five rows only 900 and 901 should be listed for student 101. Row 902 has status "E",
  // 903 belongs to another user, and 904 to another student and another user.
  ocorrenciaGravada(escola, {.id = 900, .hora = ":  :", .descricao = "Primeira", .idweb = 5});
  ocorrenciaGravada(escola, {.id = 901, .ocorrencia = kIndisciplina, .hora = "14:30", .descricao = "Segunda"});
  ocorrenciaGravada(escola, {.id = 902, .descricao = "Removida", .status = "E"});
  ocorrenciaGravada(escola, {.id = 903, .descricao = "De outro professor", .usuario = 30});
  ocorrenciaGravada(escola, {.id = 904, .matricula = 102, .descricao = "Outro aluno, outro professor", .usuario = 30});

  HttpResult r = escola.post("BuscaOcorrencia", R"({"usuario":"20","codigo":"101"})");
  ASSERT_EQ(r.status, 200) << r.body;
  // Parsing and writing again gives the body one fixed form, in which the slash appears as "\/".
  // The malformed hour of row 900 reads as 00:00:00, "14:30" gains its seconds, and a null idweb
  // becomes an empty text.
  EXPECT_EQ(json::writePlain(json::parse(r.body)),
            R"([{"ID":"901","DATA":"02\/05\/2024 14:30:00","OCORRENCIA":"2","DOCORRENCIA":"INDISCIPLINA","DETALHE":"Segunda","IDWEB":""},)"
            R"({"ID":"900","DATA":"02\/05\/2024 00:00:00","OCORRENCIA":"1","DOCORRENCIA":"ELOGIO","DETALHE":"Primeira","IDWEB":"5"}])");
  EXPECT_EQ(escola.post("BuscaOcorrencia", R"({"usuario":"20","codigo":"103"})").status, 404);
  // Key names are case-sensitive: "USUARIO" does not count as "usuario", and the request fails.
  EXPECT_EQ(escola.post("BuscaOcorrencia", R"({"USUARIO":"20","codigo":"101"})").status, 500);

  r = escola.get("Ocorrencia2021/20");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value lista = json::parse(r.body);
  // Two of the three seeded students appear. The third has no enrolment in the current year.
  ASSERT_EQ(lista.size(), 2u) << r.body;
  EXPECT_EQ(texto(lista[0], "Codigo"), "101");
  EXPECT_EQ(texto(lista[0], "Descricao"), "BRUNO ALVES LIMA");
  EXPECT_EQ(texto(lista[0], "CTN"), "5ANO-A-001");
  // The field is a text that itself holds JSON, so it is parsed a second time. Inside it "Codigo"
  // is the occurrence type and "Id" the row, whereas "Codigo" one level up is the student.
  EXPECT_EQ(json::writePlain(json::parse(lista[0].find("Ocorrencia")->stringValue())),
            R"([{"Id":"901","Data":"02\/05\/2024 14:30:00","Codigo":"2","Descricao":"INDISCIPLINA","Detalhe":"Segunda","IdWeb":""},)"
            R"({"Id":"900","Data":"02\/05\/2024 00:00:00","Codigo":"1","Descricao":"ELOGIO","Detalhe":"Primeira","IdWeb":"5"}])");
  EXPECT_EQ(texto(lista[1], "Codigo"), "102");
  // A student without occurrences by this teacher is still listed, with the text of an empty array
  // and not a null or a missing key.
  EXPECT_EQ(lista[1].find("Ocorrencia")->stringValue(), "[]");
}

TEST_F(Ocorrencias, OccurrenceListsOfATeacherWithoutStudents) {
  EXPECT_EQ(escola.get("Ocorrencia2021/99").status, 404);
  EXPECT_EQ(escola.get("Ocorrencia2021/abc").status, 500);
}

TEST_F(Ocorrencias, ObservationsAreWrittenListedAndMarkedDeleted) {
  // Each row after 700 differs from it in one point that a filter must notice: the subject in 701,
  // the year in 702, the state in 703 and the student in 704.
  observacao(escola, {.id = 700, .idDisciplina = 1});
  observacao(escola, {.id = 701, .idDisciplina = 2, .dataHora = "2024-05-03 08:00:00", .obs = "Em matemática"});
  observacao(escola, {.id = 702, .ano = "2001", .obs = "De outro ano"});
  observacao(escola, {.id = 703, .obs = "Apagada", .situacao = "E"});
  observacao(escola, {.id = 704, .idAluno = 102, .obs = "De outro aluno"});

  HttpResult r = escola.post("AlunoObs", R"([{"IDFUNCIONARIO":"21","IDALUNO":"101","IDCURSO":"1","IDDISCIPLINA":"1",)"
                                         R"("IDUSUARIO":"20","OBS":"Leu em voz alta: ótimo"}])");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value nova = json::parse(r.body);
  ASSERT_EQ(nova.size(), 1u) << r.body;
  const std::string id = texto(nova[0], "ID");
  EXPECT_EQ(chaves(nova[0]), (std::vector<std::string>{"ID", "DATAHORA", "DUSUARIO", "OBS", "DALUNO"}));
  EXPECT_EQ(texto(nova[0], "DUSUARIO"), "ANA PAULA SOUZA");
  EXPECT_EQ(texto(nova[0], "OBS"), "Leu em voz alta: ótimo");
  // Made from "BRUNO ALVES LIMA": the first and last names, with only the initials in capitals.
  EXPECT_EQ(texto(nova[0], "DALUNO"), "Bruno Lima");
  // Five columns joined into one text: the year, then "I", employee 21, course 1 and user 20,
  // which gives "I21120" after the year. The request sends neither the year nor the state, so both
  // are filled in by the operation.
  EXPECT_EQ(escola.scalar("select ano || situacaoreg || idfuncionario || idcurso || idusuario from alunoobservacao "
                          "where id = " + id),
            anoAtual() + "I21120");

  // Returns the ids in the order of the answer, or the status as text when it is not 200. One
  // comparison can thus expect either "704" or "404".
  auto ids = [&](const std::string& path) {
    HttpResult g = escola.get(path);
    if (g.status != 200) return std::to_string(g.status);
    std::string out;
    const json::Value lista = json::parse(g.body);
    for (const json::Value& v : lista.items()) out += (out.empty() ? "" : ",") + texto(v, "ID");
    return out;
  };
  // The path gives student, course and subject. The new observation is dated now and comes before
  // 700, which is from 2024.
  EXPECT_EQ(ids("getAlunoObs/101/1/1"), id + ",700");
  EXPECT_EQ(ids("getAlunoObs/101/1/"), id + ",701,700");  // a blank subject: every subject
  EXPECT_EQ(ids("getAlunoObs/102/1/1"), "704");
  EXPECT_EQ(ids("getAlunoObs/101/1/9"), "404");

  r = escola.post("DeleteAlunoObs", "[{\"ID\":\"" + id + "\"}]");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[{\"RETORNO\":\"" + id + "\"}]");
  // The deleted observation leaves the list, while the next check finds its row still in the table
  // with its state changed to "E".
  EXPECT_EQ(ids("getAlunoObs/101/1/1"), "700");
  EXPECT_EQ(escola.scalar("select situacaoreg from alunoobservacao where id = " + id), "E");

  // Schools that work by courses keep the observations of a course, of any year.
  escola.tipoCliente("2");
  // The year no longer filters, so 702 from 2001 appears. Row 701 stays out because of its
  // subject, and 703 and the new one because they are marked deleted.
  EXPECT_EQ(ids("getAlunoObs/101/1/1"), "702,700");
  EXPECT_EQ(ids("getAlunoObs/101/2/1"), "404");
}

TEST_F(Ocorrencias, ObservationFailuresAnswer400) {
  // An empty list, a record without OBS, an employee that is not a number, and an object where a
  // list is expected.
  const char* const corpos[] = {
      "[]",
      R"([{"IDFUNCIONARIO":"21","IDALUNO":"101","IDCURSO":"1","IDDISCIPLINA":"1","IDUSUARIO":"20"}])",
      R"([{"IDFUNCIONARIO":"x","IDALUNO":"101","IDCURSO":"1","IDDISCIPLINA":"1","IDUSUARIO":"20","OBS":"o"}])",
      R"({"IDFUNCIONARIO":"21"})",
  };
  for (const char* corpo : corpos) {
    HttpResult r = escola.post("AlunoObs", corpo);
    EXPECT_EQ(r.status, 400) << corpo;
    EXPECT_NE(json::parse(r.body).find("message"), nullptr) << r.body;
  }
  EXPECT_EQ(escola.post("DeleteAlunoObs", R"([{"id":"1"}])").status, 400);
  EXPECT_EQ(escola.post("DeleteAlunoObs", R"([{"ID":"um"}])").status, 400);
  // One check at the end covers all the bodies above, since a row stored by any of them would
  // remain.
  EXPECT_EQ(escola.scalar("select count(*) from alunoobservacao"), "0");
}

TEST_F(Ocorrencias, TheDailyLogGivesTheDefaultItemWhereNothingIsRecorded) {
  escola.exec("insert into categoriacotidiano (id, descricao) values (1, 'SONO')");
  escola.exec("insert into categoriacotidiano (id, descricao) values (2, 'ALIMENTAÇÃO')");
  escola.exec("insert into itemcotidiano (id, descricao, ordem) values (10, 'COMEU TUDO', 1)");
  escola.exec("insert into itemcotidiano (id, descricao, ordem) values (11, 'COMEU POUCO', 2)");
  // The item has no order number and is expected ahead of the numbered ones, because Firebird puts
  // nulls first in an ascending sort.
  escola.exec("insert into itemcotidiano (id, descricao, ordem) values (12, 'NÃO COMEU', null)");
  escola.exec("insert into cotidiano (id, descricao, ativo, idcategoriacotidiano, iditemcotidianopadrao, ordem) "
              "values (20, 'ALMOÇO', 'S', 2, 10, 1)");
  // Has the same category, default and items as ALMOÇO but is not active, so its absence from the
  // answer can only come from that flag.
  escola.exec("insert into cotidiano (id, descricao, ativo, idcategoriacotidiano, iditemcotidianopadrao, ordem) "
              "values (21, 'LANCHE', 'N', 2, 10, 2)");
  for (int item : {10, 11, 12})
    for (int entrada : {20, 21})
      escola.exec("insert into itemxcotidiano (idcotidiano, iditemcotidiano) values (" + std::to_string(entrada) +
                  ", " + std::to_string(item) + ")");
  const std::string dia = hojeMais(0);
  escola.exec("insert into alunocotidiano (id, codigo, data, idcotidiano, iditemcotidiano) values (1, 102, '" + dia +
              "', 20, 12)");
  escola.exec("insert into alunocotidiano (id, codigo, data, idcotidiano, iditemcotidiano) values (2, 102, '" + dia +
              "', 20, 11)");  // the newer one counts
  escola.exec("insert into alunocotidiano (id, codigo, data, idcotidiano, iditemcotidiano) values (3, 101, '" +
              hojeMais(-1) + "', 20, 12)");  // another day

  HttpResult r = escola.get("getCategoriaCotidiano");
  ASSERT_EQ(r.status, 200);
  // Sorted by description: ALIMENTAÇÃO comes first although its id is 2.
  EXPECT_EQ(json::writePlain(json::parse(r.body)),
            R"([{"ID":"2","DESCRICAO":"ALIMENTAÇÃO"},{"ID":"1","DESCRICAO":"SONO"}])");

  // The path gives course, class, date and category.
  r = escola.get("getCotidiano/1/A/" + dia + "/2");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::string> linhas;
  const json::Value lista = json::parse(r.body);
  for (const json::Value& v : lista.items())
    linhas.push_back(texto(v, "CODIGO") + " " + texto(v, "COTIDIANO") + " " + texto(v, "ITEMCOTIDIANO") + " " +
                     texto(v, "VALOR"));
  // Two students, one active entry and three items make six rows. VALOR is the chosen item's id,
  // repeated on each of a student's rows: 10, the entry's default, for 101, who has no record
  // today, and 11 for 102.
  EXPECT_EQ(linhas, (std::vector<std::string>{"101 ALMOÇO NÃO COMEU 10", "101 ALMOÇO COMEU TUDO 10",
                                              "101 ALMOÇO COMEU POUCO 10", "102 ALMOÇO NÃO COMEU 11",
                                              "102 ALMOÇO COMEU TUDO 11", "102 ALMOÇO COMEU POUCO 11"}));
  EXPECT_EQ(chaves(lista[0]), (std::vector<std::string>{"CODIGO", "DESCRICAO", "IDCATEGORIA", "CATEGORIA", "IDCOTIDIANO",
                                                        "COTIDIANO", "IDITEMCOTIDIANO", "ITEMCOTIDIANO", "VALOR"}));
  // Category 1 exists but has no entries, which is answered as not found. An impossible date is a
  // bad request instead.
  EXPECT_EQ(escola.get("getCotidiano/1/A/" + dia + "/1").status, 404);
  EXPECT_EQ(escola.get("getCotidiano/1/A/31-31-2024/2").status, 400);
}

// The teacher's texts as typed: composed before they are stored, refused naming the field when
// the school database cannot hold them, on each operation's own road.
TEST_F(Ocorrencias, TextsAreStoredComposedOrRefusedNamingTheFieldOnTheOperationsRoad) {
  std::string longo;
  // 3000 characters but 6000 bytes in UTF-8, so storing this text proves that the limit counts
  // characters.
  for (int i = 0; i < 3000; ++i) longo += "ã";
  // The second case sends letters followed by combining marks and expects single composed letters
  // back. With "東京" the refusal names the first character that does not fit, and an invisible
  // character is also given by its code point.
  struct Caso {
    std::string texto, guardado, recusa;  // recusa: after "O campo <field> "; "" when stored
  } casos[] = {
      {longo, longo, ""},
      {"Joa\u0303o Conceic\u0327a\u0303o", "João Conceição", ""},
      {"“Ótimo” – € Œ ß\u00a0!", "“Ótimo” – € Œ ß\u00a0!", ""},
      {"Muito bem 😀", "", "tem um caractere que o banco da escola não aceita: 😀"},
      {"東京", "", "tem um caractere que o banco da escola não aceita: 東"},
      {"sem\u200bespaço", "", "tem um caractere que o banco da escola não aceita: \u200b (U+200B)"},
      {longo + "a", "", "aceita até 3000 caracteres."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto.substr(0, 40));
    // Both tables are emptied for each case, because the checks below count rows and read single
    // values without naming an id.
    escola.exec("delete from alunoocorrencia");
    escola.exec("delete from alunoobservacao");
    // The batch: the record before the refused one stays stored and is answered.
    const HttpResult lote = escola.post(
        "AlunoOcorrencia", "[" + registro("101", kElogio, "", "", "antes") + "," + registro("102", kElogio, "", "", c.texto) + "]");
    ASSERT_EQ(lote.status, 200) << lote.body;
    const json::Value resposta = json::parse(lote.body);
    // The observation: 400 {"message"} when refused.
    json::Value obs = json::Value::object();
    // The first pair spells out its type because the braced entries after it cannot be deduced on
    // their own. The JSON writer builds the record so that each case's text is escaped properly.
    for (const auto& [k, v] : {std::pair<const char*, std::string>{"IDFUNCIONARIO", "21"}, {"IDALUNO", "101"},
                               {"IDCURSO", "1"}, {"IDDISCIPLINA", "1"}, {"IDUSUARIO", "20"}, {"OBS", c.texto}})
      obs.add(k, v);
    const HttpResult observacao = escola.post("AlunoObs", "[" + json::writePlain(obs) + "]");
    // Whatever the outcome, neither answer may carry the database's own error text. A refusal has
    // to come in the wording checked below.
    for (const HttpResult* r : {&lote, &observacao})
      for (const char* interno : {"Cannot transliterate", "string right truncation", "Dynamic SQL Error"})
        EXPECT_EQ(r->body.find(interno), std::string::npos) << r->body;
    if (c.recusa.empty()) {
      EXPECT_EQ(texto(resposta, "errorMessage"), "");
      EXPECT_EQ(escola.scalar("select descricao from alunoocorrencia where matricula = 102"), c.guardado);
      ASSERT_EQ(observacao.status, 200) << observacao.body;
      EXPECT_EQ(escola.scalar("select obs from alunoobservacao"), c.guardado);
      continue;
    }
    EXPECT_EQ(texto(resposta, "errorMessage"), "O campo detalhe " + c.recusa);
    EXPECT_EQ(resposta.find("totalCount")->numberText(), "1");
    EXPECT_EQ(escola.scalar("select count(*) from alunoocorrencia where matricula = 102"), "0");
    // The length limit belongs to the occurrence's detail. The same text of 3000 letters plus one
    // is stored whole as an observation, hence 3001 characters.
    if (c.recusa.rfind("aceita", 0) == 0) {  // an observation is a text of any length
      EXPECT_EQ(observacao.status, 200) << observacao.body;
      EXPECT_EQ(escola.scalar("select char_length(obs) from alunoobservacao"), "3001");
      continue;
    }
    EXPECT_EQ(observacao.status, 400);
    // The same reason as for the batch, but naming the field as this operation's request spells
    // it: OBS instead of detalhe.
    EXPECT_EQ(json::parse(observacao.body).find("message")->asText(), "O campo OBS " + c.recusa);
    EXPECT_EQ(escola.scalar("select count(*) from alunoobservacao"), "0");
  }
}
