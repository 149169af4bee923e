#include "forms/smDeclaracaoIR.h"

#include <string>

namespace apit8::forms::declaracaoIR {

namespace {

using db::ParamType;

// The item rule over the instalment row f.
std::string regraDosItens(Itens itens) {
  const std::string escola = "coalesce((select first 1 cfg.codigo from config cfg), 0)";
  switch (itens) {
    case Itens::Todos:
      return {};
    case Itens::SoMensalidade148:
      return "  and (" + escola + " <> 148 or f.itemdeconsumo = 0)\n";
    case Itens::Portal61:
      return "  and (" + escola +
             " <> 61 or f.itemdeconsumo = 0\n"
             "       or f.itemdeconsumo = (select first 1 cfg.ic_prematricula from config cfg))\n";
  }
  return {};
}

// Paid in the year :param (a payment date and an amount paid).
std::string pagaNoAno(const std::string& param) {
  return "  and f.valpago > 0 and f.dtbaixa is not null and extract(year from f.dtbaixa) = :" + param + "\n";
}

// The document of the person chosen by :cboCntRes (0 the contracting party, 1 the student's own
// responsible person, 2 the father, 3 the mother).
std::string escolhido(const std::string& contratante, const std::string& proprio, const std::string& pai,
                      const std::string& mae) {
  return "case cast(:cboCntRes as integer) when 1 then " + proprio + " when 2 then " + pai + " when 3 then " + mae +
         " else " + contratante + " end";
}

// The school-year records and contracting parties that take part: with conf 1 = 1 only those of
// the year :Ano.
std::string doAno(const std::string& alias) {
  return "(coalesce(trim(k.valor), '') <> '1' or " + alias + ".ano = cast(:Ano as varchar(4)))";
}

// The logo is a blob, which cannot be compared: the distinct rows are made without it.
const std::string kAluno =
    "select x.codigo, x.descricao, x.curso, x.turma, x.nro, x.\"CAST\", x.genero, x.serie, x.dcurso, x.idcurso,\n"
    "       x.ciclo, x.sexo,\n"
    "       (select ee2.logo from empresaescola ee2 where ee2.id = x.idempresaescola) as logo,\n"
    "       x.idempresaescola, x.empresa, x.endereco, x.bairro, x.municipio, x.uf, x.cnpj, x.cep,\n"
    "       x.contratonome, x.contratodoc, x.anobaixa\n"
    "from (\n"
    "  select distinct a.codigo, a.descricao, al.curso, al.turma, al.nro,\n"
    "         case when trim(al.nro) similar to '[0-9]{1,9}' then cast(trim(al.nro) as integer) end as \"CAST\",\n"
    "         coalesce(c.genero, 'o') as genero, c.serie, c.descricao as dcurso, c.id as idcurso, c.ciclo,\n"
    "         a.sexo, ee.id as idempresaescola, ee.descricao as empresa, ee.endereco,\n"
    "         b.descricao as bairro, m.descricao as municipio, m.uf,\n"
    "         (select first 1 s.rdocumento from sp_cpf_mascarado(ee.cnpj) s) as cnpj,\n"
    "         substring(e.cep from 1 for 5) || '-' || substring(e.cep from 6 for 3) as cep,\n"
    "         " +
    escolhido("p.descricao", "a.res", "pai.descricao", "mae.descricao") +
    " as contratonome,\n"
    "         (select first 1 s.rdocumento from sp_cpf_mascarado(\n"
    "            " +
    escolhido("p.documento", "a.docres", "pai.documento", "mae.documento") +
    ") s) as contratodoc,\n"
    "         extract(year from f.dtbaixa) as anobaixa\n"
    "  from financeiro f\n"
    "  join empresaescola ee on ee.id = f.id_empresaescola\n"
    "  join aluno a on a.codigo = f.codigo\n"
    "  left join conf k on k.id = 1\n"
    "  join alunoletivo al on al.codigo = a.codigo and " +
    doAno("al") +
    "\n"
    "  join curso c on c.id = al.id_curso\n"
    "  join alunocontratante ac on ac.matricula = a.codigo and " +
    doAno("ac") +
    "\n"
    "  join pessoa p on p.id = ac.id_pessoa\n"
    "  cross join empresa e\n"
    "  left join municipio m on m.codigo = e.id_municipio\n"
    "  left join bairro b on b.codigo = e.id_bairro\n"
    "  left join pessoa pai on pai.id = a.id_pai\n"
    "  left join pessoa mae on mae.id = a.id_mae\n"
    "  where f.codigo = :codigo\n" +
    pagaNoAno("AnoBaixa") +
    ") x\n"
    "order by x.curso, x.turma, x.empresa, x.descricao";

std::string sqlParcelas(Itens itens) {
  return "select f.dtvencimento, f.dtbaixa, f.valtitulo, f.valpago, f.id_financeiro\n"
         "from financeiro f\n"
         "where f.codigo = :codigo and f.id_empresaescola = :idEmpresaescola\n" +
         pagaNoAno("anoBaixa") + regraDosItens(itens) +
         "order by coalesce(f.dtbaixa, f.dtvencimento), f.ano, f.parcela, f.itemdeconsumo";
}

std::string sqlTexto(Itens itens) {
  return "select distinct trim(c.descricao) || '(' || f.ano || ')' as curso, f.ano\n"
         "from financeiro f\n"
         "join alunoletivo al on al.codigo = f.codigo and al.ano = f.ano\n"
         "  and (al.id_curso = f.id_curso or (f.id_curso is null and al.curso = f.curso))\n"
         "join curso c on c.id = al.id_curso\n"
         "where f.codigo = :matricula and f.id_empresaescola = :idEmpresaEscola\n" +
         pagaNoAno("ano") + regraDosItens(itens) + "order by 2, 1";
}

std::string sqlCidade(Cidade cidade) {
  return std::string(
             "select first 1 m.descricao as cidade\n"
             "from empresa e\n") +
         (cidade == Cidade::Opcional ? "left join" : "join") +
         " municipio m on m.codigo = e.id_municipio\n"
         "order by e.codigo";
}

}  // namespace

Form::Form(db::Connection& conexao, const Regras& regras)
    : QryAlunoIR(regras.nomeDoAluno, &conexao, kAluno,
                 {{"codigo", ParamType::Integer},
                  {"cboCntRes", ParamType::Integer},
                  {"Ano", ParamType::Integer},
                  {"AnoBaixa", ParamType::SmallInt}}),
      qryDeclaracaoIR(
          "qryDeclaracaoIR", &conexao, sqlParcelas(regras.itensDasParcelas),
          {{"codigo", ParamType::Integer}, {"idEmpresaescola", ParamType::Integer}, {"anoBaixa", ParamType::SmallInt}}),
      qryTexto(
          "qryTexto", &conexao, sqlTexto(regras.itensDoTexto),
          {{"matricula", ParamType::Integer}, {"ano", ParamType::SmallInt}, {"idEmpresaEscola", ParamType::Integer}}),
      qryCidade("qryCidade", &conexao, sqlCidade(regras.cidade)) {}

}  // namespace apit8::forms::declaracaoIR
