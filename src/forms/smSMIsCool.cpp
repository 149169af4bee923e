/*
 * Composes the students and groups statements from the text helpers of iscool and hands both to
 * the smIsCool constructor. They are assembled once, when the form is built.
 */
#include "forms/smSMIsCool.h"

namespace apit8::forms {

namespace {

// The union sits in a derived table so that the closing order by sorts both halves together by
// GROUP_TITLE.
std::string gruposSql() {
  return "select * from (\n" + iscool::atividadesSql("") +
         "\n  union all\n"
         "  select al.curso || '-' || al.turma as GROUP_TITLE, 'GROUP' as GROUP_TYPE, al.ano as SCHOOLYEAR,"
         " al.codigo as STUDENT_IDENTIFIER\n"
         "  from alunoletivo al\n"
         "  where al.codigo = :STUDENT_IDENTIFIER and al.ano = cast(extract(year from current_date) as varchar(4))\n"
         ") g\n"
         "order by g.GROUP_TITLE";
}

}  // namespace

std::string smSMIsCoolAlunosSql(std::string_view filtro) {
  return iscool::alunosSql("case when " + iscool::serieZero() + " then " + iscool::grupoInfantil() +
                               " || '-' || al.turma\n    else al.curso || '-' || al.turma end",
                           filtro);
}

smSMIsCool::smSMIsCool(db::Connection& conexao)
    : smIsCool(conexao, smSMIsCoolAlunosSql(iscool::janela("a.dtcadastro")), gruposSql()) {}

}  // namespace apit8::forms
