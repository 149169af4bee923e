// TsmMO: the two connections, the connection tests, the registration of every feature's
// operations, the school settings and the change log that several features use.
#include "enrolment/usmMO.h"

#include <limits>

#include "enrolment/usmMOAceite.h"
#include "enrolment/usmMOAluno.h"
#include "enrolment/usmMOAtualizacao.h"
#include "enrolment/usmMOBoleto.h"
#include "enrolment/usmMOCartao.h"
#include "enrolment/usmMODebitos.h"
#include "enrolment/usmMOEscolhas.h"
#include "enrolment/usmMOIntegral.h"
#include "enrolment/usmMOLogRematricula.h"
#include "enrolment/usmMOMatricula.h"
#include "enrolment/usmMOQorStep3.h"
#include "enrolment/usmMOTextos.h"
#include "enrolment/usmMOValidaDados.h"
#include "platform/db/Turn.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/Settings.h"
#include "shared/uConexao.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8 {

TsmMO::TsmMO() {
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
  Conexao.setOnError([this](db::Connection& c, const db::EDatabaseError& e) { ConexaoError(c, e); });
  BD002.setBeforeConnect([this](db::Connection& c) { BD002BeforeConnect(c); });
  BD002.setOnError([this](db::Connection& c, const db::EDatabaseError& e) { BD002Error(c, e); });
}

rest::ServerClass TsmMO::serverClass() {
  rest::ServerClass c("TsmMO");
  c.method("Teste", &TsmMO::Teste, {}, Road::Rest500);
  c.method("TesteBD002", &TsmMO::TesteBD002, {}, Road::Rest500);
  // The operations of each feature (one line per feature).
  TsmMOLogRematricula::registrar(c);
  TsmMOAluno::registrar(c);
  TsmMOCartao::registrar(c);
  TsmMOAtualizacao::registrar(c);
  TsmMOIntegral::registrar(c);
  TsmMOQorStep3::registrar(c);
  TsmMOTextos::registrar(c);
  TsmMOBoleto::registrar(c);
  TsmMOValidaDados::registrar(c);
  TsmMOEscolhas::registrar(c);
  TsmMODebitos::registrar(c);
  TsmMOMatricula::registrar(c);
  TsmMOAceite::registrar(c);
  return c;
}

// ---------------------------------------------------------------------------------------------
// Connections

void TsmMO::ConexaoBeforeConnect(db::Connection& sender) { useSchoolDatabase(sender); }

void TsmMO::ConexaoError(db::Connection&, const db::EDatabaseError& error) {
  TLog::Log().Add(std::string("Conexao:") + error.what(), true);
}

// A school without a second database leaves [BD002] empty: connecting fails with a message that
// says so (through the error handler, like any failure of the connection).
void TsmMO::BD002BeforeConnect(db::Connection& sender) {
  useSecondDatabase(sender);
  if (format::Trim(sender.params().database).empty())
    sender.fail(db::EDatabaseError("O segundo banco de dados não está configurado (apiT8.ini, [BD002] Database)"));
}

void TsmMO::BD002Error(db::Connection&, const db::EDatabaseError& error) {
  TLog::Log().Add(std::string("BD002:") + error.what(), true);
}

Answer TsmMO::Teste() { return frame::testeDaConexao(Conexao); }

std::int64_t TsmMO::inteiro(std::string_view nome, const std::string& texto) {
  return frame::inteiroDoCorpo(nome, texto);
}

Answer TsmMO::TesteBD002() {
  const frame::Fechar fechar{BD002};
  try {
    if (!BD002.connected()) BD002.open();
  } catch (const std::exception& e) {
    const TextoDaFalha t = textoDaFalha(e);
    if (t.resposta != t.log) TLog::Log().Add("TesteBD002: " + t.log, true);
    return Answer::direct(404, t.resposta);
  }
  return Answer::direct(200, "Ok!");
}

// ---------------------------------------------------------------------------------------------
// School settings

TsmMO::Configuracao& TsmMO::conf() {
  if (!conf_) conf_.emplace(Conexao);
  return *conf_;
}

TsmMO::Configuracao& TsmMO::conf002() {
  if (!conf002_) conf002_.emplace(BD002);
  return *conf002_;
}

using frame::campoOuNulo;

std::optional<TsmMO::Configuracao::Linha> TsmMO::Configuracao::conf(int id) {
  db::Query& q = form_.qryConf;
  q.open({{"id", id}});
  if (q.eof()) return std::nullopt;
  return Linha{campoOuNulo(q, "CHAVE"), campoOuNulo(q, "VALOR")};
}

std::string TsmMO::Configuracao::anoRematricula(Coluna coluna) {
  const std::optional<Linha> linha = conf(12);
  const std::optional<std::string> ano = !linha ? std::nullopt : coluna == Coluna::Chave ? linha->chave : linha->valor;
  if (!ano || format::Trim(*ano).empty())
    throw std::runtime_error(std::string("A escola não tem o ano da rematrícula (tabela conf, id 12, coluna ") +
                             (coluna == Coluna::Chave ? "chave" : "valor") + ")");
  return *ano;
}

