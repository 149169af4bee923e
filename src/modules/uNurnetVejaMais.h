// TnurnetVejaMais: the student's photo and the portal's notices.
#pragma once

#include "forms/smNurnet.h"
#include "modules/uNurnet.h"

namespace apit8 {

class TnurnetVejaMais : public Tnurnet {
 public:
  static void registrar(rest::ServerClass& c);

  // POST buscafotoaluno {"Codigo"}: 200 [{"Foto": Base64 of "<Path>/FotoAluno/<Codigo>.jpg"}];
  // "" when there is no such file or the code is not all digits.
  Answer updatebuscafotoaluno(json::Value Data);
  // POST buscaVejaMais {"Codigo", "Escola", optional "Descricao"}: 200 with the notices of the
  // school for the student's course, group and class (of one description when "Descricao" is
  // given, "" included); a blocked student 400 {"message": ""}. A failure of the block test is
  // the REST layer's, any later one 400. The portal's database is closed again before it answers.
  Answer updatebuscaVejaMais(json::Value Data);

 private:
  forms::smNurnetVejaMais form{Conexao, verantic_qde};
};

}  // namespace apit8
