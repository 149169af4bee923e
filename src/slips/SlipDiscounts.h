// The discounts of a slip as a bank takes them: each with its amount and its last day, in
// increasing order of days, numbered from the first without a gap. Every bank's registration
// sends this list and nothing else of the slip's discounts.
#pragma once

#include <string_view>

#include "slips/uCobranca.h"

namespace apit8::slips {

struct DiscountOrder {
  std::string_view bank;  // the bank's name, for the log
  // Whether a discount may end on the issue day (Bradesco takes only a later day).
  bool mayEndOnIssueDay = true;
};

// The slip's discounts with an amount above zero, in increasing order of their last days. A
// discount without a day runs until the due date. One that the bank's order has no place for is
// left out and logged with the slip's number, its amount and why: a second one without a day, one
// ending on the same day as another (the one before it in the slip stays, a dated one before the
// undated one), one whose last day has passed on the issue day, one below zero. The slip is sent
// without it.
TArrayOfCobrancaDesconto bankDiscounts(const TCobranca& c, const DiscountOrder& order);

}  // namespace apit8::slips
