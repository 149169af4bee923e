// What the operations that grow with a school cost on a large one: the school database grown by
// run.sh (grow.sql), served by apit8-host on the embedded engine and called over HTTP on
// loopback, and the same calls once more in-process to count their statements.
//
//   build/bench/school/bench_school --database FILE --students N [--rounds N] [--seconds S]
//
// For each operation it prints the median time of `rounds` calls (after one call that warms the
// pool and checks the answer), the rows and bytes of the answer, the statements of one call
// (counted by the database layer in-process, where the host is not running) and the host's
// memory: its resident size before the calls and the highest one sampled during them. The
// figures of the goals come after the table, each with its goal and whether it holds:
//   - the one-day IsCoolOco feed within 5 % of the whole feed's time;
//   - a TJX feed at 8 clients with a 1 MiB log at least half the calls a second of the same
//     feed through TSM (both logs filled to 1 MiB before each run): one student's groups, whose
//     own work is small, and the one-day occurrences;
//   - one whole-school IsCoolAlunos feed peaking at most 4 times its answer's bytes above the
//     host's memory before the call, and four at once below 600 MB (a fresh host each, its
//     VmHWM).
// It fails only when the benchmark cannot run (an answer other than 200 included); goals that
// do not hold are reported, never a failure.
#include <Poco/Base64Encoder.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/Timings.h"
#include "enrolment/MOTestSupport.h"
#include "host/ModuleHost.h"
#include "host/uWM.h"
#include "platform/db/Connection.h"
#include "platform/extension/ModulePath.h"
#include "platform/format/FormatSettings.h"
#include "platform/rest/Dispatcher.h"
#include "shared/uDados.h"

namespace fs = std::filesystem;
using apit8::testing::Credentials;
using apit8::testing::HttpResult;
using apit8::testing::ModuleHost;

namespace {

const Credentials kConta{"bench", "bench-pw"};
constexpr int kTurma = 400;         // the class of grade entry and of the grade sheet (course 1, B)
constexpr int kPrimeiroAluno = 20001;  // the grown school's first student (grow.sql)
constexpr long kLogBytes = 1 << 20;

struct Options {
  fs::path database;
  int students = 0;
  int rounds = 5;
  int seconds = 5;
};

// The start and the end of a long answer.
std::string trecho(const std::string& corpo) {
  return corpo.size() <= 600 ? corpo : corpo.substr(0, 300) + " ... " + corpo.substr(corpo.size() - 300);
}

// Ends the benchmark: raised up to main, so that the hosts are stopped and the folders removed.
struct Falha : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void falhar(const std::string& what) { throw Falha(what); }

Options lerOpcoes(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) falhar("option " + a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--database")
      o.database = v;
    else if (a == "--students")
      o.students = std::atoi(v.c_str());
    else if (a == "--rounds")
      o.rounds = std::atoi(v.c_str());
    else if (a == "--seconds")
      o.seconds = std::atoi(v.c_str());
    else
      falhar("unknown option " + a);
  }
  if (o.database.empty() || !fs::exists(o.database)) falhar("--database names no file");
  if (o.students < kTurma) falhar("--students must be at least 400");
  if (o.rounds < 1 || o.seconds < 1) falhar("--rounds and --seconds must be at least 1");
  return o;
}

std::string ano() {
  using namespace std::chrono;
  return std::to_string(int(year_month_day{floor<days>(system_clock::now())}.year()));
}

// --- the host's process and its memory -----------------------------------------------------------

// The apit8-host process serving the folder (the one whose command line names it).
int pidDoHost(const fs::path& folder) {
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    const std::string nome = e.path().filename().string();
    if (nome.empty() || nome.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), {});
    if (cmd.find("apit8-host") != std::string::npos && cmd.find(folder.string()) != std::string::npos)
      return std::stoi(nome);
  }
  falhar("no apit8-host process serves " + folder.string());
}

// A field of /proc/PID/status in kB (VmRSS, VmHWM), 0 when it cannot be read.
long statusKb(int pid, const char* campo) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  const std::size_t n = std::strlen(campo);
  while (std::getline(in, linha))
    if (linha.compare(0, n, campo) == 0) return std::atol(linha.c_str() + n);
  return 0;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

