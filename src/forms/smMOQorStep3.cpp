#include "forms/smMOQorStep3.h"

namespace apit8::forms {

using db::ParamType;

namespace {

const char* const kTemp2 =
    "select first 1 f.id_financeiro as id, f.codigo, w.codigo as codescola, c14.valor as usr,\n"
    "  p.senhanet as psenhanet\n"
    "from financeiro f\n"
    "  join alunocontratante ac on ac.matricula = f.codigo and ac.ano = f.ano\n"
    "  join pessoa p on p.id = ac.id_pessoa\n"
    "  join config w on w.codigo in (14, 81, 8)\n"
    "  join conf c14 on c14.id = 14\n"
    "where f.codigo = :codigo and f.parcela = '01'\n"
    "  and f.ano = (select c12.chave from conf c12 where c12.id = 12)\n"
    "  and (f.itemdeconsumo = 0 or f.itemdeconsumo = w.ic_prematricula)\n"
    "order by f.id_financeiro";

}  // namespace

smMOQorStep3::smMOQorStep3(db::Connection& conexao)
    : QryTemp2("QryTemp2", &conexao, kTemp2, {{"codigo", ParamType::Integer}}),
      QryContaArquivo("QryContaArquivo", &conexao,
                      "select count(*) from alunoarquivos where codigo = :codigo and descricao = :descricao",
                      {{"codigo", ParamType::Integer}, {"descricao", ParamType::String}}),
      QryInsArquivo("QryInsArquivo", &conexao,
                    "insert into alunoarquivos (id, codigo, descricao, arquivo, tipo, dtcadastro, usuario)\n"
                    "values (null, :codigo, :descricao, :arquivo, 'URL', current_timestamp, :usuario)",
                    {{"codigo", ParamType::Integer},
                     {"descricao", ParamType::String},
                     {"arquivo", ParamType::String},
                     {"usuario", ParamType::String}}) {}

}  // namespace apit8::forms
