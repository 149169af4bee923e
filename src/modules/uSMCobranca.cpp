#include "modules/uSMCobranca.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/db/Transaction.h"
#include "platform/format/Base64.h"
#include "platform/format/Encoding.h"
#include "platform/http/Client.h"
#include "shared/HttpSettings.h"
#include "shared/Settings.h"
#include "shared/uCrypto.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {

constexpr std::string_view kPix = "Pix";
constexpr std::string_view kWakeUpCob = "WakeUpCob";

const settings::Declare kSettings{
    {.section = kPix, .key = "Base", .byDefault = "",
     .meaning = "the scheme and host of the platform's Pix gateway (none: no charge can be made)"},
    {.section = kPix, .key = "User", .byDefault = "", .secret = true, .meaning = "the user name of the Pix gateway's Basic authentication"},
    {.section = kPix, .key = "Password", .byDefault = "", .secret = true, .meaning = "the password of the Pix gateway's Basic authentication"},
    {.section = kWakeUpCob, .key = "Usuario", .byDefault = "161",
     .meaning = "the user that settlements posted by the collection service are booked by"},
    {.section = kWakeUpCob, .key = "ContaCorrente", .byDefault = "14",
     .meaning = "the bank account that settlements posted by the collection service are booked to"},
    {.section = kWakeUpCob, .key = "ItemDeConsumo", .byDefault = "117",
     .meaning = "the item of consumption of the complement of a partial collection settlement"},
};

constexpr std::string_view kPixPath = "/MYDLL.dll/datasnap/rest/tsm/pixcopiaecola";
constexpr std::size_t kMaxPixAnswer = std::size_t{1} << 20;

// The gateway's address and the Authorization header; neither ever goes to a log or a message.
struct Gateway {
  std::string endpoint;
  http::Header authorization;
};

Gateway gateway() {
  const DeploySettings& s = DeploySettings::instance();
  std::string base = format::Trim(s.read(kPix, "Base"));
  if (base.empty()) throw std::runtime_error("O gateway Pix não está configurado");
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string credenciais = s.read(kPix, "User") + ":" + s.read(kPix, "Password");
  return {base + std::string(kPixPath), {"Authorization", "Basic " + format::Base64Encode(credenciais)}};
}

// Firebird's codes for a row that another transaction changed or holds: the work is done again.
bool conflito(const db::EDatabaseEngineError& e) {
  switch (e.code()) {
    case 335544336:  // deadlock
    case 335544345:  // lock conflict on no wait transaction
    case 335544510:  // lock time-out on wait transaction
    case 335544878:  // concurrent transaction number
    case 335545096:  // update conflicts with concurrent update
      return true;
    default:
      return false;
  }
}

// Runs `unidade` (one transaction of its own) again while it meets a concurrent change.
template <typename F>
void repetirEmConflito(F&& unidade) {
  constexpr int kTentativas = 20;
  for (int tentativa = 1;; ++tentativa) {
    try {
      unidade();
      return;
    } catch (const db::EDatabaseEngineError& e) {
      if (!conflito(e) || tentativa == kTentativas) throw;
    }
  }
}

long long inteiro(const std::string& texto, std::string_view chave) {
  long long n = 0;
  if (!format::TryStrToInt(format::Trim(texto), n))
    throw std::invalid_argument("\"" + std::string(chave) + "\" não é um número inteiro: \"" + texto + "\"");
  return n;
}

std::string valor(const std::string& texto, std::string_view chave) {
  std::optional<std::string> v = cobranca::valorComPonto(texto);
  if (!v) throw std::invalid_argument("\"" + std::string(chave) + "\" não é um valor: \"" + texto + "\"");
  return *v;
}

long long configurado(std::string_view chave, long long padrao) {
  return DeploySettings::instance().readInteger(kWakeUpCob, chave, padrao);
}

// The Pix failure answer: the bare message, after it went to the log.
Answer falhaPix(const std::exception& falha) {
  const TextoDaFalha t = textoDaFalha(falha);
  TLog::Log().Add(t.log);
  return Answer::direct(400, t.resposta);
}

}  // namespace

