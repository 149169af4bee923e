#include "shared/Relogio.h"

#include <atomic>
#include <cmath>

namespace apit8::relogio {

namespace {
// The pinned day as its serial number; NaN while nothing is pinned.
std::atomic<double> diaFixado{std::nan("")};
}  // namespace

format::TDateTime hoje() {
  const double dia = diaFixado.load(std::memory_order_relaxed);
  return std::isnan(dia) ? format::Today() : dia;
}

void fixarHoje(std::optional<format::TDateTime> dia) {
  diaFixado.store(dia ? std::trunc(*dia) : std::nan(""), std::memory_order_relaxed);
}

}  // namespace apit8::relogio
