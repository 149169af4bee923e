// The per-school module TJX through apit8-host: two hosted schools (the two fixture databases of
// EscolaMO) named by a hosting folder's dados.ini, the student's status and debts, the GetNet
// token relay and the card charge against HTTPS fakes made with the tests' CA.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "JXTestSupport.h"
#include "platform/format/Base64.h"
#include "platform/format/Encoding.h"
#include "platform/json/Json.h"
#include "support/AdquirenteQueEspera.h"
#include "support/ERedeFalsa.h"
#include "support/EditInPlace.h"
#include "support/FakeBank.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;
using namespace apit8::testing::jx;
using test::AdquirenteQueEspera;
using test::ERedeFalsa;
using test::FakeAnswer;
using test::FakeBank;

namespace {

const char* const kCartao = "5448280000000007";
const char* const kCvv = "9182";
const char* const kToken = "tok-SEGREDO-a1b2c3d4";
const char* const kAuthGetNet = "Basic Y2xpZW50ZS1TRUdSRURPOnNlbmhh";

std::size_t ocorrencias(const std::string& texto, const std::string& parte) {
  std::size_t n = 0;
  for (std::size_t i = texto.find(parte); i != std::string::npos; i = texto.find(parte, i + 1)) ++n;
  return n;
}

std::string membro(const std::string& corpo, const char* chave) {
  const json::Value v = json::parse(corpo);
  const json::Value& o = v.isArray() ? v[0] : v;
  const json::Value* m = o.find(chave);
  return m ? m->asText() : "<ausente>";
}

}  // namespace

TEST(JX, EachSchoolAnswersFromItsOwnDatabaseAsDadosIniNamesItAtEveryCall) {
  Hospedagem h;
  h.escola.aluno({});
  h.escola.exec("update aluno set endereco = 'RUA DA ESCOLA SETE' where codigo = 101");
  h.escola.aluno({}, Banco::Segundo);
  h.escola.exec("update aluno set endereco = 'AVENIDA MIL' where codigo = 101", Banco::Segundo);

  const std::string corpo7 = R"({"Escola":"7","Codigo":"101"})";
  const std::string corpo1234 = R"({"Escola":1234,"Codigo":"101"})";
  HttpResult r = h.post("Aluno", corpo7);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(membro(r.body, "ENDERECO"), "RUA DA ESCOLA SETE");
  r = h.post("Aluno", corpo1234);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(membro(r.body, "ENDERECO"), "AVENIDA MIL");
  EXPECT_EQ(chaves(json::writePlain(json::parse(r.body)[0])),
            (std::vector<std::string>{"ENDERECO", "COMPLEMENTO", "NUMERO", "CEP", "BAIRRO", "MUNICIPIO", "TELEFONER",
                                      "CELULAR", "DOCUMENTO", "RG", "RGORGAO", "RGUF", "RGEXPEDICAO", "TEMDEBITO",
                                      "TEMLETIVO", "ISMATRICULADO", "ISPAGO", "QTEDEBITO"}));

  // Two lines per connect, with the values of the school's section.
  const std::string log = h.logLocal();
  EXPECT_EQ(ocorrencias(log, "Server: "), 2u) << log;
  EXPECT_EQ(ocorrencias(log, "Database: " + h.escola.params(Banco::Escola).database), 1u) << log;
  EXPECT_EQ(ocorrencias(log, "Database: " + h.escola.params(Banco::Segundo).database), 1u) << log;

  // The operator swaps the two schools: the next call follows the file.
  h.dados({{"007", Banco::Segundo}, {"1234", Banco::Escola}});
  r = h.post("Aluno", corpo7);
  EXPECT_EQ(membro(r.body, "ENDERECO"), "AVENIDA MIL");

  struct Caso {
    const char* corpo;
    int status;
    const char* contem;
  };
  const Caso casos[] = {
      {R"({"Codigo":"101"})", 500, "Escola"},
      {R"({"Escola":"sete","Codigo":"101"})", 500, "sete"},
      {R"({"escola":"7","Codigo":"101"})", 500, "Escola"},
      {R"({"Escola":"9","Codigo":"101"})", 400, "009"},  // no section: the runner's envelope
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.corpo);
    for (const char* recurso : {"Aluno", "Debito"}) {
      r = h.post(recurso, c.corpo);
      EXPECT_EQ(r.status, c.status) << r.body;
      EXPECT_NE(r.body.find(c.contem), std::string::npos) << r.body;
    }
  }
  EXPECT_NE(h.logLocal().find("dados.ini, seção [009]"), std::string::npos);
}

