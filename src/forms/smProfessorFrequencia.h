// Queries of the teachers' app attendance: the class roster of a day and the attendance marks.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "shared/Frame.h"

namespace apit8::forms {

struct smProfessorFrequencia {
  explicit smProfessorFrequencia(db::Connection& conexao);

  // The roster of a course and class on a day, one row per student and lesson, with the mark
  // recorded (1 when none): by the timetable for schools that work by school year, by the
  // teacher's dated lessons otherwise (DATA, USUARIO the teacher's user, IDCURSO, TURMA).
  // Ordered by student name, student, lesson and start time.
  db::Query qryTurmaAula;
  // The same roster for the teacher's employee code, narrowed to a lesson range and a subject
  // (DATA, ID_CURSO, TURMA, AULAI, AULAF, IDFUNCIONARIO, IDDISCIPLINA; a NULL bound does not
  // narrow).
  db::Query qryTurmaAulaFaixa;
  // A roster row as getTurmaAula answers it ("FOTO" follows).
  inline static const frame::FieldMap kAlunoDaAula{{"CODIGO", "Codigo"},
                                                   {"DESCRICAO", "Descricao"},
                                                   {"AULA", "Aula"},
                                                   {"TIPO", "Tipo"},
                                                   {"IDDISCIPLINA", "IdDisciplina"}};
  // Records one attendance mark; its parameters are read from the database.
  db::StoredProc FDStoredProc;
  // The occurrence type of a code (CODIGO).
  db::Query qryOcorrenciaFalta;
  // The absence occurrences in force of a student, date and lesson (MATRICULA, DATA,
  // OCORRENCIA, IDAULA), and the removal of one (ID).
  db::Query qryFaltas;
  db::Query qryCancelaFalta;
};

}  // namespace apit8::forms
