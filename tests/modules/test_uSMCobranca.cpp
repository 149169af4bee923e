// Pix charges and polls and the collection service's settlements of TSM: the pure pieces
// directly, the operations through real HTTP against apit8-host, the fixture database and an
// HTTPS gateway fake of the tests' CA.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SMTestSupport.h"
#include "modules/uSMCobranca.h"
#include "platform/format/Base64.h"
#include "platform/format/FormatSettings.h"
#include "platform/json/Json.h"
#include "shared/uCrypto.h"
#include "support/FakeBank.h"

using namespace apit8::testing;
using apit8::testing::mo::hojeMais;
using apit8::testing::sm::EscolaSM;
using apit8::testing::sm::Road;
using apit8::test::FakeAnswer;
using apit8::test::FakeBank;
namespace json = apit8::json;
namespace format = apit8::format;
namespace cobranca = apit8::cobranca;

namespace {

// A charge is posted to this path. A poll is a GET of the same path followed by the Pix key and
// the txid, so the tests script the two separately.
const std::string kGateway = "/MYDLL.dll/datasnap/rest/tsm/pixcopiaecola";
// The collection service's account, allowed just the three operations that deploy() lists.
const Credentials kWuc{"wuc", "pw-wuc"};

// CAFile makes the host accept the fake gateway's certificate. The two ReadTimeout keys lie in
// different sections, so the order of the text matters. The account's rights name the methods, so
// a POST of WakeUpCob needs updateWakeUpCob.
std::string deploy(const std::string& base) {
  return "[Pix]\nBase = " + base + "\nUser = pixuser\nPassword = pix-secret\n[Http]\nCAFile = " +
         apit8::test::TestCertificates::get().caFile.string() +
         // The gateway's short time-out is the gateway's alone: the school's server keeps its own.
         "\nReadTimeout = 2\n[Database]\nReadTimeout = 30\n" +
         deployWithAccount(kWuc.user, kWuc.password, "TSM.updateWakeUpCob; TSM.WakeUpCobTitulo; TSM.updatewebhooks");
}

// A school with a student, its contracting person and three instalments: open (1000.00, 50.00
// of discount still granted), settled, and open without a contracting person's year.
struct Escola {
  // The discount row brings the open instalment to 1000.00 - 50.00 = 950.00, the amount the charge
  // tests expect. The settled one is dated yesterday, so it can't be mistaken for a settlement
  // made by the test.
  explicit Escola(const std::string& base) : escola(deploy(base)) {
    escola.mo().aluno({});
    escola.mo().contratante({.nome = "JOÃO SOUZA", .documento = "12345678901"});
    aberta = escola.mo().parcela({.parcela = "03", .valor = "1000.00"});
    paga = escola.mo().parcela({.parcela = "04", .valor = "500.00", .baixa = hojeMais(-1)});
    escola.exec("insert into fx_desconto (id_financeiro, valor) values (" + std::to_string(aberta) + ", 50)");
  }
  // The key goes into the JSON as it stands, so it must hold no quote or backslash. Tests that
  // poll the gateway pass a short key, because it becomes part of the scripted path.
  HttpResult cobrar(int id, const std::string& chave = "chave@escola.example") {
    return escola.post("Pix", R"({"idfinanceiro":")" + std::to_string(id) + R"(","chave":")" + chave + R"("})");
  }
  // Sends as the collection service and not as the school's usual account, so the account's limits
  // apply to each of these calls.
  HttpResult wuc(const std::string& verb, const std::string& path, const std::string& body = {}) {
    return escola.mo().host().request(verb, "/datasnap/rest/TSM/" + path, body, kWuc);
  }
  // One value as text. Queries that compare a whole row join its columns with ||, and nullable
  // columns need coalesce, since one null would make the joined text null.
  std::string n(const std::string& sql) { return escola.scalar(sql); }

  EscolaSM escola;
  int aberta = 0, paga = 0;
};

}  // namespace

// The digest covers "QDE-", the id, a dash, then ddmmyyyy, the milliseconds and the seconds.
// Milliseconds take at least two digits: 45 gives "45", 100 gives "100" and 0 gives "00". So
// 08:01:09.000 ends in "00" "09".
TEST(TSMCobranca, TxidIsTheDigestOfIdDayMonthYearMillisecondsAndSeconds) {
  const format::TDateTime dia = format::EncodeDate(2026, 3, 5);
  struct Caso {
    int h, m, s, ms;
    std::string momento;
  } casos[] = {{10, 20, 30, 45, "05032026" "45" "30"},
               {23, 59, 30, 45, "05032026" "45" "30"},
               {0, 0, 7, 100, "05032026" "100" "07"},
               {8, 1, 59, 999, "05032026" "999" "59"},
               {8, 1, 9, 0, "05032026" "00" "09"}};
  // The expected value is built by the same StringToMD5 that the txid is compared through, so this
  // loop proves the text that is digested, not the digest itself.
  for (const Caso& c : casos) {
    const std::string txid = cobranca::txidPix("42", dia + format::EncodeTime(c.h, c.m, c.s, c.ms));
    EXPECT_EQ(txid, apit8::TCrypto::Crypto().StringToMD5("QDE-42-" + c.momento)) << c.momento;
    EXPECT_EQ(txid.size(), 32u);
    EXPECT_EQ(txid.find_first_not_of("0123456789abcdef"), std::string::npos) << txid;
  }
  // Hours and minutes are not part of it; seconds and milliseconds are.
  EXPECT_EQ(cobranca::txidPix("42", dia + format::EncodeTime(1, 2, 30, 45)),
            cobranca::txidPix("42", dia + format::EncodeTime(22, 58, 30, 45)));
  // One millisecond more is enough for another txid.
  EXPECT_NE(cobranca::txidPix("42", dia + format::EncodeTime(1, 2, 30, 45)),
            cobranca::txidPix("42", dia + format::EncodeTime(1, 2, 30, 46)));
  // A fixed digest for id 42, day 05032026, 45 milliseconds and 30 seconds. It anchors StringToMD5
  // itself, which the comparisons above could not do.
  EXPECT_EQ(apit8::TCrypto::Crypto().StringToMD5("QDE-42-050320264530"), "36a331deac2d98ca59bcebf3ea349c63");
}

