// A school's peak day: many users at once, each its own teacher or parent on a kept-alive
// connection of its own, calling one step after another with no pause, through apit8-host with
// its defaults (16 workers) on the school grown by run.sh (bench/school/grow.sql, then peak.sql).
//
//   build/bench/peak/bench_peak --database FILE --students N [--seconds S]
//                               [--levels "1 16 64 256"] [--parent-levels "1 16 64 256 1000"]
//                               [--road embedded|tcp] [--workloads "teachers families parents"]
//
// Workloads:
//   teachers  TsmProfessor/getNotaTurma of the teacher's class and subject, then
//             TsmProfessor/Nota with three typed grades of each of its 40 students (the grades
//             change every round, so that the last one acknowledged is known)
//   families  TsmMO/Aluno (the dashboard), ValidaDados, AtualizaAluno and Boleto (the slip of the
//             first instalment of the new year) of the family's student, with the city service,
//             the mail sink and Bradesco's slip gateway as loopback fakes (the gateway refuses
//             what the bank refuses): nine families in ten in the demo school's city and district
//             (SALVADOR, BARRA), the tenth in a district of its own; the street changes every
//             round; the slip registers at the first round, later ones find it registered
//   parents   Tnurnet/LoginT of the parent's student (its web password), NotaT, NotaT2 and
//             debitoaluno (which answers 404, its own "no debt", while the school is not one of
//             those whose debts the portal lists)
// For each level of clients it prints the calls a second and their ratio to one client's in the
// same run, p50/p99/max of each operation, every answer that is not the operation's own (by
// status and body), and beside them the same statements straight against the database through
// the dataset layer, one connection a client, at the same concurrency (on the embedded engine
// all of them at once: the engine's own figure, without the module's bound). After a workload's levels
// its writes are checked in the database: each teacher's students have one grade row of the
// subject, holding what its last acknowledged post sent; each family's student has the street of
// its last acknowledged update, each city and district is filed once, and each acknowledged slip
// is registered once, with one link row, and asked of the bank once. Each workload ends with
// the goals of a school's busiest day that its figures answer (no answer but the operation's own at
// 256 clients and 1,000 parents; families at 64 at least twice one family's calls a second, none
// over 10 s, the dashboard of one family within 30 ms; on the embedded engine teachers at 64 at
// least their calls a second at 16, none over 5 s), each with whether it holds.
//
// The database: the file (embedded engine), or over TCP when APIT8_BENCH_SERVER names the
// Firebird server (APIT8_BENCH_PORT, APIT8_BENCH_PASSWORD; the host reads APIT8_DATABASE_PORT
// and APIT8_DATABASE_PASSWORD, which run.sh sets). It fails only when it cannot run; what it
// measures is reported, never a failure.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "enrolment/MOServicosFalsos.h"
#include "forms/smMOAluno.h"
#include "forms/smNurnet.h"
#include "forms/smNurnetNotas.h"
#include "host/ModuleHost.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "support/BankRules.h"
#include "../support/BradescoGateway.h"
#include "../support/Calls.h"
#include "support/FakeBank.h"
#include "../support/GrownSchool.h"
#include "../support/Run.h"

namespace fs = std::filesystem;
namespace db = apit8::db;
using apit8::testing::Credentials;
using apit8::testing::ModuleHost;
using Clock = std::chrono::steady_clock;
using namespace apit8::bench;

