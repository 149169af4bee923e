/*
 * Builds the SQL for lesson content and homework entries from shared fragments at start-up, and
 * hands it to the query members in the constructor. The fragments rely on fixed aliases: dt is the
 * entry, c the course, d the subject, f the employee row and k the school's settings row. The
 * value of k.tpcliente splits the rules: '1' follows the school year, while other values lean on
 * the entry's own user. The paged list and its count get their text from prepararPaginas, which
 * must therefore run before either is opened.
 */
#include "forms/smProfessorConteudo.h"

#include <string>

#include "forms/Sql.h"

namespace apit8::forms {

using db::ParamType;

namespace {

// Asks for the school code as well, because two queries below test k.codescola. Constants of one
// source file are initialised from top to bottom, so a fragment must stay above the constants that
// use it.
const std::string kEscola = sql::escola({sql::Extra::CodEscola});

// The employee row of the requesting user (no row: nothing is listed).
const std::string kFuncionario = "cross join (select first 1 codigo from funcionario where usuario = :usuario) f\n";

// The weekday of `data` (1 Sunday .. 7 Saturday) picks one of the columns g.disc1 .. g.disc7.
std::string disciplinaDoDia(const std::string& data) {
  // Firebird numbers weekdays from 0 for Sunday, hence the + 1: a Wednesday gives 3, becomes 4 and
  // picks g.disc4. A null date matches no branch and yields null.
  std::string s = "(case extract(weekday from " + data + ") + 1";
  for (int d = 1; d <= 7; ++d) s += " when " + std::to_string(d) + " then g.disc" + std::to_string(d);
  return s + " end)";
}

// A count written with at least two digits.
std::string doisDigitos(const std::string& n) {
  // The expression is pasted in three times, so it must give the same value each time. With
  // count(*), 7 becomes '07', 12 stays '12' and no lessons give '00', the same text the content
  // list uses for other schools.
  return "(case when " + n + " >= 10 then cast(" + n + " as varchar(10)) else '0' || cast(" + n +
         " as varchar(10)) end)";
}

// Lessons of a content record's course, class and subject on its day, by the timetable version
// of each lesson in force that day (from its datai to the day before its next later datai).
const std::string kAulasDoDia =
    "(select " + doisDigitos("count(*)") +
    "\n"
    "   from gradeaulas g\n"
    "   where g.id_curso = a.idcurso and g.turma = a.turma\n"
    "     and g.ano = cast(extract(year from a.data) as varchar(4))\n"
    "     and g.datai <= a.data\n"
    "     and not exists (select 1 from gradeaulas g2\n"
    "                     where g2.id_curso = g.id_curso and g2.turma = g.turma and g2.ano = g.ano\n"
    "                       and g2.aula = g.aula and g2.datai > g.datai and g2.datai <= a.data)\n"
    "     and " +
    disciplinaDoDia("a.data") + " = a.disciplina)";

// An optional filter is switched off by a null parameter; the cast gives that null a type the
// database can prepare. The year condition still applies when dates are given: in 2024 a record of
// 2023 stays out even if datai lies in 2023, except for school code 65. The subject is
// left-joined, so a record without one is still listed, while one without a course is not.
const std::string kQryConteudo =
    "select a.id, a.data, a.curso, a.turma,\n"
    "       case when k.tpcliente = '1' then " +
    kAulasDoDia +
    " else '00' end as aulas,\n"
    "       a.anotacao, a.disciplina, c.descricao as dcurso, d.descricao as ddisciplina,\n"
    "       a.idcurso, a.iddisciplina\n"
    "from acompped a\n"
    "join curso c on c.id = a.idcurso\n"
    "left join disciplina d on d.id = a.iddisciplina\n" +
    kEscola +
    "where a.usuario = :usuario\n"
    "  and (c.ativo = 'S' or c.ativo is null)\n"
    "  and (cast(:datai as date) is null or a.data >= :datai)\n"
    "  and (cast(:dataf as date) is null or a.data <= :dataf)\n"
    "  and (cast(:idcurso as integer) is null or a.idcurso = :idcurso)\n"
    "  and (k.codescola = 65 or extract(year from a.data) = extract(year from current_date))\n"
    "order by a.id desc";

// The caller sends ids and the subselects store the matching codes beside them, since the
// timetable count compares a.disciplina, a code, with the disc columns. An id that finds no row
// gives a null code rather than an error. `first 1` keeps the employee lookup to a single value
// when a user has several rows.
const std::string kQryInsConteudo =
    "insert into acompped (id, data, curso, turma, disciplina, usuario, unidade, professor, anotacao,\n"
    "                      idcurso, iddisciplina)\n"
    "values (:id, :data, (select codigo from curso where id = :idcurso), :turma,\n"
    "        (select codigo from disciplina where id = :iddisciplina), :usuario, -1,\n"
    "        (select first 1 codigo from funcionario where usuario = :usuario), :anotacao,\n"
    "        :idcurso, :iddisciplina)";

// The school of an entry's course for the year of its date.
std::string escolaDaTarefa(const std::string& dataBase) {
  // The caller chooses the procedure's last argument: kQryTarefa passes today, the compact list
  // the entry's own date. The year always comes from the entry. `first 1` keeps the subselect
  // scalar if the procedure returns several rows.
  return "(select first 1 e.rcodescola\n"
         "   from empresadocurso(dt.id_curso, -1, cast(extract(year from dt.data) as varchar(4)), " +
         dataBase + ") e)";
}

// Planned lessons of an entry's class and subject on its date.
const std::string kAulasDaTarefa =
    "(select first 1 q.rprevistas\n"
    "   from spcalcqteaulas(dt.id_curso, dt.turma, k.ano, dt.iddisciplina, cast(dt.data as date),\n"
    "                       cast(dt.data as date)) q)";

const std::string kQryTarefa =
    "select " + escolaDaTarefa("current_date") +
    " as escola,\n"
    "       cast(dt.data as date) as data, dt.*,\n"
    "       case dt.casa_sala when 'C' then 'CASA' when 'S' then 'SALA' else 'TODOS' end as cs,\n"
    "       c.codigo as curso, c.descricao as dcurso, d.descricao as ddisciplina, d.id as iddisciplina\n"
    "from diariodetarefas dt\n"
    "join curso c on c.id = dt.id_curso\n"
    "join disciplina d on d.codigo = dt.disciplina\n" +
    kEscola +
    "where dt.situacaoreg = 'I'\n"
    "  and (cast(:usuario as integer) is null or coalesce(dt.usuario, -1) = :usuario)\n"
    "  and (cast(:id as integer) is null or dt.id = :id)\n"
    "  and (k.codescola = 65 or extract(year from dt.data) = extract(year from current_date))\n"
    "order by dt.data desc, dt.id desc";

// The entry is of a course and a subject of the teacher (in a school of kind 1, of a class and a
// subject of the teacher in the school's year).
const std::string kDoProfessor =
    "exists (select 1 from funcionariocurso fc\n"
    "        where fc.funcionario = f.codigo and fc.id_curso = dt.id_curso\n"
    "          and (k.tpcliente is distinct from '1' or (fc.turma = dt.turma and fc.ano = k.ano)))\n"
    "and exists (select 1 from cursodisciplina cd\n"
    "            join funcionariodisciplina fd on fd.id_cursodisciplina = cd.id\n"
    "            where fd.funcionario = f.codigo and cd.id_curso = dt.id_curso\n"
    "              and cd.disciplina = dt.disciplina\n"
    "              and (k.tpcliente is distinct from '1' or cd.ano = k.ano))\n";

// The columns of an entry of the compact list and of a stored entry's answer.
const std::string kColunasTarefa2022 = "select " + escolaDaTarefa("dt.data") +
                                       " as escola,\n"
                                       "       c.codigo || '-' || dt.turma as dturma, dt.*,\n"
                                       "       " +
                                       kAulasDaTarefa +
                                       " as aulas,\n"
                                       "       d.descricao as ddisciplina, c.descricao as dcurso\n"
                                       "from diariodetarefas dt\n";

// The conditions on the course stand outside the id choice, so they also apply when one entry is
// asked for by id. With k.ano 2024 and no course dates, a school of another kind sees the course
// from 2024-01-01 to 2024-12-31. `is distinct from '1'` is used instead of <> so that a null
// tpcliente counts as another kind.
const std::string kQryTarefas2022 =
    kColunasTarefa2022 +
    "join curso c on c.id = dt.id_curso\n"
    "join disciplina d on d.id = dt.iddisciplina\n" +
    kFuncionario + kEscola +
    "where c.ativo = 'S'\n"
    "  and (k.tpcliente = '1'\n"
    "       or current_date between coalesce(c.dtinicio, cast(k.ano || '-01-01' as date))\n"
    "                           and coalesce(c.dtfim, cast(k.ano || '-12-31' as date)))\n"
    "  and ((cast(:id as integer) = -1\n"
    "        and dt.situacaoreg = 'I'\n"
    "        and (k.tpcliente = '1' or dt.usuario = :usuario)\n"
    "        and " +
    kDoProfessor +
    "        and (k.tpcliente is distinct from '1'\n"
    "             or cast(extract(year from dt.data) as varchar(4)) = k.ano))\n"
    "       or (cast(:id as integer) <> -1 and dt.id = :id))\n"
    "order by dt.id desc";

// Left joins keep the entry in the answer when its course or subject finds no row; the names, and
// dturma through its concatenation, are then null. The settings row is still needed because the
// lesson count reads k.ano.
const std::string kQryTarefaGravada = kColunasTarefa2022 +
                                      "left join curso c on c.id = dt.id_curso\n"
                                      "left join disciplina d on d.id = dt.iddisciplina\n" +
                                      kEscola + "where dt.id = :id";

// The state 'I' is what makes the new entry appear in the lists, which filter on it. Both
// timestamps take the same :agora. The column idweb is not written here.
const std::string kQryInsTarefa =
    "insert into diariodetarefas (id, data, id_curso, turma, disciplina, iddisciplina, conteudo, casa,\n"
    "                             sala, tarefa, casa_sala, tipo, situacaoreg, usuario, web, dtoperacao,\n"
    "                             dtcadastro)\n"
    "values (:id, :data, :idcurso, :turma, (select codigo from disciplina where id = :iddisciplina),\n"
    "        :iddisciplina, :conteudo, :casa, :sala, '....', 'T', 'T', 'I', :usuario, 'S', :agora, :agora)";

// Takes the same parameters as the insert, so a caller can bind one set for either. It writes
// state 'I' again, so updating an entry marked 'E' brings it back into the lists. The user and
// dtcadastro are replaced too, while idweb keeps its value.
const std::string kQryUpdTarefa =
    "update diariodetarefas\n"
    "set data = :data, id_curso = :idcurso, turma = :turma,\n"
    "    disciplina = (select codigo from disciplina where id = :iddisciplina),\n"
    "    iddisciplina = :iddisciplina, conteudo = :conteudo, casa = :casa, sala = :sala,\n"
    "    tarefa = '....', casa_sala = 'T', tipo = 'T', situacaoreg = 'I', usuario = :usuario, web = 'S',\n"
    "    dtoperacao = :agora, dtcadastro = :agora\n"
    "where id = :id";

// Shared by the insert and the update: a parameter added to one statement must be added to the
// other and here. The date is bound as a timestamp, which is why the lists cast dt.data to date
// before comparing days.
const std::vector<db::ParamDecl> kParamsTarefa = {{"id", ParamType::Integer},
                                                  {"data", ParamType::Timestamp},
                                                  {"idcurso", ParamType::Integer},
                                                  {"turma", ParamType::String},
                                                  {"iddisciplina", ParamType::Integer},
                                                  {"usuario", ParamType::Integer},
                                                  {"conteudo", ParamType::Text},
                                                  {"casa", ParamType::Text},
                                                  {"sala", ParamType::Text},
                                                  {"agora", ParamType::Timestamp}};

// First and last day of the school year's units for an entry's course: the course's row of the
// year, else the school's dates.
const std::string kUnidades =
    "left join cursoanuidade ca on ca.id_curso = dt.id_curso and ca.ano = k.ano\n"
    "cross join (select first 1 dti1und, dtf3und, dtf4und from config) cfg\n";
// A fourth unit's end, even the school's, goes before a third unit's: if the course ends its third
// unit on 30 November and has no fourth, but the school's fourth ends on 15 December, the range
// runs to 15 December. When no start or no end is found, the comparison is unknown and the entry
// is left out.
const std::string kDentroDasUnidades =
    "cast(dt.data as date) between coalesce(ca.dti1und, cfg.dti1und)\n"
    "                          and coalesce(ca.dtf4und, cfg.dtf4und, ca.dtf3und, cfg.dtf3und)";

// dt.id must stay the first column, because the lists built on this fragment sort with `order by 1
// desc`.
const std::string kColunasConteudoTarefa =
    "select dt.id, cast(dt.data as date) as data, " + kAulasDaTarefa +
    " as aulas,\n"
    "       c.codigo || '-' || dt.turma as turma, d.descricao as ddisciplina, c.descricao as dcurso,\n"
    "       c.id as idcurso, dt.*\n";

// The units come last because their join reads k.ano from the settings row. Inner joins drop an
// entry whose course or subject id finds no row, and a user without an employee row gets an empty
// list.
const std::string kOrigemConteudoTarefa =
    "from diariodetarefas dt\n"
    "join curso c on c.id = dt.id_curso\n"
    "join disciplina d on d.id = dt.iddisciplina\n" +
    kFuncionario + kEscola + kUnidades;

// Kind '1' lists entries inside the units by any user; kinds above 1 list the user's own, and a
// null kind lists none. The teacher test is not kDoProfessor: here the class must match in every
// kind of school, and the subject is compared by id instead of code.
const std::string kQryConteudoTarefa =
    kColunasConteudoTarefa + kOrigemConteudoTarefa +
    "where dt.situacaoreg = 'I'\n"
    "  and ((k.tpcliente = '1' and " +
    kDentroDasUnidades +
    ")\n"
    "       or (k.tpcliente is distinct from '1' and cast(k.tpcliente as integer) > 1\n"
    "           and dt.usuario = :usuario))\n"
    "  and exists (select 1 from funcionariocurso fc\n"
    "              where fc.funcionario = f.codigo and fc.id_curso = dt.id_curso and fc.turma = dt.turma\n"
    "                and (k.tpcliente is distinct from '1' or fc.ano = k.ano))\n"
    "  and exists (select 1 from cursodisciplina cd\n"
    "              join funcionariodisciplina fd on fd.id_cursodisciplina = cd.id\n"
    "              where fd.funcionario = f.codigo and cd.id_curso = dt.id_curso\n"
    "                and cd.iddisciplina = dt.iddisciplina\n"
    "                and (k.tpcliente is distinct from '1' or cd.ano = k.ano))\n"
    "order by 1 desc";

// Conditions of a page of entries, without the class filter.
const std::string kCondicoesCt =
    "where dt.situacaoreg = 'I'\n"
    "  and (k.tpcliente = '1' or dt.usuario = :usuario)\n"
    "  and (cast(:datai as date) is null or cast(dt.data as date) >= :datai)\n"
    "  and (cast(:dataf as date) is null or cast(dt.data as date) <= :dataf)\n"
    "  and " +
    kDoProfessor + "  and ((k.tpcliente = '1' and " + kDentroDasUnidades +
    ")\n"
    "       or (k.tpcliente is distinct from '1' and cast(k.tpcliente as integer) > 1))\n";

// The class filter: the entry's course id, "-" and class equal to one of the items.
std::string filtroDeTurmas(std::size_t turmas) {
  // No items means no condition at all, since an empty `in ()` is not valid SQL.
  if (turmas == 0) return {};
  // Eleven characters hold the longest 32-bit integer with its sign. The item starts with the
  // course id, such as 12-A for course 12 and class A, not with the course code shown in the turma
  // column.
  std::string s = "  and (cast(dt.id_curso as varchar(11)) || '-' || dt.turma) in (";
  // Three items give :turma0, :turma1, :turma2. The text depends on the count alone; the values
  // are bound later.
  for (std::size_t i = 0; i < turmas; ++i) s += (i ? ", :turma" : ":turma") + std::to_string(i);
  return s + ")\n";
}

}  // namespace

// Only qryDiarioDeTarefas uses the MySQL connection. Removing a content record deletes its row,
// whereas removing an entry just sets state 'E', so the row can still be read by id. QryCt and
// qryCountCt start without SQL.
smProfessorConteudo::smProfessorConteudo(db::Connection& conexao, db::Connection& lorvan1)
    : qryConteudo("qryConteudo", &conexao, kQryConteudo,
                  {{"usuario", ParamType::Integer},
                   {"datai", ParamType::Date},
                   {"dataf", ParamType::Date},
                   {"idcurso", ParamType::Integer}}),
      spInsUpdConteudo("spInsUpdConteudo", &conexao, "SPINSUPDCONTEUDO"),
      qryInsConteudo("qryInsConteudo", &conexao, kQryInsConteudo,
                     {{"id", ParamType::Integer},
                      {"data", ParamType::Date},
                      {"idcurso", ParamType::Integer},
                      {"turma", ParamType::String},
                      {"iddisciplina", ParamType::Integer},
                      {"usuario", ParamType::Integer},
                      {"anotacao", ParamType::Text}}),
      qryDelConteudo("qryDelConteudo", &conexao, "delete from acompped where id = :id", {{"id", ParamType::Integer}}),
      qryTarefa("qryTarefa", &conexao, kQryTarefa, {{"usuario", ParamType::Integer}, {"id", ParamType::Integer}}),
      qryTarefas2022("qryTarefas2022", &conexao, kQryTarefas2022,
                     {{"usuario", ParamType::Integer}, {"id", ParamType::Integer}}),
      qryTarefaGravada("qryTarefaGravada", &conexao, kQryTarefaGravada, {{"id", ParamType::Integer}}),
      qryTarefaExistente("qryTarefaExistente", &conexao, "select id, idweb from diariodetarefas where id = :id",
                         {{"id", ParamType::Integer}}),
      qryInsTarefa("qryInsTarefa", &conexao, kQryInsTarefa, kParamsTarefa),
      qryUpdTarefa("qryUpdTarefa", &conexao, kQryUpdTarefa, kParamsTarefa),
      qryRemoverTarefa("qryRemoverTarefa", &conexao, "update diariodetarefas set situacaoreg = 'E' where id = :id",
                       {{"id", ParamType::Integer}}),
      qryDiarioDeTarefas("qryDiarioDeTarefas", &lorvan1,
                         "delete from DiarioDeTarefas where Escola = :escola and id = :id",
                         {{"escola", ParamType::Integer}, {"id", ParamType::Integer}}),
      qryConteudoTarefa("qryConteudoTarefa", &conexao, kQryConteudoTarefa, {{"usuario", ParamType::Integer}}),
      QryCt("QryCt", &conexao),
      qryCountCt("qryCountCt", &conexao) {}

// Call this with the number of items about to be bound, and again whenever that number changes,
// since it fixes how many placeholders the statements hold.
void smProfessorConteudo::prepararPaginas(std::size_t turmas) {
  // One source text serves both statements, so the total counts the same rows that the pages
  // divide up.
  const std::string origem = kOrigemConteudoTarefa + kCondicoesCt + filtroDeTurmas(turmas);
  QryCt.close();
  // The offset counts rows, not pages: for the third page of 20, pular is 40 and tamanho 20.
  // Without a fixed order, rows could repeat or go missing between pages.
  QryCt.setSQL(kColunasConteudoTarefa + origem +
               "order by 1 desc\n"
               "offset :pular rows fetch next :tamanho rows only");
  qryCountCt.close();
  qryCountCt.setSQL("select count(*) as total\n" + origem);
  // Types are declared after the text is set, once per name even where the SQL repeats it. A null
  // datai or dataf leaves that end of the period open.
  for (db::Query* q : {&QryCt, &qryCountCt}) {
    q->declare("usuario", ParamType::Integer);
    q->declare("datai", ParamType::Date);
    q->declare("dataf", ParamType::Date);
    // Must cover the same indexes as filtroDeTurmas: for two items, turma0 and turma1.
    for (std::size_t i = 0; i < turmas; ++i) q->declare("turma" + std::to_string(i), ParamType::String);
  }
  // These two stay out of the loop because the count has no offset or page size in its text.
  QryCt.declare("pular", ParamType::BigInt);
  QryCt.declare("tamanho", ParamType::BigInt);
}

}  // namespace apit8::forms