// Samples the host's resident size every millisecond while it lives; `pico()` is the highest.
class Amostrador {
 public:
  explicit Amostrador(int pid) : pid_(pid), thread_([this] {
    while (!parar_.load()) {
      pico_.store(std::max(pico_.load(), statusKb(pid_, "VmRSS:")));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }) {}
  ~Amostrador() {
    parar_.store(true);
    thread_.join();
  }
  long pico() const { return std::max(pico_.load(), statusKb(pid_, "VmRSS:")); }

 private:
  int pid_;
  std::atomic<bool> parar_{false};
  std::atomic<long> pico_{0};
  std::thread thread_;
};

// --- answers -----------------------------------------------------------------------------------

// The objects of a JSON array answer (elements at its first level), without building a tree.
std::size_t linhas(const std::string& corpo) {
  std::size_t n = 0;
  int nivel = 0;
  bool texto = false, escape = false;
  for (char c : corpo) {
    if (texto) {
      if (escape)
        escape = false;
      else if (c == '\\')
        escape = true;
      else if (c == '"')
        texto = false;
      continue;
    }
    if (c == '"')
      texto = true;
    else if (c == '[' || c == '{') {
      if (nivel == 1 && c == '{') ++n;
      ++nivel;
    } else if (c == ']' || c == '}')
      --nivel;
  }
  return n;
}

// --- the school --------------------------------------------------------------------------------

struct Escola {
  explicit Escola(const Options& o)
      : opcoes(o),
        hospedagem(novaPasta()),
        host(ModuleHost::Options{
            .library = apit8::testing::productionModuleLibrary(),
            .deployIni = apit8::testing::deployWithAccount(kConta.user, kConta.password) +
                         "[Database]\nUser=SYSDBA\n[Hosting]\nHostingFolder = " + hospedagem.string() +
                         // Room for the lines of a run above the 1 MiB the log starts with.
                         "\n[Log]\nMaxBytes = 16777216\n",
            .apiIni = "[DADOS]\nServer=\nDatabase=" + o.database.string() + "\n",
            .start = false,
            .sharedFolder = {},
            .hostArgs = {"--threads", "8"}}) {
    std::ofstream(hospedagem / "dados.ini", std::ios::binary)
        << "[007]\nServer=\nDatabase=" << o.database.string() << "\n";
  }
  ~Escola() {
    host.stop();
    fs::remove_all(hospedagem);
  }

  static fs::path novaPasta() {
    std::string modelo = (fs::temp_directory_path() / "apit8-bench-school-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) falhar("mkdtemp failed");
    return modelo;
  }

  // A fresh host process (so that its VmHWM is its own); its pid.
  int reiniciar() {
    host.stop();
    host.start();
    pid = pidDoHost(host.folder());
    return pid;
  }
  HttpResult chamar(const std::string& verbo, const std::string& caminho, const std::string& corpo = {}) const {
    return host.request(verbo, caminho, corpo, kConta);
  }
  // Both logs (the module's and the hosting's) as a log of `bytes` bytes of dated lines.
  void encherLogs(long bytes) const {
    std::string linha, texto;
    for (int i = 0; static_cast<long>(texto.size()) < bytes; ++i) {
      linha = "16/12/2026 10:00:00: TJX IsCoolOco: linha de enchimento do log " + std::to_string(i) + "\r\n";
      texto += linha;
    }
    for (const fs::path& p : {host.folder() / "log.log", hospedagem / "log.log"}) {
      fs::remove(p.string() + ".1");
      std::ofstream(p, std::ios::binary | std::ios::trunc) << texto;
    }
  }

  Options opcoes;
  fs::path hospedagem;
  ModuleHost host;
  int pid = -1;
};

// --- the operations ----------------------------------------------------------------------------

struct Operacao {
  std::string nome;
  std::string verbo;
  std::string caminho;
  std::string corpo{};
  // Figures.
  double medianaMs = 0;
  std::size_t linhas = 0, bytes = 0;
  long statements = -1;
  long antesKb = 0, picoKb = 0;
};

std::string janela(const std::string& tipo, const std::string& tempo, const std::string& escola = {}) {
  std::string s = "{";
  if (!escola.empty()) s += R"("ESCOLA":")" + escola + "\",";
  return s + R"("TIME_TYPE":")" + tipo + R"(","TIME":")" + tempo + "\"}";
}