namespace {

const Credentials kAccount{"bench", "bench-peak-pw"};
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<int> numbers(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  for (int n; in >> n;) {
    if (n < 1) throw Failure("a level is at least 1 client");
    out.push_back(n);
  }
  if (out.empty()) throw Failure("no levels in \"" + text + "\"");
  return out;
}

struct Options {
  fs::path database;
  int students = 0;
  int seconds = 20;
  std::vector<int> levels = {1, 16, 64, 256};
  std::vector<int> parentLevels = {1, 16, 64, 256, 1000};
  std::string road = "embedded";
  std::vector<std::string> workloads = {"teachers", "families", "parents"};
};

Options readOptions(int argc, char** argv) {
  Options o;
  forEachOption(argc, argv, [&o](const std::string& a, const std::string& v) {
    if (a == "--database") {
      o.database = v;
    } else if (a == "--students") {
      o.students = std::atoi(v.c_str());
    } else if (a == "--seconds") {
      o.seconds = std::atoi(v.c_str());
    } else if (a == "--levels") {
      o.levels = numbers(v);
    } else if (a == "--parent-levels") {
      o.parentLevels = numbers(v);
    } else if (a == "--road") {
      o.road = v;
    } else if (a == "--workloads") {
      o.workloads.clear();
      std::istringstream in(v);
      for (std::string w; in >> w;) o.workloads.push_back(w);
    } else {
      throw Failure("unknown option " + a);
    }
  });
  if (o.database.empty()) throw Failure("--database is needed");
  if (o.students < kFirstGrown - 20001 + kClassSize) throw Failure("--students must be at least 440");
  if (o.seconds < 1) throw Failure("--seconds must be at least 1");
  return o;
}

std::string year() {
  using namespace std::chrono;
  return std::to_string(int(year_month_day{floor<days>(system_clock::now())}.year()));
}

// --- what a level measures -----------------------------------------------------------------------

struct LevelFigures {
  int clients = 0;
  double seconds = 0;
  std::vector<OpFigures> ops;
  long calls() const {
    long n = 0;
    for (const auto& o : ops) n += o.ok;
    return n;
  }
  double rate() const { return seconds > 0 ? static_cast<double>(calls()) / seconds : 0; }
};

struct Step {
  std::string verb{}, path{}, body{};
  std::vector<int> own = {200};  // the operation's own answers
};

// A workload: the steps of one round of a client, and the same statements straight against the
// database.
struct Workload {
  std::string name;
  std::vector<std::string> ops;
  std::function<std::vector<Step>(int client, long round)> steps;
  std::function<void(db::Connection&, int client, long round, std::vector<OpFigures>&)> direct;
  // Told after each step: the step's index, its answer.
  std::function<void(int client, long round, std::size_t step, const Answer&)> answered = {};
};

// `clients` clients started together, each round after round until the time is up.
template <typename Round>
LevelFigures runLevel(int clients, int seconds, std::size_t opCount, Round round) {
  std::vector<std::vector<OpFigures>> perClient(static_cast<std::size_t>(clients),
                                                std::vector<OpFigures>(opCount));
  std::latch start(clients + 1);
  Clock::time_point end;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(clients));
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      auto& mine = perClient[static_cast<std::size_t>(c)];
      start.arrive_and_wait();
      round(c, mine, [&] { return Clock::now() < end; });
    });
  const auto t0 = Clock::now();
  end = t0 + std::chrono::seconds(seconds);
  start.arrive_and_wait();
  for (auto& t : threads) t.join();
  LevelFigures f;
  f.clients = clients;
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.ops.resize(opCount);
  for (const auto& mine : perClient)
    for (std::size_t i = 0; i < opCount; ++i) f.ops[i].merge(mine[i]);
  return f;
}

// The rounds are counted for each client over every level, so that a client's writes go on from
// where its last level left them.
struct Rounds {
  std::vector<std::atomic<long>> next;
  explicit Rounds(std::size_t n) : next(n) {}
};

LevelFigures overHttp(const Workload& w, int port, int clients, int seconds, Rounds& rounds) {
  std::vector<std::unique_ptr<Client>> connections;
  const std::string authorization = basicAuthorization(kAccount.user, kAccount.password);
  for (int c = 0; c < clients; ++c) connections.push_back(std::make_unique<Client>(port, authorization));
  return runLevel(clients, seconds, w.ops.size(), [&](int c, std::vector<OpFigures>& mine, auto going) {
    Client& client = *connections[static_cast<std::size_t>(c)];
    while (going()) {
      const long r = rounds.next[static_cast<std::size_t>(c)]++;
      const std::vector<Step> steps = w.steps(c, r);
      for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const auto t0 = Clock::now();
        const Answer a = client.call(s.verb, s.path, s.body);
        mine[i].ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (std::find(s.own.begin(), s.own.end(), a.status) != s.own.end())
          ++mine[i].ok;
        else
          ++mine[i].others[std::to_string(a.status) + " " + excerpt(a.body)];
        if (w.answered) w.answered(c, r, i, a);
      }
    }
  });
}

db::ConnectionParams databaseParams(const Options& o) {
  db::ConnectionParams p = benchDatabase(o.database.string());
  // Straight against the engine: every client's statements go in at once, as many as there are
  // clients (the host's module lets in as many as the machine has cores).
  p.engineStatements = 1 << 20;
  return p;
}

