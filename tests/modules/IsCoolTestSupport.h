// Test support of the school app's feeds of TSM and TJX: one row builder per feed (the SQL that
// seeds it, time stamps relative to the database's now), the hosting's MySQL lorvan1 of the
// tests' MariaDB server, and the feeds' bodies.
//
//   for (const std::string& s : sqlAluno({.codigo = 201, .cadastro = haSegundos(7200)})) exec(s);
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../host/ModuleHost.h"
#include "../platform/db/DbTestSupport.h"
#include "platform/db/Connection.h"
#include "platform/json/Json.h"

namespace apit8::testing::iscool {

using Texto = std::optional<std::string>;

// A time stamp `segundos` before the database's now (negative: in the future), as SQL.
inline std::string haSegundos(long segundos) {
  return "dateadd(" + std::to_string(-segundos) + " second to current_timestamp)";
}
inline constexpr const char* kAno = "cast(extract(year from current_date) as varchar(4))";

inline std::string literal(const Texto& t) {
  if (!t) return "null";
  std::string s = "'";
  for (char c : *t) s += c == '\'' ? std::string("''") : std::string(1, c);
  return s + "'";
}

struct AlunoFeed {  // a student of this year with a course of their own (id = codigo) and a family
  int codigo = 201;
  std::string nome = "ANA";
  std::string cadastro = haSegundos(1800);  // SQL, "null" for none
  std::string descricaoDoCurso = "5º ANO";
  Texto ciclo = "2";
  Texto serie = "5";
  Texto turno = "M";  // MATUTINO
  std::string cursoCodigo = "5ANO";
  std::string turma = "A";
  Texto confirmado = "S";
  Texto afastamento = std::nullopt;  // yyyy-mm-dd
  bool contratante = true;
  std::vector<int> atividades = {};  // codes of table atividade, slots 1 to 4
};

// The student, course, year record and persons (contracting party 1000 + code, pedagogical 2000 +,
// father 3000 +, mother 4000 +, e-mails "fin<code>@f.example" and so on).
inline std::vector<std::string> sqlAluno(const AlunoFeed& a) {
  const std::string c = std::to_string(a.codigo);
  std::vector<std::string> s;
  auto pessoa = [&](int base, const char* email) {
    s.push_back("insert into pessoa (id, descricao, email) values (" + std::to_string(base + a.codigo) + ", 'P" + c +
                "', '" + email + c + "@f.example')");
  };
  pessoa(1000, "fin");
  pessoa(2000, "ped");
  pessoa(3000, "pai");
  pessoa(4000, "mae");
  s.push_back("insert into curso (id, codigo, descricao, ciclo, serie, turno, ativo) values (" + c + ", " +
              literal(a.cursoCodigo) + ", " + literal(a.descricaoDoCurso) + ", " + literal(a.ciclo) + ", " +
              literal(a.serie) + ", " + literal(a.turno) + ", 'S')");
  s.push_back("insert into aluno (codigo, descricao, dtnasc, email, id_pai, id_mae, dtcadastro) values (" + c + ", " +
              literal(a.nome) + ", '2015-04-09', 'aluno" + c + "@f.example', " + std::to_string(3000 + a.codigo) +
              ", " + std::to_string(4000 + a.codigo) + ", " + a.cadastro + ")");
  std::string slots, valores;
  for (std::size_t i = 0; i < a.atividades.size(); ++i) {
    slots += ", atividade" + std::to_string(i + 1);
    valores += ", " + std::to_string(a.atividades[i]);
  }
  s.push_back("insert into alunoletivo (id, codigo, ano, id_curso, curso, turma, confirmado, dtafastamento" + slots +
              ") values (" + c + ", " + c + ", " + kAno + ", " + c + ", " + literal(a.cursoCodigo) + ", " +
              literal(a.turma) + ", " + literal(a.confirmado) + ", " + literal(a.afastamento) + valores + ")");
  if (a.contratante)
    s.push_back("insert into alunocontratante (matricula, ano, contratante, id_pessoa) values (" + c + ", " + kAno +
                ", 1, " + std::to_string(1000 + a.codigo) + ")");
  s.push_back("insert into alunorespped (matricula, ano, id_pessoa) values (" + c + ", " + kAno + ", " +
              std::to_string(2000 + a.codigo) + ")");
  return s;
}

struct FuncionarioFeed {  // a staff member with a position and, where given, log entries of tag '10038'
  int codigo = 301;
  std::string nome = "CARLA";
  Texto ativo = "S";
  Texto afastamento = std::nullopt;
  std::vector<std::string> acessos = {haSegundos(1800)};  // SQL time stamps of the '10038' entries
};

inline std::vector<std::string> sqlFuncionario(const FuncionarioFeed& f) {
  const std::string c = std::to_string(f.codigo);
  std::vector<std::string> s{
      "update or insert into cargo (codigo, descricao) values (1, 'PROFESSORA') matching (codigo)",
      "insert into funcionario (codigo, descricao, cargo, celular, email, ativo, dtafast) values (" + c + ", " +
          literal(f.nome) + ", 1, '7199" + c + "', 'func" + c + "@escola.example', " + literal(f.ativo) + ", " +
          literal(f.afastamento) + ")"};
  for (std::size_t i = 0; i < f.acessos.size(); ++i)
    s.push_back("insert into log (id, matricula, tag, data, hora) values (" + std::to_string(f.codigo * 100 + i) +
                ", " + c + ", '10038', cast(" + f.acessos[i] + " as date), substring(cast(cast(" + f.acessos[i] +
                " as time) as varchar(13)) from 1 for 8))");
  // An entry of another tag never counts.
  s.push_back("insert into log (id, matricula, tag, data, hora) values (" + std::to_string(f.codigo * 100 + 99) + ", " +
              c + ", '10039', current_date, '00:00:00')");
  return s;
}

struct OcorrenciaFeed {  // an occurrence of a student seeded by sqlAluno
  int id = 1;
  int aluno = 201;
  std::string cadastro = haSegundos(1800);
  Texto descricao = "  Chegou atrasado  ";
  int tipo = 1;  // ocorrencia 1 "ATRASO"
};

inline std::vector<std::string> sqlOcorrencia(const OcorrenciaFeed& o) {
  return {"update or insert into ocorrencia (codigo, descricao) values (1, 'ATRASO') matching (codigo)",
          "insert into alunoocorrencia (id, matricula, ocorrencia, descricao, dtcadastro) values (" +
              std::to_string(o.id) + ", " + std::to_string(o.aluno) + ", " + std::to_string(o.tipo) + ", " +
              literal(o.descricao) + ", " + o.cadastro + ")"};
}

// The texts of one key in every row of a 200 answer (none for another status).
inline std::set<std::string> valores(const HttpResult& r, const char* chave) {
  std::set<std::string> out;
  if (r.status != 200) return out;
  const json::Value lista = json::parse(r.body);
  for (const json::Value& o : lista.items()) out.insert(o.find(chave)->asText());
  return out;
}

// The text of a member of an answer's object, "<ausente>" without it.
inline std::string membro(const json::Value& o, const char* chave) {
  const json::Value* m = o.find(chave);
  return m ? m->asText() : "<ausente>";
}

// The bodies of the window feeds, with TJX's school first where given.
inline std::string corpoJanela(const std::string& tipo, const std::string& tempo, const Texto& escola = std::nullopt) {
  json::Value o = json::Value::object();
  if (escola) o.add("ESCOLA", *escola);
  o.add("TIME_TYPE", tipo);
  o.add("TIME", tempo);
  return json::writePlain(o);
}

// The hosting's MySQL lorvan1 on the tests' MariaDB server; nullopt without the services.
inline std::optional<db::ConnectionParams> lorvan1() { return db::testing::mysqlDatabase("lorvan1"); }

// deploy.ini's lorvan1, as the host reads it.
inline std::string secaoLorvan1(const db::ConnectionParams& p) {
  return "[MySQL.lorvan1]\nServer=" + p.server + "\nPort=" + std::to_string(p.port) + "\nDatabase=" + p.database +
         "\nUser=" + p.user + "\nPassword=" + p.password + "\n";
}

// A block of four school numbers of this test process alone (the test's school, a neighbour and
// another feed's), so that tests sharing the MariaDB server keep apart even when their process
// numbers follow one another.
inline int escolaDoTeste() { return 10000000 + static_cast<int>(::getpid() % 4194304) * 4; }

struct Boleto {  // a row of lorvan1.BoletoBancario
  int matricula = 201;
  std::string ld = "23790.12345 60000.000003 00000.000000 1 99990000010000";
  std::string sacado = "123.456.789-00 - MARIA DA SILVA";
  std::string vencimento;  // dd/mm/yyyy
};

inline void boleto(const db::ConnectionParams& mysql, int escola, const Boleto& b) {
  db::testing::execOutside(mysql, "insert into BoletoBancario (Escola, Matricula, LD, Sacado4, DtVencimento) values (" +
                                      std::to_string(escola) + ", " + std::to_string(b.matricula) + ", " +
                                      literal(b.ld) + ", " + literal(b.sacado) + ", " + literal(b.vencimento) + ")");
}

}  // namespace apit8::testing::iscool

namespace apit8::testing::iscool {

// The service's today (the host's local date) plus `dias`, as "dd/mm/yyyy", and its day of month.
struct Dia {
  std::string texto;
  int diaDoMes = 0;
};
inline Dia hojeMais(int dias) {
  std::time_t t = std::time(nullptr);
  std::tm d{};
  ::localtime_r(&t, &d);
  d.tm_mday += dias;
  d.tm_hour = 12;  // away from any change of the clock
  std::mktime(&d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.tm_mday, d.tm_mon + 1, d.tm_year + 1900);
  return {buf, d.tm_mday};
}

}  // namespace apit8::testing::iscool
