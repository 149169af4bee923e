// TsmProfessor: the connections, the registration of every feature's operations, and the school
// settings that several features read.
#include "apps/usmProfessor.h"

#include <set>
#include <stdexcept>

#include "apps/usmProfessorConteudo.h"
#include "apps/usmProfessorFrequencia.h"
#include "apps/usmProfessorLogin.h"
#include "apps/usmProfessorNotas.h"
#include "apps/usmProfessorOcorrencias.h"
#include "apps/usmProfessorRelatorios.h"
#include "apps/usmProfessorSincronizacao.h"
#include "apps/usmProfessorTurmas.h"
#include "platform/format/Encoding.h"
#include "shared/Relogio.h"
#include "shared/uLog.h"

namespace apit8 {

TsmProfessor::TsmProfessor() {
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
  Conexao.setOnError([this](db::Connection& c, const db::EDatabaseError& e) { ConexaoError(c, e); });
  conLorvan1.setBeforeConnect([this](db::Connection& c) { conLorvan1BeforeConnect(c); });
  conBrovane.setBeforeConnect([this](db::Connection& c) { conBrovaneBeforeConnect(c); });
}

// The client library is the system's; the school database is the one apiT8.ini names now.
void TsmProfessor::ConexaoBeforeConnect(db::Connection& sender) { useSchoolDatabase(sender); }

void TsmProfessor::ConexaoError(db::Connection&, const db::EDatabaseError& error) {
  TLog::Log().Add(error.what(), true);
}

// The MySQL client library is the system's; every parameter of these connections is a setting.
void TsmProfessor::conLorvan1BeforeConnect(db::Connection&) {}
void TsmProfessor::conBrovaneBeforeConnect(db::Connection&) {}

rest::ServerClass TsmProfessor::serverClass() {
  rest::ServerClass c("TsmProfessor");
  // The operations of each feature (one line per feature).
  TsmProfessorLogin::registrar(c);
  TsmProfessorTurmas::registrar(c);
  TsmProfessorOcorrencias::registrar(c);
  TsmProfessorFrequencia::registrar(c);
  TsmProfessorSincronizacao::registrar(c);
  TsmProfessorConteudo::registrar(c);
  TsmProfessorNotas::registrar(c);
  TsmProfessorRelatorios::registrar(c);
  return c;
}

// ---------------------------------------------------------------------------------------------
// School settings

using frame::campoOuNulo;

forms::smProfessorConf& TsmProfessor::conf() {
  if (!conf_) conf_.emplace(Conexao);
  return *conf_;
}

std::optional<std::string> TsmProfessor::tpCliente() {
  db::Query& q = conf().qryConf;
  q.open({{"id", 1}});
  if (q.eof()) return std::nullopt;
  return campoOuNulo(q, "VALOR");
}

bool TsmProfessor::trabalhaPorAnoLetivo() { return tpCliente() == "1"; }

TsmProfessor::AnoLetivo TsmProfessor::anoLetivo() {
  db::Query& q = conf().qryConf;
  q.open({{"id", 24}});
  if (q.eof()) return {};
  return {campoOuNulo(q, "VALOR"), campoOuNulo(q, "CHAVE")};
}

std::optional<std::string> TsmProfessor::anoExercicio() {
  db::Query& q = conf().qryConfigWeb;
  q.open({});
  if (q.eof()) return std::nullopt;
  return campoOuNulo(q, "ANOEXERCICIO");
}

std::optional<TsmProfessor::Empresa> TsmProfessor::empresa() {
  db::Query& q = conf().qryEmpresa;
  q.open({});
  if (q.eof()) return std::nullopt;
  Empresa e;
  e.nome = q.fieldByName("NOME").asString();
  e.telefone_01 = q.fieldByName("TELEFONE_01").asString();
  e.email = q.fieldByName("EMAIL").asString();
  e.logomarca = q.fieldByName("LOGOMARCA").asBytes();
  return e;
}

int TsmProfessor::codEscola() {
  db::Query& q = conf().qryConfig;
  q.open({});
  if (q.eof()) throw std::runtime_error("A tabela config não tem registro");
  return q.fieldByName("CODIGO").asInteger();
}

std::string TsmProfessor::codEscolaCurso(std::optional<int> idCurso, std::optional<int> codigo, const std::string& ano,
                                         std::optional<format::TDateTime> dtBase) {
  db::Query& q = conf().QryEscola;
  q.open({{"idcurso", idCurso.value_or(-1)},
          {"codigo", codigo.value_or(-1)},
          {"ano", format::CodePointSubstr(ano, 0, 4)},
          {"dtbase", db::Value::dateTime(dtBase.value_or(relogio::agora()))}});
  if (q.eof()) return {};
  return frame::campo(q, "RCODESCOLA");
}

// ---------------------------------------------------------------------------------------------
// The grade columns

const TsmProfessor::CatalogoDeNotas& TsmProfessor::catalogoDeNotas() {
  if (!catalogoDeNotas_) catalogoDeNotas_ = CatalogoDeNotas::ler(Conexao);
  return *catalogoDeNotas_;
}

}  // namespace apit8
