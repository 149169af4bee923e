// The school app's feeds of the general module TSM through apit8-host, on a fresh fixture
// database and, for the bank slips, the hosting's MySQL lorvan1 of the tests' MariaDB server.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "IsCoolTestSupport.h"
#include "JXTestSupport.h"
#include "SMTestSupport.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::iscool;
namespace fs = std::filesystem;

namespace {

// Shared fixture for the feed tests. It joins a new hosting folder, whose log.log holds what the
// feeds record, to a school host configured to use that folder. Tests seed rows with semear, call
// a feed with post, and then check the status, the body and sometimes the log.
class IsCoolSM : public ::testing::Test {
 protected:
  // The extra text lands right after the HostingFolder line, so it must either add keys to
  // [Hosting] or open a section of its own.
  explicit IsCoolSM(const std::string& extra = {})
      : pasta(jx::pastaNova()), escola("[Hosting]\nHostingFolder = " + pasta.string() + "\n" + extra) {}
  ~IsCoolSM() override { fs::remove_all(pasta); }

  // Runs the statements one by one in the order given, so a row that others depend on has to come
  // first.
  void semear(const std::vector<std::string>& sql) {
    for (const std::string& s : sql) escola.exec(s);
  }
  HttpResult post(const std::string& feed, const std::string& corpo) { return escola.post(feed, corpo); }
  std::string logHospedagem() { return jx::lerTexto(pasta / "log.log"); }

