// A peer's bad day: the users who need no outside service beside the ones whose calls wait on one
// that is slow, dead or refusing, through apit8-host on its own defaults, on the school of
// bench/peak (run.sh grows it and starts the Firebird server).
//
//   build/bench/badday/bench_badday --database FILE --students N [--seconds S] [--road embedded|tcp]
//       [--peers "bank city mail"] [--behaviours "fast 5s 25s dead refusing"] [--families "16 64"]
//       [--hosted yes|no] [--reloads yes|no] [--server-day yes|no] [--families-made N] [--host-args "..."]
//       [--deploy Section.Key=Value]...
//       [--deploy-file FILE]
//
// The bystanders: 32 parents (Tnurnet/LoginT, NotaT, NotaT2 of their student) and 8 teachers
// (TsmProfessor/getNotaTurma of their class, then Nota with the class's typed grades), each on a
// kept-alive connection of its own, one call after another. Beside them, on each peer:
//   bank  16 or 64 families pay their slip (TsmMO/Boleto) through Bradesco's gateway, each family
//         a slip not yet registered, so that its calls ask the bank until one is acknowledged
//   city  16 or 64 families update their address (TsmMO/AtualizaAluno) naming a city not on file,
//         a new one each call, so that each call asks the city service
//   mail  16 teachers ask for their password (TsmProfessor/Entrar/1/<user>/x/S), mailed through
//         the support account's SMTP server
// and each peer in turn fast, answering after 5 s, after 25 s, dead (the connection accepted, over
// TLS the handshake done, the request read and never answered) and refusing (a closed port), in
// front of a loopback fake as strict as the bank's rules (support/BradescoGateway.h). A case lasts
// S seconds; a slow peer's S plus its delay, a dead peer's S plus its time-out and 2 s (the calls
// begun before then are the peer being tried, those begun after it the peer known dead). A dead or refusing peer
// then comes back (the front turns fast) and the families go on until one call succeeds or a
// minute has passed; every call still out is let end (each within the client's 300 s) before the
// host stops, so that the writes are checked settled.
//
// Per case it prints the bystanders' calls a second beside the same case with the peer fast, their
// p50/p99/max, every answer not a success (status and body, counted); the families' answers
// (counted) and times, those of the calls begun once the peer was known dead; the connections the
// peer's front held at most; how soon after the peer came back a family's call succeeded; and the
// writes, checked in the database: each acknowledged slip registered once with one link row and
// asked of the bank once, none registered that the bank was never asked; every address update
// whose city service failed wrote no street and filed no city, each acknowledged one filed its city
// once; the last password mailed to each teacher opens the login. Then one hosted school (TJX)
// whose database server accepts and never answers beside 39 good ones (all on the school's
// database), against the 39 alone; and a family that reloads (one request for its slip, then 40
// for the same instalment at once), beside the bystanders, with the bank fast and with it dripping
// its answer a byte every 1.9 s (--reloads no leaves them out). Over TCP (--server-day no leaves
// them out) a database server's bad day: a server frozen for 45 s with calls in flight (the
// connections kept, nothing passed either way), the school's own (its parents and teachers) and
// then hosted school 907's, the other 39 hosted schools beside it throughout (school 940 on an
// embedded copy, so that the host serves embedded files beside servers), then back, and the host
// stopped by SIGTERM; and cold bursts of 32 and 64 first calls of school 907 on a fresh host over
// a link of 100 and 300 ms each way. It ends with the goals of a peer's bad day and whether each
// holds. It fails only when it cannot run; what it measures is reported, never a failure.
//
// The host runs on its own defaults (no --threads of the test hosts); --host-args adds options.
// --deploy Section.Key=Value sets a deploy.ini key for the run's hosts (as the environment's
// APIT8_<SECTION>_<KEY>, which the host honours, and so may the caller); --deploy-file adds a
// file's sections to every host's deploy.ini (run.sh gives the [Crypto] alphabets so). The peers' time-outs
// the goals are measured against are read the same way: [Http] ReadTimeout (30) for the bank and
// the city service; for the mail server the bound README gives a sender's opening, [Mail]
// ConnectTimeout + [Mail] ReadTimeout (else [Http]'s, 10 + 30); [Database] ConnectTimeout (else
// [Http] ConnectTimeout, 10) for the hosted school's server.
//
// The database: the file (embedded engine), or over TCP when APIT8_BENCH_SERVER names the
// Firebird server (APIT8_BENCH_PORT, APIT8_BENCH_PASSWORD; the hosts are given the server as
// "host/port" and read APIT8_DATABASE_PASSWORD, which run.sh sets).
#include <Poco/DateTime.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shared/SmtpTestServer.h"
#include "enrolment/MOServicosFalsos.h"
#include "host/ModuleHost.h"
#include "platform/db/Connection.h"
#include "platform/db/Query.h"
#include "platform/json/Json.h"
#include "../../tests/platform/db/DbTestSupport.h"
#include "../support/BadPeer.h"
#include "../support/BradescoGateway.h"
#include "../support/Calls.h"
#include "../support/GrownSchool.h"
#include "../support/Run.h"
#include "support/TestCertificates.h"

namespace fs = std::filesystem;
namespace db = apit8::db;
using apit8::testing::Credentials;
using apit8::testing::ModuleHost;
using Clock = std::chrono::steady_clock;
using namespace apit8::bench;

namespace {

const Credentials kAccount{"bench", "bench-badday-pw"};
constexpr int kParents = 32;
constexpr int kTeachers = 8;
constexpr int kMailTeachers = 16;
constexpr int kFirstMailTeacher = 100;  // teachers 100.. (users 1101..) ask for their password
constexpr int kHostedSchools = 40;
constexpr int kHangingSchool = 906;
constexpr int kHangingCalls = 16;
constexpr int kFrozenSchool = 907;       // the hosted school whose server freezes
constexpr int kEmbeddedSchool = 940;     // the hosted school on an embedded copy of the database
constexpr double kFreezeSeconds = 45;    // how long a frozen server stays frozen: past every bound
constexpr int kMailSinks = 64;          // connections the mail server serves at once
constexpr int kClientTimeout = 300;     // seconds a bench client waits for an answer
constexpr double kComeBackBound = 60;   // seconds the families go on after the peer came back
const char* const kSupportUser = "api@escola.example";
const char* const kSupportPassword = "senha-da-conta";

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The name under which the host reads a deploy.ini key from the environment.
std::string environmentName(const std::string& section, const std::string& key) {
  std::string name = "APIT8_";
  auto part = [&name](const std::string& text) {
    for (char c : text)
      name += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A')
              : ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ? c
                                                                   : '_';
  };
  part(section);
  name += '_';
  part(key);
  return name;
}

int setting(const std::string& section, const std::string& key, int fallback) {
  const std::string v = env(environmentName(section, key));
  return v.empty() ? fallback : std::atoi(v.c_str());
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct Options {
  fs::path database;
  int students = 0;
  int seconds = 20;
  std::string road = "embedded";
  std::vector<std::string> peers = {"bank", "city", "mail"};
  std::vector<std::string> behaviours = {"fast", "5s", "25s", "dead", "refusing"};
  std::vector<int> families = {16, 64};
  bool hosted = true;
  bool reloads = true;  // a family that reloads, beside a bank fast and one that drips its answer
  bool serverDay = true;  // over TCP: a database server that freezes, and one far away
  int familiesMade = 0;  // the families with a slip of their own in the school (peak.sql)
  std::vector<std::string> hostArgs;
  std::string deployText;  // more of every host's deploy.ini (--deploy-file)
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
    } else if (a == "--road") {
      o.road = v;
    } else if (a == "--peers") {
      o.peers = words(v);
    } else if (a == "--behaviours") {
      o.behaviours = words(v);
    } else if (a == "--families") {
      o.families.clear();
      for (const std::string& w : words(v)) o.families.push_back(std::atoi(w.c_str()));
    } else if (a == "--hosted") {
      o.hosted = v == "yes";
    } else if (a == "--reloads") {
      o.reloads = v == "yes";
    } else if (a == "--server-day") {
      o.serverDay = v == "yes";
    } else if (a == "--families-made") {
      o.familiesMade = std::atoi(v.c_str());
    } else if (a == "--host-args") {
      o.hostArgs = words(v);
    } else if (a == "--deploy-file") {
      std::ifstream in(v, std::ios::binary);
      if (!in) throw Failure("cannot read " + v);
      o.deployText += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
    } else if (a == "--deploy") {
      const auto dot = v.find('.'), eq = v.find('=');
      if (dot == std::string::npos || eq == std::string::npos || dot > eq)
        throw Failure("--deploy needs Section.Key=Value, not " + v);
      setenv(environmentName(v.substr(0, dot), v.substr(dot + 1, eq - dot - 1)).c_str(), v.substr(eq + 1).c_str(), 1);
    } else {
      throw Failure("unknown option " + a);
    }
  });
  if (o.database.empty()) throw Failure("--database is needed");
  if (o.students < 440) throw Failure("--students must be at least 440");
  if (o.seconds < 1) throw Failure("--seconds must be at least 1");
  for (const std::string& p : o.peers)
    if (p != "bank" && p != "city" && p != "mail") throw Failure("unknown peer " + p + " (bank, city, mail)");
  for (const std::string& b : o.behaviours)
    if (b != "fast" && b != "5s" && b != "25s" && b != "dead" && b != "refusing")
      throw Failure("unknown behaviour " + b + " (fast, 5s, 25s, dead, refusing)");
  for (int n : o.families)
    if (n < 1) throw Failure("a family count is at least 1");
  return o;
}

