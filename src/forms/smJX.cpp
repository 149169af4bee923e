/*
 * Builds the two statements that a school's site runs for one student: a single row of address,
 * documents and S/N flags, and the list of instalments in collection. Both embed the same two
 * macros, which expect financeiro under the alias f, so the count qtedebito and the rows of
 * QryDebito follow one condition. The list also joins alunoconsumo, so an instalment whose item
 * has no row there is counted but not listed.
 */
#include "forms/smJX.h"

namespace apit8::forms {

using db::ParamType;

namespace {

// An open instalment that counts as debt: neither paid nor a full scholarship.
#define JX_ABERTA "f.dtbaixa is null and coalesce(f.bolsa, 0) <> 100"
// In collection: 60 days past due outside any agreement, or in an agreement whatever its date.
#define JX_EM_COBRANCA \
  "((f.id_acordo is null or f.id_acordo = -1) and current_date - f.dtvencimento >= 60 or f.id_acordo > -1)"

// At school 148 the due date plays no part in temdebito: an open instalment of a year other than
// w.valor counts, a NULL year included. Elsewhere it counts from the day after its due date, so
// one due yesterday gives temdebito 'S' but enters qtedebito only on the 60th day. Only the block
// with the highest id is looked at, so a newer one with another bd lifts an older 'B'. The CASE in
// ispago keeps a parcela that is not a number away from the cast, and nine digits always fit an
// integer.
const char* const kQryAluno =
    "select a.endereco, a.complemento, a.numero, a.cep,\n"
    "  coalesce(b.descricao, '') as bairro, coalesce(m.descricao, '') as municipio,\n"
    "  a.telefoner, a.celular,\n"
    "  coalesce(a.cnpf, '') || coalesce(a.cnpfdv, '') as documento,\n"
    "  coalesce(a.rg, '') || coalesce(a.rgdv, '') as rg,\n"
    "  a.rgorgao, a.rguf, a.rgexpedicao,\n"
    "  case when exists (select 1 from financeiro f where f.codigo = a.codigo and " JX_ABERTA
    "\n"
    "                      and (x.codigo <> 148 and f.dtvencimento < current_date\n"
    "                           or x.codigo = 148 and f.ano is distinct from w.valor))\n"
    "         or exists (select 1 from bloqueiopedagogico bp\n"
    "                    join motivobloqueiopedagogico mb on mb.id = bp.id_motivobloqueiopedagogico\n"
    "                    where bp.id = (select max(b2.id) from bloqueiopedagogico b2 where b2.matricula = a.codigo)\n"
    "                      and mb.bd = 'B')\n"
    "       then 'S' else 'N' end as temdebito,\n"
    "  case when exists (select 1 from alunoletivo al where al.codigo = a.codigo and al.ano = w.chave)\n"
    "       then 'S' else 'N' end as temletivo,\n"
    "  case when exists (select 1 from alunoletivo al where al.codigo = a.codigo and al.ano = w.chave\n"
    "                      and al.confirmado = 'S')\n"
    "       then 'S' else 'N' end as ismatriculado,\n"
    "  case when exists (select 1 from financeiro f where f.codigo = a.codigo and f.ano = w.chave\n"
    "                      and case when trim(f.parcela) similar to '[0-9]{1,9}'\n"
    "                               then cast(trim(f.parcela) as integer) end = 1)\n"
    "       then 'S' else 'N' end as ispago,\n"
    "  (select count(*) from financeiro f where f.codigo = a.codigo and " JX_ABERTA
    "\n"
    "     and " JX_EM_COBRANCA
    ") as qtedebito\n"
    "from aluno a\n"
    "join conf w on w.id = 12\n"
    "cross join (select first 1 c.codigo from config c) x\n"
    "left join bairro b on b.codigo = a.bairro\n"
    "left join municipio m on m.codigo = a.municipio\n"
    "where a.codigo = :codigo";

// valcorrigido is the title less today's discount plus today's additions: 500 with a discount of
// 20 and additions of 15 gives 495. Each part falls back to 0, because one NULL would make the
// whole sum NULL; juros and multa have no such fallback and can be NULL.
const char* const kQryDebito =
    "select f.parcela || '/' || f.ano as parcelaano, f.dtvencimento,\n"
    "  upper(case when trim(coalesce(f.icdescricaoaux, '')) <> '' then trim(f.icdescricaoaux)\n"
    "             else ac.descricao end) as dic,\n"
    "  f.valtitulo,\n"
    "  f.valtitulo\n"
    "    - coalesce((select first 1 d.rdesconto from sp_dav(f.id_financeiro, current_date) d), 0)\n"
    "    + coalesce((select first 1 r.racrescimos\n"
    "                from acrescimos(f.valtitulo, f.dtvencimento, current_date, f.itemdeconsumo) r), 0)\n"
    "    as valcorrigido,\n"
    "  (select first 1 r.rjuros from acrescimos(f.valtitulo, f.dtvencimento, current_date, f.itemdeconsumo) r)\n"
    "    as juros,\n"
    "  (select first 1 r.rmulta from acrescimos(f.valtitulo, f.dtvencimento, current_date, f.itemdeconsumo) r)\n"
    "    as multa,\n"
    "  f.id_financeiro as idfinanceiro\n"
    "from financeiro f\n"
    "join alunoconsumo ac on ac.codigo = f.itemdeconsumo\n"
    "where f.codigo = :codigo and " JX_ABERTA " and " JX_EM_COBRANCA
    "\n"
    "order by f.dtvencimento";

#undef JX_ABERTA
#undef JX_EM_COBRANCA

}  // namespace

// Conexao is declared before the queries, so it already exists when they receive its address.
smJX::smJX()
    : QryAluno("QryAluno", &Conexao, kQryAluno, {{"codigo", ParamType::Integer}}),
      QryDebito("QryDebito", &Conexao, kQryDebito, {{"codigo", ParamType::Integer}}) {}

}  // namespace apit8::forms
