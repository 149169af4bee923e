#include "shared/uJson.h"

#include <stdexcept>

#include "platform/format/Encoding.h"
#include "platform/rest/CallContext.h"
#include "platform/rest/Dispatcher.h"

namespace apit8 {

namespace {

void answer(int status, const std::string* contentType, std::string content) {
  auto& md = rest::invocationMetadata();
  md.ResponseCode = status;
  if (contentType) md.ResponseContentType = *contentType;
  md.ResponseContent = std::move(content);
}

const std::string kJson = rest::kJsonContentType;

json::Value rowObject(db::DataSet& ds, bool upper) {
  json::Value o = json::Value::object();
  for (std::size_t i = 0; i < ds.fieldCount(); ++i) {
    const db::Field& f = ds.field(i);
    std::string text = f.asString();
    o.add(f.name(), upper ? format::UpperCase(text) : text);
  }
  return o;
}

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

std::string TJson::jsonToResult(const std::vector<std::string>& AParams,
                                const std::vector<std::string>& AValues) {
  if (AParams.size() != AValues.size())
    throw std::invalid_argument("jsonToResult: names and values differ in number");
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
  json::Value arr = json::Value::array();
  AdataSet.first();
  while (!AdataSet.eof()) {
    arr.push(rowObject(AdataSet, false));
    AdataSet.next();
  }
  return json::writeEscaped(arr);
}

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
