// TsmProfessor: the web ids of the app's local copies. The app stores the web id of its copy on
// the school's row, and deletes (or marks deleted) a row while learning which web id it had.
// The app names the table and the key column; only a user table with the columns idWeb and
// dtWeb is taken, and only a column that the catalogue shows in it. Statements are written from
// the catalogue's names, quoted; every value is a parameter.
#include <stdexcept>
#include <vector>

#include "apps/usmProfessor.h"
#include "platform/format/Encoding.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

void TsmProfessor::registerSincronizacao(rest::ServerClass& c) {
  c.method("updateUpdDbLocal", &TsmProfessor::updateUpdDbLocal, {"Data"});
  c.method("updateUpdDbLocal2", &TsmProfessor::updateUpdDbLocal2, {"Data"});
  c.method("updateDelete", &TsmProfessor::updateDelete, {"Data"});
}

namespace {

// Catalogue names are written as quoted identifiers.
std::string identificador(const std::string& nome) { return db::quotedIdentifier(nome); }

// A name from a request as a refusal quotes it: control characters would split the log's lines.
std::string comoRecebido(const std::string& nome) {
  std::string out;
  for (unsigned char ch : nome) out += ch < 32 || ch == 127 ? '?' : static_cast<char>(ch);
  return out;
}

// The catalogue's spelling of `pedido` among `nomes`: the name written exactly so, else the one
// name that differs from it in letter case only. nullopt when there is none, or more than one.
std::optional<std::string> nomeDoCatalogo(const std::string& pedido, const std::vector<std::string>& nomes) {
  for (const std::string& n : nomes)
    if (n == pedido) return n;
  const std::string alvo = format::UpperCase(pedido);
  std::optional<std::string> achado;
  for (const std::string& n : nomes) {
    if (format::UpperCase(n) != alvo) continue;
    if (achado && *achado != n) return std::nullopt;
    achado = n;
  }
  return achado;
}

std::string campo(db::DataSet& ds, std::string_view nome) { return ds.fieldByName(nome).asString(); }

}  // namespace

TsmProfessor::TabelaSincronizada TsmProfessor::tabelaSincronizada(const std::string& nome) {
  const std::string recusa = "Tabela não permitida: \"" + comoRecebido(nome) +
                             "\" (a tabela deve ter as colunas idWeb e dtWeb)";
  std::vector<TabelaSincronizada> linhas;
  std::vector<std::string> tabelas;
  db::Query& q = formSincronizacao.qryTabelasSincronizadas;
  q.close();
  q.open();
  for (q.first(); !q.eof(); q.next()) {
    linhas.push_back({campo(q, "TABELA"), campo(q, "IDWEB"), campo(q, "DTWEB")});
    tabelas.push_back(linhas.back().tabela);
  }
  q.close();

  const std::optional<std::string> tabela = nomeDoCatalogo(nome, tabelas);
  if (!tabela) throw std::invalid_argument(recusa);
  // A table may spell the two columns more than once in different letter cases.
  std::vector<std::string> idWeb, dtWeb;
  for (const TabelaSincronizada& l : linhas)
    if (l.tabela == *tabela) {
      idWeb.push_back(l.idWeb);
      dtWeb.push_back(l.dtWeb);
    }
  const std::optional<std::string> colunaId = nomeDoCatalogo("IDWEB", idWeb);
  const std::optional<std::string> colunaDt = nomeDoCatalogo("DTWEB", dtWeb);
  if (!colunaId || !colunaDt) throw std::invalid_argument(recusa);
  return {*tabela, *colunaId, *colunaDt};
}

std::string TsmProfessor::campoDaTabela(const TabelaSincronizada& t, const std::string& nome) {
  std::vector<std::string> campos;
  db::Query& q = formSincronizacao.qryCamposDaTabela;
  q.close();
  q.paramByName("tabela").setString(t.tabela);
  q.open();
  for (q.first(); !q.eof(); q.next()) campos.push_back(campo(q, "CAMPO"));
  q.close();

  const std::optional<std::string> coluna = nomeDoCatalogo(nome, campos);
  if (!coluna)
    throw std::invalid_argument("Coluna não permitida: \"" + comoRecebido(nome) + "\" não é coluna da tabela " +
                                t.tabela);
  return *coluna;
}

void TsmProfessor::gravarIdWeb(const json::Value& registro) {
  const std::string tabela = chave(registro, "table");
  const std::string idweb = chave(registro, "idweb");
  const std::string field = chave(registro, "field");
  const std::string id = chave(registro, "id");
  const TabelaSincronizada t = tabelaSincronizada(tabela);
  const std::string coluna = campoDaTabela(t, field);

  db::Query& q = formSincronizacao.QryUpdDbLocal;
  q.setSQL("update " + identificador(t.tabela) + " set " + identificador(t.idWeb) + " = :idweb, " +
           identificador(t.dtWeb) + " = current_timestamp where " + identificador(coluna) + " = :id");
  q.paramByName("idweb").setString(idweb);
  q.paramByName("id").setString(id);
  q.execSQL();  // Conexao commits the statement by itself
}

std::string TsmProfessor::updateUpdDbLocal(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);  // a body of another kind is the REST layer's
  return responderEmLote(LinhaDeLog::Mensagem, [&](RespostaLote&) { gravarIdWeb(corpo); });
}

std::string TsmProfessor::updateUpdDbLocal2(json::Value Data) {
  // Every record is tried; the answer tells every failure, in array order, one per line. An
  // element that is not an object ends the walk (the REST layer's answer) after what the records
  // before it stored.
  std::string falhas;
  percorrerRegistros(Data, [&](const json::Value& registro) {
    try {
      gravarIdWeb(registro);
    } catch (const std::exception& e) {
      TLog::Log().Add(e.what(), true);
      if (!falhas.empty()) falhas += "\n";
      falhas += e.what();
    }
  });
  errorMsg = falhas;
  return responderLote({});
}

std::string TsmProfessor::updateDelete(json::Value Data) {
  return responderEmLote(LinhaDeLog::Nenhuma, [&](RespostaLote& resposta) {
    const json::Value& corpo = corpoObjeto(Data);
    const std::string tabela = chave(corpo, "tabela");
    const std::string campoChave = chave(corpo, "campo");
    const std::string valor = chave(corpo, "valor");
    const TabelaSincronizada t = tabelaSincronizada(tabela);
    const std::string onde = " where " + identificador(campoDaTabela(t, campoChave)) + " = :valor";

    db::Query& ids = formSincronizacao.QryWebIds;
    ids.setSQL("select " + identificador(t.idWeb) + " as idweb from " + identificador(t.tabela) + onde);
    ids.paramByName("valor").setString(valor);
    ids.open();
    ids.first();
    const db::Field* idWeb = ids.eof() ? nullptr : &ids.fieldByName("IDWEB");
    json::Value data = json::Value::object();
    data.add("id", !idWeb || idWeb->isNull() ? std::string("0") : std::to_string(idWeb->asInteger()));
    resposta.totalCount = static_cast<long long>(ids.recordCount());
    resposta.data = std::move(data);
    ids.close();

    db::Query& q = formSincronizacao.QryDelete;
    if (const std::optional<std::string> campoexc = chaveOpcional(corpo, "campoexc")) {
      q.setSQL("update " + identificador(t.tabela) + " set " + identificador(campoDaTabela(t, *campoexc)) +
               " = 'E', " + identificador(t.dtWeb) + " = current_timestamp" + onde);
    } else {
      q.setSQL("delete from " + identificador(t.tabela) + onde);
    }
    q.paramByName("valor").setString(valor);
    q.execSQL();
  });
}

}  // namespace apit8
