// TnurnetTarefas: the homework diary on the portal, the whole year or page by page.
#pragma once

#include "forms/smNurnet.h"
#include "modules/uNurnet.h"

namespace apit8 {

class TnurnetTarefas : public Tnurnet {
 public:
  static void registrar(rest::ServerClass& c);

  // POST buscaTarefa {"Codigo"}: the rows of QryTarefa through the query runner (the current
  // year by the service's clock).
  Answer updatebuscaTarefa(json::Value Data);
  // POST CarregaTarefa {"Codigo", "pagina"}: 200 with the page's (at most 10) entries; a page that
  // is not a whole number from 1 up is refused 400 before any query; every failure after the body
  // was taken as an object is answered 400.
  Answer updateCarregaTarefa(json::Value Data);

 private:
  forms::smNurnetTarefas form{Conexao};
};

}  // namespace apit8
