// TsmProfessorConteudo: lesson content (table acompped), the homework diary (table
// diariodetarefas and its hosted copy in the MySQL table DiarioDeTarefas) and the combined
// content-with-homework screen of the app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/usmProfessor.h"
#include "forms/smProfessorConteudo.h"

namespace apit8 {

class TsmProfessorConteudo : public TsmProfessor {
 public:
  static void registrar(rest::ServerClass& c);

  // Lesson content.
  Answer getConteudo(std::string Ausuario, std::string AdataI, std::string AdataF);
  Answer updateBuscaConteudo(json::Value Data);
  Answer UpdateConteudo(json::Value Data);
  Answer UpdateConteudo2(json::Value Data);
  Answer updateDeleteConteudo(json::Value Data);
  // Homework diary.
  Answer getTarefa(std::string Ausuario);
  Answer updateBuscaTarefa(json::Value Data);
  Answer tarefas2022(int usuario);
  Answer updateTarefas2022(json::Value Data);
  Answer updateDeleteTarefa(json::Value Data);
  // Lesson content with homework.
  Answer UpdateConteudoTarefa(json::Value Data);
  Answer UpdateBuscaConteudoTarefa(json::Value Data);
  Answer UpdateBuscaConteudoTarefa2(json::Value Data);
  Answer updateDeleteConteudoTarefa(json::Value Data);

 private:
  forms::smProfessorConteudo form{Conexao, conLorvan1};

  // One diary entry as the app posts it, for one or more classes.
  struct EntradaDoDiario {
    std::optional<std::int64_t> id;  // the key sent; nullopt when blank
    format::TDateTime data = 0;
    std::int64_t idCurso = 0, idDisciplina = 0, usuario = 0;
    std::string conteudo, casa, sala;
  };
  // The entry of a posted object: id, data ("yyyy-mm-dd"), idcurso, iddisciplina, usuario,
  // conteudo, casa, sala; raises when a key is missing or a value is not of its kind.
  static EntradaDoDiario entradaDoDiario(const json::Value& corpo);
  // A row written for one class.
  struct TarefaGravada {
    std::int64_t id = 0;
    bool existia = false;               // an existing row was edited
    std::optional<std::int64_t> idWeb;  // the app's copy key of an edited row (NULL: nullopt)
    std::string turma;
    format::TDateTime agora = 0;  // the time written into dtoperacao and dtcadastro
  };
  // Writes the entry in one transaction, all classes or none: a key of no row gives one new row
  // per class with keys from the generator; an existing key edits that row alone (it keeps the
  // last class). No class: nothing is written.
  std::vector<TarefaGravada> gravarDiario(const EntradaDoDiario& entrada, const std::vector<std::string>& turmas);
  // Removes a diary entry: its hosted copy first, then the school's row is marked removed; when
  // either step fails neither changes.
  void removerTarefa(std::int64_t id);
};

}  // namespace apit8