LevelFigures direct(const Workload& w, const db::ConnectionParams& params, int clients, int seconds) {
  return runLevel(clients, seconds, w.ops.size(), [&](int c, std::vector<OpFigures>& mine, auto going) {
    db::Connection connection("Direta", params);
    connection.setPooling(db::Pooling::Unpooled);
    for (long r = 0; going(); ++r) {
      try {
        w.direct(connection, c, r, mine);
      } catch (const std::exception& e) {
        ++mine[0].others[std::string("error ") + excerpt(e.what())];
      }
    }
    connection.close();
  });
}

// Runs `step` as operation `i` of a direct round: its time, or its failure.
template <typename Fn>
void timed(std::vector<OpFigures>& mine, std::size_t i, Fn step) {
  const auto t0 = Clock::now();
  try {
    step();
    ++mine[i].ok;
  } catch (const std::exception& e) {
    ++mine[i].others[std::string("error ") + excerpt(e.what())];
  }
  mine[i].ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
}

// --- teachers ------------------------------------------------------------------------------------

// What each teacher's posts left: the last round acknowledged, and whether a post after it got
// no answer at all (its write may or may not have been made).
struct TeacherLedger {
  std::mutex mutex;
  std::map<int, long> lastAcknowledged;
  std::map<int, bool> unknown;
};

Workload teachers(const Options& o, TeacherLedger& ledger) {
  Workload w;
  w.name = "teachers";
  w.ops = {"TsmProfessor/getNotaTurma", "TsmProfessor/Nota"};
  const int students = o.students;
  w.steps = [students](int c, long r) {
    const Teacher t = teacher(c, students);
    return std::vector<Step>{{.verb = "GET",
                              .path = gradeSheetPath(t)},
                             {.verb = "POST", .path = "/datasnap/rest/TsmProfessor/Nota", .body = gradeSheet(t, r)}};
  };
  w.answered = [&ledger](int c, long r, std::size_t step, const Answer& a) {
    if (step != 1) return;
    std::lock_guard lock(ledger.mutex);
    if (a.status == 200) {
      ledger.lastAcknowledged[c] = r;
      ledger.unknown[c] = false;
    } else if (a.status == 0) {
      ledger.unknown[c] = true;
    }
  };
  const std::string ano = year();
  w.direct = [students, ano](db::Connection& conn, int c, long r, std::vector<OpFigures>& mine) {
    const Teacher t = teacher(c, students);
    timed(mine, 0, [&] {
      db::Query q("qrySheet", &conn,
                  "select al.codigo, al.nro, n.va10, n.va11, n.va12 from alunoletivo al\n"
                  "left join nota n on n.codigo = al.codigo and n.ano = al.ano and n.disciplina = :disciplina\n"
                  "where al.id_curso = :curso and al.turma = :turma and al.ano = :ano order by al.nro, al.codigo",
                  {{"curso", db::ParamType::Integer}});
      q.open({{"disciplina", t.subject}, {"curso", static_cast<long long>(t.course)}, {"turma", t.group}, {"ano", ano}});
      for (q.first(); !q.eof(); q.next()) {
      }
    });
    timed(mine, 1, [&] {
      db::Query u("qryGrade", &conn,
                  "update nota set va10 = :va10, va11 = :va11, va12 = :va12\n"
                  "where codigo = :codigo and ano = :ano and disciplina = :disciplina",
                  {{"codigo", db::ParamType::Integer}});
      db::Transaction tr(conn);
      for (int i = 0; i < kClassSize; ++i) {
        const auto g = grades(i, r);
        u.execSQL({{"va10", g[0]},
                   {"va11", g[1]},
                   {"va12", g[2]},
                   {"codigo", static_cast<long long>(t.firstStudent + i)},
                   {"ano", ano},
                   {"disciplina", t.subject}});
      }
      tr.commit();
    });
  };
  return w;
}

// A stored grade as a number's text with one decimal ("5,5", "5.50" and "5.5" alike).
std::string sameGrade(std::string s) {
  std::replace(s.begin(), s.end(), ',', '.');
  try {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", std::stod(s));
    return buf;
  } catch (const std::exception&) {
    return s;
  }
}

