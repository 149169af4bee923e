/*
 * Runs a school test fixture: it fills a fresh database with rows, serves a module on that
 * database from a host process, and sends the host HTTP calls. Builder methods turn plain structs
 * into insert statements that go through exec() to the seeding connection, while get(), post() and
 * comandos() go through host(), which starts the process when needed. Both sides share running_
 * and seed_: on the embedded database, asking for one side closes the other, so seeding and
 * calling may alternate freely. On the server database both stay open together. The free functions
 * supply SQL literals, local dates and the configuration text for the host.
 */
#include "ProfessorTestSupport.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/json/Json.h"
#include "shared/uCrypto.h"

namespace apit8::testing::professor {

namespace {

// Now on the clock of this process's zone (the school's, as the hosts run in), as a point of the
// system clock: its days are the local days.
std::chrono::system_clock::time_point agoraLocal() {
  // The zone offset is added to the clock value itself, so floor<days> on the result cuts at local
  // midnight. At 22:00 in a zone three hours behind UTC, plain system time would already give
  // tomorrow's date.
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return std::chrono::system_clock::now() + std::chrono::seconds(local.tm_gmtoff);
}

// Goes both into the host's deploy.ini and into each request, so the two sides agree on the
// account.
const Credentials kConta{"app", "pw"};

// Synthetic alphabets of the shape the stored form needs (not those of any real installation).
const std::string kUpper = " QWERTYUIOPASDFGHJKLZXCVBNM.,;:!?-_()/";
const std::string kUpperCipher = "ÀÁÂÃÄÅÆÇÈÉ7ÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞß«»§¶°±¿";
const std::string kLower = "mnbvcxzlkjhgfdsapoiuytrewq0123456789";
const std::string kLowerCipher = "àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþÿµ¬{}¤";

std::string apiIniFor(const db::ConnectionParams& p) {
  return "[DADOS]\nServer=" + p.server + "\nDatabase=" + p.database + "\n";
}

// The database account of deploy.ini: the embedded engine's user, or the test server's account.
std::string databaseIni(const db::ConnectionParams& p) {
  // An empty server name marks the embedded engine, which gets the user alone; password and port
  // are written only for a server.
  std::string text = "[Database]\nUser=" + p.user + "\n";
  if (!p.server.empty()) text += "Password=" + p.password + "\nPort=" + std::to_string(p.port) + "\n";
  return text;
}

// A missing year becomes the current one, so the builders that use this cannot store a null year.
std::string ano(const NullableText& a) { return a ? *a : anoAtual(); }

std::string iso(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
  return buf;
}

}  // namespace

// Writes the same four constants that senhaGravada() exports, so a password encoded in the test
// process matches the host's alphabets.
std::string cryptoIni() {
  return "[Crypto]\n"
         "UpperPlain=\"" + kUpper + "\"\n"
         "UpperCipher=" + kUpperCipher + "\n"
         "LowerPlain=" + kLower + "\n"
         "LowerCipher=" + kLowerCipher + "\n";
}

// The variables are set before Crypto() is called, because the encoder takes its alphabets from
// them. They are overwritten on each call and stay set for the rest of the process.
std::string senhaGravada(const std::string& senha) {
  // The test process reads the same alphabets from the environment.
  setenv("APIT8_CRYPTO_UPPERPLAIN", kUpper.c_str(), 1);
  setenv("APIT8_CRYPTO_UPPERCIPHER", kUpperCipher.c_str(), 1);
  setenv("APIT8_CRYPTO_LOWERPLAIN", kLower.c_str(), 1);
  setenv("APIT8_CRYPTO_LOWERCIPHER", kLowerCipher.c_str(), 1);
  return TCrypto::Crypto().CriptoDecripto(senha);
}

// Only a missing value gives null; an empty text gives ''. For example, D'Ávila becomes
// 'D''Ávila'.
std::string lit(const NullableText& text) {
  if (!text) return "null";
  std::string out = "'";
  for (char c : *text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The explicit NullableText selects the other overload; passing the pointer on would call this one
// again. The pointer must not be null: use std::nullopt for an SQL null.
std::string lit(const char* text) { return lit(NullableText(text)); }

std::string num(std::optional<long long> n) { return n ? std::to_string(*n) : "null"; }

std::string anoAtual() {
  using namespace std::chrono;
  const year_month_day today{floor<days>(agoraLocal())};
  return std::to_string(int(today.year()));
}

// The day is not checked against the month, so month 2 with day 30 comes out as written.
std::string dataDoAno(int mes, int dia) {
  using namespace std::chrono;
  return iso(year_month_day{year{std::stoi(anoAtual())}, month{unsigned(mes)}, day{unsigned(dia)}});
}

// The sum is done on a day count, so it crosses month and year ends, and negative values go back:
// 31 January plus 1 gives 1 February.
std::string hojeMais(int dias) {
  using namespace std::chrono;
  return iso(year_month_day{floor<days>(agoraLocal()) + days{dias}});
}

// Reads fixed positions, so the text must be zero-padded. c_encoding counts from Sunday as 0:
// 2024-01-01, a Monday, gives 1 + 1 = 2, which is also the number of that day's columns in
// gradeaulas.
int diaDaSemana(const std::string& data) {
  using namespace std::chrono;
  const year_month_day d{year{std::stoi(data.substr(0, 4))}, month{unsigned(std::stoi(data.substr(5, 2)))},
                         day{unsigned(std::stoi(data.substr(8, 2)))}};
  return int(weekday{sys_days{d}}.c_encoding()) + 1;
}

EscolaDeTeste::EscolaDeTeste() : EscolaDeTeste(Options{}) {}

EscolaDeTeste::EscolaDeTeste(Options options)
    : banco_(options.banco),
      db_(options.banco, "professor"),
      biblioteca_(options.modulo == Modulo::Teste ? testModuleLibrary() : productionModuleLibrary()) {
  // A copy, so a port override reaches only the host's settings; seed() still connects with the
  // original parameters. The host is created unstarted so that rows can be written first.
  db::ConnectionParams doHost = db_.params();
  if (options.portaDoHost > 0) doHost.port = options.portaDoHost;
  host_ = std::make_unique<ModuleHost>(
      ModuleHost::Options{.library = biblioteca_,
                          .deployIni = deployWithAccount(kConta.user, kConta.password) + databaseIni(doHost) +
                                       cryptoIni() + options.deployExtra,
                          .apiIni = apiIniFor(doHost),
                          .start = false});
}

EscolaDeTeste::~EscolaDeTeste() { soltar(); }

// Stops the second host first, since it works in the first one's folder. The fixture stays usable
// afterwards: host() and seed() open again on demand.
void EscolaDeTeste::soltar() {
  segundo_.reset();
  stop();
  seed_.reset();
}

ModuleHost& EscolaDeTeste::segundoHost() {
  if (banco_ != db::testing::Road::Tcp)
    throw std::logic_error("a second host needs the database on the server (Road::Tcp)");
  host();  // the folder's files are the first host's
  if (!segundo_)
    segundo_ =
        std::make_unique<ModuleHost>(ModuleHost::Options{.library = biblioteca_, .sharedFolder = host_->folder()});
  return *segundo_;
}

ModuleHost& EscolaDeTeste::host() {
  if (!running_) {
    // Must come before start(), or two processes would hold the embedded file at once.
    if (banco_ == db::testing::Road::Embedded) seed_.reset();  // the embedded database is the host's while it runs
    host_->start();
    // Set only once start() has returned, so a start that throws is tried again at the next call.
    running_ = true;
  }
  return *host_;
}

// Does nothing when the host is not running, and leaves the second host alone.
void EscolaDeTeste::stop() {
  if (running_) host_->stop();
  running_ = false;
}

// Call this anew for each use instead of keeping the reference, because host() destroys the
// connection on the embedded database.
db::Connection& EscolaDeTeste::seed() {
  if (banco_ == db::testing::Road::Embedded) stop();
  if (!seed_) {
    seed_ = std::make_unique<db::Connection>("Seed", db_.params());
    // Without pooling, destroying the object ends the connection instead of parking it, which the
    // hand-over to the host depends on.
    seed_->setPooling(db::Pooling::Unpooled);
  }
  return *seed_;
}

void EscolaDeTeste::exec(const std::string& sql) { seed().ExecSQL(sql); }

// Gives the first column of the first row; no row at all gives an empty text, just as an empty
// column would.
std::string EscolaDeTeste::scalar(const std::string& sql) {
  db::Query q("QrySeed", &seed(), sql);
  q.open();
  return q.eof() ? std::string() : q.field(0).asString();
}

// Reads the file without starting or stopping the host; if it cannot be opened, the result is
// empty.
std::string EscolaDeTeste::logText() const {
  std::ifstream in(host_->folder() / "log.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An update, so the row with id 1 must already exist for the value to take effect.
void EscolaDeTeste::tipoCliente(const std::string& valor) {
  exec("update conf set valor = " + lit(valor) + " where id = 1");
}

// The user row goes in before the employee row that refers to it. `ativo` applies to the user
// only; the employee is stored as 'S', with `nome` as its description.
void EscolaDeTeste::professor(const Professor& p) {
  exec("insert into usuario (codigo, nome, senha, email, ativo, master) values (" + std::to_string(p.usuario) +
       ", " + lit(p.nome) + ", " + lit(p.senha) + ", " + lit(p.email) + ", " + lit(p.ativo) + ", 'N')");
  if (p.comFuncionario)
    exec("insert into funcionario (codigo, usuario, apelido, descricao, ativo) values (" +
         std::to_string(p.funcionario) + ", " + std::to_string(p.usuario) + ", " + lit(p.apelido) + ", " +
         lit(p.nome) + ", 'S')");
}

void EscolaDeTeste::curso(const Curso& c) {
  exec("insert into curso (id, codigo, descricao, descricaodoc, turno, ciclo, serie, ativo, dtinicio, dtfim) "
       "values (" + std::to_string(c.id) + ", " + lit(c.codigo) + ", " + lit(c.descricao) + ", " +
       lit(c.descricaodoc) + ", " + lit(c.turno) + ", " + lit(c.ciclo) + ", " + lit(c.serie) + ", " +
       lit(c.ativo) + ", " + lit(c.dtinicio) + ", " + lit(c.dtfim) + ")");
}

void EscolaDeTeste::disciplina(const Disciplina& d) {
  exec("insert into disciplina (id, codigo, descricao, nota, d1) values (" + std::to_string(d.id) + ", " +
       lit(d.codigo) + ", " + lit(d.descricao) + ", " + lit(d.nota) + ", " + lit(d.d1) + ")");
}

void EscolaDeTeste::formula(int codigo, int peso3, int peso4) {
  exec("insert into formcalcmedia3 (codigo, descricao, edtpeso1, edtpeso2, edtpeso3, edtpeso4) values (" +
       std::to_string(codigo) + ", 'FÓRMULA', 1, 1, " + std::to_string(peso3) + ", " + std::to_string(peso4) + ")");
}

void EscolaDeTeste::cursoDisciplina(const CursoDisciplina& cd) {
  exec("insert into cursodisciplina (id, id_curso, disciplina, iddisciplina, ano, formulamedia, notaconceito) "
       "values (" + std::to_string(cd.id) + ", " + std::to_string(cd.idCurso) + ", " + lit(cd.disciplina) + ", " +
       std::to_string(cd.idDisciplina) + ", " + lit(ano(cd.ano)) + ", " + num(cd.formula) + ", " +
       lit(cd.notaconceito) + ")");
}

void EscolaDeTeste::atribuirCurso(int funcionario, int idCurso, const std::string& curso,
                                  const NullableText& turma, const NullableText& a) {
  exec("insert into funcionariocurso (funcionario, id_curso, curso, turma, ano) values (" +
       std::to_string(funcionario) + ", " + std::to_string(idCurso) + ", " + lit(curso) + ", " + lit(turma) +
       ", " + lit(ano(a)) + ")");
}

void EscolaDeTeste::atribuirDisciplina(int funcionario, int idCursoDisciplina, const NullableText& a) {
  exec("insert into funcionariodisciplina (funcionario, id_cursodisciplina, ano) values (" +
       std::to_string(funcionario) + ", " + std::to_string(idCursoDisciplina) + ", " + lit(ano(a)) + ")");
}

void EscolaDeTeste::aluno(int codigo, const std::string& nome) {
  exec("insert into aluno (codigo, descricao) values (" + std::to_string(codigo) + ", " + lit(nome) + ")");
}

void EscolaDeTeste::matricula(const Matricula& m) {
  exec("insert into alunoletivo (codigo, ano, id_curso, curso, turma, nro, confirmado, dtafastamento) values (" +
       std::to_string(m.aluno) + ", " + lit(ano(m.ano)) + ", " + std::to_string(m.idCurso) + ", " + lit(m.curso) +
       ", " + lit(m.turma) + ", " + lit(m.nro) + ", " + lit(m.confirmado) + ", " + lit(m.dtafastamento) + ")");
}

void EscolaDeTeste::aula(const Aula& a) {
  std::string cols = "id_curso, turma, ano, datai, aula, horai, horaf";
  std::string vals = std::to_string(a.idCurso) + ", " + lit(a.turma) + ", " + lit(ano(a.ano)) + ", " + lit(a.datai) +
                     ", " + std::to_string(a.aula) + ", " + lit(a.horai) + ", " + lit(a.horaf);
  // Index d fills columns d + 1, so index 1 (Monday) goes to disc2 and professor2. Vectors shorter
  // than seven make at() throw before anything is inserted; `datai` has no default date and must
  // be given.
  for (int d = 0; d < 7; ++d) {
    cols += ", disc" + std::to_string(d + 1) + ", professor" + std::to_string(d + 1);
    vals += ", " + lit(a.disc.at(d)) + ", " + num(a.professor.at(d));
  }
  exec("insert into gradeaulas (" + cols + ") values (" + vals + ")");
}

HttpResult EscolaDeTeste::get(const std::string& path) {
  return host().request("GET", "/datasnap/rest/TsmProfessor/" + path, {}, kConta);
}

HttpResult EscolaDeTeste::post(const std::string& method, const std::string& body) { return post(host(), method, body); }

HttpResult EscolaDeTeste::post(const ModuleHost& em, const std::string& method, const std::string& body) {
  return em.request("POST", "/datasnap/rest/TsmProfessor/" + method, body, kConta);
}

// Starts the host if needed and throws on any status but 200. To measure one operation, subtract
// two readings.
EscolaDeTeste::Comandos EscolaDeTeste::comandos() {
  const HttpResult r = chamar(host(), "GET", "TTeste/estatisticasDoBanco");
  if (r.status != 200) throw std::runtime_error("TTeste/estatisticasDoBanco answered " + std::to_string(r.status));
  const json::Value v = json::parse(r.body);
  return {std::stoll(v.find("executions")->asText()), std::stoll(v.find("catalogReads")->asText())};
}

HttpResult EscolaDeTeste::chamar(const ModuleHost& em, const std::string& verb, const std::string& path,
                                 const std::string& body) {
  return em.request(verb, "/datasnap/rest/" + path, body, kConta);
}

}  // namespace apit8::testing::professor
