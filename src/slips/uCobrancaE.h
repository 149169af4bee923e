// The one entry into bank-slip registration: picks the bank by the request's `Banco`, runs that
// bank's registration (all of it happens in the bank object's constructor), copies the bank's
// outcome and decides by the bank's own rule whether the title counts as registered.
//
//   bank   "Banco"  answer kept in StrSaida       Registrou when
//   Bradesco  237   its JsonSaida (empty)         cErro is 0 or 69
//   BB        001   the answer JSON               cErro is -1 (no "erros"), or a code of
//                                                 kBBJaRegistrado
//   Caixa     104   the answer body               cErro is 0, or kCaixaJaRegistrado
//   Santander 033   nothing                       cErro is 0
//
// A code that none serves runs nothing: cErro -1, mErro and StrSaida empty, Registrou false. The
// dispatcher catches nothing: what a bank class raises reaches the caller of the constructor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "slips/uCobranca.h"

namespace apit8::slips {

class TCobrancaE {
 public:
  explicit TCobrancaE(const TCobranca& cob);

  std::int32_t cErro() const { return FcErro; }  // the bank's code; -1 when none was obtained
  void setcErro(std::int32_t v) { FcErro = v; }
  const std::string& mErro() const { return FmErro; }
  void setmErro(std::string v) { FmErro = std::move(v); }
  bool Registrou() const { return FRegistrou; }
  void setRegistrou(bool v) { FRegistrou = v; }
  const std::string& StrSaida() const { return FStrSaida; }
  void setStrSaida(std::string v) { FStrSaida = std::move(v); }

  // The failure the registration would meet at once now, nothing sent: an address the bank's
  // registration always calls (Bradesco's gateway, Banco do Brasil's API, Caixa's service,
  // Santander's ticket and title services) is known dead, or its calls at once are all taken by
  // calls that wait on it. Its text is the one the registration's mErro would hold. Empty when the registration would
  // be tried; a bank that none serves, or an address not set, is left to the registration.
  static std::optional<std::string> Indisponivel(const TCobranca& cob);

  // Banco do Brasil's codes that mean the title is registered already, each between slashes.
  static constexpr std::string_view kBBJaRegistrado = "/4874915/";
  // Whether the code, in decimal between slashes, occurs in kBBJaRegistrado.
  static bool BBJaRegistrado(std::int32_t codigo);
  // Caixa's "(38) NOSSO NUMERO JA CADASTRADO PARA O BENEFICIARIO": the title is registered already
  // (a first answer that was lost, for instance).
  static constexpr std::int32_t kCaixaJaRegistrado = 38;

 private:
  std::int32_t FcErro = -1;
  std::string FmErro;
  bool FRegistrou = false;
  std::string FStrSaida;
};

}  // namespace apit8::slips
