#include "forms/smMOToken.h"

namespace apit8::forms {

using db::ParamType;

namespace {

const char* const kAnoDaRematricula = "(select trim(c12.valor) from conf c12 where c12.id = 12)";

}  // namespace

smMOToken::smMOToken(db::Connection& conexao)
    : QryAlunoPorNome("QryAlunoPorNome", &conexao,
                      "select codigo from aluno where descricao = :descricao order by codigo",
                      {{"descricao", ParamType::String}}),
      QryToken("QryToken", &conexao,
               "select a.matricula_origem as token, datediff(second from t.emitido to current_timestamp) as idade,\n"
               "  t.tentativas\n"
               "from aluno a left join apit8_tokenaceite t on t.codigo = a.codigo\n"
               "where a.codigo = :codigo",
               {{"codigo", ParamType::Integer}}),
      QryTrocaToken("QryTrocaToken", &conexao,
                    "update aluno set matricula_origem = :novo\n"
                    "where codigo = :codigo and matricula_origem is not distinct from :antigo",
                    {{"novo", ParamType::Integer}, {"codigo", ParamType::Integer}, {"antigo", ParamType::Integer}}),
      QryEmiteToken("QryEmiteToken", &conexao,
                    "update or insert into apit8_tokenaceite (codigo, emitido, tentativas)\n"
                    "values (:codigo, current_timestamp, 0) matching (codigo)",
                    {{"codigo", ParamType::Integer}}),
      QryTentativa("QryTentativa", &conexao,
                   "update apit8_tokenaceite set tentativas = tentativas + 1 where codigo = :codigo and tentativas < 5",
                   {{"codigo", ParamType::Integer}}),
      QryDevolveTentativa(
          "QryDevolveTentativa", &conexao,
          "update apit8_tokenaceite set tentativas = tentativas - 1 where codigo = :codigo and tentativas > 0",
          {{"codigo", ParamType::Integer}}),
      QryLimite("QryLimite", &conexao,
                "select enviados, erros, datediff(second from inicio to current_timestamp) as idade\n"
                "from apit8_tokenlimite where codigo = :codigo",
                {{"codigo", ParamType::Integer}}),
      QryAbreLimite("QryAbreLimite", &conexao,
                    "insert into apit8_tokenlimite (codigo, inicio, enviados, erros)\n"
                    "select cast(:codigo as integer), current_timestamp, 0, 0 from rdb$database\n"
                    "where not exists (select 1 from apit8_tokenlimite l where l.codigo = :codigo)",
                    {{"codigo", ParamType::Integer}}),
      QryRenovaLimite("QryRenovaLimite", &conexao,
                      "update apit8_tokenlimite set\n"
                      "  enviados = iif(datediff(second from inicio to current_timestamp) >= :segundos, 0, enviados),\n"
                      "  erros = iif(datediff(second from inicio to current_timestamp) >= :segundos, 0, erros),\n"
                      "  inicio = current_timestamp\n"
                      "where codigo = :codigo and (inicio > current_timestamp\n"
                      "  or datediff(second from inicio to current_timestamp) >= :segundos)",
                      {{"codigo", ParamType::Integer}, {"segundos", ParamType::BigInt}}),
      QryEnvioNoLimite(
          "QryEnvioNoLimite", &conexao,
          "update apit8_tokenlimite set enviados = enviados + 1\n"
          "where codigo = :codigo and enviados < :maxEnviados and erros < :maxErros",
          {{"codigo", ParamType::Integer}, {"maxEnviados", ParamType::Integer}, {"maxErros", ParamType::Integer}}),
      QryErroNoLimite("QryErroNoLimite", &conexao,
                      "update apit8_tokenlimite set erros = erros + 1 where codigo = :codigo and erros < :maxErros",
                      {{"codigo", ParamType::Integer}, {"maxErros", ParamType::Integer}}),
      QryDevolveErro("QryDevolveErro", &conexao,
                     "update apit8_tokenlimite set erros = erros - 1 where codigo = :codigo and erros > 0",
                     {{"codigo", ParamType::Integer}}),
      QryContratanteDoAno("QryContratanteDoAno", &conexao,
                          std::string("select first 1 p.descricao, p.celular1, p.email,\n"
                                      "  (select first 1 e.nome from empresa e order by e.codigo) as escola\n"
                                      "from alunocontratante ac join pessoa p on p.id = ac.id_pessoa\n"
                                      "where ac.matricula = :codigo and ac.ano = ") +
                              kAnoDaRematricula,
                          {{"codigo", ParamType::Integer}}),
      QryCorreioDoAno(
          "QryCorreioDoAno", &conexao,
          std::string("select first 1 p.email, (select first 1 e.nome from empresa e order by e.codigo) as escola,\n"
                      "  p.descricao as contratante, a.descricao as aluno,\n"
                      "  (select trim(c26.chave) from conf c26 where c26.id = 26) as emailcc\n"
                      "from alunocontratante ac\n"
                      "join alunoletivo al on al.codigo = ac.matricula and al.ano = ac.ano\n"
                      "join pessoa p on p.id = ac.id_pessoa\n"
                      "join aluno a on a.codigo = ac.matricula\n"
                      "where ac.matricula = :codigo and ac.ano = ") +
              kAnoDaRematricula,
          {{"codigo", ParamType::Integer}}) {}

}  // namespace apit8::forms
