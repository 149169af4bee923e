#include "forms/smMOBoleto.h"

#include "forms/smMOArquivos.h"

namespace apit8::forms {

using db::ParamType;

smMOBoleto::smMOBoleto(db::Connection& conexao)
    : QryRegistrado("QryRegistrado", &conexao,
                    "select count(*) from financeiro f\n"
                    "where f.id_financeiro = :id and exists (select 1 from financeiroremessa r\n"
                    "  where r.registrado = 'S' and r.nnro <> '' and (r.nnro = f.nnro\n"
                    "    or r.nnro = left(f.nnro, maxvalue(char_length(f.nnro) - 1, 0))))",
                    {{"id", ParamType::Integer}}),
      QryParcela("QryParcela", &conexao, "select codigo, dtvencimento from financeiro where id_financeiro = :id",
                 {{"id", ParamType::Integer}}),
      QryArq("QryArq", &conexao, "select * from ecobranca(:dt1, :dt2) where seunumero = :seunumero",
             {{"dt1", ParamType::Date}, {"dt2", ParamType::Date}, {"seunumero", ParamType::Integer}}),
      SPFINANCEIROREMESSA("SPFINANCEIROREMESSA", &conexao, "SPFINANCEIROREMESSA"),
      QryContaLink(arquivos::contaArquivo("QryContaLink", conexao)),
      QryInsLink(arquivos::incluiArquivo("QryInsLink", conexao)) {}

}  // namespace apit8::forms
