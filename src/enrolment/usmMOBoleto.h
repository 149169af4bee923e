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
#include "slips/SlipSettings.h"
#include "slips/uCobranca.h"

namespace apit8 {

class TsmMOBoleto : public TsmMO {
 public:
  static void registrar(rest::ServerClass& c);

  // POST Boleto: {"id", "codigo", "codEscola", "pSenhaNet"}: 200 [{"Message": "Ok"}] when the
  // slip is registered (now or before); 400 {"message"} otherwise, logged as
  // "updateBoleto [message]". The guardian's password goes only into the stored link.
  //
  // The registrations of one instalment take turns, on one host or several: a request that
  // arrives while another one registers the slip waits for it (while the bank answers, within
  // its time-outs) and then finds it registered, so the slip goes to the bank once and is
  // recorded once. A bank known dead, or one whose calls at once all wait on it, is answered at
  // once, before anything is claimed.
  Answer updateBoleto(json::Value Data);

 private:
  // What the bank's registration gave, to be recorded.
  struct Registro {
    std::int64_t seuNumero = 0;
    std::string nnro;
    std::int32_t ocorrencia = 0;
    std::string resposta;  // the bank's answer text
  };
  Answer boleto(const json::Value& corpo);
  // Whether the instalment's slip has its registration on record.
  bool registrado(std::int64_t id);
  // Steps 3 and 4 under the instalment's claim (a committed row, no transaction open while the
  // bank answers): unless the registration is on record by then, the slip of the instalment from
  // ecobranca handed to the dispatcher, and the registration recorded. Refuses when there is no
  // slip row, when the bank refuses calls at once (see slips::TCobrancaE::Indisponivel) or when it
  // does not register.
  void registrarUmaVez(std::int64_t id, const db::Value& vencimento, std::int64_t usuario);
  // The title of the instalment as the bank is sent it (Refusal when there is none to send).
  slips::TCobranca titulo(std::int64_t id, const db::Value& vencimento, const slips::SlipSettings& bancos,
                          const slips::SettingsStore* contas);
  Registro registrarNoBanco(const slips::TCobranca& cob);
  void gravarRegistro(const Registro& r, std::int64_t usuario);

  forms::smMOBoleto form{Conexao};
};

}  // namespace apit8
