// TJXIsCool: the school app's feeds of a hosted school (see shared/uIsCool.h). Every body names
// the school ("ESCOLA"): missing or no whole number, the call ends before the feed (500
// {"error"}); the feed's own failures are answered 400 {"message"}, with a line in the hosting's
// log ("7: IsCoolAlunos [message]"). The bank slips come from lorvan1 for every school.
#pragma once

#include <functional>
#include <string_view>

#include "forms/smJXIsCool.h"
#include "modules/uJX.h"

namespace apit8 {

class TJXIsCool : public TJX {
 public:
  static void registrar(rest::ServerClass& c);

  Answer updateIsCoolAlunos(json::Value Data);
  Answer updateIsCoolGrupos(json::Value Data);
  Answer updateIsCoolFuncionarios(json::Value Data);
  Answer updateIsCoolOco(json::Value Data);
  Answer updateIsCoolBoleto(json::Value Data);

 private:
  // Sets the school from "ESCOLA", then runs the feed under its label.
  Answer daEscola(std::string_view rotulo, const json::Value& Data,
                  const std::function<Answer(const json::Value& corpo)>& feed);

  forms::smJXIsCool form{Conexao};
};

}  // namespace apit8
