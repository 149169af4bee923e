// TSMRematricula: the school's follow-up list of online re-enrolment: the students that the
// platform operator's enrolment-term service lists for the school and its enrolment year, with
// whether the first fee is paid, whether the re-enrolment was completed, and the contracting
// party's contacts.
#pragma once

#include "forms/smSMRematricula.h"
#include "modules/uSM.h"

namespace apit8 {

class TSMRematricula : public TSM {
 public:
  static void registrar(rest::ServerClass& c);

  // GET "moListAlunos": the follow-up rows by the query runner; 404 when the service lists no
  // student. A failing service call or an answer of another shape is answered 500.
  Answer moListAlunos();

 private:
  forms::smSMRematricula form{Conexao};
};

}  // namespace apit8
