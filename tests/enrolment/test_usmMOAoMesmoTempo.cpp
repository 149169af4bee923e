// Identical requests of the re-enrolment's once-only writes started together (a latch), through
// apit8-host on the school database on the tests' Firebird server, several rounds each, on one
// host and with the requests split over two hosts of one database: the confirmation and its
// contract, the re-enrolment entry alone, the fee-slip link and the bank slip's registration each
// happen once, and every request answers as the one that made them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../shared/MergeFixtures.h"
#include "host/RawConnection.h"
#include "MOAceiteFalsos.h"
#include "platform/json/Json.h"
#include "support/BankRules.h"
#include "support/FakeBank.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;
namespace fs = std::filesystem;

namespace {

constexpr int kJuntos = 8;
const char* const kToken = "482913";
const char* const kOk = R"([{"Message":"Ok"}])";

// The figures of a case's rounds, printed for the record.
struct Placar {
  std::map<int, int> respostas;  // status: how many
  int rodadas = 0;
  int certas = 0;  // rounds whose rows and effects were each made once
  std::map<std::string, int> contagens;

  void contar(const std::vector<HttpResult>& r) {
    for (const HttpResult& x : r) ++respostas[x.status];
  }
  void imprimir(const std::string& caso, std::chrono::steady_clock::time_point inicio) const {
    std::string texto;
    for (const auto& [status, n] : respostas) texto += " " + std::to_string(n) + "x" + std::to_string(status);
    for (const auto& [nome, n] : contagens) texto += ", " + nome + " " + std::to_string(n);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    std::printf("[rounds] %s: %d rounds of %d, answers%s, rounds right %d, %.1f s\n", caso.c_str(), rodadas, kJuntos,
                texto.c_str(), certas, s);
  }
};

// `rodada(doisHosts, placar)` `rodadas` times with the requests through one host, then as many
// with them split over two hosts; each round tells whether its rows and effects were each made
// once. No turn is left behind, and the figures of each half are printed.
void emRodadas(EscolaMO& escola, const std::string& caso, int rodadas,
               const std::function<bool(bool doisHosts, Placar& placar)>& rodada) {
  for (const bool doisHosts : {false, true}) {
    const std::string onde = doisHosts ? "two hosts" : "one host";
    SCOPED_TRACE(onde);
    Placar p;
    const auto inicio = std::chrono::steady_clock::now();
    for (; p.rodadas < rodadas; ++p.rodadas) {
      SCOPED_TRACE("round " + std::to_string(p.rodadas));
      p.certas += rodada(doisHosts, p);
    }
    EXPECT_EQ(escola.scalar("select count(*) from apit8_reserva"), "0");
    p.imprimir(caso + ", " + onde, inicio);
  }
}

// kJuntos requests of `corpo` to the resource, together: through one host, or every other one
// through the second host.
std::vector<HttpResult> juntos(EscolaMO& escola, bool doisHosts, const std::string& recurso, const std::string& corpo) {
  ModuleHost& primeiro = escola.host();
  ModuleHost& outro = doisHosts ? escola.segundoHost() : primeiro;
  const ModuleHost* hosts[] = {&primeiro, &outro};
  return aoMesmoTempo(
      kJuntos, [&](int i) { return escola.call(*hosts[i % 2], "POST", "/datasnap/rest/TsmMO/" + recurso, corpo); });
}

int inteiro(EscolaMO& escola, const std::string& sql) { return std::stoi(escola.scalar(sql)); }

std::string corpoGerar(int codigo) {
  json::Value o = json::Value::object();
  o.add("CODIGO", std::to_string(codigo));
  o.add("contratante", "NOME DO CORPO");
  o.add("ip", "200.1.2.3");
  o.add("phone", "71000000000");
  o.add("cdv", kToken);
  o.add("banner", "https://escola.example/banner.png");
  return json::writePlain(o);
}

// A student of the round with the year row of the re-enrolment, a contracting party with an
// e-mail and the token in force.
void alunoDaRodada(EscolaMO& escola, int codigo) {
  escola.aluno({.codigo = codigo, .nome = "ALUNO " + std::to_string(codigo)});
  escola.contratante({.id = 5000 + codigo,
                      .aluno = codigo,
                      .nome = "MARIA " + std::to_string(codigo),
                      .email = "maria" + std::to_string(codigo) + "@familia.example"});
  tokenEmVigor(escola, codigo, kToken);
}

std::string entradas(EscolaMO& escola, int codigo) {
  return escola.scalar("select count(*) from log where tag = '000000' and matricula = " + std::to_string(codigo) +
                       " and ano = '" + anoRematricula() + "'");
}

}  // namespace

