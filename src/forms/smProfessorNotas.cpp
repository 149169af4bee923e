/*
 * Builds the SQL for grade entry: which units and columns are open to a teacher, which students
 * are listed, and how formulas and stored grades are read. The statements are assembled from
 * shared fragments: escopo turns the request into a one-row table `e`, janela tests a window `w`
 * against it, and kEscola supplies the school's settings as `k`. The constants are initialised
 * from top to bottom, so a fragment has to stand above the statements that copy it. The
 * constructor binds the fixed statements to their parameters, while sqlRegistroDeNotas and
 * sqlNotasDosAlunos write statements whose columns depend on the caller.
 */
#include "forms/smProfessorNotas.h"

#include <string>

#include "forms/Sql.h"

namespace apit8::forms {

using db::ParamType;

namespace {

// Supplies the row `k`, from which the statements below read tpcliente, ano and chave. Other text
// is glued straight after it, so it has to end in white space.
const std::string kEscola = sql::escola({sql::Extra::Chave});

// The scope a request asks about, as one row `e` to join: the course's cycle, the course, the
// class, the subject's id, the user (NULL when no such user exists) and the subject's grade flag
// (NULL counting as "S"). Every argument is an SQL expression over the query's parameters.
std::string escopo(const std::string& idCurso, const std::string& turma, const std::string& idDisciplina,
                   const std::string& usuario) {
  // rdb$database holds exactly one row, so the cross join never multiplies the rows it is joined
  // to. The lookups are scalar subselects: an unknown course or user gives NULL in its column
  // instead of removing the row, and an unknown subject gives usanota "S" through the same
  // coalesce as a NULL flag. idDisciplina is pasted in twice, once as the id and once to find the
  // flag.
  return "cross join (select (select c0.ciclo from curso c0 where c0.id = " + idCurso +
         ") as ciclo,\n"
         "                   " +
         idCurso +
         " as idcurso,\n"
         "                   " +
         turma +
         " as turma,\n"
         "                   " +
         idDisciplina +
         " as iddisciplina,\n"
         "                   (select u0.codigo from usuario u0 where u0.codigo = " +
         usuario +
         ") as usuario,\n"
         "                   coalesce((select d0.nota from disciplina d0 where d0.id = " +
         idDisciplina +
         "), 'S') as usanota\n"
         "            from rdb$database) e\n";
}

// The casts give the parameters a type where no column can supply one, as in a select list or
// before "is null". The same marker may therefore stand in several places of one statement.
const std::string kCurso = "cast(:idcurso as integer)";
// The class is a single character; a longer value does not fit the cast and makes the statement
// fail.
const std::string kTurma = "cast(:turma as varchar(1))";
const std::string kUsuario = "cast(:usuario as integer)";
const std::string kIdDisciplina = "cast(:iddisciplina as integer)";
// As a scalar subselect it requires that a code belongs to at most one subject. An unknown code
// gives NULL, and then only windows that name no subject can match.
const std::string kDisciplinaPeloCodigo =
    "(select d1.id from disciplina d1 where d1.codigo = cast(:disciplina as varchar(5)))";

// The grade-entry window rule, the one place that decides whether a window `w` of table
// digitacaonota counts for the scope `e`: it is active, open now, and each of its scope columns
// is NULL or matches: the cycle and the course either way (a NULL on either side matches), the
// class (a request without a class counts as "-"), the subject and the user (a request without an
// existing user matches no window).
std::string janela() {
  // Starts without "and" and ends with a line break, so it must come first in a condition and more
  // tests can follow it. Both ends of the period are included, and a window with a NULL start or
  // end is never open. Example: a request without a class is compared as '-', so a window for
  // class 'A' stays shut while one with a NULL class still matches.
  return "w.ativo = 'S' and current_timestamp between w.periodoi and w.periodof\n"
         "  and (w.ciclo is null or e.ciclo is null or w.ciclo = e.ciclo)\n"
         "  and (w.id_curso is null or e.idcurso is null or w.id_curso = e.idcurso)\n"
         "  and (w.turma is null or w.turma = coalesce(e.turma, '-'))\n"
         "  and (w.id_disciplina is null or w.id_disciplina = e.iddisciplina)\n"
         "  and e.usuario is not null and (w.usuario is null or w.usuario = e.usuario)\n";
}

// ... and opens the grade column `c` (a row of apelidodocampo): it names the column, or it names
// none (NULL or -1) and its unit is the column's (-1: every unit).
std::string janelaAbreColuna() {
  // Example: a window naming column 40 opens that column whatever its unit; a window naming none
  // with und 2 opens the columns of grupo 2; with und -1 it opens those of any unit; with und NULL
  // and no column it opens nothing. The outer parentheses keep the "or" from escaping the scope
  // tests before it.
  return janela() +
         "  and (w.id_apelidodocampo = c.id\n"
         "       or (coalesce(w.id_apelidodocampo, -1) = -1 and (w.und = -1 or w.und = c.grupo)))\n";
}

// A column offered for typing by a window that names no column: active, visible, typed, and of a
// graded subject (a subject without grades offers only its absence columns).
const std::string kColunaDigitavel =
    "c.ativo = 'S' and c.visivel = 'S' and c.valor = 'D'\n"
    "  and (e.usanota = 'S' or c.campo containing 'falta')";

// A visible assessment column "VA<unit><i>" counts only when the formula record `f` uses
// assessment i (chkva1<i> "S").
std::string avaliacaoUsada(const char* sempre = nullptr) {
  // "similar to" must match the whole name, so a longer one such as VA10REC is not treated as an
  // assessment and passes. For VA23 the fourth character is '3', so f.chkva13 must be "S". A NULL
  // flag, or a formula row absent from a left join, fails the test and drops the column.
  std::string s = "(upper(c.campo) not similar to 'VA[1-4][0-7]'";
  // Exempts one assessment index from the formula's flag: with "2", the columns VA12, VA22, VA32
  // and VA42 pass whatever chkva12 holds.
  if (sempre) s += std::string(" or substring(c.campo from 4 for 1) = '") + sempre + "'";
  s += "\n   or (case substring(c.campo from 4 for 1)";
  // Writes one branch per index, from '0' giving f.chkva10 to '7' giving f.chkva17, matching the
  // range 0-7 of the pattern above.
  for (int i = 0; i < 8; ++i) s += " when '" + std::to_string(i) + "' then f.chkva1" + std::to_string(i);
  return s + " end) = 'S')";
}

// The caption: the first of the given texts that is not blank.
std::string primeiroTexto(std::initializer_list<const char*> textos) {
  // Needs at least two texts, because Firebird's coalesce does not accept a single argument.
  std::string s = "coalesce(";
  bool primeiro = true;
  std::size_t n = 0;
  for (const char* t : textos) {
    if (!primeiro) s += ", ";
    primeiro = false;
    ++n;
    // A blank text becomes NULL so that coalesce moves on to the next. The last one is left bare:
    // nothing follows it, so it is returned as stored, even when blank or NULL. Example:
    // c.apelidocliente and c.apelido give coalesce(nullif(trim(c.apelidocliente), ''), c.apelido).
    s += n < textos.size() ? std::string("nullif(trim(") + t + "), '')" : std::string(t);
  }
  return s + ")";
}

// "ª" for four units, "º" for three, else empty; and their words.
const std::string kSinal =
    "case when f.edtpeso4 is not null and f.edtpeso4 <> -1 then 'ª'\n"
    "     when f.edtpeso3 is not null and f.edtpeso3 <> -1 then 'º' else '' end";
// Must test the weights in the same order as kSinal, or sign and word would disagree. The fourth
// weight goes first because a formula with both the third and the fourth set has to read as
// UNIDADE.
const std::string kDSinal =
    "case when f.edtpeso4 is not null and f.edtpeso4 <> -1 then 'UNIDADE'\n"
    "     when f.edtpeso3 is not null and f.edtpeso3 <> -1 then 'TRIMESTRE' else '' end";

using sql::nomeDeExibicao;

// The distinct folds several open windows of one unit into one row; und is returned as stored, so
// -1 or NULL can appear among the units. For qteund, weights 3 and 4 both at -1 give 1, only
// weight 4 at -1 gives 3, and otherwise it is 4. That subselect may yield one value only, so the
// formulas of the matching course subjects must agree on the count, notably when no course is
// given and the subject is looked up across courses.
const std::string kQryUnd = "select distinct w.und, " + kCurso +
                            " as idcurso, cast(:disciplina as varchar(5)) as disciplina,\n"
                            "       " +
                            kTurma +
                            " as turma,\n"
                            "       (select distinct case when f.edtpeso4 = -1 and f.edtpeso3 = -1 then 1\n"
                            "                             when f.edtpeso4 = -1 then 3 else 4 end\n"
                            "          from cursodisciplina cd\n"
                            "          join formcalcmedia3 f on f.codigo = cd.formulamedia\n"
                            "         where cd.disciplina = cast(:disciplina as varchar(5))\n"
                            "           and (" +
                            kCurso + " is null or cd.id_curso = " + kCurso +
                            ")\n"
                            "           and cd.ano = cast(extract(year from current_date) as varchar(4))) as qteund\n"
                            "from digitacaonota w\n" +
                            escopo(kCurso, kTurma, kDisciplinaPeloCodigo, kUsuario) + "where " + janela() +
                            "order by 1";

// The client's own caption wins over the standard one, unless it is blank.
const std::string kCaption = primeiroTexto({"c.apelidocliente", "c.apelido"});
// Same precedence as kCaption, for the longer description.
const std::string kDetalhe = primeiroTexto({"c.descricaocliente", "c.descricao"});

// The first half lists columns opened by a window; a window that names a column lets it through
// without the active, visible and typed test. Client type 1 is narrowed by the window's unit,
// other types see grupo 1 only. The second half adds calculated columns, which need no window and
// carry a maximum of 0; there :und -1 means any unit. The maximum is 99 for format '##', else the
// value set for course and subject, else that of parametro, whose missing year row empties the
// first half. "order by 9, 4" is grupo, then ordem, given by position because of the union.
const std::string kQryDigitacaoNota =
    "select c.id, c.campo as codigo, " + kCaption +
    " as descricao, c.ordem,\n"
    "       " +
    kDetalhe +
    " as detalhe, c.formato, c.valor,\n"
    "       cast(case when c.formato = '##' then 99 else coalesce(va.valor, p.notamaxima) end\n"
    "            as numeric(4,1)) as notamaxima,\n"
    "       c.grupo\n"
    "from apelidodocampo c\n" +
    escopo(kCurso, kTurma, kDisciplinaPeloCodigo, kUsuario) + kEscola +
    "join parametro p on p.codigo = (select first 1 cw.anoexercicio from configweb cw)\n"
    "left join apelidodocampova va on va.id_apelidodocampo = c.id and va.id_curso = e.idcurso\n"
    "                             and va.id_disciplina = e.iddisciplina\n"
    "where exists (select 1 from digitacaonota w\n"
    "              where " +
    janelaAbreColuna() + "                and (w.id_apelidodocampo = c.id or (" + kColunaDigitavel +
    "))\n"
    "                and ((k.tpcliente = '1'\n"
    "                      and (w.und is null or cast(:und as integer) is null\n"
    "                           or w.und = cast(:und as integer)))\n"
    "                     or (k.tpcliente is distinct from '1' and c.grupo = 1)))\n"
    "union\n"
    "select c.id, c.campo, " +
    kCaption +
    ", c.ordem, c.descricao, c.formato, c.valor,\n"
    "       cast(0 as numeric(4,1)), c.grupo\n"
    "from apelidodocampo c\n"
    "where c.valor = 'C' and c.visivel = 'S' and c.ativo = 'S' and trim(c.formato) <> ''\n"
    "  and (cast(:und as integer) = -1 or c.grupo = cast(:und as integer))\n"
    "order by 9, 4";

// Lists the columns a user may type without narrowing by unit or client type. The course and
// subject parameters are named id_curso and id_disciplina here, so the casts are written out
// instead of using kCurso and kIdDisciplina. The exists keeps a column from repeating when several
// windows open it.
const std::string kQryUsuarioCampo =
    "select distinct c.id, c.campo as codigo, " + primeiroTexto({"c.apelidocliente", "c.campo"}) +
    " as descricao,\n"
    "       c.grupo, c.ordem\n"
    "from apelidodocampo c\n" +
    escopo("cast(:id_curso as integer)", kTurma, "cast(:id_disciplina as integer)", kUsuario) +
    "where exists (select 1 from digitacaonota w\n"
    "              where " +
    janelaAbreColuna() + "                and (w.id_apelidodocampo = c.id or (" + kColunaDigitavel +
    ")))\n"
    "order by c.grupo, c.ordem";

// The course subject: for client type 1 the row of the current year, else its latest row.
const std::string kCursoDisciplina =
    "cd.id = (select first 1 x.id from cursodisciplina x\n"
    "          where x.id_curso = e.idcurso and x.iddisciplina = e.iddisciplina\n"
    "            and (k.tpcliente is distinct from '1' or x.ano = k.ano)\n"
    "          order by x.ano desc, x.id desc)";

// Lists a course subject's columns whether or not a window is open; podedigitar reports the window
// and podealterar the user's permission, and both are 'N' for calculated columns. A user whose
// master is 'N' needs the operation. cursoavaliacoes overrides caption, order and visibility, from
// the current year for client type 1 and from its latest year otherwise. Quotes in k.ano are
// doubled because it is pasted into a literal within the text given to concat. Without a formula
// record there are no rows, since that join is an inner one. In the ordering, 4 is the merged
// ordem.
const std::string kQryDigitacaoNota2 =
    "select c.id, c.campo as codigo,\n"
    "       upper(" +
    primeiroTexto({"ca.apelido", "c.apelidocliente", "c.apelido"}) +
    ") as descricao,\n"
    "       coalesce(ca.ordem, c.ordem) as ordem,\n"
    "       " +
    primeiroTexto({"ca.descricao", "c.descricaocliente", "c.descricao"}) +
    " as detalhe,\n"
    "       c.formato, c.valor, c.grupo,\n"
    "       cast(case when c.formato = '##' then 99\n"
    "                 else coalesce(va.valor,\n"
    "                               (select max(p.notamaxima) from parametro p\n"
    "                                 where k.tpcliente is distinct from '1' or p.codigo = trim(k.chave)),\n"
    "                               10) end as numeric(4,1)) as notamaxima,\n"
    "       case when cd.notaconceito = 'C' then 'CT' else 'NT' end as nc,\n"
    "       (select r.rresultado\n"
    "          from concat('select codigo from conceito where ano = ''' ||\n"
    "                      replace(coalesce(k.ano, ''), '''', '''''') || '''', '|') r) as conceito,\n"
    "       " +
    kSinal +
    " as sinal,\n"
    "       " +
    kDSinal +
    " as dsinal,\n"
    "       case when c.grupo = 5 then 'FINAL' else cast(c.grupo as varchar(11)) end as dgrupo,\n"
    "       cd.formulamedia as idfcm,\n"
    "       case when c.valor = 'C' then 'N'\n"
    "            when e.usuario is null then 'N'\n"
    "            when u.master = 'N'\n"
    "                 and not exists (select 1 from usuariooperacao uo\n"
    "                                  where uo.usuario = e.usuario\n"
    "                                    and uo.operacao = cast(:operacao as varchar(6))) then 'N'\n"
    "            else 'S' end as podealterar,\n"
    "       case when c.valor = 'C' then 'N'\n"
    "            when exists (select 1 from digitacaonota w where " +
    janelaAbreColuna() +
    ") then 'S'\n"
    "            else 'N' end as podedigitar\n"
    "from cursodisciplina cd\n" +
    escopo(kCurso, kTurma, kIdDisciplina, kUsuario) + kEscola +
    "join formcalcmedia3 f on f.codigo = cd.formulamedia\n"
    "join apelidodocampo c on c.ativo = 'S'\n"
    "left join usuario u on u.codigo = e.usuario\n"
    "left join cursoavaliacoes ca on ca.idcurso = cd.id_curso and ca.idcampo = c.id\n"
    "     and ca.ano = (case when k.tpcliente = '1' then k.ano\n"
    "                        else (select max(x.ano) from cursoavaliacoes x\n"
    "                               where x.idcurso = cd.id_curso and x.idcampo = c.id) end)\n"
    "left join apelidodocampova va on va.id_apelidodocampo = c.id and va.id_curso = cd.id_curso\n"
    "                             and va.id_disciplina = cd.iddisciplina\n"
    "where " +
    kCursoDisciplina +
    "\n"
    "  and coalesce(ca.visivel, c.visivel) = 'S'\n"
    "  and (c.valor = 'C' or e.usanota = 'S' or c.campo containing 'falta')\n"
    "  and " +
    avaliacaoUsada() +
    "\n"
    "order by c.grupo, 4";

// Unlike kQryDigitacaoNota2, it returns only columns that a window opens. The course subject is
// given by :idcd and left joined together with its formula: when it is not found, the assessment
// columns disappear except those of index 2, which avaliacaoUsada("2") exempts, and columns of
// other names remain. A caption set for the formula in formcalcmedia3av comes before the client's.
// The parametro join is an inner one, so the year in k.chave must have a row there.
const std::string kQryDigitacaoNota2021 =
    "select c.id, c.campo as codigo,\n"
    "       upper(" +
    primeiroTexto({"fav.descricao", "c.apelidocliente", "c.apelido"}) +
    ") as descricao,\n"
    "       c.ordem, " +
    kDetalhe +
    " as detalhe, c.formato, c.valor,\n"
    "       cast(case when c.formato = '##' then 99 else coalesce(va.valor, p.notamaxima) end\n"
    "            as numeric(4,1)) as notamaxima,\n"
    "       c.grupo\n"
    "from apelidodocampo c\n" +
    escopo(kCurso, kTurma, kIdDisciplina, kUsuario) + kEscola +
    "join parametro p on p.codigo = trim(k.chave)\n"
    "left join cursodisciplina cd on cd.id = cast(:idcd as integer)\n"
    "left join formcalcmedia3 f on f.codigo = cd.formulamedia\n"
    "left join formcalcmedia3av fav on fav.id_fcm3 = f.codigo and fav.id_apelidodocampo = c.id\n"
    "left join apelidodocampova va on va.id_apelidodocampo = c.id and va.id_curso = e.idcurso\n"
    "                             and va.id_disciplina = e.iddisciplina\n"
    "where c.ativo = 'S' and c.visivel = 'S'\n"
    "  and (e.usanota = 'S' or c.campo containing 'falta')\n"
    "  and " +
    avaliacaoUsada("2") +
    "\n"
    "  and exists (select 1 from digitacaonota w where " +
    janelaAbreColuna() +
    ")\n"
    "order by c.grupo, c.ordem";

// Not excused from the subject `idDisciplina` by this teacher (:usuario), for client type 1 in
// the year `ano`.
std::string semDispensaDoProfessor(const std::string& aluno, const std::string& idDisciplina, const std::string& ano) {
  // The surrounding statement must join kEscola, because the year test reads `k`. The excuse is
  // tied to the employee behind :usuario, so a student excused by another teacher stays listed,
  // and with a NULL user nobody is filtered out here.
  return "not exists (select 1 from funcionarioalunodispensa fad\n"
         "             join funcionario fu on fu.codigo = fad.idfuncionario\n"
         "            where fu.usuario = " +
         kUsuario + " and fad.idaluno = " + aluno +
         "\n"
         "              and fad.iddisciplina = " +
         idDisciplina +
         "\n"
         "              and (k.tpcliente is distinct from '1' or fad.ano = " +
         ano + "))";
}

// The first half takes students enrolled in the course. Client type 1 needs the current year, the
// requested class, a confirmed enrolment and a number above 0; other types ignore the requested
// class and look for 'U'. The second half, for those other types only, adds students who take the
// subject without being enrolled in the course and have not graduated; its "not exists" on
// alunoletivo keeps the halves from overlapping. Both halves must keep the same columns, and
// "order by 2" sorts by the full name.
const std::string kQryAlunosNota =
    "select a.codigo, a.descricao, " + nomeDeExibicao("a.descricao") +
    " as nome\n"
    "from alunoletivo al\n"
    "join aluno a on a.codigo = al.codigo\n"
    "join cursodisciplina cd on cd.id_curso = al.id_curso and cd.iddisciplina = " +
    kIdDisciplina + "\n" + kEscola + "where al.id_curso = " + kCurso +
    "\n"
    "  and (k.tpcliente is distinct from '1' or (cd.ano = al.ano and al.ano = k.ano))\n"
    "  and al.turma = (case when k.tpcliente = '1' then " +
    kTurma +
    " else 'U' end)\n"
    "  and (k.tpcliente is distinct from '1' or (al.confirmado = 'S' and cast(al.nro as integer) > 0))\n"
    "  and al.dtafastamento is null\n"
    "  and " +
    semDispensaDoProfessor("al.codigo", "cd.iddisciplina", "al.ano") +
    "\n"
    "  and not exists (select 1 from alunodispensa ad\n"
    "                   where ad.matricula = al.codigo and ad.disciplina = cd.disciplina\n"
    "                     and (k.tpcliente is distinct from '1' or ad.ano is null or ad.ano = al.ano))\n"
    "union\n"
    "select a.codigo, a.descricao, " +
    nomeDeExibicao("a.descricao") +
    "\n"
    "from alunocursodisciplina acd\n"
    "join aluno a on a.codigo = acd.codigo\n" +
    kEscola +
    "where k.tpcliente is distinct from '1'\n"
    "  and acd.idcurso = " +
    kCurso + " and acd.id_disciplina = " + kIdDisciplina +
    "\n"
    "  and a.datacolacaodegrau is null and a.anoconclusao is null\n"
    "  and not exists (select 1 from alunoletivo x where x.codigo = a.codigo and x.id_curso = acd.idcurso)\n"
    "order by 2";

// spdisciplina supplies the students and alunoletivo only adds the number and enrolment state.
// Because that join is a left one, a student without an enrolment row passes the dtafastamento
// test; client type 1 then demands the row explicitly, while other types keep the student with a
// NULL nro. Without a subject the procedure's rows are not narrowed, and the distinct folds a
// student who comes back for several subjects.
const std::string kQryAlunos2021 =
    "select distinct s.rcodigo as codigo, s.rdescricao as descricao, cast(al.nro as integer) as nro\n"
    "from spdisciplina((select trim(chave) from conf where id = 24), " +
    kCurso + ", " + kTurma + ") s\n" + kEscola +
    "left join alunoletivo al on al.codigo = s.rcodigo and al.id_curso = " + kCurso +
    "\n"
    "                        and al.ano = trim(k.chave)\n"
    "where s.rativo = 'S'\n"
    "  and (" +
    kIdDisciplina + " is null or s.riddisciplina = " + kIdDisciplina +
    ")\n"
    "  and al.dtafastamento is null\n"
    "  and (k.tpcliente is distinct from '1'\n"
    "       or (al.codigo is not null and al.confirmado = 'S' and cast(al.nro as integer) > 0))\n"
    "  and " +
    semDispensaDoProfessor("s.rcodigo", "s.riddisciplina", "trim(k.chave)") +
    "\n"
    "order by 2, 3";

// Reads the sign and its word by formula code alone. The table alias has to be `f`, the name
// kSinal and kDSinal use.
const std::string kQryFcm2021 = "select " + kSinal + " as sinal, " + kDSinal +
                                " as tu\n"
                                "from formcalcmedia3 f where f.codigo = cast(:idfcm3 as integer)";

// The recovery columns VA10REC .. VA12REC count as active and visible whenever the client type
// is a number above -1.
const std::string kQryCampos =
    "select c.campo, c.valor,\n"
    "       case when upper(c.campo) in ('VA10REC', 'VA11REC', 'VA12REC') and k.valor similar to '[0-9]+'\n"
    "            then 'S' else c.visivel end as visivel,\n"
    "       c.grupo, c.ordem\n"
    "from apelidodocampo c\n"
    "join conf k on k.id = 1\n"
    "where (c.ativo = 'S'\n"
    "       or (upper(c.campo) in ('VA10REC', 'VA11REC', 'VA12REC') and k.valor similar to '[0-9]+'))\n"
    "  and trim(c.formato) <> ''\n"
    "order by c.grupo, c.ordem";

// Number columns of the formula record in the form the grade engine reads them.
std::string sqlFcm3() {
  // The select list grows item by item, each starting with its own comma, so the fixed columns
  // here must come first.
  std::string s = "select f.codigo, cf.codigo as gcliente";
  // A unit that is not used, stored as NULL or -1, gets weight 0: edtpeso4 = -1 is read as 0,
  // while a weight of 2 stays 2.
  for (int u = 1; u <= 4; ++u) {
    const std::string c = "f.edtpeso" + std::to_string(u);
    s += ",\n       cast(case when " + c + " is null or " + c + " = -1 then 0 else " + c +
         " end as integer) as edtpeso" + std::to_string(u);
  }
  // Both helpers append to `s` by reference, so the order of the calls is the order of the
  // columns. A cast loses the column's name, hence the alias in num; txt passes the value on
  // unchanged, NULL included.
  auto num = [&s](const std::string& c) { s += ",\n       cast(f." + c + " as numeric(4,1)) as " + c; };
  auto txt = [&s](const std::string& c) { s += ",\n       f." + c; };
  for (int u = 1; u <= 4; ++u) num("edtfatormed" + std::to_string(u) + "und");
  for (int u = 1; u <= 4; ++u) num("edtfatorrec" + std::to_string(u));
  // An assessment without a stored operator is read as '+'.
  for (int i = 0; i < 8; ++i)
    s += ",\n       coalesce(f.cmbopva1" + std::to_string(i) + ", '+') as cmbopva1" + std::to_string(i);
  num("edtmedanual");
  num("edtmedprovafinal");
  num("edtmedrec");
  txt("chkOPDividirTotPontosPeloPeso");
  txt("cmbOpProvaFinal");
  txt("cmbOpFatorProvaFinal");
  num("edtfatorprovafinal");
  num("edtfatormediafinal");
  num("edtMedFinalIgualadaAposRec");
  for (const char* c : {"cmbOpMediaAnual", "cmbopmed1undantrec", "cmboprec1und", "cmboprecuperacao", "cmb1cons",
                        "cmb2cons", "cmbconselhofinal", "cmbopfatormediafinal"})
    txt(c);
  num("edtfator1");
  // An unset assessment weight becomes 1, not 0 as for the unit weights above: -1 or NULL gives
  // 1.0, and a stored 2.5 stays 2.5.
  for (int i = 0; i < 8; ++i) {
    const std::string c = "f.edtpe" + std::to_string(i);
    s += ",\n       cast(case when " + c + " is null or " + c + " = -1 then 1 else " + c +
         " end as numeric(4,1)) as edtpe" + std::to_string(i);
  }
  txt("chkva10");
  txt("chkva11");
  // Of the eight assessment flags only this one has a default: NULL counts as "S". It stands apart
  // from the loop below for that reason.
  s += ",\n       coalesce(f.chkva12, 'S') as chkva12";
  for (int i = 3; i < 8; ++i) txt("chkva1" + std::to_string(i));
  for (int u = 1; u <= 4; ++u) txt("chknota" + std::to_string(u) + "arrend");
  txt("chkmedanualarrend");
  txt("chkmediafinalarrend");
  num("edtfatorrecuperacao");
  // Comes from a left join, so it is NULL when parametro has no row for the year in configweb, and
  // the formula is still returned.
  s += ",\n       p.notamaxima";
  // These semester settings are passed on as stored, without the rounding or defaults applied
  // above.
  for (const char* c :
       {"chkSemestre", "edtmfminimaapospf", "cmbformula1semestre", "cmbformula2semestre", "edtmed1semigualadaantesrec",
        "edtmed1semigualadaaposrec", "edtmed2semigualadaantesrec", "edtmed2semigualadaaposrec", "cmbrec1sem",
        "cmbrec2sem", "cmbOPFatorRec1Sem", "edtFatorRec1Sem", "cmbOPFatorMed1Sem", "edtFatorMed1Sem",
        "cmb1ConselhoSemestre", "cmb2ConselhoSemestre", "edtDivMFRec", "mediarec"})
    txt(c);
  // "first 1" keeps each cross join from multiplying the formula row. config and configweb must
  // both hold a row, though, since an empty one would leave the result empty.
  return s +
         "\nfrom formcalcmedia3 f\n"
         "cross join (select first 1 codigo from config) cf\n"
         "cross join (select first 1 anoexercicio from configweb) cw\n"
         "left join parametro p on p.codigo = cw.anoexercicio\n"
         "where f.codigo = :codigo";
}

// The rounding of a grade by the formula's table: the replacement of the row whose range holds
// the fraction of the value (fraction ranges end below 1), or the value itself.
const std::string kQryRound =
    "select first 1 case when a.ff < 1 then a.vf + floor(cast(:valor as numeric(9,4))) else a.vf end as valor\n"
    "from arredondamento a\n"
    "where a.id_fcm3 = :idfcm3\n"
    "  and (cast(cast(:valor as numeric(9,4)) - floor(cast(:valor as numeric(9,4))) as numeric(4,2))\n"
    "         between a.fi and a.ff\n"
    "       or cast(:valor as numeric(9,4)) between a.fi and a.ff)\n"
    "order by a.id";

// For client type 1 only an enrolment of the current year counts; for other types the descending
// order makes the most recent year win. A student not enrolled in the course gives no row, which
// differs from a row with a NULL class.
const std::string kQryTurmaDoAluno =
    "select first 1 al.turma\n"
    "from alunoletivo al\n" +
    kEscola +
    "where al.codigo = :codigo and al.id_curso = :idcurso\n"
    "  and (k.tpcliente is distinct from '1' or al.ano = k.ano)\n"
    "order by al.ano desc";

}  // namespace

// Grades are stored as text; a NULL or blank one becomes -1, which tells "no grade" from a real 0.
// Example: '7.5' gives 7.5 and '  ' gives -1.0. Text that is not a number makes the statement
// fail. The column is read through the alias `n`, so the expression fits only statements that call
// table nota by that name.
std::string notaComoNumero(const std::string& coluna) {
  return "cast(coalesce(nullif(trim(n." + coluna + "), ''), '-1') as numeric(5,1))";
}

// Reads one student's record of a subject, with the caller's expressions over `n` as extra
// columns. It starts from aluno and left joins nota, so a student without stored grades still
// yields a row, whose items see NULL; notaComoNumero turns those into -1.
std::string sqlRegistroDeNotas(const std::vector<std::string>& itens) {
  std::string lista;
  // The comma goes before each item, so an empty list leaves the select valid.
  for (const std::string& i : itens) lista += ",\n       " + i;
  // One select per school kind; only the one of the school's client type yields its row. Schools
  // that work by courses read the row of the course the grades are entered for.
  auto parte = [&](bool porAno) {
    // The row is looked up with :disciplina, while :pdisciplina is only echoed back as the
    // disciplina column, so the caller may pass two different codes. A missing course or user is
    // echoed as -1. The type is echoed from :tpcliente in the yearly select and taken from `k` in
    // the other. Both selects must keep the same columns in the same order for the union.
    return std::string(
               "select cast(:codigo as integer) as codigo, k.ano as ano,\n"
               "       cast(:pdisciplina as varchar(5)) as disciplina,\n"
               "       coalesce(cast(:idcurso as integer), -1) as idcurso,\n"
               "       coalesce(cast(:usuario as integer), -1) as usuario,\n") +
           (porAno ? "       coalesce(cast(:tpcliente as integer), -1) as tpcliente,\n"
                   : "       cast(k.tpcliente as integer) as tpcliente,\n") +
           "       n.naofezprovafinal" + lista +
           "\n"
           "from aluno a\n" +
           kEscola + "left join nota n on n.codigo = a.codigo and n.disciplina = cast(:disciplina as varchar(5))\n" +
           (porAno ? "                 and n.ano = k.ano\n"
                   : "                 and n.id_curso = cast(:idcurso as integer)\n") +
           "where a.codigo = cast(:codigo as integer) and " +
           (porAno ? "k.tpcliente = '1'" : "k.tpcliente is distinct from '1'") + "\n";
  };
  // "is distinct from" also covers a NULL client type, so exactly one of the two conditions holds
  // and no duplicates need removing.
  return parte(true) + "union all\n" + parte(false);
}

namespace {

// The key of a student's stored rows of the subject: the current year, or the course for schools
// that work by courses (AnoOuCurso); the year of conf row 24's key (AnoChave).
std::string filtroDaNota(ChaveDaNota chave) {
  // The parameter :idcurso appears only in the AnoOuCurso text, so the parameters to bind depend
  // on the chosen key. The outer parentheses let the "or" follow an "and" in the caller.
  return chave == ChaveDaNota::AnoChave
             ? "n.ano = trim(k.chave)"
             : "((k.tpcliente = '1' and n.ano = k.ano)\n"
               "       or (k.tpcliente is distinct from '1' and n.id_curso = cast(:idcurso as integer)))";
}

}  // namespace

// Reads the stored grades of several students at once, one parameter per student. Unlike
// sqlRegistroDeNotas it starts from nota, so a student without a stored row is absent from the
// result and the caller has to notice the gap.
std::string sqlNotasDosAlunos(const std::vector<std::string>& itens, ChaveDaNota chave, std::size_t alunos) {
  std::string lista = "n.codigo as CODIGO_DO_ALUNO";
  for (const std::string& i : itens) lista += ",\n       " + i;
  std::string codigos;
  // Numbers the markers from 0: three students give ":c0, :c1, :c2", to be bound under those
  // names. The count must be at least 1, because an empty list would produce "in ()", which is not
  // valid SQL.
  for (std::size_t i = 0; i < alunos; ++i) codigos += (i == 0 ? ":c" : ", :c") + std::to_string(i);
  // A student can have several matching rows. The newest year and then the highest id come first,
  // so the first row met for a student is the latest one.
  return "select " + lista +
         "\n"
         "from nota n\n" +
         kEscola + "where n.codigo in (" + codigos +
         ") and n.disciplina = cast(:disciplina as varchar(5))\n"
         "  and " +
         filtroDaNota(chave) +
         "\n"
         "order by n.codigo, n.ano desc, n.id desc";
}

// The parameter names must match the markers in the SQL; a marker repeated within a statement is
// declared once. QryNotasAluno, QryCds and QryTemp start without a statement and need one before
// they can be opened. The constants used here are filled during start-up, so an instance must not
// be built by the static initialisation of another source file, where they could still be empty.
smProfessorNotas::smProfessorNotas(db::Connection& conexao)
    : qryUnd("qryUnd", &conexao, kQryUnd,
             {{"idcurso", ParamType::Integer},
              {"disciplina", ParamType::String},
              {"turma", ParamType::String},
              {"usuario", ParamType::Integer}}),
      qryDigitacaoNota("qryDigitacaoNota", &conexao, kQryDigitacaoNota,
                       {{"idcurso", ParamType::Integer},
                        {"disciplina", ParamType::String},
                        {"turma", ParamType::String},
                        {"usuario", ParamType::Integer},
                        {"und", ParamType::Integer}}),
      qryUsuarioCampo("qryUsuarioCampo", &conexao, kQryUsuarioCampo,
                      {{"usuario", ParamType::Integer},
                       {"id_curso", ParamType::Integer},
                       {"id_disciplina", ParamType::Integer},
                       {"turma", ParamType::String}}),
      qryDigitacaoNota2("qryDigitacaoNota2", &conexao, kQryDigitacaoNota2,
                        {{"idcurso", ParamType::Integer},
                         {"iddisciplina", ParamType::Integer},
                         {"turma", ParamType::String},
                         {"usuario", ParamType::Integer},
                         {"operacao", ParamType::String}}),
      qryDigitacaoNota2021("qryDigitacaoNota2021", &conexao, kQryDigitacaoNota2021,
                           {{"idcurso", ParamType::Integer},
                            {"iddisciplina", ParamType::Integer},
                            {"turma", ParamType::String},
                            {"usuario", ParamType::Integer},
                            {"idcd", ParamType::Integer}}),
      QryAlunosNota("QryAlunosNota", &conexao, kQryAlunosNota,
                    {{"idcurso", ParamType::Integer},
                     {"turma", ParamType::String},
                     {"usuario", ParamType::Integer},
                     {"iddisciplina", ParamType::Integer}}),
      QryAlunos2021("QryAlunos2021", &conexao, kQryAlunos2021,
                    {{"idcurso", ParamType::Integer},
                     {"turma", ParamType::String},
                     {"iddisciplina", ParamType::Integer},
                     {"usuario", ParamType::Integer}}),
      QryFcm2021("QryFcm2021", &conexao, kQryFcm2021, {{"idfcm3", ParamType::Integer}}),
      QryNotasAluno("QryNotasAluno", &conexao),
      QryCampos("QryCampos", &conexao, kQryCampos),
      QryCds("QryCds", &conexao),
      QryFcm3("QryFcm3", &conexao, sqlFcm3(), {{"codigo", ParamType::Integer}}),
      QryRound("QryRound", &conexao, kQryRound, {{"valor", ParamType::Float}, {"idfcm3", ParamType::Integer}}),
      QryTemp("QryTemp", &conexao),
      SpGravaDisciplinaAgrupada("SpGravaDisciplinaAgrupada", &conexao,
                                "execute procedure SPGRAVADISCIPLINAAGRUPADA(:YCODIGO, :YANO, :YDISCIPLINA, :YUSUARIO)",
                                {{"YCODIGO", ParamType::Integer},
                                 {"YANO", ParamType::String},
                                 {"YDISCIPLINA", ParamType::String},
                                 {"YUSUARIO", ParamType::Integer}}),
      qryTravaAluno("qryTravaAluno", &conexao, sql::kTravaAluno, {{"codigo", ParamType::Integer}}),
      qryNotaConceito("qryNotaConceito", &conexao, "select retorno from notaconceito(:valor, :ano)",
                      {{"valor", ParamType::String}, {"ano", ParamType::String}}),
      qryDisciplina("qryDisciplina", &conexao, "select id, nota from disciplina where codigo = :disciplina",
                    {{"disciplina", ParamType::String}}),
      qryTurmaDoAluno("qryTurmaDoAluno", &conexao, kQryTurmaDoAluno,
                      {{"codigo", ParamType::Integer}, {"idcurso", ParamType::Integer}}) {}

}  // namespace apit8::forms
