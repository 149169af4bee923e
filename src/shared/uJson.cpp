#include "shared/uJson.h"

#include <functional>
#include <stdexcept>

#include "platform/format/Encoding.h"
#include "platform/rest/CallContext.h"
#include "platform/rest/Dispatcher.h"
#include "shared/Frame.h"
#include "shared/Lib.h"
#include "shared/Relogio.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uEmail.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {
const settings::Declare kSettings{
    {.section = "SupportMail",
     .key = "Host",
     .meaning =
         "the SMTP server of the notices to support, the password recovery and the renewal receipts (none: no mail)"},
    {.section = "SupportMail", .key = "User", .meaning = "the account on that SMTP server"},
    {.section = "SupportMail", .key = "Password", .secret = true, .meaning = "the password of that account"},
    {.section = "SupportMail",
     .key = "From",
     .meaning = "the sender of the mails to support, of the password recovery and of the renewal receipts"},
    {.section = "SupportMail", .key = "To", .meaning = "where the notices of failed queries go (none: no notice)"},
};
}  // namespace

namespace {

void answer(int status, const std::string* contentType, std::string content) {
  auto& md = rest::invocationMetadata();
  md.ResponseCode = status;
  if (contentType) md.ResponseContentType = *contentType;
  md.ResponseContent = std::move(content);
}

const std::string kJson = rest::kJsonContentType;

// The support notice of a failure: mailed synchronously; a notice that cannot be sent changes
// nothing for the caller.
void enviarAvisoSuporte(const std::string& texto);

json::Value rowObject(db::DataSet& ds, bool upper) {
  json::Value o = json::Value::object();
  for (std::size_t i = 0; i < ds.fieldCount(); ++i) {
    const db::Field& f = ds.field(i);
    std::string text = f.asString();
    o.add(f.name(), upper ? format::UpperCase(text) : text);
  }
  return o;
}

// The escaped text of an array of rows, one object a row with every field by its name and its
// text, written as the rows come: a whole table's answer is never held as a tree beside its text.
// With no row the text is empty.
class RowsText final : public db::RowStream {
 public:
  void columns(const std::vector<db::Field>& fields) override {
    text_.clear();
    rows_ = 0;
    keys_.clear();
    for (const db::Field& f : fields) {
      std::string key;
      json::appendQuoted(key, f.name(), json::Escaping::Ascii);
      key += ':';
      keys_.push_back(std::move(key));
    }
  }
  void row(std::vector<db::Field>& fields) override {
    startRow();
    for (std::size_t i = 0; i < fields.size() && i < keys_.size(); ++i) value(i, fields[i].asString());
    text_ += '}';
  }
  // The dataset's current row (its fields named as columns() was told).
  void row(const db::DataSet& ds) {
    startRow();
    for (std::size_t i = 0; i < ds.fieldCount() && i < keys_.size(); ++i) value(i, ds.field(i).asString());
    text_ += '}';
  }
  std::size_t count() const { return rows_; }
  std::string text() && {
    if (rows_ > 0) text_ += ']';
    return std::move(text_);
  }

 private:
  void startRow() { text_ += rows_++ == 0 ? "[{" : ",{"; }
  void value(std::size_t i, const std::string& text) {
    if (i > 0) text_ += ',';
    text_ += keys_[i];
    json::appendQuoted(text_, text, json::Escaping::Ascii);
  }

