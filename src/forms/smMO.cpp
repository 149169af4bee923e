#include "forms/smMO.h"

namespace apit8::forms {

using db::ParamType;

smMOConf::smMOConf(db::Connection& conexao)
    : qryConf("qryConf", &conexao, "select chave, valor from conf where id = :id", {{"id", ParamType::Integer}}),
      qryConfig("qryConfig", &conexao, "select first 1 codigo, ic_prematricula from config") {}

namespace {

const char* const kQryLog = "select * from log where matricula = :codigo and tag = '999999' order by id";

const char* const kQryLogIns = "insert into log (operador, matricula, obs, tag) values (-1, :codigo, :obs, '999999')";

const char* const kQryLogUpd =
    "update log set operador = -1, matricula = :codigo, obs = :obs, tag = '999999' where id = :id";

}  // namespace

smMOLog::smMOLog(db::Connection& conexao)
    : QryLog("QryLog", &conexao, kQryLog, {{"codigo", ParamType::Integer}}),
      QryLogIns("QryLogIns", &conexao, kQryLogIns, {{"codigo", ParamType::Integer}, {"obs", ParamType::Text}}),
      QryLogUpd("QryLogUpd", &conexao, kQryLogUpd,
                {{"id", ParamType::Integer}, {"codigo", ParamType::Integer}, {"obs", ParamType::Text}}) {}

}  // namespace apit8::forms
