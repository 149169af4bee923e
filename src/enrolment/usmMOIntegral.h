// TsmMOIntegral: the family's choice of the full-time plan, kept in the second database (BD002)
// with the plan's first instalment, the enrolment fee.
#pragma once

#include "enrolment/usmMO.h"
#include "forms/smMOIntegral.h"

namespace apit8 {

class TsmMOIntegral : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST BD002Integral: {"descricao": the student's name, "idcm": the plan, "-1" for none}:
  // 204 "No Content"; a paid fee refuses any change (400).
  Answer updateBD002Integral(json::Value Data);

 private:
  forms::smMOIntegral form{BD002};
};

}  // namespace apit8
