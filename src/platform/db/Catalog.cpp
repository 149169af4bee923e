/*
 * Reads a table's column names from Firebird's system tables and matches requested names against
 * such a list; the matching needs no connection.
 */
#include "platform/db/Catalog.h"

#include "platform/db/Query.h"
#include "platform/format/Encoding.h"

namespace apit8::db {

std::vector<std::string> tableColumns(Connection& connection, std::string_view table) {
  // The table name is compared without folding case: Firebird stores unquoted names in upper case,
  // so "clientes" would not find CLIENTES.
  Query q("qryCamposDaTabela", &connection,
          "select trim(trailing from f.rdb$field_name) as campo\n"
          "from rdb$relation_fields f\n"
          "where f.rdb$relation_name = :tabela\n"
          "order by f.rdb$field_position",
          {{"tabela", ParamType::String}});
  q.open({{"tabela", std::string(table)}});
  std::vector<std::string> columns;
  for (q.first(); !q.eof(); q.next()) columns.push_back(q.field(0).asString());
  return columns;
}

std::optional<std::string> catalogName(const std::string& requested, const std::vector<std::string>& names) {
  // Exact spelling goes first, so "NOME" still resolves when "Nome" is listed too.
  for (const std::string& n : names)
    if (n == requested) return n;
  const std::string target = format::UpperCase(requested);
  std::optional<std::string> found;
  for (const std::string& n : names) {
    if (format::UpperCase(n) != target) continue;
    // With "Nome" and "NOME" listed, "nome" is ambiguous; a repeat of one spelling is not.
    if (found && *found != n) return std::nullopt;
    found = n;
  }
  return found;
}

}  // namespace apit8::db