// dados.ini comes from the configured hosting folder only: unset, blank or relative, the call
// fails with that said, though the host's working directory holds a dados.ini that would serve.
TEST(JX, DadosIniIsReadOnlyFromAnAbsoluteHostingFolderNeverFromTheWorkingDirectory) {
  const fs::path trabalho = pastaNova();
  struct Caso {
    const char* what;
    std::string deploy;
    int status;
    const char* contem;
  };
  const Caso casos[] = {
      {"unset", "", 400, "HostingFolder não foi informado"},
      {"blank", "[Hosting]\nHostingFolder = \n", 400, "HostingFolder não foi informado"},
      {"relative", "[Hosting]\nHostingFolder = .\n", 400, "HostingFolder não é um caminho absoluto"},
      {"the working directory named", "[Hosting]\nHostingFolder = " + trabalho.string() + "\n", 200, "RUA SETE"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.what);
    EscolaMO escola({.deployExtra = c.deploy, .pastaDeTrabalho = trabalho});
    escola.aluno({});
    escola.exec("update aluno set endereco = 'RUA SETE' where codigo = 101");
    {
      std::ofstream out(trabalho / "dados.ini", std::ios::binary | std::ios::trunc);
      out << "[007]\nServer=\nDatabase=" << escola.params(Banco::Escola).database << "\n";
    }
    for (const char* recurso : {"Aluno", "Debito"}) {
      const HttpResult r =
          escola.call("POST", std::string("/datasnap/rest/TJX/") + recurso, R"({"Escola":"7","Codigo":"101"})");
      if (std::string(recurso) == "Debito" && c.status == 200) continue;  // no debt: 404
      EXPECT_EQ(r.status, c.status) << recurso << ": " << r.body;
      EXPECT_NE(r.body.find(c.contem), std::string::npos) << recurso << ": " << r.body;
    }
    if (c.status != 200) {
      EXPECT_NE(escola.logText().find(c.contem), std::string::npos);
    }
  }
  fs::remove_all(trabalho);
}

TEST(JX, DebtFlagsCountAndListTheInstalmentsInCollection) {
  Hospedagem h;
  const std::string ano = anoRematricula();
  h.escola.exec("insert into alunoconsumo (codigo, descricao) values (77, 'mensalidade')");
  h.escola.exec("update config set codigo = 148", Banco::Segundo);
  struct Caso {
    const char* what;
    int escola;
    Parcela parcela;
    const char* temDebito;
    const char* qteDebito;
  };
  const Caso casos[] = {
      {"due yesterday", 7, {.aluno = 201, .vencimento = hojeMais(-1)}, "S", "0"},
      {"60 days overdue", 7, {.aluno = 202, .vencimento = hojeMais(-60)}, "S", "1"},
      {"an agreement not yet due", 7, {.aluno = 203, .vencimento = hojeMais(30), .acordo = 5}, "N", "1"},
      {"bolsa 100, 90 days overdue", 7, {.aluno = 204, .vencimento = hojeMais(-90), .bolsa = "100"}, "N", "0"},
      {"paid, 90 days overdue", 7, {.aluno = 205, .vencimento = hojeMais(-90), .baixa = hojeMais(-1)}, "N", "0"},
      {"school 148: another year, not yet due", 1234, {.aluno = 206, .ano = "2001", .vencimento = hojeMais(30)}, "S", "0"},
      {"school 148: its year, overdue", 1234, {.aluno = 207, .ano = ano, .vencimento = hojeMais(-5)}, "N", "0"},
  };
  for (const Caso& c : casos) {
    const Banco banco = c.escola == 7 ? Banco::Escola : Banco::Segundo;
    h.escola.aluno({.codigo = c.parcela.aluno, .comLetivo = false}, banco);
    Parcela p = c.parcela;
    p.itemDeConsumo = 77;
    h.escola.parcela(p, banco);
  }
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.what);
    const std::string corpo =
        R"({"Escola":")" + std::to_string(c.escola) + R"(","Codigo":")" + std::to_string(c.parcela.aluno) + R"("})";
    const HttpResult r = h.post("Aluno", corpo);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(membro(r.body, "TEMDEBITO"), c.temDebito);
    EXPECT_EQ(membro(r.body, "QTEDEBITO"), c.qteDebito);
    EXPECT_EQ(membro(r.body, "TEMLETIVO"), "N");
    EXPECT_EQ(h.post("Debito", corpo).status, std::string(c.qteDebito) == "1" ? 200 : 404);
  }

  // A pedagogical block whose latest reason is a 'B' makes the student a debtor.
  h.escola.aluno({.codigo = 208, .confirmado = "S"});
  h.escola.exec("insert into motivobloqueiopedagogico (id, descricao, bd) values (1, 'financeiro', 'B')");
  h.escola.exec("insert into bloqueiopedagogico (id, matricula, id_motivobloqueiopedagogico) values (1, 208, 1)");
  HttpResult r = h.post("Aluno", R"({"Escola":"7","Codigo":"208"})");
  EXPECT_EQ(membro(r.body, "TEMDEBITO"), "S");
  EXPECT_EQ(membro(r.body, "TEMLETIVO"), "S");
  EXPECT_EQ(membro(r.body, "ISMATRICULADO"), "S");
  EXPECT_EQ(membro(r.body, "ISPAGO"), "N");

  r = h.post("Debito", R"({"Escola":"7","Codigo":"202"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(chaves(json::writePlain(json::parse(r.body)[0])),
            (std::vector<std::string>{"PARCELAANO", "DTVENCIMENTO", "DIC", "VALTITULO", "VALCORRIGIDO", "JUROS", "MULTA",
                                      "IDFINANCEIRO"}));
  EXPECT_EQ(membro(r.body, "PARCELAANO"), "01/" + ano);
  EXPECT_EQ(membro(r.body, "DIC"), "MENSALIDADE");
  EXPECT_EQ(membro(r.body, "VALTITULO").rfind("1000", 0), 0u) << r.body;
}

