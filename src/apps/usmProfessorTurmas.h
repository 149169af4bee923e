// TsmProfessorTurmas: the teacher's courses, classes and subjects, the lessons of a day by the
// timetable, and the students of a class.
#pragma once

#include <string>

#include "apps/usmProfessor.h"
#include "forms/smProfessorTurmas.h"

namespace apit8 {

class TsmProfessorTurmas : public TsmProfessor {
 public:
  static void registrar(rest::ServerClass& c);

  Answer getTurmas(std::string Ausuario);
  Answer getTurmas2021(int usuario);
  Answer getCursoDisciplina(std::string Ausuario);
  Answer updateCursoDisciplina(json::Value Data);
  Answer getAulas(std::string Ausuario, std::string Adata);
  Answer updateAulas(json::Value Data);
  Answer getAlunoTurma(std::string idCurso, std::string Turma, std::string Disciplina, std::string AUsuario);
  Answer getAluno(std::string Acodigo);
  Answer updateUsuarioCurso(json::Value Data);
  Answer updateUsuarioTurma(json::Value Data);
  Answer updateUsuarioDisciplina(json::Value Data);
  Answer updateAlunos(json::Value Data);

 private:
  forms::smProfessorTurmas form{Conexao};
};

}  // namespace apit8
