// The re-enrolment gate, the choices of the school year, the contracting party, the open debts
// and the enrolment fee's status, through apit8-host on the fixture databases.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "MOTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;

namespace {

std::string ano() { return anoRematricula(); }
std::string anoAnterior() { return std::to_string(std::stoi(anoRematricula()) - 1); }
std::string txt(int n) { return std::to_string(n); }

std::string mensagem(const HttpResult& r) {
  const json::Value v = json::parse(r.body);
  const json::Value* m = v.isObject() ? v.find("message") : nullptr;
  return m ? m->asText() : "(sem mensagem) " + r.body;
}

const char* const kComum = "Entre em contato com a instituição de ensino.";
const char* const kContato11 = "<p>Ligue para (11) 1111-1111</p>";
const char* const kContato92 = "<p>Ligue para (92) 9292-9292</p>";

std::string deployContatos() {
  return std::string("[ReEnrolment]\nContatoEscola11=") + kContato11 + "\nContatoEscola92=" + kContato92 + "\n";
}

std::string validar(int codigo) { return R"({"CODIGO":")" + txt(codigo) + R"("})"; }

}  // namespace

// Every refusal in its order, with its message in the answer and in the log.
TEST(MORematricula, EligibilityRefusesAtTheFirstCheckThatFails) {
  EscolaMO escola({.segundoBanco = false, .deployExtra = deployContatos()});
  escola.exec("insert into curso (id, codigo, descricao, vagas) values (1, '5ANO', '5º ano', 0)");
  escola.exec("insert into curso (id, codigo, descricao, vagas) values (2, '6ANO', '6º ano', 1)");
  escola.aluno({.codigo = 900, .nome = "OUTRO", .idCurso = 2, .confirmado = "S"});  // fills course 2
  escola.exec("insert into motivobloqueiopedagogico (id, descricao, bd) values (1, 'pedagógico', 'B')");
  escola.exec("insert into motivobloqueiopedagogico (id, descricao, bd) values (2, 'liberado', 'L')");
  escola.exec("insert into documento (codigo, descricao) values (1, 'foto')");
  escola.exec("insert into documento (codigo, descricao) values (2, ' certidão <original> ')");

  const std::string dividas = "No momento sua matrícula on-line não está disponível, ";
  const std::string vagas = "<strong>Capacidade do curso esgotada, vagas indisponível neste momento!</strong>";
  auto devendo = [](std::string anoDaParcela) {
    return [anoDaParcela](EscolaMO& e, int c) {
      e.aluno({.codigo = c});
      e.parcela({.aluno = c, .ano = anoDaParcela, .vencimento = hojeMais(-3)});
    };
  };
  auto aluno = [](Aluno a) { return [a](EscolaMO& e, int c) mutable { a.codigo = c; e.aluno(a); }; };
  struct Case {
    const char* what;
    int escola;
    std::function<void(EscolaMO&, int)> seed;
    std::string expected;  // "" passes
    const char* conf14 = "1";
  };
  const Case cases[] = {
      {"no online user", 1, aluno({}), "Informe o usuário da matrícula on-line", "77"},
      {"school 11", 11, aluno({}),
       std::string("<strong>Matricula online não disponível!</strong>") + kContato11 + " para realizar o agendamento."},
      {"no year row", 1, aluno({.comLetivo = false}), vagas},
      {"course full", 1, aluno({.idCurso = 2}), vagas},
      {"blocked", 23, [](EscolaMO& e, int c) {
         e.aluno({.codigo = c});
         e.exec("insert into bloqueiopedagogico (id, matricula, id_motivobloqueiopedagogico) values (" + txt(c) +
                ", " + txt(c) + ", 1)");
       },
       std::string("<strong>ALUNO BLOQUEADO!</strong><p>") + kComum + "</p>"},
      {"an older block that blocked", 1, [](EscolaMO& e, int c) {
         e.aluno({.codigo = c});
         e.exec("insert into bloqueiopedagogico (id, matricula, id_motivobloqueiopedagogico) values (" + txt(c) +
                ", " + txt(c) + ", 1)");
         e.exec("insert into bloqueiopedagogico (id, matricula, id_motivobloqueiopedagogico) values (" +
                txt(c + 1000) + ", " + txt(c) + ", 2)");
       },
       ""},
      {"a debt of the year before", 1, devendo(anoAnterior()), dividas + kComum},
      {"a debt of the re-enrolment year only", 1, devendo(ano()), ""},
      {"a debt of an older year", 1, devendo("2001"), ""},
      {"school 92: a debt of the re-enrolment year", 92, devendo(ano()), dividas + kContato92},
      {"school 14: a debt of an older year", 14, devendo("2001"), dividas + kComum},
      {"school 65: a debt of the re-enrolment year", 65, devendo(ano()), dividas + kComum},
      {"school 65: documents pending", 65, [](EscolaMO& e, int c) {
         e.aluno({.codigo = c});
         e.exec("insert into alunodocumento (matricula, documento) values (" + txt(c) + ", 1)");
         e.exec("insert into alunodocumento (matricula, documento) values (" + txt(c) + ", 2)");
       },
       std::string("<p>No momento sua matrícula on-line não está disponível.</p><strong>O(s) seguinte(s) "
                   "documento(s) não foram entregue(s): </strong>CERTIDÃO &lt;ORIGINAL&gt;, FOTO<br/><p>") +
           kComum + "</p>"},
      {"school 65: nothing pending", 65, aluno({}), ""},
      {"documents pending elsewhere", 1, [](EscolaMO& e, int c) {
         e.aluno({.codigo = c});
         e.exec("insert into alunodocumento (matricula, documento) values (" + txt(c) + ", 1)");
       },
       ""},
  };
  int codigo = 100;
  for (const Case& c : cases) c.seed(escola, ++codigo);
  codigo = 100;
  for (const Case& c : cases) {
    ++codigo;
    escola.exec("update config set codigo = " + txt(c.escola));
    escola.exec(std::string("update conf set valor = '") + c.conf14 + "' where id = 14");
    const HttpResult r = escola.post("ValidaDados", validar(codigo));
    if (c.expected.empty()) {
      EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
      EXPECT_EQ(r.body, "[{}]") << c.what;
      continue;
    }
    EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
    EXPECT_EQ(mensagem(r), c.expected) << c.what;
    const std::string log = escola.logText();
    const std::size_t linha = log.find(c.expected);
    EXPECT_NE(linha, std::string::npos) << c.what << "\n" << log;
    // The statement that was run last is the line after it (the log puts the newest line first).
    const std::size_t fim = linha == std::string::npos ? std::string::npos : log.rfind('\n', linha);
    ASSERT_TRUE(fim != std::string::npos && fim > 0) << c.what << "\n" << log;
    const std::size_t inicio = log.rfind('\n', fim - 1);
    const std::string anterior = log.substr(inicio == std::string::npos ? 0 : inicio + 1, fim - (inicio + 1));
    EXPECT_NE(anterior.find("select "), std::string::npos) << c.what << ": " << anterior;
  }
}

