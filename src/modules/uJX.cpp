// TJX: the per-school module (see uJX.h).
#include "modules/uJX.h"

#include "modules/uJXDeclaracaoIR.h"

#include <sstream>

#include "modules/uJXIsCool.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/http/Client.h"
#include "platform/rest/CallContext.h"
#include "shared/HttpSettings.h"
#include "shared/Settings.h"
#include "shared/uConexao.h"
#include "shared/uDados.h"
#include "shared/uERede.h"
#include "shared/uLog.h"
#include "shared/uReservaDoCartao.h"

namespace apit8 {

namespace {

const settings::Declare kSettings{
    {.section = "GetNet",
     .key = "TokenURLs",
     .meaning = "the GetNet token endpoints that TJX/TokenGetNet may relay to, whole addresses separated by "
                "blanks, \",\" or \";\" (none: every address is refused)"},
};

constexpr std::size_t kMaxTokenAnswer = std::size_t{64} * 1024;

const char* const kErroInesperado = "Ocorreu um erro inesperado. Comunique ao Suporte.";

// Whether the address is one of those deploy.ini lists, compared whole.
bool enderecoGetNetAceito(const std::string& endereco) {
  std::string lista = DeploySettings::instance().read("GetNet", "TokenURLs");
  for (char& c : lista)
    if (c == ',' || c == ';' || c == '\t' || c == '\r' || c == '\n') c = ' ';
  std::istringstream in(lista);
  for (std::string item; in >> item;)
    if (item == endereco) return true;
  return false;
}

}  // namespace

TJX::TJX() {
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
  Conexao.setOnError([this](db::Connection& c, const db::EDatabaseError& e) { ConexaoError(c, e); });
}

rest::ServerClass TJX::serverClass() {
  rest::ServerClass c("TJX");
  c.method("updateAluno", &TJX::updateAluno, {"Data"}, Road::Rest500);
  c.method("updateDebito", &TJX::updateDebito, {"Data"}, Road::Rest500);
  c.method("updateTokenGetNet", &TJX::updateTokenGetNet, {"Data"}, Road::Rest500);
  c.method("updateBaixaRedeCrt", &TJX::updateBaixaRedeCrt, {"Data"}, Road::Message400.checkedFirst());
  TJXDeclaracaoIR::registrar(c);
  TJXIsCool::registrar(c);
  return c;
}

// ---------------------------------------------------------------------------------------------
// Connection

void TJX::ConexaoBeforeConnect(db::Connection& sender) {
  // An operation sets the school before its first database access; a connect without one is a
  // fault of the module, never a connect to some other school.
  if (!temEscola_) sender.fail(db::EDatabaseError("A escola da chamada não foi informada"));
  useHostedSchoolDatabase(sender, iEscola);
}

void TJX::ConexaoError(db::Connection&, const db::EDatabaseError& error) { TLog::Log().Add(error.what(), true); }

void TJX::escolaDe(const json::Value& corpo, std::string_view chave) {
  const std::string valor = texto(corpo, chave);
  long long n = 0;
  if (!format::TryStrToInt(valor, n) || n < 0 || n > 2147483647)
    throw BodyShapeError("'" + valor + "' is not a valid integer value");
  iEscola = static_cast<int>(n);
  temEscola_ = true;
}

// ---------------------------------------------------------------------------------------------
// The school's web site

Answer TJX::updateAluno(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  escolaDe(corpo, "Escola");
  return Answer::rows(QryAluno, {{"codigo", texto(corpo, "Codigo")}});
}

Answer TJX::updateDebito(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  escolaDe(corpo, "Escola");
  return Answer::rows(QryDebito, {{"codigo", texto(corpo, "Codigo")}});
}

// ---------------------------------------------------------------------------------------------
// GetNet token relay: the caller's credentials go to the endpoint only, never to a log.

Answer TJX::updateTokenGetNet(json::Value Data) {
  const json::Value& jo = corpoObjeto(Data);
  const std::string baseurl = texto(jo, "baseurl");
  const std::string auth = texto(jo, "auth");
  if (!enderecoGetNetAceito(baseurl))
    throw Refusal("O endereço \"" + baseurl + "\" não é um endpoint de token da GetNet configurado");
  const http::Answer resposta =
      http::send({.method = "POST",
                  .url = baseurl,
                  .headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Authorization", auth}},
                  .body = "scope=oob&grant_type=client_credentials"},
                 outgoingHttpOptions(kMaxTokenAnswer));
  rest::ResponseMetadata& md = rest::invocationMetadata();
  md.ResponseCode = 200;
  md.ResponseContent = resposta.body;
  return Answer::text({});
}

// ---------------------------------------------------------------------------------------------
// Card charge

Answer TJX::updateBaixaRedeCrt(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  escolaDe(corpo, "Escola");
  guard();
  const frame::Fechar fechar{Conexao};
  return frame::registrandoFalha(prefixo() + ": baixaeRede", false, [&] { return baixaeRede(corpo); });
}

Answer TJX::baixaeRede(const json::Value& corpo) {
  erede::Cobranca cobranca = erede::cobrancaDoCorpo(corpo);
  const std::string grupo = texto(corpo, "reference");
  erede::corpoDaTransacao(cobranca);  // a body that cannot be sent fails before anything is written

  // Claimed first, then checked unpaid: of identical requests one charges, the others are refused.
  const std::vector<std::int64_t> ids = erede::idsDoGrupo(grupo);
  erede::ReservaDoGrupo reserva(Conexao, ids, {.rotulo = prefixo() + ": baixaeRede", .local = false});
  auto resumoDe = [](const std::string& referencia, const std::string& final, const std::string& tid) {
    return "referência " + referencia + ", final " + final + ", tid " + (tid.empty() ? "-" : tid);
  };
  if (const std::optional<erede::Retida>& retida = reserva.retida()) {
    // An earlier charge of the group may have been made: never charged again here.
    const erede::Retomada feito = erede::retomar(Conexao, *retida, ids, cartao.passosDaRetomada());
    TLog::Log().Add(prefixo() + ": baixaeRede " + std::string(erede::tituloDaRetomada(feito.como)) + ": " +
                        resumoDe(retida->referencia, retida->last4.empty() ? "-" : retida->last4, retida->tid) + ": " +
                        feito.motivo,
                    false);
    if (feito.como == erede::Retomada::Como::Baixada) return Answer::okRequest();
    throw Refusal(feito.mensagem);
  }

  const std::string referencia = cartao.referenciaConferida(cobranca, grupo);
  TLog::Log().Add(prefixo() + ": 1.0", true);
  cobranca.reference = referencia;
  TLog::Log().Add(prefixo() + ": 1.1", true);

  const erede::Resultado r = erede::cobrar(cobranca);
  const std::string final = r.last4.empty() ? erede::finalDoCartao(cobranca.cardNumber) : r.last4;
  const std::string resumo = resumoDe(referencia, final, r.tid);
  if (r.desfecho == erede::Desfecho::Recusada && r.status >= 400 && r.status <= 499) {
    TLog::Log().Add(prefixo() + ": " + r.mensagem, true);
    throw Refusal(kErroInesperado);
  }
  TLog::Log().Add(prefixo() + ": HTTP " + std::to_string(r.status) + ", " + resumo +
                      (r.mensagem.empty() ? std::string() : ": " + r.mensagem),
                  false);
  switch (r.desfecho) {
    case erede::Desfecho::Recusada:
      throw Refusal(r.mensagem);
    case erede::Desfecho::Desconhecido:
      reserva.reterDesconhecida(referencia);
      TLog::Log().Add(prefixo() + ": baixaeRede RESULTADO DESCONHECIDO: " + resumo, false);
      throw Refusal(erede::mensagemDesconhecida(referencia));
    case erede::Desfecho::AprovadaSemEco:
      reserva.reterAprovada(referencia, false, r.tid, final);
      TLog::Log().Add(prefixo() + ": baixaeRede APROVADA SEM BAIXA: " + resumo + ": " + r.mensagem, false);
      throw Refusal(erede::mensagemAguardando(referencia));
    case erede::Desfecho::Aprovada:
      break;
  }
  try {
    cartao.baixaRedeCrt(referencia, final);
  } catch (const std::exception& e) {
    reserva.reterAprovada(referencia, true, r.tid, final);
    TLog::Log().Add(prefixo() + ": baixaeRede APROVADA SEM BAIXA: " + resumo + ": " + e.what(), false);
    throw;
  }
  return Answer::okRequest();
}

}  // namespace apit8
