// Card payments of the re-enrolment site through apit8-host, with an HTTPS fake of the acquirer
// e.Rede (the tests' CA) that records every request: the group's reference, the charge's request
// and what each answer of the acquirer means, the amount reckoned by the service, the maxiPago
// returns, and the accounts that may settle.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <iterator>

#include "MOTestSupport.h"
#include "platform/format/Base64.h"
#include "platform/json/Json.h"
#include "support/AdquirenteQueEspera.h"
#include "support/ERedeFalsa.h"
#include "support/FakeBank.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;
using test::AdquirenteQueEspera;
using test::ApiDaERede;
using test::ERedeFalsa;
using test::FakeAnswer;
using test::FakeBank;

namespace {

const char* const kCartao = "5448280000000007";
const char* const kCvv = "9182";
const char* const kToken = "tok-SEGREDO-a1b2c3d4";
const char* const kPvProducao = "12345678";
const char* const kPvSandbox = "99999999";
const Credentials kBaixas{"baixas", "pw-baixas"};

std::string deployDoAdquirente(const std::string& endereco, int readTimeout = 1, ApiDaERede api = ApiDaERede::V2) {
  return test::deployDaERede(endereco, kPvSandbox, api) + "[Http]\nCAFile = " +
         test::TestCertificates::get().caFile.string() + "\nReadTimeout = " + std::to_string(readTimeout) + "\n" +
         deployWithAccount(kBaixas.user, kBaixas.password, "TsmMO.updateBaixaMaxiPago; TsmMO.updateBaixarCartaoWeb");
}

json::Value corpo(const HttpResult& r) { return json::parse(r.body); }
std::string mensagem(const HttpResult& r) {
  const json::Value v = corpo(r);
  return v.isObject() && v.find("message") ? v.find("message")->asText() : r.body;
}

// The school with one group of two instalments: A (1000.00, due in 30 days, 50.00 of discount
// still granted) and B (500.00, 10 days overdue: 1.67 of interest and 10.00 of fine), so the group
// costs 1461.67 today (146167 cents, as the acquirer takes it); and C, already paid.
struct Escola {
  explicit Escola(const std::string& adquirente, db::testing::Road road = db::testing::Road::Embedded,
                  int readTimeout = 1, ApiDaERede api = ApiDaERede::V2)
      : escola({.deployExtra = deployDoAdquirente(adquirente, readTimeout, api), .road = road}) {
    escola.aluno({});
    a = escola.parcela({.parcela = "01", .valor = "1000.00"});
    b = escola.parcela({.parcela = "02", .vencimento = hojeMais(-10), .valor = "500.00"});
    c = escola.parcela({.parcela = "03", .valor = "300.00", .baixa = hojeMais(-1)});
    escola.exec("insert into fx_desconto (id_financeiro, valor) values (" + std::to_string(a) + ", 50)");
    grupo = std::to_string(a) + "|" + std::to_string(b);
  }

  // A group of one more instalment of 100.00 due in 30 days: 10000 cents today.
  std::string outroGrupo() {
    return std::to_string(escola.parcela({.parcela = std::to_string(10 + ++outros), .valor = "100.00"}));
  }
  std::string reservas() {
    return escola.scalar("select coalesce(list(chave || '=' || dono, ';'), '') from "
                         "(select chave, dono from apit8_reserva order by chave)");
  }

  // The next group reference the database will give.
  long long proximaReferencia() { return std::stoll(escola.scalar("select gen_id(auto_fx_financeiroids, 0) from rdb$database")) + 1; }
  std::string baixa(int id) {
    return escola.scalar("select coalesce(cast(dtbaixa as varchar(12)), 'aberta') from financeiro where id_financeiro = " +
                         std::to_string(id));
  }
  std::string chamadas(const std::string& procedimento) {
    return escola.scalar("select list(argumentos, ';') from (select argumentos from fx_chamadas where procedimento = '" +
                         procedimento + "' order by id)");
  }

