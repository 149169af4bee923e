// Tnurnet: the two connections, the connection test, the registration of every feature's
// operations and the body rules they share.
#include "modules/uNurnet.h"

#include "modules/uNurnetDebitos.h"
#include "modules/uNurnetDeclaracaoIR.h"
#include "modules/uNurnetLogin.h"
#include "modules/uNurnetNotas.h"
#include "modules/uNurnetRenovacao.h"
#include "modules/uNurnetTarefas.h"
#include "modules/uNurnetVejaMais.h"
#include "platform/format/FormatSettings.h"
#include "shared/uConexao.h"
#include "shared/uLog.h"

namespace apit8 {

Tnurnet::Tnurnet() {
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
  Conexao.setOnError([this](db::Connection& c, const db::EDatabaseError& e) { ConexaoError(c, e); });
}

Tnurnet::~Tnurnet() {
  verantic_qde.close();
  Conexao.close();
}

rest::ServerClass Tnurnet::serverClass() {
  rest::ServerClass c("Tnurnet");
  c.method("Teste", &Tnurnet::Teste, {}, Road::Rest500);
  // The operations of each feature (one line per feature).
  TnurnetLogin::registrar(c);
  TnurnetDebitos::registrar(c);
  TnurnetTarefas::registrar(c);
  TnurnetVejaMais::registrar(c);
  TnurnetDeclaracaoIR::registrar(c);
  TnurnetNotas::registrar(c);
  TnurnetRenovacao::registrar(c);
  return c;
}

void Tnurnet::ConexaoBeforeConnect(db::Connection& sender) { useSchoolDatabase(sender); }

void Tnurnet::ConexaoError(db::Connection&, const db::EDatabaseError& error) { TLog::Log().Add(error.what(), true); }

Answer Tnurnet::Teste() { return frame::testeDaConexao(Conexao); }

std::string Tnurnet::chaveDoCorpo(const json::Value& corpo, std::string_view nome) {
  const json::Value* v = corpoObjeto(corpo).find(nome);
  if (!v || v->isArray() || v->isObject())
    throw Refusal("Chave \"" + std::string(nome) + "\" não encontrada no registro");
  return v->asText();
}

bool Tnurnet::bloqueado(const std::string& codigo) {
  QryBloq.close();
  QryBloq.open({{"codigo", static_cast<long long>(inteiro("Codigo", codigo))}});
  const bool sim = !QryBloq.eof() && frame::campo(QryBloq, "BLOQUEADO") == "S";
  QryBloq.close();
  return sim;
}

}  // namespace apit8
