// TsmMOAceite: the acceptance of a re-enrolment document by token. VerTexto shows the document
// and sends the student's token to the contracting party by e-mail and SMS; ValidarTexto checks
// the token typed and makes the signed document ("_assinado.pdf"), mailed to the party and the
// school. Both work on the database the body names ("Conexao" or "BD002", any letter case),
// where the student is found by name, and both take the year from that database.
#pragma once

#include <cstdint>
#include <string>

#include "enrolment/usmMO.h"
#include "forms/smMOToken.h"

namespace apit8 {

class TsmMOAceite : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST VerTexto: {"connection", "descricao", "Arquivo"}: 200 [document reply]; 400 {"message"}.
  Answer updateVerTexto(json::Value Data);
  // POST ValidarTexto: {"connection", "descricao", "token", "arquivo", "ip", "texto"}:
  // 200 {"return": true or false}; 400 {"message"}.
  Answer updateValidarTexto(json::Value Data);

 private:
  enum class Banco { Escola, Segundo };
  static Banco banco(const std::string& nome);
  db::Connection& conexao(Banco b) { return b == Banco::Escola ? Conexao : BD002; }
  forms::smMOToken& form(Banco b) { return b == Banco::Escola ? formEscola : formSegundo; }
  Configuracao& configuracao(Banco b) { return b == Banco::Escola ? conf() : conf002(); }

  forms::smMOToken formEscola{Conexao};
  forms::smMOToken formSegundo{BD002};
};

}  // namespace apit8