  // Neither the log nor the database file holds the card number or the token; the log holds no
  // security code either.
  void semSegredos() {
    escola.stop();
    const std::string log = escola.logText();
    for (const char* segredo : {kCartao, kCvv, kToken}) EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
    std::ifstream in(escola.params().database, std::ios::binary);
    const std::string arquivo{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(arquivo.empty());
    for (const char* segredo : {kCartao, kToken}) EXPECT_EQ(arquivo.find(segredo), std::string::npos) << segredo;
  }

  EscolaMO escola;
  int a = 0, b = 0, c = 0;
  int outros = 0;
  std::string grupo;
};

struct Pedido {
  std::string reference{};
  std::string amount = "146167";
  std::string expirationMonth = "12";
  std::string cardholderName = "ANA CLARA SOUZA";
  std::string installments = "1";
  std::string pv = kPvProducao;
};

std::string corpoDoPedido(const Pedido& p) {
  json::Value o = json::Value::object();
  o.add("reference", p.reference);
  o.add("amount", p.amount);
  o.add("cardNumber", kCartao);
  o.add("expirationMonth", p.expirationMonth);
  o.add("expirationYear", "2031");
  o.add("cardholderName", p.cardholderName);
  o.add("securityCode", kCvv);
  o.add("installments", p.installments);
  o.add("token", kToken);
  o.add("pv", p.pv);
  return json::writePlain(o);
}

FakeAnswer json200(const std::string& body, int status = 200) {
  return {.status = status, .contentType = "application/json", .body = body};
}

}  // namespace

TEST(MOCartao, RefCartaoAnswersTheGroupsReferenceAsAJsonString) {
  FakeBank rede;
  Escola e(rede.address());
  const long long esperada = e.proximaReferencia();
  const HttpResult r = e.escola.post("RefCartao", R"({"ref":")" + e.grupo + R"("})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"([{"ref":")" + std::to_string(esperada) + R"("}])");
  EXPECT_EQ(e.chamadas("SPFINANCEIROIDS"), e.grupo + "||");
  EXPECT_EQ(e.escola.post("RefCartao", R"({"REF":"1"})").status, 400);
}

// The request as the acquirer sees it, by a table of cases: a bearer token taken once for the
// merchant number, on the v2 path of production or of the sandbox; the fake refuses each charge,
// so the group stays open for the next.
TEST(MOCartao, TheAcquirerSeesTheExactRequestOnThePathOfItsMerchantNumber) {
  FakeBank fake;
  ERedeFalsa rede(fake, kToken);
  rede.responder(json200(R"({"returnCode":"05","returnMessage":"Nao autorizada"})"));
  Escola e(fake.address());
  struct Case {
    const char* what;
    Pedido pedido;
    std::string path;
    std::string resto;  // the body after "expirationMonth"
  };
  const std::string inicio = R"({"capture":"true","reference":")";
  const Case cases[] = {
      {"no instalments, month 07, an accented name",
       {.expirationMonth = "07", .cardholderName = "José da Conceição", .installments = "0"},
       ERedeFalsa::kProducao,
       R"("expirationMonth":"7","expirationYear":"2031","cardholderName":"Jose da Conceicao","securityCode":"9182"})"},
      {"one instalment, the sandbox merchant",
       {.installments = "1", .pv = kPvSandbox},
       ERedeFalsa::kSandbox,
       R"("expirationMonth":"12","expirationYear":"2031","cardholderName":"ANA CLARA SOUZA","securityCode":"9182"})"},
      {"three instalments, a name of 40 characters with symbols",
       {.cardholderName = "Maria José D'Ávila & Sá-Pereira, 3 (Júnior)!", .installments = "3"},
       ERedeFalsa::kProducao,
       R"("expirationMonth":"12","expirationYear":"2031","cardholderName":"Maria Jose DAvila SaPereira Ju","securityCode":"9182","installments":3})"},
  };
  long long referencia = e.proximaReferencia();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pedido p = c.pedido;
    p.reference = e.grupo;
    const std::size_t antes = rede.cobrancas().size();
    const HttpResult r = e.escola.post("BaixaRedeCrt", corpoDoPedido(p));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(mensagem(r), "05: Nao autorizada");
    const std::vector<test::FakeRequest> vistos = rede.cobrancas();
    ASSERT_EQ(vistos.size(), antes + 1) << ::testing::PrintToString(rede.recusadas());
    const test::FakeRequest& visto = vistos.back();
    EXPECT_EQ(visto.method, "POST");
    EXPECT_EQ(visto.path, c.path);
    EXPECT_EQ(visto.header("Content-Type"), "application/json");
    EXPECT_EQ(visto.header("Authorization").rfind("Bearer tk-" + p.pv + "-", 0), 0u) << visto.header("Authorization");
    EXPECT_EQ(visto.body, inicio + std::to_string(referencia++) + R"(","amount":146167,"cardNumber":")" + kCartao +
                              R"(",)" + c.resto);
  }
  EXPECT_TRUE(rede.recusadas().empty()) << ::testing::PrintToString(rede.recusadas());
  EXPECT_EQ(rede.tokensEmitidos(), 2) << "one for each merchant number, kept for the next charge";
  EXPECT_EQ(fake.requests(ERedeFalsa::kTokenProducao).size(), 1u);
  const test::FakeRequest pedidoDoToken = fake.requests(ERedeFalsa::kTokenProducao).front();
  EXPECT_EQ(pedidoDoToken.header("Authorization"), "Basic " + format::Base64Encode(std::string(kPvProducao) + ":" + kToken));
  EXPECT_EQ(pedidoDoToken.body, "grant_type=client_credentials");
  EXPECT_EQ(e.baixa(e.a), "aberta");
  EXPECT_EQ(e.chamadas("BAIXAREDECRT"), "");
  e.semSegredos();
}

