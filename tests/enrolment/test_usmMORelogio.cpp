// The school's clock through apit8-host under libfaketime: a host on a machine in UTC answers,
// stamps, logs and mails the school's time (São Paulo's); with its clock stepped back an hour a
// token mailed before the step still holds and a lock-out never announces more than its window;
// a Firebird server whose clock is apart from the host's is named in the log, once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "MOAceiteFalsos.h"
#include "platform/json/Json.h"
#include "support/FakeClock.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;

namespace {

const char* const kNome = "ANA CLARA SOUZA";
// São Paulo keeps UTC-3 all year (no summer time since 2019).
constexpr std::int64_t kSaoPaulo = -3 * 3600;

std::string corpoVer() {
  json::Value o = json::Value::object();
  o.add("connection", "Conexao");
  o.add("descricao", kNome);
  o.add("Arquivo", "termo");
  return json::writePlain(o);
}

std::string corpoValidar(const std::string& token) {
  json::Value o = json::Value::object();
  o.add("connection", "Conexao");
  o.add("descricao", kNome);
  o.add("token", token);
  o.add("arquivo", "termo");
  o.add("ip", "200.1.2.3");
  o.add("texto", "Segue o termo");
  return json::writePlain(o);
}

std::int64_t agoraUtc() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// "dd/mm/yyyy hh:nn:ss" as seconds of a clock that counts that wall time as if it were UTC.
std::optional<std::int64_t> comoSegundos(const std::string& texto) {
  std::smatch m;
  if (!std::regex_search(texto, m, std::regex(R"((\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d))"))) return std::nullopt;
  return test::utcInstant(std::stoi(m[3]), std::stoi(m[2]), std::stoi(m[1]), std::stoi(m[4]), std::stoi(m[5]),
                          std::stoi(m[6]));
}

// An RFC 5322 date ("Wed, 16 Dec 2026 22:30:05 -0300", or "... GMT") as the instant it names.
std::optional<std::int64_t> instanteDoCorreio(const std::string& data) {
  static const char* const meses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::smatch m;
  const std::regex forma(R"((\d{1,2}) (\w{3}) (\d{4}) (\d\d):(\d\d):(\d\d) (([+-])(\d\d)(\d\d)|GMT|UT|UTC)\b)");
  if (!std::regex_search(data, m, forma)) return std::nullopt;
  int mes = 0;
  for (int i = 0; i < 12; ++i)
    if (m[2] == meses[i]) mes = i + 1;
  if (mes == 0) return std::nullopt;
  const std::int64_t parede =
      test::utcInstant(std::stoi(m[3]), mes, std::stoi(m[1]), std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]));
  const std::int64_t desvio =
      m[8].matched ? (std::stoi(m[9]) * 3600 + std::stoi(m[10]) * 60) * (m[8] == "-" ? -1 : 1) : 0;
  return parede - desvio;
}

// The time that Teste answers ("aberto:dd/mm/yyyy hh:nn:ss").
std::optional<std::int64_t> horaDoTeste(EscolaMO& escola) {
  const HttpResult r = escola.get("Teste");
  if (r.status != 200) return std::nullopt;
  const json::Value v = json::parse(r.body);
  return comoSegundos(v[0].find("RETORNO")->asText());
}

// Waits (on what the host answers, never on a sleep alone) until the host's clock reads
// `segundos` apart from the local time it read before.
void esperaOPasso(EscolaMO& escola, std::int64_t antes, std::int64_t segundos) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limite) {
    const std::optional<std::int64_t> hora = horaDoTeste(escola);
    if (hora && std::llabs(*hora - (antes + segundos)) < 120) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  FAIL() << "the host's clock did not take the step of " << segundos << " s";
}

