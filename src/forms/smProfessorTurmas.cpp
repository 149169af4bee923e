/*
 * Holds the SQL for a teacher's courses, classes, subjects, lessons and students, and binds each
 * text to its query with typed parameters. The texts are joined from fragments when the program
 * starts, in the order they are defined, so a fragment must stand above the texts that use it.
 * They share one switch: k.tpcliente '1' limits rows to the school year k.ano, while another
 * value, null included, skips that test or takes another branch. That is why the tests read "is
 * distinct from", since "<>" would drop a null.
 */
#include "forms/smProfessorTurmas.h"

#include <string>

#include "forms/Sql.h"
#include "platform/format/Encoding.h"

namespace apit8::forms {

using db::ParamType;

namespace {

// Supplies the alias k (tpcliente, ano, chave) that the texts below read. It has to be placed
// after a select's own joins and directly before its where. The extra Chave is there for
// kQryUsuarioCurso, which returns k.chave.
const std::string kEscola = sql::escola({sql::Extra::Chave});

// The current school year, or the calendar year when conf id 24 has none.
const std::string kAnoOuCalendario = "coalesce(k.ano, cast(extract(year from current_date) as varchar(4)))";

using sql::nomeDeExibicao;
using sql::zeros;

// The argument is pasted into the SQL as an expression, so pass a column such as c.turno and not a
// value. A code other than M, V or N, or a null, gives null because there is no else branch.
std::string turnoPorExtenso(const std::string& turno) {
  return "(case " + turno + " when 'M' then 'MATUTINO' when 'V' then 'VESPERTINO' when 'N' then 'NOTURNO' end)";
}

// The weekday of :data (1 Sunday .. 7 Saturday) picks one of the columns prefix1 .. prefix7.
std::string colunaDoDia(const std::string& prefixo) {
  // Firebird counts weekdays from 0 for Sunday, so 1 is added to match the column suffixes: a
  // Monday gives 1 + 1 = 2 and, for the prefix disc, picks g.disc2. The alias g must be the
  // timetable row in the query around it.
  std::string s = "(case extract(weekday from cast(:data as date)) + 1";
  for (int d = 1; d <= 7; ++d) s += " when " + std::to_string(d) + " then g." + prefixo + std::to_string(d);
  // A null date matches no branch and gives null. kQryAulas uses the result for disc to join the
  // subject, and for professor to test the teacher, where null or -1 lets the lesson through for a
  // teacher who passes its other checks.
  return s + " end)";
}

// A blank class in funcionariocurso stands for the classes found among the course's students: with
// students in A and B it gives two rows. The join yields a row per student, which distinct folds
// together. A course without students does not appear, and a null class stays null.
const std::string kQryTurmas =
    "select distinct fc.id_curso as idcurso, fc.curso,\n"
    "       case when fc.turma is not null and trim(fc.turma) = '' then al.turma else fc.turma end as turma,\n"
    "       coalesce(c.descricaodoc, c.descricao) as dcurso,\n"
    "       " +
    turnoPorExtenso("c.turno") +
    " as turno,\n"
    "       c.ciclo, c.serie\n"
    "from funcionario f\n"
    "join funcionariocurso fc on fc.funcionario = f.codigo\n"
    "join alunoletivo al on al.id_curso = fc.id_curso\n"
    "join curso c on c.id = fc.id_curso\n" +
    kEscola +
    "where f.usuario = :usuario\n"
    "  and (k.tpcliente is distinct from '1' or fc.ano = k.ano)";

// Uses exists instead of a join, so a subject assigned to the teacher more than once still gives
// one row. A subject with a value in one of d1 to d5 is left out.
const std::string kQryDiscTurma =
    "select d.id, d.codigo, d.descricao, d.nota as usanota, cd.id as idcd,\n"
    "       cd.formulamedia as idfcm3, cd.notaconceito as nc\n"
    "from cursodisciplina cd\n"
    "join disciplina d on d.id = cd.iddisciplina\n" +
    kEscola +
    "where cd.id_curso = :idcurso\n"
    "  and (k.tpcliente is distinct from '1' or cd.ano = k.ano)\n"
    "  and d.d1 is null and d.d2 is null and d.d3 is null and d.d4 is null and d.d5 is null\n"
    "  and exists (select 1 from funcionariodisciplina fd\n"
    "              join funcionario f on f.codigo = fd.funcionario\n"
    "              where f.usuario = :usuario and fd.id_cursodisciplina = cd.id)\n"
    "order by d.descricao";

// The number of units, qteund, follows from the weights of the average formula, where -1 marks an
// unused one: edtpeso4 = -1 with edtpeso3 = 2 gives 3, and both at -1 give 1. A subject whose
// formula is not in formcalcmedia3 drops out. The subquery for unidade must find at most one row
// per course, or the whole query fails. Null start and end dates leave the course open on that
// side, and a null ativo counts as active.
const std::string kQryCursoDisciplina =
    "select distinct c.id as idcurso, c.codigo as curso, c.codigo || ': ' || c.descricao as dcurso,\n"
    "       fc.turma, d.id as iddisciplina, d.codigo as disciplina, d.descricao as ddisciplina,\n"
    "       cd.formulamedia,\n"
    "       case when c.ciclo in ('5', '1') then c.descricao\n"
    "            when c.ciclo = '4' then c.serie || 'ª SÉRIE ENSINO MÉDIO'\n"
    "            else c.serie || 'º ANO FUNDAMENTAL' end as apelido,\n"
    "       case when fm.edtpeso4 <> -1 then 4 when fm.edtpeso3 <> -1 then 3 else 1 end as qteund,\n"
    "       c.dtfim, t.descricao as turno, cd.ano, cd.notaconceito as nc,\n"
    "       coalesce((select case ca.unidade when 1 then 'TRIMESTRE' when 2 then 'SEMESTRE'\n"
    "                        else 'UNIDADE' end\n"
    "                 from cursoanuidade ca\n"
    "                 where ca.id_curso = c.id\n"
    "                   and (k.tpcliente is distinct from '1' or ca.ano = k.ano)),\n"
    "                'UNIDADE') as unidade\n"
    "from funcionario f\n"
    "join funcionariodisciplina fd on fd.funcionario = f.codigo\n"
    "join cursodisciplina cd on cd.id = fd.id_cursodisciplina\n"
    "join curso c on c.id = cd.id_curso\n"
    "left join turno t on t.codigo = c.turno\n"
    "join funcionariocurso fc on fc.funcionario = f.codigo and fc.id_curso = c.id and fc.turma is not null\n"
    "join disciplina d on d.id = cd.iddisciplina\n"
    "join formcalcmedia3 fm on fm.codigo = cd.formulamedia\n" +
    kEscola +
    "where f.usuario = :usuario\n"
    "  and (k.tpcliente is distinct from '1' or (fd.ano = k.ano and fc.ano = fd.ano))\n"
    "  and (c.ativo is null or c.ativo = 'S')\n"
    "  and (c.dtinicio is null or c.dtinicio <= current_date)\n"
    "  and (c.dtfim is null or c.dtfim >= current_date)";

// The inner select removes duplicates and the outer one sorts, because a distinct select can only
// be ordered by columns it returns, and inicio and ordem are not part of the result. A course
// without a start date sorts as if it began on 1 January of the school year.
const std::string kQryUsuarioCurso =
    "select x.id, x.codigo, x.descricao, x.turno, x.chave\n"
    "from (select distinct c.id, c.codigo, upper(c.descricao) as descricao, t.descricao as turno,\n"
    "             k.chave, case when c.ativo = 'S' then 0 else 1 end as inativo,\n"
    "             coalesce(c.dtinicio, cast(k.ano || '-01-01' as date)) as inicio,\n"
    "             c.descricao as ordem\n"
    "      from funcionario f\n"
    "      join funcionariocurso fc on fc.funcionario = f.codigo\n"
    "      join curso c on c.id = fc.id_curso\n"
    "      left join turno t on t.codigo = c.turno\n" +
    kEscola +
    "      where f.usuario = :usuario and c.ativo = 'S'\n"
    "        and (k.tpcliente is distinct from '1' or fc.ano = k.ano)) x\n"
    "order by x.inativo, x.inicio desc, x.ordem";

// Only one half gives rows for a given client type: the teacher's classes of the year, or the
// single fixed class 'U', read from the one-row table rdb$database.
const std::string kQryUsuarioTurma =
    "select distinct fc.turma\n"
    "from funcionario f\n"
    "join funcionariocurso fc on fc.funcionario = f.codigo\n" +
    kEscola +
    "where k.tpcliente = '1' and f.usuario = :usuario and fc.id_curso = :idcurso\n"
    "  and fc.ano = " +
    kAnoOuCalendario +
    "\n"
    "union\n"
    "select 'U' from rdb$database\n" +
    kEscola +
    "where k.tpcliente is distinct from '1'\n"
    "order by 1";

// Unlike kQryDiscTurma, this falls back to the calendar year, keeps subjects with d1 to d5 filled
// and promises no row order. Distinct merges a subject that the course lists in several years.
const std::string kQryUsuarioDisciplina =
    "select distinct d.id, d.codigo, d.descricao\n"
    "from cursodisciplina cd\n"
    "join disciplina d on d.id = cd.iddisciplina\n" +
    kEscola +
    "where cd.id_curso = :idcurso\n"
    "  and (k.tpcliente is distinct from '1' or cd.ano = " +
    kAnoOuCalendario +
    ")\n"
    "  and exists (select 1 from funcionariodisciplina fd\n"
    "              join funcionario f on f.codigo = fd.funcionario\n"
    "              where f.usuario = :usuario and fd.id_cursodisciplina = cd.id)";

// A timetable row holds from its datai to the day before the next later datai of the same
// course, class and year.
const std::string kQryAulas =
    "select g.aula, g.horai, g.horaf, d.codigo as disciplina, d.descricao as ddisciplina,\n"
    "       d.id as iddisciplina\n"
    "from gradeaulas g\n"
    "cross join (select first 1 anoexercicio from configweb) cw\n"
    "join disciplina d on d.codigo = " +
    colunaDoDia("disc") +
    "\n"
    "join funcionario f on f.usuario = :usuario\n" +
    kEscola +
    "where k.tpcliente = '1'\n"
    "  and g.id_curso = :idcurso and g.turma = :turma and g.ano = k.ano\n"
    "  and g.datai <= cast(:data as date)\n"
    "  and not exists (select 1 from gradeaulas g2\n"
    "                  where g2.id_curso = g.id_curso and g2.turma = g.turma and g2.ano = g.ano\n"
    "                    and g2.datai > g.datai and g2.datai <= cast(:data as date))\n"
    "  and exists (select 1 from funcionariocurso fc\n"
    "              where fc.funcionario = f.codigo and fc.id_curso = g.id_curso\n"
    "                and fc.turma = g.turma and fc.ano = g.ano)\n"
    "  and exists (select 1 from funcionariodisciplina fd\n"
    "              join cursodisciplina cd on cd.id = fd.id_cursodisciplina\n"
    "              where fd.funcionario = f.codigo and fd.ano = g.ano\n"
    "                and cd.id_curso = g.id_curso and cd.ano = g.ano and cd.disciplina = d.codigo)\n"
    "  and (" +
    colunaDoDia("professor") + " is null or " + colunaDoDia("professor") +
    " in (-1, f.codigo))\n"
    "union all\n"
    "select fa.aula, substring(fa.horai from 1 for 5), substring(fa.horaf from 1 for 5),\n"
    "       d.codigo, d.descricao, fa.iddisciplina\n"
    "from funcionarioaula fa\n"
    "join funcionario f on f.codigo = fa.idfuncionario and f.usuario = :usuario\n"
    "join curso c on c.id = fa.idcurso\n"
    "join turno t on t.codigo = coalesce(c.turno, 'N')\n"
    "left join disciplina d on d.id = fa.iddisciplina\n" +
    kEscola +
    "where k.tpcliente is distinct from '1'\n"
    "  and fa.idcurso = :idcurso and fa.data = cast(:data as date)\n"
    "  and c.ativo = 'S' and current_date between c.dtinicio and c.dtfim\n"
    "order by 1, 2, 3";

// The subject is joined by its code alone, so it pairs with each student, and an unknown code
// returns nobody. A null :iddisciplina skips the id check; the cast gives the parameter a type for
// the null test. Exemptions sit in two tables, one per teacher by subject id and one by subject
// code, and either removes the student. Equal names are ordered by the number as an integer, so 9
// comes before 10; al.nro must therefore be numeric text or the cast fails.
const std::string kQryAlunos =
    "select cast(al.nro as integer) as xnro, a.descricao, a.codigo, al.curso, al.turma,\n"
    "       " +
    zeros("al.nro", 3) +
    " as nro,\n"
    "       " +
    nomeDeExibicao("a.descricao") +
    " as nome,\n"
    "       " +
    zeros("cast(a.codigo as varchar(11))", 6) +
    " as matricula,\n"
    "       d.codigo as disciplina\n"
    "from alunoletivo al\n"
    "join aluno a on a.codigo = al.codigo\n"
    "join disciplina d on d.codigo = :disciplina\n" +
    kEscola +
    "where al.id_curso = :idcurso and al.turma = :turma\n"
    "  and (k.tpcliente is distinct from '1' or al.ano = k.ano)\n"
    "  and al.dtafastamento is null\n"
    "  and (k.tpcliente is distinct from '1' or (al.confirmado = 'S' and cast(al.nro as integer) > 0))\n"
    "  and (cast(:iddisciplina as integer) is null or d.id = :iddisciplina)\n"
    "  and not exists (select 1 from funcionarioalunodispensa fad\n"
    "                  join funcionario f on f.codigo = fad.idfuncionario\n"
    "                  where f.usuario = :usuario and fad.idaluno = al.codigo\n"
    "                    and fad.iddisciplina = d.id\n"
    "                    and (k.tpcliente is distinct from '1' or fad.ano = k.ano))\n"
    "  and not exists (select 1 from alunodispensa ad\n"
    "                  where ad.matricula = al.codigo and ad.disciplina = d.codigo\n"
    "                    and (k.tpcliente is distinct from '1' or ad.ano = k.ano))\n"
    "order by a.descricao, 1";

// Client type 1 matches students by class and year and wants them confirmed with a number above 0.
// For the others the course alone decides, and it needs an end date that has not passed; here a
// null end date excludes it.
const std::string kQryAlunos2 =
    "select a.codigo, a.descricao, al.curso || '-' || al.turma || '-' || " + zeros("al.nro", 3) +
    " as ctn\n"
    "from funcionario f\n"
    "join funcionariocurso fc on fc.funcionario = f.codigo\n"
    "join alunoletivo al on al.id_curso = fc.id_curso\n"
    "join aluno a on a.codigo = al.codigo\n"
    "join curso c on c.id = al.id_curso\n" +
    kEscola +
    "where f.usuario = :usuario\n"
    "  and al.dtafastamento is null and a.datacolacaodegrau is null and a.anoconclusao is null\n"
    "  and c.ativo = 'S'\n"
    "  and ((k.tpcliente = '1' and fc.ano = k.ano and al.turma = fc.turma and al.ano = fc.ano\n"
    "        and al.confirmado = 'S' and cast(al.nro as integer) > 0)\n"
    "       or (k.tpcliente is distinct from '1' and c.dtfim is not null and c.dtfim >= current_date))\n"
    "order by a.descricao";

// Outside client type 1 there is no year filter, so a student enrolled several times gives several
// rows. Students with a dtafastamento are found too.
const std::string kQryAlunoLetivo =
    "select a.descricao, al.codigo, al.curso, al.turma, al.nro\n"
    "from alunoletivo al\n"
    "join aluno a on a.codigo = al.codigo\n" +
    kEscola +
    "where al.codigo = :codigo\n"
    "  and (k.tpcliente is distinct from '1' or al.ano = k.ano)";

}  // namespace

// Parameters are matched by name, not position: :data is declared once though kQryAulas repeats
// it, and the list for kQryAlunos is not in the order of its text. A name changed in the SQL must
// change here too.
smProfessorTurmas::smProfessorTurmas(db::Connection& conexao)
    : QryTurmas("QryTurmas", &conexao, kQryTurmas, {{"usuario", ParamType::Integer}}),
      qryDiscTurma("qryDiscTurma", &conexao, kQryDiscTurma,
                   {{"idcurso", ParamType::Integer}, {"usuario", ParamType::Integer}}),
      qryCursoDisciplina("qryCursoDisciplina", &conexao, kQryCursoDisciplina, {{"usuario", ParamType::Integer}}),
      QryUsuarioCurso("QryUsuarioCurso", &conexao, kQryUsuarioCurso, {{"usuario", ParamType::Integer}}),
      QryUsuarioTurma("QryUsuarioTurma", &conexao, kQryUsuarioTurma,
                      {{"usuario", ParamType::Integer}, {"idcurso", ParamType::Integer}}),
      QryUsuarioDisciplina("QryUsuarioDisciplina", &conexao, kQryUsuarioDisciplina,
                           {{"usuario", ParamType::Integer}, {"idcurso", ParamType::Integer}}),
      qryAulas("qryAulas", &conexao, kQryAulas,
               {{"data", ParamType::Date},
                {"usuario", ParamType::Integer},
                {"idcurso", ParamType::Integer},
                {"turma", ParamType::String}}),
      qryAlunos("qryAlunos", &conexao, kQryAlunos,
                {{"disciplina", ParamType::String},
                 {"iddisciplina", ParamType::Integer},
                 {"usuario", ParamType::Integer},
                 {"idcurso", ParamType::Integer},
                 {"turma", ParamType::String}}),
      QryAlunos2("QryAlunos2", &conexao, kQryAlunos2, {{"usuario", ParamType::Integer}}),
      qryAlunoLetivo("qryAlunoLetivo", &conexao, kQryAlunoLetivo, {{"codigo", ParamType::Integer}}) {}

// Counts code points, not bytes: "07:30:00" becomes "07:30". The second half of kQryAulas makes
// the same cut in SQL, while the first returns its hours as stored.
std::string smProfessorTurmas::cincoPrimeiros(const std::string& hora) { return format::CodePointSubstr(hora, 0, 5); }

}  // namespace apit8::forms
