#include "forms/smMOTextos.h"

#include "forms/Sql.h"
#include "forms/smMOArquivos.h"

namespace apit8::forms {

using db::ParamType;

namespace {

const char* const kColunasLog =
    "id, codigo, ano, descricao, dtcadastro, requestsignaturekey, dtatualizacao, ip, sms, jsontext, "
    "arquivooriginal, arquivoassinado";

}  // namespace

smMOTextos::smMOTextos(db::Connection& conexao)
    : qryContrato("qryContrato", &conexao, "select rContrato from empresadocurso(-1, :codigo, :ano, current_date)",
                  {{"codigo", ParamType::Integer}, {"ano", ParamType::String}}),
      qryCicloDoCurso("qryCicloDoCurso", &conexao,
                      "select first 1 c.ciclo from alunoletivo al join curso c on c.id = al.id_curso\n"
                      "where al.codigo = :codigo and al.ano = :ano",
                      {{"codigo", ParamType::Integer}, {"ano", ParamType::String}}),
      QryTemp2(arquivos::parcelaDoBoleto("QryTemp2", conexao)),
      QryContaArquivos(arquivos::contaArquivo("QryContaArquivos", conexao)),
      QryInsArquivo(arquivos::incluiArquivo("QryInsArquivo", conexao)),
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
                          {"arquivooriginal", ParamType::String}}),
      QryTravaAluno("QryTravaAluno", &conexao, sql::kTravaAluno, {{"codigo", ParamType::Integer}}) {}

}  // namespace apit8::forms
