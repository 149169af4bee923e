// TsmProfessorOcorrencias: the occurrences teachers record about their students (stored with the
// flags that let the school-administration product review, publish and mail them), the teachers'
// observations, and the daily log of a class.
#pragma once

#include <string>
#include <string_view>

#include "apps/usmProfessor.h"
#include "forms/smProfessorOcorrencias.h"

namespace apit8 {

// A new occurrence as the app or attendance sends it, every value the text that arrived.
struct NovaOcorrencia {
  std::string usuario;     // user code of the teacher, whose name becomes the reporter
  std::string ocorrencia;  // occurrence type code
  std::string matricula;   // student code
  std::string data;        // date of the occurrence; blank: today
  std::string hora;        // time of the occurrence; blank: now
  std::string descricao;   // the occurrence text
  std::string aula;        // the lesson, kept as text ("-1": none)
};

// Stores occurrences on a connection and reads the one just stored back as the app shows it.
// The occurrences feature and attendance (its absence occurrences) both store through it.
class RegistroDeOcorrencias {
 public:
  explicit RegistroDeOcorrencias(db::Connection& conexao) : conexao_(conexao), form_(conexao) {}

  // Stores one occurrence and returns its id; leaves QryBuscaAO open on it with the occurrence
  // text as DETALHE. Raises when a code is no whole number, the type does not exist, the date is
  // not one, or the insert fails.
  int gravarOcorrencia(const NovaOcorrencia& nova);
  // The answer object of the occurrence the last gravarOcorrencia stored (empty texts when
  // QryBuscaAO gave no row), with "DtCadastro" the current time in the format given.
  json::Value ocorrenciaLida(std::string_view formatoDtCadastro);

 private:
  db::Connection& conexao_;
  forms::smProfessorRegistroDeOcorrencias form_;
};

class TsmProfessorOcorrencias : public TsmProfessor {
 public:
  static void registrar(rest::ServerClass& c);

  Answer updateAlunoOcorrencia(json::Value Data);
  Answer updateBuscaOcorrencia(json::Value Data);
  Answer Ocorrencia2021(int usuario);
  Answer updateAlunoObs(json::Value Data);
  Answer getAlunoObs(std::string idAluno, std::string idCurso, std::string idDisciplina);
  Answer updateDeleteAlunoObs(json::Value Data);
  Answer getCategoriaCotidiano();
  Answer getCotidiano(std::string idCurso, std::string Turma, std::string Data, std::string idCategoriaCotidiano);

 private:
  forms::smProfessorOcorrencias form{Conexao};
  RegistroDeOcorrencias ocorrencias{Conexao};
};

}  // namespace apit8