TEST(JX, TokenGetNetRelaysToAListedEndpointOnlyAndAnswersItsBody) {
  FakeBank getnet;
  getnet.script("/auth/oauth/v2/token",
                FakeAnswer{.status = 401, .contentType = "application/json", .body = R"({"error":"invalid_client"})"});
  Hospedagem h(getnet.address());
  HttpResult r = h.post("TokenGetNet", R"({"auth":")" + std::string(kAuthGetNet) + R"(","baseurl":")" +
                                           getnet.address() + R"(/auth/oauth/v2/token"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"error":"invalid_client"})");
  ASSERT_EQ(getnet.requests().size(), 1u);
  const test::FakeRequest visto = getnet.requests().front();
  EXPECT_EQ(visto.method, "POST");
  EXPECT_EQ(visto.header("Authorization"), kAuthGetNet);
  EXPECT_EQ(visto.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(visto.body, "scope=oob&grant_type=client_credentials");

  for (const std::string& outro : {getnet.address() + "/auth/oauth/v2/token?x=1", getnet.address() + "/auth/oauth/v2",
                                   "https://localhost:" + std::to_string(getnet.port()) + "/auth/oauth/v2/token"}) {
    SCOPED_TRACE(outro);
    r = h.post("TokenGetNet", R"({"auth":")" + std::string(kAuthGetNet) + R"(","baseurl":")" + outro + R"("})");
    EXPECT_EQ(r.status, 400) << r.body;
  }
  EXPECT_EQ(getnet.requests().size(), 1u);
  h.escola.stop();
  EXPECT_EQ(h.logLocal().find(kAuthGetNet), std::string::npos);
}

namespace {

json::Value pedido(const std::string& reference, const std::string& amount, const std::string& pv = "12345678") {
  json::Value o = json::Value::object();
  o.add("Escola", "7");
  o.add("reference", reference);
  o.add("amount", amount);
  o.add("cardNumber", kCartao);
  o.add("expirationMonth", "03");
  o.add("expirationYear", "2031");
  o.add("cardholderName", "José Conceição");
  o.add("securityCode", kCvv);
  o.add("installments", "3");
  o.add("token", kToken);
  o.add("pv", pv);
  return o;
}

FakeAnswer json200(const std::string& body, int status = 200) {
  return {.status = status, .contentType = "application/json", .body = body};
}

}  // namespace

