#include "slips/SlipDiscounts.h"

#include <algorithm>
#include <optional>
#include <string>

namespace apit8::slips {

TArrayOfCobrancaDesconto bankDiscounts(const TCobranca& c, const DiscountOrder& order) {
  const Day issued = c.Settings().today();
  auto leaveOut = [&](const TCobrancaDesconto& d, const std::string& why) {
    c.Settings().log(std::string(order.bank) + ": slip " + c.NNro() + " (" + c.SeuNumero() + "): the discount of " +
                     amount(d.Valor()) + " is left out: " + why);
  };

  TArrayOfCobrancaDesconto candidates;
  std::optional<TCobrancaDesconto> undated;
  for (std::size_t i = 1; i <= 3; ++i) {
    const TCobrancaDesconto d = c.Desconto(i);
    if (d.Valor().isZero()) continue;
    if (d.Valor().tenThousandths < 0) {
      leaveOut(d, "its amount is below zero");
      continue;
    }
    if (d.Data().serial != 0) {
      candidates.push_back(d);
    } else if (!undated) {
      // Without a last day a discount runs until the due date.
      undated.emplace(c.DtVenc(), d.Valor());
    } else {
      leaveOut(d, "it is a second discount without a date (the first one runs until the due date)");
    }
  }
  // The dated ones in the slip's order, then the undated one: on a day that two share, the first
  // of them stays.
  if (undated) candidates.push_back(*undated);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TCobrancaDesconto& a, const TCobrancaDesconto& b) { return a.Data() < b.Data(); });

  TArrayOfCobrancaDesconto out;
  for (const TCobrancaDesconto& d : candidates) {
    if (d.Data() < issued || (!order.mayEndOnIssueDay && d.Data() == issued))
      leaveOut(d, "its last day " + dottedDate(d.Data()) + (d.Data() < issued ? " is before" : " is") +
                      " the issue day " + dottedDate(issued));
    else if (!out.empty() && out.back().Data() == d.Data())
      leaveOut(d, "it ends on " + dottedDate(d.Data()) + ", the last day of another discount");
    else
      out.push_back(d);
  }
  return out;
}

}  // namespace apit8::slips