// Grade entry of the class: three typed grades and three computed fields per student, as the app
// posts a class sheet.
std::string notasDaTurma() {
  std::string s = "[";
  for (int i = 0; i < kTurma; ++i) {
    const std::string codigo = std::to_string(kPrimeiroAluno + i);
    const std::string valores[3] = {std::to_string(4 + i % 6) + "." + std::to_string(i % 10),
                                    std::to_string(5 + i % 5) + ".5", std::to_string(3 + i % 7)};
    const char* campos[6] = {"VA10", "VA11", "VA12", "NOTA1", "GMEDIAFINAL", "GRESULTADO"};
    for (int k = 0; k < 6; ++k) {
      if (s.size() > 1) s += ",";
      s += R"({"CODIGO":")" + codigo +
           R"(","FORMULAMEDIA":"1","DISCIPLINA":"POR","IDCURSO":"1","USUARIO":"10","TPCLIENTE":"1","CAMPO":")" +
           campos[k] + R"(","VALOR":")" + (k < 3 ? valores[k] : std::string()) + R"(","TPCAMPO":")" +
           (k < 3 ? "D" : "C") + R"(","FORMATO":")" + (k == 5 ? "@" : "##0.0") + R"(","NC":"N"})";
    }
  }
  return s + "]";
}

// The app's local-copy sync: web ids for the occurrences of the class (one record each).
std::string registrosDaTurma() {
  std::string s = "[";
  for (int i = 0; i < kTurma; ++i) {
    if (i) s += ",";
    s += R"({"table":"alunoocorrencia","idweb":")" + std::to_string(900000 + i) + R"(","field":"id","id":")" +
         std::to_string(kPrimeiroAluno + 2 * i) + "\"}";
  }
  return s + "]";
}

std::vector<Operacao> operacoes() {
  const std::string tudo = "400";  // days: every row of the grown school (a year back)
  return {
      {.nome = "TsmProfessor/Nota (updateNota), class of 400", .verbo = "POST",
       .caminho = "/datasnap/rest/TsmProfessor/Nota", .corpo = notasDaTurma()},
      {.nome = "TsmProfessor/UpdDbLocal2, 400 records", .verbo = "POST",
       .caminho = "/datasnap/rest/TsmProfessor/UpdDbLocal2", .corpo = registrosDaTurma()},
      {.nome = "TsmProfessor/getNotaTurma, class of 400", .verbo = "GET",
       .caminho = "/datasnap/rest/TsmProfessor/getNotaTurma/1/B/POR/10/1"},
      {.nome = "TSM/IsCoolOco, one day", .verbo = "POST", .caminho = "/datasnap/rest/TSM/IsCoolOco",
       .corpo = janela("DIA", "1")},
      {.nome = "TSM/IsCoolOco, whole feed", .verbo = "POST", .caminho = "/datasnap/rest/TSM/IsCoolOco",
       .corpo = janela("DIA", tudo)},
      {.nome = "TJX/IsCoolOco, one day", .verbo = "POST", .caminho = "/datasnap/rest/TJX/IsCoolOco",
       .corpo = janela("DIA", "1", "7")},
      {.nome = "TSM/IsCoolGrupos, one student", .verbo = "POST", .caminho = "/datasnap/rest/TSM/IsCoolGrupos",
       .corpo = R"({"STUDENT_IDENTIFIER":"20001"})"},
      {.nome = "TJX/IsCoolGrupos, one student", .verbo = "POST", .caminho = "/datasnap/rest/TJX/IsCoolGrupos",
       .corpo = R"({"ESCOLA":"7","STUDENT_IDENTIFIER":"20001"})"},
      {.nome = "TSM/IsCoolAlunos, one day", .verbo = "POST", .caminho = "/datasnap/rest/TSM/IsCoolAlunos",
       .corpo = janela("DIA", "1")},
      {.nome = "TSM/IsCoolAlunos, whole school", .verbo = "POST", .caminho = "/datasnap/rest/TSM/IsCoolAlunos",
       .corpo = janela("DIA", tudo)},
      {.nome = "TSM/Orchestra4eduBaseAluno (export)", .verbo = "GET",
       .caminho = "/datasnap/rest/TSM/Orchestra4eduBaseAluno"},
      {.nome = "TKelvo/Clientes (customer list)", .verbo = "GET", .caminho = "/datasnap/rest/TKelvo/Clientes"},
  };
}