namespace cobranca {

std::string txidPix(const std::string& idComoPostado, format::TDateTime quando) {
  int ano = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0, ms = 0;
  format::DecodeDate(quando, ano, mes, dia);
  format::DecodeTime(quando, hora, minuto, segundo, ms);
  char momento[32];
  std::snprintf(momento, sizeof momento, "%02d%02d%04d%02d%02d", dia, mes, ano, ms, segundo);
  return TCrypto::Crypto().StringToMD5("QDE-" + idComoPostado + "-" + momento);
}

std::optional<std::string> valorComPonto(std::string_view texto) {
  std::size_t i = 0;
  const bool negativo = !texto.empty() && texto[0] == '-';
  if (negativo) ++i;
  std::int64_t inteiros = 0;
  std::size_t digitos = 0;
  for (; i < texto.size() && texto[i] >= '0' && texto[i] <= '9'; ++i, ++digitos) {
    if (inteiros > 999'999'999'999'999) return std::nullopt;
    inteiros = inteiros * 10 + (texto[i] - '0');
  }
  int decimais[3] = {0, 0, 0};
  std::size_t casas = 0;
  if (i < texto.size() && texto[i] == '.') {
    ++i;
    for (; i < texto.size() && texto[i] >= '0' && texto[i] <= '9'; ++i, ++casas)
      if (casas < 3) decimais[casas] = texto[i] - '0';
    if (casas == 0) return std::nullopt;
  }
  if (digitos == 0 || i != texto.size()) return std::nullopt;
  std::int64_t centavos = inteiros * 100 + decimais[0] * 10 + decimais[1] + (decimais[2] >= 5 ? 1 : 0);
  char saida[40];
  std::snprintf(saida, sizeof saida, "%s%lld.%02lld", negativo && centavos != 0 ? "-" : "",
                static_cast<long long>(centavos / 100), static_cast<long long>(centavos % 100));
  return std::string(saida);
}

std::string parcelaEmDuas(const std::string& parcela) {
  return parcela.size() >= 2 ? parcela : std::string(2 - parcela.size(), ' ') + parcela;
}

std::string textoParaLog(const std::string& texto) {
  constexpr std::size_t kMax = 8 * 1024;
  if (texto.size() <= kMax) return texto;
  std::size_t corte = kMax;
  while (corte > 0 && (static_cast<unsigned char>(texto[corte]) & 0xC0) == 0x80) --corte;
  return texto.substr(0, corte) + "\xE2\x80\xA6(truncated)";
}

format::TDateTime dataDdMmAaaa(const std::string& texto, std::string_view chave) {
  const std::string t = format::Trim(texto);
  int partes[3] = {0, 0, 0};
  bool ok = t.size() == 10 && t[2] == '/' && t[5] == '/';
  for (std::size_t i = 0; ok && i < t.size(); ++i) {
    if (i == 2 || i == 5) continue;
    if (t[i] < '0' || t[i] > '9') ok = false;
    else partes[i < 2 ? 0 : i < 5 ? 1 : 2] = partes[i < 2 ? 0 : i < 5 ? 1 : 2] * 10 + (t[i] - '0');
  }
  format::TDateTime d = 0;
  if (!ok || !format::TryEncodeDate(partes[2], partes[1], partes[0], d))
    throw std::invalid_argument("\"" + std::string(chave) + "\" não é uma data dd/mm/aaaa: \"" + texto + "\"");
  return d;
}

}  // namespace cobranca

void TSMCobranca::registrar(rest::ServerClass& c) {
  using T = TSMCobranca;
  // The Pix operations answer their own failures (400, the bare message).
  c.method("updatePix", &T::updatePix, {"Data"}, Road::Rest500);
  c.method("Pix", &T::Pix, {"chave", "txid"}, Road::Rest500);
  c.method("updateWakeUpCob", &T::updateWakeUpCob, {"Data"}, Road::Message400.logged());
  c.method("updatewebhooks", &T::updatewebhooks, {"Data"}, Road::Rest500);
  c.method("WakeUpCobTitulo", &T::WakeUpCobTitulo, {"nTitulo"}, Road::Rest500);
}

