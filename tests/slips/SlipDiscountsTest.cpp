// The discounts a bank receives of a slip: the slip's discounts in the banks' order, what is left
// out and its log line; and the banks' fakes refusing the discounts their banks refuse.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/Json.h"
#include "slips/SlipDiscounts.h"
#include "support/BankRules.h"

namespace apit8::slips {
namespace {

Day march(int day) { return Day::of(2025, 3, day); }
TCobrancaDesconto discount(Day day, std::int64_t cents) { return {day, Currency::fromCents(cents)}; }

// A slip due on 10 March, issued on 1 March, whose log lines are kept.
TCobranca slip(TArrayOfCobrancaDesconto discounts, std::shared_ptr<std::vector<std::string>> logged) {
  SlipSettings s;
  s.now = [] { return format::EncodeDate(2025, 3, 1) + 0.75; };
  s.log = [logged](const std::string& line) { logged->push_back(line); };
  TCobranca c(std::move(s));
  c.setNNro("000000123456");
  c.setSeuNumero("98765");
  c.setDtVenc(march(10));
  c.setDesconto(std::move(discounts));
  return c;
}

TEST(BankDiscounts, TheSlipsDiscountsGoInTheOrderOfTheirDaysAndWhatHasNoPlaceIsLoggedAndLeftOut) {
  const std::string leftOut = "Bradesco: slip 000000123456 (98765): the discount of ";
  struct Case {
    const char* name;
    TArrayOfCobrancaDesconto slip;
    bool mayEndOnIssueDay;
    TArrayOfCobrancaDesconto sent;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases{
      {"none", {}, true, {}, {}},
      {"three of zero", {{}, {}, {}}, true, {}, {}},
      {"one with its day", {discount(march(5), 1000)}, true, {discount(march(5), 1000)}, {}},
      {"one without a day runs until the due date", {discount(Day{}, 1000)}, true, {discount(march(10), 1000)}, {}},
      {"the second and third only: the first and second",
       {{}, discount(march(5), 1000), discount(march(8), 500)},
       true,
       {discount(march(5), 1000), discount(march(8), 500)},
       {}},
      {"three out of order: in order",
       {discount(march(8), 500), discount(march(10), 250), discount(march(5), 1000)},
       true,
       {discount(march(5), 1000), discount(march(8), 500), discount(march(10), 250)},
       {}},
      {"two on one day: the first stays",
       {discount(march(5), 1000), discount(march(5), 500)},
       true,
       {discount(march(5), 1000)},
       {leftOut + "5.00 is left out: it ends on 05.03.2025, the last day of another discount"}},
      {"a dated one on the due date stays before an undated one",
       {discount(Day{}, 1000), discount(march(10), 500)},
       true,
       {discount(march(10), 500)},
       {leftOut + "10.00 is left out: it ends on 10.03.2025, the last day of another discount"}},
      {"a second without a day",
       {discount(Day{}, 1000), discount(march(5), 300), discount(Day{}, 500)},
       true,
       {discount(march(5), 300), discount(march(10), 1000)},
       {leftOut + "5.00 is left out: it is a second discount without a date (the first one runs until the due date)"}},
      {"one whose day has passed",
       {discount(Day::of(2025, 2, 28), 1000), discount(march(5), 500)},
       true,
       {discount(march(5), 500)},
       {leftOut + "10.00 is left out: its last day 28.02.2025 is before the issue day 01.03.2025"}},
      {"one ending on the issue day, where the bank takes it",
       {discount(march(1), 1000)},
       true,
       {discount(march(1), 1000)},
       {}},
      {"one ending on the issue day, where the bank takes only a later day",
       {discount(march(1), 1000)},
       false,
       {},
       {leftOut + "10.00 is left out: its last day 01.03.2025 is the issue day 01.03.2025"}},
      {"one below zero",
       {discount(march(5), -100)},
       true,
       {},
       {leftOut + "-1.00 is left out: its amount is below zero"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto logged = std::make_shared<std::vector<std::string>>();
    const TArrayOfCobrancaDesconto sent =
        bankDiscounts(slip(k.slip, logged), {.bank = "Bradesco", .mayEndOnIssueDay = k.mayEndOnIssueDay});
    ASSERT_EQ(sent.size(), k.sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].Data(), k.sent[i].Data()) << i;
      EXPECT_EQ(sent[i].Valor(), k.sent[i].Valor()) << i;
    }
    EXPECT_EQ(*logged, k.logged);
  }
}

// The problems a fake found that concern the discounts.
std::vector<std::string> ofDiscounts(const std::vector<std::string>& problems) {
  std::vector<std::string> out;
  for (const std::string& p : problems)
    if (p.find("esc") != std::string::npos || p.find("ESC") != std::string::npos) out.push_back(p);
  return out;
}

// "" expects no problem of the discounts; any other text one problem holding it.
void expectProblem(const std::vector<std::string>& problems, const std::string& holding) {
  const std::vector<std::string> found = ofDiscounts(problems);
  if (holding.empty()) {
    EXPECT_EQ(found, std::vector<std::string>{});
    return;
  }
  ASSERT_EQ(found.size(), 1u) << test::banks::joined(found);
  EXPECT_NE(found[0].find(holding), std::string::npos) << found[0];
}

TEST(BankRules, TheFakesRefuseTheDiscountsTheirBanksRefuse) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Banco do Brasil: each discount object as its dataExpiracao and valor; "" leaves it out.
  auto bb = [](const std::string& tipo, const Pairs& discounts) {
    json::Value body = json::Value::object();
    body.add("dataEmissao", "01.03.2025");
    const char* names[] = {"desconto", "segundoDesconto", "terceiroDesconto"};
    for (std::size_t i = 0; i < discounts.size(); ++i) {
      if (discounts[i].second.empty()) continue;
      json::Value o = json::Value::object();
      if (i == 0) o.add("tipo", tipo);
      o.add("dataExpiracao", discounts[i].first);
      o.add("porcentagem", "0.00");
      o.add("valor", discounts[i].second);
      body.add(names[i], std::move(o));
    }
    if (discounts.empty() || discounts[0].second.empty()) {
      json::Value none = json::Value::object();
      none.add("tipo", "0");
      body.add("desconto", std::move(none));
    }
    return test::banks::bbProblems(body);
  };
  struct Case {
    const char* name;
    std::vector<std::string> problems;
    std::string holding;
  };
  const std::vector<Case> bbCases{
      {"three in order", bb("1", {{"05.03.2025", "1.00"}, {"08.03.2025", "1.00"}, {"10.03.2025", "1.00"}}), ""},
      {"none", bb("0", {}), ""},
      {"one without a date", bb("1", {{"", "1.00"}}), "desconto.dataExpiracao '' is no date"},
      {"the zero date", bb("1", {{"30.12.1899", "1.00"}}), "is no date"},
      {"before the issue day", bb("1", {{"28.02.2025", "1.00"}}), "desconto.dataExpiracao before dataEmissao"},
      {"a second without a first", bb("0", {{"", ""}, {"08.03.2025", "1.00"}}), "segundoDesconto without a desconto"},
      {"a third without a second", bb("1", {{"05.03.2025", "1.00"}, {"", ""}, {"08.03.2025", "1.00"}}),
       "terceiroDesconto without a segundoDesconto"},
      {"dates going back", bb("1", {{"10.03.2025", "1.00"}, {"08.03.2025", "1.00"}}), "not after"},
      {"equal dates", bb("1", {{"08.03.2025", "1.00"}, {"08.03.2025", "1.00"}}), "not after"},
  };
  for (const Case& k : bbCases) {
    SCOPED_TRACE(std::string("Banco do Brasil: ") + k.name);
    expectProblem(k.problems, k.holding);
  }

  // Bradesco: vlDescontoN and dataLimiteDescontoN; the places not given go as none.
  auto bradesco = [](const Pairs& discounts) {
    json::Value data = json::Value::object();
    data.add("dtEmissaoTitulo", "01.03.2025");
    data.add("dtVencimentoTitulo", "10.03.2025");
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i + 1);
      const bool given = i < discounts.size();
      data.add("percentualDesconto" + n, "0");
      data.add("vlDesconto" + n, given ? discounts[i].second : "0");
      data.add("dataLimiteDesconto" + n, given ? discounts[i].first : "");
    }
    return test::banks::bradescoProblems(data);
  };
  const std::vector<Case> bradescoCases{
      {"three in order", bradesco({{"05.03.2025", "100"}, {"08.03.2025", "100"}, {"10.03.2025", "100"}}), ""},
      {"none", bradesco({}), ""},
      {"one without a date", bradesco({{"", "100"}}), "28: "},
      {"a date without an amount", bradesco({{"05.03.2025", "0"}}), "28: "},
      {"the zero date", bradesco({{"30.12.1899", "100"}}), "53: "},
      {"on the issue day", bradesco({{"01.03.2025", "100"}}), "31: "},
      {"after the due date", bradesco({{"11.03.2025", "100"}}), "32: "},
      {"a second without a first", bradesco({{"", "0"}, {"08.03.2025", "100"}}), "vlDesconto2 without vlDesconto1"},
      {"equal dates", bradesco({{"08.03.2025", "100"}, {"08.03.2025", "100"}}), "64: "},
      {"dates going back", bradesco({{"08.03.2025", "100"}, {"05.03.2025", "100"}}), "82: "},
  };
  for (const Case& k : bradescoCases) {
    SCOPED_TRACE(std::string("Bradesco: ") + k.name);
    expectProblem(k.problems, k.holding);
  }

