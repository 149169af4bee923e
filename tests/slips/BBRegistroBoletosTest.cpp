// Banco do Brasil registration against two HTTPS fakes of the bank, its sandbox and production,
// each with the token endpoint and the slip API: the token call and its cache, the request body,
// the outcome of each kind of answer, what raises, and the copies.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/format/Base64.h"
#include "platform/json/Json.h"
#include "slips/TempFolder.h"
#include "slips/uBBRegistroBoletos.h"
#include "support/BankRules.h"
#include "support/FakeBank.h"

namespace apit8::slips {
namespace {

namespace fs = std::filesystem;
using test::FakeAnswer;
using test::FakeBank;
using test::fileBytes;
using test::TestCertificates;

constexpr const char* kTokenPath = "/oauth/token";
constexpr const char* kSlipPath = "/cobrancas/v2/boletos";
constexpr const char* kNNro = "00031285570000000123";

FakeAnswer tokenAnswer(const std::string& token, const std::string& expiresIn = "600") {
  return {.status = 200,
          .contentType = "application/json",
          .body = R"({"access_token":")" + token + R"(","token_type":"Bearer","expires_in":)" + expiresIn + "}"};
}

FakeAnswer slipAnswer(int status, std::string body) {
  return {.status = status, .contentType = "application/json", .body = std::move(body)};
}

const std::string kRegistered = "{\"numero\":\"00031285570000000123\",\n\"codigoCliente\":\"1\"}";

struct Logged {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// The answer bodies, copies and log lines as the bank's and the operator's files would hold them.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out + "\r\n";
}

class BB : public ::testing::Test {
 public:  // the case tables below reach the fixture through a reference
  BB() : base_(nextBase()) {
    for (FakeBank* fake : {&sandbox, &production}) {
      fake->script(kSlipPath, slipAnswer(201, kRegistered));
    }
    sandbox.script(kTokenPath, {tokenAnswer("s-1"), tokenAnswer("s-2")});
    production.script(kTokenPath, {tokenAnswer("p-1"), tokenAnswer("p-2"), tokenAnswer("p-3")});
    std::string ini;
    for (int n = 0; n < 10; ++n) {
      const std::string id = std::to_string(account(n));
      ini += "[" + id + "-1234/567890]\n";
      ini += "gw-app-key=chave/" + id + " é&x\n";
      ini += n == 9 ? "client_id=" + std::string(80, 'i') + "\nclient_secret=" + std::string(120, 's') + "\n"
                    : "client_id=cliente-" + id + "\nclient_secret=segredo-" + id + "\n";
    }
    store_ = SettingsStore(format::IniFile::parse(ini));
  }

  static int nextBase() {
    static std::atomic<int> next{1};
    return 100 * next++;
  }
  int account(int n) const { return base_ + n; }

  SlipSettings settings() const {
    SlipSettings s;
    s.bbApiSandboxURL = sandbox.address() + "/cobrancas/v2";
    s.bbApiURL = production.address() + "/cobrancas/v2/";
    s.bbTokenSandboxURL = sandbox.address() + kTokenPath;
    s.bbTokenURL = production.address() + kTokenPath;
    s.caFile = TestCertificates::get().caFile;
    s.connectTimeout = std::chrono::seconds(2);
    s.readTimeout = std::chrono::seconds(1);
    s.copyRoot = copies_.path();
    s.now = [clock = clock_] { return clock->load(); };
    s.elapsed = [elapsed = elapsed_] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(1000000 + elapsed->load()));
    };
    s.log = [logged = logged_](const std::string& line) {
      std::lock_guard lock(logged->mutex);
      logged->lines.push_back(line);
    };
    return s;
  }