// Every teacher's students: one grade row of the subject, with its last acknowledged grades.
std::string checkTeachers(const Options& o, const db::ConnectionParams& params, TeacherLedger& ledger) {
  db::Connection conn("Conferencia", params);
  conn.setPooling(db::Pooling::Unpooled);
  const std::string ano = year();
  long checked = 0, twice = 0, missing = 0, differ = 0, unknown = 0;
  std::string firstFault;
  for (const auto& [c, r] : ledger.lastAcknowledged) {
    if (ledger.unknown[c]) {
      ++unknown;
      continue;
    }
    const Teacher t = teacher(c, o.students);
    db::Query q("qryCheck", &conn,
                "select codigo, count(*), max(va10), max(va11), max(va12) from nota\n"
                "where codigo between :primeiro and :ultimo and ano = :ano and disciplina = :disciplina group by codigo",
                {{"primeiro", db::ParamType::Integer}, {"ultimo", db::ParamType::Integer}});
    q.open({{"primeiro", static_cast<long long>(t.firstStudent)},
            {"ultimo", static_cast<long long>(t.firstStudent + kClassSize - 1)},
            {"ano", ano},
            {"disciplina", t.subject}});
    std::map<long long, std::array<std::string, 4>> rows;
    for (q.first(); !q.eof(); q.next())
      rows[q.field(0).asLargeInt()] = {q.field(1).asString(), q.field(2).asString(), q.field(3).asString(),
                                       q.field(4).asString()};
    for (int i = 0; i < kClassSize; ++i) {
      ++checked;
      auto it = rows.find(t.firstStudent + i);
      const auto g = grades(i, r);
      std::string fault;
      if (it == rows.end()) {
        ++missing;
        fault = "no row";
      } else if (it->second[0] != "1") {
        ++twice;
        fault = it->second[0] + " rows";
      } else if (sameGrade(it->second[1]) != sameGrade(g[0]) || sameGrade(it->second[2]) != sameGrade(g[1]) ||
                 sameGrade(it->second[3]) != sameGrade(g[2])) {
        ++differ;
        fault = "stored " + it->second[1] + "/" + it->second[2] + "/" + it->second[3] + ", posted " + g[0] + "/" +
                g[1] + "/" + g[2];
      }
      if (!fault.empty() && firstFault.empty())
        firstFault = "student " + std::to_string(t.firstStudent + i) + " " + t.subject + ": " + fault;
    }
  }
  conn.close();
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "%ld grade rows of %zu teachers checked: %ld missing, %ld stored more than once, %ld not as last "
                "acknowledged; %ld teachers left out (a post without an answer)%s%s",
                checked, ledger.lastAcknowledged.size() - static_cast<std::size_t>(unknown), missing, twice, differ,
                unknown, firstFault.empty() ? "" : "; first: ", firstFault.c_str());
  return buf;
}

// --- parents -------------------------------------------------------------------------------------

Workload parents(const Options& o) {
  Workload w;
  w.name = "parents";
  w.ops = {"Tnurnet/LoginT", "Tnurnet/NotaT", "Tnurnet/NotaT2", "Tnurnet/debitoaluno"};
  const int students = o.students;
  w.steps = [students](int c, long) {
    const int code = parentStudent(c, students);
    const std::string codigo = R"({"Codigo":")" + std::to_string(code) + "\"}";
    return std::vector<Step>{
        {.verb = "POST", .path = "/datasnap/rest/Tnurnet/LoginT", .body = parentLogin(code)},
        {.verb = "POST", .path = "/datasnap/rest/Tnurnet/NotaT", .body = codigo},
        {.verb = "POST", .path = "/datasnap/rest/Tnurnet/NotaT2", .body = codigo},
        {.verb = "GET", .path = "/datasnap/rest/Tnurnet/debitoaluno/" + std::to_string(code), .own = {200, 404}}};
  };
  w.direct = [students](db::Connection& conn, int c, long, std::vector<OpFigures>& mine) {
    const long long code = parentStudent(c, students);
    auto readAll = [](db::Query& q) {
      for (q.first(); !q.eof(); q.next()) {
      }
      q.close();
    };
    timed(mine, 0, [&] {
      apit8::forms::smNurnetLogin f(conn);
      f.QryLoginTec.open({{"codEscola", 1LL}, {"pmatricula", code}, {"pSenhaNet", webPassword(static_cast<int>(code))}});
      readAll(f.QryLoginTec);
    });
    apit8::forms::smNurnetNotas notas(conn);
    timed(mine, 1, [&] {
      notas.QryNotaTec.open({{"codigo", code}});
      readAll(notas.QryNotaTec);
    });
    timed(mine, 2, [&] {
      notas.FDQuery1.open();
      readAll(notas.FDQuery1);
      notas.FDQuery2.open({{"codigo", code}});
      readAll(notas.FDQuery2);
    });
    timed(mine, 3, [&] {
      apit8::forms::smNurnetDebitos f(conn);
      f.QryTemDebito.open({{"codigo", code}});
      readAll(f.QryTemDebito);
    });
  };
  return w;
}

