#include "forms/smProfessor.h"

namespace apit8::forms {

using db::ParamType;

smProfessor::smProfessor()
    : qryAux("qryAux", &Conexao),
      QryTemp("QryTemp", &Conexao),
      QryGenerico("QryGenerico", &Conexao),
      qryConf("qryConf", &Conexao, "select valor, chave from conf where id = :id",
              {{"id", ParamType::Integer}}),
      qryConfigWeb("qryConfigWeb", &Conexao, "select first 1 anoexercicio from configweb"),
      qryConfig("qryConfig", &Conexao, "select first 1 codigo from config"),
      qryEmpresa("qryEmpresa", &Conexao,
                 "select first 1 nome, telefone_01, email, logomarca from empresa") {}

}  // namespace apit8::forms