  std::vector<std::string> keys_;
  std::string text_;
  std::size_t rows_ = 0;
};

std::string replaceCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\\r\\n";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

TJson::TJson() { throw std::runtime_error("Para obter uma instância de TJson utilize TJson.Json!"); }

TJson& TJson::Json() {
  static TJson instance{Token{}};
  return instance;
}

std::string TJson::Erro() const { return rest::CallContext::current().Erro; }
void TJson::setErro(std::string value) { rest::CallContext::current().Erro = std::move(value); }
json::Value& TJson::JsonArr() { return rest::CallContext::current().JsonArr; }
void TJson::setJsonArr(json::Value array) {
  if (!array.isArray()) throw std::invalid_argument("JsonArr must be a JSON array");
  rest::CallContext::current().JsonArr = std::move(array);
}

std::string TJson::Ok(const json::Value* objeto) {
  answer(200, &kJson, objeto ? json::writeEscaped(*objeto) : std::string());
  return {};
}

std::string TJson::OkRequest(const json::Value* objeto) {
  json::Value arr = json::Value::array();
  if (objeto) {
    arr.push(*objeto);
  } else {
    json::Value ok = json::Value::object();
    ok.add("Message", "Ok");
    arr.push(std::move(ok));
  }
  answer(200, &kJson, json::writeEscaped(arr));
  return {};
}

std::string TJson::jsonToResult(const std::vector<std::string>& AParams, const std::vector<std::string>& AValues) {
  if (AParams.size() != AValues.size()) throw std::invalid_argument("jsonToResult: names and values differ in number");
  json::Value o = json::Value::object();
  for (std::size_t i = 0; i < AParams.size(); ++i) o.add(AParams[i], AValues[i]);
  json::Value arr = json::Value::array();
  arr.push(std::move(o));
  answer(200, &kJson, json::writeEscaped(arr));
  return {};
}

std::string TJson::listaToString(json::Value Alista) {
  answer(200, &kJson, json::writeEscaped(Alista));
  return {};
}

std::string TJson::badRequest(const std::string& Amessage) {
  json::Value o = json::Value::object();
  o.add("message", replaceCrLf(Amessage));
  answer(400, &kJson, json::writePlain(o));
  rest::invocationMetadata().ResponseMessage = Amessage;
  return {};
}

std::string TJson::NotFound() {
  answer(404, nullptr, std::string());
  return {};
}

std::string TJson::dataSetToJobj(db::DataSet& aDataSet) {
  if (!aDataSet.active() || aDataSet.eof()) {
    answer(404, nullptr, std::string());
    return {};
  }
  answer(200, nullptr, json::writeEscaped(rowObject(aDataSet, true)));
  return {};
}

std::string TJson::JsonToString(db::DataSet& AdataSet) {
  if (!AdataSet.active() || AdataSet.eof()) return {};
  RowsText rows;
  std::vector<db::Field> fields;
  for (std::size_t i = 0; i < AdataSet.fieldCount(); ++i)
    fields.emplace_back(AdataSet.field(i).name(), db::FieldType::VarChar);
  rows.columns(fields);
  for (AdataSet.first(); !AdataSet.eof(); AdataSet.next()) rows.row(AdataSet);
  return std::move(rows).text();
}

json::Value TJson::rowToJson(db::DataSet& ADataSet) { return rowObject(ADataSet, false); }

json::Value TJson::ObjToJson(db::DataSet& pDataSet) {
  json::Value o = json::Value::object();
  if (!pDataSet.active()) return o;
  for (std::size_t i = 0; i < pDataSet.fieldCount(); ++i) {
    const db::Field& f = pDataSet.field(i);
    if (f.type() == db::FieldType::Integer)
      o.add(f.name(), f.isNull() ? json::Value() : json::Value(static_cast<std::int64_t>(f.asInteger())));
    else
      o.add(f.name(), f.asString());
  }
  return o;
}

std::optional<json::Value> TJson::DataSetToJsonTxt(db::DataSet& pDataSet) {
  if (!pDataSet.active() || pDataSet.eof()) return std::nullopt;
  json::Value arr = json::Value::array();
  pDataSet.first();
  while (!pDataSet.eof()) {
    arr.push(ObjToJson(pDataSet));
    pDataSet.next();
  }
  return arr;
}

void TJson::dataSetToJsonArray(db::DataSet& AdataSet) { JsonArr().push(ObjToJson(AdataSet)); }

std::string TJson::objToString(json::Value AJsonObject) {
  json::Value arr = json::Value::array();
  arr.push(std::move(AJsonObject));
  return json::writePlain(arr);
}

json::Value TJson::JsonResult(const std::string& S) {
  json::Value o = json::Value::object();
  o.add("result", S);
  json::Value arr = json::Value::array();
  arr.push(std::move(o));
  return arr;
}

std::string TJson::ResultToString(const std::string& AValor) { return json::writePlain(JsonResult(AValor)); }

}  // namespace apit8