TEST(JX, TheCardChargeSettlesOnlyAnApprovedChargeOfWhatTheGroupCostsToday) {
  FakeBank fake;
  ERedeFalsa rede(fake, kToken);
  Hospedagem h(fake.address());
  h.escola.aluno({});
  const int a = h.escola.parcela({.valor = "1000.00"});
  const int pago = h.escola.parcela({.parcela = "02", .valor = "300.00", .baixa = hojeMais(-1)});
  const std::string grupo = std::to_string(a);
  auto proxima = [&] {
    return std::stoll(h.escola.scalar("select gen_id(auto_fx_financeiroids, 0) from rdb$database")) + 1;
  };
  auto chamadas = [&] {
    return h.escola.scalar("select coalesce(list(argumentos, ';'), '') from fx_chamadas where procedimento = 'BAIXAREDECRT'");
  };
  auto postar = [&](const json::Value& corpo) { return h.post("BaixaRedeCrt", json::writePlain(corpo)); };

  // Refused before the acquirer: a wrong amount, one in reais, a settled or unknown instalment.
  for (const auto& [ref, amount] : std::vector<std::pair<std::string, std::string>>{
           {grupo, "99999"}, {grupo, "1000"}, {grupo, "1000.00"}, {grupo + "|" + std::to_string(pago), "130000"},
           {"987654", "100"}}) {
    SCOPED_TRACE(ref + " " + amount);
    const HttpResult r = postar(pedido(ref, amount));
    EXPECT_EQ(r.status, 400) << r.body;
  }
  EXPECT_EQ(fake.requests().size(), 0u);

  const std::string devido = "100000";
  struct Caso {
    const char* what;
    FakeAnswer resposta;
    std::string mensagem;
  };
  const Caso casos[] = {
      {"401", json200(R"({"returnCode":"00"})", 401), "Ocorreu um erro inesperado. Comunique ao Suporte."},
      {"mensagem", json200(R"({"codigo":"400","codigo_api":"59","mensagem":"Cartão inválido"})"), "400: 59\rCartao invalido"},
      {"a refusal code", json200(R"({"returnCode":"51","returnMessage":"Saldo"})"), "51: Saldo"},
      {"an empty answer", json200(""), ""},
      {"neither returnCode nor mensagem", json200(R"({"last4":"0007"})"), ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.what);
    rede.responder(c.resposta);
    const HttpResult r = postar(pedido(grupo, devido));
    EXPECT_EQ(r.status, 400) << r.body;
    if (!c.mensagem.empty()) EXPECT_EQ(membro(r.body, "message"), c.mensagem);
  }
  // (the host is not restarted between those charges: the token it kept served them all)
  EXPECT_EQ(fake.requests(ERedeFalsa::kTokenProducao).size(), 1u) << "one token for every charge of the merchant number";
  EXPECT_EQ(chamadas(), "");
  EXPECT_EQ(h.escola.scalar("select count(*) from apit8_reserva"), "0");

  // The approval: the request's shape, the production path, and one settlement with the last four.
  const long long nossa = proxima();
  rede.responder(ERedeFalsa::aprovar());
  HttpResult r = postar(pedido(grupo, devido));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"([{"Message":"Ok"}])");
  const test::FakeRequest visto = rede.cobrancas().back();
  EXPECT_EQ(visto.path, ERedeFalsa::kProducao);
  EXPECT_EQ(visto.header("Authorization").rfind("Bearer tk-12345678-", 0), 0u);
  EXPECT_EQ(visto.body, R"({"capture":"true","reference":")" + std::to_string(nossa) + R"(","amount":100000,"cardNumber":")" +
                            kCartao + R"(","expirationMonth":"3","expirationYear":"2031","cardholderName":"Jose Conceicao","securityCode":"9182","installments":3})");
  EXPECT_EQ(chamadas(), std::to_string(nossa) + "|0007");

  EXPECT_TRUE(rede.recusadas().empty()) << ::testing::PrintToString(rede.recusadas());
  // Paid now: the same group is never charged again.
  const std::size_t antes = fake.requests().size();
  EXPECT_EQ(postar(pedido(grupo, devido)).status, 400);
  EXPECT_EQ(fake.requests().size(), antes);

  // The sandbox merchant goes to the sandbox path, with a token of the sandbox.
  const int b = h.escola.parcela({.parcela = "03", .valor = "10.00"});
  rede.responder(json200(R"({"returnCode":"05","returnMessage":"Nao"})"));
  EXPECT_EQ(postar(pedido(std::to_string(b), "1000", kPvSandbox)).status, 400);
  EXPECT_EQ(rede.cobrancas().back().path, ERedeFalsa::kSandbox);
  EXPECT_EQ(fake.requests(ERedeFalsa::kTokenSandbox).size(), 1u);

  h.escola.stop();
  const std::string logs = h.logLocal() + h.logHospedagem();
  EXPECT_NE(logs.find("7: 1.0"), std::string::npos);
  EXPECT_NE(logs.find("7: baixaeRede [51: Saldo]"), std::string::npos) << logs;
  for (const char* segredo : {kCartao, kCvv, kToken}) EXPECT_EQ(logs.find(segredo), std::string::npos) << segredo;
}

