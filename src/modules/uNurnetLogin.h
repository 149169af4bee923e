// TnurnetLogin: the portal's login with the web password, and whether the portal blocks a student.
#pragma once

#include "forms/smNurnet.h"
#include "modules/uNurnet.h"

namespace apit8 {

class TnurnetLogin : public Tnurnet {
 public:
  static void registrar(rest::ServerClass& c);

  // POST LoginT {"Escola", "Codigo", "SenhaNet"}: 200 with the rows of QryLoginTec; only the first
  // five characters of the password take part (the stored form has five). No row: 400
  // "Login inexistente!". Every failure, a body that is not an object included, is answered 400
  // with its message; the password is never part of a message. The student's wrong tries are
  // bounded (LimiteDeLogin): past the bound the login answers 400 and checks no password.
  Answer updateLoginT(json::Value Data);
  // POST Bloq {"Codigo"}: 200 {"bloqueado": true or false}, written plainly.
  Answer updateBloq(json::Value Data);

 private:
  forms::smNurnetLogin form{Conexao};
};

}  // namespace apit8
