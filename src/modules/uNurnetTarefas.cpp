#include "modules/uNurnetTarefas.h"

#include "platform/format/FormatSettings.h"
#include "shared/Relogio.h"

namespace apit8 {

void TnurnetTarefas::registrar(rest::ServerClass& c) {
  using T = TnurnetTarefas;
  c.method("updatebuscaTarefa", &T::updatebuscaTarefa, {"Data"}, Road::Rest500);
  // A body that is not an object is the REST layer's; what fails after it is answered 400.
  c.method("updateCarregaTarefa", &T::updateCarregaTarefa, {"Data"}, Road::Message400.checkedFirst());
}

Answer TnurnetTarefas::updatebuscaTarefa(json::Value Data) {
  const std::string codigo = chaveDoCorpo(Data, "Codigo");
  int ano = 0, mes = 0, dia = 0;
  format::DecodeDate(relogio::hoje(), ano, mes, dia);
  return Answer::rows(form.QryTarefa,
                      {{"codigo", codigo}, {"ano", std::to_string(ano)}, {"anotexto", std::to_string(ano)}});
}

Answer TnurnetTarefas::updateCarregaTarefa(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  guard();
  const std::int64_t codigo = inteiro("Codigo", chaveDoCorpo(corpo, "Codigo"));
  const std::int64_t pagina = inteiro("pagina", chaveDoCorpo(corpo, "pagina"));
  if (pagina < 1) throw Refusal("A página deve ser um número inteiro de 1 em diante (chave \"pagina\")");

  db::Query& q = form.QryCarregaTarefa;
  struct Fechar {
    db::Query& q;
    ~Fechar() { q.close(); }
  } fechar{q};
  q.close();
  q.open({{"codigo", static_cast<long long>(codigo)}, {"pular", static_cast<long long>((pagina - 1) * 10)}});
  return Answer::list(frame::rows(q, form.kTarefa));
}

}  // namespace apit8