// Once the acquirer may have charged a hosted school's group, it is never charged again on its
// own: an approval without our reference, one whose settlement fails once, an acquirer that
// stalls past the read time-out, and a server error without a refusal code.
TEST(JX, AGroupTheAcquirerMayHaveChargedIsNeverChargedAgain) {
  enum class Primeira { SemEco, BaixaFalha, Desconhecida, ErroDoServidor };
  for (const Primeira p : {Primeira::SemEco, Primeira::BaixaFalha, Primeira::Desconhecida, Primeira::ErroDoServidor}) {
    SCOPED_TRACE(static_cast<int>(p));
    FakeBank fake;
    ERedeFalsa rede(fake, kToken);
    auto vezes = std::make_shared<int>(0);
    rede.responder([p, vezes](const test::FakeRequest& pedido, const json::Value& corpo) {
      if ((*vezes)++ > 0 || p == Primeira::BaixaFalha) return ERedeFalsa::aprovar()(pedido, corpo);
      if (p == Primeira::SemEco) return json200(R"({"returnCode":"00","reference":"999999","tid":"T-SEM","last4":"0007"})");
      if (p == Primeira::ErroDoServidor) return FakeAnswer{.status = 500, .body = "Internal Server Error"};
      return FakeAnswer::stall();
    });
    Hospedagem h(fake.address(), db::testing::Road::Embedded, 1);
    h.escola.aluno({});
    const int a = h.escola.parcela({.valor = "1000.00"});
    if (p == Primeira::BaixaFalha) {
      h.escola.exec("create exception fx_baixa_falhou 'a baixa falhou'");
      h.escola.exec("create sequence fx_falhas_da_baixa");
      h.escola.exec("create trigger fx_baixa_falha_uma for fx_chamadas active before insert as begin "
                    "if (new.procedimento = 'BAIXAREDECRT' and gen_id(fx_falhas_da_baixa, 1) = 1) then "
                    "exception fx_baixa_falhou; end");
    }
    const std::string nossa = h.escola.scalar("select gen_id(auto_fx_financeiroids, 0) + 1 from rdb$database");
    const std::string corpo = json::writePlain(pedido(std::to_string(a), "100000"));
    const bool desconhecida = p == Primeira::Desconhecida || p == Primeira::ErroDoServidor;

    HttpResult r = h.post("BaixaRedeCrt", corpo);
    EXPECT_EQ(r.status, 400) << r.body;
    if (desconhecida) EXPECT_NE(membro(r.body, "message").find("desconhecido"), std::string::npos) << r.body;
    ASSERT_EQ(rede.cobrancas().size(), 1u);
    EXPECT_EQ(h.escola.scalar("select count(*) from apit8_reserva"), "1");

    r = h.post("BaixaRedeCrt", corpo);
    EXPECT_EQ(rede.cobrancas().size(), 1u) << "no second charge";
    if (p == Primeira::BaixaFalha) {
      EXPECT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(h.escola.scalar("select count(*) from financeiro where dtbaixa is null"), "0");
      EXPECT_EQ(h.escola.scalar("select count(*) from apit8_reserva"), "0");
      h.escola.stop();
      EXPECT_NE(h.logHospedagem().find("7: baixaeRede BAIXA REFEITA: referência " + nossa), std::string::npos)
          << h.logHospedagem();
      continue;
    }
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(membro(r.body, "message"),
              desconhecida ? "A e.Rede não respondeu: o resultado do pagamento (referência " + nossa +
                                 ") é desconhecido; confira na e.Rede antes de pagar de novo"
                           : "O pagamento foi aprovado e aguarda a baixa das parcelas (referência " + nossa + ")");

    // Past ClaimMinutes only the unknown outcome's claim is taken over.
    h.escola.exec("update apit8_reserva set criada = dateadd(-20 minute to current_timestamp)");
    r = h.post("BaixaRedeCrt", corpo);
    EXPECT_EQ(r.status, desconhecida ? 200 : 400) << r.body;
    EXPECT_EQ(rede.cobrancas().size(), desconhecida ? 2u : 1u);
  }
}

// The card charge never logs a body: an unreadable one is answered with where the reading stopped
// and its text, and logged with where only.
TEST(JX, TheCardChargesUnreadableBodyReachesNoLog) {
  Hospedagem h;
  const char* const cartao = "5448280000000007";
  const HttpResult r = h.post("BaixaRedeCrt", std::string(R"({"Escola":"007","cardNumber":")") + cartao + "\x01\"}");
  EXPECT_EQ(r.status, 500) << r.body;
  EXPECT_NE(r.body.find("Corpo JSON inv"), std::string::npos) << r.body;
  h.escola.stop();
  EXPECT_NE(h.logLocal().find("Corpo JSON inválido: a leitura parou no byte"), std::string::npos) << h.logLocal();
  for (const std::string& log : {h.logLocal(), h.logHospedagem()}) EXPECT_EQ(log.find(cartao), std::string::npos) << log;
}

