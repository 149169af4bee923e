#include "forms/smMOTextos.h"

namespace apit8::forms {

using db::ParamType;

namespace {

const char* const kQryTemp2 =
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

const char* const kColunasLog =
    "id, codigo, ano, descricao, dtcadastro, requestsignaturekey, dtatualizacao, ip, sms, jsontext, "
    "arquivooriginal, arquivoassinado";

}  // namespace

smMOTextos::smMOTextos(db::Connection& conexao)
    : qryContrato("qryContrato", &conexao,
                  "select rContrato from empresadocurso(-1, :codigo, :ano, current_date)",
                  {{"codigo", ParamType::Integer}, {"ano", ParamType::String}}),
      qryCicloDoCurso("qryCicloDoCurso", &conexao,
                      "select first 1 c.ciclo from alunoletivo al join curso c on c.id = al.id_curso\n"
                      "where al.codigo = :codigo and al.ano = :ano",
                      {{"codigo", ParamType::Integer}, {"ano", ParamType::String}}),
      QryTemp2("QryTemp2", &conexao, kQryTemp2, {{"codigo", ParamType::Integer}}),
      QryContaArquivos("QryContaArquivos", &conexao,
                       "select count(*) from alunoarquivos where codigo = :codigo and descricao = :descricao",
                       {{"codigo", ParamType::Integer}, {"descricao", ParamType::String}}),
      QryInsArquivo("QryInsArquivo", &conexao,
                    "insert into alunoarquivos (id, codigo, descricao, arquivo, tipo, dtcadastro, usuario)\n"
                    "values (null, :codigo, :descricao, :arquivo, 'URL', current_timestamp, :usuario)",
                    {{"codigo", ParamType::Integer},
                     {"descricao", ParamType::String},
                     {"arquivo", ParamType::String},
                     {"usuario", ParamType::String}}),
      QryLogDocumento("QryLogDocumento", &conexao,
                      std::string("select ") + kColunasLog +
                          " from logrematricula\n"
                          "where codigo = :codigo and descricao = :descricao\n"
                          "  and ano = (select valor from conf where id = 12) order by id",
                      {{"codigo", ParamType::Integer}, {"descricao", ParamType::String}}),
      QryLogDocumentoId("QryLogDocumentoId", &conexao,
                        std::string("select ") + kColunasLog + " from logrematricula where id = :id",
                        {{"id", ParamType::Integer}}),
      QryInsLogDocumento("QryInsLogDocumento", &conexao,
                         "insert into logrematricula (id, codigo, ano, descricao, dtcadastro, requestsignaturekey,\n"
                         "  dtatualizacao, ip, sms, jsontext, arquivooriginal, arquivoassinado)\n"
                         "values (:id, :codigo, :ano, :descricao, current_timestamp, null, null, null, null, null,\n"
                         "  :arquivooriginal, null)",
                         {{"id", ParamType::Integer},
                          {"codigo", ParamType::Integer},
                          {"ano", ParamType::String},
                          {"descricao", ParamType::String},
                          {"arquivooriginal", ParamType::String}}) {}

}  // namespace apit8::forms