Operacao& achar(std::vector<Operacao>& ops, const std::string& nome) {
  for (Operacao& o : ops)
    if (o.nome.rfind(nome, 0) == 0) return o;
  falhar("no operation " + nome);
}

HttpResult chamarOk(const Escola& e, const Operacao& o) {
  HttpResult r = e.chamar(o.verbo, o.caminho, o.corpo);
  if (r.status != 200) falhar(o.nome + " answered " + std::to_string(r.status) + ": " + trecho(r.body));
  return r;
}

// One warm-up call (rows and bytes of its answer), then `rounds` timed calls with the host's
// resident size sampled.
void medir(Escola& e, Operacao& o) {
  std::fprintf(stderr, "bench: %s\n", o.nome.c_str());
  const HttpResult r = chamarOk(e, o);
  o.linhas = linhas(r.body);
  o.bytes = r.body.size();
  o.antesKb = statusKb(e.pid, "VmRSS:");
  apit8::bench::Timings tempos;
  {
    Amostrador amostras(e.pid);
    for (int i = 0; i < e.opcoes.rounds; ++i) tempos.measure(o.nome.c_str(), [&] { return chamarOk(e, o); });
    o.picoKb = amostras.pico();
  }
  o.medianaMs = tempos.percentile(0.5);
}

// --- calls a second at N clients ---------------------------------------------------------------

// Clients that each call in a loop for `seconds`, started together; the answers a second.
double chamadasPorSegundo(const Escola& e, const Operacao& o, int clientes, int segundos) {
  std::atomic<long> feitas{0}, falhas{0};
  std::latch largada(clientes + 1);
  const auto fim = [&] { return std::chrono::steady_clock::now(); };
  std::chrono::steady_clock::time_point limite;
  std::vector<std::thread> ts;
  for (int c = 0; c < clientes; ++c)
    ts.emplace_back([&] {
      largada.arrive_and_wait();
      while (fim() < limite) {
        try {
          (e.chamar(o.verbo, o.caminho, o.corpo).status == 200 ? feitas : falhas).fetch_add(1);
        } catch (const std::exception&) {
          falhas.fetch_add(1);
        }
      }
    });
  const auto inicio = fim();
  limite = inicio + std::chrono::seconds(segundos);
  largada.arrive_and_wait();
  for (std::thread& t : ts) t.join();
  const double s = std::chrono::duration<double>(fim() - inicio).count();
  if (falhas.load() > 0) falhar(o.nome + ": " + std::to_string(falhas.load()) + " calls failed at " + std::to_string(clientes) + " clients");
  return static_cast<double>(feitas.load()) / s;
}

// --- statements per call, in-process -----------------------------------------------------------

// Statements the database layer ran: its count of executions where it keeps one, else every
// statement prepared or found prepared (one each time a statement runs).
template <typename S>
std::uint64_t statementsDe(const S& s) {
  if constexpr (requires { s.executions; })
    return s.executions;
  else
    return s.prepares + s.cacheHits;
}

std::string basic(const Credentials& c) {
  std::ostringstream out;
  Poco::Base64Encoder b64(out);
  b64.rdbuf()->setLineLength(0);
  b64 << c.user << ':' << c.password;
  b64.close();
  return "Basic " + out.str();
}