// Eight identical charges of one group of a hosted school started together, on one host and on
// two hosts of one database: one charge reaches the acquirer and settles the group once; the
// others are refused while it runs, or as paid.
TEST(JX, OfEightIdenticalCardChargesAtOnceOneReachesTheAcquirerOnOneHostOrTwo) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  constexpr int kPedidos = 8;
  for (const bool doisHosts : {false, true}) {
    SCOPED_TRACE(doisHosts ? "two hosts" : "one host");
    FakeBank fake;
    ERedeFalsa erede(fake, kToken);
    AdquirenteQueEspera rede(erede);
    Hospedagem h(fake.address(), db::testing::Road::Tcp, 60);
    h.escola.aluno({});
    const int a = h.escola.parcela({.valor = "1000.00"});
    const int b = h.escola.parcela({.parcela = "02", .valor = "200.00"});
    const std::string pedidoDoGrupo = json::writePlain(pedido(std::to_string(a) + "|" + std::to_string(b), "120000"));

    rede.esperarRespostas(kPedidos - 1);
    const ModuleHost* hosts[] = {&h.escola.host(), doisHosts ? &h.escola.segundoHost() : &h.escola.host()};
    const std::vector<HttpResult> respostas = aoMesmoTempo(kPedidos, [&](int i) {
      HttpResult r = h.post(*hosts[i % 2], "BaixaRedeCrt", pedidoDoGrupo);
      if (r.status != 200) rede.respondida();
      return r;
    });
    int aprovadas = 0;
    for (const HttpResult& r : respostas) {
      if (r.status == 200) {
        ++aprovadas;
        continue;
      }
      EXPECT_EQ(r.status, 400) << r.body;
      const std::string m = membro(r.body, "message");
      EXPECT_TRUE(m == "O pagamento deste grupo já está em andamento." ||
                  m == "A parcela " + std::to_string(a) + " já está paga")
          << m;
    }
    EXPECT_EQ(aprovadas, 1);
    EXPECT_EQ(rede.cobrancas(), 1u);
    EXPECT_EQ(h.escola.scalar("select count(*) from fx_chamadas where procedimento = 'BAIXAREDECRT'"), "1");
    EXPECT_EQ(h.escola.scalar("select count(*) from financeiro where dtbaixa is null"), "0");
    EXPECT_EQ(h.escola.scalar("select count(*) from apit8_reserva"), "0");
    EXPECT_EQ(h.post("BaixaRedeCrt", pedidoDoGrupo).status, 400);
    EXPECT_EQ(rede.cobrancas(), 1u);
  }
}