// The old API, for a contract that still has it: HTTP Basic on the charge itself, no token. A
// refused token is the acquirer's answer, and nothing is charged.
TEST(MOCartao, TheV1SettingChargesWithBasicAndARefusedTokenChargesNothing) {
  {
    FakeBank fake;
    ERedeFalsa rede(fake, kToken);
    rede.responder(ERedeFalsa::aprovar());
    Escola e(fake.address(), db::testing::Road::Embedded, 1, ApiDaERede::V1);
    const HttpResult r = e.escola.post("BaixaRedeCrt", corpoDoPedido({.reference = e.grupo}));
    EXPECT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(rede.cobrancas().size(), 1u) << ::testing::PrintToString(rede.recusadas());
    EXPECT_EQ(rede.cobrancas().back().path, ERedeFalsa::kProducaoV1);
    EXPECT_EQ(rede.cobrancas().back().header("Authorization"),
              "Basic " + format::Base64Encode(std::string(kPvProducao) + ":" + kToken));
    EXPECT_EQ(rede.tokensEmitidos(), 0);
    EXPECT_EQ(e.baixa(e.a), hojeMais(0));
  }
  {
    FakeBank fake;
    ERedeFalsa rede(fake, kToken);
    rede.responder(ERedeFalsa::aprovar());
    rede.recusarTokens(true);
    Escola e(fake.address());
    const HttpResult r = e.escola.post("BaixaRedeCrt", corpoDoPedido({.reference = e.grupo}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(mensagem(r), "A e.Rede recusou o token de acesso (HTTP 401): Bad client credentials");
    EXPECT_TRUE(rede.cobrancas().empty());
    EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "0") << "nothing was charged: the group is free";
    EXPECT_EQ(e.baixa(e.a), "aberta");
    e.semSegredos();
  }
  {
    // A kept token that the acquirer no longer takes (401, nothing charged): a new one, once.
    FakeBank fake;
    ERedeFalsa rede(fake, kToken);
    rede.responder(json200(R"({"returnCode":"05","returnMessage":"Nao autorizada"})"));
    Escola e(fake.address());
    EXPECT_EQ(mensagem(e.escola.post("BaixaRedeCrt", corpoDoPedido({.reference = e.grupo}))), "05: Nao autorizada");
    rede.revogarTokens();
    rede.responder(ERedeFalsa::aprovar());
    const HttpResult r = e.escola.post("BaixaRedeCrt", corpoDoPedido({.reference = e.grupo}));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(rede.tokensEmitidos(), 2);
    EXPECT_EQ(rede.cobrancas().size(), 2u) << "the refused one and the one charged";
    EXPECT_EQ(fake.requests(ERedeFalsa::kProducao).size(), 3u) << "with the one refused for its token";
    EXPECT_EQ(e.baixa(e.a), hojeMais(0));
  }
}

// Each answer of the acquirer, in turn on the one group: only the last, an approval with our
// reference and amount echoed, settles it. An answer after which the acquirer may have charged
// keeps its group's claims, so each of those takes a group of its own.
TEST(MOCartao, EachAnswerOfTheAcquirerIsAnApprovalOrItsMessage) {
  FakeBank fake;
  ERedeFalsa rede(fake, kToken);
  Escola e(fake.address());
  const long long primeira = e.proximaReferencia();
  struct Case {
    const char* what;
    std::function<FakeAnswer(const std::string& nossa)> resposta;
    int status;
    std::string mensagem;  // the whole message, or what it holds when `contem`
    bool contem = false;
    std::string evento{};  // what the log's own line of the event holds
    bool fica = false;     // the group's claims stay
  };
  const std::string aprovada = "O pagamento foi aprovado e aguarda a baixa das parcelas";
  const Case cases[] = {
      {"mensagem with 00",
       [](const std::string&) {
         return json200(R"({"codigo":"400","codigo_api":"59","mensagem":"Cartão inválido","returnCode":"00"})");
       },
       400, "400: 59\rCartao invalido"},
      {"a refusal code", [](const std::string&) { return json200(R"({"returnCode":"51","returnMessage":"Saldo"})"); },
       400, "51: Saldo"},
      {"a refusal with an error status",
       [](const std::string&) { return json200(R"({"returnCode":"58","returnMessage":"Negada"})", 402); }, 400,
       "58: Negada"},
      {"a refusal code with a server error",
       [](const std::string&) { return json200(R"({"returnCode":"57","returnMessage":"Erro"})", 503); }, 400,
       "57: Erro"},
      {"no returnCode",
       [](const std::string& nossa) { return json200(R"({"reference":")" + nossa + R"(","last4":"0007"})"); }, 400,
       "returnCode", true},
      {"a client error without a code", [](const std::string&) { return FakeAnswer{.status = 404, .body = "nada"}; },
       400, "HTTP 404", true},
      {"no JSON", [](const std::string&) { return FakeAnswer{.status = 200, .body = "<html>ok</html>"}; }, 400,
       "não é um objeto JSON", true},
      {"an echo that is not ours",
       [](const std::string&) {
         return json200(R"({"returnCode":"00","reference":"999999","amount":10000,"tid":"T-ECO","last4":"0007"})");
       },
       400, aprovada, true, "APROVADA SEM BAIXA: referência ", true},
      {"another amount approved",
       [](const std::string& nossa) {
         return json200(R"({"returnCode":"00","reference":")" + nossa + R"(","amount":100,"tid":"T-VAL","last4":"0007"})");
       },
       400, aprovada, true, "APROVADA SEM BAIXA: referência ", true},
      {"a 500", [](const std::string&) { return FakeAnswer{.status = 500, .body = "falhou"}; }, 400, "desconhecido",
       true, "RESULTADO DESCONHECIDO (outcome unknown): referência ", true},
      {"a 502 with JSON but no code",
       [](const std::string&) { return json200(R"({"message":"Bad gateway"})", 502); }, 400, "desconhecido", true,
       "RESULTADO DESCONHECIDO (outcome unknown): referência ", true},
      {"a stall beyond the read time-out", [](const std::string&) { return FakeAnswer::stall(); }, 400,
       "desconhecido", true, "RESULTADO DESCONHECIDO (outcome unknown): referência ", true},
      {"an approval",
       [](const std::string& nossa) {
         return json200(R"({"returnCode":"00","returnMessage":"Sucesso","reference":")" + nossa +
                        R"(","amount":146167,"tid":"T-OK","last4":"0007"})");
       },
       200, R"([{"Message":"Ok"}])"},
  };
  long long referencia = primeira;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string nossa = std::to_string(referencia++);
    rede.responder(c.resposta(nossa));
    const std::string grupo = c.fica ? e.outroGrupo() : e.grupo;
    const HttpResult r =
        e.escola.post("BaixaRedeCrt", corpoDoPedido({.reference = grupo, .amount = c.fica ? "10000" : "146167"}));
    EXPECT_EQ(r.status, c.status) << r.body;
    const std::string texto = c.status == 200 ? r.body : mensagem(r);
    if (c.contem) {
      EXPECT_NE(texto.find(c.mensagem), std::string::npos) << texto;
    } else {
      EXPECT_EQ(texto, c.mensagem);
    }
    if (!c.evento.empty()) {
      const std::string log = e.escola.logText();
      EXPECT_NE(log.find("baixaeRede " + c.evento + nossa + ", final 0007"), std::string::npos) << log;
    }
    if (c.status != 200 && !c.contem) {
      // (the log keeps one line per entry: a line break in the message is not kept as it is)
      const std::string linha = "baixaeRede [" + c.mensagem.substr(0, c.mensagem.find('\r'));
      EXPECT_NE(e.escola.logText().find(linha), std::string::npos) << linha;
    }
    EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva where chave = 'cartao:" + grupo + "'"),
              c.fica ? "1" : "0");
  }
  EXPECT_TRUE(rede.recusadas().empty()) << ::testing::PrintToString(rede.recusadas());
  EXPECT_NE(e.escola.logText().find("tid T-ECO"), std::string::npos);
  EXPECT_EQ(e.chamadas("BAIXAREDECRT"), std::to_string(referencia - 1) + "|0007");
  EXPECT_EQ(e.baixa(e.a), hojeMais(0));
  EXPECT_EQ(e.baixa(e.b), hojeMais(0));
  e.semSegredos();
}

