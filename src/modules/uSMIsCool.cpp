#include "modules/uSMIsCool.h"

#include "shared/uIsCool.h"

namespace apit8 {

void TSMIsCool::registrar(rest::ServerClass& c) {
  using T = TSMIsCool;
  c.method("updateIsCoolAlunos", &T::updateIsCoolAlunos, {"Data"}, Road::Message400);
  c.method("updateIsCoolGrupos", &T::updateIsCoolGrupos, {"Data"}, Road::Message400);
  c.method("updateIsCoolFuncionarios", &T::updateIsCoolFuncionarios, {"Data"}, Road::Message400);
  c.method("updateIsCoolOco", &T::updateIsCoolOco, {"Data"}, Road::Message400);
  c.method("updateIsCoolBoleto", &T::updateIsCoolBoleto, {"Data"}, Road::Message400);
}

Answer TSMIsCool::updateIsCoolAlunos(json::Value Data) {
  return iscool::comRegistro("IsCoolAlunos", {}, [&] { return iscool::janela(form.qryIsCoolAlunos, corpoObjeto(Data)); });
}

Answer TSMIsCool::updateIsCoolGrupos(json::Value Data) {
  return iscool::comRegistro("IsCoolGrupos", {}, [&] { return iscool::grupos(form.qryIsCoolGrupos, corpoObjeto(Data)); });
}

Answer TSMIsCool::updateIsCoolFuncionarios(json::Value Data) {
  return iscool::comRegistro("IsCoolFuncionarios", {},
                             [&] { return iscool::funcionarios(form.qryIsCoolFunc, corpoObjeto(Data)); });
}

Answer TSMIsCool::updateIsCoolOco(json::Value Data) {
  return iscool::comRegistro("IsCoolOco", {}, [&] { return iscool::janela(form.qryIsCoolMsgOco, corpoObjeto(Data)); });
}

Answer TSMIsCool::updateIsCoolBoleto(json::Value Data) {
  return iscool::comRegistro("IsCoolBoleto", {}, [&] {
    const json::Value& corpo = corpoObjeto(Data);
    return iscool::boleto(form.qryIsCoolMsgBoleto, corpo, texto(corpo, "ESCOLA"));
  });
}

}  // namespace apit8