// The re-enrolment entry alone: one per student and year, every answer 204.
TEST(MOAoMesmoTempo, GerarMatricula2WritesOneEntryPerStudentAndYear) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  constexpr int kRodadas = 6;
  EscolaMO escola({.segundoBanco = false, .road = db::testing::Road::Tcp});
  int codigo = 2000;
  emRodadas(escola, "GerarMatricula2", kRodadas, [&](bool doisHosts, Placar& p) {
    const int c = codigo++;
    escola.aluno({.codigo = c});
    const std::vector<HttpResult> r =
        juntos(escola, doisHosts, "GerarMatricula2",
               R"({"CODIGO":")" + std::to_string(c) + R"(","ANO":")" + anoRematricula() + R"("})");
    p.contar(r);
    for (const HttpResult& x : r) EXPECT_EQ(x.status, 204) << x.body;
    const std::string n = entradas(escola, c);
    EXPECT_EQ(n, "1");
    p.contagens["entries"] += std::stoi(n);
    return n == "1";
  });
}

// The confirmation at school 61 (no contract): one entry, every answer 200 Ok, and the token
// still in force with none of its tries taken.
TEST(MOAoMesmoTempo, GerarMatriculaAtSchool61ConfirmsOnceAndKeepsTheToken) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  constexpr int kRodadas = 6;
  EscolaMO escola({.segundoBanco = false, .road = db::testing::Road::Tcp});
  escola.exec("update config set codigo = 61");
  int codigo = 3000;
  emRodadas(escola, "GerarMatricula at school 61", kRodadas, [&](bool doisHosts, Placar& p) {
    const int aluno = codigo++;
    alunoDaRodada(escola, aluno);
    const std::vector<HttpResult> r = juntos(escola, doisHosts, "GerarMatricula", corpoGerar(aluno));
    p.contar(r);
    for (const HttpResult& x : r) {
      EXPECT_EQ(x.status, 200) << x.body;
      EXPECT_EQ(x.body, kOk);
    }
    const std::string n = entradas(escola, aluno);
    const std::string c = std::to_string(aluno);
    EXPECT_EQ(n, "1");
    EXPECT_EQ(escola.scalar("select confirmado from alunoletivo where codigo = " + c), "S");
    EXPECT_EQ(escola.scalar("select tentativas from apit8_tokenaceite where codigo = " + c), "0");
    EXPECT_EQ(escola.scalar("select erros from apit8_tokenlimite where codigo = " + c), "0");
    p.contagens["entries"] += std::stoi(n);
    return n == "1";
  });
  // Afterwards the token still signs: a later call answers Ok as a repeated call does.
  const HttpResult depois = escola.post("GerarMatricula", corpoGerar(codigo - 1));
  EXPECT_EQ(depois.status, 200) << depois.body;
  EXPECT_EQ(entradas(escola, codigo - 1), "1");
}

namespace {

// The confirmation with its contract: the module's office processes sign it and the SMTP sink
// receives the mail to the copy addresses and the party.
class ContratoAoMesmoTempo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    escritorio = new fs::path(beginOfficeSuite("apit8-office-aomesmotempo"));
    setenv("APIT8_TEST_HTTP_TIMEOUT", "180", 1);  // the first call starts an office
  }
  static void TearDownTestSuite() {
    endOfficeSuite(*escritorio);
    delete escritorio;
    escritorio = nullptr;
  }
  static fs::path* escritorio;
};

fs::path* ContratoAoMesmoTempo::escritorio = nullptr;

}  // namespace

