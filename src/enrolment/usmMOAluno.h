// TsmMOAluno: the student's dashboard of the re-enrolment site: the registration record with its
// flags, the first instalments of the re-enrolment year, the course plan, the persons, the
// full-time plans of the second database, the contract and term files of the document folder,
// the exit modes, the school's contact text and the obstacles to re-enrolment. It only reads.
//
// Deployment settings (deploy.ini, section "ReEnrolment"): ContatoEscola11, ContatoEscola23,
// ContatoEscola92 and ContatoEscola174, the contact texts (HTML) of those four schools; every
// other school, and one of them without its text, gets the common text.
#pragma once

#include <cstdint>
#include <string>

#include "enrolment/usmMO.h"
#include "forms/smMOAluno.h"

namespace apit8 {

class TsmMOAluno : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST Aluno: {"Codigo"}: 200 [dashboard]; 404 for an unknown student; 400 with the message of
  // any failure (logged).
  Answer updateAluno(json::Value Data);

  // Money as the dashboard writes it: thousands ".", decimals "," and always two of them
  // (123450 -> "1.234,50", -5 -> "-0,05").
  static std::string dinheiro(std::int64_t centavos);
  // A fixed-point field's value in that text (NULL as "0,00").
  static std::string dinheiro(const db::Field& campo);
  // The school's contact text (HTML): its own for the four schools that have one configured,
  // the common text for every other.
  static std::string contato(int escola);

 private:
  json::Value financeiro(std::int64_t codigo);
  json::Value plano(std::int64_t codigo);
  void pessoas(std::int64_t codigo, json::Value& painel);
  // "integral" and the chosen plan's name; the student's code in the second database.
  struct Integral {
    json::Value planos = json::Value::array();
    std::string planoEscolhido;
    std::string codigo;
  };
  Integral integral(const std::string& nome, const std::string& ano);
  void arquivos(const std::string& temp, const std::string& escola, const std::string& codigo, const std::string& ano,
                const Integral* integral, json::Value& painel);
  json::Value mensagens(std::int64_t codigo);

  forms::smMOAlunoRegistro registro{Conexao};
  forms::smMOAluno form{Conexao, BD002};
};

}  // namespace apit8