Answer TSMCobranca::updatePix(json::Value Data) {
  try {
    const json::Value& jObj = corpoObjeto(Data);
    const std::string idfinanceiro = chave(jObj, "idfinanceiro");
    const std::string chavePix = chave(jObj, "chave");
    const long long id = inteiro(idfinanceiro, "idfinanceiro");

    db::Query& dados = form.QryBuscaDadosPIX;
    dados.open({{"IDFINANCEIRO", id}});
    if (dados.eof()) {
      dados.close();
      return Answer::notFound();
    }
    const format::TDateTime agora = format::Now();
    const std::string txid = cobranca::txidPix(idfinanceiro, agora);
    const std::string devido = frame::campo(dados, "VALORTEXTO");

    form.qryInsertLogPIX.execSQL({{"OPERADOR", frame::campo(dados, "OPERADOR")},
                                  {"DATA", db::Value::dateTime(agora)},
                                  {"HORA", format::FormatDateTime("hh:nn:ss", agora).substr(0, 8)},
                                  {"MATRICULA", dados.fieldByName("CODIGO").asLargeInt()},
                                  {"OBS", txid},
                                  {"PARCELA", frame::campo(dados, "PARCELA")},
                                  {"ANO", frame::campo(dados, "ANO")},
                                  {"ITEMDECONSUMO", frame::textoOuNulo(frame::campo(dados, "ITEMDECONSUMO"))},
                                  {"VALOR", devido},
                                  {"ID_FINANCEIRO", id}});

    json::Value cobranca = json::Value::object();
    cobranca.add("chave", chavePix);
    cobranca.add("cpf", frame::campo(dados, "DOCUMENTO"));
    cobranca.add("nome", frame::campo(dados, "NOME"));
    cobranca.add("original", json::Value::number(devido));
    cobranca.add("txid", txid);
    dados.close();

    const Gateway g = gateway();
    const http::Answer resposta = http::send({.method = "POST",
                                              .url = g.endpoint,
                                              .headers = {g.authorization,
                                                          {"Content-Type", "application/json; charset=utf-8"},
                                                          {"Accept", "application/json"}},
                                              .body = json::writeEscaped(cobranca)},
                                             outgoingHttpOptions(kMaxPixAnswer));
    return Answer::direct(200, resposta.body);
  } catch (const std::exception& e) {
    return falhaPix(e);
  }
}