  // A full request of account n, set in the order the slip payment sets it.
  TCobranca slip(int n = 0, bool teste = false, std::optional<SlipSettings> s = std::nullopt) const {
    TCobranca c(s ? std::move(*s) : settings());
    c.setIniFile(&store_);
    c.setId(account(n));
    c.setPFXLocal("/srv/apiT8/Cert.pfx");
    c.setPFXSenha("senha-do-pfx");
    c.setTeste(teste);
    c.setBanco("001");
    c.setAgencia("1234");
    c.setConta("567890");
    c.setPagadorCpfCnpj("123.456.789-01");
    c.setNNro(kNNro);
    c.setSeuNumero("98765");
    c.setPagadorNome("José \"Zé\" da Conceição");
    c.setPagadorEndereco("Rua São João, 10");
    c.setPagadorCEP("12345-678");
    c.setPagadorBairro("Centro");
    c.setPagadorMunicipio("São Paulo");
    c.setPagadorUF("SP");
    c.setDtMulta(Day::of(2025, 3, 11));
    c.setDtVenc(Day::of(2025, 3, 10));
    c.setValTitulo(Currency::fromCents(15000));
    c.setValJuros(Currency::fromCents(123));
    c.setValMulta(Currency::fromCents(300));
    c.setBeneficiarioNome("Educação Infantil \"Raio\" \\ Sol");
    c.setBeneficiarioCNPJ("12345678000195");
    c.setConvenio("3128557");
    c.setDesconto({TCobrancaDesconto(), TCobrancaDesconto(Day::of(2025, 3, 10), Currency::fromCents(1250)),
                   TCobrancaDesconto(Day::of(2025, 3, 8), Currency::fromCents(500))});
    c.setCarteira("17");
    c.setVariacao("35");
    return c;
  }

  // Time passes: the wall clock and the monotonic clock move alike.
  void advance(int seconds) {
    stepWallClock(seconds);
    elapsed_->fetch_add(seconds);
  }
  // The wall clock is set (an NTP step, an operator): the monotonic clock does not move.
  void stepWallClock(int seconds) { clock_->store(clock_->load() + seconds / 86400.0); }
  // Time passes on the monotonic clock alone.
  void elapse(int seconds) { elapsed_->fetch_add(seconds); }
  fs::path copyFolder(int n = 0) const {
    return copies_.path() / "Cobranca" / (std::to_string(account(n)) + "-1234-567890");
  }
  std::vector<std::string> logLines() const { return logged_->all(); }

  FakeBank sandbox, production;

 private:
  int base_;
  test::TempFolder copies_;
  std::shared_ptr<std::atomic<double>> clock_ =
      std::make_shared<std::atomic<double>>(format::EncodeDate(2025, 3, 1) + 0.5);
  std::shared_ptr<std::atomic<long long>> elapsed_ = std::make_shared<std::atomic<long long>>(0);
  std::shared_ptr<Logged> logged_ = std::make_shared<Logged>();
  SettingsStore store_;
};

using Leaves = std::vector<std::pair<std::string, std::string>>;

// Every leaf of a JSON object with its dotted path, in document order; each must be a string.
void flatten(const json::Value& v, const std::string& prefix, Leaves& out) {
  for (const json::Member& m : v.members()) {
    const std::string path = prefix.empty() ? m.name : prefix + "." + m.name;
    if (m.value.isObject()) {
      flatten(m.value, path, out);
    } else {
      EXPECT_TRUE(m.value.isString()) << path;
      out.emplace_back(path, m.value.asText());
    }
  }
}

Leaves leaves(const std::string& body) {
  Leaves out;
  const json::Value v = json::parse(body);
  EXPECT_TRUE(v.isObject());
  if (v.isObject()) flatten(v, "", out);
  return out;
}

// What leaf() gives for a path that the body does not hold.
constexpr const char* kAbsent = "(absent)";

std::string leaf(const Leaves& all, const std::string& path) {
  for (const auto& [p, v] : all)
    if (p == path) return v;
  return kAbsent;
}

