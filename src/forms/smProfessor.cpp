/*
 * Gives the school-settings queries their SQL and parameter types on the connection passed in;
 * rows are read later, when a caller opens a query.
 */
#include "forms/smProfessor.h"

namespace apit8::forms {

using db::ParamType;

// The three queries with `first 1` have no order, so they return at most one row, whichever the
// database reaches first.
smProfessorConf::smProfessorConf(db::Connection& conexao)
    : qryConf("qryConf", &conexao, "select valor, chave from conf where id = :id", {{"id", ParamType::Integer}}),
      qryConfigWeb("qryConfigWeb", &conexao, "select first 1 anoexercicio from configweb"),
      qryConfig("qryConfig", &conexao, "select first 1 codigo from config"),
      qryEmpresa("qryEmpresa", &conexao, "select first 1 nome, telefone_01, email, logomarca from empresa"),
      QryEscola("QryEscola", &conexao, "select rcodescola from empresadocurso(:idcurso, :codigo, :ano, :dtbase)",
                {{"idcurso", ParamType::Integer},
                 {"codigo", ParamType::Integer},
                 {"ano", ParamType::String},
                 {"dtbase", ParamType::Timestamp}}) {}

}  // namespace apit8::forms
