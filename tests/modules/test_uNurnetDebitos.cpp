// Debts and the renewal state on the portal through apit8-host, on a pinned day: open
// instalments, the overdue ones of the three schools with their corrected values summed in fixed
// point, and the renewal window.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NurnetTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::portal;

namespace {

// Pins the day, fills a fresh school with instalments and reads the portal's answers about debts
// and renewal. Due dates are counted from the pinned day by dia, so kHoje and the date written
// inside dia have to stay equal; changing one alone shifts the delays the cases rely on. Rows go
// in before hoje is called and the question is asked. Some replies are compared as raw text, which
// also fixes their key order and escaping.
constexpr const char* kHoje = "2026-06-30";

// The pinned day plus `dias`, as "yyyy-mm-dd".
std::string dia(int dias) {
  using namespace std::chrono;
  // Days are added on sys_days, a plain count of days, and the sum is turned back into a calendar
  // date, which carries over month ends: dia(-45) is 2026-05-16 and dia(40) is 2026-08-09.
  const year_month_day d{sys_days{year{2026} / June / 30} + days{dias}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

// A school whose student 101 is enrolled, with the item of consumption of the fees and no
// interest or fine unless a test sets them.
void escolaDosDebitos(EscolaPortal& e) {
  e.curso({});
  e.aluno({.codigo = 101});
  e.matricula({.aluno = 101});
  e.exec("insert into alunoconsumo (codigo, descricao) values (0, 'mensalidade')");
  // With both rates at zero, a late instalment grows by nothing on its own. A test that wants a
  // fine has to set it after this call, or this update wipes it out.
  e.exec("update empresa set jurosaodia = 0, multa = 0");
}

// An environment variable set for one test (deploy.ini's [Portal] FimDaRenovacao).
struct Variavel {
  // The name is kept as a pointer, so it must outlive the object, as a literal does. The
  // destructor removes the variable and does not bring back an earlier value.
  Variavel(const char* nome, const char* valor) : nome(nome) { ::setenv(nome, valor, 1); }
  ~Variavel() { ::unsetenv(nome); }
  const char* nome;
};

}  // namespace

TEST(NurnetDebitos, TemDebitoCountsEveryUnpaidInstalmentDueOrNot) {
  EscolaPortal escola;
  escolaDosDebitos(escola);
  // Due on 2026-08-09, so not yet late, and still an S. The only instalment of 102 is paid and 103
  // has none, which both give N.
  escola.parcela({.aluno = 101, .vencimento = dia(40)});
  escola.parcela({.aluno = 102, .vencimento = dia(-40), .baixa = dia(-41)});
  escola.hoje(kHoje);
  struct Caso {
    const char* codigo;
    int status;
    std::string corpo;
  };
  const Caso casos[] = {
      {"101", 200, R"([{"retorno":"S"}])"},
      {"102", 200, R"([{"retorno":"N"}])"},
      {"103", 200, R"([{"retorno":"N"}])"},
      {"abc", 400, R"({"message":"O valor \"abc\" da chave \"codigo\" não é um número inteiro"})"},
  };
  for (const Caso& c : casos) {
    const HttpResult r = escola.get(std::string("temDebito/") + c.codigo);
    EXPECT_EQ(r.status, c.status) << c.codigo;
    EXPECT_EQ(r.body, c.corpo) << c.codigo;
  }
}

TEST(NurnetDebitos, EachSchoolListsWhatIsOverdueByItsOwnNumberOfDays) {
  EscolaPortal escola;
  escolaDosDebitos(escola);
  // Each instalment is named after its days of delay, so the limits can be read straight from the
  // reply: 29 and 30 lie either side of the limit of school 21, 59 and 60 either side of that of
  // school 148.
  for (int atraso : {1, 29, 30, 59, 60})
    escola.parcela({.aluno = 101, .parcela = std::to_string(atraso), .vencimento = dia(-atraso), .valor = "100.00"});
  escola.parcela({.aluno = 101, .parcela = "P", .vencimento = dia(-90), .baixa = dia(-80)});  // paid
  escola.parcela({.aluno = 101, .parcela = "B", .vencimento = dia(-90), .bolsa = "100"});     // full scholarship
  escola.parcela({.aluno = 101, .parcela = "Z", .vencimento = dia(-90), .valor = "0"});       // no value
  escola.parcela({.aluno = 101, .parcela = "F", .vencimento = dia(0)});                       // due today
  struct Caso {
    int escola;
    std::vector<std::string> parcelas;  // oldest first; none: 404
  };
  // School 174 lists from the first day of delay, 21 from 30 days and 148 from 60. School 1 lists
  // nothing, even at 60 days, and an empty result is a 404 rather than an empty list.
  const Caso casos[] = {
      {174, {"60/2026", "59/2026", "30/2026", "29/2026", "1/2026"}},
      {21, {"60/2026", "59/2026", "30/2026"}},
      {148, {"60/2026"}},
      {1, {}},
  };
  for (const Caso& c : casos) {
    escola.codigoDaEscola(c.escola);
    escola.hoje(kHoje);
    const HttpResult r = escola.get("debitoaluno/101");
    if (c.parcelas.empty()) {
      EXPECT_EQ(r.status, 404) << c.escola << ": " << r.body;
      continue;
    }
    ASSERT_EQ(r.status, 200) << c.escola << ": " << r.body;
    const json::Value v = corpo(r);
    EXPECT_EQ(valores(*v.find("data"), "ParcelaAno"), c.parcelas) << c.escola;
    EXPECT_TRUE(v.find("totalCount")->isNumber());
    EXPECT_EQ(v.find("totalCount")->asText(), std::to_string(c.parcelas.size()));
  }
  // A code that is no whole number is the REST layer's.
  EXPECT_EQ(escola.get("debitoaluno/abc").status, 500);
}

TEST(NurnetDebitos, TheEntriesInTheirKeyOrderAndTheTotalSummedBeforeItIsRounded) {
  EscolaPortal escola;
  escolaDosDebitos(escola);
  escola.codigoDaEscola(21);
  // Two instalments of 99,995 each once the discount still granted is taken off: 100,00 each
  // when written, 199,99 together.
  const int a = escola.parcela({.aluno = 101, .parcela = "01", .vencimento = dia(-45), .valor = "100.00"});
  // The id returned by parcela links the rows below to their instalment and comes back as
  // IdFinanceiro, written as text.
  const int b = escola.parcela({.aluno = 101, .parcela = "02", .vencimento = dia(-35), .valor = "100.00"});
  // Rounding each value before adding would give 200,00 as the total instead of 199,99.
  escola.exec("insert into fx_desconto (id_financeiro, valor) values (" + std::to_string(a) + ", 0.005)");
  escola.exec("insert into fx_desconto (id_financeiro, valor) values (" + std::to_string(b) + ", 0.005)");
  // A text of its own replaces the item's description and comes back trimmed and in capitals; the
  // first instalment has none and keeps MENSALIDADE.
  escola.exec("update financeiro set icdescricaoaux = '  taxa extra ' where id_financeiro = " + std::to_string(b));
  escola.hoje(kHoje);
  HttpResult r = escola.get("debitoaluno/101");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  const std::string ida = std::to_string(a), idb = std::to_string(b);
  EXPECT_EQ(
      r.body,
      R"({"totalCount":2,"totalCorrigido":"199,99","data":[)"
      R"({"ParcelaAno":"01\/2026","DtVencimento":"16\/05\/2026","DIC":"MENSALIDADE","ValTitulo":"100,00","ValCorrigido":"100,00","IdFinanceiro":")" +
          ida +
          R"("},)"
          R"({"ParcelaAno":"02\/2026","DtVencimento":"26\/05\/2026","DIC":"TAXA EXTRA","ValTitulo":"100,00","ValCorrigido":"100,00","IdFinanceiro":")" +
          idb + R"("}]})");
}

