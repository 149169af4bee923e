#include "forms/smMOAtualizacao.h"

#include <string>

namespace apit8::forms {

using db::ParamType;

namespace {

const char* const kUpdAluno =
    "update aluno set endereco = :ENDERECO, complemento = :COMPLEMENTO, numero = :NUMERO, cep = :CEP,\n"
    "  bairro = :BAIRRO, municipio = :MUNICIPIO, telefoner = :TELEFONER, celular = :CELULAR,\n"
    "  cnpf = substring(cast(:DOCUMENTO as varchar(1000)) from 1 for 9),\n"
    "  cnpfdv = substring(cast(:DOCUMENTO as varchar(1000)) from 10 for 3),\n"
    "  rg = substring(cast(:RG as varchar(1000)) from 1 for 15), rgdv = null\n"
    "where codigo = :CODIGO";

// The contracting parties of the student's latest year that has any.
const char* const kContratantes =
    "select ac.id_pessoa from alunocontratante ac\n"
    "  where ac.matricula = :CODIGO\n"
    "    and ac.ano = (select max(ac2.ano) from alunocontratante ac2 where ac2.matricula = :CODIGO)";

const char* const kUpdContratante =
    "update pessoa set endereco = :ENDERECO, complemento = :COMPLEMENTO, numero = :NUMERO, cep = :CEP,\n"
    "  id_bairro = :BAIRRO, telefoner = :TELEFONER, celular1 = :CELULAR1, celular2 = :CELULAR2,\n"
    "  email = :EMAIL, email2 = :EMAIL2, rg = :RG, dtnasc = coalesce(cast(:DTNASC as date), dtnasc)\n"
    "where ";

// The rows of the contracting parties: the key's range first, so that pessoa is read by its key
// rather than in full, then the persons themselves.
std::string contratantesPorChave() {
  const std::string c = kContratantes;
  return "id between (select min(c.id_pessoa) from (" + c + ") c)\n" + "  and (select max(c.id_pessoa) from (" + c +
         ") c)\n" + "  and id in (" + c + ")";
}

const char* const kUpdRes =
    "update aluno set docres = :DOCRES, rgres = :RGRES, cobcep = :COBCEP, cobendereco = :COBENDERECO,\n"
    "  cobnumero = :COBNUMERO, cobmunicipio = :COBMUNICIPIO, cobbairro = :COBBAIRRO, emailres = :EMAILRES,\n"
    "  telres = :TELRES\n"
    "where codigo = :CODIGO";

const char* const kUpdPessoa =
    "update pessoa set endereco = :ENDERECO, complemento = :COMPLEMENTO, numero = :NUMERO, cep = :CEP,\n"
    "  id_bairro = :BAIRRO, celular1 = :CELULAR1, email = :EMAIL\n"
    "where id = :ID";

const char* const kAluno =
    "select a.descricao, a.endereco, a.complemento, a.numero, a.cep, b.descricao as bairro,\n"
    "  m.descricao as municipio, a.telefoner, a.celular,\n"
    "  coalesce(a.cnpf, '') || coalesce(a.cnpfdv, '') as documento, a.rg\n"
    "from aluno a\n"
    "  left join bairro b on b.codigo = a.bairro\n"
    "  left join municipio m on m.codigo = a.municipio\n"
    "where a.codigo = :codigo";

// The persons asked for (the one of `id`, and with id -1 those of kContratantes) are found first
// and pessoa is read by its key, so the cost does not grow with the school.
const char* const kPessoa =
    "select first 1 p.endereco, p.complemento, p.numero, p.cep, b.descricao as bairro, p.telefoner,\n"
    "  p.celular1, p.celular2, p.email, p.email2, p.rg, p.dtnasc\n"
    "from (select cast(:id as integer) as id from rdb$database\n"
    "  union ";
const char* const kPessoaDepois =
    "\n    and cast(:id as integer) = -1) k\n"
    "  join pessoa p on p.id = k.id\n"
    "  left join bairro b on b.codigo = p.id_bairro\n"
    "order by p.id";

}  // namespace

smMOAtualizacao::smMOAtualizacao(db::Connection& conexao)
    : QryUpdAluno("QryUpdAluno", &conexao, kUpdAluno,
                  {{"BAIRRO", ParamType::Integer}, {"MUNICIPIO", ParamType::Integer}, {"CODIGO", ParamType::Integer}}),
      QryUpdContratante("QryUpdContratante", &conexao, std::string(kUpdContratante) + contratantesPorChave(),
                        {{"BAIRRO", ParamType::Integer}, {"DTNASC", ParamType::Date}, {"CODIGO", ParamType::Integer}}),
      QryUpdRes(
          "QryUpdRes", &conexao, kUpdRes,
          {{"COBMUNICIPIO", ParamType::Integer}, {"COBBAIRRO", ParamType::Integer}, {"CODIGO", ParamType::Integer}}),
      QryUpdPessoa("QryUpdPessoa", &conexao, kUpdPessoa, {{"BAIRRO", ParamType::Integer}, {"ID", ParamType::Integer}}),
      QryAluno("QryAluno", &conexao, kAluno, {{"codigo", ParamType::Integer}}),
      QryPessoa("QryPessoa", &conexao, std::string(kPessoa) + kContratantes + kPessoaDepois,
                {{"id", ParamType::Integer}, {"codigo", ParamType::Integer}}),
      QryMunicipio("QryMunicipio", &conexao,
                   "select min(codigo) from municipio where upper(trim(descricao)) in (:descricao, :descricao2)",
                   {{"descricao", ParamType::String}, {"descricao2", ParamType::String}}),
      QryMunicipioDiferente("QryMunicipioDiferente", &conexao,
                            "select min(codigo),\n"
                            "  count(case when codmunicipalibge is distinct from :ibge or uf is distinct from :uf\n"
                            "    then 1 end)\n"
                            "from municipio where upper(trim(descricao)) in (:descricao, :descricao2)",
                            {{"descricao", ParamType::String},
                             {"descricao2", ParamType::String},
                             {"ibge", ParamType::String},
                             {"uf", ParamType::String}}),
      QryInsMunicipio("QryInsMunicipio", &conexao,
                      "insert into municipio (codigo, descricao, codmunicipalibge, uf)\n"
                      "values (:codigo, :descricao, :ibge, :uf)",
                      {{"codigo", ParamType::Integer},
                       {"descricao", ParamType::String},
                       {"ibge", ParamType::String},
                       {"uf", ParamType::String}}),
      QryUpdMunicipio("QryUpdMunicipio", &conexao,
                      "update municipio set codmunicipalibge = :ibge, uf = :uf\n"
                      "where upper(trim(descricao)) in (:descricao, :descricao2)\n"
                      "  and (codmunicipalibge is distinct from :ibge or uf is distinct from :uf)",
                      {{"descricao", ParamType::String},
                       {"descricao2", ParamType::String},
                       {"ibge", ParamType::String},
                       {"uf", ParamType::String}}),
      QryBairro(
          "QryBairro", &conexao,
          "select min(codigo) from bairro where upper(trim(descricao)) = :descricao and id_municipio = :municipio",
          {{"descricao", ParamType::String}, {"municipio", ParamType::Integer}}),
      QryInsBairro(
          "QryInsBairro", &conexao,
          "insert into bairro (codigo, descricao, id_municipio) values (:codigo, :descricao, :municipio)",
          {{"codigo", ParamType::Integer}, {"descricao", ParamType::String}, {"municipio", ParamType::Integer}}) {}

}  // namespace apit8::forms
