#include "shared/Relogio.h"

#include <atomic>
#include <cmath>

namespace apit8::relogio {

namespace {
// The pinned day as its serial number; NaN while nothing is pinned.
std::atomic<double> diaFixado{std::nan("")};
// The pinned moment; NaN while nothing is pinned.
std::atomic<double> momentoFixado{std::nan("")};
}  // namespace

format::TDateTime hoje() {
  const double momento = momentoFixado.load(std::memory_order_relaxed);
  if (!std::isnan(momento)) return std::trunc(momento);
  const double dia = diaFixado.load(std::memory_order_relaxed);
  return std::isnan(dia) ? format::Today() : dia;
}

format::TDateTime agora() {
  const double momento = momentoFixado.load(std::memory_order_relaxed);
  if (!std::isnan(momento)) return momento;
  const double dia = diaFixado.load(std::memory_order_relaxed);
  const format::TDateTime now = format::Now();
  return std::isnan(dia) ? now : dia + (now - std::trunc(now));
}

void fixarAgora(std::optional<format::TDateTime> momento) {
  momentoFixado.store(momento ? *momento : std::nan(""), std::memory_order_relaxed);
}

void fixarHoje(std::optional<format::TDateTime> dia) {
  diaFixado.store(dia ? std::trunc(*dia) : std::nan(""), std::memory_order_relaxed);
}

}  // namespace apit8::relogio