TEST(MORematricula, EligibilityAnswersTheOptionsOfTheYear) {
  EscolaMO escola({.segundoBanco = false});
  escola.aluno({.codigo = 101});
  escola.aluno({.codigo = 102, .comLetivo = false});
  escola.exec("update alunoletivo set opcaoa = 'INGLÊS' where codigo = 101");
  escola.exec("insert into conf (id, chave, valor) values (28, 'opcaoa', 'INGLÊS')");
  escola.exec("insert into conf (id, chave, valor) values (29, 'OPCAOB', 'ROBÓTICA')");
  HttpResult r = escola.post("ValidaDados", validar(101));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::writePlain(json::parse(r.body)),
            R"([{"col28":"INGLÊS","col29":"ROBÓTICA","op28":"INGLÊS","op29":""}])");

  // A column name that the year row does not have, or that would be more than a name.
  for (const char* chave : {"naoexiste", "opcaoa from aluno --", "opcaoa\""}) {
    escola.exec(std::string("update conf set chave = '") + chave + "' where id = 29");
    r = escola.post("ValidaDados", validar(101));
    EXPECT_EQ(r.status, 400) << chave << ": " << r.body;
    EXPECT_NE(mensagem(r).find("não indica uma coluna de alunoletivo"), std::string::npos) << r.body;
  }

  escola.exec("delete from conf where id = 29");
  r = escola.post("ValidaDados", validar(101));
  EXPECT_EQ(json::writePlain(json::parse(r.body)), R"([{"col28":"INGLÊS","op28":"INGLÊS"}])");
  escola.exec("delete from conf where id = 28");
  r = escola.post("ValidaDados", validar(101));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[{}]");
  // The key is upper case.
  EXPECT_EQ(escola.post("ValidaDados", R"({"codigo":"101"})").status, 400);
}