// The module's own dispatcher on the host's folder (the host stopped, the embedded database this
// process's): each operation once to warm, then once counted.
void contarStatements(Escola& e, std::vector<Operacao>& ops) {
  e.host.stop();
  apit8::ext::setModuleFile(e.host.libraryFile());
  apit8::format::replace(apit8::format::brazilian());
  apit8::rest::Registry registry;
  apit8::registerServerClasses(registry);
  apit8::rest::Dispatcher::Hooks hooks;
  hooks.authenticate = apit8::authenticateClient;
  hooks.authorize = apit8::authorizeClient;
  apit8::rest::Dispatcher dispatcher(registry, std::move(hooks));
  for (Operacao& o : ops) {
    apit8::rest::HttpRequest req;
    req.method = o.verbo;
    req.path = o.caminho;
    req.body = o.corpo;
    req.headers.emplace_back("Authorization", basic(kConta));
    req.headers.emplace_back("Content-Type", "application/json");
    for (int vez = 0; vez < 2; ++vez) {
      const std::uint64_t antes = statementsDe(apit8::db::poolStatistics());
      const apit8::rest::HttpResponse r = dispatcher.handle(req);
      if (r.status != 200) falhar(o.nome + " answered " + std::to_string(r.status) + " in-process: " + trecho(r.body));
      o.statements = static_cast<long>(statementsDe(apit8::db::poolStatistics()) - antes);
    }
  }
  apit8::db::clearPool();
}

// --- the report --------------------------------------------------------------------------------