// Of eight confirmations at the same moment one signs the contract and mails it once to each copy
// address and the party; every answer is 200 Ok. A later call signs and mails again, as every
// later call does.
TEST_F(ContratoAoMesmoTempo, GerarMatriculaSignsAndMailsTheContractOnce) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  constexpr int kRodadas = 3;
  AceiteFalsos falsos;
  // A loaded machine may keep the request that signs busy for a while.
  EscolaMO escola({.segundoBanco = false,
                   .deployExtra = falsos.deploy() + "[Database]\nLockTimeoutSeconds=60\n[ReEnrolment]\nClaimWaitSeconds=60\n",
                   .road = db::testing::Road::Tcp});
  escola.exec(
      "insert into editordetexto (nomecampo, sql, grupo) values ('Nome_Do_Aluno', 'a.descricao as Nome_Do_Aluno', "
      "'1')");
  escola.exec(
      "insert into conf (id, chave, valor) values (26, 'Secretaria@Escola.example; copia@escola.example', null)");
  apit8::writeFile(escola.textos() / "contrato.rtf", rtfDocument("", {"Contrato de <Nome_Do_Aluno>."}));
  int codigo = 4000;
  emRodadas(escola, "GerarMatricula with the contract", kRodadas, [&](bool doisHosts, Placar& p) {
    const int aluno = codigo++;
    alunoDaRodada(escola, aluno);
    const std::string c = std::to_string(aluno);
    EXPECT_EQ(escola.get("imptexto/" + c + "/contrato").status, 200);  // the contract's Temp copy
    const fs::path pdf = escola.temp() / ("contrato-" + c + "-" + anoRematricula() + ".pdf");
    fs::remove(pdf);  // made again only by the signature
    const std::size_t antes = falsos.servicos.smtp.mails().size();

    const std::vector<HttpResult> r = juntos(escola, doisHosts, "GerarMatricula", corpoGerar(aluno));
    p.contar(r);
    for (const HttpResult& x : r) {
      EXPECT_EQ(x.status, 200) << x.body;
      EXPECT_EQ(x.body, kOk);
    }
    const std::vector<test::ReceivedMail> mails = falsos.servicos.smtp.mails();
    const std::size_t enviados = mails.size() - antes;
    EXPECT_EQ(enviados, 1u);
    if (enviados >= 1) {
      EXPECT_EQ(mails[antes].recipients, (std::vector<std::string>{"secretaria@escola.example", "copia@escola.example",
                                                                   "maria" + c + "@familia.example"}));
    }
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_NE(pdfText(pdf).find("assinou como contratante"), std::string::npos);
    const std::string n = entradas(escola, aluno);
    EXPECT_EQ(n, "1");
    EXPECT_EQ(escola.scalar("select tentativas from apit8_tokenaceite where codigo = " + c), "0");
    p.contagens["entries"] += std::stoi(n);
    p.contagens["mails"] += static_cast<int>(enviados);
    return n == "1" && enviados == 1;
  });

  // A call after the confirmation signs and mails again.
  const std::size_t antes = falsos.servicos.smtp.mails().size();
  const HttpResult depois = escola.post("GerarMatricula", corpoGerar(codigo - 1));
  EXPECT_EQ(depois.status, 200) << depois.body;
  EXPECT_EQ(falsos.servicos.smtp.mails().size(), antes + 1);
  EXPECT_EQ(entradas(escola, codigo - 1), "1");
}

// A call that finds the contract claimed by a host that died after it confirmed the year (and
// before it mailed the contract) takes the claim over once nobody beats it, and signs and mails
// the contract itself.
TEST_F(ContratoAoMesmoTempo, GerarMatriculaTakingOverTheClaimOfAHostThatDiedMailsTheContract) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  AceiteFalsos falsos;
  EscolaMO escola({.segundoBanco = false,
                   .deployExtra = falsos.deploy() + "[ReEnrolment]\nClaimWaitSeconds=60\n",
                   .road = db::testing::Road::Tcp});
  escola.exec(
      "insert into editordetexto (nomecampo, sql, grupo) values ('Nome_Do_Aluno', 'a.descricao as Nome_Do_Aluno', "
      "'1')");
  escola.exec("insert into conf (id, chave, valor) values (26, 'secretaria@escola.example', null)");
  apit8::writeFile(escola.textos() / "contrato.rtf", rtfDocument("", {"Contrato de <Nome_Do_Aluno>."}));
  const int aluno = 4900;
  const std::string c = std::to_string(aluno);
  alunoDaRodada(escola, aluno);
  EXPECT_EQ(escola.get("imptexto/" + c + "/contrato").status, 200);
  // What the host that died did: the year confirmed (a first call), then its claim of the contract
  // left behind, made a moment ago.
  ASSERT_EQ(escola.post("GerarMatricula", corpoGerar(aluno)).status, 200);
  ASSERT_EQ(falsos.servicos.smtp.mails().size(), 1u) << escola.logText();
  escola.exec("insert into apit8_reserva (chave, dono, criada) values ('contrato:" + c + ":" + anoRematricula() +
              "', 'host-que-caiu:77:00', current_timestamp)");
  const std::size_t antes = falsos.servicos.smtp.mails().size();
  const HttpResult r = escola.post("GerarMatricula", corpoGerar(aluno));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, kOk);
  EXPECT_EQ(falsos.servicos.smtp.mails().size(), antes + 1) << "the contract was not mailed";
  EXPECT_EQ(entradas(escola, aluno), "1");
  EXPECT_EQ(escola.scalar("select count(*) from apit8_reserva"), "0");
  EXPECT_NE(escola.logText().find("host-que-caiu:77:00) não terminou e foi retomado"), std::string::npos)
      << escola.logText();
}

