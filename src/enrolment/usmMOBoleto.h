// TsmMOBoleto: the bank-slip payment of the re-enrolment site. Registers an instalment's slip
// with the bank of its account (through the slip dispatcher) unless a registration is on record,
// records the registration, and attaches to the student the link row that leads the family back
// into the site.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "enrolment/usmMO.h"
#include "forms/smMOBoleto.h"

namespace apit8 {

class TsmMOBoleto : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST Boleto: {"id", "codigo", "codEscola", "pSenhaNet"}: 200 [{"Message": "Ok"}] when the
  // slip is registered (now or before); 400 {"message"} otherwise, logged as
  // "updateBoleto [message]". The guardian's password goes only into the stored link.
  Answer updateBoleto(json::Value Data);

 private:
  Answer boleto(const json::Value& corpo);
  // Steps 3 and 4: the slip of the instalment from ecobranca, handed to the dispatcher, and the
  // registration recorded. Refuses when there is no slip row or the bank does not register.
  void registrarBoleto(std::int64_t id, const db::Field& vencimento, std::int64_t usuario);

  forms::smMOBoleto form{Conexao};
};

}  // namespace apit8
