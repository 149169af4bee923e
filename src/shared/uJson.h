// The answer writer of the server modules: writes the running call's response metadata in the
// service's fixed JSON shapes, and turns datasets into JSON.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/DataSet.h"
#include "platform/db/Query.h"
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
  std::string jsonToResult(const std::vector<std::string>& AParams, const std::vector<std::string>& AValues);
  std::string listaToString(json::Value Alista);
  std::string badRequest(const std::string& Amessage);
  std::string NotFound();
  std::string dataSetToJobj(db::DataSet& aDataSet);

  // Rows (no metadata written).
  std::string JsonToString(db::DataSet& AdataSet);
  // The current row as JsonToString writes each: every field by its name, as text.
  json::Value rowToJson(db::DataSet& ADataSet);
  json::Value ObjToJson(db::DataSet& pDataSet);
  std::optional<json::Value> DataSetToJsonTxt(db::DataSet& pDataSet);
  void dataSetToJsonArray(db::DataSet& AdataSet);
  std::string objToString(json::Value AJsonObject);
  json::Value JsonResult(const std::string& S);
  std::string ResultToString(const std::string& AValor);

  // The shared query runner: binds the values to the named parameters (a blank value leaves its
  // parameter NULL; an integer parameter gets a whole number), runs the query and answers 200
  // with its rows, 404 without rows, 400 with the error envelope (logged, support notice).
  std::string dataSetToString(db::Query& ADataSet, const std::vector<std::string>& AParams,
                              const std::vector<std::string>& AValues);
  // The runner's failure of a query: logged, and the error envelope it answers with status 400
  // (also mailed to support).
  std::string queryFailure(const std::string& queryName, const std::exception& failure);
  // The rows text (or the error envelope text), writing no metadata.
  std::string getDataSet(db::Query& ADataSet, const std::vector<std::string>& AParams,
                         const std::vector<std::string>& AValues);
  // [{"error": text}]; a text that does not begin with "*" is also mailed to support.
  std::string errorToString(const std::string& Aerro);
  // The same, answering Aerro and mailing `detalhe` (the failure's full text).
  std::string errorToString(const std::string& Aerro, const std::string& detalhe);
  // Runs the procedure once per element of the posted array, members named as the parameters in
  // upper case; "ID" = "-1" takes Aid (when it is not -1). False at the first failure (see Erro).
  bool acceptProcedure(db::StoredProc& AFDStoredProc, const json::Value& Obj, int Aid);
  // The same with lower-case member names and the missing-member rules; commits retaining.
  std::string acceptDataSet(db::StoredProc& AFDStoredProc, const json::Value& Obj);
  // Deletes the row of id AKey from a table the calling code names (never a request value).
  std::string cancelDataSet(db::Connection& AConexao, const std::string& ATabela, std::int64_t AKey);
  // [{"result": the database message in the user's words, "erro: " first}].
  json::Value ErroJsonTxt(const std::string& AErro);

 private:
  struct Token {};
  explicit TJson(Token) {}
  std::string traduzirErro(const std::string& message) const;
  void bindValues(db::Query& q, const std::vector<std::string>& AParams, const std::vector<std::string>& AValues,
                  bool typed);
};

// The support mailbox's account, deploy.ini [SupportMail]: the notices of failed queries go
// through it to `to`; the password recovery and the renewal receipts share it. No host: no mail.
struct ContaDeSuporte {
  std::string host, user, password, from, to;
};
ContaDeSuporte contaDeSuporte();

}  // namespace apit8
