// TsmProfessorFrequencia: attendance. The class roster of a day with the marks recorded, and the
// entry of marks, which for schools that work by school year also keeps the students' absence
// occurrences in step (an absence records one, a presence removes it).
#pragma once

#include <optional>
#include <string>

#include "apps/usmProfessor.h"
#include "apps/usmProfessorOcorrencias.h"
#include "forms/smProfessorFrequencia.h"

namespace apit8 {

class TsmProfessorFrequencia : public TsmProfessor {
 public:
  static void registrar(rest::ServerClass& c);

  Answer getTurmaAula(std::string Adata, std::string AidCurso, std::string Aturma, std::string AaulaI,
                      std::string AaulaF, std::string AidFuncionario, std::string AidDisciplina);
  Answer updateTurmaAula(json::Value Data);
  Answer updateFrequencia2(json::Value Data);
  Answer updateFrequencia(json::Value Data);

 private:
  forms::smProfessorFrequencia form{Conexao};
  // The occurrence queries, built when the first absence occurrence is stored.
  std::optional<RegistroDeOcorrencias> ocorrencias_;

  // The absence occurrence type (conf id 22), when the setting names an existing type.
  std::optional<int> ocorrenciaDeFalta();
  // Records one posted mark and keeps its absence occurrence in step; the entries for "data".
  json::Value registrarFrequencia(const json::Value& registro, std::optional<int> falta, bool porAnoLetivo);
};

}  // namespace apit8
