/*
 * Holds the SQL of the portal's block flag, login, instalments, homework and notices, and ties
 * each statement to a connection and typed parameters. The constructors only build query objects;
 * callers bind the values and run them. Statements that repeat a fragment are joined from strings
 * at start-up, so a fragment has to stand above the statement that uses it. The queries run on the
 * connection given by the caller, except the block flag, which uses its struct's own, and the
 * notices, which use the portal's. The notices take their course, class and group filters from the
 * student's enrolment, read first on the school's connection.
 */
#include "forms/smNurnet.h"

#include <string>

#include "platform/format/FormatSettings.h"

namespace apit8::forms {

using db::ParamType;

namespace {

// The branches are tried from the top, so at a school other than 80 the answer is 'N' whatever the
// student's state. The left join on 1 = 1 keeps the student's row even when config is empty; the
// code is then NULL, which is distinct from 80, and gives 'N' too. A newest block without a
// reason, or whose reason has no kind, counts as 'D' just as no block does. If sprenovado returns
// no row the comparison is unknown and the next branch decides. An unknown student gives no row at
// all, not 'N'.
const char* const kQryBloq =
    "select case\n"
    "  when x.codigo is distinct from 80 then 'N'\n"
    "  when coalesce((select m.bd\n"
    "                   from bloqueiopedagogico b\n"
    "                   left join motivobloqueiopedagogico m on m.id = b.id_motivobloqueiopedagogico\n"
    "                  where b.id = (select max(b2.id) from bloqueiopedagogico b2\n"
    "                                 where b2.matricula = a.codigo)), 'D') <> 'D' then 'S'\n"
    "  when (select first 1 r.rretorno from sprenovado(a.codigo) r) > 0 then 'S'\n"
    "  when a.anoconclusao is not null then 'S'\n"
    "  when a.datacolacaodegrau is not null then 'S'\n"
    "  when exists (select 1 from alunoletivo al\n"
    "                where al.codigo = a.codigo and al.dtafastamento is not null) then 'S'\n"
    "  else 'N'\n"
    "end as bloqueado\n"
    "from aluno a\n"
    "left join (select first 1 codigo from config) x on 1 = 1\n"
    "where a.codigo = :codigo";

// The student's overall result in the enrolment's year, upper-cased.
const std::string kResultado =
    "(select first 1 upper(z.rresultadogerallit)\n"
    "     from zresultado(al.codigo, al.ano, '0', 100, 'S') z)";

// The left joins let a student without a contracting party log in with the student's own password.
// Several parties would repeat the row, which DISTINCT folds, so no column of ac or p may join the
// select list without bringing the repeats back. The inner joins drop an enrolment whose course or
// course group is missing. The result is worked out twice, once to test it and once to show it:
// 'EM CURSO' for a student of sex 'F' becomes 'REPROVADA', and other results pass through
// upper-cased.
const std::string kQryLoginTec =
    "select distinct\n"
    "  x.codigo as escola,\n"
    "  a.codigo as codigo,\n"
    "  a.descricao as descricao,\n"
    "  gc.descricao as curso,\n"
    "  'LIVRE' as saidadoaluno,\n"
    "  al.id_curso as codcurso,\n"
    "  c.descricao as turma,\n"
    "  '000' as nro,\n"
    "  case " +
    kResultado +
    "\n"
    "    when 'EM CURSO' then 'REPROVAD' || case when a.sexo = 'M' then 'O' else 'A' end\n"
    "    else " +
    kResultado +
    "\n"
    "  end as resultado,\n"
    "  'clgreen' as corsaida,\n"
    "  'contratante' as tipoacesso,\n"
    "  e.nome as fantasia,\n"
    "  al.id_curso as idcurso,\n"
    "  c.descricao as dcurso,\n"
    "  coalesce(c.ciclo, '5') as ciclo,\n"
    "  c.codigo as cursocod,\n"
    "  gc.codigo as codgrupo,\n"
    "  a.sexo as sexo,\n"
    "  extract(year from a.dtnasc) || '-' || extract(month from a.dtnasc) || '-' ||\n"
    "    extract(day from a.dtnasc) as dtnasc\n"
    "from aluno a\n"
    "cross join empresa e\n"
    "join alunoletivo al on al.codigo = a.codigo and al.dtafastamento is null\n"
    "join curso c on c.id = al.id_curso\n"
    "join grupodocurso gc on gc.id = c.id_grupodocurso\n"
    "cross join config x\n"
    "left join alunocontratante ac on ac.matricula = a.codigo\n"
    "left join pessoa p on p.id = ac.id_pessoa\n"
    "where x.codigo = :codEscola\n"
    "  and a.codigo = :pmatricula\n"
    "  and (a.senhanet = :pSenhaNet or p.senhanet = :pSenhaNet)\n"
    "  and a.anoconclusao is null";

// An aggregate without GROUP BY returns exactly one row, so an unknown student reads as 0 rather
// than as no row. The count includes instalments that QryDebito leaves out, such as those of value
// zero or with a bolsa of 100, so TOTAL can be above 0 while QryDebito is empty.
const char* const kQryTemDebito =
    "select count(*) as total from financeiro f where f.codigo = :codigo and f.dtbaixa is null";

// The base of the interest and fine: the instalment's value less the rebate of its slip.
const char* const kQryDebito =
    "select\n"
    "  f.parcela || '/' || f.ano as parcelaAno,\n"
    "  f.dtvencimento,\n"
    "  upper(coalesce(nullif(trim(f.icdescricaoaux), ''), ac.descricao)) as dic,\n"
    "  f.valtitulo,\n"
    "  f.valtitulo\n"
    "    - coalesce((select first 1 d.rdesconto from sp_dav(f.id_financeiro, cast(:hoje as date)) d), 0)\n"
    "    + coalesce((select first 1 r.racrescimos\n"
    "                  from acrescimos(f.valtitulo - coalesce((select first 1 e.abatimento\n"
    "                                                          from ecobranca(f.dtvencimento, f.dtvencimento) e\n"
    "                                                         where e.idfinanceiro = f.id_financeiro), 0),\n"
    "                                  f.dtvencimento, cast(:hoje as date), f.itemdeconsumo) r), 0) as valCorrigido,\n"
    "  f.id_financeiro as idfinanceiro\n"
    "from financeiro f\n"
    "join config w on w.codigo in (21, 148, 174)\n"
    "join alunoconsumo ac on ac.codigo = f.itemdeconsumo\n"
    "where f.codigo = :codigo\n"
    "  and f.dtbaixa is null\n"
    "  and coalesce(f.bolsa, 0) <> 100\n"
    "  and f.valtitulo > 0\n"
    "  and cast(:hoje as date) - f.dtvencimento >=\n"
    "      case w.codigo when 148 then 60 when 174 then 1 else 30 end\n"
    "order by f.dtvencimento, f.id_financeiro";

// The days come as whole numbers (days since 30/12/1899): the query runner binds whole numbers
// as such and every other value as text, and a date is never bound as text.
const char* const kQryCR =
    "select\n"
    "  cast(r.rdata as varchar(10)) as dtrenovacao,\n"
    "  case\n"
    "    when r.rdtrenovacao is not null then 'N'\n"
    "    when (date '1899-12-30' + cast(:diahoje as integer))\n"
    "         between r.rdata - extract(day from r.rdata) + 1\n"
    "             and (date '1899-12-30' + cast(:diafim as integer)) then 'S'\n"
    "    else 'N'\n"
    "  end as renovar,\n"
    "  case when r.rdtrenovacao is not null then 'S' else 'N' end as renovado,\n"
    "  coalesce(r.retapa, 1) as etapa,\n"
    "  cast(r.rdtrenovacao as varchar(10)) as dtrenovacao,\n"
    "  coalesce((select max(cr.etapa) from cursorenovacao cr where cr.id_curso = al.id_curso), 1) as tetapa,\n"
    "  (select first 1 k.rresultado\n"
    "     from concat('select d.descricao from alunodocumento ad join documento d on d.codigo = ad.documento'\n"
    "                 || ' where ad.matricula = ' || al.codigo || ' order by d.descricao', ',') k) as docpendente,\n"
    "  case when exists (select 1 from financeiro f\n"
    "                     where f.codigo = al.codigo and f.dtbaixa is null\n"
    "                       and f.dtvencimento < (date '1899-12-30' + cast(:diahoje as integer))\n"
    "                       and coalesce(f.valtitulo, 0) > 0 and coalesce(f.bolsa, 0) <> 100)\n"
    "       then 'S' else 'N' end as temdebito,\n"
    "  (select first 1 p.email from alunocontratante ac join pessoa p on p.id = ac.id_pessoa\n"
    "    where ac.matricula = al.codigo) as email,\n"
    "  case when r.rdata > (date '1899-12-30' + cast(:diahoje as integer)) then 0\n"
    "       else (date '1899-12-30' + cast(:diahoje as integer)) - r.rdata end as atraso\n"
    "from sprenovado(:codigo) r\n"
    "join alunoletivo al on al.codigo = :codigo\n"
    "order by al.ano, al.id";

// Entries of one content are one row; the order is that of the diary (date, home or class
// task, subject, then the first entry's id).
const char* const kQryTarefa =
    "select data, disciplina, descricao, casasala, coddisciplina\n"
    "from (\n"
    "  select cast(dt.data as date) as data,\n"
    "         coalesce(d.descricao, 'TODAS') as disciplina,\n"
    "         dt.tarefa as descricao,\n"
    "         dt.casa_sala as casasala,\n"
    "         d.codigo as coddisciplina,\n"
    "         d.descricao as nomedadisciplina,\n"
    "         max(dt.data) as momento,\n"
    "         min(dt.id) as primeira\n"
    "  from diariodetarefas dt\n"
    "  join conf x on x.id = 1\n"
    "  join alunoletivo al on al.codigo = :codigo\n"
    "    and (x.valor is distinct from '1' or al.ano = :anotexto)\n"
    "  left join disciplina d on d.codigo = dt.disciplina\n"
    "  where (dt.id_curso = al.id_curso or dt.id_curso = -1)\n"
    "    and (dt.turma = al.turma or dt.turma = '' or dt.turma is null)\n"
    "    and extract(year from dt.data) = :ano\n"
    "    and dt.situacaoreg = 'I'\n"
    "  group by cast(dt.data as date), coalesce(d.descricao, 'TODAS'), dt.tarefa, dt.casa_sala, d.codigo,\n"
    "           d.descricao\n"
    ") t\n"
    "order by momento desc, casasala, nomedadisciplina, primeira";

// True for a diary entry with none of its three texts. It needs the diary table under the alias
// dt. An empty string is not NULL here, so an entry with an empty text still counts as filled.
const char* const kSemTarefa = "dt.casa is null and dt.sala is null and dt.conteudo is null";

// Entries without any text keep their row but carry -1 in both id and codigo, so a reader can tell
// them from entries that can be opened. The same condition is spliced into both columns to keep
// them equal. Pages are cut by the ORDER BY: `pular` 0 gives rows 1 to 10 and 10 gives rows 11 to
// 20. The id as second key keeps entries of one day in a fixed order; without it a row could
// repeat or vanish between pages. The first piece is a std::string because two plain literals or
// pointers cannot be added.
const std::string kQryCarregaTarefa =
    std::string(
        "select first 10 skip (:pular)\n"
        "  iif(") +
    kSemTarefa +
    ", -1, dt.id) as id,\n"
    "  iif(" +
    kSemTarefa +
    ", -1, dt.id) as codigo,\n"
    "  cast(dt.data as date) as data,\n"
    "  coalesce(d.descricao, 'TODAS') as disciplina,\n"
    "  '....' as descricao,\n"
    "  dt.casa_sala as casasala,\n"
    "  d.id as coddisciplina,\n"
    "  dt.conteudo,\n"
    "  dt.casa,\n"
    "  dt.sala\n"
    "from vwdisciplina vd\n"
    "join disciplina d on d.codigo = vd.disciplina\n"
    "join diariodetarefas dt on dt.id_curso = vd.id_curso and dt.iddisciplina = d.id\n"
    "  and dt.situacaoreg = 'I' and dt.turma = 'U'\n"
    "where vd.matricula = :codigo and vd.ativo = 'S'\n"
    "order by cast(dt.data as date) desc, dt.id desc";

// The left joins keep an enrolment whose course or group is missing, with a NULL grupo. The id
// settles the order of enrolments of the same year, so the first row is the latest one.
const char* const kQryDados =
    "select al.id_curso, al.turma, g.codigo as grupo\n"
    "from alunoletivo al\n"
    "left join curso c on c.id = al.id_curso\n"
    "left join grupodocurso g on g.id = c.id_grupodocurso\n"
    "where al.codigo = :codigo\n"
    "order by al.ano desc, al.id desc";

// A notice addresses everyone at a level when that column is open: 0 for Curso, NULL or empty for
// Grupo and Turma. The levels combine with AND, so a notice with Curso 0 and Turma 'A' reaches
// class A of every course. When GRUPO or TURMA is bound as NULL its equality is never true, and
// only notices open at that level remain. Escola has no open value. The field map kVejaMais reads
// this result by column name, so a renamed column of vejamais has to be renamed there too.
const char* const kQryVejaMais =
    "select * from vejamais x\n"
    "where x.Escola = :ESCOLA\n"
    "  and (:DESCRICAO is null or x.Descricao = :DESCRICAO)\n"
    "  and (x.Curso = :IDCURSO or x.Curso = 0)\n"
    "  and (x.Grupo = :GRUPO or x.Grupo is null or x.Grupo = '')\n"
    "  and (x.Turma = :TURMA or x.Turma is null or x.Turma = '')\n"
    "order by x.dataHora desc, x.Descricao";

}  // namespace

// QryBloq takes the address of the struct's own Conexao. Members are initialised in the order of
// their declaration, so Conexao has to stay declared before the query.
smNurnet::smNurnet() : QryBloq("QryBloq", &Conexao, kQryBloq, {{"codigo", ParamType::Integer}}) {}

// `pSenhaNet` stands twice in the statement, for the student's and the contracting party's
// password, but is declared and given once.
smNurnetLogin::smNurnetLogin(db::Connection& conexao)
    : QryLoginTec(
          "QryLoginTec", &conexao, kQryLoginTec,
          {{"codEscola", ParamType::Integer}, {"pmatricula", ParamType::Integer}, {"pSenhaNet", ParamType::String}}) {}

// QryDebito takes today as a date, QryCR as a day number, where 0 is 30/12/1899 and 1 is the day
// after. The delay that makes an instalment overdue depends on the school: one 45 days late is
// listed at schools 21 (30 days) and 174 (1 day) but not at 148 (60 days). In QryCR the renewal
// opens on the first day of the month of rdata, since day 15 less 15 plus 1 is day 1, and closes
// after `diafim`; a step already renewed gives RENOVAR 'N' even inside that window.
smNurnetDebitos::smNurnetDebitos(db::Connection& conexao)
    : QryTemDebito("QryTemDebito", &conexao, kQryTemDebito, {{"codigo", ParamType::Integer}}),
      QryDebito("QryDebito", &conexao, kQryDebito, {{"codigo", ParamType::Integer}, {"hoje", ParamType::Date}}),
      QryCR("QryCR", &conexao, kQryCR,
            {{"codigo", ParamType::Integer}, {"diahoje", ParamType::Integer}, {"diafim", ParamType::Integer}}) {}

// QryTarefa filters two things by year: `ano` the diary entries, `anotexto` the enrolment, and the
// latter only when conf 1 holds '1'. With any other value, or NULL, enrolments of other years also
// match. The row of conf 1 has to exist, because its inner join would otherwise empty the result.
smNurnetTarefas::smNurnetTarefas(db::Connection& conexao)
    : QryTarefa("QryTarefa", &conexao, kQryTarefa,
                {{"codigo", ParamType::Integer}, {"ano", ParamType::Integer}, {"anotexto", ParamType::String}}),
      QryCarregaTarefa("QryCarregaTarefa", &conexao, kQryCarregaTarefa,
                       {{"codigo", ParamType::Integer}, {"pular", ParamType::BigInt}}) {}

// The two queries belong to different databases, so the order of the arguments matters: both are
// of the same type and the compiler would accept them swapped.
smNurnetVejaMais::smNurnetVejaMais(db::Connection& conexao, db::Connection& portal)
    : QryDados("QryDados", &conexao, kQryDados, {{"codigo", ParamType::Integer}}),
      QryVejaMais("QryVejaMais", &portal, kQryVejaMais,
                  {{"ESCOLA", ParamType::Integer},
                   {"DESCRICAO", ParamType::String},
                   {"IDCURSO", ParamType::Integer},
                   {"GRUPO", ParamType::String},
                   {"TURMA", ParamType::String}}) {}

// Value hook of the key dataHora in kVejaMais. It keeps the day and drops the time, so 5 March
// 2024 at 14:30 becomes "05/03/2024". A NULL gives an empty string instead of a JSON null, so the
// key holds a string in both cases.
json::Value smNurnetVejaMais::dataDoAviso(const db::Field& f) {
  if (f.isNull()) return json::Value(std::string());
  return json::Value(format::FormatDateTime("dd/mm/yyyy", f.asDateTime()));
}

}  // namespace apit8::forms
