// The five operations of the school app's feeds, as TSM and TJX both serve them (see
// shared/uIsCool.h for what each answers). A module's feature class derives from
// TIsCoolFeeds<itself, its module> and gives:
//
//   static constexpr Road kCaminho;   the road of the five operations
//   forms::smIsCool& formulario();    its form's queries
//   Answer alimentar(std::string_view rotulo, const json::Value& Data, const Feed& feed);
//                                     reads the body (and the school), runs the feed under its
//                                     label and logs its failures
#pragma once

#include <functional>
#include <string_view>

#include "forms/smIsCool.h"
#include "platform/json/Json.h"
#include "platform/rest/ServerClass.h"
#include "shared/Frame.h"
#include "shared/uIsCool.h"

namespace apit8 {

template <class Classe, class Modulo>
class TIsCoolFeeds : public Modulo {
 public:
  using Feed = std::function<Answer(const json::Value& corpo)>;

  static void registrar(rest::ServerClass& c) {
    using Metodo = Answer (Classe::*)(json::Value);
    const Road road = Classe::kCaminho;
    c.method("updateIsCoolAlunos", static_cast<Metodo>(&TIsCoolFeeds::updateIsCoolAlunos), {"Data"}, road);
    c.method("updateIsCoolGrupos", static_cast<Metodo>(&TIsCoolFeeds::updateIsCoolGrupos), {"Data"}, road);
    c.method("updateIsCoolFuncionarios", static_cast<Metodo>(&TIsCoolFeeds::updateIsCoolFuncionarios), {"Data"}, road);
    c.method("updateIsCoolOco", static_cast<Metodo>(&TIsCoolFeeds::updateIsCoolOco), {"Data"}, road);
    c.method("updateIsCoolBoleto", static_cast<Metodo>(&TIsCoolFeeds::updateIsCoolBoleto), {"Data"}, road);
  }

  Answer updateIsCoolAlunos(json::Value Data) {
    return self().alimentar("IsCoolAlunos", Data,
                            [this](const json::Value& c) { return iscool::janela(form().qryIsCoolAlunos, c); });
  }
  Answer updateIsCoolGrupos(json::Value Data) {
    return self().alimentar("IsCoolGrupos", Data,
                            [this](const json::Value& c) { return iscool::grupos(form().qryIsCoolGrupos, c); });
  }
  Answer updateIsCoolFuncionarios(json::Value Data) {
    return self().alimentar("IsCoolFuncionarios", Data,
                            [this](const json::Value& c) { return iscool::funcionarios(form().qryIsCoolFunc, c); });
  }
  Answer updateIsCoolOco(json::Value Data) {
    return self().alimentar("IsCoolOco", Data,
                            [this](const json::Value& c) { return iscool::janela(form().qryIsCoolMsgOco, c); });
  }
  // The school's number goes to lorvan1 as the body's text.
  Answer updateIsCoolBoleto(json::Value Data) {
    return self().alimentar("IsCoolBoleto", Data, [this](const json::Value& c) {
      return iscool::boleto(form().qryIsCoolMsgBoleto, c, frame::Module::texto(c, "ESCOLA"));
    });
  }

 private:
  Classe& self() { return static_cast<Classe&>(*this); }
  forms::smIsCool& form() { return self().formulario(); }
};

}  // namespace apit8
