#include "forms/smMOLogRematricula.h"

#include "forms/Sql.h"
#include "platform/format/FormatSettings.h"

namespace apit8::forms {

using db::ParamType;

namespace {

const char* const kColunas = "id, codigo, ano, descricao, dtcadastro, requestsignaturekey, dtatualizacao, ip, sms";

}  // namespace

smMOLogRematricula::smMOLogRematricula(db::Connection& conexao)
    : QryAtualizaLogId("QryAtualizaLogId", &conexao,
                       "update logrematricula set dtatualizacao = current_timestamp where id = :id",
                       {{"id", ParamType::Integer}}),
      QryTravaAluno("QryTravaAluno", &conexao, sql::kTravaAluno, {{"codigo", ParamType::Integer}}),
      QryTravaAno("QryTravaAno", &conexao, "select id from conf where id = 12 with lock"),
      QryContaLog("QryContaLog", &conexao,
                  "select count(*) from logrematricula\n"
                  "where codigo = :codigo and ano = :ano and descricao = :descricao",
                  {{"codigo", ParamType::Integer}, {"ano", ParamType::String}, {"descricao", ParamType::String}}),
      QryInsLog("QryInsLog", &conexao,
                "insert into logrematricula (id, codigo, ano, descricao, dtcadastro, requestsignaturekey,\n"
                "  dtatualizacao, ip, sms, jsontext, arquivooriginal, arquivoassinado)\n"
                "values (:id, :codigo, :ano, :descricao, current_timestamp, :requestsignaturekey,\n"
                "  :dtatualizacao, :ip, :sms, :jsontext, null, null)",
                {{"id", ParamType::Integer},
                 {"codigo", ParamType::Integer},
                 {"ano", ParamType::String},
                 {"descricao", ParamType::String},
                 {"requestsignaturekey", ParamType::String},
                 {"dtatualizacao", ParamType::Timestamp},
                 {"ip", ParamType::String},
                 {"sms", ParamType::String},
                 {"jsontext", ParamType::Text}}),
      QryAtualizaLog("QryAtualizaLog", &conexao,
                     "update logrematricula set dtatualizacao = current_timestamp, jsontext = :jsontext\n"
                     "where codigo = :codigo and ano = :ano and descricao = :descricao",
                     {{"codigo", ParamType::Integer},
                      {"ano", ParamType::String},
                      {"descricao", ParamType::String},
                      {"jsontext", ParamType::Text}}),
      QryLogId("QryLogId", &conexao,
               std::string("select ") + kColunas + ", jsontext from logrematricula where id = :id",
               {{"id", ParamType::Integer}}),
      QryBuscaLog("QryBuscaLog", &conexao,
                  std::string("select ") + kColunas +
                      " from logrematricula\n"
                      "where codigo = :codigo and ano = :ano order by id",
                  {{"codigo", ParamType::Integer}, {"ano", ParamType::String}}),
      QryInsForms("QryInsForms", &conexao,
                  "insert into forms (id, nome, ano, descricao, jsontext, dtcadastro)\n"
                  "values (:id, :nome, :ano, :descricao, :jsontext, current_timestamp)",
                  {{"id", ParamType::Integer},
                   {"nome", ParamType::String},
                   {"ano", ParamType::String},
                   {"descricao", ParamType::String},
                   {"jsontext", ParamType::Text}}),
      QryFormsId("QryFormsId", &conexao,
                 "select id, nome, ano, descricao, dtcadastro, jsontext from forms where id = :id",
                 {{"id", ParamType::Integer}}) {}

json::Value smMOLogRematricula::dataHora(const db::Field& f) {
  return format::FormatDateTime("yyyy-mm-dd hh:nn:ss", f.isNull() ? format::TDateTime(0) : f.asDateTime());
}

json::Value smMOLogRematricula::dataHoraOuNulo(const db::Field& f) {
  if (f.isNull()) return json::Value();
  return dataHora(f);
}

}  // namespace apit8::forms