class Relogio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::FakeClock::library().empty()) GTEST_SKIP() << "libfaketime is not installed (Debian package faketime)";
  }
  // The school with student 101, its contracting party with mail and phone, and the document's
  // PDF made already (VerTexto answers it without the office); the host on a machine in UTC.
  EscolaMO& escola(const std::string& deployMais = {}, db::testing::Road road = db::testing::Road::Embedded) {
    if (!escola_) {
      escola_.emplace(EscolaMO::Options{.deployExtra = falsos.deploy() + deployMais,
                                        .road = road,
                                        .lancador = relogio.launcher("UTC")});
      if (road == db::testing::Road::Embedded) {
        escola_->aluno({.codigo = 101, .nome = kNome});
        escola_->contratante({.id = 501, .aluno = 101, .nome = "MARIA SOUZA", .email = "maria@familia.example",
                              .celular = "71999990000"});
        test::writeFile(escola_->temp() / ("termo-101-" + anoRematricula() + ".pdf"), "%PDF-1.4 documento pronto");
      }
    }
    return *escola_;
  }
  std::string token() { return escola().scalar("select matricula_origem from aluno where codigo = 101"); }

  test::FakeClock relogio;
  AceiteFalsos falsos;
  std::optional<EscolaMO> escola_;
};

HttpResult loginDoPortal(EscolaMO& escola, const std::string& senha) {
  return escola.call("POST", "/datasnap/rest/Tnurnet/LoginT",
                     R"({"Escola":"1","Codigo":"999","SenhaNet":")" + senha + R"("})");
}

std::string mensagem(const HttpResult& r) {
  const json::Value v = json::parse(r.body);
  const json::Value* m = v.isObject() ? v.find("message") : nullptr;
  return m ? m->asText() : r.body;
}

}  // namespace

// 01:30 UTC is 22:30 of the day before in São Paulo: the school's day and time everywhere.
TEST_F(Relogio, AHostInUtcAnswersStampsLogsAndMailsTheSchoolsTime) {
  const std::int64_t agora = agoraUtc();
  const std::int64_t instante = agora - agora % 86400 + 90 * 60;  // today, 01:30 UTC
  relogio.atInstant(instante);
  const std::int64_t escolaAgora = instante + kSaoPaulo;
  auto perto = [&](std::int64_t t) { return t >= escolaAgora - 5 && t <= escolaAgora + 600; };

  const std::optional<std::int64_t> teste = horaDoTeste(escola());
  ASSERT_TRUE(teste);
  EXPECT_TRUE(perto(*teste)) << *teste - escolaAgora << " s from the school's time";

  ASSERT_EQ(escola().post("VerTexto", corpoVer()).status, 200);
  // The mail's Date is the instant, in any zone it names.
  const auto mails = falsos.servicos.smtp.mails();
  ASSERT_EQ(mails.size(), 1u);
  const std::optional<std::int64_t> enviado = instanteDoCorreio(test::parseMime(mails[0].data).header("date"));
  ASSERT_TRUE(enviado) << test::parseMime(mails[0].data).header("date");
  EXPECT_TRUE(perto(*enviado + kSaoPaulo)) << *enviado - instante << " s from the instant";
  // A wrong token: the call logs its refusal.
  ASSERT_EQ(escola().post("ValidarTexto", corpoValidar("000000")).status, 200);
  for (int i = 0; i < 11; ++i) loginDoPortal(escola(), "errada");

  // Every line of the log, and the row the embedded engine stamped, carry the school's time.
  const std::string log = escola().logText();
  int linhas = 0;
  const std::regex inicio(R"((^|\n)(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d): )");
  for (std::sregex_iterator it(log.begin(), log.end(), inicio), fim; it != fim; ++it, ++linhas)
    EXPECT_TRUE(perto(*comoSegundos((*it)[2]))) << (*it)[2] << "\n" << log;
  EXPECT_GT(linhas, 0) << log;
  const std::optional<std::int64_t> emitido =
      comoSegundos(escola().scalar("select emitido from apit8_tokenaceite where codigo = 101"));
  ASSERT_TRUE(emitido);
  EXPECT_TRUE(perto(*emitido)) << *emitido - escolaAgora << " s from the school's time";
}