// ---------------------------------------------------------------------------------------------
// The shared query and stored-procedure runner.

namespace apit8 {

namespace {

long long wholeNumber(const std::string& text) {
  try {
    return format::StrToInt(text);
  } catch (const format::EConvertError&) {
    throw db::EDatabaseError("'" + text + "' is not a valid integer value");
  }
}

bool isIntegerParam(const db::Param& p) { return p.type() == db::ParamType::Integer; }

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A table name written by the calling code: a plain identifier, never anything else.
void checkTableName(const std::string& name) {
  bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name)
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$');
  if (!ok) throw std::invalid_argument("not a table name: " + name);
}

const std::vector<json::Value>& elementsOf(const json::Value& Obj) {
  if (!Obj.isArray()) throw std::invalid_argument("Tipo inválido: o corpo não é uma lista JSON");
  return Obj.items();
}

}  // namespace

void TJson::bindValues(db::Query& q, const std::vector<std::string>& AParams, const std::vector<std::string>& AValues,
                       bool typed) {
  if (AParams.size() != AValues.size()) throw std::invalid_argument("parameter names and values differ in number");
  for (std::size_t i = 0; i < AParams.size(); ++i) {
    std::string trimmed = format::Trim(AValues[i]);
    if (trimmed.empty()) continue;  // stays NULL; the name is not even looked up
    db::Param& p = q.paramByName(AParams[i]);
    if (typed && isIntegerParam(p))
      p.setInteger(wholeNumber(trimmed));
    else
      p.setString(typed ? trimmed : AValues[i]);
  }
}

std::string TJson::dataSetToString(db::Query& ADataSet, const std::vector<std::string>& AParams,
                                   const std::vector<std::string>& AValues) {
  db::Connection* connection = ADataSet.connection();
  try {
    if (connection) connection->close();
    ADataSet.close();
    ADataSet.params().clearValues();
    bindValues(ADataSet, AParams, AValues, true);
    // The rows go into the answer's text as they are read.
    RowsText rows;
    ADataSet.stream(rows);
    if (rows.count() == 0) {
      answer(404, nullptr, std::string());
    } else {
      answer(200, nullptr, std::move(rows).text());
    }
  } catch (const std::exception& e) {
    answer(400, nullptr, queryFailure(ADataSet.name(), e));
  }
  if (connection) connection->close();
  return {};
}

std::string TJson::queryFailure(const std::string& queryName, const std::exception& failure) {
  const TextoDaFalha t = textoDaFalha(failure);
  const std::string onde = " [" + queryName + "]";
  std::string body = errorToString(t.resposta + onde, t.log + onde);
  TLog::Log().Add(queryName + ": " + t.log, true);
  return body;
}

std::string TJson::getDataSet(db::Query& ADataSet, const std::vector<std::string>& AParams,
                              const std::vector<std::string>& AValues) {
  std::string result;
  try {
    ADataSet.close();
    ADataSet.params().clearValues();
    bindValues(ADataSet, AParams, AValues, false);
    RowsText rows;
    ADataSet.stream(rows);
    result = std::move(rows).text();
  } catch (const std::exception& e) {
    result = queryFailure(ADataSet.name(), e);
  }
  if (ADataSet.connection()) ADataSet.connection()->close();
  return result;
}

