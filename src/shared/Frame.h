// The operation frame of the server modules: how an operation reads its request, what it
// answers, and where its failures go. Every server module's feature class derives from
// `frame::Module` and registers its operations with their road:
//
//   void TsmProfessorTurmas::registrar(rest::ServerClass& c) {
//     c.method("getTurmas", &TsmProfessorTurmas::getTurmas, {"Ausuario"});
//     c.method("updateAulas", &TsmProfessorTurmas::updateAulas, {"Data"}, Road::Message400.logged());
//   }
//   frame::Answer TsmProfessorTurmas::getTurmas(std::string Ausuario) {
//     return Answer::rows(form.QryTurmas, {{"Usuario", Ausuario}});
//   }
//
// An operation returns an `Answer` or throws. The road, declared once in the registration, is
// the only place that decides how a failure is answered (answerOnRoad below):
//   Road::Rest500     the failure leaves the operation: 500 {"error": message} (the default);
//   Road::Message400  400 {"message": message};
//   Road::Batch       200 {"totalCount", "data", "errorMessage": message} with what the
//                     operation had put in `lote` before it failed;
//   .logged()         the message also goes to the log beside the module;
//   .checkedFirst()   a mixed road: what fails before the operation calls guard() is answered
//                     on Road::Rest500, what fails after it on the road named;
//   .engineUnsaid()   a database error that would be answered with the engine's own text is
//                     answered "Erro no banco de dados da escola." (the log keeps the text).
// A `Refusal` (the operation's own "no", with a message for the user) is answered 400
// {"message": ...} on Road::Rest500 too, and as "errorMessage" on Road::Batch.
// The query runner's answer, Answer::rows, answers its own failures with the runner's error
// envelope (400 [{"error": ...}], logged, mailed to support), whatever the road.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/DataSet.h"
#include "platform/db/Query.h"
#include "platform/json/Json.h"
#include "platform/rest/ServerClass.h"

namespace apit8 {

// The operation's own refusal: a message for the user, answered 400 (see above).
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The body is not of the form the operation reads (not an object, a missing key, ...).
class BodyShapeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct Road {
  enum class Envelope { Rest500, Message400, Batch };
  enum class LogLine { None, Message };

  Envelope envelope = Envelope::Rest500;
  LogLine log = LogLine::None;
  bool mixed = false;       // failures before guard() go to Rest500
  bool hideEngine = false;  // no answer carries the database engine's text

  static const Road Rest500;
  static const Road Message400;
  static const Road Batch;