// --- families ------------------------------------------------------------------------------------

struct FamilyLedger {
  std::mutex mutex;
  std::map<int, long> lastAcknowledged;
  std::map<int, bool> unknown;
  std::map<int, bool> slip;  // true: a Boleto was acknowledged; false: one got no answer at all
};

Workload families(const Options& o, FamilyLedger& ledger) {
  Workload w;
  w.name = "families";
  w.ops = {"TsmMO/Aluno", "TsmMO/ValidaDados", "TsmMO/AtualizaAluno", "TsmMO/Boleto"};
  const int students = o.students;
  w.steps = [students](int f, long r) {
    const std::string code = std::to_string(familyStudent(f, students));
    const std::string update = addressUpdate(f, students, r, "SALVADOR");
    return std::vector<Step>{{.verb = "POST", .path = "/datasnap/rest/TsmMO/Aluno", .body = R"({"Codigo":")" + code + "\"}"},
                             {.verb = "POST", .path = "/datasnap/rest/TsmMO/ValidaDados", .body = R"({"CODIGO":")" + code + "\"}"},
                             {.verb = "POST", .path = "/datasnap/rest/TsmMO/AtualizaAluno", .body = update},
                             {.verb = "POST",
                              .path = "/datasnap/rest/TsmMO/Boleto",
                              .body = slipRequest(f, students)}};
  };
  w.answered = [&ledger](int f, long r, std::size_t step, const Answer& a) {
    std::lock_guard lock(ledger.mutex);
    if (step == 3) {
      if (a.status == 200) ledger.slip[f] = true;
      if (a.status == 0 && !ledger.slip.count(f)) ledger.slip[f] = false;
      return;
    }
    if (step != 2) return;
    if (a.status == 200) {
      ledger.lastAcknowledged[f] = r;
      ledger.unknown[f] = false;
    } else if (a.status == 0) {
      ledger.unknown[f] = true;
    }
  };
  w.direct = [students](db::Connection& conn, int f, long r, std::vector<OpFigures>& mine) {
    const long long code = familyStudent(f, students);
    auto readAll = [](db::Query& q) {
      for (q.first(); !q.eof(); q.next()) {
      }
      q.close();
    };
    timed(mine, 0, [&] {
      apit8::forms::smMOAluno form(conn, conn);
      form.QryBuscaFin.open({{"codigo", code}});
      readAll(form.QryBuscaFin);
      form.QryBuscaPlano.open({{"codigo", code}});
      readAll(form.QryBuscaPlano);
      form.QryDados.open({{"codigo", code}});
      readAll(form.QryDados);
      form.QryObstaculos.open({{"codigo", code}, {"usuario", code}});
      readAll(form.QryObstaculos);
    });
    timed(mine, 1, [&] {
      db::Query q("qryYear", &conn,
                  "select al.* from alunoletivo al where al.codigo = :codigo\n"
                  "and al.ano = (select trim(chave) from conf where id = 12)",
                  {{"codigo", db::ParamType::Integer}});
      q.open({{"codigo", code}});
      readAll(q);
    });
    timed(mine, 2, [&] {
      db::Query city("qryCity", &conn, "select codigo from municipio where descricao = :descricao");
      city.open({{"descricao", std::string("SALVADOR")}});
      readAll(city);
      db::Query place("qryDistrict", &conn,
                      "select codigo from bairro where descricao = :descricao and id_municipio = 1");
      place.open({{"descricao", district(f, students)}});
      readAll(place);
      db::Query u("qryStreet", &conn, "update aluno set endereco = :endereco, numero = :numero where codigo = :codigo",
                  {{"codigo", db::ParamType::Integer}});
      db::Transaction tr(conn);
      u.execSQL({{"endereco", street(r) + " D"}, {"numero", std::to_string(1 + r % 500)}, {"codigo", code}});
      tr.commit();
    });
    timed(mine, 3, [&] {
      db::Query slip("qrySlip", &conn,
                     "select e.* from ecobranca(current_date, current_date) e where e.idfinanceiro = :id",
                     {{"id", db::ParamType::Integer}});
      slip.open({{"id", instalment(f, students)}});
      readAll(slip);
      db::Query sent("qrySent", &conn, "select registrado from financeiroremessa where idfinanceiro = :id",
                     {{"id", db::ParamType::Integer}});
      sent.open({{"id", instalment(f, students)}});
      readAll(sent);
    });
  };
  return w;
}