double secondsSince(Clock::time_point t0, Clock::time_point t) { return std::chrono::duration<double>(t - t0).count(); }

// --- the peers' time-outs, as the hosts read them --------------------------------------------------

int httpReadTimeout() { return setting("Http", "ReadTimeout", 30); }
int mailReadTimeout() { return setting("Mail", "ReadTimeout", httpReadTimeout()); }
int mailConnectTimeout() { return setting("Mail", "ConnectTimeout", setting("Http", "ConnectTimeout", 10)); }
int databaseConnectTimeout() { return setting("Database", "ConnectTimeout", setting("Http", "ConnectTimeout", 10)); }

// --- calls ---------------------------------------------------------------------------------------

struct Step {
  std::size_t op = 0;
  std::string verb{}, path{}, body{};
};

struct Call {
  int client = 0;
  long round = 0;
  std::size_t op = 0;
  double at = 0;  // seconds from the case's start
  double ms = 0;
  Answer answer{};
};

// Clients alike: their operations, each client's rounds, and what a success of each looks like.
struct Group {
  std::string name;
  std::vector<std::string> ops;
  int clients = 0;
  std::function<std::vector<Step>(int client, long round)> steps;
  std::function<bool(const Call&)> success = [](const Call& c) { return c.answer.status == 200; };
  // Filled by the run:
  std::vector<std::vector<Call>> calls;  // per client
  double seconds = 0;                    // from the start until its last client ended
};

// The figures of a group's calls (those that `keep` keeps).
struct Figures {
  std::vector<OpFigures> ops;
  OpFigures all;
  double seconds = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(all.ok) / seconds : 0; }
};

Figures figures(const Group& g, const std::function<bool(const Call&)>& keep = {}) {
  Figures f;
  f.ops.resize(g.ops.size());
  f.seconds = g.seconds;
  for (const auto& mine : g.calls)
    for (const Call& c : mine) {
      if (keep && !keep(c)) continue;
      for (OpFigures* o : {&f.ops[c.op], &f.all}) {
        o->ms.push_back(c.ms);
        if (g.success(c))
          ++o->ok;
        else
          ++o->others[std::to_string(c.answer.status) + " " + excerpt(c.answer.body)];
      }
    }
  return f;
}

// When each group's clients go on: while the case lasts, and for the families while the peer
// comes back.
struct Timeline {
  Clock::time_point start, end;
  std::atomic<bool> comingBack{false};
  std::atomic<bool> cameBack{false};
  Clock::time_point backAt;
  std::mutex mutex;
  std::optional<double> firstSuccessAfterBack;  // seconds after the peer came back
};

// Every group's clients at once (a latch), round after round, each on a connection of its own,
// until the case's seconds end. When `comeBack` is given, it runs then (the peer comes back) and
// the last group goes on until one of its calls begun after it succeeds, or the bound passes.
void runGroups(int port, std::vector<Group*> groups, double seconds, Timeline& tl,
               const std::function<void()>& comeBack = {}) {
  const std::string authorization = basicAuthorization(kAccount.user, kAccount.password);
  int total = 0;
  for (Group* g : groups) {
    g->calls.assign(static_cast<std::size_t>(g->clients), {});
    total += g->clients;
  }
  std::latch start(total + 1);
  std::vector<std::thread> threads;
  std::vector<Clock::time_point> ended(groups.size());
  std::mutex endedMutex;
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    Group* group = groups[gi];
    // The group that goes on while the peer comes back (it may look before the moment is set).
    const bool family = gi + 1 == groups.size() && comeBack;
    for (int c = 0; c < group->clients; ++c)
      threads.emplace_back([&, group, c, family, gi] {
        Group& g = *group;
        Client client(port, authorization, kClientTimeout);
        auto& mine = g.calls[static_cast<std::size_t>(c)];
        start.arrive_and_wait();
        auto going = [&] {
          const auto now = Clock::now();
          if (now < tl.end) return true;
          if (!family || tl.cameBack) return false;
          return !tl.comingBack || secondsSince(tl.backAt, now) < kComeBackBound;
        };
        for (long r = 0; going(); ++r)
          for (const Step& s : g.steps(c, r)) {
            if (!going()) break;
            const auto t0 = Clock::now();
            Call call{.client = c, .round = r, .op = s.op, .at = secondsSince(tl.start, t0)};
            call.answer = client.call(s.verb, s.path, s.body);
            const auto t1 = Clock::now();
            call.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
            if (family && tl.comingBack && t0 >= tl.backAt && g.success(call)) {
              std::lock_guard lock(tl.mutex);
              if (!tl.firstSuccessAfterBack) tl.firstSuccessAfterBack = secondsSince(tl.backAt, t1);
              tl.cameBack = true;
            }
            mine.push_back(std::move(call));
          }
        std::lock_guard lock(endedMutex);
        ended[gi] = std::max(ended[gi], Clock::now());
      });
  }
  tl.start = Clock::now();
  tl.end = tl.start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  start.arrive_and_wait();
  if (comeBack) {
    std::this_thread::sleep_until(tl.end);
    tl.backAt = Clock::now();
    comeBack();
    tl.comingBack = true;
  }
  for (auto& t : threads) t.join();
  for (std::size_t gi = 0; gi < groups.size(); ++gi) groups[gi]->seconds = secondsSince(tl.start, ended[gi]);
}

// The bystanders: parents and teachers, who need no outside service.
Group parents(int students) {
  Group g;
  g.name = "parents";
  g.ops = {"Tnurnet/LoginT", "Tnurnet/NotaT", "Tnurnet/NotaT2"};
  g.clients = kParents;
  g.steps = [students](int c, long) {
    const int code = parentStudent(c, students);
    const std::string codigo = R"({"Codigo":")" + std::to_string(code) + "\"}";
    return std::vector<Step>{{0, "POST", "/datasnap/rest/Tnurnet/LoginT", parentLogin(code)},
                             {1, "POST", "/datasnap/rest/Tnurnet/NotaT", codigo},
                             {2, "POST", "/datasnap/rest/Tnurnet/NotaT2", codigo}};
  };
  return g;
}

Group teachers(int students, int round0) {
  Group g;
  g.name = "teachers";
  g.ops = {"TsmProfessor/getNotaTurma", "TsmProfessor/Nota"};
  g.clients = kTeachers;
  g.steps = [students, round0](int c, long r) {
    const Teacher t = teacher(c, students);
    return std::vector<Step>{{0, "GET", gradeSheetPath(t), ""},
                             {1, "POST", "/datasnap/rest/TsmProfessor/Nota", gradeSheet(t, round0 + r)}};
  };
  return g;
}

// The bystanders of a case as one group (parents' operations, then the teachers').
Group bystanders(const Group& p, const Group& t) {
  Group g;
  g.name = "bystanders";
  g.ops = p.ops;
  g.ops.insert(g.ops.end(), t.ops.begin(), t.ops.end());
  g.seconds = std::max(p.seconds, t.seconds);
  for (const auto& mine : p.calls) g.calls.push_back(mine);
  for (const auto& mine : t.calls) {
    g.calls.push_back(mine);
    for (Call& c : g.calls.back()) c.op += p.ops.size();
  }
  return g;
}

// --- the report ----------------------------------------------------------------------------------

struct CaseResult {
  std::string peer, behaviour, road;
  int families = 0;
  double window = 0;
  int timeout = 0;          // the peer's time-out, seconds
  Figures bystanders{};
  long bystander503 = 0;
  Figures families_{};
  long familiesNotInWords = 0;
  double familiesSlowest = 0;     // ms
  long knownDeadCalls = 0, knownDeadSlow = 0, knownDeadTries = 0;
  double knownDeadSlowest = 0;    // ms, of the calls begun once known dead
  std::vector<std::pair<double, double>> knownDeadSlowCalls{};  // (begun at s, took ms) of those over 1 s
  BadPeer::Counts peerCounts{};
  std::optional<double> cameBack{};  // seconds
  bool comesBack = false;
  std::string writes{};
  bool writesHold = true;
};

bool inWords(const Answer& a) { return a.status != 0 && a.status != 503 && !a.body.empty(); }

long count503(const Figures& f) {
  long n = 0;
  for (const auto& [what, k] : f.all.others)
    if (what.rfind("503 ", 0) == 0) n += k;
  return n;
}

