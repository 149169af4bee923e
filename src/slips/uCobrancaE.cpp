#include "slips/uCobrancaE.h"

#include <array>
#include <vector>

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/http/Client.h"
#include "slips/uBBRegistroBoletos.h"
#include "slips/uBradesco.h"
#include "slips/uCEF.h"
#include "slips/uSantander.h"

namespace apit8::slips {

namespace {

void RegistrarBradesco(TCobrancaE& e, const TCobranca& cob) {
  const TBradesco banco(cob);
  e.setcErro(banco.cErro());
  e.setmErro(banco.mErro());
  e.setStrSaida(banco.JsonSaida());
  e.setRegistrou(banco.cErro() == 0 || banco.cErro() == 69);
}

void RegistrarBB(TCobrancaE& e, const TCobranca& cob) {
  const TBBRegistroBoletos banco(cob);
  e.setcErro(banco.cErro());
  e.setmErro(banco.mErro());
  e.setStrSaida(banco.JSaida());
  e.setRegistrou(banco.cErro() == -1 || TCobrancaE::BBJaRegistrado(banco.cErro()));
}

void RegistrarCEF(TCobrancaE& e, const TCobranca& cob) {
  const TCEF banco(cob);
  e.setcErro(banco.cErro());
  e.setmErro(banco.mErro());
  e.setStrSaida(banco.StrSaida());
  e.setRegistrou(banco.cErro() == 0 || banco.cErro() == TCobrancaE::kCaixaJaRegistrado);
}

void RegistrarSantander(TCobrancaE& e, const TCobranca& cob) {
  const TSantander banco(cob);
  e.setcErro(banco.cErro());
  e.setmErro(banco.mErro());
  e.setRegistrou(banco.cErro() == 0);
}

}  // namespace

std::optional<std::string> TCobrancaE::Indisponivel(const TCobranca& cob) {
  const SlipSettings& s = cob.Settings();
  std::vector<std::string> enderecos;
  if (cob.Banco() == "237")
    enderecos = {s.bradescoGatewayURL};
  else if (cob.Banco() == "001")
    enderecos = {cob.BaseApiURL()};  // its token may be kept from an earlier call
  else if (cob.Banco() == "104")
    enderecos = {s.caixaServiceURL};
  else if (cob.Banco() == "033")
    enderecos = {s.santanderTicketURL, s.santanderTitleURL};
  const http::Options options = s.httpOptions();
  for (const std::string& e : enderecos) {
    const std::string endereco = format::Trim(e);
    if (endereco.empty()) continue;
    if (const std::optional<http::Error> recusa = http::refusedNow(endereco, options)) return recusa->what();
  }
  return std::nullopt;
}

bool TCobrancaE::BBJaRegistrado(std::int32_t codigo) {
  return kBBJaRegistrado.find("/" + format::IntToStr(codigo) + "/") != std::string_view::npos;
}

TCobrancaE::TCobrancaE(const TCobranca& cob) {
  using Adapter = void (*)(TCobrancaE&, const TCobranca&);
  struct Banco {
    std::string_view codigo;
    Adapter registrar;
  };
  static constexpr std::array<Banco, 4> kBancos{
      {{"237", RegistrarBradesco}, {"001", RegistrarBB}, {"104", RegistrarCEF}, {"033", RegistrarSantander}}};
  for (const Banco& b : kBancos) {
    if (cob.Banco() == b.codigo) {
      b.registrar(*this, cob);
      return;
    }
  }
}

}  // namespace apit8::slips
