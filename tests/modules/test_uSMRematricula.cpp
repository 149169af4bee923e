// The re-enrolment follow-up of TSM through real HTTP: the enrolment-term service is an HTTPS
// fake of the tests' CA, the school a fresh fixture database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enrolment/MOTestSupport.h"
#include "platform/json/Json.h"
#include "support/FakeBank.h"
#include "support/TestCertificates.h"

using namespace apit8::testing;
using apit8::testing::mo::EscolaMO;
using apit8::test::FakeAnswer;
using apit8::test::FakeBank;
namespace json = apit8::json;

namespace {

// The fake is scripted and its requests are looked up under this path. The settings give the
// service's address only up to "/api/", so the code under test has to add "termo".
constexpr const char* kTermo = "/webapiqde/api/termo";

// Couples the fake service with a school whose settings point to it. A test seeds students,
// scripts the service's answer with lista and then calls get, which runs the real request through
// both.
class Acompanhamento {
 public:
  // The settings need the fake's address, known only once it exists, and the tests' CA file, by
  // which the HTTPS client can verify the fake's certificate.
  Acompanhamento()
      : escola_({.deployExtra = "[TSM]\nTermServiceURL=" + servico_.address() + "/webapiqde/api/\n[Http]\nCAFile=" +
                                apit8::test::TestCertificates::get().caFile.string() + "\n"}) {}

  // The service lists these codes (as JSON values).
  void lista(const std::string& corpo, int status = 200) {
    servico_.script(kTermo, FakeAnswer{.status = status, .contentType = "application/json", .body = corpo});
  }
  HttpResult get() { return escola_.call("GET", "/datasnap/rest/TSM/moListAlunos"); }
  EscolaMO& escola() { return escola_; }
  FakeBank& servico() { return servico_; }

  // Students base+1 .. base+n of the re-enrolment year, each with its contracting party, named
  // in the reverse order of their codes.
  void alunos(int n, int base) {
    // This is SQL text, not a number: for base 10000 it reads ":i + 10000" and the server works it
    // out on each pass of the block's loop.
    const std::string i = ":i + " + std::to_string(base);
    // One block inserts all the rows in a single statement, which keeps thousands of students
    // cheap. Names count down while codes go up: with n = 1700 the first is "ALUNO 01699" and the
    // last "ALUNO 00000". The zero padding makes text order agree with number order.
    escola_.exec("execute block as declare i integer = 1; begin while (i <= " + std::to_string(n) + ") do begin\n"
                 "  insert into pessoa (id, descricao) values (" + i + ", 'P');\n"
                 "  insert into aluno (codigo, descricao) values (" + i + ", 'ALUNO ' || lpad(" + std::to_string(n) +
                 " - :i, 5, '0'));\n"
                 "  insert into alunocontratante (matricula, ano, semestre, id_pessoa) values (" + i + ", '" +
                 mo::anoRematricula() + "', '0', " + i + ");\n"
                 "  i = i + 1; end end");
  }

 private:
  // Must stay declared before escola_: members are built in this order, and escola_'s settings
  // read the address of servico_.
  FakeBank servico_;
  EscolaMO escola_;
};

std::string texto(const json::Value& o, const char* k) {
  const json::Value* v = o.find(k);
  return v ? v->asText() : "<missing>";
}

}  // namespace

// Of the four students, 103 is listed but has no contracting party and 104 has one but is not
// listed, so only 101 and 102 may come back.
TEST(TSMRematricula, ListedStudentsWithAContractingPartyWithFeeAndCompletion) {
  Acompanhamento a;
  const std::string ano = mo::anoRematricula();
  a.escola().aluno({.codigo = 101, .nome = "CARLA"});
  a.escola().aluno({.codigo = 102, .nome = "BRUNO"});
  a.escola().aluno({.codigo = 103, .nome = "ANA"});
  a.escola().aluno({.codigo = 104, .nome = "DANI"});
  a.escola().contratante({.id = 501, .aluno = 101, .nome = "MÃE DA CARLA", .email = "m@x.example", .celular = "71 1"});
  a.escola().contratante({.id = 502, .aluno = 102, .nome = "PAI DO BRUNO"});
  a.escola().contratante({.id = 504, .aluno = 104, .nome = "NÃO LISTADO"});
  // An instalment settled today makes PAGO "SIM"; the same instalment without a settlement date,
  // as for 102, leaves it "NAO".
  a.escola().parcela({.aluno = 101, .parcela = "01", .baixa = mo::hojeMais(0)});
  a.escola().parcela({.aluno = 102, .parcela = "01"});  // not paid
  // CONCLUIU comes from this log entry about accepting the re-enrolment of that year; 102 has none
  // and stays "NAO".
  a.escola().exec("insert into log (id, matricula, ano, obs) values (1, 101, '" + ano + "', 'Aceite REMATRICULA " +
                  ano + " pelo site')");
  // Codes may arrive as JSON numbers or as strings, and both kinds must find their student.
  a.lista(R"([{"Codigo":101,"Nome":"x"},{"Codigo":"102"},{"Codigo":103}])");

  HttpResult r = a.get();
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.size(), 2u) << r.body;
  EXPECT_EQ(mo::chaves(json::writePlain(lista[0])),
            (std::vector<std::string>{"CODIGO", "DESCRICAO", "PAGO", "CONCLUIU", "CONTRATANTE", "CELULAR1", "CELULAR2",
                                      "EMAIL", "EMAIL2"}));
  // BRUNO comes before CARLA although the service listed her first: the answer follows the names,
  // not the service's order.
  EXPECT_EQ(texto(lista[0], "CODIGO"), "102");
  EXPECT_EQ(texto(lista[0], "PAGO"), "NAO");
  EXPECT_EQ(texto(lista[0], "CONCLUIU"), "NAO");
  EXPECT_EQ(texto(lista[0], "CONTRATANTE"), "PAI DO BRUNO");
  EXPECT_EQ(texto(lista[1], "CODIGO"), "101");
  EXPECT_EQ(texto(lista[1], "PAGO"), "SIM");
  EXPECT_EQ(texto(lista[1], "CONCLUIU"), "SIM");
  EXPECT_EQ(texto(lista[1], "CONTRATANTE"), "MÃE DA CARLA");
  EXPECT_EQ(texto(lista[1], "EMAIL"), "m@x.example");

  const auto pedidos = a.servico().requests(kTermo);
  ASSERT_EQ(pedidos.size(), 1u);
  EXPECT_EQ(pedidos[0].method, "GET");
  // The whole query string is fixed, including the empty Codigo and Descricao, which are sent and
  // not left out.
  EXPECT_EQ(pedidos[0].target, std::string(kTermo) + "?Escola=1&Codigo=&Ano=" + ano + "&Descricao=");
}