void printOps(const char* title, const std::vector<std::string>& names, Figures& f) {
  std::printf("  %s: %.1f calls/s; p50 %.1f, p99 %.1f, max %.1f ms\n", title, f.rate(), f.all.at(0.5), f.all.at(0.99),
              f.all.at(1.0));
  for (std::size_t i = 0; i < names.size(); ++i)
    std::printf("    %-28s %6ld ok  p50 %9.1f  p99 %9.1f  max %9.1f ms\n", names[i].c_str(), f.ops[i].ok,
                f.ops[i].at(0.5), f.ops[i].at(0.99), f.ops[i].at(1.0));
  for (std::size_t i = 0; i < names.size(); ++i)
    for (const auto& [what, n] : f.ops[i].others)
      std::printf("    not a success: %s %ld x %s\n", names[i].c_str(), n, what.c_str());
}

// --- the fakes and the host ----------------------------------------------------------------------

// The host on its own defaults: ModuleHost gives its test hosts "--threads 32", which this
// launcher leaves out (a --threads of --host-args stays).
const std::vector<std::string> kHostDefaults = {
    "/bin/sh", "-c",
    "seen=; skip=; for a in \"$@\"; do shift; if [ -n \"$skip\" ]; then skip=; continue; fi; "
    "if [ \"$a\" = --threads ] && [ -z \"$seen\" ]; then seen=1; skip=1; continue; fi; "
    "set -- \"$@\" \"$a\"; done; exec \"$@\"",
    "apit8-host"};

struct School {
  std::string server;  // "" (embedded) or "host/port"
  fs::path database;
};

std::unique_ptr<ModuleHost> startHost(const Options& o, const School& school, const std::string& deployExtra) {
  return std::make_unique<ModuleHost>(ModuleHost::Options{
      .library = apit8::testing::productionModuleLibrary(),
      .deployIni = apit8::testing::deployWithAccount(kAccount.user, kAccount.password) +
                   "[Database]\nUser=SYSDBA\n[Log]\nMaxBytes = 16777216\n[Professor]\nDireitoAlterarNota = ALTNOT\n"
                   "[Login]\nMaxRecoveryMails = 1000000\n" + o.deployText + deployExtra,
      .apiIni = "[DADOS]\nServer=" + school.server + "\nDatabase=" + school.database.string() + "\n",
      .start = true,
      .sharedFolder = {},
      .hostArgs = o.hostArgs,
      .workingDirectory = {},
      .launcher = kHostDefaults,
      .keepErrors = true});
}

// Replaces the first `from` of `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw Failure("deploy text without " + from);
  return text.replace(at, from.size(), to);
}

// The city service behind the front: it answers the city it is asked about, as the service
// names a city (upper case, an IBGE code, a state), and 400 to a question without a name.
void answerEveryCity(apit8::testing::mo::ServicosFalsos& services) {
  services.cidades.respond(apit8::testing::mo::kMunicipioPath, [](const apit8::test::FakeRequest& q) {
    std::string name;
    for (const auto& [k, v] : Poco::URI(q.target).getQueryParameters())
      if (k == "descricao") name = v;
    if (q.method != "GET" || name.empty())
      return apit8::test::FakeAnswer{.status = 400, .body = "a question is GET ...?descricao=<name>"};
    unsigned code = 0;
    for (char c : name) code = code * 31 + static_cast<unsigned char>(c);
    apit8::json::Value m = apit8::json::Value::object();
    m.add("NO_MUNICIPIO", name);
    m.add("CO_MUNICIPIO", std::to_string(2900000 + code % 99999));
    m.add("SG_UF", "BA");
    return apit8::test::FakeAnswer{.contentType = "application/json", .body = apit8::json::writePlain(m)};
  });
}

std::string cityName(int f, long r, int caseNo) {
  return "CIDADE " + std::to_string(caseNo) + " " + std::to_string(f) + " " + std::to_string(r);
}

// The password of a recovery mail: "... sua senha é XXXXXXXX" (the body is HTML in Latin-1), its
// eight capital letters after "sua senha".
std::string mailedPassword(const apit8::test::ReceivedMail& m) {
  const apit8::test::MimePart part = apit8::test::parseMime(m.data);
  for (const apit8::test::MimePart* leaf : part.leaves()) {
    const std::string& body = leaf->body;
    const auto at = body.find("sua senha");
    if (at == std::string::npos) continue;
    std::string run;
    for (std::size_t i = at + 9; i < body.size() && run.size() < 8; ++i)
      if (body[i] >= 'A' && body[i] <= 'Z')
        run += body[i];
      else
        run.clear();
    if (run.size() == 8) return run;
  }
  return {};
}

// The mail server: sinks with STARTTLS that each serve one connection at a time, as many as the
// calls that mail at once, each offering the support account's login.
class MailServer {
 public:
  MailServer() {
    apit8::test::SmtpServerOptions o;
    o.user = kSupportUser;
    o.password = kSupportPassword;
    for (int i = 0; i < kMailSinks; ++i) sinks_.push_back(std::make_unique<apit8::test::SmtpTestServer>(o));
  }
  std::vector<std::uint16_t> ports() const {
    std::vector<std::uint16_t> p;
    for (const auto& s : sinks_) p.push_back(s->port());
    return p;
  }
  // Every mail the sinks accepted, sink by sink (each sink's in order).
  std::vector<apit8::test::ReceivedMail> mails() const {
    std::vector<apit8::test::ReceivedMail> all;
    for (const auto& s : sinks_) {
      const auto m = s->mails();
      all.insert(all.end(), m.begin(), m.end());
    }
    return all;
  }

 private:
  std::vector<std::unique_ptr<apit8::test::SmtpTestServer>> sinks_;
};

// The moment a mail's Date header names (the epoch when it names none).
Poco::Timestamp mailDate(const apit8::test::ReceivedMail& m) {
  try {
    int zone = 0;
    return Poco::DateTimeParser::parse(apit8::test::parseMime(m.data).header("date"), zone).timestamp();
  } catch (const std::exception&) {
    return Poco::Timestamp(0);
  }
}

// --- the run -------------------------------------------------------------------------------------

class Run {
 public:
  explicit Run(const Options& o) : o_(o) {
    const std::string server = env("APIT8_BENCH_SERVER");
    school_.database = o.database;
    if (!server.empty()) school_.server = server + "/" + env("APIT8_BENCH_PORT", "3050");
    params_ = benchDatabase(o.database.string());
  }

  void all() {
    std::printf("\nA peer's bad day, %s, %d students, host defaults%s%s; %d s a case\n", o_.road.c_str(), o_.students,
                o_.hostArgs.empty() ? "" : " and ", joined(o_.hostArgs).c_str(), o_.seconds);
    std::fflush(stdout);
    for (const std::string& peer : o_.peers) {
      const std::vector<int> counts = peer == "mail" ? std::vector<int>{kMailTeachers} : o_.families;
      for (int n : counts) {
        std::vector<std::string> behaviours = o_.behaviours;
        // The case with the peer fast first: every other case is measured against it.
        behaviours.erase(std::remove(behaviours.begin(), behaviours.end(), "fast"), behaviours.end());
        behaviours.insert(behaviours.begin(), "fast");
        for (const std::string& b : behaviours) runCase(peer, b, n);
      }
    }
    if (o_.reloads)
      for (const char* b : {"fast", "drip"}) runReloads(b);
    if (o_.hosted) runHosted();
    if (o_.serverDay && !school_.server.empty()) {
      runFrozen(false);
      runFrozen(true);
      for (int delay : {100, 300})
        for (int n : {32, 64}) runFarBurst(delay, n);
    }
    goals();
  }

