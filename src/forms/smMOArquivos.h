// The slip login link filed among a student's files: the first instalment's slip of the
// re-enrolment year with what the site's login page needs, and the file rows. The document
// downloads and the fee link step both file it, each with its own page of the site.
#pragma once

#include <string>
#include <utility>

#include "platform/db/Query.h"

namespace apit8::forms::arquivos {

// The first instalment (or the pre-enrolment item) of the re-enrolment year, at the schools that
// file the link: its id, the student, the school's code, conf 14 (the online user) and the
// contracting party's web password.
inline constexpr const char* kParcelaDoBoleto =
    "select first 1 f.id_financeiro as id, f.codigo, cfg.codigo as codEscola, c14.valor as usr,\n"
    "  p.senhanet as pSenhaNet\n"
    "from financeiro f\n"
    "join config cfg on 1 = 1\n"
    "join conf c12 on c12.id = 12\n"
    "left join conf c14 on c14.id = 14\n"
    "join alunocontratante ac on ac.matricula = f.codigo and ac.ano = f.ano\n"
    "join pessoa p on p.id = ac.id_pessoa\n"
    "where f.codigo = :codigo and f.parcela = '01' and f.ano = c12.chave\n"
    "  and (f.itemdeconsumo = 0 or f.itemdeconsumo = cfg.ic_prematricula)\n"
    "  and cfg.codigo in (14, 81, 8)\n"
    "order by f.id_financeiro";

inline constexpr const char* kContaArquivo =
    "select count(*) from alunoarquivos where codigo = :codigo and descricao = :descricao";

inline constexpr const char* kIncluiArquivo =
    "insert into alunoarquivos (id, codigo, descricao, arquivo, tipo, dtcadastro, usuario)\n"
    "values (null, :codigo, :descricao, :arquivo, 'URL', current_timestamp, :usuario)";

// The queries of the three, each under the name its form gives it.
inline db::Query parcelaDoBoleto(std::string nome, db::Connection& conexao) {
  return db::Query(std::move(nome), &conexao, kParcelaDoBoleto, {{"codigo", db::ParamType::Integer}});
}

inline db::Query contaArquivo(std::string nome, db::Connection& conexao) {
  return db::Query(std::move(nome), &conexao, kContaArquivo,
                   {{"codigo", db::ParamType::Integer}, {"descricao", db::ParamType::String}});
}

inline db::Query incluiArquivo(std::string nome, db::Connection& conexao) {
  return db::Query(std::move(nome), &conexao, kIncluiArquivo,
                   {{"codigo", db::ParamType::Integer},
                    {"descricao", db::ParamType::String},
                    {"arquivo", db::ParamType::String},
                    {"usuario", db::ParamType::String}});
}

}  // namespace apit8::forms::arquivos
