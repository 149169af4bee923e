#include "forms/smMOCartao.h"

#include "shared/Frame.h"

namespace apit8::forms {

using db::ParamType;

namespace {

const char* const kQryDevido =
    "select f.id_financeiro, f.dtbaixa,\n"
    "  cast((f.valtitulo\n"
    "        - coalesce((select first 1 d.rdesconto from sp_dav(f.id_financeiro, current_date) d), 0)\n"
    "        + coalesce((select first 1 a.racrescimos\n"
    "                    from acrescimos(f.valtitulo, f.dtvencimento, current_date, f.itemdeconsumo) a), 0))\n"
    "       * 100 as bigint) as centavos\n"
    "from financeiro f where f.id_financeiro = :id";

const char* const kQryInsMaxiPago =
    "insert into maxipago (id, authcode, orderid, transactionid, responsecode, responsemessage,\n"
    "  avsresponsecode, processormessage, processorreferencenumber, processorcode,\n"
    "  processortransactionid, errormessage)\n"
    "values (:id, :authcode, :orderid, :transactionid, :responsecode, :responsemessage,\n"
    "  :avsresponsecode, :processormessage, :processorreferencenumber, :processorcode,\n"
    "  :processortransactionid, :errormessage)";

const char* const kQryBaixaMaxiPago =
    "update financeiro set dtbaixa = current_date, valpago = valtitulo, baixa = 'M', lote = 0,\n"
    "  usuario = :usuario, grupodebaixa = :grupo\n"
    "where id_financeiro = :id and dtbaixa is null";

const char* const kQryInsTitulo =
    "insert into titulo (codigo, descricao, clientefornecedor, dtemissao, dtvencimento, lote, valortitulo,\n"
    "  dtbaixa, valorpago, matricula, cobrarparcela, cobrarano, cartao, baixa, dtcredito, itemdeconsumo,\n"
    "  dtcompensou, usuario, grupodebaixa, dtoperacao, nrocartao, id_financeiro, finalizado,\n"
    "  debitoautomatico, contacorrente, empresaciclo)\n"
    "select :codigo, 'Baixa rapida de parcela', 0, current_date, f.dtvencimento, 0, f.valtitulo,\n"
    "  f.dtbaixa, f.valtitulo, f.codigo, f.parcela, f.ano, :cartao, 'M', f.dtbaixa, f.itemdeconsumo,\n"
    "  f.dtbaixa, f.usuario, f.grupodebaixa, current_timestamp, '0000', f.id_financeiro, 'N',\n"
    "  'N', coalesce((select first 1 c.id_contacorrente from cartao c where c.codigo = :cartao), 1),\n"
    "  f.id_empresaescola\n"
    "from financeiro f where f.id_financeiro = :id";

}  // namespace

smMOCartao::smMOCartao(db::Connection& conexao)
    : QryDevido("QryDevido", &conexao, kQryDevido, {{"id", ParamType::Integer}}),
      spFinanceiroIds("spFinanceiroIds", &conexao, "SPFINANCEIROIDS"),
      spBaixaRedeCrt("spBaixaRedeCrt", &conexao, "BAIXAREDECRT"),
      spBaixarCartaoWeb("spBaixarCartaoWeb", &conexao, "BAIXARCARTAOWEB"),
      QryInsMaxiPago("QryInsMaxiPago", &conexao, kQryInsMaxiPago,
                     {{"id", ParamType::Integer},
                      {"authcode", ParamType::String},
                      {"orderid", ParamType::String},
                      {"transactionid", ParamType::String},
                      {"responsecode", ParamType::String},
                      {"responsemessage", ParamType::String},
                      {"avsresponsecode", ParamType::String},
                      {"processormessage", ParamType::String},
                      {"processorreferencenumber", ParamType::String},
                      {"processorcode", ParamType::String},
                      {"processortransactionid", ParamType::String},
                      {"errormessage", ParamType::String}}),
      QryParcela("QryParcela", &conexao,
                 "select id_financeiro, dtbaixa, cast(valtitulo * 100 as bigint) as centavos\n"
                 "from financeiro where id_financeiro = :id",
                 {{"id", ParamType::Integer}}),
      QryBaixaMaxiPago("QryBaixaMaxiPago", &conexao, kQryBaixaMaxiPago,
                       {{"id", ParamType::Integer}, {"usuario", ParamType::Integer}, {"grupo", ParamType::Integer}}),
      QryInsTitulo("QryInsTitulo", &conexao, kQryInsTitulo,
                   {{"codigo", ParamType::Integer}, {"id", ParamType::Integer}, {"cartao", ParamType::Integer}}) {}

std::int64_t smMOCartao::referenciaDoGrupo(const std::string& ids) {
  spFinanceiroIds.paramByName("ITEXTO").setString(ids);
  spFinanceiroIds.paramByName("ISEPARADOR").setString("|");
  spFinanceiroIds.execProc();
  return spFinanceiroIds.fieldByName("RETORNO").asLargeInt();
}

std::string smMOCartao::referenciaConferida(const erede::Cobranca& cobranca, const std::string& grupo) {
  long long devido = 0;
  for (const std::int64_t id : erede::idsDoGrupo(grupo)) {
    QryDevido.open({{"id", static_cast<long long>(id)}});
    if (QryDevido.eof()) throw Refusal("A parcela " + std::to_string(id) + " não existe");
    if (!QryDevido.fieldByName("DTBAIXA").isNull()) throw Refusal("A parcela " + std::to_string(id) + " já está paga");
    devido += QryDevido.fieldByName("CENTAVOS").asLargeInt();
    QryDevido.close();
  }
  if (erede::valorEmCentavos(cobranca) != devido)
    throw Refusal("O valor " + cobranca.amount + " não confere com o valor devido hoje, " + std::to_string(devido) +
                  " centavos (" + erede::reais(devido) + ")");
  return std::to_string(referenciaDoGrupo(grupo));
}

std::optional<std::int64_t> smMOCartao::primeiraPaga(const std::vector<std::int64_t>& ids) {
  for (const std::int64_t id : ids) {
    QryParcela.open({{"id", static_cast<long long>(id)}});
    const bool paga = !QryParcela.eof() && !QryParcela.fieldByName("DTBAIXA").isNull();
    QryParcela.close();
    if (paga) return id;
  }
  return std::nullopt;
}

void smMOCartao::baixaRedeCrt(const std::string& referencia, const std::string& final) {
  spBaixaRedeCrt.paramByName("IDX").setString(referencia);
  spBaixaRedeCrt.paramByName("NROCARTAO").setString(final);
  spBaixaRedeCrt.execProc();
}

erede::PassosDaRetomada smMOCartao::passosDaRetomada() {
  return {
      .primeiraPaga = [this](const std::vector<std::int64_t>& ids) { return primeiraPaga(ids); },
      .baixar = [this](const std::string& referencia, const std::string& final) { baixaRedeCrt(referencia, final); }};
}

}  // namespace apit8::forms
