// What the school app's time window costs: POST /datasnap/rest/TSM/IsCoolAlunos ("DIA", 1) over a
// school of 2000 students registered an hour ago, against the runner answering the same rows
// without the window (the test module's TTesteIsCool/AlunosSemJanela), through apit8-host on the
// embedded engine with the pool warm (the first calls are left out), one call of each in turn.
//
//   build/bench/modules/bench_iscool_alunos [calls]     (default 40)
//
// Prints the median and the 90th percentile of each in milliseconds, and the ratio of the
// medians. The goal: the feed within 1.5 times the runner without the window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../../tests/enrolment/MOTestSupport.h"
#include "../support/Timings.h"

using namespace apit8::testing;
using apit8::testing::mo::EscolaMO;

namespace {

constexpr int kAlunos = 2000;

const char* const kSemear =
    "execute block as\n"
    "  declare i integer = 1;\n"
    "  declare ano varchar(4);\n"
    "begin\n"
    "  ano = cast(extract(year from current_date) as varchar(4));\n"
    "  insert into pessoa (id, descricao, email) values (1, 'CONTRATANTE', 'fin@familia.example');\n"
    "  insert into curso (id, codigo, descricao, ciclo, serie, turno, ativo)\n"
    "    values (1, '5ANO', '5º ANO', '2', '5', 'M', 'S');\n"
    "  while (i <= 2000) do begin\n"
    "    insert into aluno (codigo, descricao, dtnasc, email, dtcadastro)\n"
    "      values (:i, 'ALUNO ' || lpad(cast(:i as varchar(4)), 4, '0'), '2015-01-01', 'a' || :i || '@familia.example',\n"
    "              dateadd(-1 hour to current_timestamp));\n"
    "    insert into alunoletivo (id, codigo, ano, id_curso, curso, turma, confirmado)\n"
    "      values (:i, :i, :ano, 1, '5ANO', 'A', 'S');\n"
    "    insert into alunocontratante (matricula, ano, contratante, id_pessoa) values (:i, :ano, 1, 1);\n"
    "    i = i + 1;\n"
    "  end\n"
    "end";

struct Chamada {
  const char* nome;
  std::function<HttpResult()> chamar;
  apit8::bench::Timings tempos;
};

void aquecer(Chamada& c) {
  for (int i = 0; i < 5; ++i) {
    const HttpResult r = c.chamar();
    if (r.status != 200 || r.body.find("ALUNO 2000") == std::string::npos) {
      std::fprintf(stderr, "bench: %s answered %d: %.200s\n", c.nome, r.status, r.body.c_str());
      std::exit(1);
    }
  }
}

void medir(Chamada& c) { c.tempos.measure(c.nome, c.chamar); }

double relatar(Chamada& c) {
  std::printf("%s: %d students, %zu calls, median %.2f ms, p90 %.2f ms\n", c.nome, kAlunos, c.tempos.count(),
              c.tempos.percentile(0.5), c.tempos.percentile(0.9));
  return c.tempos.percentile(0.5);
}

}  // namespace

int main(int argc, char** argv) {
  const int chamadas = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  EscolaMO escola({.modulo = EscolaMO::Modulo::Teste, .segundoBanco = false});
  escola.exec(kSemear);
  Chamada semJanela{"runner without the window",
                    [&] { return escola.call("GET", "/datasnap/rest/TTesteIsCool/AlunosSemJanela"); }, {}};
  Chamada feed{"TSM/IsCoolAlunos", [&] {
                 return escola.call("POST", "/datasnap/rest/TSM/IsCoolAlunos", R"({"TIME_TYPE":"DIA","TIME":"1"})");
               }, {}};
  aquecer(semJanela);
  aquecer(feed);
  // One call of each in turn, so that both meet the machine in the same state.
  for (int i = 0; i < chamadas; ++i) {
    medir(semJanela);
    medir(feed);
  }
  const double semJanelaMs = relatar(semJanela), feedMs = relatar(feed);
  std::printf("IsCoolAlunos / without the window (medians): %.2f (goal: at most 1.50)\n", feedMs / semJanelaMs);
  return 0;
}
