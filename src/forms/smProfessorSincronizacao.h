// Queries of the teachers' app local-copy synchronisation: the catalogue lookups that decide which
// table and column names a request may use, and the statements built from the catalogue's names.
#pragma once

#include "platform/db/Connection.h"
#include "platform/db/Query.h"

namespace apit8::forms {

struct smProfessorSincronizacao {
  explicit smProfessorSincronizacao(db::Connection& conexao);

  // The user tables (neither system tables nor views) that have a column idWeb and a column
  // dtWeb in any letter case, with every column of each: TABELA, IDWEB, DTWEB and COLUNA as the
  // catalogue names them, one row per column (and per spelling of the two columns).
  db::Query qryTabelasSincronizadas;
  // The statements of the synchronisation; their SQL is written from the catalogue's names only,
  // every value is a parameter: the web id (IDWEB, an integer) and the key (ID) of the rows
  // that get it; the web ids of the rows of a key (VALOR); the deletion or the mark of them.
  db::Query QryUpdDbLocal;
  db::Query QryWebIds;
  db::Query QryDelete;
};

}  // namespace apit8::forms