  // Santander: the ticket entries of the discounts, given as they are (a key without a value
  // when the value is "-").
  auto santander = [](const std::string& tipo, const Pairs& entries) {
    test::banks::Entries all{{"TITULO.DT-EMISSAO", "01032025"}, {"TITULO.TP-DESC", tipo}};
    for (const auto& [key, value] : entries) all.emplace_back(key, value);
    all.emplace_back("TITULO.QT-DIAS-MULTA", "0");
    all.emplace_back("TITULO.PC-MULTA", "000");
    return test::banks::santanderTicketProblems(all);
  };
  const std::vector<Case> santanderCases{
      {"three in order",
       santander("1", {{"TITULO.VL-DESC", "100"},
                       {"TITULO.DT-LIMI-DESC", "05032025"},
                       {"TITULO.VL-DESC2", "100"},
                       {"TITULO.DT-LIMI-DESC2", "08032025"},
                       {"TITULO.VL-DESC3", "100"},
                       {"TITULO.DT-LIMI-DESC3", "10032025"}}),
       ""},
      {"none", santander("0", {}), ""},
      {"one without a date", santander("1", {{"TITULO.VL-DESC", "100"}}), "00433"},
      {"the zero date", santander("1", {{"TITULO.VL-DESC", "100"}, {"TITULO.DT-LIMI-DESC", "30121899"}}), "00433"},
      {"before the issue day", santander("1", {{"TITULO.VL-DESC", "100"}, {"TITULO.DT-LIMI-DESC", "28022025"}}),
       "before TITULO.DT-EMISSAO"},
      {"a second without a first", santander("1", {{"TITULO.VL-DESC2", "100"}, {"TITULO.DT-LIMI-DESC2", "08032025"}}),
       "TITULO.VL-DESC2 without the discount before it"},
      {"dates going back",
       santander("1", {{"TITULO.VL-DESC", "100"},
                       {"TITULO.DT-LIMI-DESC", "08032025"},
                       {"TITULO.VL-DESC2", "100"},
                       {"TITULO.DT-LIMI-DESC2", "05032025"}}),
       "before the date of the discount before it"},
  };
  for (const Case& k : santanderCases) {
    SCOPED_TRACE(std::string("Santander: ") + k.name);
    expectProblem(k.problems, k.holding);
  }
}

}  // namespace
}  // namespace apit8::slips
