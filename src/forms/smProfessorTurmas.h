// Queries of the teachers' app classes, timetable and student lists. "Year filter": for client
// type 1 (conf id 1) only rows of the current school year (conf id 24); for any other client
// type no filter on the year.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smProfessorTurmas {
  explicit smProfessorTurmas(db::Connection& conexao);

  // The user's courses and classes (USUARIO).
  db::Query QryTurmas;
  // The subjects of a course that the user teaches (IDCURSO, USUARIO).
  db::Query qryDiscTurma;
  // The user's subjects with their course, class, formula and grading period (USUARIO).
  db::Query qryCursoDisciplina;
  // The user's active courses (USUARIO).
  db::Query QryUsuarioCurso;
  // The user's classes of a course (USUARIO, IDCURSO).
  db::Query QryUsuarioTurma;
  // The user's subjects of a course (USUARIO, IDCURSO).
  db::Query QryUsuarioDisciplina;
  // The lessons of a date: by the timetable, or the dated lessons (DATA, USUARIO, IDCURSO, TURMA).
  db::Query qryAulas;
  // The students of a class in a subject (DISCIPLINA, IDDISCIPLINA, USUARIO, IDCURSO, TURMA).
  db::Query qryAlunos;
  // The students of all the user's classes (USUARIO).
  db::Query QryAlunos2;
  // A student's enrolment (CODIGO).
  db::Query qryAlunoLetivo;
};

}  // namespace apit8::forms