// The fee-slip link of the schools 8, 14 and 81: one row, every answer 204.
TEST(MOAoMesmoTempo, QorStep3FilesOneLinkRow) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  constexpr int kRodadas = 6;
  EscolaMO escola({.segundoBanco = false,
                   .deployExtra = "[ReEnrolment]\nSiteURL=https://rematricula.escola.example\n",
                   .road = db::testing::Road::Tcp});
  escola.exec("update config set codigo = 14");
  int codigo = 5000;
  emRodadas(escola, "QorStep3", kRodadas, [&](bool doisHosts, Placar& p) {
    const int aluno = codigo++;
    const std::string c = std::to_string(aluno);
    escola.aluno({.codigo = aluno});
    const int id = escola.parcela({.aluno = aluno});
    escola.contratante({.id = 5000 + aluno, .aluno = aluno});
    const std::vector<HttpResult> r = juntos(escola, doisHosts, "QorStep3", R"({"Codigo":)" + c + "}");
    p.contar(r);
    for (const HttpResult& x : r) EXPECT_EQ(x.status, 204) << x.body;
    const std::string n = escola.scalar("select count(*) from alunoarquivos where codigo = " + c +
                                        " and descricao = 'BOLETO REMATRICULA " + std::to_string(id) + "'");
    EXPECT_EQ(n, "1");
    p.contagens["link rows"] += std::stoi(n);
    return n == "1";
  });
}

namespace {

constexpr const char* kBradesco = "/bradesco/assinaturaPKCS7PHP.php";
constexpr const char* kNNro = "14000000000000123";

// A school on the server whose slips go to Bradesco's fake, which registers each slip it gets
// after `demora` (and refuses a request that breaks the bank's rules); `gotejando`: it sends its
// answer's headers at once and its one byte after `demora`.
struct EscolaDoBoleto {
  explicit EscolaDoBoleto(const std::string& extra = {}, std::chrono::milliseconds demora = {},
                          bool gotejando = false, std::vector<std::string> opcoesDoHost = {})
      : escola({.segundoBanco = false,
                .deployExtra = deploy(extra),
                .road = db::testing::Road::Tcp,
                .opcoesDoHost = std::move(opcoesDoHost)}) {
    banco.respond(kBradesco, [demora, gotejando](const test::FakeRequest& q) {
      if (demora.count() > 0 && !gotejando) std::this_thread::sleep_for(demora);
      json::Value dados;
      for (const auto& [nome, valor] : test::formFields(q.body))
        if (nome == "data") dados = json::parse(valor);
      std::string corpo = test::banks::bradescoProblems(dados).empty() ? "0" : "1";
      if (gotejando) return test::FakeAnswer::drip(std::move(corpo), demora);
      return test::FakeAnswer{.body = std::move(corpo)};
    });
    escola.aluno({.codigo = 101});
  }
  std::string deploy(const std::string& extra) const {
    return "[Slips]\nBradescoGatewayURL=" + banco.address() + "\nBradescoClubCode=7654321\n" +
           "[Http]\nCAFile=" + test::TestCertificates::get().caFile.string() + "\nConnectTimeout=2\nReadTimeout=30\n" +
           "[ReEnrolment]\nSiteURL=https://rematricula.escola.example/\n" + extra;
  }
  // A new instalment of student 101 with its Bradesco slip row.
  int parcela() {
    const std::string venc = hojeMais(20);
    const int id = escola.parcela({.aluno = 101, .vencimento = venc});
    const std::string n = std::to_string(id);
    // Numbers of one length: none is another one's without its last character.
    char nnro[32];
    std::snprintf(nnro, sizeof nnro, "%s%06d", kNNro, id);
    escola.exec("update financeiro set nnro = '" + std::string(nnro) + "' where id_financeiro = " + n);
    escola.exec(
        "insert into fx_ecobranca (seunumero, idfinanceiro, codigo, ccorrente, banco, agencia, conta, pagadordoc,\n"
        "  nnro, pagador, pagadorend, pagadorcep, pagadorbairro, pagadormunicipio, pagadoruf, dtmulta,\n"
        "  dtvencimento, valor, juros, multa, pcjuros, pcmulta, beneficiario, beneficiariocnpj, convenio,\n"
        "  diasdedevolucao, carteiradecobranca, variacao)\n"
        "values (" +
        n + ", " + n + ", 101, 12, '237', '1234', '567890', '12345678901', '" + nnro +
        "', 'MARIA SOUZA', 'RUA A 10', '40000000', 'CENTRO', 'SALVADOR', 'BA', dateadd(1 day to date '" + venc +
        "'), '" + venc + "', 1000.00, 0.33, 20.00, 0.033, 2.00, 'ESCOLA', '12345678000195', '200656', 30, '17', '35')");
    return id;
  }
  std::string corpo(int id) const {
    return R"({"id":")" + std::to_string(id) + R"(","codigo":101,"codEscola":"14","pSenhaNet":"s3nh@"})";
  }

