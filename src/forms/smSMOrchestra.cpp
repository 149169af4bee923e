/*
 * Assembles the student and teacher export statements from shared pieces of SQL text. The column
 * helpers take a table alias and return select-list lines that end in a comma, so they can be
 * chained in any order; kIeId ends without one, because it closes the list or is followed by text
 * that brings its own. The constructor joins the pieces once and gives both queries the same
 * parameter declarations.
 */
#include "forms/smSMOrchestra.h"

#include <string>

namespace apit8::forms {

using db::ParamType;

namespace {

// Both statements must mention these four names: kIdentificacao uses the first three and kIeId the
// last.
const std::vector<db::ParamDecl> kEscola{{"IE_CODIGO", ParamType::String},
                                         {"IE_NOME", ParamType::String},
                                         {"PERIODO_CODIGO", ParamType::Integer},
                                         {"IE_ID", ParamType::Integer}};

// The casts give the parameters a type, which the database cannot infer for a bare parameter in a
// select list.
constexpr const char* kIdentificacao =
    "select cast(:IE_CODIGO as varchar(60)) as IE_CODIGO, cast(:IE_NOME as varchar(100)) as IE_NOME,\n"
    "  cast(:PERIODO_CODIGO as integer) as PERIODO_CODIGO, extract(year from current_date) as PERIODO_LETIVO,\n";
constexpr const char* kIeId = "  cast(:IE_ID as integer) as IE_ID";
// The current year as the year columns hold it.
constexpr const char* kAno = "cast(extract(year from current_date) as varchar(4))";

// `c` is the alias of curso. A ciclo outside '2' to '4' would give null in both columns, but both
// statements filter such courses out.
std::string segmento(const std::string& c) {
  return "  case " + c +
         ".ciclo when '2' then 'EFI' when '3' then 'EFII' when '4' then 'EM' end as SEGMENTO_CODIGO,\n"
         "  case " +
         c +
         ".ciclo when '2' then 'Ensino Fundamental I' when '3' then 'Ensino Fundamental II'\n"
         "    when '4' then 'Ensino Médio' end as SEGMENTO_NOME,\n";
}

// A course with ciclo '2' and serie '5' gives the code '5' and the name '5º ano'; ciclo '4' and
// serie '1' gives '1ª Série'. A null serie counts as '0'.
std::string serie(const std::string& c) {
  return "  coalesce(" + c +
         ".serie, '0') as SERIE_CODIGO,\n"
         "  case when " +
         c + ".ciclo in ('2', '3') then coalesce(" + c +
         ".serie, '0') || 'º ano'\n"
         "    when " +
         c + ".ciclo = '4' then coalesce(" + c + ".serie, '0') || 'ª Série' end as SERIE_NOME,\n";
}

// This joins texts and does not add: ciclo '3' and serie '7' give '37'. Without the coalesce one
// null part would make the whole id null.
std::string serieId(const std::string& c) {
  return "  coalesce(" + c + ".ciclo, '0') || coalesce(" + c + ".serie, '0') as SERIE_ID,\n";
}

// The class's number of the platform: 900 to 903 for the classes A to D, `outra` for any other.
std::string numeroDaTurma(const std::string& turma, const std::string& outra) {
  // `outra` is pasted in as SQL, so a literal must bring its own quotes, as in "'0'".
  return "case " + turma + " when 'A' then '900' when 'B' then '901' when 'C' then '902' when 'D' then '903' else " +
         outra + " end";
}

// Course id 12 with class 'B' gives '12901'. For a class other than A to D the outer case has no
// branch and the id is null.
std::string turmaId(const std::string& m) {
  return "  case when " + m + ".turma in ('A', 'B', 'C', 'D') then " + m + ".id_curso || " +
         numeroDaTurma(m + ".turma", "null") + " end as TURMA_ID,\n";
}

// `m` is the alias of the row with curso and turma, `tu` that of turno. Course EF5 and class A
// give the code 'EF5-A' and a name that starts with 'EF5A - '.
std::string turma(const std::string& m, const std::string& tu) {
  return "  " + m + ".curso || '-' || " + m +
         ".turma as TURMA_CODIGO,\n"
         "  " +
         m + ".curso || " + m + ".turma || ' - ' || " + tu + ".descricao as TURMA_NOME,\n";
}

// The inner joins drop a student whose course, cycle or shift is missing, while the left joins
// keep one without a pedagogical contact. Several contact rows in the year would repeat the
// student. A null serie counts as 0 and is filtered out by the test for more than 0.
std::string alunoSql() {
  return std::string(kIdentificacao) + "  ci.codigo as SEGMENTO_ID,\n" + segmento("c") + serieId("c") + serie("c") +
         turmaId("al") + turma("al", "tu") +
         "  a.codigo as ALUNO_RA, a.codigo as ALUNO_ID, a.descricao as ALUNO_NOME, a.email as ALUNO_EMAIL,\n"
         "  a.cnpf || a.cnpfdv as ALUNO_CPF,\n"
         "  rp.descricao as RESP_PED_NOME, rp.email as RESP_PED_EMAIL,\n" +
         kIeId +
         "\nfrom alunoletivo al\n"
         "join aluno a on a.codigo = al.codigo\n"
         "join curso c on c.id = al.id_curso\n"
         "join ciclo ci on ci.codigo = c.ciclo\n"
         "join turno tu on tu.codigo = c.turno\n"
         "left join alunorespped arp on arp.matricula = al.codigo and arp.ano = al.ano\n"
         "left join pessoa rp on rp.id = arp.id_pessoa\n"
         "where al.ano = " +
         kAno +
         " and al.confirmado = 'S' and cast(al.nro as integer) > 0\n"
         "  and al.dtafastamento is null and coalesce(cast(c.serie as integer), 0) > 0\n"
         "  and c.ciclo in ('2', '3', '4')\n"
         "order by a.descricao, c.ciclo, c.codigo, c.serie";
}

// Gives a row for each class and subject of a teacher: the subject must belong to the course in
// the same year and be assigned to this teacher. TURMA_DISCIPLINA_CODIGO is joined text: year
// 2024, serie 5, course 12, class B and subject 7 give '20245129017'. Other classes contribute '0'
// there, since a null would void the whole code.
std::string professorSql() {
  return std::string(kIdentificacao) + segmento("c") +
         "  f.descricao as PROFESSOR_NOME, f.email as PROFESSOR_EMAIL, f.codigo as PROFESSOR_CODIGO,\n"
         "  f.codigo as PROFESSOR_ID,\n" +
         turma("fc", "tu") +
         "  d.id as DISCIPLINA_CODIGO, d.descricao as DISCIPLINA_NOME,\n"
         "  fc.ano || coalesce(c.serie, '0') || fc.id_curso || " +
         numeroDaTurma("fc.turma", "'0'") + " || d.id as TURMA_DISCIPLINA_CODIGO,\n" + serie("c") +
         "  f.cpf as PROFESSOR_CPF, 4 as PROFESSOR_PERFIL, 4 as TURMA_DISCIPLINA_PERFIL,\n" + turmaId("fc") +
         "  fc.id_curso as CURSO_ID,\n" + serieId("c") + kIeId +
         ",\n  4 as TURMA_TIPO_ID\n"
         "from funcionario f\n"
         "join funcionariocurso fc on fc.funcionario = f.codigo and fc.ano = " +
         kAno +
         "\n"
         "join curso c on c.id = fc.id_curso\n"
         "join turno tu on tu.codigo = c.turno\n"
         "join cursodisciplina cd on cd.id_curso = fc.id_curso and cd.ano = fc.ano\n"
         "join funcionariodisciplina fd on fd.id_cursodisciplina = cd.id and fd.funcionario = f.codigo\n"
         "join disciplina d on d.id = cd.iddisciplina\n"
         "where f.ativo = 'S' and f.dtafast is null and c.ciclo in ('2', '3', '4')\n"
         "order by f.descricao, c.ciclo, c.codigo, c.serie";
}

}  // namespace

smSMOrchestra::smSMOrchestra(db::Connection& conexao)
    : QryOrchestra4eduBaseAluno("QryOrchestra4eduBaseAluno", &conexao, alunoSql(), kEscola),
      QryOrchestra4eduBaseProf("QryOrchestra4eduBaseProf", &conexao, professorSql(), kEscola) {}

}  // namespace apit8::forms
