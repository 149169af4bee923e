#include "forms/smQuelar.h"

namespace apit8::forms {

using db::ParamType;

namespace {

constexpr const char* kLogin =
    "select f.codigo as id, u.senha, u.codigo as usuario\n"
    "from funcionario f\n"
    "join usuario u on f.usuario = u.codigo\n"
    "where u.ativo = 'S' and ";

// The month of a date column in the year Ano and the month of the row m.
std::string doMes(const std::string& coluna) {
  return "extract(year from " + coluna + ") = :Ano and extract(month from " + coluna + ") = m.codigo";
}

std::string valoresSql() {
  return "select m.codigo as id, m.descricao,\n"
         "  (select sum(f.valpago) from financeiro f\n"
         "   where f.itemdeconsumo = 0 and f.id_empresaescola = e.empresa and " +
         doMes("f.dtbaixa") +
         ") as adimplencia,\n"
         "  (select sum(f.valtitulo) from financeiro f\n"
         "   where f.itemdeconsumo = 0 and f.id_empresaescola = e.empresa and f.dtbaixa is null\n"
         "     and " +
         doMes("f.dtvencimento") +
         ") as inadimplencia,\n"
         "  (select sum(t.valorpago) from titulo t\n"
         "   join clientefornecedor cf on cf.codigo = t.clientefornecedor\n"
         "   where cf.cd = 'D' and " +
         doMes("t.dtbaixa") +
         "\n"
         "     and t.empresaciclo = e.empresa and t.empresaciclo <> 4\n"
         "     and (coalesce(t.transferencia, 'N') <> 'S' or t.transfctadestino is not null)\n"
         "     and not (coalesce(t.transferencia, 'N') = 'S' and t.transftituloorigem is not null)\n"
         "     and coalesce(t.id_financeiro, -1) = -1) as despesa\n"
         "from mes m\n"
         "cross join (select first 1 case when c.codigo = 133 then 2 else 1 end as empresa from config c) e\n"
         "order by m.codigo";
}

}  // namespace

smQuelarApp::smQuelarApp(db::Connection& conexao)
    : qryLoginEmail("QryTemp", &conexao, std::string(kLogin) + "u.email = :LOGIN", {{"LOGIN", ParamType::String}}),
      qryLoginCodigo("QryTemp", &conexao, std::string(kLogin) + "u.codigo = :CODIGO", {{"CODIGO", ParamType::Integer}}),
      QryFunc("QryFunc", &conexao,
              "select f.descricao as Nome, cast(f.dtnascimento as varchar(10)) as DtNascimento,\n"
              "  c.descricao as Cargo, cast(f.dtadmissao as varchar(10)) as Admissao, f.celular as Telefone,\n"
              "  f.endereco as Endereco, f.email as Email\n"
              "from funcionario f\n"
              "left join cargo c on c.codigo = f.cargo\n"
              "where f.codigo = :codigo",
              {{"codigo", ParamType::Integer}}),
      QryUpdFunc("QryUpdFunc", &conexao,
                 "update funcionario set email = :email, celular = :celular where codigo = :codigo",
                 {{"email", ParamType::String}, {"celular", ParamType::String}, {"codigo", ParamType::Integer}}),
      QryFuncionarios("QryFuncionarios", &conexao,
                      "select f.codigo, f.descricao,\n"
                      "  case when f.dtafast is not null then 'N' else coalesce(f.ativo, 'S') end as ativo,\n"
                      "  c.descricao as cargo\n"
                      "from funcionario f\n"
                      "left join cargo c on c.codigo = f.cargo\n"
                      "order by f.descricao"),
      QryValores("QryValores", &conexao, valoresSql(), {{"Ano", ParamType::Integer}}) {}

}  // namespace apit8::forms