  test::FakeBank banco;  // before the school: its address goes into deploy.ini
  EscolaMO escola;
};

}  // namespace

// One bank call, one registration record and one link row per instalment, every answer 200 Ok.
TEST(MOAoMesmoTempo, BoletoRegistersEachInstalmentWithTheBankOnce) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  constexpr int kRodadas = 6;
  EscolaDoBoleto e;
  emRodadas(e.escola, "Boleto", kRodadas, [&](bool doisHosts, Placar& p) {
    const int id = e.parcela();
    const std::size_t antes = e.banco.requests(kBradesco).size();
    const std::vector<HttpResult> r = juntos(e.escola, doisHosts, "Boleto", e.corpo(id));
    p.contar(r);
    for (const HttpResult& x : r) {
      EXPECT_EQ(x.status, 200) << x.body;
      EXPECT_EQ(x.body, kOk);
    }
    const int chamadas = static_cast<int>(e.banco.requests(kBradesco).size() - antes);
    const std::string i = std::to_string(id);
    const int remessas = inteiro(e.escola, "select count(*) from financeiroremessa where idfinanceiro = " + i);
    const int links =
        inteiro(e.escola, "select count(*) from alunoarquivos where descricao = 'BOLETO REMATRICULA " + i + "'");
    EXPECT_EQ(chamadas, 1);
    EXPECT_EQ(remessas, 1);
    EXPECT_EQ(links, 1);
    p.contagens["bank calls"] += chamadas;
    p.contagens["remessa rows"] += remessas;
    p.contagens["link rows"] += links;
    return chamadas == 1 && remessas == 1 && links == 1;
  });
}

// A bank that takes longer to answer than the database's lock time-out: the requests behind the
// one that registers wait for it and answer Ok without a call of their own.
TEST(MOAoMesmoTempo, BoletoRequestsWaitForARegistrationLongerThanTheLockTimeOut) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  EscolaDoBoleto e("[Database]\nLockTimeoutSeconds=1\n", std::chrono::milliseconds(3000));
  const int id = e.parcela();
  const std::vector<HttpResult> r = juntos(e.escola, true, "Boleto", e.corpo(id));
  for (const HttpResult& x : r) {
    EXPECT_EQ(x.status, 200) << x.body;
    EXPECT_EQ(x.body, kOk);
  }
  EXPECT_EQ(e.banco.requests(kBradesco).size(), 1u);
  EXPECT_EQ(e.escola.scalar("select count(*) from financeiroremessa where idfinanceiro = " + std::to_string(id)), "1");
  EXPECT_EQ(e.escola.scalar("select count(*) from alunoarquivos"), "1");
  EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "0");
}