// What the group costs is the service's to say, in whole cents as the acquirer takes them: a
// wrong amount, an amount in reais or with a separator, a paid or unknown instalment never reach
// the acquirer.
TEST(MOCartao, AWrongAmountAPaidOrUnknownInstalmentIsRefusedBeforeTheAcquirer) {
  FakeBank fake;
  ERedeFalsa rede(fake, kToken);
  rede.responder(ERedeFalsa::aprovar());
  Escola e(fake.address());
  struct Case {
    const char* what;
    Pedido pedido;
    std::string mensagem;
  };
  const std::string a = std::to_string(e.a), b = std::to_string(e.b), c = std::to_string(e.c);
  const std::string emCentavos =
      " da chave \"amount\" não é um valor em centavos: só dígitos, sem separador (R$ 1.461,67 é 146167)";
  const Case cases[] = {
      {"the face value", {.reference = e.grupo, .amount = "150000"},
       "O valor 150000 não confere com o valor devido hoje, 146167 centavos (1461.67)"},
      {"a cent less", {.reference = e.grupo, .amount = "146166"},
       "O valor 146166 não confere com o valor devido hoje, 146167 centavos (1461.67)"},
      {"reais without cents for a whole amount", {.reference = a, .amount = "950"},
       "O valor 950 não confere com o valor devido hoje, 95000 centavos (950.00)"},
      {"reais with a decimal point", {.reference = e.grupo, .amount = "1461.67"}, "O valor \"1461.67\"" + emCentavos},
      {"reais written the Brazilian way", {.reference = e.grupo, .amount = "1.461,67"},
       "O valor \"1.461,67\"" + emCentavos},
      {"a sign", {.reference = e.grupo, .amount = "+146167"}, "O valor \"+146167\"" + emCentavos},
      {"more than ten digits", {.reference = e.grupo, .amount = "00000146167"},
       "O valor \"00000146167\"" + emCentavos},
      {"a paid instalment", {.reference = e.grupo + "|" + c, .amount = "176167"}, "A parcela " + c + " já está paga"},
      {"an unknown instalment", {.reference = a + "|999999", .amount = "95000"}, "A parcela 999999 não existe"},
      {"a month that is no number", {.reference = e.grupo, .expirationMonth = "julho"},
       "O valor \"julho\" da chave \"expirationMonth\" não é um número inteiro"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const HttpResult r = e.escola.post("BaixaRedeCrt", corpoDoPedido(k.pedido));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(mensagem(r), k.mensagem);
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(e.chamadas("SPFINANCEIROIDS"), "");
  EXPECT_EQ(e.baixa(e.a), "aberta");
  EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "0");
  // The amount due in cents is charged as that integer and settles.
  const HttpResult r = e.escola.post("BaixaRedeCrt", corpoDoPedido({.reference = a, .amount = "95000"}));
  EXPECT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(rede.cobrancas().size(), 1u);
  EXPECT_NE(rede.cobrancas().back().body.find(R"("amount":95000,)"), std::string::npos);
  EXPECT_EQ(e.baixa(e.a), hojeMais(0));
  e.semSegredos();
}

TEST(MOCartao, AnAcquirerWithAStrangersCertificateIsRefusedAndNothingIsSettled) {
  FakeBank estranho({.certificate = test::ServerCertificate::Untrusted});
  ERedeFalsa rede(estranho, kToken);
  rede.responder(ERedeFalsa::aprovar());
  Escola e(estranho.address());
  const HttpResult r = e.escola.post("BaixaRedeCrt", corpoDoPedido({.reference = e.grupo}));
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(mensagem(r).find("Falha na comunicação com a e.Rede"), std::string::npos) << r.body;
  EXPECT_TRUE(estranho.requests().empty());
  EXPECT_EQ(e.baixa(e.a), "aberta");
  EXPECT_EQ(e.chamadas("BAIXAREDECRT"), "");
  e.semSegredos();
}

// ---------------------------------------------------------------------------------------------
// Identical charges at the same moment

namespace {

const char* const kEmAndamento = "O pagamento deste grupo já está em andamento.";

}  // namespace

// Eight identical charges of one group started together, on one host and on two hosts of one
// database: the group is claimed before the acquirer is called, so it gets one charge and the
// group is settled once; the others are refused while it runs. A refused charge leaves the group
// free for the next.
TEST(MOCartao, OfEightIdenticalChargesAtOnceOneReachesTheAcquirerOnOneHostOrTwo) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  constexpr int kPedidos = 8;
  for (const bool doisHosts : {false, true}) {
    SCOPED_TRACE(doisHosts ? "two hosts" : "one host");
    FakeBank fake;
    ERedeFalsa erede(fake, kToken);
    AdquirenteQueEspera rede(erede);
    Escola e(fake.address(), db::testing::Road::Tcp, 60);
    const std::string pedido = corpoDoPedido({.reference = e.grupo});

    // Refused: the claim goes with the charge.
    rede.recusar(true);
    EXPECT_EQ(mensagem(e.escola.post("BaixaRedeCrt", pedido)), "05: Nao autorizada");
    EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "0");
    rede.recusar(false);

    rede.esperarRespostas(kPedidos - 1);
    const ModuleHost* hosts[] = {&e.escola.host(), doisHosts ? &e.escola.segundoHost() : &e.escola.host()};
    const std::vector<HttpResult> respostas = aoMesmoTempo(kPedidos, [&](int i) {
      HttpResult r = e.escola.call(*hosts[i % 2], "POST", "/datasnap/rest/TsmMO/BaixaRedeCrt", pedido);
      if (r.status != 200) rede.respondida();
      return r;
    });

    int aprovadas = 0;
    for (const HttpResult& r : respostas) {
      if (r.status == 200) {
        ++aprovadas;
        EXPECT_EQ(r.body, R"([{"Message":"Ok"}])");
      } else {
        EXPECT_EQ(r.status, 400) << r.body;
        const std::string m = mensagem(r);
        EXPECT_TRUE(m == kEmAndamento || m == "A parcela " + std::to_string(e.a) + " já está paga") << m;
      }
    }
    EXPECT_EQ(aprovadas, 1);
    EXPECT_EQ(rede.cobrancas(), 2u) << "the refused charge and one of the eight";
    EXPECT_EQ(e.escola.scalar("select count(*) from fx_chamadas where procedimento = 'BAIXAREDECRT'"), "1");
    EXPECT_EQ(e.baixa(e.a), hojeMais(0));
    EXPECT_EQ(e.baixa(e.b), hojeMais(0));
    EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "0");
    // Settled: never charged again.
    EXPECT_EQ(mensagem(e.escola.post("BaixaRedeCrt", pedido)), "A parcela " + std::to_string(e.a) + " já está paga");
    EXPECT_EQ(rede.cobrancas(), 2u);
  }
}

