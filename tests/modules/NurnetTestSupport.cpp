#include "NurnetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "../platform/db/DbTestSupport.h"

namespace apit8::testing::portal {

namespace {

constexpr const char* kBase = "/datasnap/rest/Tnurnet/";

// A loopback port that nothing listens on (taken and let go at once).
int portaLivre() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// The portal's connection as deploy.ini would give it, through the variables that override it
// (the host inherits the tests' environment).
void apontarPortal(const std::optional<db::ConnectionParams>& p) {
  auto set = [](const char* key, const std::string& value) { ::setenv(key, value.c_str(), 1); };
  set("APIT8_MYSQL_VERANTIC_QDE_SERVER", p ? p->server : "127.0.0.1");
  set("APIT8_MYSQL_VERANTIC_QDE_PORT", std::to_string(p ? p->port : portaLivre()));
  set("APIT8_MYSQL_VERANTIC_QDE_DATABASE", p ? p->database : "verantic_qde");
  set("APIT8_MYSQL_VERANTIC_QDE_USER", p ? p->user : "ninguem");
  set("APIT8_MYSQL_VERANTIC_QDE_PASSWORD", p ? p->password : "x");
  set("APIT8_MYSQL_VERANTIC_QDE_CONNECTTIMEOUT", "2");
}

}  // namespace

json::Value corpo(const HttpResult& r) { return json::parse(r.body); }

std::vector<std::string> valores(const json::Value& lista, const char* chave) {
  std::vector<std::string> out;
  for (const json::Value& o : lista.items()) out.push_back(o.find(chave)->asText());
  return out;
}

std::vector<std::string> chaves(const json::Value& objeto) { return mo::chaves(json::writePlain(objeto)); }

std::string literal(const Texto& t) {
  if (!t) return "null";
  std::string s = "'";
  for (char c : *t) s += c == '\'' ? std::string("''") : std::string(1, c);
  return s + "'";
}

std::optional<db::ConnectionParams> bancoDoPortal() { return db::testing::mysqlDatabase("verantic_qde"); }

namespace {

// The school database on the tests' Firebird server, for the Tcp road.
std::unique_ptr<db::testing::FreshDatabase> bancoNoServidor(db::testing::Road banco) {
  if (banco != db::testing::Road::Tcp) return nullptr;
  return std::make_unique<db::testing::FreshDatabase>(banco, "portal");
}

// deploy.ini's account of the database server (the embedded road's user is the module tests' own).
std::string contaDoServidor(const db::testing::FreshDatabase* banco) {
  if (!banco) return {};
  const db::ConnectionParams& p = banco->params();
  return "[Database]\nUser=" + p.user + "\nPassword=" + p.password + "\nPort=" + std::to_string(p.port) + "\n";
}

}  // namespace

EscolaPortal::EscolaPortal(std::optional<db::ConnectionParams> portal) : EscolaPortal(Options{.portal = std::move(portal)}) {}

EscolaPortal::EscolaPortal(Options options)
    : noServidor_(bancoNoServidor(options.banco)),
      mo_({.modulo = mo::EscolaMO::Modulo::Teste,
           .segundoBanco = false,
           .deployExtra = contaDoServidor(noServidor_.get()) + options.deployExtra,
           .lancador = options.lancador}),
      portal_(std::move(options.portal)) {
  apontarPortal(portal_);
  if (noServidor_)
    mo_.apiIni("[DADOS]\nServer=" + noServidor_->params().server + "\nDatabase=" + noServidor_->params().database +
               "\nPath=" + mo_.textos().parent_path().string() + "\nTemp=" + mo_.temp().string() + "\n");
}

db::Connection& EscolaPortal::servidor() {
  if (!semente_) {
    semente_ = std::make_unique<db::Connection>("Seed", noServidor_->params());
    semente_->setPooling(db::Pooling::Unpooled);
  }
  return *semente_;
}

void EscolaPortal::exec(const std::string& sql) {
  if (noServidor_) {
    servidor().ExecSQL(sql);
    return;
  }
  mo_.exec(sql);
  fixarDeNovo_ = true;  // the host was stopped: the next call pins the day again
}

std::string EscolaPortal::scalar(const std::string& sql) {
  if (noServidor_) {
    db::Query q("QrySeed", &servidor(), sql);
    q.open();
    return q.eof() ? std::string() : q.field(0).asString();
  }
  fixarDeNovo_ = true;
  return mo_.scalar(sql);
}

int EscolaPortal::parcela(mo::Parcela p) {
  if (noServidor_) throw std::logic_error("EscolaPortal::parcela writes to the embedded database only");
  fixarDeNovo_ = true;
  if (!p.ano) p.ano = kAno;
  return mo_.parcela(p);
}

void EscolaPortal::codigoDaEscola(int codigo) { exec("update config set codigo = " + std::to_string(codigo)); }

void EscolaPortal::curso(const Curso& c) {
  exec("update or insert into grupodocurso (id, codigo, descricao) values (" + std::to_string(c.grupo) + ", " +
       literal(c.codigoDoGrupo) + ", " + literal(c.descricaoDoGrupo) + ") matching (id)");
  exec("insert into curso (id, codigo, descricao, ciclo, ativo, id_grupodocurso) values (" + std::to_string(c.id) +
       ", " + literal(c.codigo) + ", " + literal(c.descricao) + ", " + literal(c.ciclo) + ", 'S', " +
       std::to_string(c.grupo) + ")");
}

void EscolaPortal::aluno(const Aluno& a) {
  exec("insert into aluno (codigo, descricao, sexo, dtnasc, senhanet, anoconclusao, datacolacaodegrau) values (" +
       std::to_string(a.codigo) + ", " + literal(a.nome) + ", " + literal(a.sexo) + ", " + literal(a.nascimento) +
       ", " + literal(a.senhaNet) + ", " + literal(a.anoConclusao) + ", " + literal(a.colacaoDeGrau) + ")");
}

void EscolaPortal::matricula(const Matricula& m) {
  exec("insert into alunoletivo (codigo, ano, id_curso, curso, turma, dtafastamento) values (" +
       std::to_string(m.aluno) + ", " + literal(m.ano) + ", " + std::to_string(m.curso) +
       ", (select codigo from curso where id = " + std::to_string(m.curso) + "), " + literal(m.turma) + ", " +
       literal(m.afastamento) + ")");
}

void EscolaPortal::contratante(const Contratante& c) {
  exec("update or insert into pessoa (id, descricao, email, senhanet) values (" + std::to_string(c.pessoa) +
       ", 'CONTRATANTE', " + literal(c.email) + ", " + literal(c.senhaNet) + ") matching (id)");
  exec("insert into alunocontratante (matricula, ano, contratante, id_pessoa) values (" + std::to_string(c.aluno) +
       ", " + literal(c.ano) + ", 1, " + std::to_string(c.pessoa) + ")");
}

void EscolaPortal::bloqueio(const Bloqueio& b) {
  exec("update or insert into motivobloqueiopedagogico (id, descricao, bd) values (" + std::to_string(b.motivo) +
       ", 'MOTIVO', " + literal(b.bd) + ") matching (id)");
  exec("insert into bloqueiopedagogico (id, matricula, id_motivobloqueiopedagogico) values (" + std::to_string(b.id) +
       ", " + std::to_string(b.aluno) + ", " + std::to_string(b.motivo) + ")");
}

void EscolaPortal::disciplina(int id, const std::string& codigo, const std::string& descricao) {
  exec("insert into disciplina (id, codigo, descricao, nota) values (" + std::to_string(id) + ", " + literal(codigo) +
       ", " + literal(descricao) + ", 'S')");
}

void EscolaPortal::tarefa(const Tarefa& t) {
  exec(
      "insert into diariodetarefas (id, data, id_curso, turma, disciplina, iddisciplina, tarefa, casa_sala, conteudo,"
      " casa, sala, situacaoreg) values (" +
      std::to_string(t.id) + ", " + literal(t.data) + ", " + std::to_string(t.curso) + ", " + literal(t.turma) + ", " +
      literal(t.disciplina) + ", (select id from disciplina where codigo = " + literal(t.disciplina) + "), " +
      literal(t.tarefa) + ", " + literal(t.casaSala) + ", " + literal(t.conteudo) + ", " + literal(t.casa) + ", " +
      literal(t.sala) + ", " + literal(t.situacao) + ")");
}

void EscolaPortal::aviso(const Aviso& a) {
  db::testing::execOutside(
      *portal_,
      "insert into vejamais (Escola, Descricao, dataHora, Ordem, Link, NFClassificacaoFin2, Usuario, Curso,"
      " Grupo, Turma) values (" +
          std::to_string(a.escola) + ", " + literal(a.descricao) + ", " + literal(a.dataHora) + ", 1, " +
          literal(a.link) + ", 'FIN2', 'SECRETARIA', " + std::to_string(a.curso) + ", " + literal(a.grupo) + ", " +
          literal(a.turma) + ")");
}

HttpResult EscolaPortal::get(const std::string& path) { return chamar("GET", kBase + path, {}); }

HttpResult EscolaPortal::post(const std::string& resource, const std::string& body) {
  return chamar("POST", kBase + resource, body);
}

void EscolaPortal::hoje(const std::string& dia) {
  dia_ = dia;
  const HttpResult r = mo_.call("GET", "/datasnap/rest/TTesteRelogio/Hoje/" + dia);
  if (r.status != 200) throw std::runtime_error("the day was not pinned: " + r.body);
  fixarDeNovo_ = false;
}

HttpResult EscolaPortal::chamar(const std::string& verb, const std::string& path, const std::string& body) {
  if (dia_ && fixarDeNovo_) hoje(*dia_);
  return mo_.call(verb, path, body);
}

}  // namespace apit8::testing::portal