// Each family's street as its last acknowledged update sent it; one SALVADOR, one BARRA of it,
// and each district of its own filed once.
std::string checkFamilies(const Options& o, const db::ConnectionParams& params, FamilyLedger& ledger, BradescoGateway& bank) {
  db::Connection conn("Conferencia", params);
  conn.setPooling(db::Pooling::Unpooled);
  auto scalar = [&conn](const std::string& sql) { return firstValue(conn, sql); };
  long checked = 0, differ = 0, unknown = 0, districtsTwice = 0;
  std::string firstFault;
  for (const auto& [f, r] : ledger.lastAcknowledged) {
    if (ledger.unknown[f]) {
      ++unknown;
      continue;
    }
    ++checked;
    const int code = familyStudent(f, o.students);
    const std::string stored = scalar("select endereco from aluno where codigo = " + std::to_string(code));
    if (stored != street(r)) {
      ++differ;
      if (firstFault.empty()) firstFault = "student " + std::to_string(code) + ": " + stored + ", sent " + street(r);
    }
    if (ownDistrict(f) &&
        scalar("select count(*) from bairro where descricao = '" + district(f, o.students) + "'") != "1")
      ++districtsTwice;
  }
  long slips = 0, slipFaults = 0, slipsUnknown = 0;
  const std::map<std::string, long> asked = bank.asked();  // the slips the bank was asked to register
  long askedTwice = 0;
  for (const auto& [n, count] : asked)
    if (count > 1) ++askedTwice;
  for (const auto& [f, acknowledged] : ledger.slip) {
    if (!acknowledged) {
      ++slipsUnknown;
      continue;
    }
    ++slips;
    const std::string id = std::to_string(instalment(f, o.students));
    const std::string code = std::to_string(familyStudent(f, o.students));
    if (scalar("select count(*) || '|' || max(registrado) from financeiroremessa where idfinanceiro = " + id) != "1|S" ||
        scalar("select count(*) from alunoarquivos where codigo = " + code + " and descricao like 'BOLETO%'") != "1") {
      ++slipFaults;
      if (firstFault.empty()) firstFault = "the slip of student " + code + " is not registered once with one link";
    }
  }
  const std::string cities = scalar("select count(*) from municipio where descricao = 'SALVADOR'");
  const std::string barra = scalar("select count(*) from bairro where descricao = 'BARRA'");
  conn.close();
  const std::size_t refused = bank.refusals().size();
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "%ld families checked: %ld streets not as last acknowledged, %ld districts of their own not filed "
                "once; SALVADOR %s row(s), BARRA %s row(s); %ld families left out (an update without an answer); "
                "%ld acknowledged slips: %ld not registered once with one link, %zu asked of the bank, %ld of them "
                "more than once, %zu broke the bank's rules; %ld slips left out (no answer)%s%s",
                checked, differ, districtsTwice, cities.c_str(), barra.c_str(), unknown, slips, slipFaults,
                asked.size(), askedTwice, refused, slipsUnknown, firstFault.empty() ? "" : "; first: ",
                firstFault.c_str());
  return buf;
}

// --- the host ------------------------------------------------------------------------------------

