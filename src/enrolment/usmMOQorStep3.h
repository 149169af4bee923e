// TsmMOQorStep3: step 3 of the re-enrolment flow of the schools 8, 14 and 81: the student's link
// to the enrolment-fee slip, filed once.
#pragma once

#include "enrolment/usmMO.h"
#include "forms/smMOQorStep3.h"

namespace apit8 {

class TsmMOQorStep3 : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST QorStep3: {"Codigo"}: 204 "No Content" once the link row exists; 400 without the fee
  // instalment of the school year with its contracting party, or at another school.
  Answer updateQorStep3(json::Value Data);

 private:
  forms::smMOQorStep3 form{Conexao};
};

}  // namespace apit8
