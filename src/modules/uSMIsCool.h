// TSMIsCool: the school app's feeds of the installation's school (see shared/uIsCool.h): the
// students, their activity groups, the staff and the occurrences that changed in a time window,
// and the bank slips that come due. Each feed answers its own failures 400 {"message"}, with a
// line in the hosting's log ("IsCoolAlunos [message]").
#pragma once

#include "forms/smSMIsCool.h"
#include "modules/uSM.h"

namespace apit8 {

class TSMIsCool : public TSM {
 public:
  static void registrar(rest::ServerClass& c);

  Answer updateIsCoolAlunos(json::Value Data);
  Answer updateIsCoolGrupos(json::Value Data);
  Answer updateIsCoolFuncionarios(json::Value Data);
  Answer updateIsCoolOco(json::Value Data);
  Answer updateIsCoolBoleto(json::Value Data);

 private:
  forms::smSMIsCool form{Conexao};
};

}  // namespace apit8