std::string TJson::errorToString(const std::string& Aerro) { return errorToString(Aerro, Aerro); }

std::string TJson::errorToString(const std::string& Aerro, const std::string& detalhe) {
  json::Value o = json::Value::object();
  if (!Aerro.empty() && Aerro[0] == '*') {
    o.add("error", Aerro.substr(1));
  } else {
    enviarAvisoSuporte(detalhe);
    o.add("error", Aerro);
  }
  return objToString(std::move(o));
}

namespace {

enum class NameCase { Upper, Lower };

// Runs the procedure once per element of the posted array. For each input parameter, `bind`
// gets the parameter, the element's member named as the parameter in the given case (nullptr
// when absent), and that name, which stays in `field` for the failure message.
void runPerElement(db::StoredProc& sp, const json::Value& Obj, NameCase nameCase, std::string& field,
                   const std::function<void(db::Param&, const json::Value*, const std::string&)>& bind) {
  for (const json::Value& element : elementsOf(Obj)) {
    if (!element.isObject()) throw std::invalid_argument("Tipo inválido: o elemento não é um objeto JSON");
    sp.prepare();
    for (db::Param& p : sp.params()) {
      if (p.direction() == db::ParamDirection::Output) continue;
      field = nameCase == NameCase::Upper ? upper(p.name()) : lower(p.name());
      bind(p, element.find(field), field);
    }
    sp.execProc();
  }
}

}  // namespace

bool TJson::acceptProcedure(db::StoredProc& AFDStoredProc, const json::Value& Obj, int Aid) {
  std::string field;
  try {
    runPerElement(AFDStoredProc, Obj, NameCase::Upper, field,
                  [Aid](db::Param& p, const json::Value* member, const std::string& name) {
                    // A key the record lacks is NULL, never what the record before it gave.
                    if (!member) {
                      p.clear();
                      return;
                    }
                    std::string value = member->asText();
                    if (format::Trim(value).empty())
                      p.clear();
                    else if (name == "ID" && value == "-1" && Aid != -1)
                      p.setInteger(Aid);
                    else if (isIntegerParam(p))
                      p.setInteger(wholeNumber(format::Trim(value)));
                    else
                      p.setString(value);
                  });
  } catch (const std::exception& e) {
    setErro(e.what());
    TLog::Log().Add(AFDStoredProc.name() + ": " + e.what() + " campo: " + field, true);
    return false;
  }
  return true;
}

std::string TJson::acceptDataSet(db::StoredProc& AFDStoredProc, const json::Value& Obj) {
  std::string field;
  try {
    runPerElement(AFDStoredProc, Obj, NameCase::Lower, field,
                  [](db::Param& p, const json::Value* member, const std::string& name) {
                    if (!member) {
                      if (isIntegerParam(p))
                        p.setInteger(-1);
                      else
                        p.setString("");
                      return;
                    }
                    std::string value = member->asText();
                    std::string trimmed = format::Trim(value);
                    if (name == "id") {
                      if (trimmed.empty() || value == "-1")
                        p.clear();
                      else
                        p.setInteger(wholeNumber(trimmed));
                    } else if (member->isNull() || value == "null" || trimmed.empty() || value == "-1") {
                      p.clear();
                    } else {
                      p.setString(value);
                    }
                  });
    if (auto* c = AFDStoredProc.connection(); c && c->inTransaction()) c->CommitRetaining();
  } catch (const std::exception& e) {
    const TextoDaFalha t = textoDaFalha(e);
    TLog::Log().Add(AFDStoredProc.name() + ": " + t.log + " campo: " + field, true);
    return errorToString(t.resposta + " campo: " + field, t.log + " campo: " + field);
  }
  return ResultToString("S");
}

