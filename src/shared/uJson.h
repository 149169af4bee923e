// The answer writer of the server modules: writes the running call's response metadata in the
// service's fixed JSON shapes, and turns datasets into JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/json/Json.h"

namespace apit8 {

class TJson {
 public:
  // Never builds an object: raises "Para obter uma instância de TJson utilize TJson.Json!".
  TJson();
  static TJson& Json();

  // Per-call values (kept in the running call's context).
  std::string Erro() const;
  void setErro(std::string value);
  json::Value& JsonArr();
  void setJsonArr(json::Value array);

  // Answers: each writes the call's metadata and returns "" for the operation to return.
  std::string Ok(const json::Value* objeto);
  std::string OkRequest(const json::Value* objeto);
  std::string jsonToResult(const std::vector<std::string>& AParams,
                           const std::vector<std::string>& AValues);
  std::string listaToString(json::Value Alista);
  std::string badRequest(const std::string& Amessage);
  std::string NotFound();
  std::string dataSetToJobj(db::DataSet& aDataSet);

  // Rows (no metadata written).
  std::string JsonToString(db::DataSet& AdataSet);
  json::Value ObjToJson(db::DataSet& pDataSet);
  std::optional<json::Value> DataSetToJsonTxt(db::DataSet& pDataSet);
  void dataSetToJsonArray(db::DataSet& AdataSet);
  std::string objToString(json::Value AJsonObject);
  json::Value JsonResult(const std::string& S);
  std::string ResultToString(const std::string& AValor);

 private:
  struct Token {};
  explicit TJson(Token) {}
};

}  // namespace apit8