// An NTP step of an hour back: the token mailed a moment before holds, no wrong try is counted
// for it, the next VerTexto mails it again, and a locked-out login is told the window's minutes.
TEST_F(Relogio, AClockSteppedBackAnHourRefusesNothingThatHeldBeforeIt) {
  ASSERT_EQ(escola().post("VerTexto", corpoVer()).status, 200);
  const std::string mandado = token();
  for (int i = 0; i < 10; ++i) loginDoPortal(escola(), "errada");
  EXPECT_EQ(mensagem(loginDoPortal(escola(), "outra")), "Muitas tentativas de login; tente novamente em 15 minutos.");

  const std::optional<std::int64_t> antes = horaDoTeste(escola());
  ASSERT_TRUE(antes);
  relogio.step(-3600);
  esperaOPasso(escola(), *antes, -3600);

  // A right token passes the check: without the Temp copy to sign, the answer is then 400.
  const HttpResult certo = escola().post("ValidarTexto", corpoValidar(mandado));
  EXPECT_EQ(certo.status, 400) << certo.body;
  EXPECT_NE(mensagem(certo).find(".rtf não encontrado!"), std::string::npos) << certo.body;
  EXPECT_EQ(mensagem(loginDoPortal(escola(), "outra")), "Muitas tentativas de login; tente novamente em 15 minutos.");
  ASSERT_EQ(escola().post("VerTexto", corpoVer()).status, 200);
  const auto mails = falsos.servicos.smtp.mails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(htmlDoCorreio(mails[1]).find("<b>Seu token de validação é " + mandado + "</b>"), std::string::npos);

  EXPECT_EQ(token(), mandado);
  EXPECT_EQ(escola().scalar("select tentativas from apit8_tokenaceite where codigo = 101"), "0");
  EXPECT_EQ(escola().scalar("select erros from apit8_tokenlimite where codigo = 101"), "0");
}

// The server's clock 20 minutes behind the host's: the first attachment to the database says so
// in the log, with both times and what to set; later calls and attachments say nothing more.
TEST_F(Relogio, AFirebirdServerWhoseClockIsApartIsLoggedOnce) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  // The host's zone is the server's (the tests' server runs in the zone of ./run test), so only
  // the 20 minutes set them apart.
  std::int64_t doServidor = 0;
  {
    const db::testing::FreshDatabase banco(db::testing::Road::Tcp, "relogio");
    doServidor = *comoSegundos(db::testing::scalarOutside(banco.params(), "select current_timestamp from rdb$database"));
  }
  const std::int64_t horas = (doServidor - agoraUtc() + (doServidor > agoraUtc() ? 1800 : -1800)) / 3600;
  const std::string zona =
      horas == 0 ? "Etc/UTC" : "Etc/GMT" + std::string(horas > 0 ? "-" : "+") + std::to_string(std::llabs(horas));
  relogio.step(20 * 60);

  EscolaMO& e = escola("[Clock]\nTimeZone=" + zona + "\n", db::testing::Road::Tcp);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(horaDoTeste(e)) << i;

  const std::string log = e.logText();
  const std::regex linha("Firebird server [^\n]*: its clock reads (\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d) while "
                         "the school's time here \\(" +
                         std::regex_replace(zona, std::regex(R"([+])"), R"(\+)") +
                         "\\) is (\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d), 20 minutes behind; [^\n]*run the database "
                         "server in the school's zone \\(TZ=[^)]*\\) with its clock synchronised");
  std::vector<std::smatch> vistas;
  for (std::sregex_iterator it(log.begin(), log.end(), linha), fim; it != fim; ++it) vistas.push_back(*it);
  ASSERT_EQ(vistas.size(), 1u) << log;
  const std::int64_t servidor = *comoSegundos(vistas[0][1]);
  const std::int64_t host = *comoSegundos(vistas[0][2]);
  EXPECT_NEAR(static_cast<double>(host - servidor), 1200.0, 60.0);
}