std::unique_ptr<ModuleHost> startHost(const Options& o, const std::string& deployExtra) {
  const std::string server = env("APIT8_BENCH_SERVER");
  auto host = std::make_unique<ModuleHost>(ModuleHost::Options{
      .library = apit8::testing::productionModuleLibrary(),
      .deployIni = apit8::testing::deployWithAccount(kAccount.user, kAccount.password) +
                   "[Database]\nUser=SYSDBA\n[Log]\nMaxBytes = 16777216\n" + deployExtra,
      .apiIni = "[DADOS]\nServer=" + server + "\nDatabase=" + o.database.string() + "\n",
      .start = true,
      .sharedFolder = {},
      // The host's own default, in place of the one the test hosts start with.
      .hostArgs = {"--threads", "32"}});
  return host;
}

// --- the report ----------------------------------------------------------------------------------

// The figures a school's operator looks at first, each with its goal and whether it holds.
void goals(const Workload& w, const Options& o, std::vector<LevelFigures>& http) {
  auto level = [&](int clients) -> LevelFigures* {
    for (LevelFigures& l : http)
      if (l.clients == clients) return &l;
    return nullptr;
  };
  auto others = [](const LevelFigures& l) {
    long n = 0;
    for (const OpFigures& op : l.ops)
      for (const auto& [what, count] : op.others) n += count;
    return n;
  };
  auto slowest = [](LevelFigures& l) {
    double ms = 0;
    for (OpFigures& op : l.ops) ms = std::max(ms, op.at(1.0));
    return ms;
  };
  auto line = [](const std::string& figure, const std::string& value, const char* goal, bool holds) {
    std::printf("  goal: %-58s %-12s (%s) %s\n", figure.c_str(), value.c_str(), goal,
                holds ? "holds" : "does not hold");
  };
  for (int clients : {256, 1000})
    if (LevelFigures* l = level(clients))
      line("answers not the operation's own at " + std::to_string(clients) + " clients", std::to_string(others(*l)),
           "none", others(*l) == 0);
  const LevelFigures* one = level(1);
  if (w.name == "families") {
    if (LevelFigures* l64 = level(64); l64 && one && one->rate() > 0) {
      const double x = l64->rate() / one->rate();
      char v[32];
      std::snprintf(v, sizeof v, "%.2fx", x);
      line("calls a second at 64 families / one family's", v, "at least 2x", x >= 2);
      std::snprintf(v, sizeof v, "%.1f s", slowest(*l64) / 1000);
      line("slowest call at 64 families", v, "at most 10 s", slowest(*l64) <= 10000);
    }
    if (LevelFigures* l1 = level(1)) {
      char v[32];
      std::snprintf(v, sizeof v, "%.1f ms", l1->ops[0].at(0.5));
      line("TsmMO/Aluno at one family, p50", v, "at most 30 ms", l1->ops[0].at(0.5) <= 30);
    }
  }
  if (w.name == "teachers" && o.road == "embedded") {
    LevelFigures* l16 = level(16);
    LevelFigures* l64 = level(64);
    if (l16 && l64 && l16->rate() > 0) {
      char v[32];
      std::snprintf(v, sizeof v, "%.2fx", l64->rate() / l16->rate());
      line("calls a second at 64 teachers / at 16", v, "at least 1x", l64->rate() >= l16->rate());
      std::snprintf(v, sizeof v, "%.1f s", slowest(*l64) / 1000);
      line("slowest call at 64 teachers", v, "at most 5 s", slowest(*l64) <= 5000);
    }
  }
}

