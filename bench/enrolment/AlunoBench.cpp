// What the student's dashboard costs through apit8-host: POST /datasnap/rest/TsmMO/Aluno for a
// student with twelve instalments of the re-enrolment year and two contracting parties, on the
// embedded engine, with the connection pool and the prepared statements warm (the first posts
// are left out). Runs once with the school's database alone and once with a second database
// that holds the student's full-time plans.
//
//   build/bench/enrolment/bench_enrolment_aluno [posts]     (default 300)
//
// Prints the median, the 90th and the 99th percentile of the posts, in milliseconds. The goal is
// a median under 20 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../tests/enrolment/MOTestSupport.h"
#include "../support/Timings.h"

using namespace apit8::testing;
using namespace apit8::testing::mo;

namespace {

void semear(EscolaMO& escola, bool segundoBanco) {
  escola.exec("insert into curso (id, codigo, descricao, turno, ciclo, vagas) values (1, '5ANO', '5º ANO', 'M', '2', 30)");
  escola.exec("insert into alunoconsumo (codigo, descricao) values (0, 'MENSALIDADE')");
  std::vector<Plano::Mensalidade> mensalidades;
  for (int i = 1; i <= 12; ++i) {
    char parcela[4];
    std::snprintf(parcela, sizeof parcela, "%02d", i);
    mensalidades.push_back({parcela, "1250.00"});
  }
  escola.plano({.id = 1, .mensalidades = mensalidades});
  escola.aluno({.codigo = 101, .nome = "ANA CLARA SOUZA", .idCursoMensalidade = 1});
  for (const Plano::Mensalidade& m : mensalidades)
    escola.parcela({.aluno = 101, .parcela = m.parcela, .vencimento = hojeMais(30 * std::stoi(m.parcela)), .valor = m.valor});
  escola.contratante({.id = 501, .aluno = 101, .nome = "MARIA SOUZA"});
  escola.contratante({.id = 502, .aluno = 101, .nome = "JOSÉ SOUZA"});
  if (segundoBanco) {
    escola.aluno({.codigo = 7, .nome = "ANA CLARA SOUZA", .curso = "INT5", .idCursoMensalidade = 21}, Banco::Segundo);
    escola.plano({.id = 20, .descricao = "INTEGRAL 5 DIAS", .curso = "INT5"}, Banco::Segundo);
    escola.plano({.id = 21, .descricao = "INTEGRAL 4 DIAS", .curso = "INT5"}, Banco::Segundo);
  }
}

void medir(bool segundoBanco, int posts) {
  EscolaMO escola({.segundoBanco = segundoBanco});
  semear(escola, segundoBanco);
  const std::string body = R"({"Codigo":"101"})";
  for (int i = 0; i < 20; ++i) {
    const HttpResult r = escola.post("Aluno", body);
    if (r.status != 200) {
      std::fprintf(stderr, "bench: Aluno answered %d: %s\n", r.status, r.body.c_str());
      std::exit(1);
    }
  }
  apit8::bench::Timings tempos;
  tempos.reserve(static_cast<std::size_t>(posts));
  for (int i = 0; i < posts; ++i) tempos.measure("Aluno", [&] { return escola.post("Aluno", body); });
  std::printf("Aluno (%s): %d posts, median %.2f ms, p90 %.2f ms, p99 %.2f ms\n",
              segundoBanco ? "with the second database" : "school database only", posts, tempos.percentile(0.5),
              tempos.percentile(0.9), tempos.percentile(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int posts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  medir(false, posts);
  medir(true, posts);
  return 0;
}