  // Must stay declared before escola: members are initialised in declaration order, and escola's
  // configuration text is built from this path.
  fs::path pasta;
  sm::EscolaSM escola;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The window

TEST_F(IsCoolSM, TheWindowCountsWholeUnitsTowardZeroAndTakesEveryFutureStamp) {
  // Students registered that many seconds ago (negative: ahead of the database's clock).
  const std::vector<std::pair<int, long>> alunos{{201, 60},   {202, 150},    {203, 7170},   {204, 7200}, {205, 86340},
                                                 {206, 86400}, {207, -600},  {208, -1800},  {209, -90000}};
  // The ages leave room for a slow run. 7170 s may grow by almost 30 s before it becomes two whole
  // hours, and 86340 s by almost 60 s before it becomes a day. The boundary values 7200 and 86400
  // only move further out as time passes.
  for (const auto& [codigo, segundos] : alunos) {
    char nome[8];
    std::snprintf(nome, sizeof nome, "A%03d", codigo);
    semear(sqlAluno({.codigo = codigo, .nome = nome, .cadastro = haSegundos(segundos)}));
  }
  semear(sqlAluno({.codigo = 210, .nome = "A210", .cadastro = "null"}));  // never in a window

  struct Caso {
    const char* tipo;
    const char* tempo;
    std::set<std::string> dentro;
  };
  // A student is inside when the age, cut to whole units, is less than TIME. For MINUTO 2, 60 s
  // gives 1 and is inside, while 150 s gives 2 and is outside. For HORA 2, 7170 s gives 1 and is
  // inside. A stamp in the future gives zero or a negative count, so it passes any TIME above 0.
  const Caso casos[] = {
      {"MINUTO", "2", {"201", "207", "208", "209"}},
      {"HORA", "2", {"201", "202", "203", "207", "208", "209"}},  // exactly two hours: outside
      {"DIA", "1", {"201", "202", "203", "204", "205", "207", "208", "209"}},
      {"DIA", "0", {"209"}},  // -1800 s is 0 days ahead, not fewer than 0; -90000 s is -1
  };
  for (const Caso& c : casos) {
    const HttpResult r = post("IsCoolAlunos", corpoJanela(c.tipo, c.tempo));
    EXPECT_EQ(r.status, 200) << c.tipo << " " << c.tempo << ": " << r.body;
    // The whole set is compared, so a student too many fails just as a missing one does.
    EXPECT_EQ(valores(r, "IDENTIFIER"), c.dentro) << c.tipo << " " << c.tempo;
  }
  // Ordered by name.
  const json::Value lista = json::parse(post("IsCoolAlunos", corpoJanela("MINUTO", "2")).body);
  // MINUTO 2 selects 201, 207, 208 and 209, so indexes 0 and 3 are the first and last rows of the
  // name order.
  EXPECT_EQ(membro(lista[0], "FULL_NAME"), "A201");
  EXPECT_EQ(membro(lista[3], "FULL_NAME"), "A209");
}

TEST_F(IsCoolSM, UnknownUnitsSelectNothingAndOverlongOnesAreTheDatabasesError) {
  // One row of each kind, so that the empty answers below come from the unit and not from empty
  // tables.
  semear(sqlAluno({}));
  semear(sqlOcorrencia({}));
  semear(sqlFuncionario({}));
  // The lower-case "dia" shows that the unit is matched by case, and the empty string that there
  // is no default unit.
  for (const char* tipo : {"SEMANA", "dia", ""}) {
    EXPECT_EQ(post("IsCoolAlunos", corpoJanela(tipo, "9")).status, 404) << tipo;
    EXPECT_EQ(post("IsCoolOco", corpoJanela(tipo, "9")).status, 404) << tipo;
    // With no rows the staff feed still answers 200 with an empty array, where the other two
    // answer 404.
    const HttpResult f = post("IsCoolFuncionarios", corpoJanela(tipo, "9"));
    EXPECT_EQ(f.status, 200) << tipo;
    EXPECT_EQ(f.body, "[]") << tipo;
  }
  // A unit longer than six characters or a time that is no whole number: the runner's envelope.
  for (const auto& [tipo, tempo] : {std::pair{"MINUTOS", "9"}, std::pair{"HORA", "2.5"}}) {
    for (const char* feed : {"IsCoolAlunos", "IsCoolOco"}) {
      const HttpResult r = post(feed, corpoJanela(tipo, tempo));
      EXPECT_EQ(r.status, 400) << feed << " " << tipo;
      const json::Value e = json::parse(r.body);
      // Stops here if the body is not an array, because e[0] is read next.
      ASSERT_TRUE(e.isArray()) << r.body;
      // The error names the query that failed, and the occurrences' query is not named after its
      // feed.
      const std::string qry = std::string(feed) == "IsCoolAlunos" ? "qryIsCoolAlunos" : "qryIsCoolMsgOco";
      EXPECT_NE(membro(e[0], "error").find(" [" + qry + "]"), std::string::npos) << r.body;
    }
  }
  // Has to be checked before the staff requests below, since those do write to this log.
  EXPECT_EQ(logHospedagem(), "");  // the runner's failures are its own
  // The staff feed answers them itself.
  const HttpResult f = post("IsCoolFuncionarios", corpoJanela("MINUTOS", "9"));
  EXPECT_EQ(f.status, 400) << f.body;
  EXPECT_NE(logHospedagem().find(": IsCoolFuncionarios ["), std::string::npos) << logHospedagem();
  const HttpResult t = post("IsCoolFuncionarios", corpoJanela("DIA", "2.5"));
  EXPECT_EQ(t.status, 400);
  // The staff feed checks the number itself, and its message quotes both the value and the key.
  // The body is a plain object here, not the array of the other two feeds.
  EXPECT_EQ(membro(json::parse(t.body), "message"), "O valor \"2.5\" da chave \"TIME\" não é um número inteiro");
}

// ---------------------------------------------------------------------------------------------
// The students' rows

TEST_F(IsCoolSM, TheStudentsRowNamesTheClassByGradeCycleAndShift) {
  // A shift whose name is longer than the title shows. GROUP_SHIFT is expected to carry all of it,
  // but GROUP_TITLE only "Vespertino ", eleven characters with the trailing space kept.
  semear({"insert into turno (codigo, descricao) values ('I', 'VESPERTINO INTEGRAL')"});
  // For this student the section and title use the course description in capitals, "GRUPO 3", and
  // the course code "G3" appears in neither. Student 203 below is the opposite case, with its code
  // "2EM" in the section.
  semear(sqlAluno({.codigo = 201, .nome = "A1", .descricaoDoCurso = "Infantil grupo 3", .ciclo = "1", .serie = "0",
                   .turno = "M", .cursoCodigo = "G3", .turma = "B"}));
  // Without a shift the row is still listed, with "SEM TURNO" in GROUP_SHIFT and "Sem turno" in
  // the title.
  semear(sqlAluno({.codigo = 202, .nome = "A2", .ciclo = "2", .serie = "5", .turno = std::nullopt}));
  // An unconfirmed student is kept in the feed and only turns ACTIVE to "0".
  semear(sqlAluno({.codigo = 203, .nome = "A3", .ciclo = "4", .serie = "2", .turno = "I", .cursoCodigo = "2EM",
                   .turma = "C", .confirmado = "N"}));
  semear(sqlAluno({.codigo = 204, .nome = "A4", .ciclo = "7", .serie = std::nullopt}));
  semear(sqlAluno({.codigo = 205, .nome = "A5", .contratante = false}));  // no contracting party: left out

  const HttpResult r = post("IsCoolAlunos", corpoJanela("HORA", "1"));
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value lista = json::parse(r.body);
  // Five students were seeded and 205 must be missing. The assertion also guards the indexing of
  // lista below.
  ASSERT_EQ(lista.items().size(), 4u) << r.body;
  // Compared as a list, so the order of the keys is checked as well as their names.
  EXPECT_EQ(mo::chaves(json::writePlain(lista[0])),
            (std::vector<std::string>{"SCHOOLYEAR", "FULL_NAME", "IDENTIFIER", "BIRTHDATE", "ACTIVE",
                                      "GROUP_MEMBER_TYPE", "GROUP_TYPE", "GROUP_GRADE", "GROUP_SECTION", "GROUP_LEVEL",
                                      "GROUP_SHIFT", "GROUP_TITLE", "STUDENT_EMAIL", "CONCIERGE_EMAIL", "LEGAL_EMAIL",
                                      "OTHER_EMAIL", "FINANCIAL_EMAIL", "PEDAGOGICAL_EMAIL", "FATHER_EMAIL",
                                      "MOTHER_EMAIL"}));
  struct Esperado {
    const char *grade, *secao, *nivel, *turno, *titulo, *ativo;
  };
  const Esperado esperados[] = {
      {"Infantil", "GRUPO 3-B", "0", "MATUTINO", "INFANTIL - GRUPO 3 - B - Matutino", "1"},
      {"Ens. Fund. I", "5ANO-A", "5", "SEM TURNO", "ENSINO FUNDAMENTAL I - 5º ANO - A - Sem turno", "1"},
      {"", "2EM-C", "2", "VESPERTINO INTEGRAL", "ENSINO MEDIO - 2º ANO - C - Vespertino ", "0"},
      {"", "-A", "0", "MATUTINO", "", "1"},  // no grade is grade 0, with no group name
  };
  // Rows are matched by position, which works because the feed sorts by name and the students are
  // named A1 to A4 in the order of esperados.
  for (std::size_t i = 0; i < std::size(esperados); ++i) {
    const json::Value& o = lista[i];
    const Esperado& e = esperados[i];
    EXPECT_EQ(membro(o, "GROUP_GRADE"), e.grade) << i;
    EXPECT_EQ(membro(o, "GROUP_SECTION"), e.secao) << i;
    EXPECT_EQ(membro(o, "GROUP_LEVEL"), e.nivel) << i;
    EXPECT_EQ(membro(o, "GROUP_SHIFT"), e.turno) << i;
    EXPECT_EQ(membro(o, "GROUP_TITLE"), e.titulo) << i;
    EXPECT_EQ(membro(o, "ACTIVE"), e.ativo) << i;
  }
  const json::Value& a = lista[1];
  EXPECT_EQ(membro(a, "IDENTIFIER"), "202");
  EXPECT_EQ(membro(a, "BIRTHDATE"), "2015-04-09");
  EXPECT_EQ(membro(a, "GROUP_MEMBER_TYPE") + membro(a, "GROUP_TYPE"), "STUDENTCLASS");
  EXPECT_EQ(membro(a, "STUDENT_EMAIL"), "aluno202@f.example");
  // Joined so that one comparison covers three fields: the result is empty only if each part is.
  EXPECT_EQ(membro(a, "CONCIERGE_EMAIL") + membro(a, "LEGAL_EMAIL") + membro(a, "OTHER_EMAIL"), "");
  EXPECT_EQ(membro(a, "FINANCIAL_EMAIL"), "fin202@f.example");
  EXPECT_EQ(membro(a, "PEDAGOGICAL_EMAIL"), "ped202@f.example");
  EXPECT_EQ(membro(a, "FATHER_EMAIL"), "pai202@f.example");
  EXPECT_EQ(membro(a, "MOTHER_EMAIL"), "mae202@f.example");
  // Looks at the raw body, because parsing turns the escape back into the character and would hide
  // how it was written.
  EXPECT_NE(r.body.find("5\\u00BA ANO"), std::string::npos);  // the runner's escaped writer
}

TEST_F(IsCoolSM, TheGroupsAreTheActivitiesAndTheClassWhateverTheRecordsState) {
  // Inserted with XADREZ before BALLET, so the alphabetical order expected below cannot come from
  // the insertion order.
  semear({"insert into atividade (codigo, descricao) values (1, 'XADREZ')",
          "insert into atividade (codigo, descricao) values (2, 'BALLET')"});
  // The 0 between the two activities stands for no group: three rows are expected, the class and
  // two activities. The student is unconfirmed, which does not keep the groups out.
  semear(sqlAluno({.codigo = 201, .turma = "B", .confirmado = "N", .atividades = {1, 0, 2}}));
  const HttpResult r = post("IsCoolGrupos", R"({"STUDENT_IDENTIFIER":"201"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.items().size(), 3u) << r.body;
  EXPECT_EQ(mo::chaves(json::writePlain(lista[0])),
            (std::vector<std::string>{"GROUP_TITLE", "GROUP_TYPE", "SCHOOLYEAR", "STUDENT_IDENTIFIER"}));
  EXPECT_EQ(membro(lista[0], "GROUP_TITLE"), "5ANO-B");  // the class, sorted with the activities
  EXPECT_EQ(membro(lista[1], "GROUP_TITLE"), "BALLET");
  EXPECT_EQ(membro(lista[2], "GROUP_TITLE"), "XADREZ");
  for (const json::Value& o : lista.items()) {
    EXPECT_EQ(membro(o, "GROUP_TYPE"), "GROUP");
    EXPECT_EQ(membro(o, "STUDENT_IDENTIFIER"), "201");
  }
  // A student with no record gives 404, not an empty array.
  EXPECT_EQ(post("IsCoolGrupos", R"({"STUDENT_IDENTIFIER":"999"})").status, 404);
}

// ---------------------------------------------------------------------------------------------
// Staff and occurrences

TEST_F(IsCoolSM, TheStaffFeedTakesTheNewestEntryOrTheFirstOfJanuaryAndBuildsItsOwnArray) {
  // ANA has entries 10 days and 30 minutes old. Only the newest puts her inside HORA 1, as 1800 s
  // is 0 whole hours while 864000 s is 240.
  semear(sqlFuncionario({.codigo = 301, .nome = "ANA JOSÉ", .acessos = {haSegundos(864000), haSegundos(1800)}}));
  semear(sqlFuncionario({.codigo = 302, .nome = "BRUNO", .ativo = "N", .acessos = {haSegundos(864000)}}));
  semear(sqlFuncionario({.codigo = 303, .nome = "CAIO", .afastamento = "2020-01-01", .acessos = {}}));

  HttpResult r = post("IsCoolFuncionarios", corpoJanela("HORA", "1"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"([{"ACTIVE":"1","FULL_NAME":"ANA JOS\u00C9","EMAIL":"func301@escola.example","POSITION":"PROFESSORA",)"
            R"("PHONE_NUMBER":"7199301"}])");
  // BRUNO's entry is 10 whole days old and so inside 11. The names are compared after parsing,
  // hence the UTF-8 bytes for É instead of the escape.
  EXPECT_EQ(valores(post("IsCoolFuncionarios", corpoJanela("DIA", "11")), "FULL_NAME"),
            (std::set<std::string>{"ANA JOS\xC3\x89", "BRUNO"}));
  // Without an entry: 1 January of this year at 23:59.
  r = post("IsCoolFuncionarios", corpoJanela("DIA", "400"));
  ASSERT_EQ(r.status, 200);
  const json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.items().size(), 3u);
  EXPECT_EQ(membro(lista[1], "ACTIVE"), "0");  // BRUNO: not active
  EXPECT_EQ(membro(lista[2], "FULL_NAME"), "CAIO");
  EXPECT_EQ(membro(lista[2], "ACTIVE"), "0");  // on leave
  // No stamp is a whole day ahead, so each gives at least 0 days and none is fewer than 0.
  EXPECT_EQ(post("IsCoolFuncionarios", corpoJanela("DIA", "0")).body, "[]");
}

TEST_F(IsCoolSM, AnOccurrenceSpeaksItsOwnTextOrItsTypesAndNeedsAContractingParty) {
  semear(sqlAluno({.codigo = 201, .nome = "A1"}));
  semear(sqlAluno({.codigo = 202, .nome = "A2", .contratante = false}));
  semear(sqlOcorrencia({.id = 1, .aluno = 201}));
  // A text of spaces only counts as no text, so this occurrence must speak its type's, "ATRASO".
  semear(sqlOcorrencia({.id = 2, .aluno = 201, .descricao = "   "}));
  // 7200 s is 120 minutes, outside the 60 asked for below.
  semear(sqlOcorrencia({.id = 3, .aluno = 201, .cadastro = haSegundos(7200)}));
  semear(sqlOcorrencia({.id = 4, .aluno = 202}));
  const HttpResult r = post("IsCoolOco", corpoJanela("MINUTO", "60"));
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value lista = json::parse(r.body);
  // Occurrences 1 and 2 remain: 3 is too old and 4 belongs to a student without a contracting
  // party. The count is needed because the sets below merge equal values and would not show a
  // surplus row.
  ASSERT_EQ(lista.items().size(), 2u) << r.body;
  EXPECT_EQ(mo::chaves(json::writePlain(lista[0])),
            (std::vector<std::string>{"STUDENT_IDENTIFIER", "MESSAGE", "CONCIERGE_EMAIL", "LEGAL_EMAIL", "OTHER_EMAIL",
                                      "FINANCIAL_EMAIL", "PEDAGOGICAL_EMAIL"}));
  EXPECT_EQ(valores(r, "MESSAGE"), (std::set<std::string>{"Chegou atrasado", "ATRASO"}));
  EXPECT_EQ(valores(r, "FINANCIAL_EMAIL"), (std::set<std::string>{"fin201@f.example"}));
  EXPECT_EQ(valores(r, "PEDAGOGICAL_EMAIL"), (std::set<std::string>{"ped201@f.example"}));
  EXPECT_EQ(valores(r, "STUDENT_IDENTIFIER"), (std::set<std::string>{"201"}));
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(IsCoolSM, AMissingKeyIsRefusedWithTheFeedsLabelInTheHostingLog) {
  // The feed called, a body lacking one key, and the key that the refusal must name.
  struct Caso {
    const char *feed, *corpo, *chave;
  };
  const Caso casos[] = {
      {"IsCoolAlunos", R"({"TIME_TYPE":"DIA"})", "TIME"},
      {"IsCoolGrupos", R"({"student_identifier":"201"})", "STUDENT_IDENTIFIER"},
      {"IsCoolFuncionarios", R"({"TIME":"1"})", "TIME_TYPE"},
      {"IsCoolOco", R"({"TIME_TYPE":"DIA"})", "TIME"},
      {"IsCoolBoleto", R"({"TIME_TYPE":"DIA","TIME":"1"})", "ESCOLA"},
  };
  // The IsCoolGrupos case sends its key in lower case and is still refused, so key names are
  // matched by case. The IsCoolBoleto case has both window keys and lacks only the school.
  for (const Caso& c : casos) {
    const HttpResult r = post(c.feed, c.corpo);
    EXPECT_EQ(r.status, 400) << c.feed;
    const std::string mensagem = "Chave \"" + std::string(c.chave) + "\" não encontrada no registro";
    EXPECT_EQ(membro(json::parse(r.body), "message"), mensagem) << c.feed;
    const std::string log = logHospedagem();
    // The log is shared by all the cases, so the search includes the feed's label: an earlier case
    // with the same missing key cannot satisfy it.
    EXPECT_NE(log.find(": " + std::string(c.feed) + " [" + mensagem + "]"), std::string::npos) << log;
  }
  // The refusals go to the hosting log only, and the host's own log must not mention these feeds.
  EXPECT_EQ(escola.logText().find("IsCool"), std::string::npos) << escola.logText();
}

// ---------------------------------------------------------------------------------------------
// Bank slips (MySQL lorvan1)

class IsCoolSMBoleto : public IsCoolSM {
 protected:
  // Calls lorvan1() instead of reading the mysql member, because the base class is constructed
  // before this class's members. Without a server the configuration simply gets no extra section.
  IsCoolSMBoleto() : IsCoolSM(lorvan1() ? secaoLorvan1(*lorvan1()) : std::string()) {}
  // Skips the test when there is no MySQL server. Otherwise it clears the slips first, since that
  // server is not part of the fresh fixture database and may still hold rows of an interrupted
  // run.
  void SetUp() override {
    if (!mysql) GTEST_SKIP() << db::testing::kNoMySqlServer;
    limpar();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skip in SetUp, so mysql may be empty here and must
    // not be dereferenced unchecked.
    if (mysql) limpar();
  }
  // Deletes the slips of codigo and of codigo + 1, because a test also seeds the neighbouring
  // number as another school. A test that uses further codes has to extend this list.
  void limpar() {
    db::testing::execOutside(*mysql, "delete from BoletoBancario where Escola in (" + std::to_string(codigo) + ", " +
                                         std::to_string(codigo + 1) + ")");
  }
  // The values are pasted in without JSON escaping, so they must not contain quotes or
  // backslashes.
  std::string corpo(const std::string& tipo, const std::string& tempo) {
    return R"({"ESCOLA":")" + std::to_string(codigo) + R"(","TIME_TYPE":")" + tipo + R"(","TIME":")" + tempo + "\"}";
  }

  std::optional<db::ConnectionParams> mysql = lorvan1();
  int codigo = escolaDoTeste();
};

TEST_F(IsCoolSMBoleto, TheSlipsDueInSoManyDaysAcrossTheEndOfAMonth) {
  // Starting at 2 keeps dias - 1 at 1 or more, so the slip due on the 1st never falls on today's.
  // On 30 January, two days ahead is 1 February and three is the 2nd, so dias is 3. The two slips
  // then straddle no month end themselves, but both lie beyond the one ahead of today.
  int dias = 2;  // from today to the 2nd of next month
  while (hojeMais(dias).diaDoMes != 2) ++dias;
  boleto(*mysql, codigo, {.matricula = 201, .vencimento = hojeMais(dias).texto});
  boleto(*mysql, codigo, {.matricula = 202, .vencimento = hojeMais(dias - 1).texto});
  boleto(*mysql, codigo, {.matricula = 203, .vencimento = hojeMais(0).texto});
  boleto(*mysql, codigo + 1, {.matricula = 204, .vencimento = hojeMais(dias).texto});  // another school

  // Unlike the other feeds' windows, TIME means exactly that many days ahead: the slips due
  // earlier, in dias - 1 days and today, must not appear.
  EXPECT_EQ(valores(post("IsCoolBoleto", corpo("DIA", std::to_string(dias))), "STUDENT_IDENTIFIER"),
            (std::set<std::string>{"201"}));
  EXPECT_EQ(valores(post("IsCoolBoleto", corpo("DIA", std::to_string(dias - 1))), "STUDENT_IDENTIFIER"),
            (std::set<std::string>{"202"}));
  EXPECT_EQ(valores(post("IsCoolBoleto", corpo("DIA", "0")), "STUDENT_IDENTIFIER"), (std::set<std::string>{"203"}));
  // Units other than DIA find nothing, even with TIME 0 and a slip due today.
  for (const char* tipo : {"HORA", "MINUTO", "SEMANA"})
    EXPECT_EQ(post("IsCoolBoleto", corpo(tipo, "0")).status, 404) << tipo;
}

TEST_F(IsCoolSMBoleto, TheMessageCarriesTheBarCodeThePayerAndTheDueDate) {
  const std::string hoje = hojeMais(0).texto;
  // Three ways of writing the payer: a name alone, bare digits before the name, and a punctuated
  // number with " - " before it. Only the third is expected to put a name in the message, with its
  // trailing spaces removed.
  boleto(*mysql, codigo, {.matricula = 201, .sacado = "MARIA", .vencimento = hoje});
  boleto(*mysql, codigo, {.matricula = 202, .sacado = "12345678900 MARIA", .vencimento = hoje});
  boleto(*mysql, codigo, {.matricula = 203, .sacado = "123.456.789-00 - MARIA DA SILVA  ", .vencimento = hoje});
  const HttpResult r = post("IsCoolBoleto", corpo("DIA", "0"));
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.items().size(), 3u);
  EXPECT_EQ(mo::chaves(json::writePlain(lista[0])),
            (std::vector<std::string>{"STUDENT_IDENTIFIER", "MESSAGE", "CONCIERGE_EMAIL", "LEGAL_EMAIL",
                                      "FINANCIAL_EMAIL", "PEDAGOGICAL_EMAIL", "OTHER_EMAIL"}));
  // Keyed by student so that the checks do not depend on the order of the slips.
  std::map<std::string, std::string> mensagens;
  for (const json::Value& o : lista.items()) {
    mensagens[membro(o, "STUDENT_IDENTIFIER")] = membro(o, "MESSAGE");
    // The address keys are present in each row but must be empty.
    EXPECT_EQ(membro(o, "CONCIERGE_EMAIL") + membro(o, "LEGAL_EMAIL") + membro(o, "FINANCIAL_EMAIL") +
                  membro(o, "PEDAGOGICAL_EMAIL") + membro(o, "OTHER_EMAIL"),
              "");
  }
  const std::string inicio = "Segue o código de barras 23790123456000000000300000000000199990000010000 do boleto de ";
  const std::string fim =
      " com vencimento em " + hoje + ". caso já tenha efetuado o pagamento, por favor desconsiderar esta mensagem.";
  // Without a name the two parts meet directly. One ends and the other begins with a space, so the
  // message has two spaces there.
  EXPECT_EQ(mensagens["201"], inicio + fim);
  EXPECT_EQ(mensagens["202"], inicio + fim);
  EXPECT_EQ(mensagens["203"], inicio + "MARIA DA SILVA" + fim);
}

// ---------------------------------------------------------------------------------------------
// The app's account

namespace {
// The access list of the school app's account, as the README gives it.
const char* const kAcessoIsCool =
    "TSM.updateIsCoolAlunos, TSM.updateIsCoolGrupos, TSM.updateIsCoolFuncionarios, TSM.updateIsCoolOco, "
    "TSM.updateIsCoolBoleto, TJX.updateIsCoolAlunos, TJX.updateIsCoolGrupos, TJX.updateIsCoolFuncionarios, "
    "TJX.updateIsCoolOco, TJX.updateIsCoolBoleto";

// The same fixture with an application account added to the configuration, limited to the methods
// in kAcessoIsCool.
class IsCoolSMConta : public IsCoolSM {
 protected:
  IsCoolSMConta() : IsCoolSM(deployWithAccount("iscool", "senha-do-app", kAcessoIsCool)) {}
};
}  // namespace

TEST_F(IsCoolSMConta, TheAppsAccountReachesTheFeedsOfBothClassesAndNothingElse) {
  // Must match the account that the fixture's constructor configures, or the requests would not be
  // made as that account.
  const Credentials app{"iscool", "senha-do-app"};
  ModuleHost& host = escola.mo().host();
  const std::string corpo = corpoJanela("DIA", "1", "7");
  for (const char* feed : {"IsCoolAlunos", "IsCoolGrupos", "IsCoolFuncionarios", "IsCoolOco", "IsCoolBoleto"}) {
    // Only 403 counts as a failure here. A feed may well answer 404 or an error for lack of data
    // or of a MySQL server, and that still shows the account got through. DataSnap maps a POST to
    // the method with the prefix "update", which is why the access list spells the names that way.
    EXPECT_NE(host.request("POST", std::string("/datasnap/rest/TSM/") + feed, corpo, app).status, 403) << feed;
    EXPECT_NE(host.request("POST", std::string("/datasnap/rest/TJX/") + feed, corpo, app).status, 403) << feed;
  }
  // Teste and Aluno belong to the same two classes but are not in the list, so access is granted
  // by method and not by class.
  EXPECT_EQ(host.request("GET", "/datasnap/rest/TSM/Teste", {}, app).status, 403);
  EXPECT_EQ(host.request("POST", "/datasnap/rest/TJX/Aluno", R"({"Escola":"7","Codigo":"1"})", app).status, 403);
}
