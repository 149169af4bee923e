/*
 * Holds the fixed query for school and year, and generates the follow-up statement, whose IN list
 * needs one bound parameter for each code.
 */
#include "forms/smSMRematricula.h"

#include <stdexcept>

namespace apit8::forms {

// qryAlunos starts without a text because its statement depends on the number of codes.
smSMRematricula::smSMRematricula(db::Connection& conexao)
    : qryTemp("qryTemp", &conexao,
              "select first 1 cfg.codigo as escola, trim(c.chave) as ano\n"
              "from config cfg\n"
              "cross join conf c\n"
              "where c.id = 12"),
      qryAlunos("qryAlunos", &conexao) {}

std::string parametroDoCodigo(std::size_t i) { return "C" + std::to_string(i); }

std::string acompanhamentoSql(std::size_t codigos) {
  // Zero codes would produce an empty IN list, which is not valid SQL.
  if (codigos == 0 || codigos > kCodigosPorConsulta)
    throw std::invalid_argument("acompanhamentoSql: " + std::to_string(codigos) + " codes (1 to " +
                                std::to_string(kCodigosPorConsulta) + ")");
  std::string lista;
  // Three codes give ":C1, :C2, :C3"; the numbering starts at 1.
  for (std::size_t i = 1; i <= codigos; ++i) {
    if (i > 1) lista += ", ";
    lista += ":" + parametroDoCodigo(i);
  }
  // The exists tests keep several payments or log entries from repeating a student. The year is
  // trimmed for the text search, where trailing blanks would have to match too.
  return "select a.codigo, a.descricao,\n"
         "  case when exists (select 1 from financeiro f\n"
         "    where f.codigo = a.codigo and f.ano = c.chave and f.parcela = '01' and f.itemdeconsumo = 0\n"
         "      and f.dtbaixa is not null) then 'SIM' else 'NAO' end as PAGO,\n"
         "  case when exists (select 1 from log l\n"
         "    where l.matricula = a.codigo and l.ano = c.chave and l.obs containing ('REMATRICULA ' || "
         "trim(c.chave)))\n"
         "    then 'SIM' else 'NAO' end as CONCLUIU,\n"
         "  p.descricao as CONTRATANTE, p.celular1, p.celular2, p.email, p.email2\n"
         "from aluno a\n"
         "join conf c on c.id = 12\n"
         "join alunocontratante ac on ac.matricula = a.codigo and ac.ano = c.chave\n"
         "join pessoa p on p.id = ac.id_pessoa\n"
         "where a.codigo in (" +
         lista +
         ")\n"
         "order by a.descricao, a.codigo";
}

}  // namespace apit8::forms