// A claim written by a request that never ended: past its age ([ERede] ClaimMinutes, 15) it is
// taken over, logged, and the charge goes through; a younger one refuses the group before the
// acquirer.
TEST(MOCartao, AClaimLeftBehindIsTakenOverAndOneAtWorkRefusesTheGroup) {
  // The claim's owner: a host's, or the mark of an approval that was not booked (never taken
  // over, whatever its age: the group is not charged again).
  const std::string marcada = "!cartao|A|0|77|T-77|0007";
  struct Caso {
    const char* what;
    int minutos;  // the claim's age
    bool assumida;
    std::string dono = "host-que-caiu:4242:00";
  };
  // A host's claim that nobody has beaten for minutes has no holder any more (a live holder beats
  // it every 2 s); one just made is a request at work.
  const Caso casos[] = {{"20 minutes old", 20, true},
                        {"5 minutes old", 5, true},
                        {"just made", 0, false},
                        {"an approval's, 20 minutes old", 20, false, marcada},
                        {"an approval's, a year old", 525600, false, marcada}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.what);
    FakeBank fake;
    ERedeFalsa erede(fake, kToken);
    AdquirenteQueEspera rede(erede);
    Escola e(fake.address());
    e.escola.exec("insert into apit8_reserva (chave, dono, criada) values ('cartao:" + std::to_string(e.b) + "', '" +
                  c.dono + "', dateadd(-" + std::to_string(c.minutos) + " minute to current_timestamp))");
    const HttpResult r = e.escola.post("BaixaRedeCrt", corpoDoPedido({.reference = e.grupo}));
    if (c.assumida) {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(rede.cobrancas(), 1u);
      EXPECT_EQ(e.baixa(e.b), hojeMais(0));
      EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "0");
      const std::string log = e.escola.logText();
      EXPECT_NE(log.find("baixaeRede: a reserva da parcela " + std::to_string(e.b) +
                         " feita por host-que-caiu:4242:00 em "),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("passou do prazo e foi assumida"), std::string::npos) << log;
    } else {
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(mensagem(r), c.dono == marcada ? "O pagamento foi aprovado e aguarda a baixa das parcelas (referência 77)"
                                               : std::string(kEmAndamento));
      EXPECT_EQ(rede.cobrancas(), 0u);
      EXPECT_EQ(e.baixa(e.a), "aberta");
      EXPECT_EQ(e.chamadas("SPFINANCEIROIDS"), "") << "refused before the group is looked at";
      EXPECT_EQ(e.escola.scalar("select dono from apit8_reserva"), c.dono);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A group the acquirer may have charged

namespace {

// A settlement that fails the first time it runs: the fixture's procedure writes its call to
// fx_chamadas, and this trigger refuses the first such row (a generator counts outside the
// transaction that the failure rolls back).
void baixaQueFalhaUmaVez(EscolaMO& escola) {
  escola.exec("create exception fx_baixa_falhou 'a baixa falhou'");
  escola.exec("create sequence fx_falhas_da_baixa");
  escola.exec("create trigger fx_baixa_falha_uma for fx_chamadas active before insert as begin "
              "if (new.procedimento = 'BAIXAREDECRT' and gen_id(fx_falhas_da_baixa, 1) = 1) then "
              "exception fx_baixa_falhou; end");
}

enum class Primeira { SemEco, BaixaFalha, Desconhecida };

const char* nomeDe(Primeira p) {
  switch (p) {
    case Primeira::SemEco:
      return "an approval without our reference";
    case Primeira::BaixaFalha:
      return "an approval whose settlement fails once";
    case Primeira::Desconhecida:
      break;
  }
  return "an acquirer that stalls past the read time-out";
}

// The acquirer's answer to the first charge of the case; every later charge is approved.
ERedeFalsa::Resposta primeiraResposta(Primeira p) {
  auto vezes = std::make_shared<int>(0);
  return [p, vezes](const test::FakeRequest& pedido, const json::Value& corpo) {
    if ((*vezes)++ > 0 || p == Primeira::BaixaFalha) return ERedeFalsa::aprovar()(pedido, corpo);
    if (p == Primeira::SemEco) return json200(R"({"returnCode":"00","reference":"999999","tid":"T-SEM","last4":"0007"})");
    return FakeAnswer::stall();
  };
}

}  // namespace

// Once the acquirer may have charged a group, the service never charges it again on its own: the
// group's claims stay, a later request makes no charge, and answers by what is known of the first.
TEST(MOCartao, AGroupTheAcquirerMayHaveChargedIsNeverChargedAgain) {
  for (const Primeira p : {Primeira::SemEco, Primeira::BaixaFalha, Primeira::Desconhecida}) {
    SCOPED_TRACE(nomeDe(p));
    FakeBank fake;
    ERedeFalsa rede(fake, kToken);
    rede.responder(primeiraResposta(p));
    Escola e(fake.address());
    if (p == Primeira::BaixaFalha) baixaQueFalhaUmaVez(e.escola);
    const std::string nossa = std::to_string(e.proximaReferencia());
    const std::string pedido = corpoDoPedido({.reference = e.grupo});
    const std::string aguardando = "O pagamento foi aprovado e aguarda a baixa das parcelas (referência " + nossa + ")";
    const std::string desconhecido = "A e.Rede não respondeu: o resultado do pagamento (referência " + nossa +
                                     ") é desconhecido; confira na e.Rede antes de pagar de novo";

    HttpResult r = e.escola.post("BaixaRedeCrt", pedido);
    EXPECT_EQ(mensagem(r), p == Primeira::Desconhecida ? desconhecido : aguardando);
    ASSERT_EQ(rede.cobrancas().size(), 1u);
    EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "2");

    // Asked again: no charge.
    r = e.escola.post("BaixaRedeCrt", pedido);
    EXPECT_EQ(rede.cobrancas().size(), 1u);
    const std::string log = e.escola.logText();
    switch (p) {
      case Primeira::SemEco:
        EXPECT_EQ(mensagem(r), aguardando);
        EXPECT_NE(log.find("baixaeRede APROVADA SEM BAIXA: referência " + nossa + ", final 0007, tid T-SEM: a aprovação "
                           "não trouxe a nossa referência"),
                  std::string::npos)
            << log;
        break;
      case Primeira::BaixaFalha:
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_NE(log.find("baixaeRede BAIXA REFEITA: referência " + nossa + ", final 0007, tid T-OK"),
                  std::string::npos)
            << log;
        EXPECT_EQ(e.chamadas("BAIXAREDECRT"), nossa + "|0007");
        EXPECT_EQ(e.baixa(e.a), hojeMais(0));
        EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "0");
        // Settled: never charged again.
        EXPECT_EQ(mensagem(e.escola.post("BaixaRedeCrt", pedido)), "A parcela " + std::to_string(e.a) + " já está paga");
        EXPECT_EQ(rede.cobrancas().size(), 1u);
        continue;
      case Primeira::Desconhecida:
        EXPECT_EQ(mensagem(r), desconhecido);
        EXPECT_NE(log.find("baixaeRede RESULTADO DESCONHECIDO (outcome unknown): referência " + nossa),
                  std::string::npos)
            << log;
        break;
    }

    // Past [ERede] ClaimMinutes: an approval's claims are never taken over; an unknown outcome's
    // are, and the group may be charged again (the payer was told to check first).
    e.escola.exec("update apit8_reserva set criada = dateadd(-20 minute to current_timestamp)");
    r = e.escola.post("BaixaRedeCrt", pedido);
    if (p == Primeira::Desconhecida) {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(rede.cobrancas().size(), 2u);
      EXPECT_EQ(e.baixa(e.a), hojeMais(0));
      EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "0");
      continue;
    }
    EXPECT_EQ(mensagem(r), aguardando);
    EXPECT_EQ(rede.cobrancas().size(), 1u);

    // The school settles the group by hand: the next request is told so, and the claims go.
    e.escola.exec("update financeiro set dtbaixa = current_date where id_financeiro in (" + std::to_string(e.a) + ", " +
                  std::to_string(e.b) + ")");
    r = e.escola.post("BaixaRedeCrt", pedido);
    EXPECT_EQ(mensagem(r), "A parcela " + std::to_string(e.a) + " já está paga");
    EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "0");
    EXPECT_EQ(rede.cobrancas().size(), 1u);
    EXPECT_NE(e.escola.logText().find("baixaeRede APROVADA E JÁ PAGA: referência " + nossa), std::string::npos);
    e.semSegredos();
  }
}