struct Meta {
  std::string figura, valor, meta;
  bool vale;
};

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Every figure, then the report.
int medirTudo(const Options& opcoes) {
  Escola escola(opcoes);
  std::vector<Operacao> ops = operacoes();
  std::vector<Meta> metas;

  // Times, rows and memory through the host, both logs at 1 MiB.
  escola.encherLogs(kLogBytes);
  escola.reiniciar();
  for (Operacao& o : ops) medir(escola, o);

  // TJX against TSM with the same feed, at 1 and 8 clients, each run starting with 1 MiB logs:
  // one student's groups (a call whose own work is small, so that the log's shows) and the
  // one-day occurrences.
  struct Par {
    const char* feed;
    const Operacao *tsm, *tjx;
    double cps[2][2];  // [1 client, 8 clients][TSM, TJX]
  };
  Par pares[] = {{"IsCoolGrupos, one student", &achar(ops, "TSM/IsCoolGrupos"), &achar(ops, "TJX/IsCoolGrupos"), {}},
                 {"IsCoolOco, one day", &achar(ops, "TSM/IsCoolOco, one day"), &achar(ops, "TJX/IsCoolOco"), {}}};
  const int clientes[2] = {1, 8};
  for (Par& p : pares)
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < 2; ++k) {
        const Operacao& o = k == 0 ? *p.tsm : *p.tjx;
        std::fprintf(stderr, "bench: %s, %d clients, %d s\n", o.nome.c_str(), clientes[c], opcoes.seconds);
        escola.encherLogs(kLogBytes);
        p.cps[c][k] = chamadasPorSegundo(escola, o, clientes[c], opcoes.seconds);
      }

  // One whole-school feed on a fresh host, warmed by a one-day feed: its peak above the memory
  // before it; then four at once on another fresh host.
  Operacao& alunos = achar(ops, "TSM/IsCoolAlunos, whole school");
  const Operacao& alunosDia = achar(ops, "TSM/IsCoolAlunos, one day");
  std::fprintf(stderr, "bench: one whole-school feed on a fresh host\n");
  escola.reiniciar();
  chamarOk(escola, alunosDia);
  const long umAntes = statusKb(escola.pid, "VmRSS:");
  const HttpResult um = chamarOk(escola, alunos);
  const long umPico = statusKb(escola.pid, "VmHWM:");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long umDepois = statusKb(escola.pid, "VmRSS:");
  std::fprintf(stderr, "bench: four whole-school feeds at once on a fresh host\n");
  escola.reiniciar();
  chamarOk(escola, alunosDia);
  const long quatroAntes = statusKb(escola.pid, "VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<HttpResult> quatro =
      apit8::testing::mo::aoMesmoTempo(4, [&](int) { return escola.chamar(alunos.verbo, alunos.caminho, alunos.corpo); });
  const double quatroMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  for (const HttpResult& r : quatro)
    if (r.status != 200) falhar("four whole-school feeds at once: one answered " + std::to_string(r.status));
  const long quatroPico = statusKb(escola.pid, "VmHWM:");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long quatroDepois = statusKb(escola.pid, "VmRSS:");

  // Statements per call, in-process (the host stopped).
  std::fprintf(stderr, "bench: statements per call, in-process\n");
  contarStatements(escola, ops);

  std::printf("\nA school of %d students (%s), embedded engine, apit8-host on loopback with 8 threads;"
              " median of %d calls after one warm-up; %u cores\n",
              opcoes.students, ano().c_str(), opcoes.rounds, std::thread::hardware_concurrency());
  std::printf("%-46s %10s %8s %11s %10s %10s %10s\n", "operation", "median", "rows", "bytes", "statements",
              "RSS before", "RSS peak");
  for (const Operacao& o : ops)
    std::printf("%-46s %7.1f ms %8zu %11zu %10ld %7.0f MB %7.0f MB\n", o.nome.c_str(), o.medianaMs, o.linhas, o.bytes,
                o.statements, mb(o.antesKb), mb(o.picoKb));
  std::printf("\nCalls a second, logs at 1 MiB when each run starts (%d s a run):\n", opcoes.seconds);
  std::printf("  %-28s %8s %10s %10s\n", "feed", "clients", "TSM", "TJX");
  for (const Par& p : pares)
    for (int c = 0; c < 2; ++c)
      std::printf("  %-28s %8d %10.0f %10.0f\n", p.feed, clientes[c], p.cps[c][0], p.cps[c][1]);
  std::printf("\nWhole-school IsCoolAlunos feed (%zu rows, %.1f MB), fresh hosts (VmHWM):\n", linhas(um.body),
              static_cast<double>(um.body.size()) / 1048576.0);
  std::printf("  one call:     before %.0f MB, peak %.0f MB, 1 s after %.0f MB\n", mb(umAntes), mb(umPico), mb(umDepois));
  std::printf("  four at once: before %.0f MB, peak %.0f MB, 1 s after %.0f MB, %.0f ms for the four\n", mb(quatroAntes),
              mb(quatroPico), mb(quatroDepois), quatroMs);

  const Operacao& ocoDia = achar(ops, "TSM/IsCoolOco, one day");
  const Operacao& ocoTudo = achar(ops, "TSM/IsCoolOco, whole feed");
  const double fracao = ocoTudo.medianaMs > 0 ? ocoDia.medianaMs / ocoTudo.medianaMs : 0;
  metas.push_back({"one-day IsCoolOco / whole IsCoolOco feed, median time", fmt("%.1f %%", fracao * 100),
                   "at most 5 %", fracao <= 0.05});
  for (const Par& p : pares) {
    const double tjxTsm = p.cps[1][0] > 0 ? p.cps[1][1] / p.cps[1][0] : 0;
    metas.push_back({"TJX / TSM calls a second, 8 clients, 1 MiB log: " + std::string(p.feed), fmt("%.2fx", tjxTsm),
                     "at least 0.5x", tjxTsm >= 0.5});
  }
  const double acima = static_cast<double>(umPico - umAntes) * 1024.0 / static_cast<double>(um.body.size());
  metas.push_back({"one whole-school feed: peak above the memory before / answer bytes", fmt("%.1fx", acima),
                   "at most 4x", acima <= 4});
  metas.push_back({"four whole-school feeds at once: host peak", fmt("%.0f MB", mb(quatroPico)), "below 600 MB",
                   mb(quatroPico) < 600});
  std::printf("\nThe goals at %d students (load average %s):\n", opcoes.students, [] {
    static char buf[64] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
      std::fclose(f);
      buf[std::strcspn(buf, " ")] = 0;
    }
    return buf;
  }());
  for (const Meta& m : metas)
    std::printf("  %-82s %-10s (goal %-14s %s\n", m.figura.c_str(), m.valor.c_str(), (m.meta + ")").c_str(),
                m.vale ? "holds" : "does not hold");
  std::printf("\nStatements: updateNota %.1f a student (goal of its tests: at most 8), UpdDbLocal2 %.1f a record,"
              " getNotaTurma %ld for a class of %d\n",
              static_cast<double>(achar(ops, "TsmProfessor/Nota").statements) / kTurma,
              static_cast<double>(achar(ops, "TsmProfessor/UpdDbLocal2").statements) / kTurma,
              achar(ops, "TsmProfessor/getNotaTurma").statements, kTurma);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  try {
    return medirTudo(lerOpcoes(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench: %s\n", e.what());
    return 1;
  }
}