// An operator saves apiT8.ini, deploy.ini and the hosting's dados.ini in place again and again
// (truncated, half the text, a pause, the rest) while clients call the installation's school
// (TsmMO) and two hosted schools (TJX): no call fails. Then each file gets a real change, saved
// the same way: the next call once the files are still takes every change.
TEST(JX, NoCallFailsWhileTheSettingsFilesAreSavedInPlaceAndTheNextCallTakesARealChange) {
  Hospedagem h;
  h.escola.aluno({.codigo = 120, .nome = "ALUNO DA ESCOLA"});
  h.escola.aluno({.codigo = 120, .nome = "ALUNO DO SEGUNDO BANCO"}, Banco::Segundo);
  ModuleHost& host = h.escola.host();
  const std::string mo = R"({"Codigo":"120"})";
  auto descricao = [](const HttpResult& r) { return r.status == 200 ? membro(r.body, "DESCRICAO") : r.body; };
  ASSERT_EQ(descricao(h.escola.post("Aluno", mo)), "ALUNO DA ESCOLA");

  const fs::path api = host.folder() / "apiT8.ini", deploy = host.folder() / "deploy.ini", dados = h.pasta / "dados.ini";
  auto bytesOf = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string textos[] = {bytesOf(api), bytesOf(deploy), bytesOf(dados)};
  const fs::path* arquivos[] = {&api, &deploy, &dados};

  constexpr int kClientes = 8;
  constexpr int kRegravacoes = 200;  // of each file
  std::latch largada(kClientes + 1);
  std::atomic<bool> fim{false};
  std::thread operador([&] {
    largada.arrive_and_wait();
    for (int i = 0; i < kRegravacoes; ++i)
      for (int f = 0; f < 3; ++f) {
        const std::string& texto = textos[f];
        test::writeInPlace(*arquivos[f], texto, (texto.size() * (i % 7 + 1)) / 8, std::chrono::microseconds(500));
      }
    fim = true;
  });
  std::atomic<int> chamadas{0}, falhas{0};
  std::mutex primeira;
  std::string primeiraFalha;
  std::vector<std::thread> clientes;
  for (int c = 0; c < kClientes; ++c)
    clientes.emplace_back([&, c] {
      largada.arrive_and_wait();
      for (int i = 0; !fim; ++i) {
        const int qual = (c + i) % 3;
        const HttpResult r = qual == 0   ? h.escola.post("Aluno", mo)
                             : qual == 1 ? h.post("Aluno", R"({"Escola":"7","Codigo":"120"})")
                                         : h.post("Aluno", R"({"Escola":"1234","Codigo":"120"})");
        ++chamadas;
        if (r.status != 200) {
          ++falhas;
          std::lock_guard lock(primeira);
          if (primeiraFalha.empty()) primeiraFalha = std::to_string(r.status) + " " + r.body;
        }
      }
    });
  operador.join();
  for (std::thread& t : clientes) t.join();
  EXPECT_EQ(falhas.load(), 0) << "of " << chamadas.load() << " calls; the first: " << primeiraFalha;
  EXPECT_GT(chamadas.load(), kClientes);

  // Another database for the installation's school, school 7's section removed, a new account.
  const std::string segundo = h.escola.params(Banco::Segundo).database;
  const std::string outraEscola = "[DADOS]\nServer=\nDatabase=" + segundo + textos[0].substr(textos[0].find("\nPath="));
  ASSERT_NE(outraEscola.find("[BD002]"), std::string::npos) << outraEscola;
  const std::string semSete = textos[2].substr(textos[2].find("[1234]"));
  const std::string comConta = textos[1] + deployWithAccount("operadora", "senha-nova");
  const std::pair<const fs::path*, std::string> mudancas[] = {{&api, outraEscola}, {&dados, semSete}, {&deploy, comConta}};
  for (const auto& [arquivo, texto] : mudancas)
    test::writeInPlace(*arquivo, texto, texto.size() / 2, std::chrono::milliseconds(5));
  for (const fs::path* arquivo : arquivos) test::leaveAlone(*arquivo);

  EXPECT_EQ(descricao(h.escola.post("Aluno", mo)), "ALUNO DO SEGUNDO BANCO");
  const HttpResult sete = h.post("Aluno", R"({"Escola":"7","Codigo":"120"})");
  EXPECT_EQ(sete.status, 400) << sete.body;
  EXPECT_NE(sete.body.find("A escola 007 não tem banco de dados na hospedagem (dados.ini, seção [007])"),
            std::string::npos)
      << sete.body;
  EXPECT_EQ(h.post("Aluno", R"({"Escola":"1234","Codigo":"120"})").status, 200);
  const HttpResult conta =
      host.request("POST", "/datasnap/rest/TsmMO/Aluno", mo, Credentials{"operadora", "senha-nova"});
  EXPECT_EQ(descricao(conta), "ALUNO DO SEGUNDO BANCO");
}

