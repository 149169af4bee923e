// The report layouts of the teachers' app module, as data. Each call builds the one it prints,
// binds its datasets and prepares it.
//
//   frp                grades of a class: fdbRelCab (heading), fdbCol (captions), fdbAlunos
//                      (students), fdbNotas (the grades of the current student); the bands mdCol
//                      and mdNota take as many columns as assessments were chosen
//   frpConteudo        lesson content: QryRelAcompPed, one group per GRUPO on its own page
//   frpTarefa          homework: fdbRelTarefa, one group per GRUPO on its own page
//   frpComputo         planned and given lessons per month: fdbComputo
//   frpConteudoTarefa  content record: fdbCD (course subjects), fdbAcompPed (the days of each)
//
// All are A4 portrait. Consultas holds the queries the reports run over.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/format/FormatSettings.h"
#include "platform/report/Model.h"

namespace apit8::forms::smProfessorRelatorios {

report::Report frp();
report::Report frpConteudo();
report::Report frpTarefa();
report::Report frpComputo();
report::Report frpConteudoTarefa();

// The weekday line under a date: "SEGUNDA-FEIRA" to "SEXTA-FEIRA", "SÁBADO", "DOMINGO".
std::string diaDaSemana(format::TDateTime date);

// The queries of the five reports. "Client type 1" (conf id 1) is a school that keeps its rows
// per school year (conf id 24).
struct Consultas {
  explicit Consultas(db::Connection& conexao);

  // Lesson content of a teacher (usuario), each filter NULL for any: iddisciplina, idcurso,
  // turma, dataI, dataF. Grouped by GRUPO (course id, class, subject id).
  db::Query QryRelAcompPed;
  // Homework in force of a teacher, the same filters; TIPO "CASA", "SALA" or "TODOS".
  db::Query QryRelTarefa;
  // Planned and given lessons of each month of the school year (idcurso, turma, iddisciplina).
  db::Query qryComputo;
  // The course subjects of a year (idcurso, iddisciplina NULL for every subject, ano, turma,
  // usuario, datai, dataf) with their lesson counts.
  db::Query qryCD;
  // The days of content of one course subject (idcurso, turma, iddisciplina, datai, dataf, ano).
  db::Query cdsAcompPed;
  // The grades report's heading (turma, idcurso, usuario, disciplina).
  db::Query QryRelCab;
  // The students of a class in a subject (idcurso, turma, usuario, iddisciplina), with the
  // subject's code as DISCIPLINA.
  db::Query QryAlunosNota;
  // The captions of the chosen columns (sqlCol) and one student's grades in them (sqlNotas).
  db::Query qryCol;
  db::Query QryNotas;

  enum class Legendas {
    DaColuna,  // the column's captions and flags
    DoCurso,   // the course's own (cursoavaliacoes of :idcurso and the school year) first
  };
  // CAMPO, DESCRICAO and POSICAO of the active, visible columns among :campo0 .. :campo<n-1>,
  // in that order (POSICAO is the index of the parameter). DoCurso also takes :idcurso.
  static std::string sqlCol(std::size_t campos, Legendas legendas);

  enum class FiltroDaNota {
    AnoLetivo,  // the row of the current school year
    Curso,      // the row of the course :idcurso<i> of each column
  };
  // One row per column, in order, with the grade NOTA of student :codigo in subject
  // :disciplina (NULL without a row). `colunas` are names of table nota's columns that the
  // catalogue gave; nothing else may be passed.
  static std::string sqlNotas(const std::vector<std::string>& colunas, FiltroDaNota filtro);
};

}  // namespace apit8::forms::smProfessorRelatorios