  constexpr Road logged() const { return {envelope, LogLine::Message, mixed, hideEngine}; }
  constexpr Road checkedFirst() const { return {envelope, log, true, hideEngine}; }
  constexpr Road engineUnsaid() const { return {envelope, log, mixed, true}; }
};

inline constexpr Road Road::Rest500{Road::Envelope::Rest500};
inline constexpr Road Road::Message400{Road::Envelope::Message400};
inline constexpr Road Road::Batch{Road::Envelope::Batch};

namespace frame {

// Answer keys and the dataset fields they take their texts from, in answer order; an entry may
// name a function that the field's text goes through first, or one that makes the answer's value
// from the field itself (a date in a format of the operation's own, null for a NULL field).
class FieldMap {
 public:
  struct Entry {
    std::string_view key;
    std::string_view field;
    std::string (*through)(const std::string&) = nullptr;
    json::Value (*value)(const db::Field&) = nullptr;
  };
  FieldMap(std::initializer_list<Entry> entries) : entries_(entries.begin(), entries.end()) {}
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// The text of a field of the current row, as the dataset writes it ("" for NULL).
std::string campo(db::DataSet& ds, std::string_view nome);
// The same, nullopt for NULL.
std::optional<std::string> campoOuNulo(db::DataSet& ds, std::string_view nome);
// A request's text as a value to bind: a blank text (nothing but blanks) is NULL.
std::optional<std::string> textoOuNulo(const std::string& texto);
// A request's text for a number column, as a value to bind: a blank text is NULL; a text that is
// no decimal number ("12", "-3", "2.5") raises BodyShapeError naming the field ("O campo
// mestadocivil deve ser um número."), as the database would refuse it only in its own words.
std::optional<std::string> numeroOuNulo(std::string_view campo, const std::string& texto);
// The current row as an object: each key with its field's text.
json::Value row(db::DataSet& ds, const FieldMap& map);
// Every row, from the first, as an array of such objects.
json::Value rows(db::DataSet& ds, const FieldMap& map);
// Runs the query and hands every row, as it is read, to `fazer`, none of them kept. When the
// statement runs once more (a retry), `recomecar` is told first: the rows told before are void.
void cadaLinha(db::Query& q, const std::function<void(db::DataSet& linha)>& fazer,
               const std::function<void()>& recomecar);
// Runs the query and writes every row, as it is read, made an object by `objeto`, into one
// escaped array ("[]" without rows): a list that grows with the school is held once, as text.
std::string linhasEscapadas(db::Query& q, const std::function<json::Value(db::DataSet& linha)>& objeto);

// The batch reply {"totalCount", "data", "errorMessage"}: the members that were set, in this
// order, and "errorMessage" always.
struct RespostaLote {
  std::optional<long long> totalCount;
  std::optional<json::Value> data;  // an array, or an object or null where an operation says so
  std::string errorMessage;         // "" while nothing failed
};

class Answer {
 public:
  // 200 with the array (escaped writer).
  static Answer list(json::Value array) { return Answer(Lista{std::move(array)}); }
  // 200 with the object.
  static Answer object(json::Value object) { return Answer(Objeto{std::move(object)}); }
  // 200 with the JSON content type and the REST layer's own body ({"result": [""]}).
  static Answer ok() { return Answer(Objeto{std::nullopt}); }
  // 200 [{name: value, ...}] with the texts given.
  static Answer result(std::vector<std::string> names, std::vector<std::string> values) {
    return Answer(Resultado{std::move(names), std::move(values)});
  }
  // 200 [object], or [{"Message": "Ok"}] without one.
  static Answer okRequest(std::optional<json::Value> object = std::nullopt) {
    return Answer(OkRequest{std::move(object)});
  }
  // 404 without a body.
  static Answer notFound() { return Answer(NaoEncontrado{}); }
  // The query runner: binds the values (a blank value leaves its parameter NULL, an integer
  // parameter gets a whole number), runs the query, 200 with its rows or 404 without rows; a
  // failure is the runner's error envelope.
  static Answer rows(db::Query& query, std::vector<std::pair<std::string, std::string>> values = {}) {
    return Answer(Linhas{&query, std::move(values)});
  }
  // The batch reply as given.
  static Answer batch(RespostaLote reply) { return Answer(Lote{std::move(reply)}); }
  // 201 with the object (escaped writer), as created.
  static Answer created(const json::Value& object) { return direct(201, json::writeEscaped(object)); }
  // 204: the JSON content type and no body.
  static Answer noContent() { return direct(204, {}); }
  // The status, the JSON content type and the content as given (a text that is no JSON value
  // goes out as it is).
  static Answer direct(int status, std::string content) { return Answer(Direto{status, std::move(content)}); }
  // The REST layer's own answers: {"result": [text]} or the bytes of a stream.
  static Answer text(std::string text) { return Answer(Texto{std::move(text)}); }
  static Answer stream(rest::Stream stream) { return Answer(Fluxo{std::move(stream)}); }

  // Writes the call's answer (the runner runs here) and returns the REST result.
  rest::Result write() &&;

 private:
  struct Lista {
    json::Value v;
  };
  struct Objeto {
    std::optional<json::Value> v;
  };
  struct Resultado {
    std::vector<std::string> names, values;
  };
  struct OkRequest {
    std::optional<json::Value> v;
  };
  struct NaoEncontrado {};
  struct Linhas {
    db::Query* q;
    std::vector<std::pair<std::string, std::string>> values;
  };
  struct Lote {
    RespostaLote r;
  };
  struct Direto {
    int status;
    std::string content;
  };
  struct Texto {
    std::string t;
  };
  struct Fluxo {
    rest::Stream s;
  };
  using Kind = std::variant<Lista, Objeto, Resultado, OkRequest, NaoEncontrado, Linhas, Lote, Direto, Texto, Fluxo>;

  explicit Answer(Kind k) : kind_(std::move(k)) {}
  Kind kind_;
};

// The base of every feature class of a server module: one instance per call.
class Module : public rest::ServerModule {
 public:
  // Marks where the guarded part of an operation on a mixed road begins.
  void guard() { guarded_ = true; }
  bool guarded() const { return guarded_; }
  // What a batch operation has put in its reply so far; answered with the failure on Road::Batch.
  RespostaLote lote;

  // --- Request bodies ---
  // The body as an object with named keys; a body of another JSON kind raises.
  static const json::Value& corpoObjeto(const json::Value& body);
  // The text of the member `nome` of a record: exact case, the first of two equal keys; a
  // string's characters, a number's digits as written, null as "". Raises when it is missing.
  static std::string chave(const json::Value& registro, std::string_view nome);
  // The same, nullopt when the record has no such member.
  static std::optional<std::string> chaveOpcional(const json::Value& registro, std::string_view nome);
  // The same for modules whose every value is read as text: a member that is a list or an object
  // has no text and raises, as a missing one does (true and false read as written).
  static std::string texto(const json::Value& registro, std::string_view nome);
  static std::optional<std::string> textoOpcional(const json::Value& registro, std::string_view nome);
  // The copy of one posted element that operations read: serialised with \u escapes, read back
  // as UTF-8. nullopt when the copy reads as nothing; raises when it is not an object.
  static std::optional<json::Value> copiaDoRegistro(const json::Value& elemento);
  // Calls `fazer` with the copy of each element of the posted array, in array order. A body that
  // is not an array raises; an element that is not an object raises there (what the records
  // before it stored stays stored).
  static void percorrerRegistros(const json::Value& body,
                                 const std::function<void(const json::Value& registro)>& fazer);
  // The copy of the first element only; an empty array or another kind raises.
  static json::Value primeiroRegistro(const json::Value& body);
  // A nested list or object as the JSON text that becomes a string value of the enclosing
  // object (the app parses it a second time).
  static std::string textoJson(const json::Value& valor);

