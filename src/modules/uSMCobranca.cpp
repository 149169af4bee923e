#include "modules/uSMCobranca.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <utility>

#include "platform/db/Claim.h"
#include "platform/db/Transaction.h"
#include "platform/db/Turn.h"
#include "platform/format/Base64.h"
#include "platform/format/Encoding.h"
#include "platform/http/Client.h"
#include "shared/HttpSettings.h"
#include "shared/Lib.h"
#include "shared/Relogio.h"
#include "shared/Settings.h"
#include "shared/uCrypto.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {

constexpr std::string_view kPix = "Pix";
constexpr std::string_view kWakeUpCob = "WakeUpCob";

const settings::Declare kSettings{
    {.section = kPix,
     .key = "Base",
     .byDefault = "",
     .meaning = "the scheme and host of the platform's Pix gateway (none: no charge can be made)"},
    {.section = kPix,
     .key = "User",
     .byDefault = "",
     .secret = true,
     .meaning = "the user name of the Pix gateway's Basic authentication"},
    {.section = kPix,
     .key = "Password",
     .byDefault = "",
     .secret = true,
     .meaning = "the password of the Pix gateway's Basic authentication"},
    {.section = kWakeUpCob,
     .key = "Usuario",
     .byDefault = "161",
     .meaning = "the user that settlements posted by the collection service are booked by"},
    {.section = kWakeUpCob,
     .key = "ContaCorrente",
     .byDefault = "14",
     .meaning = "the bank account that settlements posted by the collection service are booked to"},
    {.section = kWakeUpCob,
     .key = "ItemDeConsumo",
     .byDefault = "117",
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

// The message of a charge that the gateway refused or failed: its status, and its own words when
// they are short and readable text (the "error" or "message" of a JSON answer, else the body).
std::string recusaDoGateway(const http::Answer& resposta) {
  constexpr std::size_t kCurto = 200;
  std::string texto = format::Trim(resposta.body);
  try {
    const json::Value v = json::parse(texto);
    const json::Value* m = v.isObject() ? v.find("error") : nullptr;
    if (!m && v.isObject()) m = v.find("message");
    if (m && m->isString()) texto = format::Trim(m->stringValue());
  } catch (const std::exception&) {
    // Not JSON: the body as it came.
  }
  const bool legivel = !texto.empty() && texto.size() <= kCurto && texto.front() != '<' && format::IsValidUtf8(texto) &&
                       std::none_of(texto.begin(), texto.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  std::string mensagem = "O gateway Pix não fez a cobrança (status " + std::to_string(resposta.status) + ")";
  if (legivel) mensagem += ": " + texto;
  return mensagem;
}

// How long a request may hold an instalment's Pix claim: well past the gateway's connect and read
// time-outs of its two calls. An older claim was left by a request that never ended.
constexpr std::chrono::seconds kVezDaCobranca = std::chrono::minutes(5);

// The gateway's answer to a GET of the charge `txid`, parsed; nullopt for an answer that is no
// JSON object. A failing request raises.
struct Consulta {
  std::string corpo;
  std::optional<json::Value> objeto;
};

Consulta consultar(const Gateway& g, const std::string& chave, const std::string& txid) {
  const http::Answer resposta =
      http::send({.method = "GET",
                  .url = g.endpoint + "/" + http::percentEncode(chave) + "/" + http::percentEncode(txid),
                  .headers = {g.authorization, {"Accept", "application/json"}}},
                 outgoingHttpOptions(kMaxPixAnswer));
  Consulta c{resposta.body, std::nullopt};
  try {
    json::Value v = json::parse(resposta.body);
    if (v.isObject()) c.objeto = std::move(v);
  } catch (const std::exception&) {
    // Not JSON: no object.
  }
  return c;
}

std::string situacao(const json::Value& objeto) {
  const json::Value* s = objeto.find("status");
  return s && s->isString() ? s->stringValue() : std::string();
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

std::string txidUnico(const std::string& base) {
  static constexpr std::string_view kAlfabeto = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937 sorteio{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> letra(0, kAlfabeto.size() - 1);
  std::string txid = base;
  for (std::size_t i = 0; i < kSufixoTxid; ++i) txid += kAlfabeto[letra(sorteio)];
  return txid;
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
  if (const std::optional<format::TDateTime> d = dataFixa(format::Trim(texto), FormaDaData::DiaMesAno)) return *d;
  throw std::invalid_argument("\"" + std::string(chave) + "\" não é uma data dd/mm/aaaa: \"" + texto + "\"");
}

}  // namespace cobranca

void TSMCobranca::registrar(rest::ServerClass& c) {
  using T = TSMCobranca;
  // The Pix operations answer their own failures (400, the bare message).
  c.method("updatePix", &T::updatePix, {"Data"}, Road::Rest500);
  c.method("Pix", &T::Pix, {"chave", "txid"}, Road::Rest500);
  // The collection service's webhook: no answer of it names the database's internals.
  c.method("updateWakeUpCob", &T::updateWakeUpCob, {"Data"}, Road::Message400.logged().engineUnsaid());
  c.method("updatewebhooks", &T::updatewebhooks, {"Data"}, Road::Rest500);
  c.method("WakeUpCobTitulo", &T::WakeUpCobTitulo, {"nTitulo"}, Road::Rest500);
}

// One charge at a time per instalment, of any host: the request that claims the instalment answers
// today's standing charge of the same amount when the gateway still holds it (active or paid),
// and otherwise makes a new one; a request that finds the instalment claimed is refused.
Answer TSMCobranca::updatePix(json::Value Data) {
  try {
    const json::Value& jObj = corpoObjeto(Data);
    const std::string idfinanceiro = chave(jObj, "idfinanceiro");
    const std::string chavePix = chave(jObj, "chave");
    const long long id = inteiro(idfinanceiro, "idfinanceiro");

    std::optional<db::Claim::TakenOver> deixada;
    std::optional<db::Claim> vez = db::Claim::take(Conexao, "Pix:" + std::to_string(id), kVezDaCobranca, &deixada);
    if (deixada)
      TLog::Log().Add("Pix: a cobrança em andamento da parcela " + std::to_string(id) + " desde " + deixada->claimedAt +
                      " (" + deixada->owner + ") não terminou e foi retomada");
    if (!vez) return falhaPix(Refusal("A cobrança Pix desta parcela está sendo feita; tente novamente."));

    db::Query& dados = form.QryBuscaDadosPIX;
    dados.open({{"IDFINANCEIRO", id}});
    if (dados.eof()) {
      dados.close();
      return Answer::notFound();
    }
    const format::TDateTime agora = relogio::agora();
    const std::string devido = frame::campo(dados, "VALORTEXTO");
    const std::string operador = frame::campo(dados, "OPERADOR");
    const long long matricula = dados.fieldByName("CODIGO").asLargeInt();
    const std::string parcela = frame::campo(dados, "PARCELA"), ano = frame::campo(dados, "ANO");
    const std::string itemDeConsumo = frame::campo(dados, "ITEMDECONSUMO");
    json::Value cobranca = json::Value::object();
    cobranca.add("chave", chavePix);
    cobranca.add("cpf", frame::campo(dados, "DOCUMENTO"));
    cobranca.add("nome", frame::campo(dados, "NOME"));
    cobranca.add("original", json::Value::number(devido));
    dados.close();
    const Gateway g = gateway();

    // Today's charge of the same amount that the gateway still holds is answered again: a
    // second one could be paid beside it.
    db::Query& doDia = form.qryCobrancaPIXDoDia;
    doDia.open({{"ID_FINANCEIRO", id}, {"HOJE", db::Value::dateTime(relogio::hoje())}, {"VALOR", devido}});
    const std::string anterior = doDia.eof() ? std::string() : frame::campo(doDia, "TXID");
    doDia.close();
    if (!anterior.empty()) {
      const Consulta c = consultar(g, chavePix, anterior);
      const std::string s = c.objeto ? situacao(*c.objeto) : std::string();
      if (s == "ATIVA" || s == "CONCLUIDA") return Answer::direct(200, c.corpo);
    }

    // The txid: the digest of the instalment and the moment, and a suffix that no other charge's
    // txid has.
    const std::string base = cobranca::txidPix(idfinanceiro, agora);
    std::string txid;
    for (bool livre = false; !livre;) {
      txid = cobranca::txidUnico(base);
      form.qryTxidPIX.open({{"TXID", txid}});
      livre = form.qryTxidPIX.eof();
      form.qryTxidPIX.close();
    }
    cobranca.add("txid", txid);

    form.qryInsertLogPIX.execSQL({{"OPERADOR", operador},
                                  {"DATA", db::Value::dateTime(agora)},
                                  {"HORA", format::FormatDateTime("hh:nn:ss", agora).substr(0, 8)},
                                  {"MATRICULA", matricula},
                                  {"OBS", txid},
                                  {"PARCELA", parcela},
                                  {"ANO", ano},
                                  {"ITEMDECONSUMO", frame::textoOuNulo(itemDeConsumo)},
                                  {"VALOR", devido},
                                  {"ID_FINANCEIRO", id}});

    const http::Answer resposta = http::send({.method = "POST",
                                              .url = g.endpoint,
                                              .headers = {g.authorization,
                                                          {"Content-Type", "application/json; charset=utf-8"},
                                                          {"Accept", "application/json"}},
                                              .body = json::writeEscaped(cobranca)},
                                             outgoingHttpOptions(kMaxPixAnswer));
    if (resposta.status < 200 || resposta.status > 299) {
      TLog::Log().Add("updatePix: o gateway Pix respondeu " + std::to_string(resposta.status) + " à cobrança " + txid +
                      ": " + cobranca::textoParaLog(resposta.body));
      throw std::runtime_error(recusaDoGateway(resposta));
    }
    return Answer::direct(200, resposta.body);
  } catch (const std::exception& e) {
    return falhaPix(e);
  }
}

Answer TSMCobranca::Pix(std::string chave, std::string txid) {
  try {
    const Consulta consulta = consultar(gateway(), chave, txid);
    if (!consulta.objeto) throw std::runtime_error("A resposta do gateway Pix não é um objeto JSON");
    const json::Value& status = *consulta.objeto;
    if (!status.find("status")) throw std::runtime_error("A resposta do gateway Pix não traz \"status\"");
    if (situacao(status) != "CONCLUIDA") return Answer::noContent();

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
    db::runInTransaction(Conexao, [&] {
      const format::TDateTime agora = relogio::agora();
      form.qryUpdateFinanceiro.execSQL(
          {{"DTBAIXA", db::Value::dateTime(agora)}, {"VALPAGO", *pago}, {"ID_FINANCEIRO", id}});
      if (form.qryUpdateFinanceiro.rowsAffected() == 1) {
        const long long grupo = Conexao.generatorValue("auto_grupodebaixa");
        form.qryIncTitulo.execSQL({{"HOJE", db::Value::dateTime(relogio::hoje())},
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
    liquidar(item);
  }
  return Answer::okRequest();
}

// One item in one transaction: its record, the settlement and the complement, or nothing. The
// deliveries that name one instalment take turns (of any host), and each sees what the one before
// it committed; one that meets a delivery settling the item meanwhile runs again and finds it
// recorded. An item recorded before is a repeated delivery: its record is renewed and nothing is
// settled again, neither its instalment nor an agreement instalment that is open beside it.
void TSMCobranca::liquidar(const Item& item) {
  db::runInTurn(Conexao, "WakeUpCob:" + std::to_string(item.idTitulo), "updateWakeUpCob", [&] {
    form.QryTravaFinanceiro.open({{"ID", item.idTitulo}});
    form.QryTravaFinanceiro.close();
    registrarELiquidar(item);
  });
}

// The record of a delivered item: the insert (with the item's text) and the update of one that
// was recorded before bind the same values.
void TSMCobranca::gravarLiquidacao(db::Query& q, long long id, const Item& item, const db::Value& agora,
                                   const std::string* json) {
  q.close();
  q.params().clearValues();
  const db::NamedValue valores[] = {{"ID", id},
                                    {"IDCLIENTE", item.idcliente},
                                    {"PARCELA", item.parcela},
                                    {"ID_TITULO", item.idTitulo},
                                    {"VALOR_CAPITAL", item.valorCapital},
                                    {"CAPITAL_PAGO", item.capitalPago},
                                    {"VALOR_RESTANTE", item.valorRestante},
                                    {"DTCADASTRO", agora}};
  for (const db::NamedValue& v : valores) v.value.bindTo(q.paramByName(v.name));
  if (json != nullptr) db::Value(*json).bindTo(q.paramByName("JSONTEXT"));
  q.execSQL();
}

void TSMCobranca::registrarELiquidar(const Item& item) {
  const db::Value agora = db::Value::dateTime(relogio::agora());
  db::Query& registrado = form.QryWucLiquidacao;
  registrado.open({{"JSONTEXT", item.json}});
  if (!registrado.eof()) {
    const long long id = registrado.fieldByName("ID").asLargeInt();
    registrado.close();
    gravarLiquidacao(form.QryAltWucLiquidacao, id, item, agora, nullptr);
    return;
  }
  registrado.close();
  const long long id = Conexao.generatorValue("AUTO_WUCLIQUIDACAO");
  gravarLiquidacao(form.QryIncWucLiquidacao, id, item, agora, &item.json);

  db::Query& aberta = form.QryWucFinId;
  aberta.open({{"IDTITULO", item.idTitulo}, {"VALTITULO", item.valorCapital}});
  if (aberta.eof()) {
    aberta.close();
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