// txidUnico keeps the 32 digits of the base and adds a drawn suffix, so two charges of the same
// instalment in the same millisecond can still differ. The result must stay within 26 to 35
// characters, digits and small letters.
TEST(TSMCobranca, ChargesOfOneMomentGetTxidsOfTheirOwnWithinTheGatewaysForm) {
  const std::string base = cobranca::txidPix("42", format::EncodeDate(2026, 3, 5) + format::EncodeTime(10, 20, 30, 45));
  std::set<std::string> vistos;
  for (int i = 0; i < 64; ++i) {
    const std::string txid = cobranca::txidUnico(base);
    EXPECT_EQ(txid.substr(0, 32), base);
    EXPECT_GE(txid.size(), 26u);
    EXPECT_LE(txid.size(), 35u);
    EXPECT_EQ(txid.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << txid;
    vistos.insert(txid);
  }
  // A repeat is possible, so 64 different values are not demanded: 64 draws make 2016 pairs, and
  // over 46656 suffixes that means a repeat in roughly one run of 23.
  EXPECT_GT(vistos.size(), 32u);  // drawn: 64 draws of 46656 suffixes
}

// The third decimal rounds half away from zero: 0.125 gives 0.13, and 12.3456 gives 12.35. The
// sign survives a zero whole part, as in -0.75. A comma, an exponent, a blank or a point without
// digits on both sides gives no value, not a guess.
TEST(TSMCobranca, AmountsAreReadWithAPointIntoTwoDecimals) {
  struct Caso {
    std::string texto;
    std::optional<std::string> valor;
  } casos[] = {{"1000", "1000.00"},  {"1000.5", "1000.50"}, {"0.125", "0.13"},  {"-0.75", "-0.75"},
               {"12.3456", "12.35"}, {"1,5", std::nullopt}, {"1.000,50", std::nullopt},
               {"1e3", std::nullopt}, {"", std::nullopt},   {" 1", std::nullopt}, {"1.", std::nullopt},
               {".5", std::nullopt},  {"1.2.3", std::nullopt}, {"abc", std::nullopt}};
  for (const Caso& c : casos) EXPECT_EQ(cobranca::valorComPonto(c.texto), c.valor) << c.texto;

  // Pads on the left with blanks to two characters and does not cut, so "123" stays whole and an
  // empty text becomes two blanks.
  EXPECT_EQ(cobranca::parcelaEmDuas("1"), " 1");
  EXPECT_EQ(cobranca::parcelaEmDuas("12"), "12");
  EXPECT_EQ(cobranca::parcelaEmDuas("123"), "123");
  EXPECT_EQ(cobranca::parcelaEmDuas(""), "  ");

  // Exactly 8192 bytes is still within the limit and comes back unchanged.
  EXPECT_EQ(cobranca::textoParaLog(std::string(8192, 'a')), std::string(8192, 'a'));
  // The letter after the 8191 bytes takes two bytes in UTF-8, so a cut at 8192 would split it. The
  // cut moves back to 8191, and the mark follows.
  const std::string cortado = cobranca::textoParaLog(std::string(8191, 'a') + "ção");
  EXPECT_EQ(cortado, std::string(8191, 'a') + "\xE2\x80\xA6(truncated)");  // not inside "ç"
}

// Follows one charge from end to end: the answer to the caller, the log row with the txid and the
// amount, and the request the gateway received. The three must carry the same txid and the same
// 950.00.
TEST(TSMCobranca, ChargeLogsTheRowAndSendsTheRequestWithItsCredentials) {
  FakeBank gateway;
  gateway.script(kGateway, FakeAnswer{.status = 201, .contentType = "application/json", .body = R"({"qrcode":"000201"})"});
  Escola e(gateway.address());

  // The gateway's 201 reaches the caller as 200, with the body unchanged.
  const HttpResult r = e.cobrar(e.aberta);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"qrcode":"000201"})");

  // obs holds the txid. The query has no condition, so it relies on this being the only charge in
  // the fresh database.
  const std::string txid = e.n("select obs from log");
  ASSERT_EQ(txid.size(), 32u + cobranca::kSufixoTxid);
  EXPECT_EQ(txid.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << txid;
  // The txid comes from the moment the log row records (its milliseconds are not recorded), and
  // its suffix of its own.
  const std::string quando = e.n("select extract(year from data) || '|' || extract(month from data) || '|' ||"
                                 " extract(day from data) || '|' || hora from log");
  // The scan stops after the whole seconds, so a fraction in the column would be ignored. All six
  // numbers must be read before they are used below.
  int ano = 0, mes = 0, dia = 0, h = 0, m = 0, s = 0;
  ASSERT_EQ(std::sscanf(quando.c_str(), "%d|%d|%d|%d:%d:%d", &ano, &mes, &dia, &h, &m, &s), 6) << quando;
  bool confere = false;
  // Since the row lacks the milliseconds, each of the 1000 possible ones is tried until the digest
  // matches the first 32 characters.
  for (int ms = 0; ms < 1000 && !confere; ++ms)
    confere = cobranca::txidPix(std::to_string(e.aberta),
                                format::EncodeDate(ano, mes, dia) + format::EncodeTime(h, m, s, ms)) ==
              txid.substr(0, 32);
  EXPECT_TRUE(confere) << quando << " " << txid;

  // 950.00 is the instalment less its discount. The empty columns are read through coalesce, and
  // the reserva columns are joined without separators, so this alone shows that at least one of
  // them is null.
  EXPECT_EQ(e.n("select operador || '|' || operacao || '|' || matricula || '|' || tag || '|' ||"
                " coalesce(ano, 'null') || '|' || parcela || '|' || anoparcela || '|' || itemdeconsumo || '|' ||"
                " valor || '|' || coalesce(reserva13, 'null') || '|' || id_financeiro || '|' ||"
                " coalesce(reserva15 || reserva16 || reserva17 || reserva18 || reserva19, 'null') from log"),
            "1|1|101|000000|null|03|" + mo::anoRematricula() + "|0|950.00|null|" + std::to_string(e.aberta) + "|null");

  const auto pedidos = gateway.requests(kGateway);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].method, "POST");
  // The comparison is on the exact text: the keys in this order, the amount as a number with its
  // two decimals, and the accented letter escaped.
  EXPECT_EQ(pedidos[0].body, R"({"chave":"chave@escola.example","cpf":"12345678901","nome":"JO\u00C3O SOUZA",)"
                             R"("original":950.00,"txid":")" + txid + R"("})");
  EXPECT_EQ(pedidos[0].header("Authorization"), "Basic " + format::Base64Encode("pixuser:pix-secret"));
  EXPECT_EQ(e.escola.logText().find("pix-secret"), std::string::npos);
}

// The instalment is checked before anything is written or sent. A settled one and one that does
// not exist get the same 404, with no request and no log row.
TEST(TSMCobranca, ChargeOfAnInstalmentThatIsNotOpenIs404AndSendsNothing) {
  FakeBank gateway;
  gateway.script(kGateway, FakeAnswer{.body = "{}"});
  Escola e(gateway.address());
  for (int id : {e.paga, 999999}) EXPECT_EQ(e.cobrar(id).status, 404) << id;
  EXPECT_TRUE(gateway.requests().empty());
  EXPECT_EQ(e.n("select count(*) from log"), "0");
}

TEST(TSMCobranca, ChargeFailuresAre400WithTheBareMessageAndKeepTheLogRow) {
  // Nothing listens on this port, so the connection itself fails and no gateway answer is
  // involved.
  apit8::test::ClosedPort fechada;
  Escola e(fechada.address());
  HttpResult r = e.cobrar(e.aberta);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  EXPECT_FALSE(r.body.empty());
  // The body is plain text although the Content-Type says JSON, so a client must not parse it on
  // failure.
  EXPECT_NE(r.body.front(), '{') << r.body;
  EXPECT_EQ(r.body.find("Basic"), std::string::npos) << r.body;
  // The row is written before the request goes out. It keeps the txid, which a later request needs
  // to ask the gateway about a charge that may have been made.
  EXPECT_EQ(e.n("select count(*) from log"), "1");
  // The transport's text names the gateway's host and port: the log has it, the answer not.
  EXPECT_EQ(r.body.find("127.0.0.1"), std::string::npos) << r.body;
  EXPECT_NE(e.escola.logText().find("127.0.0.1:" + std::to_string(fechada.port())), std::string::npos)
      << e.escola.logText();
  EXPECT_EQ(e.escola.logText().find("pix-secret"), std::string::npos);

  // A missing id, an id that is no number and a body that is no object fail before the log row, so
  // the count checked after the loop stays at 1.
  for (const std::string corpo : {R"({"chave":"x"})", R"({"idfinanceiro":"abc","chave":"x"})", R"([1])"}) {
    r = e.escola.post("Pix", corpo);
    EXPECT_EQ(r.status, 400) << corpo;
    EXPECT_NE(r.body.front(), '{') << r.body;
  }
  EXPECT_EQ(e.n("select count(*) from log"), "1");
}

