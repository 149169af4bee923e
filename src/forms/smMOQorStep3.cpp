#include "forms/smMOQorStep3.h"

#include "forms/smMOArquivos.h"

namespace apit8::forms {

smMOQorStep3::smMOQorStep3(db::Connection& conexao)
    : QryTemp2(arquivos::parcelaDoBoleto("QryTemp2", conexao)),
      QryContaArquivo(arquivos::contaArquivo("QryContaArquivo", conexao)),
      QryInsArquivo(arquivos::incluiArquivo("QryInsArquivo", conexao)) {}

}  // namespace apit8::forms