 private:
  bool guarded_ = false;
};

}  // namespace frame

namespace frame {
// A body value as a whole number of 32 bits (as the tables keep codes and keys); a text that is
// none raises BodyShapeError naming the key, answered on the operation's road.
std::int64_t inteiroDoCorpo(std::string_view nome, const std::string& texto);

// The connection test of the modules' Teste: opens the connection when it is closed and answers
// [{"RETORNO": "aberto:dd/mm/yyyy hh:nn:ss"}] (the time it opened), or [{"RETORNO": "fechado"}]
// when it was open already; the connection is closed after in both cases.
Answer testeDaConexao(db::Connection& conexao);

// Runs an operation whose failures are written to the log as rotulo + " [" + message + "]" (the
// module's log when `local`, else the hosting's) and then go on to the operation's road.
Answer registrandoFalha(const std::string& rotulo, bool local, const std::function<Answer()>& operacao);

// Closes the connections it names when its scope ends, on every road:
//   frame::Fechar fechar{Conexao, BD002};
template <class... Conexoes>
class Fechar {
 public:
  explicit Fechar(Conexoes&... conexoes) : conexoes_(conexoes...) {}
  ~Fechar() {
    std::apply([](auto&... c) { (c.close(), ...); }, conexoes_);
  }
  Fechar(const Fechar&) = delete;
  Fechar& operator=(const Fechar&) = delete;

 private:
  std::tuple<Conexoes&...> conexoes_;
};

// The service's answer to a write that met a row another request was changing, past its retries.
inline constexpr std::string_view kRegistroEmUso = "O registro está em uso; tente novamente.";

}  // namespace frame

using frame::Answer;

namespace frame {
// Parameters and the fields of the request they come from, as the request names them.
using CamposDoPedido = std::vector<std::pair<std::string, std::string>>;
// The refusal `e` naming the field `campos` gives for its parameter (compared without regard to
// case); `e` itself when `campos` does not name it.
[[noreturn]] void recusarNomeando(const db::ETextDoesNotFit& e, const CamposDoPedido& campos);
// Runs `fazer`; a text that the database cannot hold, refused for one of the parameters that
// `campos` names, is refused naming that field instead.
template <class Fazer>
auto nomeandoCampos(const CamposDoPedido& campos, Fazer&& fazer) -> decltype(fazer()) {
  try {
    return fazer();
  } catch (const db::ETextDoesNotFit& e) {
    recusarNomeando(e, campos);
  }
}
}  // namespace frame

// The service's words for a text that the school database cannot hold, naming the field.
std::string textoQueNaoCabe(const db::ETextDoesNotFit& recusa);

// What a failure answers, and what the log and the support notice keep of it.
struct TextoDaFalha {
  std::string resposta;
  std::string log;
};

// The one place that decides the text a failure answers, from the failure itself; every road,
// the query runner's error envelope and the REST layer's 500 answer take it from here. In order:
//   - a failure that carries its answer apart from its detail (WordedFailure: a file or folder that
//     could not be made, written, read or renamed, the word processor): the service's words it
//     carries, and its detail (a path, the system's reason) for the log;
//   - a write that met a row another request was changing, past its retries: kRegistroEmUso;
//   - an unreadable body: its message, and for the log the same without the body's text;
//   - a school's own exception raised in a procedure or trigger: its words, without the lines
//     that say where it was raised;
//   - a database error that names the engine's internals (a procedure or trigger and its line, a
//     transaction number, the database's server or file): "Erro no banco de dados da escola.";
//   - an outside service that could not be reached or did not answer (the transport's text
//     names its host and port): the service's own words before that text, else "O serviço
//     externo não respondeu.";
//   - anything else, the operation's own refusals included: its message.
// What is answered never names a folder of the server (the module's, Temp, the templates', the
// hosting folder): a path below one of them is answered by its name within it. The log keeps
// the full text.
TextoDaFalha textoDaFalha(const std::exception& falha);

// Runs one operation on its road (the REST layer calls it for every method registered with a
// road): the answer it returns, or its failure answered as the road says. The one place that
// turns an operation's outcome into a status and an envelope.
rest::Result answerOnRoad(const Road& road, rest::ServerModule& module, const std::function<Answer()>& call);

}  // namespace apit8
