// Server module Tnurnet: the school's web portal.
//
// The REST class Tnurnet is served by one C++ class per feature, each derived from the frame class
// Tnurnet below (its two connections, the block flag, the body rules), as TsmProfessor is (see
// apps/usmProfessor.h for how to add an operation):
//
//   feature                 class              its queries (src/forms/smNurnet)  its tests (tests/modules)
//   connection test         Tnurnet            smNurnet                          test_uNurnetLogin
//   login, block flag       TnurnetLogin       smNurnetLogin                     test_uNurnetLogin
//   debts, renewal state    TnurnetDebitos     smNurnetDebitos                   test_uNurnetDebitos
//   homework                TnurnetTarefas     smNurnetTarefas                   test_uNurnetTarefas
//   photo, notices          TnurnetVejaMais    smNurnetVejaMais                  test_uNurnetVejaMais
//   income-tax statement    TnurnetDeclaracaoIR smNurnetDeclaracaoIR             test_uNurnetDeclaracaoIR
//   grades                  TnurnetNotas       smNurnetNotas                     test_uNurnetNotas
//   contract renewal        TnurnetRenovacao   smNurnetRenovacao                 test_uNurnetRenovacao
//
// Bodies are JSON objects with case-sensitive keys, every value read as text. A body of another
// kind is refused on the operation's road (updateLoginT, updateNotaT2 and updaterenovar answer
// it 400; the other operations leave it to the REST layer, 500); a missing key is a bad request,
// 400, on every road.
// Both connections are closed when the call ends; the portal's MySQL database is opened by the
// notices alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "forms/smNurnet.h"
#include "platform/rest/ServerClass.h"
#include "shared/Frame.h"

namespace apit8 {

class Tnurnet : public frame::Module, public forms::smNurnet {
 public:
  Tnurnet();
  ~Tnurnet() override;

  // The class as the REST layer serves it: the frame's operation and those of every feature.
  static rest::ServerClass serverClass();

  // Connection handlers: the school database of apiT8.ini at every connect, and a log line per
  // error.
  void ConexaoBeforeConnect(db::Connection& sender);
  void ConexaoError(db::Connection& sender, const db::EDatabaseError& error);

  // GET Teste: 200 [{"RETORNO": "aberto:dd/mm/yyyy hh:nn:ss"}], Conexao closed after.
  Answer Teste();

 protected:
  // The text of a key of the body: a body that is not an object raises BodyShapeError; a missing
  // key, or one that holds a list or an object, is a Refusal (400 on every road).
  static std::string chaveDoCorpo(const json::Value& corpo, std::string_view nome);
  // A request's text as a whole number of 32 bits (frame::inteiroDoCorpo).
  static std::int64_t inteiro(std::string_view nome, const std::string& texto) {
    return frame::inteiroDoCorpo(nome, texto);
  }
  // Whether the portal blocks the student (QryBloq); false for a code without a student.
  bool bloqueado(const std::string& codigo);
};

}  // namespace apit8
