// TSMGeral: the generic operations of the general module: a connection test, lookups by table,
// generator values, deletions by id, and the test operations (a body walk, a PDF, a document).
#pragma once

#include <string>

#include "forms/smSM.h"
#include "modules/uSM.h"

namespace apit8 {

class TSMGeral : public TSM {
 public:
  static void registrar(rest::ServerClass& c);

  // GET "Teste": 200 [{"RETORNO": "Ok!"}].
  Answer Teste();
  // GET "Busca"/Tabela: the rows {"CODIGO", "DESCRICAO"} of a lookup table of the deployment's
  // list (its key column is id when it has one, else codigo), by the query runner; a name
  // outside the list is refused 400 before any SQL runs.
  Answer Busca(std::string Tabela);
  // GET "autoinc"/generator: the next value of a generator of the deployment's list, as text.
  Answer autoinc(std::string generator);
  // GET "TesteFoto": [{"DOCUMENTO": Base64 of Path/Teste.pdf, "" without the file}].
  Answer TesteFoto();
  // GET "ResetRESTComponentsToDefaults": does nothing.
  Answer ResetRESTComponentsToDefaults();
  // POST "Excluir": [{"TABELA", "ID"}, ...]: deletes each row in turn; the answer is that of the
  // last element, [{"ID": id}] or [{"ERROR": message}] (every failure is logged).
  Answer updateExcluir(json::Value JObj);
  // POST "Teste": [{"IDPRODUTO", "QUANTIDADE"}, ...]: logs each element; [{"RETORNO": "S"}], or
  // [{"ERROR": message}] at the first element that fails.
  Answer updateTeste(json::Value Obj);
  // POST "ImpTeste": [{"RETORNO": Base64 of the test report as PDF}]; the body is not read.
  Answer updateImpTeste(json::Value Data);

 private:
  forms::smSMGeral form{Conexao};
};

}  // namespace apit8
