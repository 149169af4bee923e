// Server module TJX: the schools whose databases the hosting keeps. Every call names its school
// ("Escola"); the module's connection is pointed at that school's database, as "dados.ini" of the
// hosting folder names it, at every connect, so nothing carries over from one call or one school
// to the next.
//
//   POST Aluno       {"Escola", "Codigo"}: the student's address and the site's status flags
//   POST Debito      {"Escola", "Codigo"}: the student's instalments in collection
//   POST BaixaRedeCrt                     : a card charge through e.Rede, settled when approved
//   POST TokenGetNet {"auth", "baseurl"}  : relays the site's GetNet access-token request to one
//                                           of the endpoints deploy.ini [GetNet] TokenURLs lists
//   POST IR          {"escola", "codigo", "ano"}: the income-tax statement (TJXDeclaracaoIR)
//   POST IsCool...                        : the school app's feeds (TJXIsCool, uJXIsCool.h)
//
// A school key that is missing or no whole number ends the call before any database access
// (500 {"error"}); the card charge answers its own failures 400 {"message"}.
#pragma once

#include <string>

#include "forms/smJX.h"
#include "forms/smMOCartao.h"
#include "platform/rest/ServerClass.h"
#include "shared/Frame.h"

namespace apit8 {

class TJX : public frame::Module, public forms::smJX {
 public:
  TJX();

  // The class as the REST layer serves it: its factory and its operations.
  static rest::ServerClass serverClass();

  // Connection handlers: the school's database of dados.ini at every connect, its error logged.
  void ConexaoBeforeConnect(db::Connection& sender);
  void ConexaoError(db::Connection& sender, const db::EDatabaseError& error);

  Answer updateAluno(json::Value Data);
  Answer updateDebito(json::Value Data);
  Answer updateTokenGetNet(json::Value Data);
  // Charges the card for the open instalments of "reference" ("amount" must be what they cost
  // today) and settles them when the acquirer approves: 200 [{"Message": "Ok"}]. The instalments
  // are claimed while the charge runs, as on the re-enrolment site (erede::ReservaDoGrupo).
  Answer updateBaixaRedeCrt(json::Value Data);

 protected:
  // Sets iEscola from the body's school key (missing or no whole number raises).
  void escolaDe(const json::Value& corpo, std::string_view chave);
  std::string prefixo() const { return std::to_string(iEscola); }

 private:
  Answer baixaeRede(const json::Value& corpo);

  int iEscola = 0;
  bool temEscola_ = false;
  forms::smMOCartao cartao{Conexao};
};

}  // namespace apit8