// The gateway's answer outside 2xx is a charge not made: 400 with the bare message naming the
// gateway's status (and its words when they are short and readable text), logged; a 2xx answer is
// relayed as it came.
TEST(TSMCobranca, AGatewayAnswerOutside2xxIs400NamingItsStatusAnd2xxIsRelayed) {
  // `resposta` is what the gateway says, `status` and `corpo` what the school must answer. The
  // words of a short plain text or of a JSON "error" are added after the status, with the line
  // break trimmed. The HTML page and the 300 letters are left out.
  struct Caso {
    std::string nome;
    FakeAnswer resposta;
    int status;
    std::string corpo;
  } casos[] = {
      {"500 with an HTML page",
       {.status = 500, .contentType = "text/html", .body = "<html>oops</html>"},
       400,
       "O gateway Pix não fez a cobrança (status 500)"},
      {"400 with a JSON error",
       {.status = 400, .contentType = "application/json", .body = R"({"error":"Chave Pix inválida"})"},
       400,
       "O gateway Pix não fez a cobrança (status 400): Chave Pix inválida"},
      {"503 with nothing", {.status = 503, .body = ""}, 400, "O gateway Pix não fez a cobrança (status 503)"},
      {"422 with a short text",
       {.status = 422, .body = "valor acima do limite\n"},
       400,
       "O gateway Pix não fez a cobrança (status 422): valor acima do limite"},
      {"502 with a long text",
       {.status = 502, .body = std::string(300, 'x')},
       400,
       "O gateway Pix não fez a cobrança (status 502)"},
      {"201 with the charge",
       {.status = 201, .contentType = "application/json", .body = R"({"qrcode":"000201"})"},
       200,
       R"({"qrcode":"000201"})"},
      {"200 with a text", {.status = 200, .body = "criada"}, 200, "criada"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // A new gateway and a new school for each case, so that one request and one log row can be
    // counted from zero.
    FakeBank gateway;
    gateway.script(kGateway, c.resposta);
    Escola e(gateway.address());
    const HttpResult r = e.cobrar(e.aberta);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.corpo);
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
    EXPECT_EQ(gateway.requests(kGateway).size(), 1u);
    EXPECT_EQ(e.n("select count(*) from log"), "1");  // the row written before the request stays
    const std::string log = e.escola.logText();
    // On a refusal the log has both the sentence the caller got and the status the gateway gave.
    if (c.status == 400) {
      EXPECT_NE(log.find(c.corpo), std::string::npos) << log;
      EXPECT_NE(log.find("respondeu " + std::to_string(c.resposta.status)), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("pix-secret"), std::string::npos);
  }
}

// A charge the gateway answered with a failure may have been made all the same: the next request
// for the instalment asks the gateway for today's charge first, and answers it when it stands.
TEST(TSMCobranca, AfterAFailedChargeTheNextRequestFindsTodaysChargeAtTheGatewayFirst) {
  // The first post is answered 500 in both turns. What differs is the gateway's later answer about
  // that txid: the standing charge, or 404.
  for (const bool feita : {true, false}) {
    SCOPED_TRACE(feita ? "the gateway made the charge" : "the gateway made none");
    FakeBank gateway;
    gateway.script(kGateway, FakeAnswer{.status = 500, .contentType = "text/html", .body = "<html>oops</html>"});
    Escola e(gateway.address());
    ASSERT_EQ(e.cobrar(e.aberta, "k").status, 400);
    // The refusal did not carry the txid, so it is read from the row that was kept. The school has
    // to find it in the same place.
    const std::string txid = e.n("select obs from log");
    const std::string cobranca = R"({"status":"ATIVA","txid":")" + txid + R"("})";
    if (feita)
      gateway.script(kGateway + "/k/" + txid, FakeAnswer{.contentType = "application/json", .body = cobranca});
    else
      gateway.script(kGateway + "/k/" + txid,
                     FakeAnswer{.status = 404, .body = R"({"error":"Cobrança não encontrada"})"});
    // Replaces the 500 for posts. When the charge was made this answer must stay unused, which the
    // request count below proves: one post in all against two.
    gateway.script(kGateway, FakeAnswer{.status = 201, .contentType = "application/json", .body = R"({"qrcode":"2"})"});

    const HttpResult r = e.cobrar(e.aberta, "k");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(gateway.requests(kGateway + "/k/" + txid).size(), 1u);
    // The body tells the roads apart: the standing charge as the gateway gave it, or the new one
    // with "2".
    EXPECT_EQ(r.body, feita ? cobranca : R"({"qrcode":"2"})");
    EXPECT_EQ(gateway.requests(kGateway).size(), feita ? 1u : 2u);
    // A charge found at the gateway adds no log row. One made again adds its own.
    EXPECT_EQ(e.n("select count(*) from log"), feita ? "1" : "2");
  }
}

// A row in apit8_reserva is the claim that lets one request at a time charge an instalment. The
// test writes such a row by hand, first fresh and then aged, so no second request or real waiting
// is needed.
TEST(TSMCobranca, AChargeUnderWayRefusesASecondAndOneLeftBehindIsTakenOver) {
  FakeBank gateway;
  gateway.script(kGateway, FakeAnswer{.body = R"({"qrcode":"000201"})"});
  Escola e(gateway.address());
  // The claim is by instalment, so charges of different instalments do not hinder each other.
  const std::string chave = "Pix:" + std::to_string(e.aberta);
  // A claim of a request still under way: refused, nothing sent, the claim left to its owner.
  e.escola.exec("insert into apit8_reserva (chave, dono, criada) values ('" + chave + "', 'outro', current_timestamp)");
  HttpResult r = e.cobrar(e.aberta);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "A cobrança Pix desta parcela está sendo feita; tente novamente.");
  EXPECT_TRUE(gateway.requests().empty());
  // The refused request must leave the row alone. Removing it would let a third request in while
  // the first still works.
  EXPECT_EQ(e.n("select dono from apit8_reserva"), "outro");
  // One left by a request that never ended (older than 5 minutes): taken over and logged.
  e.escola.exec("update apit8_reserva set criada = dateadd(minute, -6, current_timestamp)");
  r = e.cobrar(e.aberta);
  EXPECT_EQ(r.status, 200) << r.body;
  // The charge goes out once after the takeover, and the claim is gone when the request ends.
  EXPECT_EQ(gateway.requests(kGateway).size(), 1u);
  EXPECT_EQ(e.n("select count(*) from apit8_reserva"), "0");
  EXPECT_NE(e.escola.logText().find("(outro) não terminou e foi retomada"), std::string::npos);
}

namespace {

// A school with one charge made: the txid of its log row.
struct Cobrada : Escola {
  // The charge is checked with EXPECT because ASSERT returns from the function and can't be used
  // in a constructor. The gateway is passed by reference and must outlive the calls made through
  // this school.
  explicit Cobrada(FakeBank& gateway) : Escola(gateway.address()) {
    gateway.script(kGateway, FakeAnswer{.body = "{}"});
    EXPECT_EQ(cobrar(aberta).status, 200);
    txid = n("select obs from log");
  }
  std::string txid;
};

// A settlement adds one row to titulo, so this count shows how many times a payment was booked.
std::string titulos(Escola& e) { return e.n("select count(*) from titulo"); }

}  // namespace

