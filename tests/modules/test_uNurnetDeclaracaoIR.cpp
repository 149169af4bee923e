// The web portal's income-tax payment statement and its years, through apit8-host and the
// fixture database, read back with pdftotext.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeclaracaoIRTestSupport.h"
#include "NurnetTestSupport.h"
#include "platform/format/Base64.h"
#include "platform/json/Json.h"

using namespace apit8::testing;
using apit8::testing::portal::EscolaPortal;
namespace json = apit8::json;

namespace {

// Posts a statement request for a school with the standard records on a pinned day, unpacks the
// Base64 PDF from the JSON reply and hands its text to the tests, which look for fragments in it.
// Members are built before the constructor body runs, so r can already write through escola there.
// The function in r holds this object's address, so a Portal must stay where it was built. The
// helper expects code 101 in the reply, so its callers ask for that student.
struct Portal {
  Portal() {
    r.padrao();
    escola.hoje("2026-03-05");
  }
  std::string declaracao(const std::string& corpo) {
    HttpResult res = escola.post("declaracaoIR", corpo);
    // Checks here are EXPECT, since the fatal ASSERT forms cannot be used in a function that
    // returns a value.
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.header("Content-Type").value_or(""), "application/json; charset=utf-8");
    EXPECT_EQ(mo::chaves(res.body), (std::vector<std::string>{"codigo", "dados"}));
    const json::Value o = json::parse(res.body);
    EXPECT_EQ(o.find("codigo")->asText(), "101");
    const std::string pdf = apit8::format::Base64Decode(o.find("dados")->asText());
    EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    return declaracao::textoDoPdf(pdf);
  }

  EscolaPortal escola;
  declaracao::Registros r{[this](const std::string& sql) { escola.exec(sql); }};
};

TEST(PortalDeclaracaoIR, TheStatementOfTheYearWithTheFooterOfTheDay) {
  Portal p;
  const std::string t = p.declaracao(R"({"codigo":"101","ano":"2025"})");
  // The last figure of the second payment line is the total, 1.250,00 + 1.234,56 = 2.484,56.
  // Fragments are searched one by one, so what lies between them is left open.
  for (const char* parte :
       {"COLÉGIO MODELO LTDA", "CNPJ: 12.345.678/0001-90", "DECLARAÇÃO Declaro para os devidos fins, que JOSÉ PEREIRA,",
        "aluno desse estabelecimento de ensino do 5º ANO(2025), matricula 101, no(s) ano(s) letivo(s) de 2025, efetuou",
        "VENCIMENTO VALOR PARCELA PAGO EM VALOR PAGO", "10/01/2025 1.250,00 08/01/2025 1.250,00",
        "10/02/2025 1.234,56 09/02/2025 1.234,56 2.484,56", "SALVADOR, 5 de Março de 2026."})
    EXPECT_NE(t.find(parte), std::string::npos) << parte << "\n" << t;
}

TEST(PortalDeclaracaoIR, OnlyACompanyRecordWithACityNamesTheCity) {
  Portal p;
  p.r.escola(false);
  const std::string t = p.declaracao(R"({"codigo":"101","ano":"2025"})");
  // This fragment would also be found after a city name, so only together with the next check does
  // it show that the city is gone.
  EXPECT_NE(t.find(", 5 de Março de 2026."), std::string::npos) << t;
  EXPECT_EQ(t.find("SALVADOR"), std::string::npos) << t;
}

TEST(PortalDeclaracaoIR, AtSchool61OnlyTuitionAndThePreEnrolmentFeeCount) {
  struct Caso {
    int escola;
    int item;
    bool listado;
  } casos[] = {{61, 5, false}, {61, 7, true}, {61, 0, true}, {148, 5, true}, {1, 5, true}};
  for (const Caso& c : casos) {
    // A new Portal for each case keeps instalment 9 and the changed school code from reaching the
    // next one.
    Portal p;
    p.r.parcela({.id = 9, .parcela = "05", .item = c.item, .vencimento = "2025-04-10", .valor = "77.00",
                 .baixa = "2025-04-11"});
    // Makes item 7 the pre-enrolment fee, so at school 61 items 7 and 0 are listed and item 5 is
    // dropped, while 148 and 1 list item 5 too.
    p.escola.exec("update config set codigo = " + std::to_string(c.escola) + ", ic_prematricula = 7");
    const std::string t = p.declaracao(R"({"codigo":"101","ano":"2025"})");
    EXPECT_EQ(t.find("10/04/2025 77,00 11/04/2025 77,00") != std::string::npos, c.listado)
        << c.escola << " item " << c.item << "\n" << t;
  }
}

TEST(PortalDeclaracaoIR, AFailureIsAnswered400AndLogged) {
  Portal p;
  HttpResult res = p.escola.post("declaracaoIR", R"({"codigo":"1x","ano":"2025"})");
  EXPECT_EQ(res.status, 400);
  const std::string mensagem = "O valor \"1x\" da chave \"codigo\" não é um número inteiro";
  // The message holds quotation marks, which are escaped in the raw body, so it is compared after
  // parsing.
  EXPECT_EQ(json::parse(res.body).find("message")->asText(), mensagem);
  EXPECT_NE(p.escola.mo().logText().find("updatedeclaracaoIR [" + mensagem + "]"), std::string::npos);
}

TEST(PortalAnoIR, TheYearsWithPaymentsNewestFirst) {
  Portal p;
  HttpResult res = p.escola.post("anoIR", R"({"codigo":"101"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(portal::valores(portal::corpo(res), "ANO"), (std::vector<std::string>{"2025", "2024"}));
  // A student without payments gets a 404, not an empty list.
  EXPECT_EQ(p.escola.post("anoIR", R"({"codigo":"102"})").status, 404);
  EXPECT_EQ(p.escola.post("anoIR", R"({"outro":"101"})").status, 500) << "no failure answer of its own";
}

}  // namespace
