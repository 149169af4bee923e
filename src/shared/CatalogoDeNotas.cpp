/*
 * Loads column names from the database into maps keyed by a folded form of the name, then answers
 * lookups with the stored spelling, quoted, instead of the caller's text. Loaders and lookups both
 * build their keys through chaveDe, so the two sides agree.
 */
#include "shared/CatalogoDeNotas.h"

#include <set>

#include "platform/db/Catalog.h"
#include "platform/db/Query.h"
#include "platform/format/Encoding.h"

namespace apit8 {

CatalogoDeNotas CatalogoDeNotas::lerColunas(db::Connection& conexao) {
  CatalogoDeNotas c;
  // emplace keeps the first spelling when two names fold to the same key.
  for (const std::string& nome : db::tableColumns(conexao, "NOTA")) c.tabela.emplace(chaveDe(nome), nome);
  return c;
}

CatalogoDeNotas CatalogoDeNotas::ler(db::Connection& conexao) {
  CatalogoDeNotas c = lerColunas(conexao);
  db::Query avaliacoes("qryCamposApelido", &conexao,
                       "select distinct a.campo from apelidodocampo a where a.campo is not null");
  avaliacoes.open();
  for (avaliacoes.first(); !avaliacoes.eof(); avaliacoes.next()) {
    const std::string nome = avaliacoes.field(0).asString();
    c.avaliacoes.emplace(chaveDe(nome), nome);
  }
  avaliacoes.close();
  return c;
}

std::string CatalogoDeNotas::chaveDe(std::string_view nome) { return format::UpperCase(format::Trim(nome)); }

std::optional<std::string> CatalogoDeNotas::colunaDaTabela(std::string_view nome) const {
  // The name passed in serves just as a search key; the text handed back comes from the map's
  // value.
  auto c = tabela.find(chaveDe(nome));
  if (c == tabela.end()) return std::nullopt;
  return db::quotedIdentifier(c->second);
}

std::optional<std::string> CatalogoDeNotas::colunaDaNota(std::string_view nome) const {
  // Columns of table nota that are the row's key and bookkeeping, never a grade column.
  static const std::set<std::string> kControle = {
      "ID",  "CODIGO",     "ANO",        "DISCIPLINA",       "USUARIO", "SEMESTRE", "ID_CURSO",
      "WEB", "DTCADASTRO", "GRESULTADO", "NAOFEZPROVAFINAL", "IDCURSO", "TPCLIENTE"};
  // Tested on the folded key, so " id_curso " is turned away like "ID_CURSO".
  if (kControle.count(chaveDe(nome))) return std::nullopt;
  return colunaDaTabela(nome);
}

}  // namespace apit8
