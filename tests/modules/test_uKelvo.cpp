// The accounting export TKelvo through real HTTP on a fresh fixture database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enrolment/MOTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8::testing;
using apit8::testing::mo::EscolaMO;
namespace json = apit8::json;

namespace {

// Fills a fresh school with customers and titles through SQL, asks for the customer list over HTTP
// and checks both the raw body and the parsed records. A customer is listed once however many
// titles it has, and not at all without one. Both tests build their own EscolaMO, so no rows pass
// from one to the other.
HttpResult clientes(EscolaMO& escola) { return escola.call("GET", "/datasnap/rest/TKelvo/Clientes"); }

}  // namespace

TEST(TKelvo, ClientesGivesOneTypedRecordPerCustomerWithTitles) {
  EscolaMO escola;
  struct Caso {
    int codigo;
    std::string nome, doc;
    int titulos;
    std::string razao, pessoa;
  };
  // Customer 11 has two titles and still gives one record, while 14 has none and is left out:
  // three records for four customers. Fourteen bare digits give J; the punctuated number gives F,
  // as do the eleven digits of 13.
  const std::vector<Caso> casos{
      {11, "joão da conceição", "12345678000199", 2, "JOÃO DA CONCEIÇÃO", "J"},
      {12, "Empresa Pontuada", "12.345.678/0001-99", 1, "EMPRESA PONTUADA", "F"},
      {13, "Ana Lima", "12345678901", 1, "ANA LIMA", "F"},
      {14, "Sem Títulos", "12345678000199", 0, "", ""},
  };
  int titulo = 500;
  for (const Caso& c : casos) {
    escola.exec("insert into clientefornecedor (codigo, descricao, doc, cd) values (" + std::to_string(c.codigo) +
                ", '" + c.nome + "', '" + c.doc + "', 'C')");
    for (int i = 0; i < c.titulos; ++i)
      escola.exec("insert into titulo (codigo, clientefornecedor, valortitulo) values (" + std::to_string(++titulo) +
                  ", " + std::to_string(c.codigo) + ", 10)");
  }
  HttpResult r = clientes(escola);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  EXPECT_EQ(r.body.find("\xC3"), std::string::npos) << "written escaped: " << r.body;
  const json::Value lista = json::parse(r.body);
  ASSERT_EQ(lista.size(), 3u) << r.body;
  for (std::size_t i = 0; i < 3; ++i) {
    // Records are matched to the cases by position, so the reply has to come in the order 11, 12,
    // 13.
    const Caso& c = casos[i];
    const json::Value& o = lista[i];
    EXPECT_EQ(mo::chaves(json::writePlain(o)),
              (std::vector<std::string>{"cliente", "ramoAtividade", "razaoSocial", "pessoaFJ", "email", "padraoImposto",
                                        "codExtIntegracao"}));
    EXPECT_TRUE(o.find("cliente")->isNumber());
    EXPECT_EQ(o.find("cliente")->asText(), std::to_string(c.codigo));
    EXPECT_TRUE(o.find("codExtIntegracao")->isNumber());
    EXPECT_EQ(o.find("codExtIntegracao")->asText(), std::to_string(c.codigo));
    for (const char* k : {"ramoAtividade", "email", "padraoImposto"}) EXPECT_TRUE(o.find(k)->isNull()) << k;
    EXPECT_EQ(o.find("razaoSocial")->asText(), c.razao);
    EXPECT_EQ(o.find("pessoaFJ")->asText(), c.pessoa) << c.doc;
  }
}

TEST(TKelvo, ClientesWithoutTitlesIsAnEmptyList) {
  EscolaMO escola;
  escola.exec("insert into clientefornecedor (codigo, descricao, doc, cd) values (1, 'A', '1', 'C')");
  HttpResult r = clientes(escola);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]");
}