TEST(TSMCobranca, PollOfAChargeNotConcludedIs204AndWritesNothing) {
  FakeBank gateway;
  Cobrada e(gateway);
  // The Pix key here contains a blank and a slash. They must reach the gateway still encoded,
  // otherwise the slash would split the key into two parts of the path.
  const std::string caminho = kGateway + "/a%20b%2Fc/" + e.txid;
  // Just the exact text "CONCLUIDA" concludes a charge: the small-letter form and a number as
  // status count as not concluded, not as errors.
  for (const std::string corpo : {R"({"status":"ATIVA","valor":{"original":950.00}})", R"({"status":"concluida"})",
                                  R"({"status":1})"}) {
    gateway.script(caminho, FakeAnswer{.body = corpo});
    const HttpResult r = e.escola.get("Pix/a%20b%2Fc/" + e.txid);
    EXPECT_EQ(r.status, 204) << corpo;
    EXPECT_EQ(r.body, "") << corpo;
  }
  // Each poll asks the gateway again, so a payment is noticed at the next one.
  ASSERT_EQ(gateway.requests(caminho).size(), 3u);
  EXPECT_EQ(gateway.requests(caminho)[0].header("Authorization"), "Basic " + format::Base64Encode("pixuser:pix-secret"));
  EXPECT_EQ(titulos(e), "0");
  EXPECT_EQ(e.n("select coalesce(dtbaixa, 'aberta') from financeiro where id_financeiro = " + std::to_string(e.aberta)),
            "aberta");
}

TEST(TSMCobranca, ConcludedChargeSettlesOnceOverSequentialAndConcurrentPolls) {
  // Two polls run one after the other and eight run at once. In both turns every poll is answered
  // 200, but the payment is booked once.
  for (const int polls : {2, 8}) {
    FakeBank gateway;
    Cobrada e(gateway);
    gateway.script(kGateway + "/k/" + e.txid, FakeAnswer{.body = R"({"status":"CONCLUIDA","valor":{"original":950.5}})"});
    // Each thread writes its own element of a vector whose size no longer changes, so no lock is
    // needed.
    std::vector<int> status(polls, 0);
    if (polls == 2) {
      for (int& s : status) s = e.escola.get("Pix/k/" + e.txid).status;
    } else {
      e.escola.get("Teste");  // the host runs before the polls race
      std::vector<std::thread> t;
      for (int i = 0; i < polls; ++i) t.emplace_back([&, i] { status[i] = e.escola.get("Pix/k/" + e.txid).status; });
      for (auto& x : t) x.join();
    }
    for (int s : status) EXPECT_EQ(s, 200) << polls;
    EXPECT_EQ(titulos(e), "1") << polls;
    const std::string id = std::to_string(e.aberta);
    // The gateway's 950.5 is stored with two decimals, as 950.50, dated today.
    EXPECT_EQ(e.n("select dtbaixa || '|' || valpago || '|' || baixa from financeiro where id_financeiro = " + id),
              hojeMais(0) + "|950.50|A");
    // gen_id with step 0 reads the generator without advancing it, so T says the row took the last
    // number drawn. dtoperacao is cut to its date, because the time can't be foreseen.
    EXPECT_EQ(e.n("select descricao || '|' || clientefornecedor || '|' || dtemissao || '|' || dtvencimento || '|' ||"
                  " dtbaixa || '|' || dtcompensou || '|' || lote || '|' || valortitulo || '|' || valorpago || '|' ||"
                  " coalesce(contacorrente, -1) || '|' || modulo || '|' || matricula || '|' || cobrarparcela || '|' ||"
                  " cobrarano || '|' || itemdeconsumo || '|' || usuario || '|' || arqret || '|' ||"
                  " coalesce(arqretseq, -1) || '|' || id_financeiro || '|' || cast(dtoperacao as date) || '|' || baixa ||"
                  " '|' || case when grupodebaixa = gen_id(auto_grupodebaixa, 0) then 'T' else 'F' end from titulo"),
              "Baixa via PIX|0|" + hojeMais(0) + "|" + hojeMais(0) + "|" + hojeMais(0) + "|" + hojeMais(0) +
                  "|0|950.50|950.50|-1|2|101|03|" + mo::anoRematricula() + "|0|1|PIX|-1|" + id + "|" + hojeMais(0) +
                  "|A|T");
  }
}

TEST(TSMCobranca, MalformedAnswerOrUnknownTxidIs400AndWritesNothing) {
  FakeBank gateway;
  Cobrada e(gateway);
  // In order: no JSON, no object, no status, a concluded charge without an amount, one with a text
  // that is no number, and one whose "valor" is not an object. A concluded status alone must not
  // book anything.
  for (const std::string corpo : {"not json", "[1]", R"({"x":1})", R"({"status":"CONCLUIDA"})",
                                  R"({"status":"CONCLUIDA","valor":{"original":"abc"}})",
                                  R"({"status":"CONCLUIDA","valor":950})"}) {
    gateway.script(kGateway + "/k/" + e.txid, FakeAnswer{.body = corpo});
    const HttpResult r = e.escola.get("Pix/k/" + e.txid);
    EXPECT_EQ(r.status, 400) << corpo;
    EXPECT_FALSE(r.body.empty());
  }
  // The gateway reports this txid as paid, but no charge of the school has it, so there is no
  // instalment to settle.
  gateway.script(kGateway + "/k/ffff", FakeAnswer{.body = R"({"status":"CONCLUIDA","valor":{"original":950.00}})"});
  EXPECT_EQ(e.escola.get("Pix/k/ffff").status, 400);
  EXPECT_EQ(titulos(e), "0");
  EXPECT_EQ(e.n("select coalesce(dtbaixa, 'aberta') from financeiro where id_financeiro = " + std::to_string(e.aberta)),
            "aberta");
}

namespace {

// A settlement item as the collection service posts it.
std::string item(int id, const std::string& capital, const std::string& pago, const std::string& status = "QUITADO",
                 const std::string& parcela = "1") {
  // The texts are inserted without escaping, so callers must pass plain values. The date is fixed,
  // and the settlement is expected on 2026-03-05, not on the day the test runs.
  return R"({"idcliente":"C-7","parcela":")" + parcela + R"(","id_titulo":")" + std::to_string(id) +
         R"(","valor_capital":")" + capital + R"(","valor_capital_pago":")" + pago +
         R"(","valor_capital_restante":"0.00","data_baixa":"05/03/2026","status":")" + status + R"("})";
}

// The comma goes before each item but the first, so an empty list gives a valid empty "data".
std::string lote(const std::vector<std::string>& itens) {
  std::string s = R"({"data":[)";
  for (std::size_t i = 0; i < itens.size(); ++i) s += (i ? "," : "") + itens[i];
  return s + "]}";
}

// A direct instalment (300.00) and one replaced by an agreement instalment (open, 250.00).
struct Cobranca : Escola {
  // The address is a placeholder to complete the deploy text: settlements posted by the collection
  // service need no Pix gateway. The agreement row links `original`, which was replaced, to
  // `acordo`, the instalment now owed.
  Cobranca() : Escola("https://127.0.0.1:1") {
    direta = escola.mo().parcela({.parcela = "05", .valor = "300.00"});
    original = escola.mo().parcela({.parcela = "06", .valor = "200.00"});
    acordo = escola.mo().parcela({.parcela = "07", .valor = "250.00"});
    escola.exec("insert into acordo (id, tipo, id_gerador, id_gerado) values (1, 'C', " + std::to_string(original) +
                ", " + std::to_string(acordo) + ")");
  }
  // fx_chamadas keeps a row for each call of a procedure, with its arguments, so the tests can
  // count settlements without the procedure's own effects.
  std::string chamadas(const std::string& p) {
    return n("select count(*) from fx_chamadas where procedimento = '" + p + "'");
  }
  int direta = 0, original = 0, acordo = 0;
};

const std::string kOk = R"([{"Message":"Ok"}])";

}  // namespace

