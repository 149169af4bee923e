#include "shared/Frame.h"

#include <limits>

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/rest/CallContext.h"
#include "platform/rest/Dispatcher.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

namespace frame {

std::string campo(db::DataSet& ds, std::string_view nome) { return ds.fieldByName(nome).asString(); }

std::optional<std::string> textoOuNulo(const std::string& texto) {
  if (format::Trim(texto).empty()) return std::nullopt;
  return texto;
}

json::Value row(db::DataSet& ds, const FieldMap& map) {
  json::Value o = json::Value::object();
  for (const FieldMap::Entry& e : map.entries()) {
    if (e.value) {
      o.add(std::string(e.key), e.value(ds.fieldByName(e.field)));
      continue;
    }
    std::string texto = campo(ds, e.field);
    o.add(std::string(e.key), e.through ? e.through(texto) : std::move(texto));
  }
  return o;
}

json::Value rows(db::DataSet& ds, const FieldMap& map) {
  json::Value lista = json::Value::array();
  for (ds.first(); !ds.eof(); ds.next()) lista.push(row(ds, map));
  return lista;
}

// ---------------------------------------------------------------------------------------------
// Answers

namespace {

std::string batchReply(const RespostaLote& r) {
  json::Value o = json::Value::object();
  if (r.totalCount) o.add("totalCount", json::Value(static_cast<std::int64_t>(*r.totalCount)));
  if (r.data) o.add("data", *r.data);
  o.add("errorMessage", r.errorMessage);
  return TJson::Json().Ok(&o);
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

rest::Result Answer::write() && {
  TJson& j = TJson::Json();
  return std::visit(
      Overloaded{
          [&](Lista& a) -> rest::Result { return j.listaToString(std::move(a.v)); },
          [&](Objeto& a) -> rest::Result { return j.Ok(a.v ? &*a.v : nullptr); },
          [&](Resultado& a) -> rest::Result { return j.jsonToResult(a.names, a.values); },
          [&](OkRequest& a) -> rest::Result { return j.OkRequest(a.v ? &*a.v : nullptr); },
          [&](NaoEncontrado&) -> rest::Result { return j.NotFound(); },
          [&](Linhas& a) -> rest::Result {
            std::vector<std::string> names, values;
            for (auto& [n, v] : a.values) {
              names.push_back(n);
              values.push_back(v);
            }
            return j.dataSetToString(*a.q, names, values);
          },
          [&](Lote& a) -> rest::Result { return batchReply(a.r); },
          [&](Direto& a) -> rest::Result {
            rest::ResponseMetadata& md = rest::invocationMetadata();
            md.ResponseCode = a.status;
            md.ResponseContentType = rest::kJsonContentType;
            md.ResponseContent = std::move(a.content);
            return std::string();
          },
          [&](Texto& a) -> rest::Result { return std::move(a.t); },
          [&](Fluxo& a) -> rest::Result { return std::move(a.s); },
      },
      kind_);
}

// ---------------------------------------------------------------------------------------------
// Request bodies

namespace {

[[noreturn]] void tipoInvalido(const std::string& what) { throw BodyShapeError("Tipo inválido: " + what); }

}  // namespace

const json::Value& Module::corpoObjeto(const json::Value& body) {
  if (!body.isObject()) tipoInvalido("o corpo da requisição não é um objeto JSON");
  return body;
}

std::optional<std::string> Module::chaveOpcional(const json::Value& registro, std::string_view nome) {
  const json::Value* v = corpoObjeto(registro).find(nome);
  if (!v) return std::nullopt;
  return v->asText();
}

std::optional<std::string> Module::textoOpcional(const json::Value& registro, std::string_view nome) {
  const json::Value* v = corpoObjeto(registro).find(nome);
  if (!v) return std::nullopt;
  if (v->isArray() || v->isObject())
    tipoInvalido("o valor da chave \"" + std::string(nome) + "\" é " + (v->isArray() ? "uma lista" : "um objeto") +
                 ", não um texto ou número");
  return v->asText();
}

std::string Module::texto(const json::Value& registro, std::string_view nome) {
  std::optional<std::string> v = textoOpcional(registro, nome);
  if (!v) throw BodyShapeError("Chave \"" + std::string(nome) + "\" não encontrada no registro");
  return *v;
}

std::string Module::chave(const json::Value& registro, std::string_view nome) {
  std::optional<std::string> v = chaveOpcional(registro, nome);
  if (!v) throw BodyShapeError("Chave \"" + std::string(nome) + "\" não encontrada no registro");
  return *v;
}

std::optional<json::Value> Module::copiaDoRegistro(const json::Value& elemento) {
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

void Module::percorrerRegistros(const json::Value& body,
                                const std::function<void(const json::Value& registro)>& fazer) {
  if (!body.isArray()) tipoInvalido("o corpo da requisição não é uma lista JSON");
  for (const json::Value& elemento : body.items()) {
    std::optional<json::Value> registro = copiaDoRegistro(elemento);
    if (registro) fazer(*registro);
  }
}

json::Value Module::primeiroRegistro(const json::Value& body) {
  if (!body.isArray()) tipoInvalido("o corpo da requisição não é uma lista JSON");
  if (body.items().empty()) throw BodyShapeError("A lista enviada está vazia");
  std::optional<json::Value> registro = copiaDoRegistro(body.items().front());
  if (!registro) tipoInvalido("o primeiro elemento da lista não é um objeto JSON");
  return std::move(*registro);
}

std::string Module::textoJson(const json::Value& valor) { return json::writeEscaped(valor); }

std::int64_t inteiroDoCorpo(std::string_view nome, const std::string& texto) {
  long long n = 0;
  if (!format::TryStrToInt(texto, n) || n < std::numeric_limits<std::int32_t>::min() ||
      n > std::numeric_limits<std::int32_t>::max())
    throw BodyShapeError("O valor \"" + texto + "\" da chave \"" + std::string(nome) + "\" não é um número inteiro");
  return n;
}

Answer testeDaConexao(db::Connection& conexao) {
  std::string retorno = "fechado";
  if (!conexao.connected()) {
    conexao.open();
    retorno = "aberto:" + format::FormatDateTime("dd/mm/yyyy hh:nn:ss", format::Now());
  }
  conexao.close();
  return Answer::result({"RETORNO"}, {retorno});
}

Answer registrandoFalha(const std::string& rotulo, bool local, const std::function<Answer()>& operacao) {
  try {
    return operacao();
  } catch (const std::exception& e) {
    TLog::Log().Add(rotulo + " [" + e.what() + "]", local);
    throw;
  }
}

std::string textoDaFalha(const std::exception& e) {
  if (const auto* db = dynamic_cast<const db::EDatabaseError*>(&e); db && db::isLockConflict(*db)) {
    TLog::Log().Add(std::string("Registro em uso [") + e.what() + "]", true);
    return std::string(kRegistroEmUso);
  }
  return e.what();
}

}  // namespace frame

// ---------------------------------------------------------------------------------------------
// Roads

namespace {

enum class Falha { Recusa, Outra };

// The failure answered on the envelope the road names; nullopt when it leaves for the REST
// layer (which answers 500 {"error": message}).
std::optional<rest::Result> answerFailure(Road::Envelope envelope, Road::LogLine log, frame::Module* module,
                                          Falha falha, const std::string& message) {
  if (log == Road::LogLine::Message) TLog::Log().Add(message, true);
  switch (envelope) {
    case Road::Envelope::Message400:
      return TJson::Json().badRequest(message);
    case Road::Envelope::Batch: {
      frame::RespostaLote reply = module ? module->lote : frame::RespostaLote{};
      reply.errorMessage = message;
      if (module) module->lote.errorMessage = message;
      return Answer::batch(std::move(reply)).write();
    }
    case Road::Envelope::Rest500:
      if (falha == Falha::Recusa) return TJson::Json().badRequest(message);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

rest::Result answerOnRoad(const Road& road, rest::ServerModule& module, const std::function<Answer()>& call) {
  auto* frameModule = dynamic_cast<frame::Module*>(&module);
  auto envelopeNow = [&] {
    if (road.mixed && !(frameModule && frameModule->guarded())) return Road::Envelope::Rest500;
    return road.envelope;
  };
  auto logNow = [&] {
    if (road.mixed && !(frameModule && frameModule->guarded())) return Road::LogLine::None;
    return road.log;
  };
  try {
    return call().write();
  } catch (const Refusal& e) {
    if (auto r = answerFailure(envelopeNow(), logNow(), frameModule, Falha::Recusa, e.what())) return std::move(*r);
    throw;
  } catch (const std::exception& e) {
    const std::string message = frame::textoDaFalha(e);
    if (auto r = answerFailure(envelopeNow(), logNow(), frameModule, Falha::Outra, message)) return std::move(*r);
    if (message != e.what()) throw std::runtime_error(message);
    throw;
  }
}

}  // namespace apit8
