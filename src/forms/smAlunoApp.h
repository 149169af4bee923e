// The components of the students' app module, as data: its connection and its queries. One
// instance per call.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/uConexao.h"

namespace apit8::forms {

struct smAlunoApp {
  // The school's Firebird database.
  db::Connection Conexao{"Conexao", firebirdParams()};

  // One student's course and class, and whether the student is blocked. Rows only for schools
  // that do not work by school year (conf 1 other than "1"); of the student's enrolments the one
  // of the latest year (the last one made when a year has several) is the first row.
  //
  // bloq: "S" when the reason of the student's newest pedagogical block has a kind other than
  // "D"; otherwise "N" unless the student's renewal status is not 0 and the student concluded,
  // graduated and left (all three dates set).
  db::Query QryDados{"QryDados",
                     &Conexao,
                     "select first 1\n"
                     "  gdc.codigo as curso,\n"
                     "  gdc.descricao as dcurso,\n"
                     "  c.codigo as turma,\n"
                     "  c.descricao as dturma,\n"
                     "  case\n"
                     "    when (select m.bd\n"
                     "            from bloqueiopedagogico b\n"
                     "            left join motivobloqueiopedagogico m\n"
                     "              on m.id = b.id_motivobloqueiopedagogico\n"
                     "           where b.id = (select max(b2.id) from bloqueiopedagogico b2\n"
                     "                          where b2.matricula = a.codigo)) <> 'D' then 'S'\n"
                     "    when (select first 1 r.rretorno from sprenovado(a.codigo) r) = 0 then 'N'\n"
                     "    when a.anoconclusao is null then 'N'\n"
                     "    when a.datacolacaodegrau is null then 'N'\n"
                     "    when al.dtafastamento is null then 'N'\n"
                     "    else 'S'\n"
                     "  end as bloq,\n"
                     "  c.id as cursoId\n"
                     "from alunoletivo al\n"
                     "join aluno a on a.codigo = al.codigo\n"
                     "join curso c on c.id = al.id_curso\n"
                     "left join grupodocurso gdc on gdc.id = c.id_grupodocurso\n"
                     "where al.codigo = :CODIGO\n"
                     "  and not exists (select 1 from conf cf where cf.id = 1 and cf.valor = '1')\n"
                     "order by al.ano desc, al.id desc",
                     {{"CODIGO", db::ParamType::Integer}}};

  // Scratch query; the operation sets its statement.
  db::Query QryTemp{"QryTemp", &Conexao};
};

// The statement of QryTemp that lists a student's documents: the distinct descriptions in upper
// case, in order (parameter CODIGO, the student).
inline constexpr const char* kDocumentosDoAluno =
    "select distinct upper(d.descricao) as descricao\n"
    "from alunodocumento ad\n"
    "join documento d on d.codigo = ad.documento\n"
    "where ad.matricula = :CODIGO\n"
    "order by 1";

}  // namespace apit8::forms
