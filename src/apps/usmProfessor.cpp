// TsmProfessor: the connections, the registration of every feature's operations, and the
// conventions that all operations share (request bodies, batch reply, failure roads, settings).
#include "apps/usmProfessor.h"

#include <memory>
#include <stdexcept>

#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

TsmProfessor::TsmProfessor() {
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
  Conexao.setOnError([this](db::Connection& c, const db::EDatabaseError& e) { ConexaoError(c, e); });
  conLorvan1.setBeforeConnect([this](db::Connection& c) { conLorvan1BeforeConnect(c); });
  conBrovane.setBeforeConnect([this](db::Connection& c) { conBrovaneBeforeConnect(c); });
}

// The client library is the system's; the school database is the one apiT8.ini names now.
void TsmProfessor::ConexaoBeforeConnect(db::Connection& sender) { useSchoolDatabase(sender); }

void TsmProfessor::ConexaoError(db::Connection&, const db::EDatabaseError& error) {
  TLog::Log().Add(error.what(), true);
}

// The MySQL client library is the system's; every parameter of these connections is a setting.
void TsmProfessor::conLorvan1BeforeConnect(db::Connection&) {}
void TsmProfessor::conBrovaneBeforeConnect(db::Connection&) {}

rest::ServerClass TsmProfessor::serverClass() {
  rest::ServerClass c("TsmProfessor", [] { return std::make_unique<TsmProfessor>(); });
  // The operations of each feature (one line per feature).
  registerLogin(c);
  registerTurmas(c);
  registerOcorrencias(c);
  registerFrequencia(c);
  registerSincronizacao(c);
  registerConteudo(c);
  registerNotas(c);
  registerRelatorios(c);
  return c;
}

// ---------------------------------------------------------------------------------------------
// Request bodies

namespace {

[[noreturn]] void tipoInvalido(const std::string& what) { throw std::invalid_argument("Tipo inválido: " + what); }

}  // namespace

const json::Value& TsmProfessor::corpoObjeto(const json::Value& body) {
  if (!body.isObject()) tipoInvalido("o corpo da requisição não é um objeto JSON");
  return body;
}

std::optional<std::string> TsmProfessor::chaveOpcional(const json::Value& registro, std::string_view nome) {
  const json::Value* v = corpoObjeto(registro).find(nome);
  if (!v) return std::nullopt;
  return v->asText();
}

std::string TsmProfessor::chave(const json::Value& registro, std::string_view nome) {
  std::optional<std::string> v = chaveOpcional(registro, nome);
  if (!v) throw std::invalid_argument("Chave \"" + std::string(nome) + "\" não encontrada no registro");
  return *v;
}

std::optional<json::Value> TsmProfessor::copiaDoRegistro(const json::Value& elemento) {
  // Only ASCII comes out of the escaped writer, so its bytes read back as UTF-8 unchanged.
  std::optional<json::Value> copia;
  try {
    copia = json::parse(json::writeEscaped(elemento));
  } catch (const json::ParseError&) {
    return std::nullopt;  // a copy that reads as nothing is passed over
  }
  if (!copia->isObject()) tipoInvalido("o elemento da lista não é um objeto JSON");
  return copia;
}

void TsmProfessor::percorrerRegistros(const json::Value& body,
                                      const std::function<void(const json::Value& registro)>& fazer) {
  if (!body.isArray()) tipoInvalido("o corpo da requisição não é uma lista JSON");
  for (const json::Value& elemento : body.items()) {
    std::optional<json::Value> registro = copiaDoRegistro(elemento);
    if (registro) fazer(*registro);
  }
}

json::Value TsmProfessor::primeiroRegistro(const json::Value& body) {
  if (!body.isArray()) tipoInvalido("o corpo da requisição não é uma lista JSON");
  if (body.items().empty()) throw std::invalid_argument("A lista enviada está vazia");
  std::optional<json::Value> registro = copiaDoRegistro(body.items().front());
  if (!registro) tipoInvalido("o primeiro elemento da lista não é um objeto JSON");
  return std::move(*registro);
}

// ---------------------------------------------------------------------------------------------
// Answers and failure roads

std::string TsmProfessor::textoJson(const json::Value& valor) { return json::writeEscaped(valor); }

std::string TsmProfessor::responderLote(const RespostaLote& resposta) {
  json::Value o = json::Value::object();
  if (resposta.totalCount) o.add("totalCount", json::Value(static_cast<std::int64_t>(*resposta.totalCount)));
  if (resposta.data) o.add("data", *resposta.data);
  o.add("errorMessage", errorMsg);
  return TJson::Json().Ok(&o);
}

std::string TsmProfessor::responder400(LinhaDeLog log, const std::function<std::string()>& corpo) {
  try {
    return corpo();
  } catch (const std::exception& e) {
    if (log == LinhaDeLog::Mensagem) TLog::Log().Add(e.what(), true);
    return TJson::Json().badRequest(e.what());
  }
}

std::string TsmProfessor::responderEmLote(LinhaDeLog log,
                                          const std::function<void(RespostaLote& resposta)>& corpo) {
  RespostaLote resposta;
  try {
    corpo(resposta);
  } catch (const std::exception& e) {
    errorMsg = e.what();
    if (log == LinhaDeLog::Mensagem) TLog::Log().Add(errorMsg, true);
  }
  return responderLote(resposta);
}

// ---------------------------------------------------------------------------------------------
// School settings

namespace {

std::optional<std::string> textoOuNulo(db::DataSet& ds, std::string_view campo) {
  const db::Field& f = ds.fieldByName(campo);
  if (f.isNull()) return std::nullopt;
  return f.asString();
}

}  // namespace

std::optional<std::string> TsmProfessor::tpCliente() {
  qryConf.close();
  qryConf.paramByName("id").setInteger(1);
  qryConf.open();
  if (qryConf.eof()) return std::nullopt;
  return textoOuNulo(qryConf, "VALOR");
}

bool TsmProfessor::trabalhaPorAnoLetivo() { return tpCliente() == "1"; }

TsmProfessor::AnoLetivo TsmProfessor::anoLetivo() {
  qryConf.close();
  qryConf.paramByName("id").setInteger(24);
  qryConf.open();
  if (qryConf.eof()) return {};
  return {textoOuNulo(qryConf, "VALOR"), textoOuNulo(qryConf, "CHAVE")};
}

std::optional<std::string> TsmProfessor::anoExercicio() {
  qryConfigWeb.close();
  qryConfigWeb.open();
  if (qryConfigWeb.eof()) return std::nullopt;
  return textoOuNulo(qryConfigWeb, "ANOEXERCICIO");
}

std::optional<TsmProfessor::Empresa> TsmProfessor::empresa() {
  qryEmpresa.close();
  qryEmpresa.open();
  if (qryEmpresa.eof()) return std::nullopt;
  Empresa e;
  e.nome = qryEmpresa.fieldByName("NOME").asString();
  e.telefone_01 = qryEmpresa.fieldByName("TELEFONE_01").asString();
  e.email = qryEmpresa.fieldByName("EMAIL").asString();
  e.logomarca = qryEmpresa.fieldByName("LOGOMARCA").asBytes();
  return e;
}

}  // namespace apit8
