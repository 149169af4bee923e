// TsmProfessorSincronizacao: the web ids of the app's local copies. The app names the table and
// the key column; only a user table with the columns idWeb and dtWeb is taken, and only a column
// that the catalogue shows in it. Statements are written from the catalogue's names, quoted;
// every value is a parameter.
#include "apps/usmProfessorSincronizacao.h"

#include <optional>
#include <vector>

#include "platform/db/Catalog.h"
#include "platform/format/Encoding.h"
#include "shared/uLog.h"

namespace apit8 {

void TsmProfessorSincronizacao::registrar(rest::ServerClass& c) {
  using T = TsmProfessorSincronizacao;
  c.method("updateUpdDbLocal", &T::updateUpdDbLocal, {"Data"}, Road::Batch.checkedFirst().logged());
  c.method("updateUpdDbLocal2", &T::updateUpdDbLocal2, {"Data"}, Road::Rest500);
  c.method("updateDelete", &T::updateDelete, {"Data"}, Road::Batch);
}

namespace {

using db::catalogName;
using db::quotedIdentifier;
using frame::campo;

// A name from a request as a refusal quotes it: control characters would split the log's lines.
std::string comoRecebido(const std::string& nome) {
  std::string out;
  for (unsigned char ch : nome) out += ch < 32 || ch == 127 ? '?' : static_cast<char>(ch);
  return out;
}

}  // namespace

const std::vector<TsmProfessorSincronizacao::LinhaDoCatalogo>& TsmProfessorSincronizacao::catalogo() {
  if (catalogo_) return *catalogo_;
  std::vector<LinhaDoCatalogo> linhas;
  db::Query& q = form.qryTabelasSincronizadas;
  q.open({});
  for (q.first(); !q.eof(); q.next())
    linhas.push_back({campo(q, "TABELA"), campo(q, "IDWEB"), campo(q, "DTWEB"), campo(q, "COLUNA")});
  q.close();
  return catalogo_.emplace(std::move(linhas));
}

TsmProfessorSincronizacao::TabelaSincronizada TsmProfessorSincronizacao::tabelaSincronizada(const std::string& nome) {
  const std::string recusa =
      "Tabela não permitida: \"" + comoRecebido(nome) + "\" (a tabela deve ter as colunas idWeb e dtWeb)";
  const std::vector<LinhaDoCatalogo>& linhas = catalogo();
  std::vector<std::string> tabelas;
  for (const LinhaDoCatalogo& l : linhas)
    if (tabelas.empty() || tabelas.back() != l.tabela) tabelas.push_back(l.tabela);

  const std::optional<std::string> tabela = catalogName(nome, tabelas);
  if (!tabela) throw Refusal(recusa);
  // A table may spell the two columns more than once in different letter cases.
  std::vector<std::string> idWeb, dtWeb;
  for (const LinhaDoCatalogo& l : linhas)
    if (l.tabela == *tabela) {
      idWeb.push_back(l.idWeb);
      dtWeb.push_back(l.dtWeb);
    }
  const std::optional<std::string> colunaId = catalogName("IDWEB", idWeb);
  const std::optional<std::string> colunaDt = catalogName("DTWEB", dtWeb);
  if (!colunaId || !colunaDt) throw Refusal(recusa);
  return {*tabela, *colunaId, *colunaDt};
}

std::string TsmProfessorSincronizacao::campoDaTabela(const TabelaSincronizada& t, const std::string& nome) {
  std::vector<std::string> campos;
  for (const LinhaDoCatalogo& l : catalogo())
    if (l.tabela == t.tabela) campos.push_back(l.coluna);
  const std::optional<std::string> coluna = catalogName(nome, campos);
  if (!coluna) throw Refusal("Coluna não permitida: \"" + comoRecebido(nome) + "\" não é coluna da tabela " + t.tabela);
  return *coluna;
}

void TsmProfessorSincronizacao::gravarIdWeb(const json::Value& registro) {
  const std::string tabela = chave(registro, "table");
  const std::string idweb = chave(registro, "idweb");
  const std::string field = chave(registro, "field");
  const std::string id = chave(registro, "id");
  const TabelaSincronizada t = tabelaSincronizada(tabela);
  const std::string coluna = campoDaTabela(t, field);

  db::Query& q = form.QryUpdDbLocal;
  q.setSQL("update " + quotedIdentifier(t.tabela) + " set " + quotedIdentifier(t.idWeb) + " = :idweb, " +
           quotedIdentifier(t.dtWeb) + " = current_timestamp where " + quotedIdentifier(coluna) + " = :id");
  q.execSQL({{"idweb", idweb}, {"id", id}});  // Conexao commits the statement by itself
}

Answer TsmProfessorSincronizacao::updateUpdDbLocal(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);  // a body of another kind is the REST layer's
  guard();
  gravarIdWeb(corpo);
  return Answer::batch(std::move(lote));
}

Answer TsmProfessorSincronizacao::updateUpdDbLocal2(json::Value Data) {
  // Every record is tried; the answer tells every failure, in array order, one per line. An
  // element that is not an object ends the walk (the REST layer's answer) after what the records
  // before it stored.
  std::string& falhas = lote.errorMessage;  // answered with status 200
  percorrerRegistros(Data, [&](const json::Value& registro) {
    try {
      gravarIdWeb(registro);
    } catch (const std::exception& e) {
      TLog::Log().Add(e.what(), true);
      if (!falhas.empty()) falhas += "\n";
      falhas += e.what();
    }
  });
  return Answer::batch(std::move(lote));
}

Answer TsmProfessorSincronizacao::updateDelete(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::string tabela = chave(corpo, "tabela");
  const std::string campoChave = chave(corpo, "campo");
  const std::string valor = chave(corpo, "valor");
  const TabelaSincronizada t = tabelaSincronizada(tabela);
  const std::string onde = " where " + quotedIdentifier(campoDaTabela(t, campoChave)) + " = :valor";

  db::Query& ids = form.QryWebIds;
  ids.setSQL("select " + quotedIdentifier(t.idWeb) + " as idweb from " + quotedIdentifier(t.tabela) + onde);
  ids.open({{"valor", valor}});
  ids.first();
  const db::Field* idWeb = ids.eof() ? nullptr : &ids.fieldByName("IDWEB");
  json::Value data = json::Value::object();
  data.add("id", !idWeb || idWeb->isNull() ? std::string("0") : std::to_string(idWeb->asInteger()));
  lote.totalCount = static_cast<long long>(ids.recordCount());
  lote.data = std::move(data);

  db::Query& q = form.QryDelete;
  if (const std::optional<std::string> campoexc = chaveOpcional(corpo, "campoexc")) {
    q.setSQL("update " + quotedIdentifier(t.tabela) + " set " + quotedIdentifier(campoDaTabela(t, *campoexc)) +
             " = 'E', " + quotedIdentifier(t.dtWeb) + " = current_timestamp" + onde);
  } else {
    q.setSQL("delete from " + quotedIdentifier(t.tabela) + onde);
  }
  q.execSQL({{"valor", valor}});
  return Answer::batch(std::move(lote));
}

}  // namespace apit8
