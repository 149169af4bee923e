// TsmMOCartao: card payments of the re-enrolment site (group reference, e.Rede charge, the site's
// card settlement, maxiPago returns).
#include "enrolment/usmMOCartao.h"

#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "platform/db/Transaction.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/uDados.h"
#include "shared/uERede.h"
#include "shared/uLog.h"
#include "shared/uReservaDoCartao.h"

namespace apit8 {

namespace {

// The hosted page's settlements and the site's card settlement are for the accounts that the
// deployment names for them, never for an account that may call everything.
const ExplicitGrant kBaixarCartaoWeb{"TsmMO", "updateBaixarCartaoWeb"};
const ExplicitGrant kBaixaMaxiPago{"TsmMO", "updateBaixaMaxiPago"};

using erede::centavos;
using erede::finalDoCartao;
using erede::reais;

// maxiPago's response codes other than the approval ("0").
const std::map<long long, std::string> kRecusasMaxiPago{
    {1, "negada"},
    {2, "Negada por Duplicidade ou Fraude"},
    {5, "Em Revisão (Análise Manual de Fraude)"},
    {1022, "Erro na operadora de cartão"},
    {1024, "Erro nos parâmetros enviados"},
    {1025, "Erro nas credenciais"},
    {2048, "Erro interno na maxiPago!"},
    {4097, "Timeout com a adquirente"},
};

// The return fields and the maxipago columns (as the insert names them).
const std::pair<const char*, const char*> kCamposMaxiPago[] = {
    {"hp_authcode", "authcode"},
    {"hp_orderid", "orderid"},
    {"hp_transid", "transactionid"},
    {"hp_responsecode", "responsecode"},
    {"hp_responsemsg", "responsemessage"},
    {"hp_avsresponse", "avsresponsecode"},
    {"hp_processormsg", "processormessage"},
    {"hp_refnum", "processorreferencenumber"},
    {"hp_processorrefno", "processorcode"},
    {"hp_processortxnid", "processortransactionid"},
    {"hp_errormsg", "errormessage"},
};

}  // namespace

void TsmMOCartao::registrar(rest::ServerClass& c) {
  using T = TsmMOCartao;
  c.method("updateRefCartao", &T::updateRefCartao, {"Data"}, Road::Message400);
  c.method("updateBaixaRedeCrt", &T::updateBaixaRedeCrt, {"Data"}, Road::Message400);
  // The names of this method and the next are spelled again in the ExplicitGrant constants above,
  // so a rename has to change both places.
  c.method("updateBaixarCartaoWeb", &T::updateBaixarCartaoWeb, {"Data"}, Road::Message400);
  c.method("updateBaixaMaxiPago", &T::updateBaixaMaxiPago, {"Data"}, Road::Message400);
}

// The group's number comes from the form and is answered as text: a number 123 goes back as
// {"ref": "123"}, not as a JSON number.
Answer TsmMOCartao::updateRefCartao(json::Value Data) {
  const std::string ref = texto(corpoObjeto(Data), "ref");
  return Answer::okRequest(json::Value::object({{"ref", std::to_string(form.referenciaDoGrupo(ref))}}));
}

// ---------------------------------------------------------------------------------------------
// e.Rede

Answer TsmMOCartao::updateBaixaRedeCrt(json::Value Data) {
  // The body is unwrapped inside the lambda, so a body of the wrong shape also fails within the
  // wrapper, under the label "baixaeRede".
  return frame::registrandoFalha("baixaeRede", true, [&] { return baixaeRede(corpoObjeto(Data)); });
}

// Charges the card for a group of instalments and settles them. The order matters: the body is
// checked, the group is reserved, a charge left over from an earlier request is dealt with, and
// only then are the reference checked and the card charged. Once the charge has been sent, an
// outcome other than a plain refusal or a finished settlement is kept on the reservation, so that
// a later request resumes it instead of charging again.
Answer TsmMOCartao::baixaeRede(const json::Value& corpo) {
  erede::Cobranca cobranca = erede::cobrancaDoCorpo(corpo);
  const std::string grupo = texto(corpo, "reference");
  erede::corpoDaTransacao(cobranca);  // a body that cannot be sent fails before anything is written

  // Claimed first, then checked unpaid: of identical requests one charges, the others are refused.
  const std::vector<std::int64_t> ids = erede::idsDoGrupo(grupo);
  erede::ReservaDoGrupo reserva(Conexao, ids, {.rotulo = "baixaeRede", .local = true});
  // One log line for each charge that needs following up, with the reference, the card's final
  // digits and the transaction id; a missing id is written as "-" so that the line keeps its
  // shape.
  auto evento = [](const std::string& tipo, const std::string& referencia, const std::string& final,
                   const std::string& tid, const std::string& motivo) {
    TLog::Log().Add("baixaeRede " + tipo + ": referência " + referencia + ", final " + final + ", tid " +
                        (tid.empty() ? "-" : tid) + ": " + motivo,
                    true);
  };
  // This branch always leaves the method: the resumed charge either ends as settled, answered as
  // Ok, or is refused with the message of the resumption. Falling through to the charge below
  // could take the money twice.
  if (const std::optional<erede::Retida>& retida = reserva.retida()) {
    // An earlier charge of the group may have been made: never charged again here.
    const erede::Retomada feito = erede::retomar(Conexao, *retida, ids, form.passosDaRetomada());
    evento(std::string(erede::tituloDaRetomada(feito.como)), retida->referencia,
           retida->last4.empty() ? "-" : retida->last4, retida->tid, feito.motivo);
    if (feito.como == erede::Retomada::Como::Baixada) return Answer::okRequest();
    throw Refusal(feito.mensagem);
  }

  // From here on the checked reference replaces the body's text, so the charge, the reservation,
  // the log and the settlement carry the same one.
  const std::string referencia = form.referenciaConferida(cobranca, grupo);
  cobranca.reference = referencia;
  const erede::Resultado r = erede::cobrar(cobranca);
  // The digits in the gateway's answer are preferred; without them they are taken from the card
  // number that was sent.
  const std::string final = r.last4.empty() ? finalDoCartao(cobranca.cardNumber) : r.last4;
  const std::string aguardando = erede::mensagemAguardando(referencia);

  switch (r.desfecho) {
    // A refusal took no money, so nothing is kept on the reservation and the family may try again.
    case erede::Desfecho::Recusada:
      throw Refusal(r.mensagem);
    // The card may or may not have been charged. The reservation is kept under this reference, so
    // the next request for the group enters the branch for retained charges above instead of
    // sending a second charge.
    case erede::Desfecho::Desconhecido:
      reserva.reterDesconhecida(referencia);
      evento("RESULTADO DESCONHECIDO (outcome unknown)", referencia, final, r.tid, r.mensagem);
      throw Refusal(erede::mensagemDesconhecida(referencia));
    // Approved, but not settled here: the method leaves before baixaRedeCrt. The flag kept with
    // the reservation is false here and true where the settlement itself failed, which tells the
    // two cases apart.
    case erede::Desfecho::AprovadaSemEco:
      reserva.reterAprovada(referencia, false, r.tid, final);
      evento("APROVADA SEM BAIXA", referencia, final, r.tid, r.mensagem);
      throw Refusal(aguardando);
    case erede::Desfecho::Aprovada:
      break;
  }
  // The money is already taken at this point, so a failed settlement must not end as an ordinary
  // error. The approval is kept with its transaction id and final digits, the cause goes to the
  // log, and the family is told that the payment is awaiting settlement.
  try {
    form.baixaRedeCrt(referencia, final);
  } catch (const std::exception& e) {
    reserva.reterAprovada(referencia, true, r.tid, final);
    evento("APROVADA SEM BAIXA", referencia, final, r.tid, e.what());
    throw Refusal(aguardando);
  }
  return Answer::okRequest();
}

// ---------------------------------------------------------------------------------------------
// The site's card settlement

Answer TsmMOCartao::updateBaixarCartaoWeb(json::Value Data) {
  // The five keys are read before the first parameter is set, so a missing or malformed one fails
  // before the procedure is touched.
  const json::Value& corpo = corpoObjeto(Data);
  const std::int64_t idx = chaveInteira(corpo, "idx");
  const std::string nrocartao = texto(corpo, "nrocartao");
  const std::int64_t qteparcelas = chaveInteira(corpo, "qteparcelas");
  const std::string operadora = texto(corpo, "operadora");
  const std::string bandeira = texto(corpo, "bandeira");
  db::StoredProc& sp = form.spBaixarCartaoWeb;
  sp.paramByName("IDX").setInteger(idx);
  sp.paramByName("NROCARTAO").setString(nrocartao);
  sp.paramByName("QTEPARCELAS").setInteger(qteparcelas);
  sp.paramByName("OPERADORA").setString(operadora);
  sp.paramByName("BANDEIRA").setString(bandeira);
  sp.execProc();
  return Answer::okRequest();
}

// ---------------------------------------------------------------------------------------------
// maxiPago

Answer TsmMOCartao::updateBaixaMaxiPago(json::Value Data) {
  return frame::registrandoFalha("updateMaxiPAGO", true, [&] { return baixaMaxiPago(corpoObjeto(Data)); });
}

// Inserts one maxiPago return as it came. It serves both paths of baixaMaxiPago: alone for a
// refused payment, and inside the settlement's transaction for an approved one.
void TsmMOCartao::guardarRetorno(const json::Value& corpo) {
  db::Query& q = form.QryInsMaxiPago;
  // The query is reused, and fields absent from the body are skipped below; without this, a value
  // from an earlier return could be stored with this one.
  q.params().clearValues();
  q.paramByName("id").setInteger(Conexao.generatorValue("AUTO_MAXIPAGO"));
  for (const auto& [campo, coluna] : kCamposMaxiPago)
    if (const std::optional<std::string> v = textoOpcional(corpo, campo)) q.paramByName(coluna).setString(*v);
  q.execSQL();
}

// The response code decides the path: any text other than "0" is stored and refused, while "0"
// goes on to settle the instalment that hp_refnum names.
Answer TsmMOCartao::baixaMaxiPago(const json::Value& corpo) {
  const std::string codigo = texto(corpo, "hp_responsecode");
  if (codigo != "0") {
    // Stored before the code is parsed, so a return whose code is not a number is kept too.
    guardarRetorno(corpo);  // a refused payment is kept as it came
    long long n = 0;
    if (!format::TryStrToInt(codigo, n))
      throw BodyShapeError("O valor \"" + codigo + "\" da chave \"hp_responsecode\" não é um número inteiro");
    // Code 1 is answered as "negada"; a code outside the table, such as 3, as "Pagamento recusado
    // (código 3)".
    const auto recusa = kRecusasMaxiPago.find(n);
    throw Refusal(recusa != kRecusasMaxiPago.end() ? recusa->second
                                                   : "Pagamento recusado (código " + std::to_string(n) + ")");
  }

  // An approval settles one open instalment, for what it costs; anything else writes nothing.
  const std::int64_t id = chaveInteira(corpo, "hp_refnum");
  const std::string parcela = "A parcela " + std::to_string(id);
  db::Query& q = form.QryParcela;
  q.open({{"id", static_cast<long long>(id)}});
  if (q.eof()) throw Refusal(parcela + " não existe");
  // An early answer for the usual repeat; the update's row count below decides when two returns
  // arrive together.
  if (!q.fieldByName("DTBAIXA").isNull()) throw Refusal(parcela + " já está paga");
  // Amounts are compared as whole cents, so no rounding enters: "150.00" matches 15000, and
  // "150.01" is refused.
  const long long valTitulo = q.fieldByName("CENTAVOS").asLargeInt();
  q.close();
  if (const std::optional<std::string> valor = textoOpcional(corpo, "hp_amount")) {
    const std::optional<long long> pago = centavos(*valor);
    if (!pago)
      throw BodyShapeError("O valor \"" + *valor + "\" da chave \"hp_amount\" não é um valor com \".\" decimal");
    if (*pago != valTitulo)
      throw Refusal("O valor pago, " + *valor + ", não confere com o valor da parcela, " + reais(valTitulo));
  }
  // The settings are read and converted before the transaction opens, so a bad one fails with
  // nothing written.
  const std::optional<std::string> usuario = conf().usuarioOnline();
  const std::optional<TsmMO::Configuracao::Linha> cartao = conf().conf(15);
  const std::optional<std::string> codigoCartao = cartao ? cartao->valor : std::nullopt;
  // A missing or blank setting becomes NULL, " 12 " becomes 12, and "abc" throws an error that
  // names the setting.
  auto inteiroOuNulo = [](const std::optional<std::string>& t, const char* onde) -> db::Value {
    if (!t || format::Trim(*t).empty()) return db::Value();
    long long n = 0;
    if (!format::TryStrToInt(format::Trim(*t), n))
      throw std::runtime_error(std::string("A configuração ") + onde + " não é um número inteiro: \"" + *t + "\"");
    return n;
  };
  const db::Value valorUsuario = inteiroOuNulo(usuario, "conf 14");
  const db::Value valorCartao = inteiroOuNulo(codigoCartao, "conf 15");

  // The return, the settlement and its title together, or nothing: the update takes only an open
  // instalment, so of two returns for one instalment only one settles it.
  db::Transaction t(Conexao);
  guardarRetorno(corpo);
  db::Query& baixa = form.QryBaixaMaxiPago;
  baixa.execSQL({{"id", static_cast<long long>(id)},
                 {"usuario", valorUsuario},
                 {"grupo", static_cast<long long>(Conexao.generatorValue("auto_grupodebaixa"))}});
  // Zero rows means that another return settled the instalment after the check above. The throw
  // leaves before the commit, so the return just inserted is not kept either.
  if (baixa.rowsAffected() != 1) throw Refusal(parcela + " já está paga");
  form.QryInsTitulo.execSQL({{"codigo", static_cast<long long>(Conexao.generatorValue("AUTO_TITULO"))},
                             {"id", static_cast<long long>(id)},
                             {"cartao", valorCartao}});
  // Must stay the last step: the title belongs to the settlement, and a failure in its insert has
  // to undo both.
  t.commit();
  return Answer::okRequest();
}

}  // namespace apit8
