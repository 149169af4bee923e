// The acceptance log and the submitted forms through apit8-host: a row created, refreshed by
// student, year and document or by its key, and listed; a form stored whole.
#include <gtest/gtest.h>

#include <regex>

#include "MOTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;

namespace {

json::Value corpo(const HttpResult& r) { return json::parse(r.body); }

// Used with regex_match, so the whole text must have this shape. It checks digits and separators
// only, not whether the date exists.
const std::regex kDataHora(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
// Compared as a vector with the keys of an answer, so a missing, added or reordered key fails the
// test.
const std::vector<std::string> kChavesDaLista = {"Id", "Codigo", "Ano", "Descricao", "RequestSignatureKey",
                                                 "DtCadastro", "DtAtualizacao", "Ip", "Sms"};

// The answer to a creation has the list's keys with JsonText at the end; the list itself leaves it
// out.
std::vector<std::string> comJsonText() {
  std::vector<std::string> c = kChavesDaLista;
  c.push_back("JsonText");
  return c;
}

}  // namespace

// The steps build on one another: the row created first is the one listed, refreshed, listed again
// and finally refused a refresh. Changing the student or the document name in one step would
// create a second row instead.
TEST(MOLogRematricula, ARowIsCreatedThenRefreshedAndListedWithoutItsJsonText) {
  EscolaMO escola;
  // Codigo is sent as a number here and as a string in the refresh below; both must lead to the
  // same row.
  HttpResult r = escola.post("logRematricula",
                             R"({"Codigo":101,"Descricao":"Contrato 2026","RequestSignatureKey":"rsk-1",)"
                             R"("Ip":"200.1.2.3","Sms":"71999990000","JsonText":"{\"aceite\":\"sim, é\"}"})");
  ASSERT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(chaves(r.body), comJsonText());
  json::Value criado = corpo(r);
  const std::string id = criado.find("Id")->asText();
  EXPECT_EQ(criado.find("Codigo")->asText(), "101");
  EXPECT_EQ(criado.find("Ano")->asText(), anoRematricula());
  EXPECT_EQ(criado.find("Descricao")->asText(), "Contrato 2026");
  EXPECT_EQ(criado.find("RequestSignatureKey")->asText(), "rsk-1");
  EXPECT_TRUE(std::regex_match(criado.find("DtCadastro")->asText(), kDataHora));
  EXPECT_EQ(criado.find("DtAtualizacao")->asText(), "1899-12-30 00:00:00");  // NULL in the row
  EXPECT_EQ(criado.find("Ip")->asText(), "200.1.2.3");
  EXPECT_EQ(criado.find("Sms")->asText(), "71999990000");
  // The value was sent as a JSON string with escaped quotes. One level of escaping is removed by
  // parsing, which leaves the inner JSON text as it was written.
  EXPECT_EQ(criado.find("JsonText")->asText(), R"({"aceite":"sim, é"})");
  // Every member is answered as a string, even Codigo, which was sent as a number.
  for (const json::Member& m : criado.members()) EXPECT_TRUE(m.value.isString()) << m.name;
  EXPECT_EQ(escola.scalar("select jsontext from logrematricula"), R"({"aceite":"sim, é"})");  // plain text
  EXPECT_EQ(escola.scalar("select coalesce(cast(dtatualizacao as varchar(30)), 'NULL') from logrematricula"), "NULL");

  // Listed: JsonText left out, a NULL DtAtualizacao as null.
  r = escola.post("buscaLogRematricula", R"({"codigo":"101"})");
  ASSERT_EQ(r.status, 200) << r.body;
  json::Value lista = corpo(r);
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(chaves(json::writePlain(lista[0])), kChavesDaLista);
  // The same NULL was answered as 1899-12-30 by the creation above, so a client sees two forms of
  // "never refreshed" depending on the operation.
  EXPECT_TRUE(lista[0].find("DtAtualizacao")->isNull());
  EXPECT_EQ(lista[0].find("Id")->asText(), id);

  // The same student, year and document again: the row is refreshed, none is added.
  r = escola.post("logRematricula", R"({"Codigo":"101","Descricao":"Contrato 2026","JsonText":"segunda"})");
  // The status tells the two outcomes apart: 201 with the row for a creation, 204 with an empty
  // body for a refresh.
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(escola.scalar("select count(*) from logrematricula"), "1");
  EXPECT_EQ(escola.scalar("select jsontext from logrematricula"), "segunda");
  lista = corpo(escola.post("buscaLogRematricula", R"({"codigo":101})"));
  ASSERT_EQ(lista.size(), 1u);
  // The refresh itself stamps the date, as the request sent none.
  EXPECT_TRUE(std::regex_match(lista[0].find("DtAtualizacao")->asText(), kDataHora)) << json::writePlain(lista);

  // A refresh needs its JSON text.
  r = escola.post("logRematricula", R"({"Codigo":"101","Descricao":"Contrato 2026"})");
  // JsonText is optional when a row is created but required once student, year and document match
  // an existing row. This same body would get 201 on an empty table.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(corpo(r).find("message")->asText(), "Chave \"JsonText\" não encontrada no registro");
  EXPECT_NE(escola.logText().find("Chave \"JsonText\" não encontrada no registro"), std::string::npos);
}

TEST(MOLogRematricula, ARefreshByKeyReadsNothingElse) {
  EscolaMO escola;
  const std::string id =
      corpo(escola.post("logRematricula", R"({"Codigo":"101","Descricao":"Termo"})")).find("Id")->asText();
  // The id is pasted in without quotes, so it travels as a JSON number. Codigo "x" and a list as
  // Descricao would be refused if they were read; the 204 shows that a body with Id skips them.
  const HttpResult r =
      escola.post("logRematricula", R"({"Id":)" + id + R"(,"Codigo":"x","Descricao":["y"],"JsonText":"z"})");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  // The date is stamped while jsontext stays NULL, so the "z" sent with the key was not stored.
  EXPECT_EQ(escola.scalar("select count(*) from logrematricula where dtatualizacao is not null and jsontext is null"),
            "1");
  EXPECT_EQ(escola.post("logRematricula", R"({"Id":"999"})").status, 204);  // no such row: nothing changes
}

TEST(MOLogRematricula, OptionalKeysAndTheRefreshDate) {
  EscolaMO escola;
  struct Case {
    const char* extra;  // members after Codigo and Descricao
    int status;
    // Its meaning follows status: for 201 it is the expected DtAtualizacao, for 400 the expected
    // message.
    const char* dtAtualizacao;  // as answered, or the message of the refusal
  };
  // A space or a T may separate date and time. The fraction and the Z are dropped without shifting
  // the hour, so 14:07:09.123Z stays 14:07:09. A date alone means midnight, and an empty text
  // counts as no date. 2024-02-30 has the right shape but is refused because no such day exists.
  const Case cases[] = {
      {"", 201, "1899-12-30 00:00:00"},
      {R"(,"DtAtualizacao":"2024-03-05 14:07:09")", 201, "2024-03-05 14:07:09"},
      {R"(,"DtAtualizacao":"2024-03-05T14:07:09.123Z")", 201, "2024-03-05 14:07:09"},
      {R"(,"DtAtualizacao":"2024-03-05")", 201, "2024-03-05 00:00:00"},
      {R"(,"DtAtualizacao":"")", 201, "1899-12-30 00:00:00"},
      {R"(,"DtAtualizacao":"05/03/2024 14:07:09")", 400,
       "O valor \"05/03/2024 14:07:09\" da chave \"DtAtualizacao\" não é uma data e hora (aaaa-mm-dd hh:nn:ss)"},
      {R"(,"DtAtualizacao":"2024-02-30")", 400,
       "O valor \"2024-02-30\" da chave \"DtAtualizacao\" não é uma data e hora (aaaa-mm-dd hh:nn:ss)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own document name, "Doc 1", "Doc 2" and so on. With a shared name the
    // second post would match the first row and be handled as a refresh, which needs JsonText,
    // instead of a creation. The lone quote closes the Descricao value before the extra members.
    const std::string body = R"({"Codigo":"101","Descricao":"Doc )" + std::to_string(++n) + "\"" + c.extra + "}";
    const HttpResult r = escola.post("logRematricula", body);
    ASSERT_EQ(r.status, c.status) << body << ": " << r.body;
    if (c.status == 201) {
      const json::Value v = corpo(r);
      EXPECT_EQ(v.find("DtAtualizacao")->asText(), c.dtAtualizacao) << body;
      // Absent optional keys are answered as empty strings, although the row holds NULL for them,
      // as the count after the loop confirms.
      for (const char* k : {"RequestSignatureKey", "Ip", "Sms", "JsonText"}) EXPECT_EQ(v.find(k)->asText(), "") << k;
    } else {
      EXPECT_EQ(corpo(r).find("message")->asText(), c.dtAtualizacao);
    }
  }
  // Five is the number of cases with status 201, so this also shows that the two refused dates
  // left no such row behind.
  EXPECT_EQ(escola.scalar("select count(*) from logrematricula where requestsignaturekey is null and ip is null "
                          "and sms is null and jsontext is null"),
            "5");

  // Values are read as text: a number as its literal, never trimmed.
  const json::Value v = corpo(escola.post(
      "logRematricula", R"({"Codigo":"101","Descricao":" Doc ","Ip":100.50,"Sms":true,"RequestSignatureKey":" k "})"));
  EXPECT_EQ(v.find("Descricao")->asText(), " Doc ");
  // The trailing zero survives, so the number is carried as its literal and not passed through a
  // floating-point value.
  EXPECT_EQ(v.find("Ip")->asText(), "100.50");
  EXPECT_EQ(v.find("Sms")->asText(), "true");
  EXPECT_EQ(v.find("RequestSignatureKey")->asText(), " k ");
}

TEST(MOLogRematricula, TheListHoldsTheStudentsRowsOfTheYear) {
  EscolaMO escola;
  // JsonText is a JSON object here, not a string; it must be stored as its compact JSON text.
  escola.post("logRematricula", R"({"Codigo":"101","Descricao":"A","JsonText":{"lista":[1,"ç"]}})");
  escola.post("logRematricula", R"({"Codigo":"101","Descricao":"B"})");
  escola.post("logRematricula", R"({"Codigo":"102","Descricao":"A"})");
  // Student 101 has two rows, and moving B to the year 2000 must hide it from the list. That is
  // why 101 expects one row below and not two.
  escola.exec("update logrematricula set ano = '2000' where descricao = 'B'");
  EXPECT_EQ(escola.scalar("select jsontext from logrematricula where descricao = 'A' and codigo = 101"),
            R"({"lista":[1,"ç"]})");

  struct Case {
    const char* body;
    std::size_t rows;
  };
  for (const Case& c : {Case{R"({"codigo":"101"})", 1}, Case{R"({"codigo":102})", 1}, Case{R"({"codigo":"103"})", 0}}) {
    const HttpResult r = escola.post("buscaLogRematricula", c.body);
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(corpo(r).size(), c.rows) << c.body << ": " << r.body;
  }
  // A student without rows gets an empty array with status 200, not an error or null.
  EXPECT_EQ(escola.post("buscaLogRematricula", R"({"codigo":"103"})").body, "[]");
}

// The form's accented key arrives as UTF-8 or as \u escapes; the body is stored whole, as plain
// JSON text.
TEST(MOLogRematricula, AFormIsStoredWholeAndAnsweredAsCreated) {
  EscolaMO escola;
  const char* corpos[] = {
      R"({"Nome completo do aluno":"JOÃO DA SILVA","Tipo de Fórmulário":"Saúde","alergia":"não","idade":7.50})",
      R"({"Nome completo do aluno":"JO\u00C3O DA SILVA","Tipo de F\u00f3rmul\u00e1rio":"Sa\u00fade","alergia":"n\u00e3o","idade":7.50})",
  };
  for (const char* body : corpos) {
    const HttpResult r = escola.post("Forms", body);
    ASSERT_EQ(r.status, 201) << body << ": " << r.body;
    EXPECT_EQ(chaves(r.body), (std::vector<std::string>{"Id", "Nome", "Ano", "Descricao", "DtCadastro", "JsonText"}));
    const json::Value v = corpo(r);
    EXPECT_EQ(v.find("Nome")->asText(), "JOÃO DA SILVA");
    EXPECT_EQ(v.find("Ano")->asText(), anoRematricula());
    EXPECT_EQ(v.find("Descricao")->asText(), "Saúde");
    EXPECT_TRUE(std::regex_match(v.find("DtCadastro")->asText(), kDataHora));
    // The expected text is the UTF-8 spelling for both bodies: escapes are resolved before
    // storing, while key order and the literal 7.50 are kept.
    const std::string jsonText =
        R"({"Nome completo do aluno":"JOÃO DA SILVA","Tipo de Fórmulário":"Saúde","alergia":"não","idade":7.50})";
    EXPECT_EQ(v.find("JsonText")->asText(), jsonText);
    EXPECT_EQ(escola.scalar("select jsontext from forms where id = " + v.find("Id")->asText()), jsonText);
  }
  // Two equal forms make two rows. Unlike the acceptance log, a repeated form does not refresh an
  // earlier one.
  EXPECT_EQ(escola.scalar("select count(distinct id) from forms"), "2");
}

// Eight first posts of one acceptance started together, through two hosts of one database: one
// row is made (one 201), the others wait for it and refresh it (204), with or without the
// student's row in the school database.
TEST(MOLogRematricula, EightFirstPostsOfOneAcceptanceAtOnceMakeOneRow) {
  // The hosts reach the database over TCP here, so without a Firebird server the test is skipped
  // and not failed.
  if (!servidorFirebird()) GTEST_SKIP() << db::testing::kNoFirebirdServer;
  constexpr int kPedidos = 8;
  EscolaMO escola({.segundoBanco = false, .road = db::testing::Road::Tcp});
  escola.aluno({.codigo = 101});
  struct Caso {
    const char* what;
    int codigo;
  };
  // Each case uses its own code, so the second starts without a row for it even though the first
  // case's row is still in the table.
  const Caso casos[] = {{"a student", 101}, {"a code without a student", 909}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.what);
    const std::string codigo = std::to_string(c.codigo);
    // Even requests go to the first host and odd ones to the second, four each. A lock held inside
    // one host would not be enough to pass; the single row has to hold across both.
    const ModuleHost* hosts[] = {&escola.host(), &escola.segundoHost()};
    // The lambda may run on several threads at once and captures by reference, so it only reads
    // hosts and codigo. Each request writes its own number, "aceite 0" to "aceite 7", into
    // JsonText.
    const std::vector<HttpResult> respostas = aoMesmoTempo(kPedidos, [&](int i) {
      return escola.call(*hosts[i % 2], "POST", "/datasnap/rest/TsmMO/logRematricula",
                         R"({"Codigo":)" + codigo + R"(,"Descricao":"Contrato","Ip":"200.1.2.3","JsonText":"aceite )" +
                             std::to_string(i) + R"("})");
    });
    int criadas = 0, renovadas = 0;
    for (const HttpResult& r : respostas) {
      if (r.status == 201) ++criadas;
      if (r.status == 204) ++renovadas;
      // Any other status, such as an error from a lost race, fails here with its body printed,
      // which the two counters alone would not show.
      EXPECT_TRUE(r.status == 201 || r.status == 204) << r.status << " " << r.body;
    }
    EXPECT_EQ(criadas, 1);
    EXPECT_EQ(renovadas, kPedidos - 1);
    EXPECT_EQ(escola.scalar("select count(*) from logrematricula where codigo = " + codigo), "1");
    // Which post writes last is not fixed, so only the common start of the text is checked, not
    // its number.
    EXPECT_EQ(escola.scalar("select count(*) from logrematricula where codigo = " + codigo +
                            " and jsontext starting with 'aceite '"),
              "1");
  }
}
