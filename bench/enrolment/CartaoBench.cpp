// What the claim costs a card charge: POST /datasnap/rest/TsmMO/BaixaRedeCrt through apit8-host
// for groups of one and of two instalments, each group charged once, against an HTTPS fake of
// the acquirer that approves at once, on the embedded engine with the pool warm (the first
// charges are left out); then, on the same database, the claim's own step alone (take and release
// of one key per instalment, as the charge does it, on a warm pooled connection).
//
//   build/bench/enrolment/bench_enrolment_cartao [charges]     (default 200)
//
// Prints the median and the 90th percentile of each, in milliseconds, and the claim's share of a
// charge. A charge without the claim costs the charge less the claim's step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/enrolment/MOTestSupport.h"
#include "../support/Timings.h"
#include "platform/db/Claim.h"
#include "support/AdquirenteQueEspera.h"
#include "support/ERedeFalsa.h"
#include "support/FakeBank.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;

namespace {

struct Figura {
  double mediana = 0, p90 = 0;
};

std::string pedido(const std::string& grupo, const std::string& valor) {
  return R"({"reference":")" + grupo + R"(","amount":")" + valor +
         R"(","cardNumber":"5448280000000007","expirationMonth":"12","expirationYear":"2031",)"
         R"("cardholderName":"ANA","securityCode":"123","installments":"1","token":"t","pv":"12345678"})";
}

// Charges `grupos` groups of `tamanho` instalments of 100.00 each, the first `aquecer` untimed.
Figura cobrar(EscolaMO& escola, int grupos, int tamanho, int aquecer) {
  std::vector<std::string> referencias;
  for (int g = 0; g < grupos + aquecer; ++g) {
    std::string grupo;
    for (int i = 0; i < tamanho; ++i)
      grupo += (i ? "|" : "") + std::to_string(escola.parcela({.aluno = 101, .valor = "100.00"}));
    referencias.push_back(grupo);
  }
  const std::string valor = std::to_string(10000 * tamanho);  // in cents
  bench::Timings tempos;
  for (int g = 0; g < grupos + aquecer; ++g) {
    if (g < aquecer) {
      escola.post("BaixaRedeCrt", pedido(referencias[static_cast<std::size_t>(g)], valor));
      continue;
    }
    tempos.measure("BaixaRedeCrt",
                   [&] { return escola.post("BaixaRedeCrt", pedido(referencias[static_cast<std::size_t>(g)], valor)); });
  }
  return {tempos.percentile(0.5), tempos.percentile(0.9)};
}

// The claim's step of a charge of `tamanho` instalments, `vezes` times, on a warm connection.
Figura reservar(const db::ConnectionParams& params, int vezes, int tamanho) {
  db::Connection conexao("Conexao", params);
  std::vector<double> ms;
  for (int v = 0; v < vezes + 10; ++v) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<db::Claim> reservas;
    for (int i = 0; i < tamanho; ++i) {
      std::optional<db::Claim> c =
          db::Claim::take(conexao, "cartao:" + std::to_string(900000 + v * 10 + i), std::chrono::minutes(15));
      if (!c) {
        std::fprintf(stderr, "bench: a claim was held\n");
        std::exit(1);
      }
      reservas.push_back(std::move(*c));
    }
    reservas.clear();
    if (v >= 10) ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 9 / 10)]};
}

}  // namespace

int main(int argc, char** argv) {
  const int cobrancas = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  test::FakeBank fake;
  test::ERedeFalsa erede(fake, "t");
  test::AdquirenteQueEspera rede(erede);
  EscolaMO escola({.segundoBanco = false,
                   .deployExtra = test::deployDaERede(fake.address(), "99999999") + "[Http]\nCAFile = " +
                                  test::TestCertificates::get().caFile.string() + "\n"});
  escola.aluno({.codigo = 101});
  Figura carga[3], reserva[3];
  for (const int tamanho : {1, 2}) carga[tamanho] = cobrar(escola, cobrancas, tamanho, 10);
  escola.stop();  // the embedded database is the bench's again
  for (const int tamanho : {1, 2}) reserva[tamanho] = reservar(escola.params(), cobrancas, tamanho);
  for (const int tamanho : {1, 2})
    std::printf("group of %d: charge median %.2f ms (p90 %.2f); claim step median %.2f ms (p90 %.2f), %.0f%% of the "
                "charge; without it %.2f ms\n",
                tamanho, carga[tamanho].mediana, carga[tamanho].p90, reserva[tamanho].mediana, reserva[tamanho].p90,
                100 * reserva[tamanho].mediana / carga[tamanho].mediana, carga[tamanho].mediana - reserva[tamanho].mediana);
  return 0;
}
