// TsmProfessorLogin: login and password recovery, password change, the app's settings, the
// school's code and the auxiliary tables published for the app.
#pragma once

#include <string>

#include "apps/usmProfessor.h"
#include "forms/smProfessorLogin.h"

namespace apit8 {

class TsmProfessorLogin : public TsmProfessor {
 public:
  static void registrar(rest::ServerClass& c);

  // Login, or the password recovery by mail with ArecuperarSenha "S". The wrong tries of a user
  // (or of a login text that names nobody) and the user's recovery mails are bounded
  // (LimiteDeLogin): past a bound the call answers 400 and neither checks nor mails anything.
  Answer Entrar(std::string AcodEscola, std::string ALogin, std::string ASenha, std::string ArecuperarSenha);
  Answer trocarSenha(std::string Ausuario, std::string ASenhaAtual, std::string ASenha);
  Answer configuracoes2021();
  Answer updateTabelasAuxiliares(json::Value Data);
  Answer updateTeste(json::Value Data);

 private:
  Answer entrarLogin(const std::string& AcodEscola, const std::string& ALogin, const std::string& ASenha);
  Answer entrarRecuperarSenha(const std::string& ALogin);

  forms::smProfessorLogin form{Conexao};
};

}  // namespace apit8
