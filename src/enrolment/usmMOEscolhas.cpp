// TsmMOEscolhas: the choices of the school year. Every request value is bound; a column name is
// only ever one of the year row's own columns, from the catalogue, quoted.
#include "enrolment/usmMOEscolhas.h"

#include <optional>
#include <vector>

#include "platform/db/Catalog.h"
#include "platform/format/Encoding.h"

namespace apit8 {

void TsmMOEscolhas::registrar(rest::ServerClass& c) {
  c.method("updateAtividade", &TsmMOEscolhas::updateAtividade, {"Data"}, Road::Message400);
  c.method("updateAtv", &TsmMOEscolhas::updateAtv, {"Data"}, Road::Message400);
  c.method("updateSaida", &TsmMOEscolhas::updateSaida, {"Data"}, Road::Message400);
  c.method("updateUsoDaImagem", &TsmMOEscolhas::updateUsoDaImagem, {"Data"}, Road::Message400);
}

void TsmMOEscolhas::gravar(const std::string& coluna, std::int64_t codigo, const db::Value& valor) {
  const std::vector<std::string> colunas = db::tableColumns(Conexao, "ALUNOLETIVO");
  const std::optional<std::string> nome = db::catalogName(coluna, colunas);
  if (!nome) throw Refusal("\"" + coluna + "\" não é uma coluna de alunoletivo");
  const std::string ano = conf().anoRematricula(Configuracao::Coluna::Chave);
  db::Query& q = form.QryGravaOpcao;
  q.setSQL("update alunoletivo set " + db::quotedIdentifier(*nome) + " = :valor where codigo = :codigo and ano = :ano");
  q.declare("codigo", db::ParamType::Integer);
  q.declare("ano", db::ParamType::String);
  q.execSQL({{"valor", valor}, {"codigo", static_cast<long long>(codigo)}, {"ano", ano}});
}

Answer TsmMOEscolhas::updateAtividade(json::Value Data) {
  const frame::Fechar fechar{Conexao};
  const json::Value& corpo = corpoObjeto(Data);
  const std::int64_t id = chaveInteira(corpo, "id");
  const std::int64_t codigo = chaveInteira(corpo, "codigo");
  const bool escolhe = texto(corpo, "sn") == "S";
  const std::optional<Configuracao::Linha> opcao = conf().conf(static_cast<int>(id));
  if (!opcao) throw Refusal("A opção " + std::to_string(id) + " não existe (tabela conf)");
  gravar(format::Trim(opcao->chave.value_or("")), codigo, escolhe ? db::Value(opcao->valor) : db::Value());
  return Answer::okRequest();
}

Answer TsmMOEscolhas::updateAtv(json::Value Data) {
  const frame::Fechar fechar{Conexao};
  const json::Value& corpo = corpoObjeto(Data);
  const std::int64_t tag = chaveInteira(corpo, "tag");
  const std::int64_t codigo = chaveInteira(corpo, "codigo");
  const std::string atividade = texto(corpo, "id");
  if (tag < 1 || tag > 4) throw Refusal("A atividade " + std::to_string(tag) + " não existe (de 1 a 4)");
  gravar("ATIVIDADE" + std::to_string(tag), codigo, atividade == "-1" ? db::Value() : db::Value(atividade));
  return Answer::noContent();
}

Answer TsmMOEscolhas::updateSaida(json::Value Data) {
  const frame::Fechar fechar{Conexao};
  const json::Value& corpo = corpoObjeto(Data);
  const std::int64_t saida = chaveInteira(corpo, "saida");
  const std::int64_t codigo = chaveInteira(corpo, "codigo");
  gravar("SAIDA", codigo, saida == -1 ? db::Value() : db::Value(static_cast<long long>(saida)));
  return Answer::okRequest();
}

Answer TsmMOEscolhas::updateUsoDaImagem(json::Value Data) {
  const frame::Fechar fechar{Conexao};
  const json::Value& corpo = corpoObjeto(Data);
  const std::string sn = texto(corpo, "sn");
  const std::int64_t codigo = chaveInteira(corpo, "codigo");
  form.QryUsoDaImagem.execSQL({{"sn", sn}, {"codigo", static_cast<long long>(codigo)}});
  return Answer::okRequest();
}

}  // namespace apit8
