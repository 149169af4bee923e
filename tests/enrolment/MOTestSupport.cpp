/*
 * Runs the module in a host process against a school database and a second one, and fills both
 * with test rows. The constructor writes the settings but leaves the host stopped; the first
 * request starts it through host(). Seeding goes through seed(), which on the embedded engine
 * stops the host first, so tests can alternate between rows and requests without managing the
 * switch. On a database server the host keeps running while rows are added. The free functions
 * supply local dates, JSON keys and simultaneous requests.
 */
#include "MOTestSupport.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <latch>
#include <stdexcept>
#include <thread>

#include "platform/db/Query.h"
#include "platform/format/Encoding.h"
#include "platform/json/Json.h"
#include "support/EditInPlace.h"

namespace fs = std::filesystem;

namespace apit8::testing::mo {

namespace {

// Now on the clock of this process's zone (the school's, as the hosts run in), as a point of the
// system clock: its days are the local days.
std::chrono::system_clock::time_point agoraLocal() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // Adding the zone's offset makes floor<days> cut at local midnight. At 23:30 on 31 December in
  // UTC-3 it is already 1 January in UTC, but the shifted point still falls on 31 December, so the
  // year comes out right.
  return std::chrono::system_clock::now() + std::chrono::seconds(local.tm_gmtoff);
}

const Credentials kConta{"site", "pw"};
constexpr const char* kBase = "/datasnap/rest/TsmMO/";

// A row without a year gets the re-enrolment year, the one after the current local year.
std::string ano(const Texto& a) { return a ? *a : anoRematricula(); }

// The database settings of deploy.ini: the embedded engine's user, or the test server's account.
std::string deployDoBanco(db::testing::Road road) {
  if (road == db::testing::Road::Embedded) return "[Database]\nUser=SYSDBA\n";
  const std::optional<db::testing::ServerSettings> s = db::testing::firebirdServer();
  if (!s) throw std::runtime_error(db::testing::kNoFirebirdServer);
  return "[Database]\nUser=" + s->user + "\nPassword=" + s->password + "\nPort=" + std::to_string(s->port) + "\n";
}

void writeText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

std::string anoRematricula() {
  using namespace std::chrono;
  const year_month_day today{floor<days>(agoraLocal())};
  return std::to_string(int(today.year()) + 1);
}

std::string hojeMais(int dias) {
  using namespace std::chrono;
  // The sum is made on a day count, so months and years carry over: 31 January plus 1 gives 1
  // February. A negative dias goes back.
  const year_month_day d{floor<days>(agoraLocal()) + days{dias}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

std::vector<std::string> chaves(const std::string& objectText) {
  std::vector<std::string> out;
  const json::Value object = json::parse(objectText);
  for (const json::Member& m : object.members()) out.push_back(m.name);
  return out;
}

EscolaMO::EscolaMO() : EscolaMO(Options{}) {}

bool servidorFirebird() { return db::testing::firebirdServer().has_value(); }

std::vector<HttpResult> aoMesmoTempo(int n, const std::function<HttpResult(int)>& pedido) {
  std::vector<HttpResult> respostas(static_cast<std::size_t>(n));
  // The latch holds the threads until the last one has arrived, so the requests leave together. If
  // pedido uses EscolaMO::call, start the host beforehand, because host() changes running_ without
  // a lock.
  std::latch largada(n);
  std::vector<std::thread> pedidos;
  for (int i = 0; i < n; ++i)
    pedidos.emplace_back([&, i] {
      largada.arrive_and_wait();
      try {
        // Each thread writes its own slot of a vector sized beforehand, so no lock is needed and
        // answer i belongs to request i.
        respostas[static_cast<std::size_t>(i)] = pedido(i);
      } catch (const std::exception& e) {
        // An exception leaving a thread would end the process, so it becomes an answer with status
        // 0 and the message as its body.
        respostas[static_cast<std::size_t>(i)] = HttpResult{.status = 0, .reason = {}, .body = e.what(), .headers = {}};
      }
    });
  for (std::thread& t : pedidos) t.join();
  return respostas;
}

EscolaMO::EscolaMO(Options options)
    : options_(options), escola_(options.road, "mo-escola"), segundo_(options.road, "mo-bd002") {
  // The host is created without starting because apiT8.ini names paths inside its folder, which
  // must exist first. deployExtra comes last in deploy.ini, after the account and database
  // settings.
  host_ = std::make_unique<ModuleHost>(ModuleHost::Options{
      .library = options.modulo == Modulo::Teste ? testModuleLibrary() : productionModuleLibrary(),
      .deployIni = deployWithAccount(kConta.user, kConta.password) + deployDoBanco(options.road) + options.deployExtra,
      .apiIni = {},  // written below, once the folder exists
      .start = false,
      .sharedFolder = {},
      .hostArgs = options.opcoesDoHost,
      .workingDirectory = options.pastaDeTrabalho,
      .launcher = options.lancador,
      .keepErrors = options.guardarErros});
  fs::create_directories(temp());
  fs::create_directories(textos());
  apiIni(apiIniPadrao());
}

EscolaMO::~EscolaMO() {
  // The hosts stop and the seed connections close here, before the destruction of the members
  // begins, so nothing still uses the databases when these go.
  stop();
  seedEscola_.reset();
  seedSegundo_.reset();
}

std::string EscolaMO::apiIniPadrao() const {
  std::string text = "[DADOS]\nServer=" + escola_.params().server + "\nDatabase=" + escola_.path() + "\nPath=" +
                     (host_->folder() / "dados").string() + "\nTemp=" + temp().string() + "\n";
  // Without segundoBanco the section is left out, though the second database itself is still
  // created.
  if (options_.segundoBanco)
    text += "[BD002]\nServer=" + segundo_.params().server + "\nDatabase=" + segundo_.path() + "\n";
  return text;
}

void EscolaMO::apiIni(const std::string& text) {
  // A running host takes a removal once the file is still.
  if (running_)
    test::saveSettings(host_->folder() / "apiT8.ini", text);
  else
    writeText(host_->folder() / "apiT8.ini", text);
}

std::string EscolaMO::erros() const { return host_->errors(); }

fs::path EscolaMO::temp() const { return host_->folder() / "temp"; }
fs::path EscolaMO::textos() const { return host_->folder() / "dados" / "Textos"; }

const db::ConnectionParams& EscolaMO::params(Banco banco) const {
  return banco == Banco::Escola ? escola_.params() : segundo_.params();
}

ModuleHost& EscolaMO::host() {
  if (!running_) {
    // This destroys the connections, so a reference obtained from seed() must not be used after a
    // request has started the host.
    seedEscola_.reset();  // the embedded databases are the host's while it runs
    seedSegundo_.reset();
    host_->start();
    // Set after start() returns: if it throws, the next call tries again.
    running_ = true;
  }
  return *host_;
}

ModuleHost& EscolaMO::segundoHost() {
  // The embedded files belong to one host at a time, so two hosts can share the data only through
  // a server.
  if (options_.road != db::testing::Road::Tcp)
    throw std::logic_error("A second host needs the databases on the server (Road::Tcp)");
  host();
  if (!segundoHost_)
    segundoHost_ = std::make_unique<ModuleHost>(ModuleHost::Options{
        .library = host_->libraryFile(), .deployIni = {}, .apiIni = {}, .start = true, .sharedFolder = host_->folder()});
  return *segundoHost_;
}

void EscolaMO::stop() {
  segundoHost_.reset();
  if (running_) host_->stop();
  running_ = false;
}

db::Connection& EscolaMO::seed(Banco banco) {
  if (options_.road == db::testing::Road::Embedded) stop();  // the file is the host's while it runs
  std::unique_ptr<db::Connection>& c = banco == Banco::Escola ? seedEscola_ : seedSegundo_;
  if (!c) {
    c = std::make_unique<db::Connection>("Seed", params(banco));
    // Unpooled, because host() drops this connection to give up the embedded file, and a pool
    // could keep it open.
    c->setPooling(db::Pooling::Unpooled);
  }
  return *c;
}

void EscolaMO::exec(const std::string& sql, Banco banco) { seed(banco).ExecSQL(sql); }

std::string EscolaMO::scalar(const std::string& sql, Banco banco) {
  db::Query q("QrySeed", &seed(banco), sql);
  q.open();
  // No row and an empty value both give an empty string; use count(*) where the difference
  // matters.
  return q.eof() ? std::string() : q.field(0).asString();
}

void EscolaMO::aluno(const Aluno& a, Banco banco) {
  db::Query q("QryAluno", &seed(banco), "insert into aluno (codigo, descricao) values (:codigo, :descricao)");
  q.execSQL({{"codigo", a.codigo}, {"descricao", a.nome}});
  // With comLetivo off the student exists but has no row for the school year.
  if (!a.comLetivo) return;
  db::Query l("QryLetivo", &seed(banco),
              "insert into alunoletivo (codigo, ano, id_curso, curso, turma, confirmado, id_cursomensalidade)\n"
              "values (:codigo, :ano, :idcurso, :curso, :turma, :confirmado, :idcm)");
  l.execSQL({{"codigo", a.codigo},
             {"ano", ano(a.ano)},
             {"idcurso", a.idCurso},
             {"curso", a.curso},
             {"turma", a.turma},
             {"confirmado", a.confirmado},
             {"idcm", a.idCursoMensalidade}});
}

int EscolaMO::parcela(const Parcela& p, Banco banco) {
  // An id given by the test does not advance the generator, so a later generated id could collide
  // with it.
  const int id = p.id ? *p.id : static_cast<int>(seed(banco).generatorValue("auto_financeiro_id"));
  db::Query q("QryParcela", &seed(banco),
              "insert into financeiro (id_financeiro, codigo, ano, parcela, itemdeconsumo, dtvencimento,\n"
              "  valtitulo, dtbaixa, valpago, bolsa, id_acordo)\n"
              "values (:id, :codigo, :ano, :parcela, :ic, :vencimento, :valor, :baixa, :valpago, :bolsa, :acordo)");
  q.execSQL({{"id", id},
             {"codigo", p.aluno},
             {"ano", ano(p.ano)},
             {"parcela", p.parcela},
             {"ic", p.itemDeConsumo},
             {"vencimento", p.vencimento},
             {"valor", p.valor},
             {"baixa", p.baixa},
             {"valpago", p.baixa ? Texto(p.valor) : std::nullopt},
             {"bolsa", p.bolsa},
             {"acordo", p.acordo}});
  return id;
}

void EscolaMO::contratante(const Contratante& c, Banco banco) {
  // Matching on id lets several students share one person; a later call with the same id
  // overwrites that person's data. The link to the student is a plain insert.
  db::Query p("QryPessoa", &seed(banco),
              "update or insert into pessoa (id, descricao, documento, email, celular1)\n"
              "values (:id, :descricao, :documento, :email, :celular) matching (id)");
  p.execSQL({{"id", c.id}, {"descricao", c.nome}, {"documento", c.documento}, {"email", c.email}, {"celular", c.celular}});
  db::Query a("QryAlunoContratante", &seed(banco),
              "insert into alunocontratante (matricula, ano, contratante, id_pessoa) values (:aluno, :ano, 1, :id)");
  a.execSQL({{"aluno", c.aluno}, {"ano", ano(c.ano)}, {"id", c.id}});
}

void EscolaMO::plano(const Plano& p, Banco banco) {
  db::Query q("QryPlano", &seed(banco),
              "insert into cursomensalidade (id, descricao, ano, curso) values (:id, :descricao, :ano, :curso)");
  q.execSQL({{"id", p.id}, {"descricao", p.descricao}, {"ano", ano(p.ano)}, {"curso", p.curso}});
  // The id is worked out anew by each insert: three instalments put into an empty table get 1, 2
  // and 3.
  db::Query d("QryPlanoDet", &seed(banco),
              "insert into cursomensalidadedet (id, id_cursomensalidade, parcela, valor, ic)\n"
              "values ((select coalesce(max(id), 0) + 1 from cursomensalidadedet), :plano, :parcela, :valor, :ic)");
  for (const Plano::Mensalidade& m : p.mensalidades)
    d.execSQL({{"plano", p.id}, {"parcela", m.parcela}, {"valor", m.valor}, {"ic", m.ic}});
}

HttpResult EscolaMO::get(const std::string& path) { return call("GET", kBase + path); }

HttpResult EscolaMO::post(const std::string& resource, const std::string& body) {
  return call("POST", kBase + resource, body);
}

HttpResult EscolaMO::call(const std::string& verb, const std::string& path, const std::string& body) {
  // Going through host() starts a stopped host, so a request can directly follow seeding.
  return host().request(verb, path, body, kConta);
}

HttpResult EscolaMO::call(const ModuleHost& por, const std::string& verb, const std::string& path,
                          const std::string& body) {
  // Sends to the host it is given and does not start one; pass one that is running, such as
  // segundoHost().
  return por.request(verb, path, body, kConta);
}

std::string EscolaMO::logText() const {
  // Read as raw bytes, since the decoding is left to DecodeFileText. A log that does not exist yet
  // yields no bytes instead of an error.
  std::ifstream in(host_->folder() / "log.log", std::ios::binary);
  return format::DecodeFileText(std::string(std::istreambuf_iterator<char>(in), {}));
}

}  // namespace apit8::testing::mo