Answer TSMCobranca::Pix(std::string chave, std::string txid) {
  try {
    const Gateway g = gateway();
    const http::Answer resposta =
        http::send({.method = "GET",
                    .url = g.endpoint + "/" + http::percentEncode(chave) + "/" + http::percentEncode(txid),
                    .headers = {g.authorization, {"Accept", "application/json"}}},
                   outgoingHttpOptions(kMaxPixAnswer));
    json::Value status;
    try {
      status = json::parse(resposta.body);
    } catch (const std::exception&) {
      throw std::runtime_error("A resposta do gateway Pix não é um objeto JSON");
    }
    if (!status.isObject()) throw std::runtime_error("A resposta do gateway Pix não é um objeto JSON");
    const json::Value* situacao = status.find("status");
    if (!situacao) throw std::runtime_error("A resposta do gateway Pix não traz \"status\"");
    if (!situacao->isString() || situacao->stringValue() != "CONCLUIDA") return Answer::noContent();

    const json::Value* v = status.find("valor");
    const json::Value* original = v && v->isObject() ? v->find("original") : nullptr;
    std::optional<std::string> pago;
    if (original && (original->isNumber() || original->isString())) pago = cobranca::valorComPonto(original->asText());
    if (!pago) throw std::runtime_error("A resposta do gateway Pix não traz o valor pago em \"valor\".\"original\"");

    db::Query& log = form.qryLogPIX;
    log.open({{"TXID", txid}});
    if (log.eof()) {
      log.close();
      throw std::runtime_error("Nenhuma cobrança Pix com o txid " + txid);
    }
    const long long id = log.fieldByName("ID_FINANCEIRO").asLargeInt();
    const db::Value contaCorrente = frame::textoOuNulo(frame::campo(log, "CONTACORRENTE"));
    const long long matricula = log.fieldByName("CODIGO").asLargeInt();
    const std::string parcela = frame::campo(log, "PARCELA"), ano = frame::campo(log, "ANO");
    const db::Value itemDeConsumo = frame::textoOuNulo(frame::campo(log, "ITEMDECONSUMO"));
    const std::string usuario = frame::campo(log, "OPERADOR");
    log.close();

    // The settlement and its receipt together, and only by the poll that changed the row.
    repetirEmConflito([&] {
      db::Transaction transacao(Conexao);
      const format::TDateTime agora = format::Now();
      form.qryUpdateFinanceiro.execSQL(
          {{"DTBAIXA", db::Value::dateTime(agora)}, {"VALPAGO", *pago}, {"ID_FINANCEIRO", id}});
      if (form.qryUpdateFinanceiro.rowsAffected() == 1) {
        const long long grupo = Conexao.generatorValue("auto_grupodebaixa");
        form.qryIncTitulo.execSQL({{"HOJE", db::Value::dateTime(format::Today())},
                                   {"VALOR", *pago},
                                   {"CONTACORRENTE", contaCorrente},
                                   {"MATRICULA", matricula},
                                   {"PARCELA", parcela},
                                   {"ANO", ano},
                                   {"ITEMDECONSUMO", itemDeConsumo},
                                   {"USUARIO", usuario},
                                   {"GRUPODEBAIXA", grupo},
                                   {"ID_FINANCEIRO", id},
                                   {"AGORA", db::Value::dateTime(agora)}});
      }
      transacao.commit();
    });
    return Answer::ok();
  } catch (const std::exception& e) {
    return falhaPix(e);
  }
}

struct TSMCobranca::Item {
  std::string json;  // the item as the escaped writer writes it: the key of its record
  std::string idcliente, parcela;
  long long idTitulo = 0;
  std::string valorCapital, capitalPago, valorRestante;
  format::TDateTime dataBaixa = 0;
  bool parcial = false;
};

Answer TSMCobranca::updateWakeUpCob(json::Value Data) {
  TLog& registro = TLog::Log();
  registro.Add("updateWakeUpCob");
  registro.Add(cobranca::textoParaLog(json::writeEscaped(Data)));
  const json::Value& jo = corpoObjeto(Data);
  registro.Add(cobranca::textoParaLog(json::writeEscaped(jo)));
  const json::Value* ja = jo.find("data");
  if (!ja || !ja->isArray()) throw BodyShapeError("O corpo não traz a lista \"data\"");
  for (const json::Value& elemento : ja->items()) {
    if (!elemento.isObject()) throw BodyShapeError("Um item de \"data\" não é um objeto");
    // Every value is read before anything of the item is written.
    Item item;
    item.json = json::writeEscaped(elemento);
    item.idcliente = texto(elemento, "idcliente");
    item.parcela = cobranca::parcelaEmDuas(texto(elemento, "parcela"));
    item.idTitulo = inteiro(texto(elemento, "id_titulo"), "id_titulo");
    item.valorCapital = valor(texto(elemento, "valor_capital"), "valor_capital");
    item.capitalPago = valor(texto(elemento, "valor_capital_pago"), "valor_capital_pago");
    item.valorRestante = valor(texto(elemento, "valor_capital_restante"), "valor_capital_restante");
    item.dataBaixa = cobranca::dataDdMmAaaa(texto(elemento, "data_baixa"), "data_baixa");
    item.parcial = format::UpperCase(texto(elemento, "status")) == "PARCIAL";
    repetirEmConflito([&] { liquidar(item); });
  }
  return Answer::okRequest();
}

