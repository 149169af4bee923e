// What the per-school routing costs through apit8-host: POST /datasnap/rest/TJX/Aluno for one
// student with twelve instalments, on the embedded engine with the pool warm (the first posts
// are left out), once always to school 7 and once alternating schools 7 and 1234 (two
// databases, dados.ini read at every connect).
//
//   build/bench/modules/bench_jx_aluno [posts]     (default 300)
//
// Prints the median and the 90th percentile of each run in milliseconds, and their ratio. The
// goal: alternating costs within 1.5 times the single school.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/modules/JXTestSupport.h"
#include "../support/Timings.h"

using namespace apit8::testing;
using namespace apit8::testing::jx;

namespace {

double medir(Hospedagem& h, bool alternando, int posts) {
  const std::string escolas[] = {R"({"Escola":"7","Codigo":"101"})", R"({"Escola":"1234","Codigo":"101"})"};
  for (int i = 0; i < 20; ++i) {
    const HttpResult r = h.post("Aluno", escolas[i % 2]);
    if (r.status != 200) {
      std::fprintf(stderr, "bench: Aluno answered %d: %s\n", r.status, r.body.c_str());
      std::exit(1);
    }
  }
  apit8::bench::Timings tempos;
  tempos.reserve(static_cast<std::size_t>(posts));
  for (int i = 0; i < posts; ++i)
    tempos.measure("Aluno", [&] { return h.post("Aluno", escolas[alternando ? i % 2 : 0]); });
  std::printf("TJX/Aluno (%s): %d posts, median %.2f ms, p90 %.2f ms\n",
              alternando ? "alternating two schools" : "one school", posts, tempos.percentile(0.5),
              tempos.percentile(0.9));
  return tempos.percentile(0.5);
}

}  // namespace

int main(int argc, char** argv) {
  const int posts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  Hospedagem h;
  for (Banco banco : {Banco::Escola, Banco::Segundo}) {
    h.escola.aluno({.codigo = 101}, banco);
    for (int i = 1; i <= 12; ++i) {
      char parcela[4];
      std::snprintf(parcela, sizeof parcela, "%02d", i);
      h.escola.parcela({.aluno = 101, .parcela = parcela, .vencimento = mo::hojeMais(30 * i - 90)}, banco);
    }
  }
  const double uma = medir(h, false, posts);
  const double duas = medir(h, true, posts);
  std::printf("alternating / one school (medians): %.2f (goal: at most 1.50)\n", duas / uma);
  return 0;
}
