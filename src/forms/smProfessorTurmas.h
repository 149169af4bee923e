// Queries of the teachers' app classes, timetable and student lists. "Year filter": for client
// type 1 (conf id 1) only rows of the current school year (conf id 24); for any other client
// type no filter on the year.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/Frame.h"

namespace apit8::forms {

struct smProfessorTurmas {
  explicit smProfessorTurmas(db::Connection& conexao);

  // The user's courses and classes (USUARIO).
  db::Query QryTurmas;
  // The subjects of a course that the user teaches (IDCURSO, USUARIO).
  db::Query qryDiscTurma;
  inline static const frame::FieldMap kDisciplina{
      {"Id", "ID"},         {"Codigo", "CODIGO"}, {"Descricao", "DESCRICAO"}, {"UsaNota", "USANOTA"}, {"idCD", "IDCD"},
      {"idFcm3", "IDFCM3"}, {"NC", "NC"}};
  // QryTurmas as the course of a class of getTurmas2021 ("Disciplina" follows).
  inline static const frame::FieldMap kCursoDaTurma{{"Id", "IDCURSO"},  {"Codigo", "CURSO"}, {"Descricao", "DCURSO"},
                                                    {"Turno", "TURNO"}, {"Ciclo", "CICLO"},  {"Serie", "SERIE"}};
  // The user's subjects with their course, class, formula and grading period (USUARIO).
  db::Query qryCursoDisciplina;
  // The user's active courses (USUARIO).
  db::Query QryUsuarioCurso;
  // The user's classes of a course (USUARIO, IDCURSO).
  db::Query QryUsuarioTurma;
  inline static const frame::FieldMap kTurma{{"CODIGO", "TURMA"}};
  // The user's subjects of a course (USUARIO, IDCURSO).
  db::Query QryUsuarioDisciplina;
  inline static const frame::FieldMap kUsuarioDisciplina{
      {"ID", "ID"}, {"CODIGO", "CODIGO"}, {"DESCRICAO", "DESCRICAO"}};
  // The lessons of a date: by the timetable, or the dated lessons (DATA, USUARIO, IDCURSO, TURMA).
  db::Query qryAulas;
  // Times cut to "hh:nn".
  static std::string cincoPrimeiros(const std::string& hora);
  inline static const frame::FieldMap kAula{{"ID", "AULA"},
                                            {"HORAI", "HORAI", cincoPrimeiros},
                                            {"HORAF", "HORAF", cincoPrimeiros},
                                            {"IDDISCIPLINA", "IDDISCIPLINA"},
                                            {"DISCIPLINA", "DISCIPLINA"},
                                            {"DDISCIPLINA", "DDISCIPLINA"}};
  // The students of a class in a subject (DISCIPLINA, IDDISCIPLINA, USUARIO, IDCURSO, TURMA).
  db::Query qryAlunos;
  // The students of all the user's classes (USUARIO).
  db::Query QryAlunos2;
  // A student's enrolment (CODIGO).
  db::Query qryAlunoLetivo;
};

}  // namespace apit8::forms
