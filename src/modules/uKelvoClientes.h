// TKelvoClientes: the customers and suppliers that have titles, in the record layout of the
// accounting system's customer import.
#pragma once

#include "forms/smKelvo.h"
#include "modules/uKelvo.h"

namespace apit8 {

class TKelvoClientes : public TKelvo {
 public:
  static void registrar(rest::ServerClass& c);

  // GET "Clientes": [{"cliente", "ramoAtividade", "razaoSocial", "pessoaFJ", "email",
  // "padraoImposto", "codExtIntegracao"}, ...]; [] when no one has a title.
  Answer Clientes();

 private:
  forms::smKelvoClientes form{Conexao};
};

}  // namespace apit8
