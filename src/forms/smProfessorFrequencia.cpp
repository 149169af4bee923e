#include "forms/smProfessorFrequencia.h"

#include <string>

#include "forms/Sql.h"

namespace apit8::forms {

using db::ParamType;

namespace {

const std::string kEscola = sql::escola();

// How a roster names its inputs: the teacher (a condition on funcionario f), the course and the
// class.
struct Entradas {
  std::string professor;
  std::string idCurso;
  std::string turma;
};

const std::string kData = "cast(:data as date)";

// The timetable's subject code for the weekday of the date (disc1 Sunday .. disc7 Saturday).
std::string disciplinaDoDia() {
  std::string s = "(case extract(weekday from " + kData + ") + 1";
  for (int d = 1; d <= 7; ++d) s += " when " + std::to_string(d) + " then g.disc" + std::to_string(d);
  return s + " end)";
}

// The mark recorded for a student, lesson, subject and the date; 1 (present) when none is.
std::string tipo(const std::string& aula, const std::string& idDisciplina) {
  return "coalesce((select first 1 fr.tipo from frequencia fr\n"
         "                 where fr.codigo = a.codigo and fr.aula = " +
         aula + " and fr.id_disciplina = " + idDisciplina +
         "\n"
         "                   and fr.data = " +
         kData + "), 1)";
}

// A student of a school that works by courses counts while not graduated, not concluded and with
// the renewal status 0 (-1 reads as 0), and while the lesson's subject is active for the course.
const std::string kAlunoDoCurso =
    "  and a.datacolacaodegrau is null and a.anoconclusao is null\n"
    "  and (select case when s.rretorno = -1 then 0 else s.rretorno end\n"
    "       from sprenovado(a.codigo) s) = 0\n"
    "  and exists (select 1 from vwdisciplina v\n"
    "              where v.matricula = a.codigo and v.id_curso = fa.idcurso\n"
    "                and v.disciplina = d.codigo and v.ativo = 'S')\n";

std::string roster(const Entradas& e) {
  // Schools that work by school year: the students of the class in the current year and the
  // timetable version in force on the date (a version holds until the next later one of the
  // same lesson), for the subjects the teacher teaches there and the student is not excused from.
  const std::string porAnoLetivo =
      "select distinct a.codigo, a.descricao, g.aula, g.horai, g.horaf,\n"
      "       " +
      tipo("g.aula", "d.id") +
      " as tipo,\n"
      "       d.id as iddisciplina, d.descricao as ddisciplina\n"
      "from alunoletivo al\n"
      "join aluno a on a.codigo = al.codigo\n"
      "join gradeaulas g on g.id_curso = al.id_curso and g.turma = al.turma and g.ano = al.ano\n"
      "join disciplina d on d.codigo = " +
      disciplinaDoDia() +
      "\n"
      "join funcionario f on " +
      e.professor + "\n" + kEscola +
      "where k.tpcliente = '1'\n"
      "  and al.ano = k.ano and al.id_curso = " +
      e.idCurso + " and al.turma = " + e.turma +
      "\n"
      "  and al.dtafastamento is null\n"
      "  and g.datai <= " +
      kData +
      "\n"
      "  and not exists (select 1 from gradeaulas g2\n"
      "                  where g2.id_curso = g.id_curso and g2.turma = g.turma and g2.ano = g.ano\n"
      "                    and g2.aula = g.aula and g2.datai > g.datai and g2.datai <= " +
      kData +
      ")\n"
      "  and not exists (select 1 from alunodispensa ad\n"
      "                  where ad.matricula = a.codigo and ad.disciplina = d.codigo and ad.ano = k.ano)\n"
      "  and exists (select 1 from cursodisciplina cd\n"
      "              join funcionariodisciplina fd on fd.id_cursodisciplina = cd.id\n"
      "              where cd.id_curso = al.id_curso and cd.disciplina = d.codigo and cd.ano = k.ano\n"
      "                and fd.funcionario = f.codigo)\n"
      "  and not exists (select 1 from funcionarioalunodispensa fad\n"
      "                  where fad.idfuncionario = f.codigo and fad.ano = k.ano\n"
      "                    and fad.idaluno = a.codigo and fad.iddisciplina = d.id)\n";

  const std::string colunasDatadas =
      "a.codigo, a.descricao, fa.aula,\n"
      "       substring(fa.horai from 1 for 5), substring(fa.horaf from 1 for 5),\n"
      "       " +
      tipo("fa.aula", "fa.iddisciplina") +
      ",\n"
      "       fa.iddisciplina, d.descricao\n";
  const std::string aulasDatadas =
      "from funcionarioaula fa\n"
      "join funcionario f on f.codigo = fa.idfuncionario\n"
      "join disciplina d on d.id = fa.iddisciplina\n";
  const std::string condicoesDatadas =
      "where k.tpcliente is distinct from '1'\n"
      "  and " +
      e.professor +
      "\n"
      "  and fa.idcurso = " +
      e.idCurso + " and fa.data = " + kData + "\n";

  // Other schools: the teacher's dated lessons of the course, for every student of the course
  // (any class)...
  const std::string doCurso = "select " + colunasDatadas + aulasDatadas +
                              "join alunoletivo al on al.id_curso = fa.idcurso\n"
                              "join aluno a on a.codigo = al.codigo\n" +
                              kEscola + condicoesDatadas + "  and al.dtafastamento is null\n" + kAlunoDoCurso;

  // ...and for the students of other courses who take the lesson's subject in this one.
  const std::string deOutrosCursos =
      "select distinct " + colunasDatadas + aulasDatadas +
      "join alunocursodisciplina acd on acd.idcurso = fa.idcurso and acd.id_disciplina = fa.iddisciplina\n"
      "join aluno a on a.codigo = acd.codigo\n" +
      kEscola + condicoesDatadas +
      "  and exists (select 1 from alunoletivo al\n"
      "              where al.codigo = a.codigo and al.id_curso <> fa.idcurso)\n" +
      kAlunoDoCurso;

  return porAnoLetivo + "union all\n" + doCurso + "union all\n" + deOutrosCursos;
}

// Two students of the same name stay apart: the student code comes before the lesson.
const std::string kOrdem = "order by 2, 1, 3, 4";

const std::string kQryTurmaAula =
    roster({.professor = "f.usuario = :usuario", .idCurso = ":idcurso", .turma = ":turma"}) + kOrdem;

const std::string kQryTurmaAulaFaixa =
    "select r.* from (\n" +
    roster({.professor = "f.codigo = :idFuncionario", .idCurso = ":id_Curso", .turma = ":Turma"}) +
    ") r (codigo, descricao, aula, horai, horaf, tipo, iddisciplina, ddisciplina)\n"
    "where (cast(:aulaI as integer) is null or r.aula >= :aulaI)\n"
    "  and (cast(:aulaF as integer) is null or r.aula <= :aulaF)\n"
    "  and (cast(:idDisciplina as integer) is null or r.iddisciplina = :idDisciplina)\n" +
    kOrdem;

}  // namespace

smProfessorFrequencia::smProfessorFrequencia(db::Connection& conexao)
    : qryTurmaAula("qryTurmaAula", &conexao, kQryTurmaAula,
                   {{"data", ParamType::Date},
                    {"usuario", ParamType::Integer},
                    {"idcurso", ParamType::Integer},
                    {"turma", ParamType::String}}),
      qryTurmaAulaFaixa("qryTurmaAulaFaixa", &conexao, kQryTurmaAulaFaixa,
                        {{"data", ParamType::Date},
                         {"id_Curso", ParamType::Integer},
                         {"Turma", ParamType::String},
                         {"aulaI", ParamType::Integer},
                         {"aulaF", ParamType::Integer},
                         {"idFuncionario", ParamType::Integer},
                         {"idDisciplina", ParamType::Integer}}),
      FDStoredProc("FDStoredProc", &conexao, "ADDFREQ"),
      qryOcorrenciaFalta("qryOcorrenciaFalta", &conexao, "select codigo from ocorrencia where codigo = :codigo",
                         {{"codigo", ParamType::Integer}}),
      qryFaltas("qryFaltas", &conexao,
                "select id, idweb from alunoocorrencia\n"
                "where matricula = :matricula and data = :data and ocorrencia = :ocorrencia\n"
                "  and idaula = :idaula and status = 'I'\n"
                "order by id",
                {{"matricula", ParamType::Integer},
                 {"data", ParamType::Date},
                 {"ocorrencia", ParamType::Integer},
                 {"idaula", ParamType::String}}),
      qryCancelaFalta("qryCancelaFalta", &conexao,
                      "update alunoocorrencia set status = 'E', dtweb = current_timestamp where id = :id",
                      {{"id", ParamType::Integer}}) {}

}  // namespace apit8::forms
