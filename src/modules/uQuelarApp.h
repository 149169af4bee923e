// TQuelarApp: the staff app's login, the own profile, the staff list and the school's monthly
// financial summary.
#pragma once

#include <string>

#include "forms/smQuelar.h"
#include "modules/uQuelar.h"

namespace apit8 {

class TQuelarApp : public TQuelar {
 public:
  static void registrar(rest::ServerClass& c);

  // POST "Login" {"Login": user code or e-mail, "Senha"}: {"id": staff code}; every failure 400
  // "Login e(ou) senha invalida!" (or the body's fault), logged with the login and the cause.
  // The wrong tries of a user (or of a login text that names nobody) are bounded
  // (LimiteDeLogin): past the bound the login answers 400 and checks no password.
  Answer updateLogin(json::Value Data);
  // GET "Perfil"/Key: the staff member's profile, every value upper-cased; 404 without one.
  Answer Perfil(std::string Key);
  // POST "Perfil" {"id", "email", "celular"}: stores both as sent, then answers as Perfil.
  Answer updatePerfil(json::Value Data);
  // GET "Funcionarios": every staff member by name, by the query runner.
  Answer Funcionarios();
  // GET "valores"/_Ano: one object per month of the year's received, defaulted and expense sums
  // and the balance, as money texts.
  Answer valores(std::string _Ano);

 private:
  Answer perfil(const std::string& codigo);

  forms::smQuelarApp form{Conexao};
};

}  // namespace apit8