// Eight requests at once, on two hosts, for a group whose approval was not booked: the settlement
// runs again once, and none of them charges. A request that arrives as the settlement commits may
// find any instalment of the group paid; none is told that the group still awaits its settlement.
TEST(MOCartao, OfEightRequestsAtOnceAfterAFailedSettlementOneSettlesAndNoneCharges) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  FakeBank fake;
  ERedeFalsa rede(fake, kToken);
  rede.responder(ERedeFalsa::aprovar());
  Escola e(fake.address(), db::testing::Road::Tcp, 60);
  baixaQueFalhaUmaVez(e.escola);
  const std::string pedido = corpoDoPedido({.reference = e.grupo});
  EXPECT_NE(mensagem(e.escola.post("BaixaRedeCrt", pedido)).find("aguarda a baixa"), std::string::npos);
  const ModuleHost* hosts[] = {&e.escola.host(), &e.escola.segundoHost()};
  const std::vector<HttpResult> respostas = aoMesmoTempo(8, [&](int i) {
    return e.escola.call(*hosts[i % 2], "POST", "/datasnap/rest/TsmMO/BaixaRedeCrt", pedido);
  });
  int ok = 0;
  for (const HttpResult& r : respostas) {
    if (r.status == 200) {
      ++ok;
      continue;
    }
    EXPECT_EQ(r.status, 400) << r.body;
    const std::string m = mensagem(r);
    EXPECT_TRUE(m == kEmAndamento || m == "A parcela " + std::to_string(e.a) + " já está paga" ||
                m == "A parcela " + std::to_string(e.b) + " já está paga")
        << m;
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(e.baixa(e.a), hojeMais(0));
  EXPECT_EQ(e.baixa(e.b), hojeMais(0));
  EXPECT_EQ(rede.cobrancas().size(), 1u);
  EXPECT_EQ(e.escola.scalar("select count(*) from fx_chamadas where procedimento = 'BAIXAREDECRT'"), "1");
  EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "0");
}