TEST(MORematricula, TheChoicesOfTheYearAreStored) {
  EscolaMO escola({.segundoBanco = false});
  escola.aluno({.codigo = 101});
  escola.aluno({.codigo = 102, .comLetivo = false});
  escola.exec("insert into conf (id, chave, valor) values (28, 'opcaoa', 'INGLÊS')");
  escola.exec("insert into conf (id, chave, valor) values (29, 'naoexiste', 'X')");
  escola.exec("insert into conf (id, chave, valor) values (25, 'Uso da imagem', '3')");
  escola.exec("update alunoletivo set atividade2 = 5, saida = 4, opcaoa = 'ANTES' where codigo = 101");

  struct Case {
    const char* resource;
    std::string body;
    int status;
    const char* column;  // read back on the year row, or on aluno for the image
    const char* expected;
  };
  const Case cases[] = {
      {"Atv", R"({"tag":"1","codigo":"101","id":"7"})", 204, "atividade1", "7"},
      {"Atv", R"({"tag":"2","codigo":"101","id":"-1"})", 204, "atividade2", "(null)"},
      {"Atv", R"({"tag":3,"codigo":"101","id":"9"})", 204, "atividade3", "9"},
      {"Atv", R"({"tag":"4","codigo":"101","id":"8"})", 204, "atividade4", "8"},
      {"Atv", R"({"tag":"0","codigo":"101","id":"6"})", 400, "atividade1", "7"},
      {"Atv", R"({"tag":"5","codigo":"101","id":"6"})", 400, "atividade4", "8"},
      {"Atv", R"({"tag":"x","codigo":"101","id":"6"})", 400, "atividade1", "7"},
      {"Saida", R"({"saida":"2","codigo":"101"})", 200, "saida", "2"},
      {"Saida", R"({"saida":"-1","codigo":"101"})", 200, "saida", "(null)"},
      {"Saida", R"({"saida":"x","codigo":"101"})", 400, "saida", "(null)"},
      {"UsoDaImagem", R"({"sn":"S","codigo":"101"})", 200, "nfclassificacaoped", "3"},
      {"UsoDaImagem", R"({"sn":"s","codigo":"101"})", 200, "nfclassificacaoped", "(null)"},
      {"UsoDaImagem", R"({"sn":"S ","codigo":"101"})", 200, "nfclassificacaoped", "3"},
      {"Atividade", R"({"id":"28","codigo":"101","sn":"S"})", 200, "opcaoa", "INGLÊS"},
      {"Atividade", R"({"id":"28","codigo":"101","sn":"s"})", 200, "opcaoa", "(null)"},
      {"Atividade", R"({"id":"28","codigo":"101","sn":"S"})", 200, "opcaoa", "INGLÊS"},
      {"Atividade", R"({"id":"28","codigo":"101","sn":"N"})", 200, "opcaoa", "(null)"},
      {"Atividade", R"({"id":"29","codigo":"101","sn":"S"})", 400, "opcaoa", "(null)"},
      {"Atividade", R"({"id":"77","codigo":"101","sn":"S"})", 400, "opcaoa", "(null)"},
      {"Atividade", R"({"id":"28","codigo":"101"})", 400, "opcaoa", "(null)"},
  };
  for (const Case& c : cases) {
    const HttpResult r = escola.post(c.resource, c.body);
    EXPECT_EQ(r.status, c.status) << c.resource << " " << c.body << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.body, R"([{"Message":"Ok"}])") << c.resource;
    }
    const std::string tabela = std::string(c.column) == "nfclassificacaoped" ? "aluno" : "alunoletivo";
    EXPECT_EQ(escola.scalar("select coalesce(cast(" + std::string(c.column) + " as varchar(60)), '(null)') from " +
                            tabela + " where codigo = 101"),
              c.expected)
        << c.resource << " " << c.body;
  }
  // A student without a year row: nothing changes, and that is a success.
  EXPECT_EQ(escola.post("Atv", R"({"tag":"1","codigo":"102","id":"7"})").status, 204);
  EXPECT_EQ(escola.post("Saida", R"({"saida":"1","codigo":"102"})").status, 200);
  EXPECT_EQ(escola.post("Atividade", R"({"id":"28","codigo":"102","sn":"S"})").status, 200);
  // Without conf 25 the consent stores NULL.
  escola.exec("delete from conf where id = 25");
  EXPECT_EQ(escola.post("UsoDaImagem", R"({"sn":"S","codigo":"101"})").status, 200);
  EXPECT_EQ(escola.scalar("select coalesce(cast(nfclassificacaoped as varchar(9)), '(null)') from aluno where codigo = 101"),
            "(null)");
}