TEST(TSMRematricula, AnEmptyListIs404WithoutAQuery) {
  Acompanhamento a;
  // Were the follow-up query run, it would fail on the missing table.
  a.escola().exec("drop table alunocontratante");
  a.lista("[]");
  HttpResult r = a.get();
  EXPECT_EQ(r.status, 404) << r.body;
}

TEST(TSMRematricula, AFailingServiceOrAnAnswerOfAnotherShapeIs500) {
  Acompanhamento a;
  // The first case has a well-formed empty list, so the status alone must lead to 500 and not to
  // the 404 of an empty list. The others arrive with 200 but are an object, a key in the wrong
  // case, no JSON, and a code that is not a number.
  for (const auto& [status, corpo] : std::vector<std::pair<int, std::string>>{
           {500, "[]"}, {200, R"({"Codigo":1})"}, {200, R"([{"codigo":1}])"}, {200, "not json"}, {200, R"([{"Codigo":"x"}])"}}) {
    a.lista(corpo, status);
    HttpResult r = a.get();
    EXPECT_EQ(r.status, 500) << status << " " << corpo << ": " << r.body;
  }
}

TEST(TSMRematricula, AListLongerThanOneInListAnswersEveryStudentOnceInNameOrder) {
  Acompanhamento a;
  // More than the 1,500 values Firebird has traditionally allowed in one IN list, so the codes
  // cannot all go into a single one.
  constexpr int kN = 1700;
  a.alunos(kN, 10000);
  std::string corpo = "[";
  for (int i = 1; i <= kN; ++i) corpo += "{\"Codigo\":" + std::to_string(10000 + i) + "},";
  // The repeated code also closes the array, as the loop leaves a comma after its last entry.
  corpo += "{\"Codigo\":10001}]";  // listed twice
  a.lista(corpo);
  HttpResult r = a.get();
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 500);
  const json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.size(), std::size_t(kN));
  // Codes are expected from the highest down, 11700 first and 10001 last, because the names run
  // the other way. With the exact count above, this also shows that the repeated code added no
  // row.
  for (int i = 0; i < kN; ++i) EXPECT_EQ(texto(lista[std::size_t(i)], "CODIGO"), std::to_string(10000 + kN - i)) << i;
}

// Past 5,000 codes the list goes to the database in chunks; the answer is still one list in name
// order (the chunks' rows interleave), each student once, and the codes of no student add nothing.
TEST(TSMRematricula, MoreThanFiveThousandCodesAnswerEveryStudentOnceInNameOrder) {
  Acompanhamento a;
  // With the 305 unknown codes and the two repeats added below, the service lists 5,507 codes in
  // all.
  constexpr int kN = 5200;
  a.alunos(kN, 20000);
  std::string corpo = "[";
  for (int i = 1; i <= kN; ++i) {
    corpo += "{\"Codigo\":" + std::to_string(20000 + i) + "},";
    // The unknown codes run from 40017 to 45185, well above the last student, 25200, so they
    // cannot match one by chance.
    if (i % 17 == 0) corpo += "{\"Codigo\":" + std::to_string(40000 + i) + "},";  // no such student
  }
  corpo += "{\"Codigo\":25200},{\"Codigo\":20001}]";  // listed twice, in other chunks than the first time
  a.lista(corpo);

  HttpResult r = a.get();
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 500);
  const json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.size(), std::size_t(kN));
  for (int i = 0; i < kN; ++i) {
    const json::Value& linha = lista[std::size_t(i)];
    // Asserted, not just expected, so that one shifted row ends the test instead of reporting
    // thousands of differences.
    ASSERT_EQ(texto(linha, "CODIGO"), std::to_string(20000 + kN - i)) << i;
    ASSERT_EQ(texto(linha, "CONTRATANTE"), "P") << i;
  }
}