// ---------------------------------------------------------------------------------------------
// maxiPago and the site's settlement

namespace {

std::string retorno(const std::string& codigo, int id, const std::string& extra = {}) {
  return R"({"hp_authcode":"A1","hp_orderid":"O1","hp_transid":"T1","hp_responsecode":")" + codigo +
         R"(","hp_responsemsg":"msg","hp_refnum":")" + std::to_string(id) + "\"" + extra + "}";
}

}  // namespace

TEST(MOCartao, AMaxiPagoRefusalKeepsItsRowAndSettlesNothing) {
  FakeBank rede;
  Escola e(rede.address());
  const std::pair<std::string, std::string> cases[] = {
      {"1", "negada"}, {"5", "Em Revisão (Análise Manual de Fraude)"}, {"77", "Pagamento recusado (código 77)"}};
  for (const auto& [codigo, texto] : cases) {
    const HttpResult r = e.escola.host().request("POST", "/datasnap/rest/TsmMO/BaixaMaxiPago", retorno(codigo, e.a), kBaixas);
    EXPECT_EQ(r.status, 400) << codigo;
    EXPECT_EQ(mensagem(r), texto);
  }
  EXPECT_EQ(e.escola.scalar("select list(responsecode, ',') from (select responsecode from maxipago order by id)"), "1,5,77");
  EXPECT_EQ(e.escola.scalar("select processorreferencenumber from maxipago where responsecode = '1'"), std::to_string(e.a));
  EXPECT_EQ(e.baixa(e.a), "aberta");
  EXPECT_EQ(e.escola.scalar("select count(*) from titulo"), "0");
  EXPECT_NE(e.escola.logText().find("updateMaxiPAGO [negada]"), std::string::npos);
}