// The two items take different roads. The first has a capital equal to its open instalment's
// 300.00 and settles that instalment. The second, with 999.99 against 200.00, settles the
// instalment of the agreement, and just this one calls WUCCOMPLEMENTO.
TEST(TSMCobranca, WebhookRecordsAndSettlesEachItemOnceWhateverTheDeliveries) {
  Cobranca e;
  const std::string corpo =
      lote({item(e.direta, "300.00", "300.00"), item(e.original, "999.99", "100.00", "Parcial", "12")});
  HttpResult r = e.wuc("POST", "WakeUpCob", corpo);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, kOk);
  const std::string d = std::to_string(e.direta), a = std::to_string(e.acordo), o = std::to_string(e.original);
  // The instalment number is padded to " 1", and idacordo is -1 where no agreement was used. The
  // second record keeps the original id and, beside it, the agreement instalment that was settled.
  EXPECT_EQ(e.n("select list(x, ';') from (select idcliente || '|' || parcela || '|' || id_titulo || '|' ||"
                " valor_capital || '|' || capital_pago || '|' || valor_restante || '|' || idfinanceiro || '|' ||"
                " idacordo || '|' || cast(dtcadastro as date) as x from wucliquidacao order by id)"),
            "C-7| 1|" + d + "|300.00|300.00|0.00|" + d + "|-1|" + hojeMais(0) + ";C-7|12|" + o + "|999.99|100.00|0.00|" +
                o + "|" + a + "|" + hojeMais(0));
  // The record's key is the item as the escaped writer writes it ("/" as "\/").
  std::string escrito = item(e.direta, "300.00", "300.00");
  // After the insertion the slash stands at p + 1, so the search goes on from p + 2. From p + 1 it
  // would find the same slash again without end. 05/03/2026 becomes 05\/03\/2026.
  for (std::size_t p = escrito.find('/'); p != std::string::npos; p = escrito.find('/', p + 2)) escrito.insert(p, "\\");
  EXPECT_EQ(e.n("select jsontext from wucliquidacao where id_titulo = " + d), escrito);
  // The amount booked is the capital paid, so the partial item settles with 100.00 and not 250.00.
  // The date is the item's own, turned from 05/03/2026 into 2026-03-05.
  EXPECT_EQ(e.n("select list(argumentos, ';') from (select argumentos from fx_chamadas where procedimento = 'BAIXAR'"
                " order by id)"),
            d + "|2026-03-05|300.00|A|0|161|-1|Baixa rapida de parcela|14|2026-03-05|2026-03-05|300.00|300.00||||||Depósito;" +
                a + "|2026-03-05|100.00|A|0|161|-1|Baixa rapida de parcela|14|2026-03-05|2026-03-05|100.00|100.00||||||Depósito");
  // The first argument is the id of the record just written, which ties the call to the second
  // item.
  EXPECT_EQ(e.n("select argumentos from fx_chamadas where procedimento = 'WUCCOMPLEMENTO'"),
            e.n("select id from wucliquidacao where id_titulo = " + o) + "|117|161");

  // Re-delivered: once more, then eight copies at once.
  EXPECT_EQ(e.wuc("POST", "WakeUpCob", corpo).status, 200);
  std::vector<int> status(8, 0);
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i) t.emplace_back([&, i] { status[i] = e.wuc("POST", "WakeUpCob", corpo).status; });
  for (auto& x : t) x.join();
  for (int s : status) EXPECT_EQ(s, 200);
  // After ten deliveries of the same body the counts are those of the first one.
  EXPECT_EQ(e.n("select count(*) from wucliquidacao"), "2");
  EXPECT_EQ(e.chamadas("BAIXAR"), "2");
  EXPECT_EQ(e.chamadas("WUCCOMPLEMENTO"), "1");
}

// Unlike the test before, no delivery has come first, so the eight race to write the very first
// record of each item.
TEST(TSMCobranca, ConcurrentFirstDeliveriesOfAnAgreementItemSettleOnce) {
  Cobranca e;
  const std::string corpo = lote({item(e.original, "999.99", "250.00"), item(e.direta, "1.00", "1.00")});
  std::vector<int> status(8, 0);
  e.escola.get("Teste");
  std::vector<std::thread> t;
  for (int i = 0; i < 8; ++i) t.emplace_back([&, i] { status[i] = e.wuc("POST", "WakeUpCob", corpo).status; });
  for (auto& x : t) x.join();
  for (int s : status) EXPECT_EQ(s, 200);
  // The first item settles the agreement's instalment, once; the second matches no value and its
  // instalment has no agreement: nothing.
  EXPECT_EQ(e.n("select count(*) from wucliquidacao"), "2");
  // Both items are recorded but one settlement is booked: a record alone does not mean that money
  // was posted.
  EXPECT_EQ(e.chamadas("BAIXAR"), "1");
  const std::string a = std::to_string(e.acordo);
  // Comparing up to the bar avoids taking a longer id with the same first digits for this one.
  EXPECT_EQ(e.n("select argumentos from fx_chamadas where procedimento = 'BAIXAR'").substr(0, a.size() + 1), a + "|");
  EXPECT_EQ(e.n("select idacordo from wucliquidacao where id_titulo = " + std::to_string(e.original)), a);
  EXPECT_EQ(e.n("select coalesce(dtbaixa, 'aberta') from financeiro where id_financeiro = " + std::to_string(e.direta)),
            "aberta");
}

TEST(TSMCobranca, BatchFailingAtItsSecondItemKeepsTheFirstAndARetryBooksNothingTwice) {
  Cobranca e;
  // The amount paid is no number, so this item fails while the one before it is sound.
  std::string ruim = item(e.original, "999.99", "abc");
  HttpResult r = e.wuc("POST", "WakeUpCob", lote({item(e.direta, "300.00", "300.00"), ruim}));
  EXPECT_EQ(r.status, 400);
  // Here a failure is an object with "message", unlike the bare text that the Pix operations
  // answer.
  const json::Value m = json::parse(r.body);
  ASSERT_TRUE(m.isObject() && m.find("message")) << r.body;
  EXPECT_NE(e.escola.logText().find(m.find("message")->asText()), std::string::npos);
  // Each item is kept on its own: the failure of the second does not undo the first, neither its
  // record nor its settlement.
  EXPECT_EQ(e.n("select count(*) from wucliquidacao"), "1");
  EXPECT_EQ(e.chamadas("BAIXAR"), "1");

  // The service repeats the whole batch. The first item is recognised and passed over and the
  // corrected one is booked, which gives 2 and 2, not 3.
  r = e.wuc("POST", "WakeUpCob", lote({item(e.direta, "300.00", "300.00"), item(e.original, "999.99", "100.00")}));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(e.n("select count(*) from wucliquidacao"), "2");
  EXPECT_EQ(e.chamadas("BAIXAR"), "2");

  // No "data", an item that is no object, "data" that is no list, and an item without its other
  // keys. None of them may add a record.
  for (const std::string& corpo : std::vector<std::string>{R"({"x":[]})", R"({"data":[1]})", R"({"data":{}})",
                                  lote({R"({"idcliente":"C-7"})"})}) {
    EXPECT_EQ(e.wuc("POST", "WakeUpCob", corpo).status, 400) << corpo;
  }
  EXPECT_EQ(e.n("select count(*) from wucliquidacao"), "2");
}

