#include "forms/smSMCobranca.h"

#include <initializer_list>
#include <vector>

namespace apit8::forms {

using db::ParamType;

namespace {

// The values of a recorded settlement, which its insert and its update both bind, then `mais`.
std::vector<db::ParamDecl> daLiquidacao(std::initializer_list<db::ParamDecl> mais) {
  std::vector<db::ParamDecl> p{{"ID", ParamType::Integer},           {"IDCLIENTE", ParamType::String},
                               {"PARCELA", ParamType::String},       {"ID_TITULO", ParamType::Integer},
                               {"VALOR_CAPITAL", ParamType::String}, {"CAPITAL_PAGO", ParamType::String},
                               {"VALOR_RESTANTE", ParamType::String}};
  p.insert(p.end(), mais);
  return p;
}

}  // namespace

smSMCobranca::smSMCobranca(db::Connection& conexao)
    : QryBuscaDadosPIX(
          "QryBuscaDadosPIX", &conexao,
          "select x.codigo, x.operador, x.parcela, x.ano, x.itemdeconsumo, x.valtitulo, x.id_financeiro,\n"
          "  x.valor, cast(x.valor as varchar(20)) as valortexto, x.documento, x.nome\n"
          "from (select f.codigo, c.valor as operador, f.parcela, f.ano, f.itemdeconsumo, f.valtitulo,\n"
          "        f.id_financeiro,\n"
          "        cast(f.valtitulo\n"
          "             + coalesce((select first 1 a.racrescimos\n"
          "                         from acrescimos(f.valtitulo, f.dtvencimento, current_date, f.itemdeconsumo) a), "
          "0)\n"
          "             - coalesce((select first 1 d.rdesconto from sp_dav(f.id_financeiro, current_date) d), 0)\n"
          "             as numeric(15,2)) as valor,\n"
          "        p.documento, p.descricao as nome\n"
          "      from financeiro f\n"
          "      join conf c on c.id = 14\n"
          "      join alunocontratante ac on ac.matricula = f.codigo and ac.ano = f.ano\n"
          "      join pessoa p on p.id = ac.id_pessoa\n"
          "      where f.id_financeiro = :IDFINANCEIRO and f.dtbaixa is null) x\n"
          "rows 1",
          {{"IDFINANCEIRO", ParamType::Integer}}),
      qryInsertLogPIX("qryInsertLogPIX", &conexao,
                      "insert into log values (:OPERADOR, :DATA, :HORA, 1, :MATRICULA, :OBS, '000000', null,\n"
                      "  :PARCELA, :ANO, :ITEMDECONSUMO, :VALOR, null, :ID_FINANCEIRO,\n"
                      "  null, null, null, null, null, null)",
                      {{"OPERADOR", ParamType::String},
                       {"DATA", ParamType::Date},
                       {"HORA", ParamType::String},
                       {"MATRICULA", ParamType::Integer},
                       {"OBS", ParamType::String},
                       {"PARCELA", ParamType::String},
                       {"ANO", ParamType::String},
                       {"ITEMDECONSUMO", ParamType::Integer},
                       {"VALOR", ParamType::String},
                       {"ID_FINANCEIRO", ParamType::Integer}}),
      qryCobrancaPIXDoDia(
          "qryCobrancaPIXDoDia", &conexao,
          "select first 1 l.obs as txid from log l\n"
          "where l.id_financeiro = :ID_FINANCEIRO and l.data = :HOJE and l.valor = :VALOR\n"
          "  and l.operacao = '1' and l.tag = '000000'\n"
          "order by l.hora desc, l.id desc",
          {{"ID_FINANCEIRO", ParamType::Integer}, {"HOJE", ParamType::Date}, {"VALOR", ParamType::String}}),
      qryTxidPIX("qryTxidPIX", &conexao, "select first 1 1 from log where obs = :TXID", {{"TXID", ParamType::String}}),
      qryLogPIX("qryLogPIX", &conexao,
                "select first 1 f.id_financeiro, f.contacorrente, f.codigo, f.parcela, f.ano, f.itemdeconsumo,\n"
                "  c.valor as operador\n"
                "from log l\n"
                "join financeiro f on f.id_financeiro = l.id_financeiro\n"
                "join conf c on c.id = 14\n"
                "where l.obs = :TXID\n"
                "order by l.data desc, l.hora desc, l.id desc",
                {{"TXID", ParamType::String}}),
      qryUpdateFinanceiro(
          "qryUpdateFinanceiro", &conexao,
          "update financeiro set dtbaixa = :DTBAIXA, valpago = :VALPAGO, baixa = 'A'\n"
          "where id_financeiro = :ID_FINANCEIRO and dtbaixa is null",
          {{"DTBAIXA", ParamType::Timestamp}, {"VALPAGO", ParamType::String}, {"ID_FINANCEIRO", ParamType::Integer}}),
      qryIncTitulo("qryIncTitulo", &conexao,
                   "insert into titulo (descricao, clientefornecedor, dtemissao, dtvencimento, dtbaixa, dtcompensou,\n"
                   "  lote, valortitulo, valorpago, contacorrente, modulo, matricula, cobrarparcela, cobrarano,\n"
                   "  itemdeconsumo, usuario, grupodebaixa, arqret, arqretseq, id_financeiro, dtoperacao, baixa)\n"
                   "values ('Baixa via PIX', 0, :HOJE, :HOJE, :HOJE, :HOJE, 0, :VALOR, :VALOR, :CONTACORRENTE, 2,\n"
                   "  :MATRICULA, :PARCELA, :ANO, :ITEMDECONSUMO, :USUARIO, :GRUPODEBAIXA, 'PIX', null,\n"
                   "  :ID_FINANCEIRO, :AGORA, 'A')",
                   {{"HOJE", ParamType::Date},
                    {"VALOR", ParamType::String},
                    {"CONTACORRENTE", ParamType::Integer},
                    {"MATRICULA", ParamType::Integer},
                    {"PARCELA", ParamType::String},
                    {"ANO", ParamType::String},
                    {"ITEMDECONSUMO", ParamType::Integer},
                    {"USUARIO", ParamType::String},
                    {"GRUPODEBAIXA", ParamType::Integer},
                    {"ID_FINANCEIRO", ParamType::Integer},
                    {"AGORA", ParamType::Timestamp}}),
      QryTravaFinanceiro("QryTravaFinanceiro", &conexao,
                         "select id_financeiro from financeiro where id_financeiro = :ID with lock",
                         {{"ID", ParamType::Integer}}),
      QryWucLiquidacao("QryWucLiquidacao", &conexao,
                       "select first 1 id from wucliquidacao where jsontext = :JSONTEXT order by id",
                       {{"JSONTEXT", ParamType::String}}),
      QryIncWucLiquidacao("QryIncWucLiquidacao", &conexao,
                          "insert into wucliquidacao (id, idcliente, parcela, id_titulo, valor_capital, capital_pago,\n"
                          "  valor_restante, jsontext, dtcadastro, idfinanceiro, idacordo)\n"
                          "values (:ID, :IDCLIENTE, :PARCELA, :ID_TITULO, :VALOR_CAPITAL, :CAPITAL_PAGO,\n"
                          "  :VALOR_RESTANTE, :JSONTEXT, :DTCADASTRO, :ID_TITULO, -1)",
                          daLiquidacao({{"JSONTEXT", ParamType::Text}, {"DTCADASTRO", ParamType::Timestamp}})),
      QryAltWucLiquidacao(
          "QryAltWucLiquidacao", &conexao,
          "update wucliquidacao set idcliente = :IDCLIENTE, parcela = :PARCELA, id_titulo = :ID_TITULO,\n"
          "  valor_capital = :VALOR_CAPITAL, capital_pago = :CAPITAL_PAGO,\n"
          "  valor_restante = :VALOR_RESTANTE, dtcadastro = :DTCADASTRO, idfinanceiro = :ID_TITULO\n"
          "where id = :ID",
          daLiquidacao({{"DTCADASTRO", ParamType::Timestamp}})),
      QryWucAcordo("QryWucAcordo", &conexao, "update wucliquidacao set idacordo = :IDACORDO where id = :ID",
                   {{"IDACORDO", ParamType::Integer}, {"ID", ParamType::Integer}}),
      QryWucFinId("QryWucFinId", &conexao,
                  "select first 1 id_financeiro, origem from (\n"
                  "  select f.id_financeiro, 1 as origem from financeiro f\n"
                  "  where f.id_financeiro = :IDTITULO and f.valtitulo = :VALTITULO and f.dtbaixa is null\n"
                  "  union all\n"
                  "  select * from (select first 1 g.id_financeiro, 2 as origem from acordo a\n"
                  "    join financeiro g on g.id_financeiro = a.id_gerado\n"
                  "    where a.tipo = 'C' and a.id_gerador = :IDTITULO and g.dtbaixa is null\n"
                  "    order by g.dtvencimento, g.id_financeiro))\n"
                  "order by origem",
                  {{"IDTITULO", ParamType::Integer}, {"VALTITULO", ParamType::String}}),
      stpBaixar("stpBaixar", &conexao,
                "execute procedure BAIXAR(:IDFINANCEIRO, :DTBAIXA, :VALORPAGOFINANCEIRO, 'A', 0, :USUARIO, -1,\n"
                "  'Baixa rapida de parcela', :CONTACORRENTE, :DTBAIXA, :DTBAIXA, :VALORPAGOFINANCEIRO,\n"
                "  :VALORPAGOFINANCEIRO, null, null, null, null, null, :ARQRET)",
                {{"IDFINANCEIRO", ParamType::Integer},
                 {"DTBAIXA", ParamType::Date},
                 {"VALORPAGOFINANCEIRO", ParamType::String},
                 {"USUARIO", ParamType::Integer},
                 {"CONTACORRENTE", ParamType::Integer},
                 {"ARQRET", ParamType::String}}),
      stpWucComplemento("stpWucComplemento", &conexao,
                        "execute procedure WUCCOMPLEMENTO(:IDWUCLIQUIDACAO, :ITEMDECONSUMO, :USUARIO)",
                        {{"IDWUCLIQUIDACAO", ParamType::Integer},
                         {"ITEMDECONSUMO", ParamType::Integer},
                         {"USUARIO", ParamType::Integer}}),
      QryBuscaTitulo("QryBuscaTitulo", &conexao,
                     "select case when dtbaixa is null then 'EM ABERTO' else 'PAGO' end as status,\n"
                     "  coalesce(cast(dtbaixa as varchar(10)), '') as data_do_pagamento\n"
                     "from financeiro where id_financeiro = :NTITULO",
                     {{"NTITULO", ParamType::Integer}}) {}

}  // namespace apit8::forms
