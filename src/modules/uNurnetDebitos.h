// TnurnetDebitos: whether a student has open instalments, the overdue ones with their corrected
// values, and the state of the contract renewal.
#pragma once

#include <string>

#include "forms/smNurnet.h"
#include "modules/uNurnet.h"

namespace apit8 {

class TnurnetDebitos : public Tnurnet {
 public:
  static void registrar(rest::ServerClass& c);

  // GET temDebito/codigo: 200 [{"retorno": "S"}] when the student has an unpaid instalment (due
  // or not), else [{"retorno": "N"}]. Failures (a code that is no number included): 400.
  Answer temDebito(std::string codigo);
  // GET debitoaluno/codigo: at schools 21, 148 and 174, 200 {"totalCount", "totalCorrigido",
  // "data"} with the instalments overdue by 60 days (148), 1 day (174) or 30 days (21), their
  // values corrected to today; 404 without any. The total is the sum of the corrected values as
  // they are (four decimals, never rounded per instalment), rounded once when it is written.
  // A database failure is the REST layer's.
  Answer debitoaluno(long long codigo);
  // GET temRenovacao/codigo: the rows of QryCR through the query runner; RENOVAR "S" from the
  // first day of the renewal's month to the end of the renewal window ([Portal] FimDaRenovacao).
  Answer temRenovacao(std::string codigo);

 private:
  forms::smNurnetDebitos form{Conexao};
};

}  // namespace apit8
