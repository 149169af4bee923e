#include "forms/smMORematricula.h"

namespace apit8::forms {

using db::ParamType;

namespace {

const char* const kQryDebitoDoAno =
    "select count(*) as debitos from financeiro f\n"
    "where f.codigo = :codigo and f.ano = :ano and f.dtbaixa is null and f.dtvencimento < current_date\n"
    "  and f.valtitulo > 0 and coalesce(f.bolsa, 0) <> 100";

const char* const kQryDocumentos =
    "select trim(d.descricao) as descricao from alunodocumento ad\n"
    "join documento d on d.codigo = ad.documento\n"
    "where ad.matricula = :codigo\n"
    "order by d.descricao";

const char* const kQryUsoDaImagem =
    "update aluno set nfclassificacaoped =\n"
    "  case when cast(:sn as varchar(255)) = 'S' then (select valor from conf where id = 25) end\n"
    "where codigo = :codigo";

const char* const kQryContratante =
    "select p.descricao, p.endereco, p.complemento, p.numero, p.cep, b.descricao as bairro,\n"
    "  m.descricao as municipio, p.telefoner, p.celular1, p.celular2, p.email, p.email2,\n"
    "  p.documento, p.rg, p.dtnasc\n"
    "from alunocontratante x\n"
    "join pessoa p on p.id = x.id_pessoa\n"
    "left join bairro b on b.codigo = p.id_bairro\n"
    "left join municipio m on m.codigo = b.id_municipio\n"
    "where x.matricula = :codigo\n"
    "  and ((select trim(valor) from conf where id = 1) is distinct from '1'\n"
    "    or x.ano = (select cast(cast(trim(chave) as integer) - 1 as varchar(4)) from conf where id = 12))";

// The additions of an instalment due today.
const char* const kAcrescimos = "acrescimos(f.valtitulo, f.dtvencimento, current_date, f.itemdeconsumo)";

std::string qryDebito() {
  const std::string acrescimos = kAcrescimos;
  return "select f.parcela || '/' || f.ano as parcelaano, f.dtvencimento,\n"
         "  upper(coalesce(nullif(trim(f.icdescricaoaux), ''), ic.descricao)) as dic,\n"
         "  f.valtitulo,\n"
         "  cast(f.valtitulo - coalesce((select d.rdesconto from sp_dav(f.id_financeiro, current_date) d), 0)\n"
         "    + coalesce((select a.racrescimos from " +
         acrescimos +
         " a), 0) as numeric(15,2)) as valcorrigido,\n"
         "  (select a.rjuros from " +
         acrescimos +
         " a) as juros,\n"
         "  (select a.rmulta from " +
         acrescimos +
         " a) as multa,\n"
         "  f.id_financeiro as idfinanceiro\n"
         "from financeiro f\n"
         "left join alunoconsumo ic on ic.codigo = f.itemdeconsumo\n"
         "where f.codigo = :codigo and f.dtbaixa is null and coalesce(f.bolsa, 0) <> 100\n"
         "  and ((coalesce(f.id_acordo, -1) = -1 and f.dtvencimento <= current_date - 60) or f.id_acordo > -1)\n"
         "order by f.dtvencimento, f.id_financeiro";
}

// The enrolment fee of the year of the database (conf 12 valor): instalment '01', item 0. The
// student is the outer row, looked up whatever the fee rows, so a name of several students always
// fails; without a fee the one row has a NULL ID_FINANCEIRO.
const char* const kQryPagou =
    "select f.id_financeiro, f.dtbaixa\n"
    "from (select (select a.codigo from aluno a where a.descricao = :descricao) as codigo from rdb$database) s\n"
    "left join financeiro f on f.codigo = s.codigo and f.parcela = '01' and f.itemdeconsumo = 0\n"
    "  and f.ano = (select valor from conf where id = 12)\n"
    "order by f.id_financeiro";

}  // namespace

smMOValidaDados::smMOValidaDados(db::Connection& conexao)
    : QryDebitoDoAno("QryDebitoDoAno", &conexao, kQryDebitoDoAno,
                     {{"codigo", ParamType::Integer}, {"ano", ParamType::String}}),
      QryDocumentos("QryDocumentos", &conexao, kQryDocumentos, {{"codigo", ParamType::Integer}}),
      QryOpcoes("QryOpcoes", &conexao, "select * from conf where id in (28,29)"),
      QryEscolhas("QryEscolhas", &conexao) {}

smMOEscolhas::smMOEscolhas(db::Connection& conexao)
    : QryGravaOpcao("QryGravaOpcao", &conexao),
      QryUsoDaImagem("QryUsoDaImagem", &conexao, kQryUsoDaImagem,
                     {{"sn", ParamType::String}, {"codigo", ParamType::Integer}}) {}

smMODebitos::smMODebitos(db::Connection& conexao, db::Connection& bd002)
    : QryContratante("QryContratante", &conexao, kQryContratante, {{"codigo", ParamType::Integer}}),
      QryDebito("QryDebito", &conexao, qryDebito(), {{"codigo", ParamType::Integer}}),
      QryPagou("QryPagou", &conexao, kQryPagou, {{"descricao", ParamType::String}}),
      QryPagouBD002("QryPagouBD002", &bd002, kQryPagou, {{"descricao", ParamType::String}}) {}

}  // namespace apit8::forms