// A hosted school whose server freezes with calls in flight on its pooled attachments, every
// worker of the host waiting on it, costs the other schools a few seconds at most: the host asks
// the server itself, ends the statements in flight when it does not answer, refuses the school's
// next calls at once in the database's words, and another school's call is answered; no 503.
TEST(JX, AHostedSchoolWhoseServerFreezesWithCallsInFlightLeavesTheOtherSchoolsAnswered) {
  if (!db::testing::firebirdServer()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  Hospedagem h("https://127.0.0.1:1", db::testing::Road::Tcp, 2,
               "[Database]\nReadTimeout = 20\nConnectTimeout = 3\n[Peers]\nCallsAtOnce = 2\nPlaceWait = 200\n"
               "CoolDown = 60\n",
               {"--threads", "4"});
  h.escola.aluno({});
  h.escola.aluno({}, Banco::Segundo);
  const db::ConnectionParams segundo = h.escola.params(Banco::Segundo);
  const std::size_t barra = segundo.server.rfind('/');
  db::testing::FreezingProxy proxy(barra == std::string::npos ? segundo.port
                                                              : std::stoi(segundo.server.substr(barra + 1)));
  h.dados({{"007", Banco::Escola}}, "[906]\nServer=127.0.0.1/" + std::to_string(proxy.port()) +
                                        "\nDatabase=" + segundo.database + "\n");
  h.escola.host();
  const std::string novecentos = R"({"Escola":"906","Codigo":"101"})";
  // Four calls at once: four attachments to the server pooled.
  for (const HttpResult& r : aoMesmoTempo(4, [&](int) { return h.post("Aluno", novecentos); }))
    ASSERT_EQ(r.status, 200) << r.body << h.logLocal() << h.logHospedagem();
  proxy.freeze();

  constexpr int kHung = 8;
  std::chrono::steady_clock::duration outraLevou{};
  std::vector<std::chrono::steady_clock::duration> levou(kHung);
  const std::vector<HttpResult> r = aoMesmoTempo(kHung + 1, [&](int i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (i == kHung) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every worker waits on 906 by now
      HttpResult a = h.post("Aluno", R"({"Escola":"7","Codigo":"101"})");
      outraLevou = std::chrono::steady_clock::now() - t0;
      return a;
    }
    HttpResult a = h.post("Aluno", novecentos);
    levou[static_cast<std::size_t>(i)] = std::chrono::steady_clock::now() - t0;
    return a;
  });
  EXPECT_EQ(r[kHung].status, 200) << r[kHung].body;
  // The wait for a place, the question (a quarter of the 3 s connect time-out), the cancel's 2 s
  // grace, a margin; the statements' read time-out is 20 s.
  EXPECT_LT(outraLevou, std::chrono::seconds(1 + 1 + 2 + 3)) << "the other school waited behind the frozen one";
  for (int i = 0; i < kHung; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[static_cast<std::size_t>(i)].status, 400) << r[static_cast<std::size_t>(i)].body;
    EXPECT_NE(r[static_cast<std::size_t>(i)].body.find("Erro no banco de dados da escola."), std::string::npos)
        << r[static_cast<std::size_t>(i)].body;
    EXPECT_LT(levou[static_cast<std::size_t>(i)], std::chrono::seconds(3 + 1 + 2 + 3));
  }
}

// A hosted school whose server takes the connection and never answers costs the other schools
// nothing: with more of its calls at once than the host has workers, a call of another school is
// answered at once, the hung school's calls past its server's bound are answered in the
// database's words without waiting the connect time-out, and none of them is the host's 503.
TEST(JX, AHostedSchoolWhoseServerNeverAnswersLeavesTheOtherSchoolsAnswered) {
  db::testing::SilentServer silent;
  Hospedagem h("https://127.0.0.1:1", db::testing::Road::Embedded, 2,
               "[Database]\nConnectTimeout = 3\n[Peers]\nCallsAtOnce = 2\nPlaceWait = 200\nCoolDown = 60\n",
               {"--threads", "4"});
  h.escola.aluno({});
  h.dados({{"007", Banco::Escola}},
          "[906]\nServer=127.0.0.1/" + std::to_string(silent.port()) + "\nDatabase=/srv/escola906.fdb\n");

  h.escola.host();  // started before the calls, which come at once

  constexpr int kHung = 8;
  std::chrono::steady_clock::duration outraLevou{};
  std::vector<std::chrono::steady_clock::duration> levou(kHung);
  const std::vector<HttpResult> r = aoMesmoTempo(kHung + 1, [&](int i) {
    if (i == kHung) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // once the hung school's calls are in
      const auto t0 = std::chrono::steady_clock::now();
      HttpResult a = h.post("Aluno", R"({"Escola":"7","Codigo":"101"})");
      outraLevou = std::chrono::steady_clock::now() - t0;
      return a;
    }
    const auto t0 = std::chrono::steady_clock::now();
    HttpResult a = h.post("Aluno", R"({"Escola":"906","Codigo":"990001"})");
    levou[static_cast<std::size_t>(i)] = std::chrono::steady_clock::now() - t0;
    return a;
  });
  EXPECT_EQ(r[kHung].status, 200) << r[kHung].body;
  EXPECT_LT(outraLevou, std::chrono::seconds(3)) << "the other school waited behind the hung one";
  int esperaram = 0;
  for (int i = 0; i < kHung; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[static_cast<std::size_t>(i)].status, 400) << r[static_cast<std::size_t>(i)].body;
    EXPECT_NE(r[static_cast<std::size_t>(i)].body.find("Erro no banco de dados da escola."), std::string::npos)
        << r[static_cast<std::size_t>(i)].body;
    EXPECT_LT(levou[static_cast<std::size_t>(i)], std::chrono::seconds(3 + 3));
    if (levou[static_cast<std::size_t>(i)] >= std::chrono::milliseconds(2900)) ++esperaram;
  }
  EXPECT_LE(esperaram, 2) << "more calls waited on the hung server than its bound";
  EXPECT_LE(silent.accepted(), 2 + 1);  // its bound of attachments, and one question whether it answers
}