 private:
  static std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& w : v) s += (s.empty() ? "" : " ") + w;
    return s;
  }

  void runCase(const std::string& peer, const std::string& behaviour, int n) {
    ++caseNo_;
    const int caseNo = caseNo_;
    CaseResult res{.peer = peer, .behaviour = behaviour, .road = o_.road, .families = n};
    res.timeout = peer == "mail" ? mailConnectTimeout() + mailReadTimeout() : httpReadTimeout();
    Behaviour b = Behaviour::Fast;
    std::chrono::milliseconds delay(0);
    double window = o_.seconds;
    if (behaviour == "5s" || behaviour == "25s") {
      b = Behaviour::Slow;
      delay = std::chrono::seconds(behaviour == "5s" ? 5 : 25);
      window += behaviour == "5s" ? 5 : 25;
    } else if (behaviour == "dead") {
      b = Behaviour::Dead;
      window += res.timeout + 2;
    } else if (behaviour == "refusing") {
      b = Behaviour::Refusing;
    }
    res.window = window;
    res.comesBack = b == Behaviour::Dead || b == Behaviour::Refusing;

    // The fakes: the re-enrolment's city service, the bank, and the mail server of the
    // re-enrolment's notices and of the support account (several sinks, as a mail server serves
    // many at once, each taking the account's login); a front stands before the mail server, and
    // one before the bank or the city service when it is this case's peer.
    apit8::testing::mo::ServicosFalsos services;
    services.municipio("Salvador", "2927408", "BA");
    answerEveryCity(services);
    BradescoGateway bank;
    MailServer mail;
    BadPeer mailFront({.tls = false, .backendPorts = mail.ports()}, peer == "mail" ? b : Behaviour::Fast, delay);
    std::unique_ptr<BadPeer> httpFront;
    if (peer == "bank" || peer == "city")
      httpFront = std::make_unique<BadPeer>(
          BadPeerOptions{.tls = true,
                         .backendPorts = {peer == "bank" ? bank.gateway.port() : services.cidades.port()}},
          b, delay);
    BadPeer& front = httpFront ? *httpFront : mailFront;
    std::string deploy = replaced(services.deploy(), "[Mail]\nPort=" + std::to_string(services.smtp.port()),
                                  "[Mail]\nPort=" + std::to_string(mailFront.port()));
    if (peer == "city") deploy = replaced(deploy, services.cidades.address(), front.address("https"));
    deploy += bank.deploy(peer == "bank" ? front.address("https") : bank.gateway.address());
    deploy += std::string("[SupportMail]\nHost=127.0.0.1\nUser=") + kSupportUser + "\nPassword=" + kSupportPassword +
              "\nFrom=" + kSupportUser + "\nTo=suporte@escola.example\n";

    // The families of this case: a bank case's have slips of their own, not yet registered.
    int firstFamily = 0;
    if (peer == "bank") {
      firstFamily = nextFamily_;
      nextFamily_ += n;
      if (o_.familiesMade > 0 && nextFamily_ > o_.familiesMade)
        throw Failure("the school has slips for " + std::to_string(o_.familiesMade) + " families, the cases need " +
                      std::to_string(nextFamily_) + " (run.sh makes them)");
    }
    const int students = o_.students;
    Group fam;
    fam.clients = n;
    if (peer == "bank") {
      fam.name = "families";
      fam.ops = {"TsmMO/Boleto"};
      fam.steps = [students, firstFamily](int c, long) {
        return std::vector<Step>{{0, "POST", "/datasnap/rest/TsmMO/Boleto", slipRequest(firstFamily + c, students)}};
      };
    } else if (peer == "city") {
      fam.name = "families";
      fam.ops = {"TsmMO/AtualizaAluno"};
      const int round0 = cityRound_;
      fam.steps = [students, caseNo, round0](int c, long r) {
        return std::vector<Step>{{0, "POST", "/datasnap/rest/TsmMO/AtualizaAluno",
                                  addressUpdate(c, students, round0 + r, cityName(c, round0 + r, caseNo))}};
      };
    } else {
      fam.name = "teachers on the mail";
      fam.ops = {"TsmProfessor/Entrar (recovery)"};
      fam.steps = [](int c, long) {
        return std::vector<Step>{{0, "GET",
                                  "/datasnap/rest/TsmProfessor/Entrar/1/" +
                                      std::to_string(kFirstTeacher + kFirstMailTeacher + c) + "/x/S",
                                  ""}};
      };
      fam.success = [](const Call& c) {
        return c.answer.status == 200 && c.answer.body.find("Sua senha foi enviada") != std::string::npos;
      };
    }
    Group par = parents(students), tea = teachers(students, gradeRound_);

    std::fprintf(stderr, "bench: %s, %s, %d %s, %s (%.0f s)\n", peer.c_str(), behaviour.c_str(), n, fam.name.c_str(),
                 o_.road.c_str(), window);
    auto host = startHost(o_, school_, deploy);
    warm(*host);
    Timeline tl;
    std::function<void()> comeBack;
    if (res.comesBack) comeBack = [&front] { front.behave(Behaviour::Fast); };
    runGroups(host->port(), {&par, &tea, &fam}, window, tl, comeBack);
    gradeRound_ += 100000;
    cityRound_ += 100000;
    res.cameBack = tl.firstSuccessAfterBack;
    res.peerCounts = front.counts();

    // The bystanders over the case; the families' calls of the case (not those after the peer
    // came back).
    Group by = bystanders(par, tea);
    res.bystanders = figures(by);
    res.bystander503 = count503(res.bystanders);
    const double caseEnd = window;
    res.families_ = figures(fam, [&](const Call& c) { return c.at < caseEnd; });
    res.families_.seconds = window;
    const double knownDeadFrom = res.timeout + 2;
    for (const auto& mine : fam.calls)
      for (const Call& c : mine) {
        if (c.at >= caseEnd) continue;
        if (!fam.success(c) && !inWords(c.answer)) ++res.familiesNotInWords;
        res.familiesSlowest = std::max(res.familiesSlowest, c.ms);
        if (b == Behaviour::Dead && c.at >= knownDeadFrom) {
          ++res.knownDeadCalls;
          if (c.ms > 1000) {
            ++res.knownDeadSlow;
            res.knownDeadSlowCalls.emplace_back(c.at, c.ms);
          }
          res.knownDeadSlowest = std::max(res.knownDeadSlowest, c.ms);
        }
      }
    if (b == Behaviour::Dead)
      res.knownDeadTries =
          front.acceptedSince(tl.start + std::chrono::milliseconds(static_cast<long>(knownDeadFrom * 1000))) -
          front.acceptedSince(tl.backAt);

    // The writes: the mailed passwords through the host, the rest in the database once it stopped.
    std::string mailCheck;
    if (peer == "mail") mailCheck = checkMail(*host, fam, mail.mails(), res);
    host->stop();
    host.reset();
    if (peer == "bank") res.writes = checkSlips(fam, firstFamily, bank, res);
    if (peer == "city") res.writes = checkCities(fam, caseNo, res);
    if (peer == "mail") res.writes = mailCheck;
    db::clearPool();
    report(res, fam);
    results_.push_back(std::move(res));
  }

  // A family that reloads: one request for its slip, then 40 more for the same instalment at
  // once a second later (each on a connection of its own), beside the bystanders, with the bank
  // fast or dripping its answer (the status line at once, then a byte every 1.9 s: never silent
  // for the read time-out, so only the whole call's deadline ends it).
  struct Reloads {
    std::string behaviour;
    Figures bystanders{};
    long bystander503 = 0;
    Answer first{};
    double firstMs = 0;
    std::vector<std::pair<Answer, double>> again;  // each duplicate's answer and ms
    long asked = 0;                                // registrations the bank got
    std::string stored;                            // financeiroremessa rows of the instalment
    double window = 0;
    long heldWorkers = 0;
    double slowestAgain = 0;  // ms
  };

  void runReloads(const std::string& behaviour) {
    constexpr int kAgain = 40;
    const bool drip = behaviour == "drip";
    Reloads res{.behaviour = behaviour};
    apit8::testing::mo::ServicosFalsos services;
    services.municipio("Salvador", "2927408", "BA");
    BradescoGateway bank;
    MailServer mail;
    BadPeer mailFront({.tls = false, .backendPorts = mail.ports()}, Behaviour::Fast);
    BadPeer front({.tls = true, .backendPorts = {bank.gateway.port()}}, drip ? Behaviour::Drip : Behaviour::Fast,
                  std::chrono::milliseconds(1900));
    std::string deploy = replaced(services.deploy(), "[Mail]\nPort=" + std::to_string(services.smtp.port()),
                                  "[Mail]\nPort=" + std::to_string(mailFront.port()));
    deploy += bank.deploy(front.address("https"));
    const int family = nextFamily_++;
    if (o_.familiesMade > 0 && nextFamily_ > o_.familiesMade)
      throw Failure("the school has slips for " + std::to_string(o_.familiesMade) + " families, the cases need " +
                    std::to_string(nextFamily_) + " (run.sh makes them)");
    const std::string body = slipRequest(family, o_.students);
    // The bystanders go on while the family's calls are out, and a while after.
    const int callTimeout = setting("Http", "CallTimeout",
                                    setting("Http", "ConnectTimeout", 10) + setting("Http", "ReadTimeout", 30) + 20);
    res.window = drip ? callTimeout + 8 : std::max(o_.seconds, 10);
    std::fprintf(stderr, "bench: a family's reloads, the bank %s, %s (%.0f s)\n", drip ? "dripping" : "fast",
                 o_.road.c_str(), res.window);
    auto host = startHost(o_, school_, deploy);
    warm(*host);
    Group par = parents(o_.students), tea = teachers(o_.students, gradeRound_);
    Timeline tl;
    std::thread reloading([&] {
      const std::string authorization = basicAuthorization(kAccount.user, kAccount.password);
      std::thread first([&] {
        Client c(host->port(), authorization, kClientTimeout);
        const auto t0 = Clock::now();
        res.first = c.call("POST", "/datasnap/rest/TsmMO/Boleto", body);
        res.firstMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      });
      std::this_thread::sleep_for(std::chrono::seconds(1));
      res.again.assign(kAgain, {});
      std::latch start(kAgain);
      std::vector<std::thread> again;
      for (int i = 0; i < kAgain; ++i)
        again.emplace_back([&, i] {
          Client c(host->port(), authorization, kClientTimeout);
          start.arrive_and_wait();
          const auto t0 = Clock::now();
          res.again[static_cast<std::size_t>(i)].first = c.call("POST", "/datasnap/rest/TsmMO/Boleto", body);
          res.again[static_cast<std::size_t>(i)].second =
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        });
      for (auto& t : again) t.join();
      first.join();
    });
    runGroups(host->port(), {&par, &tea}, res.window, tl);
    reloading.join();
    gradeRound_ += 100000;
    Group by = bystanders(par, tea);
    res.bystanders = figures(by);
    res.bystander503 = count503(res.bystanders);
    host->stop();
    host.reset();
    const std::string id = std::to_string(instalment(family, o_.students));
    for (const auto& [nu, k] : bank.asked())
      if (nu.substr(std::min(nu.find_first_not_of('0'), nu.size())) == id) res.asked += k;
    {
      db::Connection conn("Conferencia", params_);
      conn.setPooling(db::Pooling::Unpooled);
      res.stored = firstValue(conn, "select count(*) from financeiroremessa where idfinanceiro = " + id);
      conn.close();
    }
    db::clearPool();

    std::map<std::string, long> answers;
    double slowest = 0;
    long held = 0;
    for (const auto& [a, ms] : res.again) {
      ++answers[std::to_string(a.status) + " " + excerpt(a.body)];
      slowest = std::max(slowest, ms);
      if (ms > 1000) ++held;  // waited for the claim on a worker
    }
    std::printf("\na family's reloads (1 request, then %d for the same instalment 1 s later), the bank %s, %s:\n",
                kAgain, drip ? "dripping its answer (a byte every 1.9 s)" : "fast", o_.road.c_str());
    std::printf("  the first request: %d %s after %.1f s\n", res.first.status, excerpt(res.first.body).c_str(),
                res.firstMs / 1000);
    for (const auto& [text, n] : answers) std::printf("  the duplicates: %ld x %s\n", n, text.c_str());
    std::printf("  the duplicates' slowest answer %.1f s; %ld of them waited over 1 s (a worker each)\n",
                slowest / 1000, held);
    std::printf("  the bank got %ld registration(s) of the slip; financeiroremessa holds %s row(s)\n", res.asked,
                res.stored.c_str());
    std::printf("  bystanders: %.1f calls/s, p50 %.0f ms, p99 %.0f ms, max %.0f ms, %ld x 503\n",
                res.bystanders.rate(), res.bystanders.all.at(0.5), res.bystanders.all.at(0.99),
                res.bystanders.all.at(1.0), res.bystander503);
    std::fflush(stdout);
    res.heldWorkers = held;
    res.slowestAgain = slowest;
    reloads_.push_back(std::move(res));
  }

  // One round of a parent and of a teacher: the pool warmed, and a school that cannot serve them
  // named before the figures.
  void warm(ModuleHost& host) {
    Client client(host.port(), basicAuthorization(kAccount.user, kAccount.password), kClientTimeout);
    for (const Group& g : {parents(o_.students), teachers(o_.students, gradeRound_)})
      for (const Step& s : g.steps(0, 0)) {
        const Answer a = client.call(s.verb, s.path, s.body);
        if (a.status != 200)
          std::fprintf(stderr, "bench: %s answers %d %s\n", g.ops[s.op].c_str(), a.status, excerpt(a.body).c_str());
      }
    gradeRound_ += 1000;
  }

  std::string checkSlips(const Group& fam, int firstFamily, const BradescoGateway& bank, CaseResult& res) {
    db::Connection conn("Conferencia", params_);
    conn.setPooling(db::Pooling::Unpooled);
    auto scalar = [&conn](const std::string& sql) { return firstValue(conn, sql); };
    const std::map<std::string, long> asked = bank.asked();
    long acknowledged = 0, notOnce = 0, askedNotOnce = 0, storedUnasked = 0, unanswered = 0;
    std::string first;
    for (int c = 0; c < fam.clients; ++c) {
      const int f = firstFamily + c;
      bool ack = false;
      for (const Call& call : fam.calls[static_cast<std::size_t>(c)]) ack = ack || call.answer.status == 200;
      const std::string id = std::to_string(instalment(f, o_.students));
      const std::string code = std::to_string(familyStudent(f, o_.students));
      const std::string stored = scalar("select count(*) || '|' || coalesce(max(registrado), '') from "
                                        "financeiroremessa where idfinanceiro = " + id);
      // The bank is asked by the slip's own number, the instalment's id ("nuCliente").
      long askedOf = 0;
      for (const auto& [nu, k] : asked)
        if (nu.substr(std::min(nu.find_first_not_of('0'), nu.size())) == id) askedOf += k;
      if (ack) {
        ++acknowledged;
        const std::string links =
            scalar("select count(*) from alunoarquivos where codigo = " + code + " and descricao like 'BOLETO%'");
        if (stored != "1|S" || links != "1") {
          ++notOnce;
          if (first.empty()) first = "student " + code + ": registration " + stored + ", " + links + " link(s)";
        }
        if (askedOf != 1) ++askedNotOnce;
      } else {
        ++unanswered;
        if (stored.rfind("0|", 0) != 0 && askedOf == 0) {
          ++storedUnasked;
          if (first.empty()) first = "student " + code + ": registered, never asked of the bank";
        }
      }
    }
    conn.close();
    res.writesHold = notOnce == 0 && askedNotOnce == 0 && storedUnasked == 0 && bank.refusals().empty();
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%ld acknowledged slips: %ld not registered once with one link, %ld not asked of the bank once; "
                  "%ld families without a slip acknowledged: %ld registered that the bank was never asked; %zu "
                  "broke the bank's rules%s%s",
                  acknowledged, notOnce, askedNotOnce, unanswered, storedUnasked, bank.refusals().size(),
                  first.empty() ? "" : "; first: ", first.c_str());
    return buf;
  }

  std::string checkCities(const Group& fam, int caseNo, CaseResult& res) {
    db::Connection conn("Conferencia", params_);
    conn.setPooling(db::Pooling::Unpooled);
    auto scalar = [&conn](const std::string& sql) { return firstValue(conn, sql); };
    long failed = 0, failedWrote = 0, acknowledged = 0, notFiledOnce = 0, streetsDiffer = 0;
    std::string first;
    const long round0 = cityRound_ - 100000;
    for (int c = 0; c < fam.clients; ++c) {
      const std::string code = std::to_string(familyStudent(c, o_.students));
      const std::string stored = scalar("select endereco from aluno where codigo = " + code);
      std::optional<long> last;  // the last acknowledged round, when no call after it went unanswered
      for (const Call& call : fam.calls[static_cast<std::size_t>(c)]) {
        const long r = round0 + call.round;
        const std::string city = cityName(c, r, caseNo);
        const std::string filed = scalar("select count(*) from municipio where descricao = '" + city + "'");
        if (call.answer.status == 200) {
          ++acknowledged;
          last = r;
          if (filed != "1") {
            ++notFiledOnce;
            if (first.empty()) first = city + " filed " + filed + " times";
          }
        } else if (call.answer.status == 0) {
          last.reset();
        } else {
          ++failed;
          if (filed != "0" || stored == street(r)) {
            ++failedWrote;
            if (first.empty()) first = "student " + code + ": a failed update of " + city + " wrote";
          }
        }
      }
      if (last && stored != street(*last)) {
        ++streetsDiffer;
        if (first.empty()) first = "student " + code + ": " + stored + ", last acknowledged " + street(*last);
      }
    }
    conn.close();
    res.writesHold = failedWrote == 0 && notFiledOnce == 0 && streetsDiffer == 0;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%ld updates failed: %ld wrote a street or filed a city; %ld acknowledged: %ld cities not filed once, "
                  "%ld families' streets not their last acknowledged%s%s",
                  failed, failedWrote, acknowledged, notFiledOnce, streetsDiffer, first.empty() ? "" : "; first: ",
                  first.c_str());
    return buf;
  }

  std::string checkMail(ModuleHost& host, const Group& fam, const std::vector<apit8::test::ReceivedMail>& mails,
                        CaseResult& res) {
    Client client(host.port(), basicAuthorization(kAccount.user, kAccount.password), kClientTimeout);
    long sent = 0, opens = 0, refused = 0, none = 0;
    for (int c = 0; c < fam.clients; ++c) {
      const int t = kFirstMailTeacher + c;
      for (const Call& call : fam.calls[static_cast<std::size_t>(c)]) sent += fam.success(call);
      // The teacher's last mails: those of the latest Date (the sinks keep no order between
      // them, and a Date is to the second); one of them holds the password the login opens with.
      std::map<Poco::Timestamp, std::vector<std::string>> byDate;
      for (const auto& m : mails)
        for (const std::string& to : m.recipients)
          if (to.find(teacherMail(t)) != std::string::npos) byDate[mailDate(m)].push_back(mailedPassword(m));
      if (byDate.empty()) {
        ++none;
        continue;
      }
      bool opened = false;
      for (const std::string& password : byDate.rbegin()->second) {
        const Answer a = client.call(
            "GET", "/datasnap/rest/TsmProfessor/Entrar/1/" + std::to_string(kFirstTeacher + t) + "/" + password + "/N",
            "");
        opened = opened || a.status == 200;
        if (opened) break;
      }
      ++(opened ? opens : refused);
    }
    res.writesHold = refused == 0;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%ld recoveries answered as sent, %zu mails reached the sinks; of %d teachers the last mailed "
                  "password opens the login for %ld, does not for %ld, %ld got no mail",
                  sent, mails.size(), fam.clients, opens, refused, none);
    return buf;
  }

  void report(CaseResult& r, const Group& fam) {
    std::printf("\n%s %s, %d %s, %s: a case of %.0f s (the peer's time-out %d s)\n", r.peer.c_str(),
                r.behaviour.c_str(), r.families, fam.name.c_str(), r.road.c_str(), r.window, r.timeout);
    CaseResult* fast = fastOf(r);
    Group by;
    by.ops = {"Tnurnet/LoginT", "Tnurnet/NotaT", "Tnurnet/NotaT2", "TsmProfessor/getNotaTurma", "TsmProfessor/Nota"};
    printOps("bystanders", by.ops, r.bystanders);
    if (fast && fast != &r && fast->bystanders.rate() > 0)
      std::printf("    beside the peer fast: %.2fx its calls a second (%.1f), p99 %.2fx (%.1f ms)\n",
                  r.bystanders.rate() / fast->bystanders.rate(), fast->bystanders.rate(),
                  r.bystanders.all.at(0.99) / std::max(1.0, fast->bystanders.all.at(0.99)),
                  fast->bystanders.all.at(0.99));
    std::printf("  %s: %zu calls, %ld succeeded; p50 %.1f, p99 %.1f, max %.1f ms\n", fam.name.c_str(),
                r.families_.all.ms.size(), r.families_.all.ok, r.families_.all.at(0.5), r.families_.all.at(0.99),
                r.families_.all.at(1.0));
    for (const auto& [what, n] : r.families_.all.others) std::printf("    %ld x %s\n", n, what.c_str());
    if (r.behaviour == "dead")
      std::printf("    begun once the peer was known dead (after %d s): %ld calls, %ld over 1 s (the peer saw %ld "
                  "tries then), the slowest %.1f ms\n",
                  r.timeout + 2, r.knownDeadCalls, r.knownDeadSlow, r.knownDeadTries, r.knownDeadSlowest);
    if (!r.knownDeadSlowCalls.empty()) {
      std::printf("      over 1 s, begun at (s) / took (ms):");
      std::size_t shown = 0;
      for (const auto& [at, ms] : r.knownDeadSlowCalls)
        if (shown++ < 10) std::printf(" %.1f/%.0f", at, ms);
      std::printf("\n");
    }
    std::printf("  the peer: %ld connections accepted, %ld of them carried a request, %ld held at most at once\n",
                r.peerCounts.accepted, r.peerCounts.carried, r.peerCounts.mostHeld);
    if (r.comesBack) {
      if (r.cameBack)
        std::printf("  came back: a family's call succeeded %.1f s after the peer did\n", *r.cameBack);
      else
        std::printf("  came back: no family's call succeeded within %.0f s of the peer's return\n", kComeBackBound);
    }
    std::printf("  writes: %s\n", r.writes.c_str());
    std::fflush(stdout);
  }

  CaseResult* fastOf(CaseResult& r) {
    if (r.behaviour == "fast") return &r;
    for (CaseResult& c : results_)
      if (c.peer == r.peer && c.families == r.families && c.behaviour == "fast") return &c;
    return nullptr;
  }

  // --- the hosted schools ------------------------------------------------------------------------

  void runHosted() {
    const fs::path folder = fs::temp_directory_path() / ("hosting-" + o_.road);
    fs::create_directories(folder);
    BadPeer hanging({}, Behaviour::Dead);
    {
      std::ofstream out(folder / "dados.ini", std::ios::binary | std::ios::trunc);
      for (int s = 901; s < 901 + kHostedSchools; ++s) {
        out << "[" << s << "]\n";
        if (s == kHangingSchool)
          out << "Server=127.0.0.1/" << hanging.port() << "\nDatabase=/escolas/" << s << ".fdb\n";
        else
          out << "Server=" << school_.server << "\nDatabase=" << school_.database.string() << "\n";
      }
    }
    const std::string deploy = "[Hosting]\nHostingFolder = " + folder.string() + "\n";
    const int timeout = databaseConnectTimeout();
    std::fprintf(stderr, "bench: hosted schools, %s: the 39 alone\n", o_.road.c_str());
    Group alone = hostedSchools(kHangingSchool);
    {
      auto host = startHost(o_, school_, deploy);
      Timeline tl;
      runGroups(host->port(), {&alone}, o_.seconds, tl);
      host->stop();
    }
    db::clearPool();
    std::fprintf(stderr, "bench: hosted schools, %s: beside school %d, whose server never answers\n", o_.road.c_str(),
                 kHangingSchool);
    Group beside = hostedSchools(kHangingSchool);
    Group hang;
    hang.name = "the hanging school";
    hang.ops = {"TJX/Aluno"};
    hang.clients = kHangingCalls;
    hang.steps = [](int c, long r) {
      return std::vector<Step>{{0, "POST", "/datasnap/rest/TJX/Aluno",
                                R"({"Escola":")" + std::to_string(kHangingSchool) + R"(","Codigo":")" +
                                    std::to_string(990001 + c * 1000 + r) + "\"}"}};
    };
    const double window = o_.seconds + timeout + 2;
    {
      auto host = startHost(o_, school_, deploy);
      Timeline tl;
      runGroups(host->port(), {&beside, &hang}, window, tl);
      host->stop();
    }
    db::clearPool();
    hosted_ = Hosted{.timeout = timeout,
                     .alone = figures(alone),
                     .beside = figures(beside),
                     .hanging = figures(hang, [&](const Call& c) { return c.at < window; }),
                     .held = hanging.counts()};
    Hosted& h = *hosted_;
    h.beside503 = count503(h.beside);
    for (const auto& mine : hang.calls)
      for (const Call& c : mine) {
        if (c.at >= window) continue;
        if (!inWords(c.answer)) ++h.hangingNotInWords;
        h.hangingSlowest = std::max(h.hangingSlowest, c.ms);
      }
    std::printf("\nhosted schools, %s: %d schools on the school's database, school %d's server accepts and never "
                "answers; a case of %.0f s (its connect time-out %d s)\n",
                o_.road.c_str(), kHostedSchools - 1, kHangingSchool, window, timeout);
    printOps("the other 39 alone", alone.ops, h.alone);
    printOps("the other 39 beside it", beside.ops, h.beside);
    std::printf("    p99 %.2fx the 39 alone\n", h.beside.all.at(0.99) / std::max(1.0, h.alone.all.at(0.99)));
    std::printf("  the hanging school: %zu calls; p50 %.1f, p99 %.1f, max %.1f ms\n", h.hanging.all.ms.size(),
                h.hanging.all.at(0.5), h.hanging.all.at(0.99), h.hanging.all.at(1.0));
    for (const auto& [what, n] : h.hanging.all.others) std::printf("    %ld x %s\n", n, what.c_str());
    std::printf("  its server: %ld connections accepted, %ld held at most at once\n", h.held.accepted, h.held.mostHeld);
    std::fflush(stdout);
    fs::remove_all(folder);
  }

  // --- the database server's bad day ----------------------------------------------------------------

  // The hosting folder: 40 schools on the school's database, school `viaProxy` (0: none) through
  // a proxy on `proxyPort`, and school 940 on an embedded copy of the database, so that the host
  // serves embedded files beside servers over TCP.
  void writeHosting(const fs::path& folder, int viaProxy, int proxyPort) {
    fs::create_directories(folder);
    const fs::path copy = folder / "embedded.fdb";
    if (!fs::exists(copy)) fs::copy_file(school_.database, copy);
    const std::string host = school_.server.substr(0, school_.server.rfind('/'));
    std::ofstream out(folder / "dados.ini", std::ios::binary | std::ios::trunc);
    for (int s = 901; s < 901 + kHostedSchools; ++s) {
      out << "[" << s << "]\n";
      if (s == viaProxy)
        out << "Server=" << host << "/" << proxyPort << "\nDatabase=" << school_.database.string() << "\n";
      else if (s == kEmbeddedSchool)
        out << "Server=\nDatabase=" << copy.string() << "\n";
      else
        out << "Server=" << school_.server << "\nDatabase=" << school_.database.string() << "\n";
    }
  }

  // The port of the school's server ("host/port").
  int serverPort() const { return std::stoi(school_.server.substr(school_.server.rfind('/') + 1)); }

  // One client a school, each asking for its students, every hosted school but `skip`.
  Group hostedSchools(int skip) const {
    Group g;
    g.name = "the other 39 schools";
    g.ops = {"TJX/Aluno"};
    g.clients = kHostedSchools - 1;
    const int students = o_.students;
    g.steps = [students, skip](int c, long r) {
      const int s = 901 + c + (901 + c >= skip ? 1 : 0);
      return std::vector<Step>{{0, "POST", "/datasnap/rest/TJX/Aluno",
                                R"({"Escola":")" + std::to_string(s) + R"(","Codigo":")" +
                                    std::to_string(20001 + (c * 97 + r) % students) + "\"}"}};
    };
    return g;
  }

  Group schoolCalls(int school, int clients) const {
    Group g;
    g.name = "school " + std::to_string(school);
    g.ops = {"TJX/Aluno"};
    g.clients = clients;
    const int students = o_.students;
    g.steps = [students, school](int c, long r) {
      return std::vector<Step>{{0, "POST", "/datasnap/rest/TJX/Aluno",
                                R"({"Escola":")" + std::to_string(school) + R"(","Codigo":")" +
                                    std::to_string(20001 + (c * 31 + r) % students) + "\"}"}};
    };
    return g;
  }

  struct Frozen {
    std::string name;
    double before = 0, freeze = 0;
    Figures othersBefore, othersDuring, frozenCalls;
    long others503 = 0, frozenNotInWords = 0;
    double frozenSlowest = 0;  // ms, of the calls begun before the return
    int workersHeld = 0;       // the frozen school's calls of 1 s or more in flight at once, at most
    std::optional<double> cameBack;
    std::optional<double> stopped;
    int exitCode = 0;
  };

  // A database server frozen in the middle of the day for 45 s (the connections kept open, nothing
  // passed either way), with calls in flight, then back: `own` the school's own server (its
  // parents and teachers), otherwise hosted school 907's; the other 39 hosted schools beside it
  // throughout. Then the host's stop by SIGTERM.
  void runFrozen(bool own) {
    const fs::path folder = fs::temp_directory_path() / ("frozen-" + o_.road);
    apit8::db::testing::FreezingProxy proxy(serverPort());
    writeHosting(folder, own ? 0 : kFrozenSchool, proxy.port());
    School school = school_;
    if (own) school.server = school_.server.substr(0, school_.server.rfind('/')) + "/" + std::to_string(proxy.port());
    const std::string deploy = "[Hosting]\nHostingFolder = " + folder.string() + "\n";
    Frozen f{.name = own ? "the school's own server" : "school 907's server",
             .before = static_cast<double>(o_.seconds),
             .freeze = kFreezeSeconds};
    std::fprintf(stderr, "bench: %s frozen for %.0f s, %s\n", f.name.c_str(), f.freeze, o_.road.c_str());
    Group others = hostedSchools(own ? 0 : kFrozenSchool);
    Group par = parents(o_.students), tea = teachers(o_.students, static_cast<int>(++gradeRound_ * 100000));
    Group hosted = schoolCalls(kFrozenSchool, kHangingCalls);
    {
      auto host = startHost(o_, school, deploy);
      Timeline tl;
      std::thread freezer([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(f.before));
        proxy.freeze();
      });
      std::vector<Group*> groups = {&others};
      if (own) {
        groups.push_back(&tea);
        groups.push_back(&par);  // the last group goes on until it is served again
      } else {
        groups.push_back(&hosted);
      }
      runGroups(host->port(), groups, f.before + f.freeze, tl, [&] { proxy.thaw(); });
      freezer.join();
      f.cameBack = tl.firstSuccessAfterBack;
      f.stopped = host->stopBySignal(60);
      f.exitCode = host->exitCode();
    }
    db::clearPool();
    const double thawAt = f.before + f.freeze;
    // Before: the calls that ended before the freeze (those in flight at it waited across it).
    f.othersBefore = figures(others, [&](const Call& c) { return c.at + c.ms / 1000 < f.before; });
    f.othersBefore.seconds = f.before;
    f.othersDuring = figures(others, [&](const Call& c) { return c.at >= f.before && c.at < thawAt; });
    f.othersDuring.seconds = f.freeze;
    f.others503 = count503(figures(others));
    Group mine = own ? bystanders(par, tea) : hosted;
    f.frozenCalls = figures(mine, [&](const Call& c) { return c.at < thawAt; });
    std::vector<std::pair<double, int>> edges;  // the long calls' starts (+1) and ends (-1)
    for (const auto& calls : mine.calls)
      for (const Call& c : calls) {
        if (c.at >= thawAt) continue;
        if (!inWords(c.answer)) ++f.frozenNotInWords;
        f.frozenSlowest = std::max(f.frozenSlowest, c.ms);
        if (c.ms >= 1000) {
          edges.emplace_back(c.at, 1);
          edges.emplace_back(c.at + c.ms / 1000, -1);
        }
      }
    std::sort(edges.begin(), edges.end());
    for (int inFlight = 0; const auto& [at, step] : edges) f.workersHeld = std::max(f.workersHeld, inFlight += step);
    std::printf("\n%s frozen, %s: %.0f s of a day, then %.0f s frozen with calls in flight, then back\n",
                f.name.c_str(), o_.road.c_str(), f.before, f.freeze);
    printOps("the other 39 schools before", others.ops, f.othersBefore);
    printOps("the other 39 schools while frozen", others.ops, f.othersDuring);
    std::printf("  %s: %zu calls begun before the return; p50 %.1f, p99 %.1f, max %.1f ms\n",
                own ? "the school's parents and teachers" : "school 907", f.frozenCalls.all.ms.size(),
                f.frozenCalls.all.at(0.5), f.frozenCalls.all.at(0.99), f.frozenCalls.all.at(1.0));
    for (const auto& [what, n] : f.frozenCalls.all.others) std::printf("    %ld x %s\n", n, what.c_str());
    std::printf("  its calls held 1 s or more at once (those in flight at the freeze included): at most %d\n", f.workersHeld);
    if (f.cameBack)
      std::printf("  first success after the return: %.1f s\n", *f.cameBack);
    else
      std::printf("  no success within %.0f s of the return\n", kComeBackBound);
    if (f.stopped)
      std::printf("  the host stopped %.1f s after SIGTERM (exit %d)\n", *f.stopped, f.exitCode);
    else
      std::printf("  the host had not stopped 60 s after SIGTERM\n");
    std::fflush(stdout);
    frozen_.push_back(std::move(f));
    fs::remove_all(folder);
  }

  struct Burst {
    int delay = 0, calls = 0;
    OpFigures answers;
    std::optional<double> stopped;
    int exitCode = 0;
  };

  // A cold burst over a far link: a fresh host, hosted school 907's server behind a proxy that
  // holds each of the server's answers 2 x `delay` ms (a link of `delay` ms each way), and `n`
  // first calls of that school at once.
  void runFarBurst(int delay, int n) {
    const fs::path folder = fs::temp_directory_path() / ("far-" + o_.road);
    apit8::db::testing::FreezingProxy proxy(serverPort());
    proxy.delayAnswers(std::chrono::milliseconds(2 * delay));
    writeHosting(folder, kFrozenSchool, proxy.port());
    const std::string deploy = "[Hosting]\nHostingFolder = " + folder.string() + "\n";
    std::fprintf(stderr, "bench: a burst of %d first calls over a link of %d ms each way\n", n, delay);
    Burst b{.delay = delay, .calls = n};
    {
      auto host = startHost(o_, school_, deploy);
      const std::string authorization = basicAuthorization(kAccount.user, kAccount.password);
      std::latch start(n);
      std::vector<Answer> answers(static_cast<std::size_t>(n));
      std::vector<double> ms(static_cast<std::size_t>(n));
      std::vector<std::thread> threads;
      for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
          Client client(host->port(), authorization, kClientTimeout);
          start.arrive_and_wait();
          const auto t0 = Clock::now();
          answers[static_cast<std::size_t>(i)] =
              client.call("POST", "/datasnap/rest/TJX/Aluno",
                          R"({"Escola":")" + std::to_string(kFrozenSchool) + R"(","Codigo":")" +
                              std::to_string(20001 + i) + "\"}");
          ms[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        });
      for (auto& t : threads) t.join();
      for (int i = 0; i < n; ++i) {
        const Answer& a = answers[static_cast<std::size_t>(i)];
        b.answers.ms.push_back(ms[static_cast<std::size_t>(i)]);
        if (a.status == 200)
          ++b.answers.ok;
        else
          ++b.answers.others[std::to_string(a.status) + " " + excerpt(a.body)];
      }
      b.stopped = host->stopBySignal(60);
      b.exitCode = host->exitCode();
    }
    db::clearPool();
    std::printf("\na cold burst over a far link, %s: %d first calls of school 907 at once, %d ms each way\n",
                o_.road.c_str(), n, delay);
    std::printf("  %ld served; p50 %.1f, max %.1f ms\n", b.answers.ok, b.answers.at(0.5), b.answers.at(1.0));
    for (const auto& [what, k] : b.answers.others) std::printf("    %ld x %s\n", k, what.c_str());
    if (b.stopped) std::printf("  the host stopped %.1f s after SIGTERM (exit %d)\n", *b.stopped, b.exitCode);
    std::fflush(stdout);
    bursts_.push_back(std::move(b));
    fs::remove_all(folder);
  }

  // --- the goals ---------------------------------------------------------------------------------

  void goals() {
    std::printf("\ngoals of a peer's bad day, %s:\n", o_.road.c_str());
    auto line = [](const std::string& what, const std::string& value, const char* goal, bool holds) {
      std::printf("  %-62s %-16s (%s) %s\n", what.c_str(), value.c_str(), goal, holds ? "holds" : "does not hold");
    };
    char v[64];
    for (CaseResult& r : results_) {
      const std::string name = r.peer + " " + r.behaviour + ", " + std::to_string(r.families) +
                               (r.peer == "mail" ? " teachers" : " families");
      CaseResult* fast = fastOf(r);
      if (r.behaviour != "fast" && fast) {
        CaseResult& f = *fast;
        const double x = f.bystanders.rate() > 0 ? r.bystanders.rate() / f.bystanders.rate() : 0;
        std::snprintf(v, sizeof v, "%.2fx", x);
        line(name + ": bystanders' calls/s / the peer fast's", v, "at least 0.8x", x >= 0.8);
        const double p99 = r.bystanders.all.at(0.99), fp99 = f.bystanders.all.at(0.99);
        std::snprintf(v, sizeof v, "%.0f ms, %.2fx", p99, p99 / std::max(1.0, fp99));
        line(name + ": bystanders' p99", v, "at most 2x, under 5 s", p99 <= 2 * fp99 && p99 < 5000);
        std::snprintf(v, sizeof v, "%ld", r.bystander503);
        line(name + ": bystanders' 503s", v, "none", r.bystander503 == 0);
      }
      if (r.behaviour == "dead") {
        std::snprintf(v, sizeof v, "%ld", r.familiesNotInWords);
        line(name + ": answers not in words", v, "none", r.familiesNotInWords == 0);
        std::snprintf(v, sizeof v, "%.1f s", r.familiesSlowest / 1000);
        line(name + ": slowest call", v, "time-out + 2 s", r.familiesSlowest <= (r.timeout + 2) * 1000.0);
        if (r.knownDeadCalls == 0)
          std::snprintf(v, sizeof v, "none begun");
        else
          std::snprintf(v, sizeof v, "%ld of %ld", r.knownDeadSlow, r.knownDeadCalls);
        line(name + ": over 1 s once known dead (beyond its tries)", v, "none",
             r.knownDeadCalls > 0 && r.knownDeadSlow <= r.knownDeadTries);
      }
      if (r.comesBack) {
        if (r.cameBack)
          std::snprintf(v, sizeof v, "%.1f s", *r.cameBack);
        else
          std::snprintf(v, sizeof v, "over %.0f s", kComeBackBound);
        line(name + ": first success after the peer is back", v, "within 10 s", r.cameBack && *r.cameBack <= 10);
      }
      line(name + ": writes", r.writesHold ? "as acknowledged" : "see above", "every write checked", r.writesHold);
    }
    Reloads* fastReloads = nullptr;
    for (Reloads& r : reloads_)
      if (r.behaviour == "fast") fastReloads = &r;
    const int claimWait = setting("ReEnrolment", "ClaimWaitSeconds", 15);
    for (Reloads& r : reloads_) {
      const std::string name = std::string("reloads, the bank ") + (r.behaviour == "drip" ? "dripping" : "fast");
      std::snprintf(v, sizeof v, "%ld", r.asked);
      line(name + ": registrations the bank got", v, "1", r.asked == 1);
      long notInWords = inWords(r.first) ? 0 : 1;
      for (const auto& [a, ms] : r.again) notInWords += inWords(a) ? 0 : 1;
      std::snprintf(v, sizeof v, "%ld", notInWords);
      line(name + ": answers not in words (503 included)", v, "none", notInWords == 0);
      std::snprintf(v, sizeof v, "%.1f s", r.slowestAgain / 1000);
      line(name + ": the duplicates' slowest answer", v, "the claim's wait + 2 s",
           r.slowestAgain <= (claimWait + 2) * 1000.0);
      std::snprintf(v, sizeof v, "%ld", r.bystander503);
      line(name + ": bystanders' 503s", v, "none", r.bystander503 == 0);
      if (r.behaviour != "fast" && fastReloads) {
        const double x =
            fastReloads->bystanders.rate() > 0 ? r.bystanders.rate() / fastReloads->bystanders.rate() : 0;
        std::snprintf(v, sizeof v, "%.2fx", x);
        line(name + ": bystanders' calls/s / the bank fast's", v, "at least 0.8x", x >= 0.8);
        std::snprintf(v, sizeof v, "%.0f ms", r.bystanders.all.at(0.99));
        line(name + ": bystanders' p99", v, "under 5 s", r.bystanders.all.at(0.99) < 5000);
      }
    }
    if (hosted_) {
      Hosted& h = *hosted_;
      const double x = h.beside.all.at(0.99) / std::max(1.0, h.alone.all.at(0.99));
      std::snprintf(v, sizeof v, "%.0f ms, %.2fx", h.beside.all.at(0.99), x);
      line("hosted: the other 39 schools' p99 / alone", v, "at most 2x", x <= 2);
      std::snprintf(v, sizeof v, "%ld", h.beside503);
      line("hosted: 503s to the other 39 schools", v, "none", h.beside503 == 0);
      std::snprintf(v, sizeof v, "%ld", h.hangingNotInWords);
      line("hosted: the hanging school's answers not in words", v, "none", h.hangingNotInWords == 0);
      std::snprintf(v, sizeof v, "%.1f s", h.hangingSlowest / 1000);
      line("hosted: the hanging school's slowest call", v, "connect time-out + 2 s",
           h.hangingSlowest <= (h.timeout + 2) * 1000.0);
    }
    for (Frozen& f : frozen_) {
      const std::string name = f.name + " frozen";
      std::snprintf(v, sizeof v, "%.1f s", f.frozenSlowest / 1000);
      line(name + ": its slowest call", v, "42 s (a write's bound)", f.frozenSlowest <= 42000);
      std::snprintf(v, sizeof v, "%d", f.workersHeld);
      line(name + ": its calls held 1 s or more at once", v, "reported", true);
      std::snprintf(v, sizeof v, "%ld", f.frozenNotInWords);
      line(name + ": its answers not in words (503 included)", v, "none", f.frozenNotInWords == 0);
      const double x = f.othersDuring.all.at(0.99) / std::max(1.0, f.othersBefore.all.at(0.99));
      std::snprintf(v, sizeof v, "%.0f ms, %.2fx", f.othersDuring.all.at(0.99), x);
      line(name + ": the other schools' p99 / before", v, "at most 2x", x <= 2);
      const double r = f.othersBefore.rate() > 0 ? f.othersDuring.rate() / f.othersBefore.rate() : 0;
      std::snprintf(v, sizeof v, "%.2fx", r);
      line(name + ": the other schools' calls/s / before", v, "at least 0.8x", r >= 0.8);
      std::snprintf(v, sizeof v, "%ld", f.others503);
      line(name + ": 503s to the other schools", v, "none", f.others503 == 0);
      if (f.cameBack)
        std::snprintf(v, sizeof v, "%.1f s", *f.cameBack);
      else
        std::snprintf(v, sizeof v, "over %.0f s", kComeBackBound);
      line(name + ": first success after the return", v, "within 10 s", f.cameBack && *f.cameBack <= 10);
      if (f.stopped)
        std::snprintf(v, sizeof v, "%.1f s", *f.stopped);
      else
        std::snprintf(v, sizeof v, "over 60 s");
      line(name + ": the host's stop after SIGTERM", v, "within 30 s", f.stopped && *f.stopped <= 30);
    }
    for (Burst& b : bursts_) {
      const std::string name =
          "far link " + std::to_string(b.delay) + " ms, " + std::to_string(b.calls) + " first calls";
      std::snprintf(v, sizeof v, "%ld of %d", b.answers.ok, b.calls);
      line(name + ": served", v, "all", b.answers.ok == b.calls);
      if (b.stopped)
        std::snprintf(v, sizeof v, "%.1f s", *b.stopped);
      else
        std::snprintf(v, sizeof v, "over 60 s");
      line(name + ": the host's stop after SIGTERM", v, "within 30 s", b.stopped && *b.stopped <= 30);
    }
    std::fflush(stdout);
  }

  struct Hosted {
    int timeout = 0;
    Figures alone, beside, hanging;
    BadPeer::Counts held;
    long beside503 = 0, hangingNotInWords = 0;
    double hangingSlowest = 0;
  };

  const Options& o_;
  School school_;
  db::ConnectionParams params_;
  int caseNo_ = 0;
  int nextFamily_ = 0;
  long gradeRound_ = 0;
  long cityRound_ = 0;
  std::vector<CaseResult> results_;
  std::vector<Reloads> reloads_;
  std::optional<Hosted> hosted_;
  std::vector<Frozen> frozen_;
  std::vector<Burst> bursts_;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = readOptions(argc, argv);
    raiseFileLimit();
    Run run(o);
    run.all();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
  }
}
