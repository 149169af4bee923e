#include "modules/uJXIsCool.h"

#include "shared/uIsCool.h"

namespace apit8 {

void TJXIsCool::registrar(rest::ServerClass& c) {
  using T = TJXIsCool;
  const Road road = Road::Message400.checkedFirst();
  c.method("updateIsCoolAlunos", &T::updateIsCoolAlunos, {"Data"}, road);
  c.method("updateIsCoolGrupos", &T::updateIsCoolGrupos, {"Data"}, road);
  c.method("updateIsCoolFuncionarios", &T::updateIsCoolFuncionarios, {"Data"}, road);
  c.method("updateIsCoolOco", &T::updateIsCoolOco, {"Data"}, road);
  c.method("updateIsCoolBoleto", &T::updateIsCoolBoleto, {"Data"}, road);
}

Answer TJXIsCool::daEscola(std::string_view rotulo, const json::Value& Data,
                           const std::function<Answer(const json::Value& corpo)>& feed) {
  const json::Value& corpo = corpoObjeto(Data);
  escolaDe(corpo, "ESCOLA");
  guard();
  return iscool::comRegistro(rotulo, prefixo() + ": ", [&] { return feed(corpo); });
}

Answer TJXIsCool::updateIsCoolAlunos(json::Value Data) {
  return daEscola("IsCoolAlunos", Data, [&](const json::Value& c) { return iscool::janela(form.qryIsCoolAlunos, c); });
}

Answer TJXIsCool::updateIsCoolGrupos(json::Value Data) {
  return daEscola("IsCoolGrupos", Data, [&](const json::Value& c) { return iscool::grupos(form.qryIsCoolGrupos, c); });
}

Answer TJXIsCool::updateIsCoolFuncionarios(json::Value Data) {
  return daEscola("IsCoolFuncionarios", Data,
                  [&](const json::Value& c) { return iscool::funcionarios(form.qryIsCoolFunc, c); });
}

Answer TJXIsCool::updateIsCoolOco(json::Value Data) {
  return daEscola("IsCoolOco", Data, [&](const json::Value& c) { return iscool::janela(form.qryIsCoolMsgOco, c); });
}

Answer TJXIsCool::updateIsCoolBoleto(json::Value Data) {
  return daEscola("IsCoolBoleto", Data, [&](const json::Value& c) {
    return iscool::boleto(form.qryIsCoolMsgBoleto, c, texto(c, "ESCOLA"));
  });
}

}  // namespace apit8
