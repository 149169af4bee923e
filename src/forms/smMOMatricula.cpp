#include "forms/smMOMatricula.h"

namespace apit8::forms {

using db::ParamType;

smMOMatricula::smMOMatricula(db::Connection& conexao)
    : QryEscola("QryEscola", &conexao,
                "Select c.codigo as codEscola, c1.valor as Ano, c2.valor as Usuario, trim(c3.chave) as eMailCC\n"
                "from config c left Join conf c1 on c1.id = 12 left Join conf c2 on c2.id = 14\n"
                "left Join conf c3 on c3.id = 26"),
      QryUsuario("QryUsuario", &conexao,
                 "Select coalesce(c2.valor,-1) as Usuario from config c left Join conf c2 on c2.id = 14"),
      QryExisteAluno("QryExisteAluno", &conexao, "select count(*) from aluno where codigo = :codigo",
                     {{"codigo", ParamType::Integer}}),
      QryContaRematricula(
          "QryContaRematricula", &conexao,
          "select count(*) from log where matricula = :codigo and ano = :ano\n"
          "  and operador is not distinct from :operador and tag = '000000'",
          {{"codigo", ParamType::Integer}, {"ano", ParamType::String}, {"operador", ParamType::Integer}}),
      QryInsRematricula("QryInsRematricula", &conexao,
                        "insert into log (operador, data, hora, operacao, matricula, obs, tag, ano)\n"
                        "values (:operador, current_date, substring(cast(current_time as varchar(20)) from 1 for 8),\n"
                        "  '1', :codigo, :obs, '000000', :ano)",
                        {{"operador", ParamType::Integer},
                         {"codigo", ParamType::Integer},
                         {"obs", ParamType::Text},
                         {"ano", ParamType::String}}),
      QryConfirmaLetivo("QryConfirmaLetivo", &conexao,
                        "update alunoletivo set confirmado = 'S', dtmatricula = current_date\n"
                        "where codigo = :codigo and ano = :ano",
                        {{"codigo", ParamType::Integer}, {"ano", ParamType::String}}),
      QryDtMatricula(
          "QryDtMatricula", &conexao,
          "update alunoletivo al set al.dtmatricula = current_date Where al.codigo = :codigo and al.ano = :ano",
          {{"codigo", ParamType::Integer}, {"ano", ParamType::String}}),
      SpgerarLetivo("SpgerarLetivo", &conexao, "SPGERARLETIVO") {}

}  // namespace apit8::forms
