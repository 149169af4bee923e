/*
 * Reads the parties named on titles; grouping by all three columns folds a party's many titles
 * into one row.
 */
#include "forms/smKelvo.h"

namespace apit8::forms {

smKelvoClientes::smKelvoClientes(db::Connection& conexao)
    : QryTmp("QryTmp", &conexao,
             "Select\n"
             " cf.codigo,\n"
             " upper(cf.descricao) as descricao,\n"
             " cf.doc\n"
             " from titulo t\n"
             " join clientefornecedor cf on cf.codigo = t.clientefornecedor\n"
             " group by 1,2,3") {}

}  // namespace apit8::forms
