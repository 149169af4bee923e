// A server class that only the test module serves: it pins the day of the service's clock, so
// that the portal's answers that depend on today can be tested on fixed dates.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/format/FormatSettings.h"
#include "platform/rest/ServerClass.h"
#include "shared/Relogio.h"

namespace apit8 {

class TTesteRelogio : public rest::ServerModule {
 public:
  // GET Hoje/yyyy-mm-dd pins the day; GET Hoje/- gives the host's date back.
  std::string Hoje(std::string dia) {
    if (dia == "-") {
      relogio::fixarHoje(std::nullopt);
      return "-";
    }
    int a = 0, m = 0, d = 0;
    if (std::sscanf(dia.c_str(), "%4d-%2d-%2d", &a, &m, &d) != 3) throw std::invalid_argument("dia: " + dia);
    relogio::fixarHoje(format::EncodeDate(a, m, d));
    return format::FormatDateTime("yyyy-mm-dd", relogio::hoje());
  }
  // GET Agora/yyyy-mm-ddThh:nn:ss pins the moment; GET Agora/- gives the host's clock back.
  std::string Agora(std::string momento) {
    if (momento == "-") {
      relogio::fixarAgora(std::nullopt);
      return "-";
    }
    int a = 0, m = 0, d = 0, h = 0, n = 0, s = 0;
    if (std::sscanf(momento.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &a, &m, &d, &h, &n, &s) != 6)
      throw std::invalid_argument("momento: " + momento);
    relogio::fixarAgora(format::EncodeDate(a, m, d) + format::EncodeTime(h, n, s, 0));
    return format::FormatDateTime("yyyy-mm-dd hh:nn:ss", relogio::agora());
  }
};

void registerNurnetTestClasses(rest::Registry& registry) {
  rest::ServerClass c("TTesteRelogio");
  c.method("Hoje", &TTesteRelogio::Hoje, {"dia"});
  c.method("Agora", &TTesteRelogio::Agora, {"momento"});
  registry.add(std::move(c));
}

}  // namespace apit8
