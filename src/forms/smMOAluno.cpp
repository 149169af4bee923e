#include "forms/smMOAluno.h"

#include <string>

namespace apit8::forms {

using db::ParamType;

namespace {

const char* const kQryBuscaFin =
    "select f.id_financeiro as id,\n"
    "  upper(coalesce(nullif(trim(f.icdescricaoaux), ''), ic.descricao)) as dic,\n"
    "  f.dtvencimento as dtvenc,\n"
    "  f.valtitulo as valor,\n"
    "  (select d.rdesconto from sp_dav(f.id_financeiro, current_date) d) as desconto,\n"
    "  case when f.bolsa = 100 or f.dtbaixa is not null then 'PAGO' else 'PENDENTE' end as status,\n"
    "  ee.cnpj,\n"
    "  case when f.itemdeconsumo = 0 or f.itemdeconsumo = cfg.ic_prematricula then 'S' else 'N' end as matricula,\n"
    "  cast(f.valtitulo - round(f.valtitulo * 0.05, 2) as numeric(15,2)) as val5perc,\n"
    "  f.valpago,\n"
    "  case when cfg.codigo = 174 then 'S'\n"
    "    when f.nnro <> '' and exists (select 1 from financeiroremessa r where r.registrado = 'S'\n"
    "      and (r.nnro = f.nnro\n"
    "        or r.nnro = case when char_length(f.nnro) > 1 then left(f.nnro, char_length(f.nnro) - 1) end))\n"
    "    then 'S' else 'N' end as registrado,\n"
    "  cc.banco, cc.agencia,\n"
    "  cc.conta || coalesce(cc.contadv, '') as conta,\n"
    "  coalesce(cc.diasparadevolucao, 0) as validade,\n"
    "  cast(round(f.valtitulo * e.jurosaodia / 100, 2) as numeric(15,2)) as juros,\n"
    "  cast(round(f.valtitulo * e.multa / 100, 2) as numeric(15,2)) as multa,\n"
    "  cc.chavepix as chave\n"
    "from financeiro f\n"
    "join conf c12 on c12.id = 12 and f.ano = c12.chave\n"
    "join alunoletivo al on al.codigo = f.codigo and al.ano = c12.chave\n"
    "left join (select first 1 codigo, ic_prematricula from config) cfg on 1 = 1\n"
    "left join (select first 1 jurosaodia, multa from empresa order by codigo) e on 1 = 1\n"
    "left join alunoconsumo ic on ic.codigo = f.itemdeconsumo\n"
    "left join empresaescola ee on ee.id = f.id_empresaescola\n"
    "left join contacorrente cc on cc.codigo = f.contacorrente\n"
    "where f.codigo = :codigo\n"
    "  and f.parcela = coalesce((select lpad(trim(min(d.parcela)), 2, '0') from cursomensalidadedet d\n"
    "    where d.id_cursomensalidade = al.id_cursomensalidade and d.ic = 0), '01')\n"
    "order by f.itemdeconsumo, f.parcela, 2";

const char* const kQryBuscaPlano =
    "select al.codigo as id, al.ano,\n"
    "  upper(coalesce(c.descricaodoc, c.descricao)) as descricao,\n"
    "  case c.ciclo when '1' then 'INFANTIL' when '2' then 'FUNDAMENTAL 1' when '3' then 'FUNDAMENTAL 2'\n"
    "    when '4' then 'ENSINO MÉDIO' end as ciclo,\n"
    "  t.descricao as turno\n"
    "from alunoletivo al\n"
    "left join curso c on c.id = al.id_curso\n"
    "left join turno t on t.codigo = c.turno\n"
    "where al.codigo = :codigo and al.ano = (select valor from conf where id = 12)\n"
    "order by al.id";

// One person's columns, from pessoa p with its district b and the district's city m.
const char* const kColunasPessoa =
    "p.descricao, p.endereco, p.complemento, p.numero, p.cep, b.descricao as bairro,\n"
    "    m.descricao as municipio, p.telefoner, p.celular1, p.celular2, p.email, p.email2,\n"
    "    p.documento, p.rg, p.dtnasc, p.id, p.ddd\n";
// The person of the student's row x (its column `coluna`), with the district and its city. Each
// branch starts from the student's rows and reaches pessoa by its key, so its cost does not grow
// with the school.
std::string pessoaDe(const std::string& tabela, const std::string& coluna) {
  return "  from " + tabela + " x join pessoa p on p.id = x." + coluna +
         "\n"
         "    left join bairro b on b.codigo = p.id_bairro\n"
         "    left join municipio m on m.codigo = b.id_municipio\n";
}

std::string qryDados() {
  const std::string pessoa = kColunasPessoa;
  return "select tagstring, descricao, endereco, complemento, numero, cep, bairro, municipio, telefoner,\n"
         "  celular1, celular2, email, email2, documento, rg, dtnasc, id, ddd\n"
         "from (\n"
         "  select 1 as ordem, cast('CONTRATANTE' as varchar(11)) as tagstring, " +
         pessoa + pessoaDe("alunocontratante", "id_pessoa") +
         "  where x.matricula = :codigo\n"
         "    and x.ano = (select max(y.ano) from alunocontratante y where y.matricula = :codigo)\n"
         "  union all\n"
         "  select 2, cast('RESPPED' as varchar(11)), " +
         pessoa + pessoaDe("alunorespped", "id_pessoa") +
         "  where x.matricula = :codigo\n"
         "    and x.ano = (select max(y.ano) from alunorespped y where y.matricula = :codigo)\n"
         "  union all\n"
         "  select 3, cast('PAI' as varchar(11)), " +
         pessoa + pessoaDe("aluno", "id_pai") +
         "  where x.codigo = :codigo\n"
         "  union all\n"
         "  select 4, cast('MAE' as varchar(11)), " +
         pessoa + pessoaDe("aluno", "id_mae") +
         "  where x.codigo = :codigo\n"
         ") order by ordem, id";
}

const char* const kQryObstaculos =
    "select\n"
    "  (select count(*) from usuario u where u.codigo = :usuario) as usuario,\n"
    "  (select count(*) from bloqueiopedagogico bp\n"
    "    join motivobloqueiopedagogico mb on mb.id = bp.id_motivobloqueiopedagogico\n"
    "    where bp.id = (select max(x.id) from bloqueiopedagogico x where x.matricula = :codigo)\n"
    "      and mb.bd = 'B') as bloqueado,\n"
    "  (select count(*) from financeiro f where f.codigo = :codigo and f.dtbaixa is null\n"
    "    and f.dtvencimento < current_date and f.valtitulo > 0 and coalesce(f.bolsa, 0) <> 100) as pendente\n"
    "from rdb$database";

}  // namespace

smMOAluno::smMOAluno(db::Connection& conexao, db::Connection& bd002)
    : QryBuscaFin("QryBuscaFin", &conexao, kQryBuscaFin, {{"codigo", ParamType::Integer}}),
      QryBuscaPlano("QryBuscaPlano", &conexao, kQryBuscaPlano, {{"codigo", ParamType::Integer}}),
      QryDados("QryDados", &conexao, qryDados(), {{"codigo", ParamType::Integer}}),
      QrySaida("QrySaida", &conexao, "select codigo,descricao from saidadoaluno order by codigo"),
      QryObstaculos("QryObstaculos", &conexao, kQryObstaculos,
                    {{"codigo", ParamType::Integer}, {"usuario", ParamType::Integer}}),
      QryAlunoBD002("QryAlunoBD002", &bd002, "select codigo from aluno where descricao = :descricao order by codigo",
                    {{"descricao", ParamType::String}}),
      QryPlanosBD002("QryPlanosBD002", &bd002,
                     "select cm.id, cm.descricao from cursomensalidade cm\n"
                     "where cm.ano = :ano and cm.curso = (select first 1 al.curso from alunoletivo al\n"
                     "  where al.codigo = :codigo and al.ano = :ano order by al.id)\n"
                     "order by cm.id",
                     {{"codigo", ParamType::Integer}, {"ano", ParamType::String}}),
      QryPlanoEscolhidoBD002("QryPlanoEscolhidoBD002", &bd002,
                             "select first 1 al.id_cursomensalidade from alunoletivo al\n"
                             "where al.codigo = :codigo and al.ano = (select trim(chave) from conf where id = 12)\n"
                             "order by al.id",
                             {{"codigo", ParamType::Integer}}) {}

}  // namespace apit8::forms
