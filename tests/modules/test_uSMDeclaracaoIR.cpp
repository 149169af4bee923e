// The income-tax payment statement of TSM through apit8-host and the fixture database, read back
// with pdftotext.
#include <gtest/gtest.h>

#include <string>

#include "DeclaracaoIRTestSupport.h"
#include "SMTestSupport.h"
#include "platform/format/FormatSettings.h"
#include "platform/json/Json.h"
#include "shared/uDeclaracaoIR.h"

using namespace apit8::testing;
using apit8::testing::sm::EscolaSM;
namespace json = apit8::json;
namespace format = apit8::format;

namespace {

const std::string kTexto =
    "Declaro para os devidos fins, que JOSÉ PEREIRA, CPF: 111.222.333-44, responsável por JOÃO PEREIRA, aluno "
    "desse estabelecimento de ensino do 5º ANO(2025), matricula 101, no(s) ano(s) letivo(s) de 2025, efetuou o "
    "pagamento das seguintes parcelas:";

struct Escola {
  Escola() { r.padrao(); }
  // The statement's text, after checking that it is answered as a Base64 PDF with the code sent.
  std::string declaracao(const std::string& corpo, const std::string& codigo = "101") {
    HttpResult res = escola.post("IR", corpo);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.header("Content-Type").value_or(""), "application/json; charset=utf-8");
    json::Value o = json::parse(res.body);
    EXPECT_EQ(mo::chaves(res.body), (std::vector<std::string>{"codigo", "dados"}));
    EXPECT_EQ(o.find("codigo")->asText(), codigo);
    const std::string pdf = apit8::format::Base64Decode(o.find("dados")->asText());
    EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    return declaracao::textoDoPdf(pdf);
  }
  static std::size_t vezes(const std::string& texto, const std::string& parte) {
    std::size_t n = 0;
    for (std::size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
    return n;
  }

  EscolaSM escola;
  declaracao::Registros r{[this](const std::string& sql) { escola.exec(sql); }};
};

TEST(DeclaracaoIR, ListsTheInstalmentsPaidInTheYearWithTheirSum) {
  Escola e;
  const std::string t = e.declaracao(R"({"codigo":101,"ano":"2025"})");
  const std::string rodape = apit8::declaracaoIR::rodape("SALVADOR", format::Today());
  for (const std::string& parte :
       {std::string("COLÉGIO MODELO LTDA"), std::string("Rua das Flores, 10, BARRA"),
        std::string("CNPJ: 12.345.678/0001-90"), std::string("SALVADOR - BA"), std::string("CEP: 40140-000"),
        std::string("DECLARAÇÃO ") + kTexto, std::string("VENCIMENTO VALOR PARCELA PAGO EM VALOR PAGO"),
        std::string("10/01/2025 1.250,00 08/01/2025 1.250,00"),
        std::string("10/02/2025 1.234,56 09/02/2025 1.234,56 2.484,56"), rodape})
    EXPECT_NE(t.find(parte), std::string::npos) << parte << "\n" << t;
  EXPECT_EQ(t.find("999,99"), std::string::npos) << "an open instalment";
  EXPECT_EQ(t.find("800,00"), std::string::npos) << "paid in another year";
}

TEST(DeclaracaoIR, AYearWithoutPaymentsIsADocumentWithoutStatement) {
  Escola e;
  const std::string t = e.declaracao(R"({"codigo":"101","ano":"2020"})");
  EXPECT_EQ(t.find("Declaro"), std::string::npos) << t;
}

TEST(DeclaracaoIR, AtSchool148OnlyTuitionCounts) {
  struct Caso {
    int escola;
    bool outroItem;  // whether the instalment of item 5 is listed
  } casos[] = {{1, true}, {61, true}, {148, false}};
  for (const Caso& c : casos) {
    Escola e;
    e.r.parcela({.id = 9, .parcela = "01", .item = 5, .vencimento = "2025-04-10", .valor = "77.00",
                 .baixa = "2025-04-11"});
    e.escola.exec("update config set codigo = " + std::to_string(c.escola));
    const std::string t = e.declaracao(R"({"codigo":"101","ano":"2025"})");
    EXPECT_EQ(t.find("10/04/2025 77,00 11/04/2025 77,00") != std::string::npos, c.outroItem) << c.escola << "\n" << t;
    EXPECT_NE(t.find(c.outroItem ? "2.561,56" : "2.484,56"), std::string::npos) << c.escola << "\n" << t;
  }
}

TEST(DeclaracaoIR, WithoutClientType1EveryYearRecordIsAStudentRow) {
  struct Caso {
    const char* valor;
    std::size_t linhas;
  } casos[] = {{"1", 1}, {"0", 2}};
  for (const Caso& c : casos) {
    Escola e;
    e.r.curso({.id = 2, .codigo = "4ANO", .descricao = "4º ANO"});
    e.r.letivo(101, "2024", 2);
    e.escola.exec(std::string("update conf set valor = '") + c.valor + "' where id = 1");
    const std::string t = e.declaracao(R"({"codigo":"101","ano":"2025"})");
    // One school company: its heading (with the first row's text) once, the instalments per row.
    EXPECT_EQ(Escola::vezes(t, "Declaro para os devidos fins"), 1u) << c.valor << "\n" << t;
    EXPECT_EQ(Escola::vezes(t, "10/02/2025 1.234,56 09/02/2025 1.234,56 2.484,56"), c.linhas) << c.valor << "\n" << t;
  }
}

TEST(DeclaracaoIR, BadRequestsAreAnswered400AndLogged) {
  struct Caso {
    const char* corpo;
    const char* mensagem;
  } casos[] = {
      {R"({"codigo":"abc","ano":"2025"})", "O valor \"abc\" da chave \"codigo\" não é um número inteiro"},
      {R"({"codigo":"101","ano":"2025x"})", "O valor \"2025x\" da chave \"ano\" não é um número inteiro"},
      {R"({"ano":"2025"})", "Chave \"codigo\" não encontrada no registro"},
      {R"({"codigo":"101"})", "Chave \"ano\" não encontrada no registro"},
  };
  Escola e;
  for (const Caso& c : casos) {
    HttpResult res = e.escola.post("IR", c.corpo);
    EXPECT_EQ(res.status, 400) << c.corpo;
    EXPECT_EQ(json::parse(res.body).find("message")->asText(), c.mensagem) << res.body;
    EXPECT_NE(e.escola.logText().find(std::string("updatedeclaracaoIR [") + c.mensagem + "]"), std::string::npos)
        << e.escola.logText();
  }
}

}  // namespace