TEST(NurnetDebitos, TheFineIsOnTheValueLessTheSlipsRebateAndThousandsAreGrouped) {
  EscolaPortal escola;
  escolaDosDebitos(escola);
  escola.codigoDaEscola(174);
  // Has to follow escolaDosDebitos, which sets the fine to 0. Interest stays at 0, so the ten days
  // of delay add nothing by themselves.
  escola.exec("update empresa set multa = 2");
  const int id = escola.parcela({.aluno = 101, .vencimento = dia(-10), .valor = "1250.00"});
  // The slip of the instalment has a rebate of 250: the 2% fine is on 1.000,00.
  escola.exec("insert into fx_ecobranca (seunumero, idfinanceiro, dtvencimento, abatimento) values (1, " +
              std::to_string(id) + ", '" + dia(-10) + "', 250)");
  escola.hoje(kHoje);
  const HttpResult r = escola.get("debitoaluno/101");
  ASSERT_EQ(r.status, 200) << r.body;
  const json::Value v = corpo(r);
  // 1250 - 250 = 1000, 2% of that is 20, and 1250 + 20 = 1270: the rebate lowers the base of the
  // fine but is not taken off the value the fine is added to.
  EXPECT_EQ(valores(*v.find("data"), "ValTitulo"), std::vector<std::string>{"1.250,00"});
  EXPECT_EQ(valores(*v.find("data"), "ValCorrigido"), std::vector<std::string>{"1.270,00"});
  EXPECT_EQ(v.find("totalCorrigido")->asText(), "1.270,00");
}

