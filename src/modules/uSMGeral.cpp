#include "modules/uSMGeral.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/format/Encoding.h"
#include "shared/Lib.h"
#include "shared/Settings.h"
#include "shared/uCrypto.h"
#include "shared/uDados.h"
#include "shared/uLog.h"
#include "shared/uPDF.h"

namespace apit8 {

namespace {

constexpr std::string_view kSecao = "TSM";
constexpr std::string_view kTabelasBusca = "BuscaTables";
constexpr std::string_view kGeradores = "Generators";
constexpr std::string_view kTabelasExcluir = "DeleteTables";

const settings::Declare kSettings{
    {.section = kSecao,
     .key = kTabelasBusca,
     .meaning = "the lookup tables that TSM Busca answers, separated by \",\" (none: every name is refused)"},
    {.section = kSecao,
     .key = kGeradores,
     .meaning = "the generators that TSM autoinc draws from, separated by \",\" (none: every name is refused)"},
    {.section = kSecao,
     .key = kTabelasExcluir,
     .meaning = "the tables whose rows TSM Excluir deletes by id, separated by \",\" (none: every name is refused)"},
};

// The entry of a deployment list that names `nome` (compared without regard to case), as the
// database reads an unquoted name: in upper case. nullopt when the list has no such entry.
std::optional<std::string> daLista(std::string_view chave, const std::string& nome) {
  const std::string procurado = format::UpperCase(format::Trim(nome));
  for (const std::string& entrada : entradasDaLista(DeploySettings::instance().read(kSecao, chave)))
    if (format::UpperCase(entrada) == procurado) return procurado;
  return std::nullopt;
}

// The elements of a posted body as the walks of this module read them: the copies of an array's
// elements (an element that is no object raises); an object's members each read as JSON text
// that is no complete value, so an object gives none; any other body raises.
void percorrer(const json::Value& body, const std::function<void(const json::Value&)>& fazer) {
  if (body.isObject()) return;
  frame::Module::percorrerRegistros(body, fazer);
}

}  // namespace

void TSMGeral::registrar(rest::ServerClass& c) {
  using T = TSMGeral;
  c.method("Teste", &T::Teste, {}, Road::Rest500);
  c.method("Busca", &T::Busca, {"Tabela"}, Road::Rest500);
  c.method("autoinc", &T::autoinc, {"generator"}, Road::Rest500);
  c.method("TesteFoto", &T::TesteFoto, {}, Road::Rest500);
  c.method("ResetRESTComponentsToDefaults", &T::ResetRESTComponentsToDefaults, {}, Road::Rest500);
  c.method("updateExcluir", &T::updateExcluir, {"JObj"}, Road::Rest500);
  c.method("updateTeste", &T::updateTeste, {"Obj"}, Road::Rest500);
  c.method("updateImpTeste", &T::updateImpTeste, {"Data"}, Road::Rest500);
}

Answer TSMGeral::Teste() { return Answer::result({"RETORNO"}, {"Ok!"}); }

Answer TSMGeral::Busca(std::string Tabela) {
  const std::optional<std::string> tabela = daLista(kTabelasBusca, Tabela);
  if (!tabela) throw Refusal("Tabela não disponível para consulta: \"" + Tabela + "\"");
  form.qryTemId.open({{"RELACAO", *tabela}});
  const bool temId = form.qryTemId.field(0).asInteger() > 0;
  form.qryTemId.close();
  db::Query& q = form.qryAux;
  q.close();
  q.setSQL(forms::buscaSql(db::quotedIdentifier(*tabela), temId ? "id" : "codigo"));
  return Answer::rows(q);
}

Answer TSMGeral::autoinc(std::string generator) {
  const std::optional<std::string> gerador = daLista(kGeradores, generator);
  if (!gerador) throw Refusal("Gerador não disponível: \"" + generator + "\"");
  return Answer::result({"Id"}, {std::to_string(Conexao.generatorValue(*gerador))});
}

Answer TSMGeral::TesteFoto() {
  const std::string pasta = format::Trim(TDados::Dados().Path());
  // Without a data folder there is no test document.
  const std::string documento =
      pasta.empty() ? std::string()
                    : TDados::Dados().saveToBase64((std::filesystem::path(pasta) / "Teste.pdf").string());
  json::Value o = json::Value::object();
  o.add("DOCUMENTO", documento);
  json::Value lista = json::Value::array();
  lista.push(std::move(o));
  return Answer::list(std::move(lista));
}

Answer TSMGeral::ResetRESTComponentsToDefaults() { return Answer::ok(); }

Answer TSMGeral::updateExcluir(json::Value JObj) {
  std::optional<Answer> resposta;
  percorrer(JObj, [&](const json::Value& jsonObj) {
    try {
      const std::string nome = chave(jsonObj, "TABELA");
      const std::string id = chave(jsonObj, "ID");
      const std::optional<std::string> tabela = daLista(kTabelasExcluir, nome);
      if (!tabela) throw std::invalid_argument("Tabela não permitida para exclusão: \"" + nome + "\"");
      db::Query& q = form.qryTemp;
      q.close();
      q.setSQL(forms::excluirSql(db::quotedIdentifier(*tabela)));
      // The database would refuse a text that is no number only in its own words.
      if (!frame::numeroOuNulo("ID", id)) throw BodyShapeError("O campo ID deve ser um número.");
      q.execSQL({{"ID", id}});
      resposta = Answer::result({"ID"}, {id});
    } catch (const std::exception& e) {
      TLog::Log().Add("updateExcluir: " + std::string(e.what()), true);
      resposta = Answer::result({"ERROR"}, {textoDaFalha(e).resposta});
    }
  });
  return resposta ? std::move(*resposta) : Answer::ok();
}

Answer TSMGeral::updateTeste(json::Value Obj) {
  try {
    percorrer(Obj, [&](const json::Value& jsonObj) {
      TLog::Log().Add("idProduto:" + chave(jsonObj, "IDPRODUTO") + "-" + "Quantidade:" + chave(jsonObj, "QUANTIDADE"),
                      true);
    });
  } catch (const std::exception& e) {
    return Answer::result({"ERROR"}, {textoDaFalha(e).resposta});
  }
  return Answer::result({"RETORNO"}, {"S"});
}

Answer TSMGeral::updateImpTeste(json::Value) {
  report::Report frp = forms::frpTeste();
  std::unique_ptr<std::stringstream> pdf = TPDF::PDF().getStream(frp);
  json::Value objeto = json::Value::object();
  objeto.add("RETORNO", TCrypto::Crypto().ConvertToBase64(*pdf));
  return Answer::okRequest(std::move(objeto));
}

}  // namespace apit8