// One item in one transaction: its record, the settlement and the complement, or nothing. The
// instalment's row is locked first, so that deliveries of the same item run one after the other
// and each sees what the one before it recorded.
void TSMCobranca::liquidar(const Item& item) {
  db::Transaction transacao(Conexao);
  form.QryTravaFinanceiro.open({{"ID", item.idTitulo}});
  form.QryTravaFinanceiro.close();

  const db::Value agora = db::Value::dateTime(format::Now());
  db::Query& registrado = form.QryWucLiquidacao;
  registrado.open({{"JSONTEXT", item.json}});
  long long id = 0, idAcordo = -1;
  const bool novo = registrado.eof();
  if (!novo) {
    id = registrado.fieldByName("ID").asLargeInt();
    const std::string acordo = frame::campo(registrado, "IDACORDO");
    if (!acordo.empty()) idAcordo = registrado.fieldByName("IDACORDO").asLargeInt();
  }
  registrado.close();
  if (novo) {
    id = Conexao.generatorValue("AUTO_WUCLIQUIDACAO");
    form.QryIncWucLiquidacao.execSQL({{"ID", id},
                                      {"IDCLIENTE", item.idcliente},
                                      {"PARCELA", item.parcela},
                                      {"ID_TITULO", item.idTitulo},
                                      {"VALOR_CAPITAL", item.valorCapital},
                                      {"CAPITAL_PAGO", item.capitalPago},
                                      {"VALOR_RESTANTE", item.valorRestante},
                                      {"JSONTEXT", item.json},
                                      {"DTCADASTRO", agora}});
  } else {
    form.QryAltWucLiquidacao.execSQL({{"ID", id},
                                      {"IDCLIENTE", item.idcliente},
                                      {"PARCELA", item.parcela},
                                      {"ID_TITULO", item.idTitulo},
                                      {"VALOR_CAPITAL", item.valorCapital},
                                      {"CAPITAL_PAGO", item.capitalPago},
                                      {"VALOR_RESTANTE", item.valorRestante},
                                      {"DTCADASTRO", agora}});
  }

  // An agreement instalment that this item settled before is not settled again.
  if (idAcordo > -1) {
    transacao.commit();
    return;
  }
  db::Query& aberta = form.QryWucFinId;
  aberta.open({{"IDTITULO", item.idTitulo}, {"VALTITULO", item.valorCapital}});
  if (aberta.eof()) {
    aberta.close();
    transacao.commit();
    return;
  }
  const long long idFinanceiro = aberta.fieldByName("ID_FINANCEIRO").asLargeInt();
  const bool doAcordo = aberta.fieldByName("ORIGEM").asInteger() == 2;
  aberta.close();

  const long long usuario = configurado("Usuario", 161);
  form.stpBaixar.execSQL({{"IDFINANCEIRO", idFinanceiro},
                          {"DTBAIXA", db::Value::dateTime(item.dataBaixa)},
                          {"VALORPAGOFINANCEIRO", item.capitalPago},
                          {"USUARIO", usuario},
                          {"CONTACORRENTE", configurado("ContaCorrente", 14)},
                          {"ARQRET", "Depósito"}});
  if (doAcordo) form.QryWucAcordo.execSQL({{"IDACORDO", idFinanceiro}, {"ID", id}});
  if (item.parcial)
    form.stpWucComplemento.execSQL(
        {{"IDWUCLIQUIDACAO", id}, {"ITEMDECONSUMO", configurado("ItemDeConsumo", 117)}, {"USUARIO", usuario}});
  transacao.commit();
}

Answer TSMCobranca::updatewebhooks(json::Value Data) {
  TLog::Log().Add(cobranca::textoParaLog(json::writeEscaped(Data)));
  return Answer::ok();
}

Answer TSMCobranca::WakeUpCobTitulo(std::string nTitulo) {
  const long long id = inteiro(nTitulo, "nTitulo");
  db::Query& q = form.QryBuscaTitulo;
  q.open({{"NTITULO", id}});
  if (q.eof()) {
    q.close();
    return Answer::notFound();
  }
  json::Value jo = json::Value::object();
  jo.add("status", frame::campo(q, "STATUS"));
  jo.add("data_do_pagamento", frame::campo(q, "DATA_DO_PAGAMENTO"));
  q.close();
  return Answer::direct(200, json::writeEscaped(jo));
}

}  // namespace apit8
