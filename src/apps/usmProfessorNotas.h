// TsmProfessorNotas: the grade-sheet columns with the teacher's rights over them, the class grade
// sheets, and grade entry, which runs the grade engine for each student of the posted cells.
#pragma once

#include <string>

#include "apps/usmProfessor.h"
#include "forms/smProfessorNotas.h"

namespace apit8 {

class TsmProfessorNotas : public TsmProfessor {
 public:
  static void registrar(rest::ServerClass& c);

  // The units open for grade entry, the columns of a unit and the teacher's rights over them.
  Answer getUnidades(std::string idCurso, std::string Disciplina, std::string Turma, std::string usuario);
  Answer getCampos(std::string idCurso, std::string Disciplina, std::string Turma, std::string usuario,
                   std::string und);
  Answer updateCampos(json::Value Data);
  Answer getUsuarioCampo(std::string usuario, std::string idCurso, std::string Turma, std::string idDisciplina);
  // Class grade sheets: one row per student with the stored value of every grade column.
  Answer getNotaTurma(std::string idCurso, std::string Turma, std::string Disciplina, std::string Usuario,
                      std::string Unidade);
  Answer updateNotaTurma(json::Value Data);
  Answer updateCampos2021(json::Value Data);
  // Grade entry: the posted cells grouped by student; each group is computed by the grade engine
  // and stored in a transaction of its own.
  Answer updateNota(json::Value Data);

 private:
  // One call of grade entry: its column lists, the student group being collected, the answer.
  class LancamentoDeNotas;

  forms::smProfessorNotas form{Conexao};
};

}  // namespace apit8