// No items is not an error: the service gets its usual Ok, and the delivery can be traced in the
// log.
TEST(TSMCobranca, EmptyBatchIsOkWithOnlyTheLogLines) {
  Cobranca e;
  const HttpResult r = e.wuc("POST", "WakeUpCob", R"({"data":[]})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kOk);
  EXPECT_EQ(e.n("select count(*) from wucliquidacao"), "0");
  const std::string log = e.escola.logText();
  EXPECT_NE(log.find("updateWakeUpCob"), std::string::npos);
  EXPECT_NE(log.find(R"({"data":[]})"), std::string::npos);
}

TEST(TSMCobranca, InstalmentStatusForTheCollectionService) {
  Cobranca e;
  // An empty `corpo` means that the body is not compared, which is so for the two failures. An
  // unknown id gives 404, and a text that is no number gives 500.
  struct Caso {
    std::string id;
    int status;
    std::string corpo;
  } casos[] = {{std::to_string(e.direta), 200, R"({"status":"EM ABERTO","data_do_pagamento":""})"},
               {std::to_string(e.paga), 200, R"({"status":"PAGO","data_do_pagamento":")" + hojeMais(-1) + R"("})"},
               {"999999", 404, ""},
               {"abc", 500, ""}};
  for (const Caso& c : casos) {
    const HttpResult r = e.wuc("GET", "WakeUpCobTitulo/" + c.id);
    EXPECT_EQ(r.status, c.status) << c.id;
    if (!c.corpo.empty()) {
      EXPECT_EQ(r.body, c.corpo);
    }
  }
}

// The webhook cuts its body past 8 KiB; the log's own bound ([Log] MaxValueChars, 4,000
// characters by default) cuts the line before that.
TEST(TSMCobranca, WebhooksLogsItsBodyCutPast8KiB) {
  Cobranca e;
  // 9000 letters are past the webhook's own limit and past the log's default one, so neither the
  // full text nor a run of 4000 may appear.
  const std::string longo(9000, 'x');
  const HttpResult r = e.wuc("POST", "webhooks", R"({"evento":")" + longo + R"("})");
  EXPECT_EQ(r.status, 200);
  const std::string log = e.escola.logText();
  EXPECT_EQ(log.find(longo), std::string::npos);
  EXPECT_EQ(log.find(std::string(4000, 'x')), std::string::npos);
  // 3000 letters lie well inside both limits, so the beginning of the body must still be there to
  // read.
  EXPECT_NE(log.find(R"({"evento":")" + std::string(3000, 'x')), std::string::npos);
  EXPECT_NE(log.find("bytes)"), std::string::npos);
}

// The rights are by operation, not by class: the same account is refused on other methods of TSM,
// even the plain Teste, and admitted to the status query.
TEST(TSMCobranca, TheCollectionServiceAccountReachesOnlyItsOperations) {
  Cobranca e;
  EXPECT_EQ(e.wuc("GET", "Busca/pais").status, 403);
  EXPECT_EQ(e.wuc("GET", "Teste").status, 403);
  EXPECT_EQ(e.wuc("POST", "Pix", R"({"idfinanceiro":"1","chave":"x"})").status, 403);
  EXPECT_EQ(e.wuc("GET", "WakeUpCobTitulo/" + std::to_string(e.direta)).status, 200);
}

// --- Identical requests at the same moment, the school's database on the Firebird server ---

namespace {

constexpr int kJuntos = 8;

// `chamada(i)` on kJuntos threads, each on its own HTTP connection, released together.
std::vector<HttpResult> juntos(const std::function<HttpResult(int)>& chamada) {
  return mo::aoMesmoTempo(kJuntos, chamada);
}

// A school on the server: a student, its contracting person, and instalments made by `parcela`.
struct EscolaNoServidor {
  // The rows are written by plain SQL into the server's database. The contract is for
  // mo::anoRematricula(), the same year that `parcela` gives its instalments, so a charge finds
  // the person to name.
  explicit EscolaNoServidor(const std::string& base) : escola(deploy(base), Road::Tcp) {
    escola.exec("insert into aluno (codigo, descricao) values (101, 'ANA CLARA SOUZA')");
    escola.exec("insert into pessoa (id, descricao, documento) values (501, 'JOAO SOUZA', '12345678901')");
    escola.exec("insert into alunocontratante (matricula, ano, contratante, id_pessoa) values (101, '" +
                mo::anoRematricula() + "', 1, 501)");
    escola.get("Teste");  // the host runs before the requests race
  }
  // Each call takes the next id from 7001 on. The instalment number is the id modulo 100, so 7021
  // becomes '21', and numbers repeat after a hundred instalments of one school.
  int parcela(const std::string& valor) {
    const int id = proxima++;
    escola.exec("insert into financeiro (id_financeiro, codigo, ano, parcela, itemdeconsumo, dtvencimento, valtitulo)"
                " values (" + std::to_string(id) + ", 101, '" + mo::anoRematricula() + "', '" +
                std::to_string(id % 100) + "', 0, '" + hojeMais(30) + "', " + valor + ")");
    return id;
  }
  void acordo(int gerador, int gerado) {
    // The generated instalment's id also serves as the agreement's id, which keeps it unique
    // without a counter.
    escola.exec("insert into acordo (id, tipo, id_gerador, id_gerado) values (" + std::to_string(gerado) + ", 'C', " +
                std::to_string(gerador) + ", " + std::to_string(gerado) + ")");
  }
  HttpResult wuc(const std::string& corpo) {
    return escola.mo().host().request("POST", "/datasnap/rest/TSM/WakeUpCob", corpo, kWuc);
  }
  // The key is "k" because GatewayPix answers polls under that key.
  HttpResult cobrar(int id) {
    return escola.post("Pix", R"({"idfinanceiro":")" + std::to_string(id) + R"(","chave":"k"})");
  }
  std::string n(const std::string& sql) { return escola.scalar(sql); }

  EscolaSM escola;
  int proxima = 7001;
};

}  // namespace

TEST(TSMCobranca, SimultaneousDeliveriesOfOneItemRecordAndSettleItOnce) {
  // These races need a real Firebird server. Without one the test is skipped, not failed.
  if (apit8::testing::sm::tcpSemServidor()) GTEST_SKIP() << apit8::db::testing::kNoFirebirdServer;
  // The item settles its own instalment when that is open and the capital equals its 200.00.
  // Otherwise it settles the agreement's instalment if there is one, else nothing, though the item
  // is still recorded.
  struct Caso {
    std::string nome;
    bool comFinanceiro;  // the item's instalment is a financeiro row
    bool comAcordo;      // an open agreement instalment was generated from it
    std::string capital;  // the item's valor_capital (the instalment is 200.00)
    std::string liquidada;  // which instalment the one settlement books: "titulo", "acordo" or none
  } casos[] = {
      {"open instalment with an open agreement instalment beside it", true, true, "200.00", "titulo"},
      {"open instalment", true, false, "200.00", "titulo"},
      {"instalment replaced by an agreement", true, true, "999.99", "acordo"},
      {"no financeiro row, an agreement instalment generated from it", false, true, "200.00", "acordo"},
      {"no financeiro row", false, false, "200.00", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EscolaNoServidor e("https://127.0.0.1:1");
    // 6999 lies just below the first id that `parcela` gives, so it can't name an instalment by
    // accident.
    const int titulo = c.comFinanceiro ? e.parcela("200.00") : 6999;
    const int acordo = c.comAcordo ? e.parcela("250.00") : 0;
    if (c.comAcordo) e.acordo(titulo, acordo);
    const std::string corpo = lote({item(titulo, c.capital, "200.00")});

    // Eight at once, then once more after.
    std::vector<HttpResult> r = juntos([&](int) { return e.wuc(corpo); });
    // The ninth delivery comes after the race and must find the item done, with the same Ok.
    r.push_back(e.wuc(corpo));
    for (const HttpResult& x : r) {
      EXPECT_EQ(x.status, 200) << x.body;
      EXPECT_EQ(x.body, kOk);
    }
    EXPECT_EQ(e.n("select count(*) from wucliquidacao where id_titulo = " + std::to_string(titulo)), "1");
    // The query takes the settlements of the whole school, so one booked on a wrong instalment
    // would be seen as well. Each case has a school of its own.
    const std::string baixas = e.n("select list(argumentos, ';') from fx_chamadas where procedimento = 'BAIXAR'");
    if (c.liquidada.empty()) {
      EXPECT_EQ(baixas, "");
    } else {
      const std::string id = std::to_string(c.liquidada == "titulo" ? titulo : acordo);
      EXPECT_EQ(e.n("select count(*) from fx_chamadas where procedimento = 'BAIXAR'"), "1") << baixas;
      EXPECT_EQ(baixas.substr(0, id.size() + 1), id + "|") << baixas;
    }
    // A delivery's turn is removed when it ends. A row left behind would hold up the next delivery
    // of the item.
    EXPECT_EQ(e.n("select count(*) from apit8_reserva"), "0");
  }
}

namespace {
// The lines of the log that report the engine's duplicate key of a delivery's turn.
std::size_t vezesQueAChaveFoiEncontrada(const std::string& log) {
  std::size_t n = 0;
  for (std::size_t p = log.find("PK_APIT8_RESERVA"); p != std::string::npos; p = log.find("PK_APIT8_RESERVA", p + 1)) ++n;
  return n;
}
}  // namespace

// Rounds of deliveries of one item released together, each round a new item, on one host or with
// half of them sent to a second host on the same database: a delivery that meets another one
// settling the item (its turn, its row) waits or runs again and answers as the first did.
// The lines of the log that are not a delivery's own (its name and its body): the failures.
std::string linhasDeFalha(const std::string& log) {
  // The size is tested before a line is added, so the text ends with the first line that takes it
  // past 8000. This keeps a failed test's message readable.
  std::string fora;
  std::istringstream in(log);
  for (std::string linha; std::getline(in, linha);)
    if (linha.find("updateWakeUpCob") == std::string::npos && linha.find("{\"data\"") == std::string::npos &&
        linha.find("deploy.ini [Crypto]") == std::string::npos && fora.size() < 8000)
      fora += linha + "\n";
  return fora;
}

TEST(TSMCobranca, RoundsOfSimultaneousDeliveriesAnswerOkAndSettleEachItemOnceFromAnyHost) {
  if (apit8::testing::sm::tcpSemServidor()) GTEST_SKIP() << apit8::db::testing::kNoFirebirdServer;
  // Twenty rounds of eight are 160 deliveries a case, each round with a new item, so the race for
  // a first record is run twenty times and not once.
  constexpr int kRodadas = 20;
  struct Caso {
    std::string nome;
    bool comParcela;  // the item names an open instalment (200.00), settled by the first delivery
    bool doisHosts;   // 4 of each 8 deliveries go to a second host
  } casos[] = {
      {"an open instalment, one host", true, false},
      {"no instalment, one host", false, false},
      {"an open instalment, two hosts", true, true},
      {"no instalment, two hosts", false, true},
  };
  // One school serves the four cases, so ids and log text go on growing from case to case.
  EscolaNoServidor e("https://127.0.0.1:1");
  // Both hosts work on one database. A lock inside a single process would not keep them apart, so
  // the order has to come from the database.
  apit8::testing::ModuleHost* hosts[] = {&e.escola.mo().host(), &e.escola.segundoHost()};
  // Numbers far above those that `parcela` hands out, so these items have no instalment.
  int semParcela = 880001;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::map<int, int> porStatus;
    int registros = 0, baixas = 0, itensCertos = 0;
    // The log is not emptied between cases. The count so far is taken off later to get this case's
    // own.
    const std::size_t vezesAntes = vezesQueAChaveFoiEncontrada(e.escola.logText());
    const auto inicio = std::chrono::steady_clock::now();
    for (int rodada = 0; rodada < kRodadas; ++rodada) {
      const int titulo = c.comParcela ? e.parcela("200.00") : semParcela++;
      const std::string corpo = lote({item(titulo, "200.00", "200.00")});
      const std::vector<HttpResult> r = juntos([&](int i) {
        // With two hosts, even numbers go to the first and odd ones to the second, four each.
        return hosts[c.doisHosts ? i % 2 : 0]->request("POST", "/datasnap/rest/TSM/WakeUpCob", corpo, kWuc);
      });
      for (const HttpResult& x : r) {
        ++porStatus[x.status];
        EXPECT_EQ(x.body, kOk) << "round " << rodada;
      }
      const std::string id = std::to_string(titulo);
      const int registrado = std::stoi(e.n("select count(*) from wucliquidacao where id_titulo = " + id));
      // The bar after the id is needed: without it 7001 would also match a longer id that begins
      // with 7001.
      const int baixado = std::stoi(
          e.n("select count(*) from fx_chamadas where procedimento = 'BAIXAR' and argumentos starting with '" + id + "|'"));
      registros += registrado;
      baixas += baixado;
      // Checked round by round, because the totals could hide an item settled twice behind one not
      // settled at all.
      if (registrado == 1 && baixado == (c.comParcela ? 1 : 0)) ++itensCertos;
    }
    const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    const std::string log = e.escola.logText();
    // All 160 answers must be 200. If not, the message shows the log without the lines that every
    // delivery writes.
    EXPECT_EQ(porStatus[200], kRodadas * kJuntos) << "the log's other lines: " << linhasDeFalha(log);
    EXPECT_EQ(itensCertos, kRodadas);
    EXPECT_EQ(e.n("select count(*) from apit8_reserva"), "0");
    std::string status;
    for (const auto& [codigo, quantas] : porStatus) status += " " + std::to_string(quantas) + "x" + std::to_string(codigo);
    // The turns that met the key of a delivery that committed meanwhile, and ran again.
    const std::size_t denovo = vezesQueAChaveFoiEncontrada(log) - vezesAntes;
    // The number of turns run again depends on timing, so it is printed for the reader and not
    // tested.
    std::printf("[rounds] %s: %d rounds of %d, answers%s, records %d, settlements %d, turns run again %zu, %.1f s\n",
                c.nome.c_str(), kRodadas, kJuntos, status.c_str(), registros, baixas, denovo, segundos);
  }
}

// Past the retries a delivery that still meets the item's turn is refused in the service's words,
// and any other failure of the database answers without the engine's text: the log keeps it.
TEST(TSMCobranca, ADeliveryThatTheDatabaseFailsAnswersNoEngineText) {
  // In the first case the claim is fresh, so it is not taken over and the retries run out. In the
  // second, gen_id with step 0 plus 1 is the very id the generator gives next, so the insert of
  // the record meets an existing key.
  struct Caso {
    std::string nome;
    std::string preparo;  // the school's state that fails the delivery (ID: the item)
    std::string resposta;
    std::string noLog;    // the engine's words that the log has
  } casos[] = {
      {"a turn of the item that never ends",
       "insert into apit8_reserva (chave, dono, criada) values ('WakeUpCob:ID', 'x', current_timestamp)",
       "O registro está em uso; tente novamente.", "PK_APIT8_RESERVA"},
      {"a record key taken by a row the generator never gave",
       "insert into wucliquidacao (id) values (gen_id(AUTO_WUCLIQUIDACAO, 0) + 1)", "Erro no banco de dados da escola.",
       "PK_WUCLIQUIDACAO"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Cobranca e;
    std::string preparo = c.preparo;
    // The quote after ID is part of the search, so just the placeholder in the first text matches.
    // Two characters are replaced, and the quote stays.
    if (const std::size_t p = preparo.find("ID'"); p != std::string::npos)
      preparo.replace(p, 2, std::to_string(e.direta));
    e.escola.exec(preparo);
    // The second case has already put a row in the table, so the count is compared with this one
    // and not with zero.
    const std::string antes = e.n("select count(*) from wucliquidacao");
    const HttpResult r = e.wuc("POST", "WakeUpCob", lote({item(e.direta, "300.00", "300.00")}));
    EXPECT_EQ(r.status, 400);
    const json::Value m = json::parse(r.body);
    ASSERT_TRUE(m.isObject() && m.find("message")) << r.body;
    EXPECT_EQ(m.find("message")->asText(), c.resposta);
    // The name of the engine's key must be missing from the answer and present in the log, so the
    // cause can still be found there.
    EXPECT_EQ(r.body.find(c.noLog), std::string::npos);
    EXPECT_NE(e.escola.logText().find(c.noLog), std::string::npos);
    EXPECT_EQ(e.n("select count(*) from wucliquidacao"), antes);
    EXPECT_EQ(e.chamadas("BAIXAR"), "0");
  }
}

namespace {

// The gateway as the service meets it: each charge posted is held active under its txid, and a
// GET of chave "k" and that txid answers it.
struct GatewayPix {
  GatewayPix() {
    // The handler keeps `this`, so the object must stay where it was built. Each post also scripts
    // the poll of its own txid, so a charge can be asked for as soon as it was made.
    gateway.respond(kGateway, [this](const apit8::test::FakeRequest& pedido) {
      const std::string txid = json::parse(pedido.body).find("txid")->asText();
      const std::string cobranca = R"({"status":"ATIVA","txid":")" + txid + R"(","pixCopiaECola":"000201"})";
      gateway.script(kGateway + "/k/" + txid, FakeAnswer{.contentType = "application/json", .body = cobranca});
      return FakeAnswer{.status = 201, .contentType = "application/json", .body = cobranca};
    });
  }
  // The txids that reached the gateway. Their number is the number of charges made, whatever the
  // callers were answered.
  std::vector<std::string> txids() {
    std::vector<std::string> t;
    for (const auto& p : gateway.requests(kGateway)) t.push_back(json::parse(p.body).find("txid")->asText());
    return t;
  }
  FakeBank gateway;
};

const std::string kEmAndamento = "A cobrança Pix desta parcela está sendo feita; tente novamente.";

}  // namespace

TEST(TSMCobranca, SimultaneousChargesOfOneInstalmentMakeOneChargeAndAnswerIt) {
  if (apit8::testing::sm::tcpSemServidor()) GTEST_SKIP() << apit8::db::testing::kNoFirebirdServer;
  GatewayPix pix;
  EscolaNoServidor e(pix.gateway.address());
  const int id = e.parcela("300.00");

  // One request makes the charge. Another that comes meanwhile is refused, and one that comes
  // after it is answered with the charge that stands.
  std::vector<HttpResult> r = juntos([&](int) { return e.cobrar(id); });
  r.push_back(e.cobrar(id));  // after the race: today's charge again
  const std::vector<std::string> txids = pix.txids();
  ASSERT_EQ(txids.size(), 1u);
  const std::string cobranca = R"({"status":"ATIVA","txid":")" + txids[0] + R"(","pixCopiaECola":"000201"})";
  int atendidas = 0;
  for (const HttpResult& x : r) {
    if (x.status == 200) {
      EXPECT_EQ(x.body, cobranca);
      ++atendidas;
    } else {
      EXPECT_EQ(x.status, 400) << x.body;
      EXPECT_EQ(x.body, kEmAndamento);  // another request was making the charge at that moment
    }
  }
  // At least two: the request that made the charge, and the one sent after the race. How many of
  // the other seven are served depends on timing.
  EXPECT_GE(atendidas, 2);
  EXPECT_EQ(r.back().status, 200);
  // One log row for the instalment: the refused requests and the repeated answers write none.
  EXPECT_EQ(e.n("select count(*) from log where id_financeiro = " + std::to_string(id)), "1");
  EXPECT_EQ(e.n("select count(*) from apit8_reserva"), "0");
}

TEST(TSMCobranca, SimultaneousChargesGetTxidsOfTheirOwnAndOneChargePerInstalment) {
  if (apit8::testing::sm::tcpSemServidor()) GTEST_SKIP() << apit8::db::testing::kNoFirebirdServer;
  GatewayPix pix;
  EscolaNoServidor e(pix.gateway.address());
  std::vector<int> ids;
  // One instalment for each thread. The claims differ, so here no request may be refused, and all
  // must get 200.
  for (int i = 0; i < kJuntos; ++i) ids.push_back(e.parcela("300.00"));

  for (const HttpResult& x : juntos([&](int i) { return e.cobrar(ids[i]); })) EXPECT_EQ(x.status, 200) << x.body;
  std::vector<std::string> txids = pix.txids();
  EXPECT_EQ(std::set<std::string>(txids.begin(), txids.end()).size(), std::size_t(kJuntos));
  // Equal counts of instalments and of rows mean one row for each.
  EXPECT_EQ(e.n("select count(distinct id_financeiro) || '|' || count(*) from log"),
            std::to_string(kJuntos) + "|" + std::to_string(kJuntos));

  // A charge that the gateway no longer holds open is replaced by one with a txid of its own.
  for (const std::string& txid : txids)
    pix.gateway.script(kGateway + "/k/" + txid, FakeAnswer{.body = R"({"status":"REMOVIDA_PELO_PSP"})"});
  for (const HttpResult& x : juntos([&](int i) { return e.cobrar(ids[i]); })) EXPECT_EQ(x.status, 200) << x.body;
  txids = pix.txids();
  // Eight old and eight new, all different: a replaced charge must not reuse its txid.
  EXPECT_EQ(std::set<std::string>(txids.begin(), txids.end()).size(), std::size_t(2 * kJuntos));
}

// A charge is answered again if it is today's, for the same amount, and active or paid at the
// gateway. Each case changes one of these, and the count of posts shows whether a second charge
// was made.
TEST(TSMCobranca, TodaysStandingChargeOfTheSameAmountIsAnsweredAgain) {
  struct Caso {
    std::string nome;
    std::string antes;  // what happens between the two posts
    std::size_t cobrancas;  // charges posted to the gateway in all
  } casos[] = {
      {"the charge still active", "", 1},
      {"the charge paid", "CONCLUIDA", 1},
      {"the charge removed at the gateway", "REMOVIDA_PELO_USUARIO_RECEBEDOR", 2},
      {"the charge made yesterday", "update log set data = data - 1", 2},
      {"the amount due changed", "update log set valor = valor + 1", 2},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    GatewayPix pix;
    Escola e(pix.gateway.address());
    ASSERT_EQ(e.cobrar(e.aberta, "k").status, 200);
    const std::string txid = pix.txids().at(0);
    // `antes` has two uses. A text that begins with "update" is SQL for the log row, any other
    // non-empty one is the status the gateway gives from then on.
    if (c.antes.rfind("update", 0) == 0) e.escola.exec(c.antes);
    else if (!c.antes.empty())
      pix.gateway.script(kGateway + "/k/" + txid, FakeAnswer{.body = R"({"status":")" + c.antes + R"("})"});
    const HttpResult r = e.cobrar(e.aberta, "k");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(pix.txids().size(), c.cobrancas);
    // The scripted answer for a paid charge has no txid, so the status word is looked for there.
    // The charge that is still active is known by its txid.
    if (c.cobrancas == 1) EXPECT_NE(r.body.find(c.antes.empty() ? txid : c.antes), std::string::npos) << r.body;
    else EXPECT_NE(pix.txids().back(), txid);
  }
}
