/*
 * Writes the two statements that smIsCool takes from each module, the students' and the groups',
 * and hands them to its constructor.
 */
#include "forms/smJXIsCool.h"

#include <string>

namespace apit8::forms {

namespace {

std::string alunosSql() {
  return iscool::alunosSql("case when " + iscool::serieZero() + " then " + iscool::grupoInfantil() +
                               " || ' - ' || al.turma\n    else al.turma end",
                           iscool::janela("a.dtcadastro"));
}

std::string gruposSql() {
  // The union is wrapped as g so that one order by sorts all four slots together.
  return "select * from (\n" + iscool::atividadesSql("\n    and al.confirmado = 'S' and al.dtafastamento is null") +
         "\n) g\n"
         "order by g.GROUP_TITLE";
}

}  // namespace

smJXIsCool::smJXIsCool(db::Connection& conexao) : smIsCool(conexao, alunosSql(), gruposSql()) {}

}  // namespace apit8::forms
