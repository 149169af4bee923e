// TsmMODebitos: contracting party, open debts and the enrolment fee's status.
#include "enrolment/usmMODebitos.h"

#include <exception>

#include "enrolment/usmMOAluno.h"
#include "enrolment/usmMOLinhaDeFalha.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

void TsmMODebitos::registrar(rest::ServerClass& c) {
  c.method("updateContratante", &TsmMODebitos::updateContratante, {"Data"}, Road::Rest500);
  c.method("updateDebito", &TsmMODebitos::updateDebito, {"Data"}, Road::Rest500);
  c.method("updatePagou", &TsmMODebitos::updatePagou, {"Data"}, Road::Message400);
}

namespace {

json::Value emDinheiro(const db::Field& f) { return TsmMOAluno::dinheiro(f); }

const frame::FieldMap kDebito{
    {"PARCELAANO", "PARCELAANO"},
    {"DTVENCIMENTO", "DTVENCIMENTO"},
    {"DIC", "DIC"},
    {"VALTITULO", "VALTITULO", nullptr, &emDinheiro},
    {"VALCORRIGIDO", "VALCORRIGIDO", nullptr, &emDinheiro},
    {"JUROS", "JUROS", nullptr, &emDinheiro},
    {"MULTA", "MULTA", nullptr, &emDinheiro},
    {"IDFINANCEIRO", "IDFINANCEIRO"},
};

}  // namespace

Answer TsmMODebitos::updateContratante(json::Value Data) {
  return Answer::rows(form.QryContratante, {{"codigo", texto(corpoObjeto(Data), "Codigo")}});
}

// The runner's answers, with the amounts written as money: the rows, 404 without rows, and the
// runner's error envelope (logged, support notice) on a failure.
Answer TsmMODebitos::updateDebito(json::Value Data) {
  const std::string codigo = format::Trim(texto(corpoObjeto(Data), "Codigo"));
  db::Query& q = form.QryDebito;
  const frame::Fechar fechar{Conexao};
  try {
    long long n = 0;
    if (!codigo.empty() && !format::TryStrToInt(codigo, n))
      throw db::EDatabaseError("'" + codigo + "' is not a valid integer value");
    q.open({{"codigo", codigo.empty() ? db::Value() : db::Value(n)}});
    if (q.eof()) return Answer::notFound();
    return Answer::list(frame::rows(q, kDebito));
  } catch (const std::exception& e) {
    const TextoDaFalha t = textoDaFalha(e);
    TLog::Log().Add(q.name() + ": " + t.log, true);
    return Answer::direct(
        400, TJson::Json().errorToString(t.resposta + " [" + q.name() + "]", t.log + " [" + q.name() + "]"));
  }
}

Answer TsmMODebitos::updatePagou(json::Value Data) {
  const frame::Fechar fechar{Conexao, BD002};
  return comLinhaDeFalha(
      [&] {
        const std::string descricao = texto(corpoObjeto(Data), "descricao");
        bool pago = false;
        db::Query& escola = form.QryPagou;
        escola.open({{"descricao", descricao}});
        for (escola.first(); !escola.eof(); escola.next()) pago = pago || !escola.fieldByName("DTBAIXA").isNull();

        db::Query& segundo = form.QryPagouBD002;
        segundo.open({{"descricao", descricao}});
        segundo.first();
        const bool temTaxa = !segundo.eof() && !segundo.fieldByName("ID_FINANCEIRO").isNull();
        if (pago && temTaxa && segundo.fieldByName("DTBAIXA").isNull()) pago = false;

        json::Value resposta = json::Value::object();
        resposta.add("return", pago);
        return Answer::direct(200, json::writePlain(resposta));
      },
      [](const std::string& m) { return "Pagou: " + m; });
}

}  // namespace apit8
