#include "SMTestSupport.h"

#include <fstream>
#include <stdexcept>

#include "platform/db/Query.h"

namespace apit8::testing::sm {

namespace {
constexpr const char* kBase = "/datasnap/rest/TSM/";
}  // namespace

bool tcpSemServidor() { return !db::testing::firebirdServer(); }

EscolaSM::EscolaSM(const std::string& deployExtra, Road road) {
  std::string deploy = kListas + deployExtra;
  if (road == Road::Tcp) {
    servidor_ = std::make_unique<db::testing::FreshDatabase>(Road::Tcp, "sm-escola");
    const db::ConnectionParams& p = servidor_->params();
    deploy += "\n[Database]\nUser=" + p.user + "\nPassword=" + p.password + "\nPort=" + std::to_string(p.port) + "\n";
  }
  std::ofstream(folder() / "deploy.ini", std::ios::binary | std::ios::app) << deploy;
  std::filesystem::create_directories(dados());
  if (servidor_) escola_.apiIni(apiIniPadrao());
}

EscolaSM::~EscolaSM() {
  stop();
  conexao_.reset();
}

ModuleHost& EscolaSM::segundoHost() {
  if (!servidor_) throw std::logic_error("A second host needs the database on the server (Road::Tcp)");
  ModuleHost& primeiro = escola_.host();
  if (!segundo_)
    segundo_ = std::make_unique<ModuleHost>(ModuleHost::Options{
        .library = primeiro.libraryFile(), .deployIni = {}, .apiIni = {}, .start = true, .sharedFolder = primeiro.folder()});
  return *segundo_;
}

const db::ConnectionParams& EscolaSM::params() const {
  if (!servidor_) throw std::logic_error("The database's settings are the server's (Road::Tcp)");
  return servidor_->params();
}

std::string EscolaSM::apiIniPadrao() const {
  if (!servidor_) return escola_.apiIniPadrao();
  return "[DADOS]\nServer=" + servidor_->params().server + "\nDatabase=" + servidor_->path() +
         "\nPath=" + dados().string() + "\nTemp=" + escola_.temp().string() + "\n";
}

db::Connection& EscolaSM::tcp() {
  if (!conexao_) {
    conexao_ = std::make_unique<db::Connection>("Seed", servidor_->params());
    conexao_->setPooling(db::Pooling::Unpooled);
  }
  return *conexao_;
}

void EscolaSM::exec(const std::string& sql) {
  if (!servidor_) return escola_.exec(sql);
  tcp().ExecSQL(sql);
}

std::string EscolaSM::scalar(const std::string& sql) {
  if (!servidor_) return escola_.scalar(sql);
  db::Query q("QrySeed", &tcp(), sql);
  q.open();
  return q.eof() ? std::string() : q.field(0).asString();
}

HttpResult EscolaSM::get(const std::string& path) { return escola_.call("GET", kBase + path); }

HttpResult EscolaSM::post(const std::string& resource, const std::string& body) {
  return escola_.call("POST", kBase + resource, body);
}

std::filesystem::path EscolaSM::folder() const { return escola_.temp().parent_path(); }
std::filesystem::path EscolaSM::dados() const { return folder() / "dados"; }

}  // namespace apit8::testing::sm
