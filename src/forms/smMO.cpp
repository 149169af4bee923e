/*
 * Holds three independent sets of queries, each on a connection that the caller supplies: the
 * settings, the log entries of tag '999999', and a student's registration row with the places left
 * in the course. The registration statements read conf and config themselves, so the settings
 * queries need not run first. In the log set, the update needs the id of an existing entry, which
 * the select returns.
 */
#include "forms/smMO.h"

namespace apit8::forms {

using db::ParamType;

// config is read as a one-row table: first 1 has no order by, so the statement relies on there
// being a single row.
smMOConf::smMOConf(db::Connection& conexao)
    : qryConf("qryConf", &conexao, "select chave, valor from conf where id = :id", {{"id", ParamType::Integer}}),
      qryConfig("qryConfig", &conexao, "select first 1 codigo, ic_prematricula from config") {}

namespace {

const char* const kQryLog = "select * from log where matricula = :codigo and tag = '999999' order by id";

const char* const kQryLogIns = "insert into log (operador, matricula, obs, tag) values (-1, :codigo, :obs, '999999')";

// The id alone picks the row. codigo is written to matricula, not compared with it, so it must be
// the student to whom the entry belongs.
const char* const kQryLogUpd =
    "update log set operador = -1, matricula = :codigo, obs = :obs, tag = '999999' where id = :id";

}  // namespace

smMOLog::smMOLog(db::Connection& conexao)
    : QryLog("QryLog", &conexao, kQryLog, {{"codigo", ParamType::Integer}}),
      QryLogIns("QryLogIns", &conexao, kQryLogIns, {{"codigo", ParamType::Integer}, {"obs", ParamType::Text}}),
      QryLogUpd("QryLogUpd", &conexao, kQryLogUpd,
                {{"id", ParamType::Integer}, {"codigo", ParamType::Integer}, {"obs", ParamType::Text}}) {}

namespace {

// Whether an instalment's number (parcela, a text) reads as the whole number 1.
const char* const kPrimeiraParcela =
    "(case when trim(f.parcela) similar to '[0-9]+' then cast(trim(f.parcela) as integer) end) = 1";

// A tuition instalment that counts: unpaid and not fully covered by a grant.
const char* const kEmAberto = "f.dtbaixa is null and coalesce(f.bolsa, 0) <> 100";

std::string qryAluno() {
  // Copied into std::string because + cannot join a literal and a char pointer.
  const std::string primeira = kPrimeiraParcela, aberto = kEmAberto;
  // conf and config come in by left joins, so a student's row survives a missing setting. Two
  // fields of conf 12 are in use: chave is the year of temletivo, ismatriculado, ispago,
  // modulopago and temfin, while valor picks the alunoletivo record behind saida and the
  // activities. If they differ, the flags and those columns speak of different years. A paid first
  // instalment counts for ispago with item 0 or ic_prematricula, and for modulopago with another
  // item. qtedebito takes item 0 only, temdebito any item, so 'S' can stand beside a count of 0.
  return "select a.endereco, a.complemento, a.numero, a.cep,\n"
         "  b.descricao as bairro, m.descricao as municipio,\n"
         "  a.telefoner, a.celular,\n"
         "  a.cnpf || coalesce(a.cnpfdv, '') as documento,\n"
         "  a.rg || coalesce(a.rgdv, '') as rg,\n"
         // (a) no unpaid instalment that counts as a debt, and (b) the latest block does not block
         "  case when not exists (select 1 from financeiro f where f.codigo = a.codigo and " +
         aberto +
         "\n"
         "      and ((cfg.codigo = 148 and f.ano is distinct from c12.valor)\n"
         "        or (cfg.codigo is distinct from 148 and f.dtvencimento < current_date)))\n"
         "    and not exists (select 1 from bloqueiopedagogico bp\n"
         "      join motivobloqueiopedagogico mb on mb.id = bp.id_motivobloqueiopedagogico\n"
         "      where bp.id = (select max(x.id) from bloqueiopedagogico x where x.matricula = a.codigo)\n"
         "        and mb.bd = 'B')\n"
         "    then 'N' else 'S' end as temdebito,\n"
         "  case when exists (select 1 from alunoletivo l where l.codigo = a.codigo and l.ano = c12.chave)\n"
         "    then 'S' else 'N' end as temletivo,\n"
         "  case when exists (select 1 from alunoletivo l where l.codigo = a.codigo and l.ano = c12.chave\n"
         "      and l.confirmado = 'S') then 'S' else 'N' end as ismatriculado,\n"
         "  case when exists (select 1 from financeiro f where f.codigo = a.codigo and f.ano = c12.chave\n"
         "      and " +
         primeira +
         " and f.dtbaixa is not null\n"
         "      and (f.itemdeconsumo = 0 or f.itemdeconsumo = cfg.ic_prematricula)) then 'S' else 'N' end as ispago,\n"
         "  case when exists (select 1 from financeiro f where f.codigo = a.codigo and f.ano = c12.chave\n"
         "      and " +
         primeira +
         " and f.dtbaixa is not null\n"
         "      and f.itemdeconsumo <> 0 and f.itemdeconsumo is distinct from cfg.ic_prematricula)\n"
         "    then 'S' else 'N' end as modulopago,\n"
         "  case when exists (select 1 from financeiro f where f.codigo = a.codigo and f.ano = c12.chave)\n"
         "    then 'S' else 'N' end as temfin,\n"
         "  (select count(*) from financeiro f where f.codigo = a.codigo and f.itemdeconsumo = 0 and " +
         aberto +
         "\n"
         "      and ((coalesce(f.id_acordo, -1) = -1 and f.dtvencimento <= current_date - 60)\n"
         "        or f.id_acordo > -1)) as qtedebito,\n"
         "  case when exists (select 1 from log g where g.matricula = a.codigo\n"
         "      and cast(g.operador as varchar(11)) = trim(c14.valor)\n"
         "      and g.ano = substring(c12.valor from 1 for 4) and g.operacao = '1'\n"
         "      and g.obs containing 'REMATRICULA') then 'S' else 'N' end as temrematricula,\n"
         "  a.res, a.docres, a.rgres,\n"
         "  a.cobcep, a.cobendereco, a.cobnumero,\n"
         "  cm.descricao as cobmunicipio, cb.descricao as cobbairro,\n"
         "  a.emailres, a.telres,\n"
         "  a.id_pai, a.id_mae,\n"
         "  a.descricao, a.codigo,\n"
         "  substring(c12.chave from 1 for 4) as ano,\n"
         "  cfg.codigo as escola,\n"
         "  al.saida, al.atividade1, al.atividade2, al.atividade3, al.atividade4\n"
         "from aluno a\n"
         "left join conf c12 on c12.id = 12\n"
         "left join conf c14 on c14.id = 14\n"
         "left join (select first 1 codigo, ic_prematricula from config) cfg on 1 = 1\n"
         "left join alunoletivo al on al.codigo = a.codigo and al.ano = c12.valor\n"
         "left join bairro b on b.codigo = a.bairro\n"
         "left join municipio m on m.codigo = a.municipio\n"
         "left join bairro cb on cb.codigo = a.cobbairro\n"
         "left join municipio cm on cm.codigo = a.cobmunicipio\n"
         "where a.codigo = :codigo";
}

// A course with NULL or 0 in vagas has no limit and answers 1. Otherwise the confirmed students
// without a leave in the same course and year are subtracted, leaving out the student asked about,
// who must not use up their own place. With 30 places and 30 confirmed, one of those 30 gets 30 -
// 29 = 1 and a newcomer gets 0; an overfull course gives a negative number. Without a year record
// for conf 12's valor there is no row at all, which differs from 0.
const char* const kQryVagas =
    "select case when coalesce(c.vagas, 0) = 0 then 1\n"
    "  else c.vagas - (select count(*) from alunoletivo o\n"
    "    where o.id_curso = al.id_curso and o.ano = al.ano and o.codigo <> al.codigo\n"
    "      and o.confirmado = 'S' and o.dtafastamento is null) end as vagas\n"
    "from alunoletivo al\n"
    "left join curso c on c.id = al.id_curso\n"
    "where al.codigo = :codigo and al.ano = (select valor from conf where id = 12)";

}  // namespace

smMOAlunoRegistro::smMOAlunoRegistro(db::Connection& conexao)
    : QryAluno("QryAluno", &conexao, qryAluno(), {{"codigo", ParamType::Integer}}),
      QryVagas("QryVagas", &conexao, kQryVagas, {{"codigo", ParamType::Integer}}) {}

}  // namespace apit8::forms