TEST(NurnetRenovacao, RenewAndDelayUnderAPinnedClock) {
  EscolaPortal escola;
  escolaDosDebitos(escola);
  escola.contratante({.pessoa = 501, .aluno = 101, .email = "maria@familia.example"});
  // The two stages come back apart, 1 as ETAPA and 3 as TETAPA.
  escola.exec("insert into cursorenovacao (id_curso, etapa) values (1, 1)");
  escola.exec("insert into cursorenovacao (id_curso, etapa) values (1, 3)");
  escola.exec("insert into documento (codigo, descricao) values (1, 'RG')");
  escola.exec("insert into documento (codigo, descricao) values (2, 'CPF')");
  // Both documents are tied to the student and come back in one field as CPF,RG, which is not the
  // order they were inserted in.
  escola.exec("insert into alunodocumento (matricula, documento) values (101, 1)");
  escola.exec("insert into alunodocumento (matricula, documento) values (101, 2)");
  escola.parcela({.aluno = 101, .vencimento = dia(-1)});
  // This row supplies what the renewal procedure returns for the student; rdata is the date from
  // which ATRASO is counted.
  escola.exec("insert into fx_sprenovado (codigo, rdata, rretorno) values (101, '2026-05-20', 0)");

  escola.hoje(kHoje);
  HttpResult r = escola.get("temRenovacao/101");
  ASSERT_EQ(r.status, 200) << r.body;
  // From 2026-05-20 to 2026-06-30 there are 11 days left in May and 30 in June, hence the delay of
  // 41.
  EXPECT_EQ(r.body,
            R"([{"DTRENOVACAO":"2026-05-20","RENOVAR":"S","RENOVADO":"N","ETAPA":"1","DTRENOVACAO_1":"",)"
            R"("TETAPA":"3","DOCPENDENTE":"CPF,RG","TEMDEBITO":"S","EMAIL":"maria@familia.example","ATRASO":"41"}])");

  struct Caso {
    const char* que;
    const char* hoje;
    const char* renovar;
    const char* atraso;
  };
  // The window opens on the first of the renewal's month, before the renewal date itself, and its
  // last day still counts. Ahead of 2026-05-20 the delay is held at 0 and does not go negative;
  // past the window's end it goes on growing, from 1686 to 1687.
  const Caso casos[] = {
      {"before the month of the renewal", "2026-04-30", "N", "0"},
      {"the first day of its month", "2026-05-01", "S", "0"},
      {"the last day of the window", "2030-12-31", "S", "1686"},
      {"past the window's end", "2031-01-01", "N", "1687"},
  };
  for (const Caso& c : casos) {
    escola.hoje(c.hoje);
    const json::Value v = corpo(escola.get("temRenovacao/101"))[0];
    EXPECT_EQ(v.find("RENOVAR")->asText(), c.renovar) << c.que;
    EXPECT_EQ(v.find("ATRASO")->asText(), c.atraso) << c.que;
  }

  {
    // The window's end as deploy.ini sets it.
    Variavel fim("APIT8_PORTAL_FIMDARENOVACAO", "2026-06-15");
    // The variable is set before the restart so that the host comes up with the new end. The 15th
    // is then still inside the window and the 16th is not.
    escola.reiniciar();
    escola.hoje("2026-06-15");
    EXPECT_EQ(corpo(escola.get("temRenovacao/101"))[0].find("RENOVAR")->asText(), "S");
    escola.hoje("2026-06-16");
    EXPECT_EQ(corpo(escola.get("temRenovacao/101"))[0].find("RENOVAR")->asText(), "N");
  }
  // The variable went away with the block above, so this restart brings back the default end, and
  // the N expected below does not come from the shortened window.
  escola.reiniciar();

  // Once renewed: nothing to renew.
  escola.exec("update fx_sprenovado set rdtrenovacao = '2026-06-01', retapa = 2 where codigo = 101");
  r = escola.get("temRenovacao/101");
  // Only the renewal date and the stage were updated; rretorno is still 0, and yet RENOVADO turns
  // to S. ETAPA now shows the 2 of the renewal row instead of the course's 1.
  const json::Value v = corpo(r)[0];
  EXPECT_EQ(v.find("RENOVAR")->asText(), "N");
  EXPECT_EQ(v.find("RENOVADO")->asText(), "S");
  EXPECT_EQ(v.find("ETAPA")->asText(), "2");
  EXPECT_EQ(v.find("DTRENOVACAO_1")->asText(), "2026-06-01");

  // No enrolment: 404; a code that is no number: the runner's error envelope.
  EXPECT_EQ(escola.get("temRenovacao/555").status, 404);
  r = escola.get("temRenovacao/abc");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find(R"([{"error":)"), std::string::npos) << r.body;
}
