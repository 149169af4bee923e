/*
 * Builds the SQL of two grade sheets: a fixed one, with a row per subject, and a flexible one
 * whose columns come from the school's catalogue. For the flexible sheet, FDQuery1 gives the
 * columns and FDQuery2 the subjects; the subject id and course of each FDQuery2 row are the
 * parameters of FDQuery3, which returns that subject's grades. FDQuery3's text depends on the
 * columns wanted, so it is generated by a function. Both sheets take the internship grade from one
 * shared subquery.
 */
#include "forms/smNurnetNotas.h"

namespace apit8::forms {

using db::ParamType;

namespace {

// The grade of the student's latest internship group (situacao 'S') whose subject has the
// description `descricao`; `aluno` and `descricao` are SQL expressions.
std::string mediaDoEstagio(const std::string& aluno, const std::string& descricao) {
  // The two arguments are pasted in as SQL, so they may be a column of the outer query or a
  // parameter, but not a plain value. The subject is matched by description, which also finds a
  // group held under another subject code of the same name. The highest group number counts as the
  // latest, and the result is NULL when there is no group.
  return "(select first 1 e.media_es from estgrupoalu e\n"
         "     join estgrupocab g on g.codigo = e.grupo\n"
         "     join disciplina de on de.codigo = g.disciplina\n"
         "    where e.aluno = " +
         aluno + " and e.situacao = 'S' and de.descricao = " + descricao +
         "\n"
         "    order by e.grupo desc)";
}

// VA1n: "FV" when the student missed the assessment of that catalogue column, else the grade
// of a graded subject, else "----".
std::string avaliacao(const std::string& coluna) {
  // `coluna` serves as catalogue name, column of nota and output name at once. It has to be in
  // upper case, because it is compared with the upper-cased catalogue name. The absence is tested
  // first, so "FV" wins over a stored grade. A graded subject without a row in nota gives NULL,
  // not "----".
  return "  case\n"
         "    when exists (select 1 from faltouverificacao fv\n"
         "                   join apelidodocampo ap on ap.id = fv.id_apelidodocampo\n"
         "                  where fv.id_nota = n.id and upper(trim(ap.campo)) = '" +
         coluna +
         "') then 'FV'\n"
         "    when d.nota = 'S' then n." +
         coluna +
         "\n"
         "    else '----'\n"
         "  end as " +
         coluna;
}

std::string sqlNotaTec() {
  std::string s =
      "select distinct\n"
      "  x.disciplina,\n"
      "  x.ddisciplina,\n";
  // Each piece ends in a comma because falta1 follows the last one.
  for (const char* c : {"VA10", "VA11", "VA12", "VA13", "VA14", "VA15"}) s += avaliacao(c) + ",\n";
  // The internship grade becomes text before COALESCE so that it can share a column with '-'. The
  // left join keeps subjects that have no grades yet. A NULL in agrupada fails the <> test, so
  // such a subject is left out as a grouped one is.
  s += "  n.falta1,\n"
       "  n.pa11,\n"
       "  n.nota1 as n1,\n"
       "  n.provafinal,\n"
       "  n.gmediafinal as mediafinal,\n"
       "  coalesce(cast(" +
       mediaDoEstagio("x.matricula", "x.ddisciplina") +
       " as varchar(20)), '-') as es,\n"
       "  x.tipo\n"
       "from vwdisciplina x\n"
       "join disciplina d on d.codigo = x.disciplina\n"
       "left join nota n on n.codigo = x.matricula and n.disciplina = x.disciplina and n.id_curso = x.id_curso\n"
       "where x.matricula = :codigo and x.ativo = 'S' and x.agrupada <> 'S'\n"
       "order by x.ddisciplina";
  return s;
}

// The second half adds exactly one row, as rdb$database has a single row. With GRESULTADO at ordem
// 20, EST gets 19; without that column it gets -1. Where the school has its own label, it replaces
// the standard one.
const char* const kFDQuery1 =
    "select ordem, codigo, coluna, descricao, grupo, campo, cd from (\n"
    "  select a.ordem, a.id as codigo,\n"
    "         cast(coalesce(upper(a.apelidocliente), a.apelido) as varchar(60)) as coluna,\n"
    "         cast(coalesce(upper(a.descricaocliente), a.descricao) as varchar(60)) as descricao,\n"
    "         a.grupo, cast(a.campo as varchar(31)) as campo, cast(a.valor as varchar(1)) as cd\n"
    "  from apelidodocampo a\n"
    "  where a.ativo = 'S' and a.visivel = 'S' and a.internet = 'S'\n"
    "  union all\n"
    "  select coalesce((select first 1 g.ordem from apelidodocampo g where upper(trim(g.campo)) = 'GRESULTADO'), 0) - "
    "1,\n"
    "         1000, 'EST', 'ESTÁGIO', 5, 'EST', 'D'\n"
    "  from rdb$database\n"
    ") t\n"
    "order by grupo, ordem, codigo";

// Unlike QryNotaTec, this list does not filter on agrupada, so grouped subjects appear here as
// well.
const char* const kFDQuery2 =
    "select d.id as disciplina, d.descricao as ddisciplina, vd.id_curso as idcurso\n"
    "from vwdisciplina vd\n"
    "join disciplina d on d.codigo = vd.disciplina\n"
    "where vd.matricula = :codigo and vd.ativo = 'S'\n"
    "order by vd.ddisciplina";

}  // namespace

// A catalogue column with one of these names should not be passed to sqlFDQuery3, or the result
// would hold two columns of that name. The names are in upper case and the set compares exactly,
// so convert a name before looking it up.
const std::set<std::string>& smNurnetNotas::colunasCalculadas() {
  static const std::set<std::string> k{"GRESULTADO", "RESULTADO", "STATUS", "EST"};
  return k;
}

// Column names cannot be bound as parameters, so they are pasted into the text unchanged; the
// caller has to take them from the catalogue and quote them.
std::string smNurnetNotas::sqlFDQuery3(const std::vector<std::string>& colunasDaNota) {
  // The code looked up in resultado: 'APR' once the student has an internship grade for a subject
  // of this name, else the stored result, 'EMC' while there is none.
  const std::string codigo =
      "case\n"
      "    when exists (select 1 from estgrupoalu e\n"
      "                   join estgrupocab g on g.codigo = e.grupo\n"
      "                   join disciplina de on de.codigo = g.disciplina\n"
      "                  where e.aluno = :codigo and e.media_es is not null and de.descricao = d.descricao) then "
      "'APR'\n"
      "    else coalesce(nullif(trim(n.gresultado), ''), 'EMC')\n"
      "  end";
  std::string s =
      "select first 1\n"
      "  coalesce(upper(r.codaux), r.codigo) as gresultado,\n"
      "  coalesce(upper(r.descricaoaux), r.descricao) as resultado,\n"
      "  case when r.codigo = 'EMC' then 'E' else r.aprovacao end as status,\n"
      "  " +
      mediaDoEstagio(":codigo", "d.descricao") + " as est";
  // Each name brings its own leading comma, so an empty list still leaves a valid statement that
  // ends at est.
  for (const std::string& c : colunasDaNota) s += ",\n  n." + c;
  // The grades come from the newest nota row of any subject with this description in the course.
  // The result row is then looked up by code: a blank gresultado becomes 'EMC', which matches the
  // row 'EMC' or a row whose code is NULL. The ORDER BY puts the coded row first and FIRST 1 keeps
  // it, so the NULL one serves only as a fallback. As both joins are left joins, a known subject
  // gives its row even without grades.
  s += "\nfrom disciplina d\n"
       "left join nota n on n.id = (select max(n2.id) from nota n2\n"
       "                              join disciplina d2 on d2.codigo = n2.disciplina\n"
       "                             where n2.codigo = :codigo and n2.id_curso = :idcurso\n"
       "                               and d2.descricao = d.descricao)\n"
       "left join resultado r on r.codigo = " +
       codigo +
       "\n"
       "  or (r.codigo is null and " +
       codigo +
       " = 'EMC')\n"
       "where d.id = :iddisciplina\n"
       "order by case when r.codigo is null then 1 else 0 end, r.id";
  return s;
}

// FDQuery3 starts with the computed columns alone. Adding columns of nota changes only its text,
// so the three parameters stay valid for each statement sqlFDQuery3 builds.
smNurnetNotas::smNurnetNotas(db::Connection& conexao)
    : QryNotaTec("QryNotaTec", &conexao, sqlNotaTec(), {{"codigo", ParamType::Integer}}),
      FDQuery1("FDQuery1", &conexao, kFDQuery1),
      FDQuery2("FDQuery2", &conexao, kFDQuery2, {{"codigo", ParamType::Integer}}),
      FDQuery3(
          "FDQuery3", &conexao, sqlFDQuery3({}),
          {{"codigo", ParamType::Integer}, {"iddisciplina", ParamType::Integer}, {"idcurso", ParamType::Integer}}) {}

}  // namespace apit8::forms