TEST(MOCartao, AMaxiPagoApprovalSettlesTheOpenInstalmentOnceWithItsTitle) {
  FakeBank rede;
  Escola e(rede.address());
  e.escola.exec("insert into conf (id, chave, valor) values (15, 'Cartao web', '3')");
  e.escola.exec("insert into cartao (codigo, descricao, id_contacorrente) values (3, 'VISA', 7)");
  auto baixar = [&](const std::string& corpo) {
    return e.escola.host().request("POST", "/datasnap/rest/TsmMO/BaixaMaxiPago", corpo, kBaixas);
  };
  // Unknown, mismatching: nothing is written, not even the return.
  EXPECT_EQ(mensagem(baixar(retorno("0", 999999))), "A parcela 999999 não existe");
  EXPECT_EQ(mensagem(baixar(retorno("0", e.a, R"(,"hp_amount":"950.00")"))),
            "O valor pago, 950.00, não confere com o valor da parcela, 1000.00");
  EXPECT_EQ(e.escola.scalar("select count(*) from maxipago"), "0");

  HttpResult r = baixar(retorno("0", e.a, R"(,"hp_amount":"1000.00")"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"([{"Message":"Ok"}])");
  // A second approval of the same instalment: 400, and still one title and one return.
  r = baixar(retorno("0", e.a));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(mensagem(r), "A parcela " + std::to_string(e.a) + " já está paga");

  EXPECT_EQ(e.escola.scalar("select count(*) from maxipago"), "1");
  EXPECT_EQ(e.escola.scalar("select count(*) from titulo"), "1");
  const std::string id = std::to_string(e.a);
  EXPECT_EQ(e.escola.scalar("select dtbaixa || ' ' || valpago || ' ' || baixa || ' ' || lote || ' ' || usuario"
                            " from financeiro where id_financeiro = " + id),
            hojeMais(0) + " 1000.00 M 0 1");
  const std::string grupo = e.escola.scalar("select grupodebaixa from financeiro where id_financeiro = " + id);
  EXPECT_FALSE(grupo.empty());
  EXPECT_EQ(e.escola.scalar(
                "select descricao || '|' || clientefornecedor || '|' || dtemissao || '|' || dtvencimento || '|' ||"
                " lote || '|' || valortitulo || '|' || dtbaixa || '|' || valorpago || '|' || matricula || '|' ||"
                " cobrarparcela || '|' || cobrarano || '|' || cartao || '|' || baixa || '|' || dtcredito || '|' ||"
                " itemdeconsumo || '|' || dtcompensou || '|' || usuario || '|' || grupodebaixa || '|' ||"
                " nrocartao || '|' || id_financeiro || '|' || finalizado || '|' || debitoautomatico || '|' ||"
                " contacorrente || '|' || cast(dtoperacao as date) || '|' || coalesce(empresaciclo, -1) from titulo"),
            "Baixa rapida de parcela|0|" + hojeMais(0) + "|" + hojeMais(30) + "|0|1000.00|" + hojeMais(0) +
                "|1000.00|101|01|" + anoRematricula() + "|3|M|" + hojeMais(0) + "|0|" + hojeMais(0) + "|1|" + grupo +
                "|0000|" + id + "|N|N|7|" + hojeMais(0) + "|-1");
}

TEST(MOCartao, OnlyAnAccountThatNamesThemSettlesByTheSiteOrTheHostedPage) {
  FakeBank rede;
  Escola e(rede.address());
  const std::string web = R"({"idx":"IDX","nrocartao":"0007","qteparcelas":"2","operadora":"REDE","bandeira":"VISA"})";
  // The account without a list calls everything else, not these two.
  EXPECT_EQ(e.escola.post("BaixaMaxiPago", retorno("0", e.a)).status, 403);
  EXPECT_EQ(e.escola.post("BaixarCartaoWeb", web).status, 403);
  const HttpResult ref = e.escola.post("RefCartao", R"({"ref":")" + std::to_string(e.b) + R"("})");
  ASSERT_EQ(ref.status, 200);
  const std::string idx = corpo(ref)[0].find("ref")->asText();

  std::string pedido = web;
  pedido.replace(pedido.find("IDX"), 3, idx);
  const HttpResult r = e.escola.host().request("POST", "/datasnap/rest/TsmMO/BaixarCartaoWeb", pedido, kBaixas);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(e.chamadas("BAIXARCARTAOWEB"), idx + "|0007|2|REDE|VISA");
  EXPECT_EQ(e.baixa(e.b), hojeMais(0));
  EXPECT_EQ(e.baixa(e.a), "aberta");
  EXPECT_EQ(e.escola.scalar("select count(*) from maxipago"), "0");
}
