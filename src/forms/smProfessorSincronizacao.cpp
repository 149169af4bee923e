/*
 * Sets up the synchronisation's four queries on one connection. Only the catalogue lookup has its
 * SQL here; the other three start without text, so their statements must be written from the names
 * it returns before they can run.
 */
#include "forms/smProfessorSincronizacao.h"

namespace apit8::forms {

using db::ParamType;

// The catalogue pads names with blanks, which would end up in statements built from them, hence
// the trims. A null system flag or relation type counts as 0, an ordinary table. The sort keeps a
// table's columns together.
smProfessorSincronizacao::smProfessorSincronizacao(db::Connection& conexao)
    : qryTabelasSincronizadas("qryTabelasSincronizadas", &conexao,
                              "select trim(trailing from r.rdb$relation_name) as tabela,\n"
                              "       trim(trailing from fi.rdb$field_name) as idweb,\n"
                              "       trim(trailing from fd.rdb$field_name) as dtweb,\n"
                              "       trim(trailing from fc.rdb$field_name) as coluna\n"
                              "from rdb$relations r\n"
                              "join rdb$relation_fields fi on fi.rdb$relation_name = r.rdb$relation_name\n"
                              "  and upper(trim(trailing from fi.rdb$field_name)) = 'IDWEB'\n"
                              "join rdb$relation_fields fd on fd.rdb$relation_name = r.rdb$relation_name\n"
                              "  and upper(trim(trailing from fd.rdb$field_name)) = 'DTWEB'\n"
                              "join rdb$relation_fields fc on fc.rdb$relation_name = r.rdb$relation_name\n"
                              "where coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is null\n"
                              "  and coalesce(r.rdb$relation_type, 0) = 0\n"
                              "order by 1, 2, 3, 4"),
      QryUpdDbLocal("QryUpdDbLocal", &conexao, {}, {{"idweb", ParamType::Integer}}),
      QryWebIds("QryWebIds", &conexao),
      QryDelete("QryDelete", &conexao) {}

}  // namespace apit8::forms
