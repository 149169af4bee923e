// The grade columns of a school: the columns of table nota as the database catalogue names them,
// and the columns that the grade-column catalogue apelidodocampo names. Statements that take a
// column name from those rows (or from a request) use it only as the catalogue spells it, quoted,
// so no stored or posted text ever becomes part of the SQL.
//
//   const CatalogoDeNotas catalogo = CatalogoDeNotas::ler(Conexao);
//   if (auto c = catalogo.colunaDaNota("va10")) sql += "n." + *c;   // n."VA10"
//
// Names are compared in upper case without surrounding blanks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/Connection.h"

namespace apit8 {

struct CatalogoDeNotas {
  std::map<std::string, std::string> tabela;      // the columns of nota: key -> the catalogue's name
  std::map<std::string, std::string> avaliacoes;  // apelidodocampo: key -> the name as stored

  // Both lists as the database holds them now.
  static CatalogoDeNotas ler(db::Connection& conexao);
  // The columns of nota alone (avaliacoes stays empty).
  static CatalogoDeNotas lerColunas(db::Connection& conexao);

  static std::string chaveDe(std::string_view nome);
  // The column of nota of that name as a statement may write it (the catalogue's name, quoted);
  // nullopt when nota has no such column or it is one of the row's key and bookkeeping columns.
  std::optional<std::string> colunaDaNota(std::string_view nome) const;
  // The same for any column of nota, the key and bookkeeping columns included.
  std::optional<std::string> colunaDaTabela(std::string_view nome) const;
  // Whether apelidodocampo names the column.
  bool avaliacao(std::string_view nome) const { return avaliacoes.count(chaveDe(nome)) > 0; }
};

}  // namespace apit8