TEST_F(BB, TheTokenCallAndTheSlipCallCarryWhatTheBankExpects) {
  const TBBRegistroBoletos bb(slip());
  EXPECT_EQ(bb.cErro(), -1);

  const auto tokens = production.requests(kTokenPath);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].method, "POST");
  EXPECT_EQ(tokens[0].header("Content-Type"), "application/x-www-form-urlencoded");
  const std::string basic = tokens[0].header("Authorization");
  ASSERT_EQ(basic.rfind("Basic ", 0), 0u) << basic;
  const std::string id = std::to_string(account(0));
  EXPECT_EQ(format::Base64Decode(basic.substr(6)), "cliente-" + id + ":segredo-" + id);
  EXPECT_EQ(test::formFields(tokens[0].body), (std::vector<std::pair<std::string, std::string>>{
                                                  {"grant_type", "client_credentials"},
                                                  {"scope", "cobrancas.boletos-info cobrancas.boletos-requisicao"}}));

  const auto slips = production.requests(kSlipPath);
  ASSERT_EQ(slips.size(), 1u);
  EXPECT_EQ(slips[0].method, "POST");
  EXPECT_EQ(slips[0].target, std::string(kSlipPath) + "?gw-dev-app-key=chave%2F" + id + "%20%C3%A9%26x");
  EXPECT_EQ(slips[0].header("Authorization"), "Bearer p-1");
  EXPECT_EQ(slips[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(sandbox.requests().empty());
  EXPECT_EQ(production.unscripted(), 0);

  // A long id and secret still make one header line.
  const TBBRegistroBoletos longOne(slip(9));
  const std::string longBasic = production.requests(kTokenPath).at(1).header("Authorization");
  EXPECT_EQ(longBasic.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(format::Base64Decode(longBasic.substr(6)), std::string(80, 'i') + ":" + std::string(120, 's'));

  // Teste: the sandbox's token and slip API, and nothing of production.
  const std::size_t productionBefore = production.requests().size();
  const TBBRegistroBoletos sandboxed(slip(0, true));
  EXPECT_EQ(sandboxed.cErro(), -1);
  EXPECT_EQ(sandbox.requests(kTokenPath).size(), 1u);
  ASSERT_EQ(sandbox.requests(kSlipPath).size(), 1u);
  EXPECT_EQ(sandbox.requests(kSlipPath)[0].header("Authorization"), "Bearer s-1");
  EXPECT_EQ(production.requests().size(), productionBefore);
}

TEST_F(BB, OneTokenServesAnAccountAndEnvironmentUntilItExpires) {
  struct Step {
    const char* name;
    int advanceSeconds, account;
    bool teste;
    std::size_t productionTokens, sandboxTokens;
    const char* authorization;
  };
  const std::vector<Step> steps{
      {"first registration", 0, 0, false, 1, 0, "Bearer p-1"},
      {"second of the same account", 0, 0, false, 1, 0, "Bearer p-1"},
      {"a second before it expires", 599, 0, false, 1, 0, "Bearer p-1"},
      {"past expires_in", 2, 0, false, 2, 0, "Bearer p-2"},
      {"another account", 0, 1, false, 3, 0, "Bearer p-3"},
      {"the same account in the sandbox", 0, 0, true, 3, 1, "Bearer s-1"},
      {"production again", 0, 0, false, 3, 1, "Bearer p-2"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    advance(s.advanceSeconds);
    const TBBRegistroBoletos bb(slip(s.account, s.teste));
    EXPECT_EQ(bb.cErro(), -1);
    EXPECT_EQ(production.requests(kTokenPath).size(), s.productionTokens);
    EXPECT_EQ(sandbox.requests(kTokenPath).size(), s.sandboxTokens);
    const FakeBank& used = s.teste ? sandbox : production;
    EXPECT_EQ(used.requests(kSlipPath).back().header("Authorization"), s.authorization);
  }
}

TEST_F(BB, TheBodyIsAsciiJsonWithThePartsKeysInOrder) {
  const TBBRegistroBoletos bb(slip());
  const std::string body = production.requests(kSlipPath).at(0).body;
  for (unsigned char c : body) ASSERT_LT(c, 0x80u) << body;
  EXPECT_EQ(json::writeEscaped(json::parse(body)), body);  // compact, escaped as the writer does
  EXPECT_NE(body.find(R"("nome":"Educa\u00E7\u00E3o Infantil \"Raio\" \\ Sol")"), std::string::npos) << body;

  const Leaves want{
      {"numeroConvenio", "3128557"},
      {"numeroCarteira", "17"},
      {"numeroVariacaoCarteira", "35"},
      {"codigoModalidade", "1"},
      {"dataEmissao", "01.03.2025"},
      {"dataVencimento", "10.03.2025"},
      {"valorOriginal", "150.00"},
      {"valorAbatimento", "0.00"},
      {"quantidadeDiasProtesto", "0"},
      {"quantidadeDiasNegativacao", "0"},
      {"orgaoNegativador", "0"},
      {"numeroDiasLimiteRecebimento", "0"},
      {"codigoAceite", "N"},
      {"codigoTipoTitulo", "4"},
      {"descricaoTipoTitulo", "DM"},
      {"indicadorPermissaoRecebimentoParcial", "N"},
      {"numeroTituloBeneficiario", "98765"},
      {"campoUtilizacaoBeneficiario", ""},
      {"numeroTituloCliente", kNNro},
      {"mensagemBloquetoOcorrencia", ""},
      // The slip holds no first discount and its third ends before its second: the bank gets
      // them as the first and the second, in the order of their days.
      {"desconto.tipo", "1"},
      {"desconto.dataExpiracao", "08.03.2025"},
      {"desconto.porcentagem", "0.00"},
      {"desconto.valor", "5.00"},
      {"segundoDesconto.dataExpiracao", "10.03.2025"},
      {"segundoDesconto.porcentagem", "0.00"},
      {"segundoDesconto.valor", "12.50"},
      {"jurosMora.tipo", "1"},
      {"jurosMora.porcentagem", "0.00"},
      {"jurosMora.valor", "1.23"},
      {"multa.tipo", "1"},
      {"multa.data", "11.03.2025"},
      {"multa.porcentagem", "0.00"},
      {"multa.valor", "3.00"},
      {"pagador.tipoInscricao", "1"},
      {"pagador.numeroInscricao", "12345678901"},
      {"pagador.nome", "Jose \"Ze\" da Conceicao"},
      {"pagador.endereco", "Rua Sao Joao 10"},
      {"pagador.cep", "12345678"},
      {"pagador.cidade", "Sao Paulo"},
      {"pagador.bairro", "Centro"},
      {"pagador.uf", "SP"},
      {"pagador.telefone", ""},
      {"beneficiarioFinal.tipoInscricao", "2"},
      {"beneficiarioFinal.numeroInscricao", "12345678000195"},
      {"beneficiarioFinal.nome", "Educação Infantil \"Raio\" \\ Sol"},
      {"indicadorPix", "S"},
  };
  EXPECT_EQ(leaves(body), want);
  EXPECT_EQ(test::banks::bbProblems(json::parse(body)), std::vector<std::string>{});
  // The nested objects stand where the table puts them.
  std::vector<std::string> top;
  const json::Value parsed = json::parse(body);
  for (const json::Member& m : parsed.members()) top.push_back(m.name);
  ASSERT_EQ(top.size(), 27u);
  EXPECT_EQ(top[20], "desconto");
  EXPECT_EQ(top[26], "indicadorPix");

  // The request copy is the body and CR LF.
  EXPECT_EQ(fileBytes(copyFolder() / (std::string("e") + kNNro + ".json")), body + "\r\n");
}

TEST_F(BB, BodyValuesAtTheirEdges) {
  struct Case {
    const char* name;
    void (*change)(TCobranca&);
    Leaves want;
  };
  const std::vector<Case> cases{
      {"a first discount",
       [](TCobranca& c) {
         c.setDesconto({TCobrancaDesconto(Day::of(2025, 3, 5), Currency::fromCents(50)), TCobrancaDesconto(),
                        TCobrancaDesconto()});
       },
       {{"desconto.tipo", "1"},
        {"desconto.dataExpiracao", "05.03.2025"},
        {"desconto.porcentagem", "0.00"},
        {"desconto.valor", "0.50"},
        {"segundoDesconto.dataExpiracao", kAbsent},
        {"segundoDesconto.valor", kAbsent},
        {"terceiroDesconto.valor", kAbsent}}},
      {"no discount entries: the first of type 0 alone, no second or third",
       [](TCobranca& c) { c.setDesconto({}); },
       {{"desconto.tipo", "0"},
        {"desconto.dataExpiracao", kAbsent},
        {"desconto.valor", kAbsent},
        {"segundoDesconto.dataExpiracao", kAbsent},
        {"terceiroDesconto.valor", kAbsent}}},
      {"no fine date: a fine of type 0 alone",
       [](TCobranca& c) { c.setDtMulta(Day{}); },
       {{"multa.tipo", "0"}, {"multa.data", kAbsent}, {"multa.valor", kAbsent}, {"multa.porcentagem", kAbsent}}},
      {"no fine at all",
       [](TCobranca& c) {
         c.setValMulta(Currency{});
         c.setpcMulta(0);
       },
       {{"multa.tipo", "0"}, {"multa.data", kAbsent}}},
      {"a fine held as a rate only: type 2 with its percentage",
       [](TCobranca& c) {
         c.setValMulta(Currency{});
         c.setpcMulta(2);
       },
       {{"multa.tipo", "2"}, {"multa.data", "11.03.2025"}, {"multa.porcentagem", "2.00"}, {"multa.valor", "0.00"}}},
      {"no interest: type 0 alone",
       [](TCobranca& c) { c.setValJuros(Currency{}); },
       {{"jurosMora.tipo", "0"}, {"jurosMora.porcentagem", kAbsent}, {"jurosMora.valor", kAbsent}}},
      {"a CNPJ payer",
       [](TCobranca& c) { c.setPagadorCpfCnpj("12.345.678/0001-95"); },
       {{"pagador.tipoInscricao", "2"}, {"pagador.numeroInscricao", "12345678000195"}}},
      {"a control character",
       [](TCobranca& c) { c.setBeneficiarioNome("A\tB\x01"); },
       {{"beneficiarioFinal.nome", "A\tB\x01"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TCobranca c = slip();
    k.change(c);
    const TBBRegistroBoletos bb(c);
    const std::string body = production.requests(kSlipPath).back().body;
    for (unsigned char ch : body) ASSERT_TRUE(ch >= 0x20 && ch < 0x80) << body;
    const Leaves got = leaves(body);
    for (const auto& [path, value] : k.want) EXPECT_EQ(leaf(got, path), value) << path;
    EXPECT_EQ(test::banks::bbProblems(json::parse(body)), std::vector<std::string>{});
  }
}

TEST_F(BB, EveryAnswerIsAnOutcomeWithItsCopies) {
  struct Case {
    const char* name;
    int status;
    std::string body, contentType;
    int cErro;
    std::string mErro;
  };
  const std::vector<Case> cases{
      {"201 without erros", 201, kRegistered, "application/json", -1, ""},
      {"the already-registered code", 400,
       R"({"erros":[{"codigo":"4874915","versao":"1","mensagem":"Nosso numero ja incluido","ocorrencia":"x"}]})",
       "application/json", 4874915, "Nosso numero ja incluido"},
      {"the already-registered code in the other form", 400,
       R"({"erros":[{"codigoMensagem":"4874915","versaoMensagem":"1","textoMensagem":"Nosso numero ja incluido",)"
       R"("codigoRetorno":"x"}]})",
       "application/json", 4874915, "Nosso numero ja incluido"},
      {"another code in the other form", 400,
       R"({"erros":[{"codigoMensagem":"4678420","textoMensagem":"Data de vencimento invalida"}]})", "application/json",
       4678420, "Data de vencimento invalida"},
      {"another code", 400, R"({"erros":[{"codigo":"4678420","mensagem":"Data de vencimento invalida"}]})",
       "application/json", 4678420, "Data de vencimento invalida"},
      {"a numeric code", 400, "{\"erros\":[{\"codigo\":5001,\"mensagem\":\"Conv\\u00EAnio inv\\u00E1lido\"}]}",
       "application/json", 5001, "Convênio inválido"},
      {"a code in a 500", 500, R"({"erros":[{"codigo":"9","mensagem":"Sistema indisponivel"}]})", "application/json", 9,
       "Sistema indisponivel"},
      {"a 4xx without erros", 403, R"({"message":"Acesso negado"})", "application/json", 403, "Acesso negado"},
      {"a 404 page", 404, "<html>\n<body>nada</body>\n</html>", "text/html", 404, "Not Found"},
      {"a 500", 500, "upstream down", "text/plain", 500, "Internal Server Error"},
      {"erros without a code", 200, R"({"erros":[{"mensagem":"sem codigo"}]})", "application/json", 200, "sem codigo"},
      {"an empty erros", 400, R"({"erros":[]})", "application/json", 400, "Bad Request"},
      {"a code of -1", 400, R"({"erros":[{"codigo":"-1","mensagem":"codigo invalido"}]})", "application/json", 400,
       "codigo invalido"},
      {"a code that is no integer", 422, R"({"erros":[{"codigo":"A12"}]})", "application/json", 422,
       "Unprocessable Entity"},
      {"a 2xx that is no JSON", 200, "OK", "text/plain", 200, "OK"},
      {"a 2xx array", 201, "[]", "application/json", 201, "Created"},
  };
  const fs::path request = copyFolder() / (std::string("e") + kNNro + ".json");
  const fs::path answer = copyFolder() / (std::string(kNNro) + ".json");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    production.script(kSlipPath, {.status = k.status, .contentType = k.contentType, .body = k.body});
    const TBBRegistroBoletos bb(slip());
    EXPECT_EQ(bb.cErro(), k.cErro);
    EXPECT_EQ(bb.mErro(), k.mErro);
    EXPECT_EQ(bb.JSaida(), k.body);
    EXPECT_EQ(fileBytes(request), production.requests(kSlipPath).back().body + "\r\n");
    EXPECT_EQ(fileBytes(answer), crlf(k.body));
  }
  EXPECT_EQ(production.requests(kTokenPath).size(), 1u);
  for (const std::string& line : logLines()) ADD_FAILURE() << "logged: " << line;
}

TEST_F(BB, TheTokensLifetimeRunsOnTheMonotonicClockWhateverTheWallClockDoes) {
  struct Step {
    const char* name;
    int wallSeconds, elapsedSeconds;
    std::size_t tokens;
    const char* authorization;
  };
  const std::vector<Step> steps{
      {"first registration", 0, 0, 1, "Bearer p-1"},
      {"the wall clock a day ahead", 86400, 0, 1, "Bearer p-1"},
      {"the wall clock an hour back, past expires_in", -86400 - 3600, 601, 2, "Bearer p-2"},
      {"the wall clock an hour back again", -3600, 10, 2, "Bearer p-2"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    stepWallClock(s.wallSeconds);
    elapse(s.elapsedSeconds);
    const TBBRegistroBoletos bb(slip());
    EXPECT_EQ(bb.cErro(), -1);
    EXPECT_EQ(production.requests(kTokenPath).size(), s.tokens);
    EXPECT_EQ(production.requests(kSlipPath).back().header("Authorization"), s.authorization);
  }
}

// The bank's gateway as strict as it is: every slip request needs a live token of its own.
TEST_F(BB, ATokenTheBankRefusesIsFetchedAnewAndTheSlipSentOnceMoreInTheSameCall) {
  test::banks::BBTokens gateway;
  production.respond(kTokenPath, [gateway](const test::FakeRequest& q) mutable { return gateway.issue(q); });
  production.respond(kSlipPath, [gateway](const test::FakeRequest& q) {
    if (std::optional<FakeAnswer> refused = gateway.refusal(q)) return *refused;
    return slipAnswer(201, kRegistered);
  });
  const TBBRegistroBoletos first(slip());
  EXPECT_EQ(first.cErro(), -1);
  gateway.expireAll();  // the bank let the cached token expire before its lifetime here ran out

  const TBBRegistroBoletos bb(slip());
  EXPECT_EQ(bb.cErro(), -1);
  EXPECT_EQ(bb.JSaida(), kRegistered);
  const auto slips = production.requests(kSlipPath);
  ASSERT_EQ(slips.size(), 3u);
  EXPECT_EQ(slips[1].header("Authorization"), "Bearer bb-1");
  EXPECT_EQ(slips[2].header("Authorization"), "Bearer bb-2");
  EXPECT_EQ(slips[2].body, slips[1].body);
  EXPECT_EQ(gateway.issued(), 2);
  EXPECT_EQ(fileBytes(copyFolder() / (std::string(kNNro) + ".json")), crlf(kRegistered));
  // The new token serves the next registration.
  const TBBRegistroBoletos next(slip());
  EXPECT_EQ(next.cErro(), -1);
  EXPECT_EQ(production.requests(kSlipPath).back().header("Authorization"), "Bearer bb-2");
  EXPECT_EQ(gateway.issued(), 2);
  for (const std::string& line : logLines()) EXPECT_EQ(line.find("bb-"), std::string::npos) << line;
}

TEST_F(BB, OnlyARefusalOfTheTokenSendsTheSlipAgain) {
  struct Case {
    const char* name;
    FakeAnswer first;
    std::size_t slipCalls, tokenCalls;
    int cErro;
  };
  const std::string refusal = R"({"statusCode":401,"error":"Unauthorized","message":"The access token expired"})";
  const std::vector<Case> cases{
      {"a 401", slipAnswer(401, refusal), 2, 2, -1},
      {"a bearer challenge on a 400",
       {.status = 400,
        .contentType = "application/json",
        .body = R"({"message":"token expirado"})",
        .headers = {{"WWW-Authenticate", R"(Bearer error="invalid_token")"}}},
       2, 2, -1},
      {"the slip refused", slipAnswer(400, R"({"erros":[{"codigo":"4678420","mensagem":"Data invalida"}]})"), 1, 1,
       4678420},
      {"a 403 without a challenge", slipAnswer(403, R"({"message":"Forbidden"})"), 1, 1, 403},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t slipsBefore = production.requests(kSlipPath).size();
    const std::size_t tokensBefore = production.requests(kTokenPath).size();
    production.script(kTokenPath, {tokenAnswer("a-" + std::to_string(n)), tokenAnswer("b-" + std::to_string(n))});
    production.script(kSlipPath, {c.first, slipAnswer(201, kRegistered)});
    const TBBRegistroBoletos bb(slip(4 + n));
    EXPECT_EQ(bb.cErro(), c.cErro);
    EXPECT_EQ(production.requests(kSlipPath).size() - slipsBefore, c.slipCalls);
    EXPECT_EQ(production.requests(kTokenPath).size() - tokensBefore, c.tokenCalls);
    ++n;
  }
}

TEST_F(BB, ATokenRefusedTwiceIsTheOutcomeAndTheNextRegistrationAsksAgain) {
  production.script(kSlipPath, {slipAnswer(401, R"({"message":"token expirado"})"),
                                slipAnswer(401, R"({"message":"token expirado"})"), slipAnswer(201, kRegistered)});
  const TBBRegistroBoletos refused(slip());
  EXPECT_EQ(refused.cErro(), 401);
  EXPECT_EQ(refused.mErro(), "token expirado");
  const TBBRegistroBoletos again(slip());
  EXPECT_EQ(again.cErro(), -1);
  const auto slips = production.requests(kSlipPath);
  ASSERT_EQ(slips.size(), 3u);
  EXPECT_EQ(slips[0].header("Authorization"), "Bearer p-1");
  EXPECT_EQ(slips[1].header("Authorization"), "Bearer p-2");
  EXPECT_EQ(slips[2].header("Authorization"), "Bearer p-3");
  EXPECT_EQ(production.requests(kTokenPath).size(), 3u);
}

TEST_F(BB, ATokenAnswerWithoutItsThreeValuesRaisesAndNothingIsSent) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string messageHas;  // "" when the token is taken
  };
  const std::vector<Case> cases{
      {"no token", {.body = R"({"token_type":"Bearer","expires_in":600})"}, "200 without an \"access_token\""},
      {"no type", {.body = R"({"access_token":"t-segredo","expires_in":600})"}, "200 without a \"token_type\""},
      {"no lifetime", {.body = R"({"access_token":"t-segredo","token_type":"Bearer"})"}, "an integer \"expires_in\""},
      {"a lifetime in words",
       {.body = R"({"access_token":"t-segredo","token_type":"Bearer","expires_in":"dez"})"},
       "an integer \"expires_in\""},
      {"a fractional lifetime",
       {.body = R"({"access_token":"t-segredo","token_type":"Bearer","expires_in":600.5})"},
       "an integer \"expires_in\""},
      {"an HTML refusal",
       {.status = 401, .contentType = "text/html", .body = "<html>401</html>"},
       "401 without a JSON object"},
      {"an OAuth refusal", {.status = 401, .body = R"({"error":"invalid_client"})"}, "401 without an \"access_token\""},
      {"a lifetime as text", {.body = R"({"access_token":"t-ok","token_type":"Bearer","expires_in":"600"})"}, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    production.script(kTokenPath, k.answer);
    const std::size_t slipsBefore = production.requests(kSlipPath).size();
    if (k.messageHas.empty()) {
      const TBBRegistroBoletos bb(slip(1));
      EXPECT_EQ(production.requests(kSlipPath).back().header("Authorization"), "Bearer t-ok");
      continue;
    }
    try {
      const TBBRegistroBoletos bb(slip());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(production.address() + kTokenPath + " answered "), std::string::npos) << what;
      EXPECT_NE(what.find(k.messageHas), std::string::npos) << what;
      EXPECT_EQ(what.find("segredo"), std::string::npos) << what;
    }
    EXPECT_EQ(production.requests(kSlipPath).size(), slipsBefore);
  }
}

TEST_F(BB, FailuresBeforeOrWithoutAnAnswerRaise) {
  test::ClosedPort closed;
  struct Case {
    const char* name;
    void (*prepare)(BB&, SlipSettings&, TCobranca&);
    bool sendsSlip;  // whether the slip API is called at all
    std::string messageHas;
  };
  const std::vector<Case> cases{
      {"no settings store", [](BB&, SlipSettings&, TCobranca& c) { c.setIniFile(nullptr); }, false,
       "carries no settings store"},
      {"no slip API address",
       [](BB& t, SlipSettings& s, TCobranca& c) {
         s.bbApiURL = "";
         c = t.slip(0, false, s);
       },
       false, "the address of the slip API is not set"},
      {"no token endpoint",
       [](BB& t, SlipSettings& s, TCobranca& c) {
         s.bbTokenURL = " ";
         c = t.slip(0, false, s);
       },
       false, "production token endpoint is not set"},
      {"a request copy in the way",
       [](BB& t, SlipSettings&, TCobranca&) {
         fs::create_directories(t.copyFolder() / (std::string("e") + kNNro + ".json"));
       },
       false, "Não foi possível gravar a cópia do boleto no servidor; tente novamente mais tarde."},
      {"a stalling slip API",
       [](BB& t, SlipSettings&, TCobranca&) { t.production.script(kSlipPath, FakeAnswer::stall()); }, true,
       "time-out with https://127.0.0.1:"},
      {"a slip API that hangs up",
       [](BB& t, SlipSettings&, TCobranca&) { t.production.script(kSlipPath, FakeAnswer::close()); }, true,
       "broken answer from https://127.0.0.1:"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SlipSettings s = settings();
    TCobranca c = slip();
    k.prepare(*this, s, c);
    const std::size_t before = production.requests(kSlipPath).size();
    try {
      const TBBRegistroBoletos bb(c);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(k.messageHas), std::string::npos) << e.what();
    }
    EXPECT_EQ(production.requests(kSlipPath).size(), before + (k.sendsSlip ? 1 : 0));
    EXPECT_FALSE(fs::exists(copyFolder() / (std::string(kNNro) + ".json")));  // no answer, no answer copy
    fs::remove_all(copyFolder());
  }
  // An unreachable token endpoint raises the client's error, and the slip API is not called.
  SlipSettings s = settings();
  s.bbTokenURL = closed.address() + kTokenPath;
  const std::size_t before = production.requests(kSlipPath).size();
  try {
    const TBBRegistroBoletos bb(slip(2, false, s));
    ADD_FAILURE() << "no error";
  } catch (const http::Error& e) {
    EXPECT_EQ(e.cause(), http::Error::Cause::Refused);
  }
  EXPECT_EQ(production.requests(kSlipPath).size(), before);
  EXPECT_TRUE(sandbox.requests().empty());
}

TEST_F(BB, CopiesThatCantBeMadeLeaveTheOutcomeAsTheBankGaveIt) {
  const std::string refusal = R"({"erros":[{"codigo":"4678420","mensagem":"Data de vencimento invalida"}]})";
  struct Case {
    const char* name;
    void (*change)(BB&, TCobranca&);
    std::string logHas;
  };
  const std::vector<Case> cases{
      {"a folder that can't be made",
       [](BB& t, TCobranca&) {
         fs::create_directories(t.copyFolder().parent_path());
         std::ofstream(t.copyFolder()) << "a file where the folder goes";
       },
       "slip copies left out: "},
      {"a title number with a path in it", [](BB&, TCobranca& c) { c.setNNro("../../x"); }, "the title number"},
      {"a title number with a blank", [](BB&, TCobranca& c) { c.setNNro("123 456"); }, "the title number"},
      {"an agency with a dot",
       [](BB&, TCobranca& c) {
         c.setAgencia("12.3");
         c.setConta("567890");
       },
       "the account folder"},
      {"an answer copy in the way",
       [](BB& t, TCobranca&) { fs::create_directories(t.copyFolder() / (std::string(kNNro) + ".json")); },
       "Banco do Brasil: cannot write the copy "},
  };
  production.script(kSlipPath, slipAnswer(400, refusal));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t logged = logLines().size();
    TCobranca c = slip();
    k.change(*this, c);
    const TBBRegistroBoletos bb(c);
    EXPECT_EQ(bb.cErro(), 4678420);
    EXPECT_EQ(bb.mErro(), "Data de vencimento invalida");
    EXPECT_EQ(bb.JSaida(), refusal);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_NE(lines.back().find(k.logHas), std::string::npos) << lines.back();
    EXPECT_EQ(lines.back().find(".."), std::string::npos) << lines.back();
    fs::remove_all(copyFolder());
  }
  // Nothing was written outside the account folders, and no secret reached the log.
  EXPECT_FALSE(fs::exists(copyFolder().parent_path().parent_path() / "x.json"));
  for (const std::string& line : logLines()) {
    EXPECT_EQ(line.find("segredo"), std::string::npos) << line;
    EXPECT_EQ(line.find("Bearer"), std::string::npos) << line;
    EXPECT_EQ(line.find("senha-do-pfx"), std::string::npos) << line;
  }
}

TEST_F(BB, EightThreadsOfOneAccountRegisterAtOnce) {
  std::atomic<int> registered{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      try {
        const TBBRegistroBoletos bb(slip(3));
        if (bb.cErro() == -1) ++registered;
      } catch (const std::exception&) {
        ++failed;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(registered.load(), 8);
  const std::size_t tokenCalls = production.requests(kTokenPath).size();
  EXPECT_GE(tokenCalls, 1u);
  EXPECT_LE(tokenCalls, 8u);
  EXPECT_EQ(production.requests(kSlipPath).size(), 8u);
  EXPECT_EQ(fileBytes(copyFolder(3) / (std::string(kNNro) + ".json")), crlf(kRegistered));
}

}  // namespace
}  // namespace apit8::slips
