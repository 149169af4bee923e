/*
 * Carries a server call from request to reply: it reads values from the JSON body, turns dataset
 * rows into JSON, writes the Answer the call produced, and gives a failure the form its road asks
 * for. answerOnRoad is the outer step: it runs the call, writes its Answer, and passes what is
 * thrown to textoDaFalha, which splits it into a text for the caller and one for the log.
 * answerFailure then picks the envelope or leaves the failure to the REST layer. A batch shares
 * its lote with the module, so data gathered before a failure still goes out.
 */
#include "shared/Frame.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

#include "platform/extension/ModulePath.h"
#include "platform/failure/Failure.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/http/Client.h"
#include "platform/rest/CallContext.h"
#include "platform/rest/Dispatcher.h"
#include "shared/DocumentFolder.h"
#include "shared/Relogio.h"
#include "shared/uDados.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

namespace frame {

std::string campo(db::DataSet& ds, std::string_view nome) { return ds.fieldByName(nome).asString(); }

std::optional<std::string> campoOuNulo(db::DataSet& ds, std::string_view nome) {
  const db::Field& f = ds.fieldByName(nome);
  if (f.isNull()) return std::nullopt;
  return f.asString();
}

// Blank text becomes null; other text comes back untouched, its surrounding blanks included.
std::optional<std::string> textoOuNulo(const std::string& texto) {
  if (format::Trim(texto).empty()) return std::nullopt;
  return texto;
}

// Checks the shape by walking an index over the trimmed text, without converting it. "-.5e3"
// passes; "1,5" stops at the comma and "1e" lacks exponent digits, so both raise. Blank gives
// null, and a valid number returns as it was sent, untrimmed.
std::optional<std::string> numeroOuNulo(std::string_view campo, const std::string& texto) {
  const std::string t = format::Trim(texto);
  if (t.empty()) return std::nullopt;
  // Sign, digits, a decimal point with digits on one side at least, an exponent.
  std::size_t i = t[0] == '+' || t[0] == '-' ? 1 : 0;
  // Moves i past a run of digits and returns its length; the callers below rely on both effects.
  auto digitos = [&t, &i] {
    const std::size_t inicio = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - inicio;
  };
  std::size_t antes = digitos(), depois = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    depois = digitos();
  }
  bool numero = antes + depois > 0;
  if (numero && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    numero = digitos() > 0;
  }
  // The index must have reached the end, or something follows the number.
  if (!numero || i != t.size()) throw BodyShapeError("O campo " + std::string(campo) + " deve ser um número.");
  return texto;
}

json::Value row(db::DataSet& ds, const FieldMap& map) {
  json::Value o = json::Value::object();
  for (const FieldMap::Entry& e : map.entries()) {
    // An entry's value function gets the field itself and takes precedence over through, which
    // sees just the text.
    if (e.value) {
      o.add(std::string(e.key), e.value(ds.fieldByName(e.field)));
      continue;
    }
    std::string texto = campo(ds, e.field);
    o.add(std::string(e.key), e.through ? e.through(texto) : std::move(texto));
  }
  return o;
}

// Rewinds the dataset first, so rows already passed are included; an empty dataset gives an empty
// array.
json::Value rows(db::DataSet& ds, const FieldMap& map) {
  json::Value lista = json::Value::array();
  for (ds.first(); !ds.eof(); ds.next()) lista.push(row(ds, map));
  return lista;
}

// Streams the query and hands each row to fazer as it arrives, without gathering them. The stream
// can start over, in which case recomecar must discard all that fazer has built so far.
void cadaLinha(db::Query& q, const std::function<void(db::DataSet& linha)>& fazer,
               const std::function<void()>& recomecar) {
  class Leitor final : public db::RowStream {
   public:
    Leitor(const std::string& nome, const std::function<void(db::DataSet&)>& fazer,
           const std::function<void()>& recomecar)
        : nome_(nome), fazer_(fazer), recomecar_(recomecar) {}
    void columns(const std::vector<db::Field>&) override {
      // The first announcement of the columns is the normal start; a later one means the rows come
      // again from the top.
      if (vezes_++ > 0) recomecar_();
    }
    void row(std::vector<db::Field>& fields) override {
      db::StreamedRow linha(nome_, fields);
      fazer_(linha);
    }

   private:
    const std::string& nome_;
    const std::function<void(db::DataSet&)>& fazer_;
    const std::function<void()>& recomecar_;
    int vezes_ = 0;
  } leitor(q.name(), fazer, recomecar);
  q.stream(leitor);
}