std::string TJson::cancelDataSet(db::Connection& AConexao, const std::string& ATabela, std::int64_t AKey) {
  try {
    checkTableName(ATabela);
    db::Query q("qryCancel", &AConexao, "delete from " + ATabela + " where id = :id", {{"id", db::ParamType::BigInt}});
    q.paramByName("id").setInteger(AKey);
    q.execSQL();
    if (AConexao.inTransaction()) AConexao.CommitRetaining();
  } catch (const std::exception& e) {
    const TextoDaFalha t = textoDaFalha(e);
    TLog::Log().Add(ATabela + ": " + t.log, true);
    return errorToString(t.resposta, t.log);
  }
  return ResultToString("S");
}

std::string TJson::traduzirErro(const std::string& message) const {
  struct Row {
    const char* found;
    const char* text;
    bool inUpper;
  };
  static const Row rows[] = {
      {"FOREIGN KEY REFERENCES ARE PRESENT FOR THE RECORD",
       "*Este  registro não  pode  ser  excluído, pois exitem outros que dependem dele.", true},
      {"FOREIGN KEY REFERENCE TARGET DOES NOT EXIST", "*Referência de chave estrangeira não existe!", true},
      {"UNIQUE KEY", "*Registro já existente.", false},
      {"EXCUSOINTERNO", "*Operação inválida!\r\rO código é de uso interno do sistema.", false},
      {"EXCFALTA", "*Falta não pode ser maior que 999.", false},
      {"EXCNOTA", "*Nota inválida.", false},
      {"EXCDIGITANOTA", "*Digitação bloqueda.", false},
      // The driver's prefix "[FireDAC][Phys][FB]" is not part of our messages.
      {"file  is not a valid database", "*Banco de dados não encontrado.", false},
      {"I/O error for file", "*Banco de dados não encontrado.", false},
  };
  std::string upperMessage = format::UpperCase(message);
  std::string translated;
  for (const auto& r : rows) {
    const std::string& haystack = r.inUpper ? upperMessage : message;
    if (haystack.find(r.found) != std::string::npos) translated = r.text;
  }
  static const std::string kValidation = "validation error for column";
  if (auto at = message.find(kValidation); at != std::string::npos) {
    std::string m = message;
    m.replace(at, kValidation.size(), "erro de validação para coluna");
    if (auto v = m.find("value"); v != std::string::npos) m.replace(v, 5, "valor");
    translated = "*" + m;
  }
  return "erro: " + (translated.empty() ? message : translated);
}

json::Value TJson::ErroJsonTxt(const std::string& AErro) { return JsonResult(traduzirErro(AErro)); }

}  // namespace apit8

// ---------------------------------------------------------------------------------------------
// The support notice.

namespace apit8 {
namespace {

// Without a host or a recipient no notice is sent (the failure is still answered and logged).
void enviarAvisoSuporte(const std::string& texto) {
  const ContaDeSuporte conta = contaDeSuporte();
  if (conta.host.empty() || conta.to.empty()) return;
  try {
    TEmail mail(conta.user, conta.password, conta.host, TSmtpSecurity::StartTls, "NUR");
    std::vector<std::string> body = {
        "<html>",
        "<font face=\"courier new\">",
        "Data/Hora: " + format::DateTimeToStr(relogio::agora()),
        "Erro.....: " + htmlEscape(textoDeLinha(texto)),  // one line, bounded, card digits masked
        "</font>",
        "</html>",
    };
    mail.Enviar(conta.from, conta.to, "NUR-Erro: cliente []", body);
  } catch (const std::exception& e) {
    // A notice that cannot be sent changes nothing for the caller.
    TLog::Log().Add("Aviso ao suporte não enviado: " + std::string(e.what()), true);
  }
}

}  // namespace

ContaDeSuporte contaDeSuporte() {
  auto& s = DeploySettings::instance();
  return {s.read("SupportMail", "Host"), s.read("SupportMail", "User"), s.read("SupportMail", "Password"),
          s.read("SupportMail", "From"), s.read("SupportMail", "To")};
}

}  // namespace apit8