// Eight writes of one student's choice started together through two hosts, while another
// transaction holds the row and then commits a change of it: each write waits for the row, runs
// again after the change, and is applied; no answer carries the engine's conflict text.
TEST(MORematricula, EightWritesOfOneRowAtOnceWaitForItAndAllApply) {
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  constexpr int kPedidos = 8;
  EscolaMO escola({.segundoBanco = false,
                   .deployExtra = "[Database]\nLockTimeoutSeconds = 120\n",
                   .road = db::testing::Road::Tcp});
  escola.aluno({.codigo = 101});
  escola.exec("insert into conf (id, chave, valor) values (25, 'Uso da imagem', '3')");
  struct Case {
    const char* resource;
    std::string (*body)(int i);
    const char* table;
    const char* column;
    int status;
  };
  const Case cases[] = {
      {"Saida", [](int i) { return R"({"saida":")" + std::to_string(i + 1) + R"(","codigo":"101"})"; }, "alunoletivo",
       "saida", 200},
      {"Atv", [](int i) { return R"({"tag":"1","codigo":"101","id":")" + std::to_string(i + 1) + R"("})"; },
       "alunoletivo", "atividade1", 204},
      {"UsoDaImagem", [](int i) { return std::string(i % 2 ? R"({"sn":"S","codigo":"101"})" : R"({"sn":"N","codigo":"101"})"); },
       "aluno", "nfclassificacaoped", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    const std::string valor = "select coalesce(cast(" + std::string(c.column) + " as varchar(20)), '(null)') from " +
                              c.table + " where codigo = 101";
    db::Connection holder("Holder", escola.params());
    holder.setPooling(db::Pooling::Unpooled);
    holder.StartTransaction();
    holder.ExecSQL("update " + std::string(c.table) + " set " + c.column + " = 99 where codigo = 101");

    const ModuleHost* hosts[] = {&escola.host(), &escola.segundoHost()};
    std::vector<HttpResult> respostas;
    std::thread pedidos([&] {
      respostas = aoMesmoTempo(kPedidos, [&](int i) {
        return escola.call(*hosts[i % 2], "POST", std::string("/datasnap/rest/TsmMO/") + c.resource, c.body(i));
      });
    });
    // Every write waits for the held row before the holder commits.
    const std::string esperando =
        "select count(*) from mon$statements where mon$state = 1 and mon$sql_text containing 'update ' || '" +
        std::string(c.table) + " set'";
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    // (each look on a connection of its own: the monitoring tables hold still within a transaction)
    auto emEspera = [&] { return std::stoi(db::testing::scalarOutside(escola.params(), esperando)); };
    while (emEspera() < kPedidos && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(emEspera(), kPedidos);
    holder.Commit();
    pedidos.join();

    for (const HttpResult& r : respostas) {
      EXPECT_EQ(r.status, c.status) << r.body;
      for (const char* engine : {"update conflicts", "deadlock", "concurrent", "em uso"})
        EXPECT_EQ(r.body.find(engine), std::string::npos) << r.body;
    }
    EXPECT_NE(escola.scalar(valor), "99") << "a write after the holder's change";
  }
}

TEST(MORematricula, TheOpenDebtsWithTheirCorrectedAmounts) {
  EscolaMO escola({.segundoBanco = false});
  escola.aluno({.codigo = 101});
  escola.aluno({.codigo = 102});
  escola.exec("insert into alunoconsumo (codigo, descricao) values (0, 'mensalidade')");
  const int sessenta = escola.parcela({.aluno = 101, .parcela = "02", .vencimento = hojeMais(-60), .valor = "1234.50"});
  escola.exec("insert into fx_desconto (id_financeiro, valor) values (" + txt(sessenta) + ", 10.00)");
  escola.parcela({.aluno = 101, .parcela = "03", .vencimento = hojeMais(-59), .valor = "100.00"});
  const int acordo = escola.parcela({.aluno = 101, .parcela = "04", .vencimento = hojeMais(20), .valor = "50.00", .acordo = 3});
  escola.exec("update financeiro set icdescricaoaux = ' acordo ' where id_financeiro = " + txt(acordo));
  escola.parcela({.aluno = 101, .parcela = "05", .vencimento = hojeMais(-90), .baixa = hojeMais(-80)});
  escola.parcela({.aluno = 101, .parcela = "06", .vencimento = hojeMais(-90), .bolsa = "100"});
  escola.parcela({.aluno = 102, .parcela = "03", .vencimento = hojeMais(-59), .valor = "100.00", .acordo = -1});

  const HttpResult r = escola.post("Debito", R"({"Codigo":"101"})");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value linhas = json::parse(r.body);
  ASSERT_EQ(linhas.size(), 2u) << r.body;
  // 60 days at 0.0333% a day and a 2% fee on 1234.50, less its discount of 10.00.
  const std::string juros = escola.scalar("select rjuros from acrescimos(1234.50, current_date - 60, current_date, 0)");
  const std::vector<std::pair<const char*, std::string>> esperado = {
      {"PARCELAANO", "02/" + ano()}, {"DIC", "MENSALIDADE"},   {"VALTITULO", "1.234,50"},
      {"VALCORRIGIDO", "1.273,86"},  {"JUROS", "24,67"},       {"MULTA", "24,69"},
      {"IDFINANCEIRO", txt(sessenta)}};
  for (const auto& [chave, valor] : esperado) EXPECT_EQ(linhas[0].find(chave)->asText(), valor) << chave;
  EXPECT_EQ(juros, "24,67");  // the procedure's own figure
  EXPECT_EQ(linhas[1].find("DIC")->asText(), "ACORDO");
  EXPECT_EQ(linhas[1].find("VALCORRIGIDO")->asText(), "50,00");
  EXPECT_EQ(linhas[1].find("JUROS")->asText(), "0,00");
  const std::string venc = hojeMais(-60);  // yyyy-mm-dd
  EXPECT_EQ(linhas[0].find("DTVENCIMENTO")->asText(), venc.substr(8, 2) + "/" + venc.substr(5, 2) + "/" + venc.substr(0, 4));

  EXPECT_EQ(escola.post("Debito", R"({"Codigo":"102"})").status, 404);  // 59 days only
  EXPECT_EQ(escola.post("Debito", R"({"codigo":"101"})").status, 500);
  EXPECT_EQ(escola.post("Debito", R"({"Codigo":"x"})").status, 400);
}

TEST(MORematricula, TheContractingPartyOfTheYearBeforeOrOfEveryYear) {
  EscolaMO escola({.segundoBanco = false});
  escola.aluno({.codigo = 101});
  escola.aluno({.codigo = 102});
  escola.exec("insert into municipio (codigo, descricao) values (9, 'SALVADOR')");
  escola.exec("insert into bairro (codigo, descricao, id_municipio) values (8, 'BARRA', 9)");
  escola.contratante({.id = 501, .aluno = 101, .ano = anoAnterior(), .nome = "MARIA"});
  escola.exec("update pessoa set id_bairro = 8, dtnasc = '1980-02-03' where id = 501");
  escola.contratante({.id = 502, .aluno = 101, .nome = "JOSÉ"});
  escola.contratante({.id = 503, .aluno = 102, .nome = "JOÃO"});

  HttpResult r = escola.post("Contratante", R"({"Codigo":"101"})");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value linhas = json::parse(r.body);
  ASSERT_EQ(linhas.size(), 1u) << r.body;
  EXPECT_EQ(linhas[0].find("DESCRICAO")->asText(), "MARIA");
  EXPECT_EQ(linhas[0].find("BAIRRO")->asText(), "BARRA");
  EXPECT_EQ(linhas[0].find("MUNICIPIO")->asText(), "SALVADOR");
  EXPECT_EQ(linhas[0].find("DTNASC")->asText(), "03/02/1980");
  // Only one in the re-enrolment year.
  EXPECT_EQ(escola.post("Contratante", R"({"Codigo":"102"})").status, 404);

  escola.exec("update conf set valor = '0' where id = 1");
  r = escola.post("Contratante", R"({"Codigo":"101"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body).size(), 2u) << r.body;
  EXPECT_EQ(escola.post("Contratante", R"({"Codigo":"102"})").status, 200);
  EXPECT_EQ(escola.post("Contratante", R"({"codigo":"102"})").status, 500);
}

TEST(MORematricula, TheEnrolmentFeeIsPaidWhenBothDatabasesSaySo) {
  EscolaMO escola;
  struct Case {
    const char* nome;
    Texto escola;                 // the fee's payment date in the school's database; "-" no fee row
    Texto segundo;                // the same in the second database; "-" no fee row, "ausente" no student
    bool expected;
  };
  const Case cases[] = {
      {"PAGO SEM SEGUNDO", "2020-01-10", "-", true},
      {"PAGO E ABERTO", "2020-01-10", std::nullopt, false},
      {"PAGO NOS DOIS", "2020-01-10", "2020-01-11", true},
      {"ABERTO E PAGO", std::nullopt, "2020-01-11", false},
      {"SEM TAXA", "-", "2020-01-11", false},
      {"SO NA ESCOLA", "2020-01-10", "ausente", true},
  };
  int codigo = 100;
  for (const Case& c : cases) {
    ++codigo;
    escola.aluno({.codigo = codigo, .nome = c.nome});
    if (c.escola != "-") escola.parcela({.aluno = codigo, .baixa = c.escola});
    escola.parcela({.aluno = codigo, .parcela = "02", .baixa = "2020-01-10"});  // not the fee
    if (c.segundo == "ausente") continue;
    escola.aluno({.codigo = codigo + 50, .nome = c.nome}, Banco::Segundo);
    if (c.segundo != "-") escola.parcela({.aluno = codigo + 50, .baixa = c.segundo}, Banco::Segundo);
  }
  escola.aluno({.codigo = 200, .nome = "DOIS IGUAIS"});
  escola.parcela({.aluno = 200, .baixa = "2020-01-10"});
  escola.aluno({.codigo = 201, .nome = "DOIS IGUAIS"}, Banco::Segundo);
  escola.aluno({.codigo = 202, .nome = "DOIS IGUAIS"}, Banco::Segundo);

  for (const Case& c : cases) {
    const HttpResult r = escola.post("Pagou", std::string(R"({"descricao":")") + c.nome + R"("})");
    EXPECT_EQ(r.status, 200) << c.nome << ": " << r.body;
    EXPECT_EQ(r.body, c.expected ? R"({"return":true})" : R"({"return":false})") << c.nome;
  }
  HttpResult r = escola.post("Pagou", R"({"descricao":"DOIS IGUAIS"})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(escola.logText().find("Pagou: "), std::string::npos);
  EXPECT_EQ(escola.post("Pagou", R"({"Descricao":"PAGO SEM SEGUNDO"})").status, 400);

  // Without a second database the call fails.
  const std::string ini = escola.apiIniPadrao();
  escola.apiIni(ini.substr(0, ini.find("[BD002]")));
  r = escola.post("Pagou", R"({"descricao":"PAGO SEM SEGUNDO"})");
  EXPECT_EQ(r.status, 400) << r.body;
  const std::string log = escola.logText();
  EXPECT_NE(log.find("BD002:"), std::string::npos) << log;
  EXPECT_NE(log.find("Pagou: O segundo banco"), std::string::npos) << log;
}