// Builds the JSON array as text while the rows stream, so no tree of the whole list is held. No
// rows gives "[]".
std::string linhasEscapadas(db::Query& q, const std::function<json::Value(db::DataSet& linha)>& objeto) {
  std::string texto = "[";
  cadaLinha(
      q,
      [&](db::DataSet& linha) {
        // Anything beyond the opening bracket means a row is already there, so a comma is due. The
        // restart below returns the text to "[" and so resets this test too.
        if (texto.size() > 1) texto += ',';
        texto += json::writeEscaped(objeto(linha));
      },
      [&] { texto = "["; });
  texto += ']';
  return texto;
}

// ---------------------------------------------------------------------------------------------
// Answers

namespace {

// totalCount and data are left out when unset, while errorMessage is written in every batch reply.
std::string batchReply(const RespostaLote& r) {
  json::Value o = json::Value::object();
  if (r.totalCount) o.add("totalCount", json::Value(static_cast<std::int64_t>(*r.totalCount)));
  if (r.data) o.add("data", *r.data);
  o.add("errorMessage", r.errorMessage);
  return TJson::Json().Ok(&o);
}

// Joins the lambdas below into one visitor. std::visit needs a call for each alternative, so a new
// kind of answer without its lambda does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Callable on an rvalue because it consumes the answer: several kinds move their content out, so
// an Answer can be written once.
rest::Result Answer::write() && {
  TJson& j = TJson::Json();
  // One visitor a line, as a table of the answers' kinds (clang-format would indent it under the call).
  // clang-format off
  return std::visit(
      Overloaded{
          [&](Lista& a) -> rest::Result { return j.listaToString(std::move(a.v)); },
          [&](Objeto& a) -> rest::Result { return j.Ok(a.v ? &*a.v : nullptr); },
          [&](Resultado& a) -> rest::Result { return j.jsonToResult(a.names, a.values); },
          [&](OkRequest& a) -> rest::Result { return j.OkRequest(a.v ? &*a.v : nullptr); },
          [&](NaoEncontrado&) -> rest::Result { return j.NotFound(); },
          [&](Linhas& a) -> rest::Result {
            // dataSetToString takes names and values as two parallel lists, so the pairs are split
            // in order.
            std::vector<std::string> names, values;
            for (auto& [n, v] : a.values) {
              names.push_back(n);
              values.push_back(v);
            }
            return j.dataSetToString(*a.q, names, values);
          },
          [&](Lote& a) -> rest::Result { return batchReply(a.r); },
          [&](Direto& a) -> rest::Result {
            // Status, type and body travel in the call's metadata here, and the returned string
            // stays empty.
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
  // clang-format on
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

// Any value is accepted, lists and objects included, as asText gives it; textoOpcional refuses
// those two. A missing key gives nullopt, while a body that is not an object raises.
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

// The required form of textoOpcional: a missing key raises instead of giving nullopt.
std::string Module::texto(const json::Value& registro, std::string_view nome) {
  std::optional<std::string> v = textoOpcional(registro, nome);
  if (!v) throw BodyShapeError("Chave \"" + std::string(nome) + "\" não encontrada no registro");
  return *v;
}

// The required form of chaveOpcional, so a list or an object under the key is still accepted.
std::string Module::chave(const json::Value& registro, std::string_view nome) {
  std::optional<std::string> v = chaveOpcional(registro, nome);
  if (!v) throw BodyShapeError("Chave \"" + std::string(nome) + "\" não encontrada no registro");
  return *v;
}

std::optional<json::Value> Module::copiaDoRegistro(const json::Value& elemento) {
  // Only ASCII comes out of the escaped writer, so its bytes read back as UTF-8 unchanged.
  std::optional<json::Value> copia;
  try {
    // The element is written out and parsed again, which gives the caller a value independent of
    // the request body.
    copia = json::parse(json::writeEscaped(elemento));
  } catch (const json::ParseError&) {
    return std::nullopt;  // a copy that reads as nothing is passed over
  }
  // Two outcomes are kept apart: a copy that does not parse gives nullopt and the callers decide,
  // whereas one that parses to something other than an object raises at once.
  if (!copia->isObject()) tipoInvalido("o elemento da lista não é um objeto JSON");
  return copia;
}

// Elements are checked one at a time, just before use. If the third is not an object, fazer has
// already run for the first two, so undoing their effects is up to the caller.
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
  // percorrerRegistros skips an unreadable element, but here there is no other to take, so it
  // raises.
  if (!registro) tipoInvalido("o primeiro elemento da lista não é um objeto JSON");
  return std::move(*registro);
}

std::string Module::textoJson(const json::Value& valor) { return json::writeEscaped(valor); }

// Parsed as long long and then held to 32 bits, so "2147483648" raises instead of wrapping when a
// caller narrows it.
std::int64_t inteiroDoCorpo(std::string_view nome, const std::string& texto) {
  long long n = 0;
  if (!format::TryStrToInt(texto, n) || n < std::numeric_limits<std::int32_t>::min() ||
      n > std::numeric_limits<std::int32_t>::max())
    throw BodyShapeError("O valor \"" + texto + "\" da chave \"" + std::string(nome) + "\" não é um número inteiro");
  return n;
}

// Answers "fechado" if the connection was already open, or "aberto:" with the time if it had to be
// opened here. Either way the connection is closed on return, so a later user must open it again.
Answer testeDaConexao(db::Connection& conexao) {
  std::string retorno = "fechado";
  if (!conexao.connected()) {
    conexao.open();
    retorno = "aberto:" + format::FormatDateTime("dd/mm/yyyy hh:nn:ss", relogio::agora());
  }
  conexao.close();
  return Answer::result({"RETORNO"}, {retorno});
}

// Logs the failure under a label and lets the same exception go on; the bare throw keeps its type,
// which textoDaFalha needs further out. It covers building the Answer, not the later write().
Answer registrandoFalha(const std::string& rotulo, bool local, const std::function<Answer()>& operacao) {
  try {
    return operacao();
  } catch (const std::exception& e) {
    TLog::Log().Add(rotulo + " [" + textoDaFalha(e).log + "]", local);
    throw;
  }
}

}  // namespace frame

// ---------------------------------------------------------------------------------------------
// The text of a failure

namespace {

const char* const kErroDoBanco = "Erro no banco de dados da escola.";
const char* const kServicoExterno = "O serviço externo não respondeu.";

bool contem(std::string_view texto, std::string_view parte) { return texto.find(parte) != std::string_view::npos; }

// The engine's texts that name its internals: where in a procedure or trigger it stopped, a
// transaction's number, the server or the file of the database.
bool nomeiaInternosDoBanco(const std::string& texto) {
  static const char* const marcas[] = {
      "At procedure '",
      "At trigger '",
      "At block line",
      "At function '",
      "At package ",
      "transaction number",
      "network request to host",
      "for file \"",
      "Can't connect to MySQL server",
      "Unknown MySQL server host",
      "Lost connection to MySQL server",
  };
  // A plain, case-sensitive search: one marker anywhere is enough.
  for (const char* m : marcas)
    if (contem(texto, m)) return true;
  return false;
}

// A school's own exception raised in a procedure or trigger ("exception N", its name, its
// message, then where it was raised), also inside the operation's own words: the text without
// the lines that say where. nullopt for any other text.
std::optional<std::string> excecaoDaEscola(const std::string& texto) {
  // The word must begin the text, a line, or follow a space, and a digit must come right after it,
  // so ordinary prose about an exception does not count.
  bool daEscola = false;  // "exception N" at the start of the text or of a line, or after a label
  for (std::size_t at = texto.find("exception "); at != std::string::npos && !daEscola;
       at = texto.find("exception ", at + 1)) {
    const bool inicio = at == 0 || texto[at - 1] == '\n' || texto[at - 1] == ' ';
    // 10 is the length of "exception " with its space, so n is where the number should start.
    const std::size_t n = at + 10;
    daEscola = inicio && n < texto.size() && texto[n] >= '0' && texto[n] <= '9';
  }
  if (!daEscola) return std::nullopt;
  // Rebuilds the text line by line with "\r\n" between lines. "exception 7\nE_NOTA\nNota
  // fechada\nAt trigger 'T'" becomes the first three lines; the number and name stay, the place
  // goes.
  std::string fora;
  for (std::size_t inicio = 0; inicio < texto.size();) {
    std::size_t fim = texto.find('\n', inicio);
    if (fim == std::string::npos) fim = texto.size();
    std::string linha = texto.substr(inicio, fim - inicio);
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    inicio = fim + 1;
    // rfind with position 0 tests just the start of the line, so "At " in the middle of a message
    // does not drop it.
    if (linha.rfind("At ", 0) == 0 || contem(linha, "transaction number")) continue;
    if (!fora.empty()) fora += "\r\n";
    fora += linha;
  }
  return fora;
}

// Where an outside service's transport text begins ("time-out with https://host:port: ..."),
// npos when the text has none.
std::size_t inicioDoTransporte(const std::string& texto) {
  static const char* const marcas[] = {"time-out with ",      "no connection to ", "TLS with ",
                                       "broken answer from ", "cannot send to ",   "not sent to "};
  // Keeps the earliest position over all markers, since everything from there on is cut.
  std::size_t primeiro = std::string::npos;
  for (const char* m : marcas) {
    for (std::size_t at = texto.find(m); at != std::string::npos; at = texto.find(m, at + 1)) {
      const std::size_t endereco = at + std::char_traits<char>::length(m);
      // A marker counts when an address follows it directly. A sentence such as "not sent to the
      // student" is therefore left whole.
      if (texto.compare(endereco, 7, "http://") == 0 || texto.compare(endereco, 8, "https://") == 0 ||
          texto.compare(endereco, 12, "(no address)") == 0) {
        primeiro = std::min(primeiro, at);
        break;
      }
    }
  }
  return primeiro;
}

// The service's words before the transport's text, as a sentence of its own.
std::string semTransporte(const std::string& texto, std::size_t inicio) {
  // Cuts the text, strips the joining punctuation and closes the sentence: "Boleto recusado:
  // time-out with ..." becomes "Boleto recusado.". When nothing precedes the transport's text, the
  // general sentence stands in.
  std::string antes = format::TrimRight(texto.substr(0, inicio));
  while (!antes.empty() && (antes.back() == ':' || antes.back() == '(' || antes.back() == '-' || antes.back() == ' '))
    antes.pop_back();
  if (antes.empty()) return kServicoExterno;
  if (antes.back() != '.' && antes.back() != '!' && antes.back() != '?') antes += '.';
  return antes;
}

// The server's folders that an answer never names.
std::vector<std::string> pastasDoServidor() {
  std::vector<std::string> pastas;
  // Adds a folder as configured and, when different, with its links resolved, because a message
  // may carry either spelling.
  auto juntar = [&](const std::filesystem::path& p) {
    if (p.empty()) return;
    std::string t = p.lexically_normal().string();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    // A lone "/" is kept out: removing it would strip the slashes from every text.
    if (t.size() > 1) pastas.push_back(t);
    std::error_code ec;
    const std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
    if (!ec && c.string() != t && c.string().size() > 1) pastas.push_back(c.string());
  };
  try {
    juntar(ext::moduleFolder());
  } catch (const std::exception&) {
  }
  // Each folder is fetched inside its own try, so one that raises does not lose the others.
  // std::function gives the three lambdas one type, which the braced list needs.
  for (const auto& pasta : {std::function<std::filesystem::path()>([] { return DocumentFolder::temp().folder(); }),
                            std::function<std::filesystem::path()>([] { return DocumentFolder::textos().folder(); }),
                            std::function<std::filesystem::path()>([] { return pastaDaHospedagem(); })}) {
    try {
      juntar(pasta());
    } catch (const std::exception&) {
      // a folder that is not configured (or not absolute) is named by no answer
    }
  }
  // The longest first, so a folder inside another is taken whole.
  std::sort(pastas.begin(), pastas.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return pastas;
}

// A path below one of the server's folders answered by its name within it; the folder alone by
// nothing of it.
std::string semPastasDoServidor(std::string texto) {
  // No slash means no folder can be in the text, and building the list is spared.
  if (!contem(texto, "/")) return texto;
  for (const std::string& pasta : pastasDoServidor()) {
    // With the folder "/srv/t8", "abrir /srv/t8/a.pdf" becomes "abrir a.pdf", while
    // "/srv/t80/a.pdf" stays whole because "0" follows the match.
    for (std::size_t at = texto.find(pasta); at != std::string::npos; at = texto.find(pasta, at)) {
      std::size_t fim = at + pasta.size();
      if (fim < texto.size() && texto[fim] != '/' && texto[fim] != '\\' && texto[fim] != ' ' && texto[fim] != '"' &&
          texto[fim] != '\'' && texto[fim] != ':' && texto[fim] != ')') {
        at = fim;  // another folder that only begins with the same text
        continue;
      }
      while (fim < texto.size() && (texto[fim] == '/' || texto[fim] == '\\')) ++fim;
      // The position is not advanced, as other text now stands there; each erase shortens the
      // string, so the loop ends.
      texto.erase(at, fim - at);
    }
  }
  return texto;
}

}  // namespace

// Raises in every case: with the request's field name where the refused parameter is in the list,
// compared without letter case, or else with the refusal as it came.
void frame::recusarNomeando(const db::ETextDoesNotFit& e, const CamposDoPedido& campos) {
  for (const auto& [parametro, campo] : campos)
    if (format::UpperCase(parametro) == format::UpperCase(e.field())) throw e.named(campo);
  throw e;
}

std::string textoQueNaoCabe(const db::ETextDoesNotFit& recusa) {
  if (recusa.reason() == db::ETextDoesNotFit::Reason::Length)
    return "O campo " + recusa.field() + " aceita até " + std::to_string(recusa.limit()) +
           (recusa.limit() == 1 ? " caractere." : " caracteres.");
  return "O campo " + recusa.field() +
         " tem um caractere que o banco da escola não aceita: " + format::VisibleCharacter(recusa.character());
}

// Starts with the same text for caller and log, then rewords whichever side the failure's kind
// calls for. The first matching test wins, so the specific kinds stand before the general ones.
// Callers compare the two texts to learn whether the answer leaves something out.
TextoDaFalha textoDaFalha(const std::exception& falha) {
  const std::string texto = falha.what();
  TextoDaFalha t{texto, texto};
  // Returned at once, so this answer does not pass through the folder removal at the end.
  if (const auto* dita = dynamic_cast<const WordedFailure*>(&falha)) {
    return {dita->answer(), dita->detail()};  // the answer is in the service's words already
  }
  if (const auto* recusado = dynamic_cast<const db::ETextDoesNotFit*>(&falha)) {
    t.resposta = textoQueNaoCabe(*recusado);
  } else if (const auto* banco = dynamic_cast<const db::EDatabaseError*>(&falha); banco && db::isLockConflict(*banco)) {
    // Tested ahead of the engine's internal texts, which a lock conflict's message may also match
    // and which would give the vaguer answer.
    t.resposta = frame::kRegistroEmUso;  // past its retries: the row is still another request's
  } else if (const auto* corpo = dynamic_cast<const rest::InvalidBody*>(&falha)) {
    // Here the log's side changes and the answer keeps the exception's own message.
    t.log = corpo->logText();
  } else if (const std::optional<std::string> daEscola =
                 nomeiaInternosDoBanco(texto) ? excecaoDaEscola(texto) : std::nullopt) {
    // The school's message reaches the user without its location lines. If internals are named but
    // no such exception is found, the next branch gives the general database sentence.
    t.resposta = *daEscola;
  } else if (nomeiaInternosDoBanco(texto) ||
             (dynamic_cast<const db::EDatabaseEngineError*>(&falha) &&
              static_cast<const db::EDatabaseEngineError&>(falha).scope() == db::ErrorScope::Connection)) {
    t.resposta = kErroDoBanco;
  } else if (dynamic_cast<const http::Error*>(&falha)) {
    t.resposta = kServicoExterno;
  } else if (const std::size_t transporte = inicioDoTransporte(texto); transporte != std::string::npos) {
    t.resposta = semTransporte(texto, transporte);
  }
  // Applied to the answer alone; the log keeps the full paths.
  t.resposta = semPastasDoServidor(std::move(t.resposta));
  return t;
}

// ---------------------------------------------------------------------------------------------
// Roads

namespace {

enum class Falha { Recusa, Outra };

// The failure answered on the envelope the road names; nullopt when it leaves for the REST
// layer (which answers 500 {"error": message}).
std::optional<rest::Result> answerFailure(Road::Envelope envelope, Road::LogLine log, frame::Module* module,
                                          Falha falha, const TextoDaFalha& texto) {
  // What the answer leaves out goes to the log on every road (the REST layer logs what it answers).
  const bool respondidaAqui = envelope != Road::Envelope::Rest500 || falha == Falha::Recusa;
  // LogLine::Message logs every time. Otherwise a line is written when the failure is answered
  // here and the log's text says more than the answer.
  if (log == Road::LogLine::Message || (respondidaAqui && texto.log != texto.resposta))
    TLog::Log().Add(texto.log, true);
  const std::string& message = texto.resposta;
  switch (envelope) {
    case Road::Envelope::Message400:
      return TJson::Json().badRequest(message);
    case Road::Envelope::Batch: {
      // Starts from what the module had already put in its batch, so totalCount and data from
      // before the failure go out beside the message. The message is also stored in the module's
      // own lote.
      frame::RespostaLote reply = module ? module->lote : frame::RespostaLote{};
      reply.errorMessage = message;
      if (module) module->lote.errorMessage = message;
      return Answer::batch(std::move(reply)).write();
    }
    case Road::Envelope::Rest500:
      // A refusal is answered as a bad request even on this road; other failures give nullopt,
      // which tells the caller to rethrow.
      if (falha == Falha::Recusa) return TJson::Json().badRequest(message);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The caught failure is answered in the road's envelope, or leaves as an exception for the REST
// layer. The module may be of another class than frame::Module; then frameModule is null and a
// mixed road counts as unguarded.
rest::Result answerOnRoad(const Road& road, rest::ServerModule& module, const std::function<Answer()>& call) {
  auto* frameModule = dynamic_cast<frame::Module*>(&module);
  // Evaluated when a failure is caught, so what counts is whether the module is guarded at that
  // moment, not when the call began. An unguarded mixed road behaves as Rest500 without a log
  // line.
  auto envelopeNow = [&] {
    if (road.mixed && !(frameModule && frameModule->guarded())) return Road::Envelope::Rest500;
    return road.envelope;
  };
  auto logNow = [&] {
    if (road.mixed && !(frameModule && frameModule->guarded())) return Road::LogLine::None;
    return road.log;
  };
  try {
    // write() runs inside the try too, so a failure while rows are being turned into the answer
    // takes the same road as one in the call.
    return call().write();
  } catch (const Refusal& e) {
    if (auto r = answerFailure(envelopeNow(), logNow(), frameModule, Falha::Recusa, textoDaFalha(e)))
      return std::move(*r);
    throw;
  } catch (const std::exception& e) {
    TextoDaFalha t = textoDaFalha(e);
    // Equal texts mean textoDaFalha found nothing to reword, so the engine's raw message would go
    // out. Failures it has already reworded, such as a row in use, keep their more useful
    // sentence.
    const bool calada =
        road.hideEngine && dynamic_cast<const db::EDatabaseEngineError*>(&e) != nullptr && t.resposta == t.log;
    // Makes the two texts differ, which is also what causes answerFailure to log the engine's
    // message when it answers here.
    if (calada) t.resposta = kErroDoBanco;
    if (auto r = answerFailure(envelopeNow(), logNow(), frameModule, Falha::Outra, t)) return std::move(*r);
    // Left for the REST layer, which answers it by the same textoDaFalha: the engine's text
    // only in the log.
    if (!calada) throw;
    // answerFailure has already logged if the road asks for Message; on the Rest500 road without
    // it nothing has been written yet, so the line is added here once.
    if (logNow() != Road::LogLine::Message) TLog::Log().Add(t.log, true);
    // A new exception replaces the caught one, since rethrowing would carry the engine's text
    // along.
    throw std::runtime_error(t.resposta);
  }
}

}  // namespace apit8