void report(const Workload& w, const Options& o, std::vector<LevelFigures>& http, std::vector<LevelFigures>& straight) {
  std::printf("\n%s, %s, %d students, host defaults (16 workers), %d s a level:\n", w.name.c_str(), o.road.c_str(),
              o.students, o.seconds);
  std::printf("  %7s %10s %7s %10s %7s   (HTTP, then the same statements straight against the database)\n",
              "clients", "calls/s", "x1", "direct/s", "x1");
  const double one = http.empty() ? 0 : http[0].rate();
  const double oneDirect = straight.empty() ? 0 : straight[0].rate();
  for (std::size_t l = 0; l < http.size(); ++l) {
    const double d = l < straight.size() ? straight[l].rate() : 0;
    std::printf("  %7d %10.1f %6.2fx %10.1f %6.2fx\n", http[l].clients, http[l].rate(),
                one > 0 ? http[l].rate() / one : 0, d, oneDirect > 0 ? d / oneDirect : 0);
  }
  std::printf("  %7s %-28s %9s %9s %9s   %9s %9s %9s  (ms)\n", "clients", "operation", "p50", "p99", "max",
              "direct p50", "p99", "max");
  for (std::size_t l = 0; l < http.size(); ++l)
    for (std::size_t i = 0; i < w.ops.size(); ++i) {
      OpFigures& h = http[l].ops[i];
      OpFigures* d = l < straight.size() ? &straight[l].ops[i] : nullptr;
      std::printf("  %7d %-28s %9.1f %9.1f %9.1f   %9.1f %9.1f %9.1f\n", http[l].clients, w.ops[i].c_str(), h.at(0.5),
                  h.at(0.99), h.at(1.0), d ? d->at(0.5) : 0, d ? d->at(0.99) : 0, d ? d->at(1.0) : 0);
    }
  bool any = false;
  for (std::size_t l = 0; l < http.size(); ++l)
    for (std::size_t i = 0; i < w.ops.size(); ++i)
      for (const auto& [what, n] : http[l].ops[i].others) {
        if (!any) std::printf("  answers that were not the operation's own:\n");
        any = true;
        std::printf("    %d clients, %s: %ld x %s\n", http[l].clients, w.ops[i].c_str(), n, what.c_str());
      }
  for (std::size_t l = 0; l < straight.size(); ++l)
    for (std::size_t i = 0; i < w.ops.size(); ++i)
      for (const auto& [what, n] : straight[l].ops[i].others) {
        if (!any) std::printf("  failures:\n");
        any = true;
        std::printf("    direct, %d clients, %s: %ld x %s\n", straight[l].clients, w.ops[i].c_str(), n, what.c_str());
      }
  if (!any) std::printf("  every answer was the operation's own\n");
  goals(w, o, http);
  std::fflush(stdout);
}

int runAll(const Options& o) {
  raiseFileLimit();
  const db::ConnectionParams params = databaseParams(o);
  for (const std::string& name : o.workloads) {
    TeacherLedger ledger;
    FamilyLedger families_;
    // The city service and the mail sink of the families' updates.
    std::unique_ptr<apit8::testing::mo::ServicosFalsos> services;
    std::unique_ptr<BradescoGateway> bank;
    std::string deployExtra;
    Workload w;
    std::vector<int> levels = o.levels;
    if (name == "teachers") {
      deployExtra = "[Professor]\nDireitoAlterarNota = ALTNOT\n";
      w = teachers(o, ledger);
    } else if (name == "families") {
      services = std::make_unique<apit8::testing::mo::ServicosFalsos>();
      services->municipio("Salvador", "2927408", "BA");
      bank = std::make_unique<BradescoGateway>();
      deployExtra = services->deploy() + bank->deploy();
      w = families(o, families_);
    } else if (name == "parents") {
      w = parents(o);
      levels = o.parentLevels;
    } else {
      throw Failure("unknown workload " + name);
    }
    const int most = *std::max_element(levels.begin(), levels.end());
    Rounds rounds(static_cast<std::size_t>(most));
    std::vector<LevelFigures> http, straight;
    {
      auto host = startHost(o, deployExtra);
      // One round of one client first: the pool warmed, and a workload that cannot run stops here.
      LevelFigures warm = overHttp(w, host->port(), 1, 1, rounds);
      for (std::size_t i = 0; i < w.ops.size(); ++i)
        if (warm.ops[i].ok == 0 && !warm.ops[i].others.empty())
          std::fprintf(stderr, "bench: %s: %s answers %s\n", w.name.c_str(), w.ops[i].c_str(),
                       warm.ops[i].others.begin()->first.c_str());
      for (int n : levels) {
        std::fprintf(stderr, "bench: %s, %s, %d clients over HTTP\n", w.name.c_str(), o.road.c_str(), n);
        http.push_back(overHttp(w, host->port(), n, o.seconds, rounds));
      }
      host->stop();
    }
    std::string checked;
    if (name == "teachers") checked = checkTeachers(o, params, ledger);
    if (name == "families") checked = checkFamilies(o, params, families_, *bank);
    for (int n : levels) {
      std::fprintf(stderr, "bench: %s, %s, %d clients straight against the database\n", w.name.c_str(),
                   o.road.c_str(), n);
      straight.push_back(direct(w, params, n, o.seconds));
    }
    db::clearPool();
    report(w, o, http, straight);
    if (!checked.empty()) std::printf("  writes: %s\n", checked.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return runAll(readOptions(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
  }
}
