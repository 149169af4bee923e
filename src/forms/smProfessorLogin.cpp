/*
 * Attaches the SQL of the app's account queries, with its parameter types, to query objects on one
 * connection. The two login queries share one select and differ only in the condition that picks
 * the user. Reading and storing a password repeat the same employee test, so a user without a
 * funcionario row is neither read nor changed. QryTabelasAuxiliares starts without a statement,
 * because its text depends on the names qryTabelaAuxiliar finds.
 */
#include "forms/smProfessorLogin.h"

#include <string>

namespace apit8::forms {

using db::ParamType;

namespace {

// Ends inside an open where clause and with a line break, so a further "and" condition can be
// appended directly. The cross join gives one row per row of empresa, and a missing conf row 1
// leaves no row at all.
const std::string kUsuarioLogin =
    "select u.codigo, coalesce(f.apelido, u.nome) as nome, u.senha, c.valor as tpcliente,\n"
    "       e.nome as fantasia, f.codigo as idfuncionario, u.email\n"
    "from usuario u\n"
    "join funcionario f on f.usuario = u.codigo\n"
    "join conf c on c.id = 1\n"
    "cross join empresa e\n"
    "where u.ativo = 'S'\n";

}  // namespace

// The Firebird catalogue pads its names with blanks, hence the trims around names that are
// compared or returned. System tables and views are left out by rdb$system_flag and rdb$view_blr.
smProfessorLogin::smProfessorLogin(db::Connection& conexao)
    : qryLoginEmail("qryLoginEmail", &conexao, kUsuarioLogin + "  and u.email = :login",
                    {{"login", ParamType::String}}),
      qryLoginCodigo("qryLoginCodigo", &conexao, kUsuarioLogin + "  and u.codigo = :codigo",
                     {{"codigo", ParamType::BigInt}}),
      qrySenhaAtual("qrySenhaAtual", &conexao,
                    "select u.senha from usuario u\n"
                    "where u.codigo = :usuario\n"
                    "  and exists (select 1 from funcionario f where f.usuario = u.codigo)",
                    {{"usuario", ParamType::Integer}}),
      qryGravarSenha("qryGravarSenha", &conexao,
                     "update usuario u set u.senha = :senha\n"
                     "where u.codigo = :codigo\n"
                     "  and exists (select 1 from funcionario f where f.usuario = u.codigo)",
                     {{"senha", ParamType::String}, {"codigo", ParamType::Integer}}),
      qryConceitos("qryConceitos", &conexao, "select codigo from conceito where ano = :ano",
                   {{"ano", ParamType::String}}),
      qryOcorrenciaTipo("qryOcorrenciaTipo", &conexao,
                        "select codigo, descricao from ocorrencia where internet = 'S' order by descricao"),
      qryTabelaAuxiliar("qryTabelaAuxiliar", &conexao,
                        "select trim(r.rdb$relation_name) as tabela, trim(fi.rdb$field_name) as internet,\n"
                        "       trim(fd.rdb$field_name) as descricao\n"
                        "from rdb$relations r\n"
                        "join rdb$relation_fields fi on fi.rdb$relation_name = r.rdb$relation_name\n"
                        "  and upper(trim(fi.rdb$field_name)) = 'INTERNET'\n"
                        "join rdb$relation_fields fd on fd.rdb$relation_name = r.rdb$relation_name\n"
                        "  and upper(trim(fd.rdb$field_name)) = 'DESCRICAO'\n"
                        "where coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is null\n"
                        "  and upper(trim(r.rdb$relation_name)) = upper(cast(:tabela as varchar(63)))\n"
                        "order by 1",
                        {{"tabela", ParamType::String}}),
      QryTabelasAuxiliares("QryTabelasAuxiliares", &conexao) {}

}  // namespace apit8::forms