std::optional<std::string> TsmMO::Configuracao::usuarioOnline() {
  const std::optional<Linha> linha = conf(14);
  if (!linha) return std::nullopt;
  return linha->valor;
}

std::string TsmMO::Configuracao::anoDaChave() {
  const std::optional<Linha> linha = conf(12);
  return linha && linha->chave ? *linha->chave : std::string();
}

std::optional<long long> TsmMO::Configuracao::usuarioOnlineNumero() {
  long long n = 0;
  const std::optional<std::string> valor = usuarioOnline();
  if (valor && format::TryStrToInt(format::Trim(*valor), n)) return n;
  return std::nullopt;
}

TsmMO::Configuracao::Config TsmMO::Configuracao::config() {
  db::Query& q = form_.qryConfig;
  q.open({});
  if (q.eof()) throw std::runtime_error("A tabela config não tem registro");
  Config c;
  c.codigo = q.fieldByName("CODIGO").asInteger();
  const db::Field& ic = q.fieldByName("IC_PREMATRICULA");
  if (!ic.isNull()) c.icPrematricula = ic.asInteger();
  return c;
}

// ---------------------------------------------------------------------------------------------
// The change log

TsmMO::AvisoDeAlteracoes& TsmMO::QryLog() {
  if (!log_) log_.emplace(Conexao);
  return *log_;
}

std::optional<std::string> TsmMO::AvisoDeAlteracoes::ler(std::int64_t codigo) {
  db::Query& q = form_.QryLog;
  q.open({{"codigo", static_cast<long long>(codigo)}});
  if (q.eof()) return std::nullopt;
  return frame::campo(q, "OBS");
}

void TsmMO::AvisoDeAlteracoes::post(std::int64_t codigo, const std::optional<std::string>& obs) {
  auto gravar = [&] {
    db::Query& q = form_.QryLog;
    q.open({{"codigo", static_cast<long long>(codigo)}});
    const db::Value c = static_cast<long long>(codigo);
    if (q.eof()) {
      form_.QryLogIns.execSQL({{"codigo", c}, {"obs", obs}});
    } else {
      const long long id = q.fieldByName("ID").asLargeInt();
      form_.QryLogUpd.execSQL({{"id", id}, {"codigo", c}, {"obs", obs}});
    }
    q.close();
  };
  if (conexao_.inTransaction()) {
    gravar();
    // After the post: what the running transaction holds is committed, and it stays open.
    conexao_.CommitRetaining();
    return;
  }
  // The posts of one student take turns (of any host): of posts at the same moment one inserts
  // the row and the others edit it.
  db::runInTurn(conexao_, chaveDaVez("aviso", {std::to_string(codigo)}), "AvisoDeAlteracoes", gravar);
}

namespace {
const settings::Declare kSite{
    {.section = "ReEnrolment",
     .key = "SiteURL",
     .meaning = "the re-enrolment site's base address, scheme and host (none: the links to it cannot be made)"},
    {.section = "ReEnrolment",
     .key = "ClaimWaitSeconds",
     .byDefault = "15",
     .meaning = "how long a request waits when another one is registering the same instalment's slip or making the "
                "same student's contract (a double click, a reload); then it is answered \"O registro está em uso; "
                "tente novamente.\". At most 8 requests of a host wait for one instalment or contract; the others are "
                "answered so at once"},
};
}  // namespace

std::chrono::steady_clock::time_point fimDaEsperaPelaVez() {
  const long long n = DeploySettings::instance().readPositive("ReEnrolment", "ClaimWaitSeconds", 15);
  return std::chrono::steady_clock::now() + std::chrono::seconds(std::min<long long>(n, 3600));
}

std::string enderecoDoSiteDaRematricula() {
  std::string base = format::Trim(DeploySettings::instance().read("ReEnrolment", "SiteURL"));
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string linkDeLoginDoBoleto(const std::string& site, std::string_view pagina, const std::string& codEscola,
                                const std::string& codigo, const std::string& pSenhaNet) {
  return site + std::string(pagina) + "/Login2.ashx?codEscola=" + codEscola + "pmatricula=" + codigo +
         "pSenhaNet=" + pSenhaNet;
}

std::string chaveDaVez(std::string_view escrita, std::initializer_list<std::string_view> partes) {
  std::string chave(escrita);
  for (std::string_view parte : partes) chave += ":" + std::string(parte);
  return chave;
}

void arquivarLinkUmaVez(db::Query& conta, db::Query& inclui, long long codigo, const std::string& descricao,
                        const std::function<std::string()>& link, const std::optional<std::string>& usuario) {
  db::Connection& conexao = *conta.connection();
  db::runInTurn(conexao, chaveDaVez("alunoarquivos", {std::to_string(codigo), descricao}), "arquivarLink", [&] {
    conta.open({{"codigo", codigo}, {"descricao", descricao}});
    const bool existe = conta.field(0).asLargeInt() > 0;
    conta.close();
    if (!existe)
      inclui.execSQL({{"codigo", codigo}, {"descricao", descricao}, {"arquivo", link()}, {"usuario", usuario}});
  });
}

}  // namespace apit8
