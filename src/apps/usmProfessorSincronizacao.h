// TsmProfessorSincronizacao: the web ids of the app's local copies. The app stores the web id of
// its copy on the school's row, and deletes (or marks deleted) a row while learning which web id
// it had.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apps/usmProfessor.h"
#include "forms/smProfessorSincronizacao.h"

namespace apit8 {

class TsmProfessorSincronizacao : public TsmProfessor {
 public:
  static void registrar(rest::ServerClass& c);

  Answer updateUpdDbLocal(json::Value Data);
  Answer updateUpdDbLocal2(json::Value Data);
  Answer updateDelete(json::Value Data);

 private:
  forms::smProfessorSincronizacao form{Conexao};

  // A table that a request may name: a user table with the columns idWeb and dtWeb. The names
  // are the catalogue's, which are the only ones ever written into a statement.
  struct TabelaSincronizada {
    std::string tabela, idWeb, dtWeb;
  };
  // What the catalogue lists of those tables, read once per call at the first name to check:
  // each row's table, its spellings of idWeb and dtWeb, and one of its columns.
  struct LinhaDoCatalogo {
    std::string tabela, idWeb, dtWeb, coluna;
  };
  const std::vector<LinhaDoCatalogo>& catalogo();
  std::optional<std::vector<LinhaDoCatalogo>> catalogo_;
  // The catalogue's table for the name a request gives (letter case aside); a refusal when the
  // catalogue has no such user table with both columns.
  TabelaSincronizada tabelaSincronizada(const std::string& nome);
  // The catalogue's name of a column of that table (letter case aside); a refusal when the
  // table has no such column.
  std::string campoDaTabela(const TabelaSincronizada& t, const std::string& nome);
  // Stores the web id of one record {"table", "idweb", "field", "id"}; raises on a failure.
  void gravarIdWeb(const json::Value& registro);
};

}  // namespace apit8
