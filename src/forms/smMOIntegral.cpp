#include "forms/smMOIntegral.h"

#include <string>

#include "forms/Sql.h"

namespace apit8::forms {

using db::ParamType;

namespace {

// The one rule of the student's first instalment of a plan.
const char* const kPrimeiraParcela =
    "codigo = :codigo and ano = :ano and parcela = '01' and itemdeconsumo is not distinct from :ic";

const char* const kInsParcela =
    "insert into financeiro (id_financeiro, codigo, ano, parcela, dtemissao, dtvencimento, bolsa, bolsavalor,\n"
    "  valtitulo, nnro, itemdeconsumo, banco, curso, turma, nro, id_curso, usuario, contacorrente,\n"
    "  icdescricaoaux, semestre, bolsatipo, nfclassificacaofin, nfclassificacaofin2, issbrutoliq,\n"
    "  atividade1, atividade2, atividade3, atividade4, descontopromocional, valoriginal,\n"
    "  dtvencimentooriginal, descontoitemdeconsumo, id_gradedisciplinaalu, disciplinarec, refrec, id_nota)\n"
    "select :id, l.codigo, l.ano, :parcela, current_timestamp, d.dtvencimento, 0, 0,\n"
    "  d.valor, :nnro, d.ic, '999', l.curso, l.turma, l.nro, l.id_curso, :usuario, 1,\n"
    "  'MATRÍCULA', '0', null, null, null, null,\n"
    "  null, null, null, null, null, null,\n"
    "  null, null, null, null, null, null\n"
    "from cursomensalidadedet d, alunoletivo l\n"
    "where d.id = :iddet and l.id = :idletivo";

}  // namespace

smMOIntegral::smMOIntegral(db::Connection& bd002)
    : QryAlunoPorNome("QryAlunoPorNome", &bd002, "select codigo from aluno where descricao = :descricao",
                      {{"descricao", ParamType::String}}),
      QryTravaAluno("QryTravaAluno", &bd002, sql::kTravaAluno, {{"codigo", ParamType::Integer}}),
      QryLetivo(
          "QryLetivo", &bd002,
          "select first 1 id, id_cursomensalidade from alunoletivo where codigo = :codigo and ano = :ano order by id",
          {{"codigo", ParamType::Integer}, {"ano", ParamType::String}}),
      QryPlano("QryPlano", &bd002,
               "update alunoletivo set id_cursomensalidade = :idcm where codigo = :codigo and ano = :ano",
               {{"codigo", ParamType::Integer}, {"ano", ParamType::String}, {"idcm", ParamType::Integer}}),
      QryPrimeiraDoPlano("QryPrimeiraDoPlano", &bd002,
                         "select first 1 id, parcela, ic from cursomensalidadedet\n"
                         "where id_cursomensalidade = :idcm order by id",
                         {{"idcm", ParamType::Integer}}),
      QryPrimeiraParcela("QryPrimeiraParcela", &bd002,
                         std::string("select id_financeiro, dtbaixa from financeiro where ") + kPrimeiraParcela,
                         {{"codigo", ParamType::Integer}, {"ano", ParamType::String}, {"ic", ParamType::Integer}}),
      QryApagaPrimeiraParcela("QryApagaPrimeiraParcela", &bd002,
                              std::string("delete from financeiro where ") + kPrimeiraParcela + " and dtbaixa is null",
                              {{"codigo", ParamType::Integer}, {"ano", ParamType::String}, {"ic", ParamType::Integer}}),
      QryInsParcela("QryInsParcela", &bd002, kInsParcela,
                    {{"id", ParamType::Integer},
                     {"parcela", ParamType::String},
                     {"nnro", ParamType::String},
                     {"usuario", ParamType::String},
                     {"iddet", ParamType::Integer},
                     {"idletivo", ParamType::Integer}}) {}

}  // namespace apit8::forms