// A bank that sends its answer long after its headers (never silent past the read time-out), for
// longer than a holder's row would take to look old: a request for the same instalment meanwhile
// registers nothing and is answered in words once its short wait is over; the bank and the
// school hold one registration, and the first request's answer is the registration's.
TEST(MOAoMesmoTempo, ASecondBoletoWhileTheBankDripsItsAnswerRegistersNothingAndIsAnsweredInWords) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  EscolaDoBoleto e("[ReEnrolment]\nClaimWaitSeconds=2\n", std::chrono::milliseconds(16000), true);
  const int id = e.parcela();
  std::optional<HttpResult> primeiro;
  std::thread a([&] { primeiro = e.escola.post("Boleto", e.corpo(id)); });
  // Past the age at which a row nobody beats would be taken for gone.
  std::this_thread::sleep_for(std::chrono::seconds(11));
  const HttpResult segundo = e.escola.post("Boleto", e.corpo(id));
  a.join();
  EXPECT_EQ(segundo.status, 400) << segundo.body;
  EXPECT_NE(segundo.body.find("O registro está em uso; tente novamente."), std::string::npos) << segundo.body;
  ASSERT_TRUE(primeiro);
  EXPECT_EQ(primeiro->status, 200) << primeiro->body;
  EXPECT_EQ(primeiro->body, kOk);
  EXPECT_EQ(e.banco.requests(kBradesco).size(), 1u);
  const std::string i = std::to_string(id);
  EXPECT_EQ(e.escola.scalar("select count(*) from financeiroremessa where idfinanceiro = " + i), "1");
  EXPECT_EQ(e.escola.scalar("select count(*) from apit8_reserva"), "0");
}

// A family that reloads: one request registers on a slow bank while 40 more for the same
// instalment come at once. A few of them wait, the others are answered at once; none is refused
// as busy, a bystander is answered meanwhile, and the bank gets one registration.
TEST(MOAoMesmoTempo, FortyReloadsOfOneInstalmentHoldAFewWorkersAndTheSchoolIsServed) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  EscolaDoBoleto e("[ReEnrolment]\nClaimWaitSeconds=3\n", std::chrono::milliseconds(6000), false,
                   {"--threads", "16", "--max-wait", "20"});
  const int id = e.parcela();
  ASSERT_EQ(e.escola.get("Teste").status, 200);  // the host is up
  std::optional<HttpResult> primeiro;
  std::thread a([&] { primeiro = e.escola.post("Boleto", e.corpo(id)); });
  while (e.banco.requests(kBradesco).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  constexpr int kRecargas = 40;
  std::optional<HttpResult> passante;
  std::thread b([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    passante = e.escola.get("Teste");
  });
  const std::vector<HttpResult> r = aoMesmoTempo(kRecargas, [&](int) { return e.escola.post("Boleto", e.corpo(id)); });
  a.join();
  b.join();
  int emUso = 0;
  for (const HttpResult& x : r) {
    EXPECT_NE(x.status, 503) << x.body;
    if (x.status == 400 && x.body.find("O registro está em uso; tente novamente.") != std::string::npos) ++emUso;
  }
  EXPECT_EQ(emUso, kRecargas);  // the bank took longer than any of them waits
  ASSERT_TRUE(passante);
  EXPECT_EQ(passante->status, 200) << passante->body;
  ASSERT_TRUE(primeiro);
  EXPECT_EQ(primeiro->status, 200) << primeiro->body;
  EXPECT_EQ(e.banco.requests(kBradesco).size(), 1u);
  EXPECT_EQ(e.escola.scalar("select count(*) from financeiroremessa where idfinanceiro = " + std::to_string(id)), "1");
}

// A request that waits for another one's registration stops waiting once its client has gone: its
// worker serves the next call (here the host has two, one of them the registration's).
TEST(MOAoMesmoTempo, ABoletoWaitingForTheClaimStopsWhenItsClientGoes) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  EscolaDoBoleto e("[ReEnrolment]\nClaimWaitSeconds=120\n", std::chrono::milliseconds(8000), false,
                   {"--threads", "2"});
  const int id = e.parcela();
  ASSERT_EQ(e.escola.get("Teste").status, 200);
  std::atomic<bool> registrou{false};
  std::optional<HttpResult> primeiro;
  std::thread a([&] {
    primeiro = e.escola.post("Boleto", e.corpo(id));
    registrou = true;
  });
  while (e.banco.requests(kBradesco).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    Connection b(e.escola.host().port());
    const std::string corpo = e.corpo(id);
    b.send("POST /datasnap/rest/TsmMO/Boleto HTTP/1.1\r\nHost: x\r\nAuthorization: Basic c2l0ZTpwdw==\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(corpo.size()) + "\r\n\r\n" + corpo);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // it waits, on the second worker
  }  // the client goes
  const HttpResult outro = e.escola.get("Teste");
  const bool antesDoRegistro = !registrou;
  a.join();
  EXPECT_EQ(outro.status, 200) << outro.body;
  EXPECT_TRUE(antesDoRegistro) << "the waiting request held its worker after its client went";
  ASSERT_TRUE(primeiro);
  EXPECT_EQ(primeiro->status, 200) << primeiro->body;
  EXPECT_EQ(e.banco.requests(kBradesco).size(), 1u);
}
