#include "forms/smMOQorStep3.h"

#include "forms/smMOArquivos.h"

namespace apit8::forms {

using db::ParamType;

smMOQorStep3::smMOQorStep3(db::Connection& conexao)
    : QryTemp2("QryTemp2", &conexao, arquivos::kParcelaDoBoleto, {{"codigo", ParamType::Integer}}),
      QryContaArquivo("QryContaArquivo", &conexao,
                      arquivos::kContaArquivo,
                      {{"codigo", ParamType::Integer}, {"descricao", ParamType::String}}),
      QryInsArquivo("QryInsArquivo", &conexao,
                    arquivos::kIncluiArquivo,
                    {{"codigo", ParamType::Integer},
                     {"descricao", ParamType::String},
                     {"arquivo", ParamType::String},
                     {"usuario", ParamType::String}}) {}

}  // namespace apit8::forms
