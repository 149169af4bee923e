// The module library's entry block: the three extension entry points.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/uWM.h"
#include "platform/db/Connection.h"
#include "platform/extension/Extension.h"
#include "platform/extension/ModulePath.h"
#include "platform/format/FormatSettings.h"
#include "platform/format/SettingsFile.h"
#include "platform/rest/CredentialGate.h"
#include "shared/Frame.h"
#include "shared/Relogio.h"
#include "shared/Settings.h"
#include "shared/SettingsCheck.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

#define APIT8_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef APIT8_WITH_TEST_CLASSES
namespace apit8 {
void registerTestClasses(rest::Registry& registry);
}
#endif

namespace apit8 {
namespace {

const settings::Declare kSettings{
    {.section = "Rest",
     .key = "MaxJsonDepth",
     .byDefault = "512",
     .meaning = "how deep a request body may nest lists and objects; a deeper body is refused"},
    {.section = "Rest",
     .key = "AuthDerivations",
     .byDefault = "0",
     .meaning = "how many password verifications of client credentials not verified before (a key derivation "
                "each) run at once, on threads of their own, never on a worker (0: a quarter of the cores the host "
                "may run on, at least 1; read when the module starts); one that finds no place is refused with 503 and "
                "Retry-After"},
    {.section = "Rest",
     .key = "AuthFailures",
     .byDefault = "10",
     .meaning = "failed authentications from one client address within AuthWindowSeconds after which its "
                "credentials not verified before are refused without a verification (429 with Retry-After) for "
                "AuthCoolDownSeconds; credentials verified before still pass"},
    {.section = "Rest",
     .key = "AuthWindowSeconds",
     .byDefault = "60",
     .meaning = "the window in which a client address's failed authentications are counted"},
    {.section = "Rest",
     .key = "AuthCoolDownSeconds",
     .byDefault = "120",
     .meaning = "how long a client address past AuthFailures is refused without a verification"},
    {.section = "Rest",
     .key = "AuthHoldBackMs",
     .byDefault = "250",
     .meaning = "the longest time a refusal of the credential gate (429, 503) is held back before it is sent "
                "(100 ms at first, doubling with each refusal to the client address); no thread waits meanwhile"},
    {.section = "Rest",
     .key = "TrustedProxies",
     .byDefault = "",
     .meaning = "addresses or networks (\"10.0.0.0/8\", \"::1\") of the reverse proxies in front of the host, "
                "separated by \",\": from these alone the client address is taken from X-Forwarded-For"},
};

// Lines for the log said where no thread may wait (the admission on the host's thread that serves
// connections, the gate's threads between derivations): a thread of their own writes them, as the
// log's pace allows.
class LaterLog {
 public:
  LaterLog() : thread_([this] { run(); }) {}
  ~LaterLog() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  LaterLog(const LaterLog&) = delete;
  LaterLog& operator=(const LaterLog&) = delete;

  void add(std::string line) {
    {
      std::lock_guard lock(mutex_);
      if (lines_.size() >= kMostWaiting) {
        ++dropped_;
        return;
      }
      lines_.push_back(std::move(line));
    }
    changed_.notify_one();
  }

 private:
  static constexpr std::size_t kMostWaiting = 10000;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
      if (lines_.empty()) return;  // stopping, every line written
      std::vector<std::string> lines(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
      lines_.clear();
      const std::uint64_t dropped = std::exchange(dropped_, 0);
      lock.unlock();
      if (dropped)
        lines.push_back("Authentication: " + std::to_string(dropped) +
                        " lines for the log were left out while more than " + std::to_string(kMostWaiting) + " waited");
      TLog::Log().Add(lines, true);  // what came meanwhile, in one rewrite
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  std::uint64_t dropped_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is there
};

// deploy.ini [Rest]'s words on the credential gate, read again when the file changes.
rest::GateSettings gateSettings(LaterLog& log) {
  struct Known {
    std::shared_ptr<const format::IniFile> version;
    rest::GateSettings settings;
  };
  static std::mutex mutex;
  static Known known;
  auto& s = DeploySettings::instance();
  auto version = s.version();
  {
    std::lock_guard lock(mutex);
    if (known.version && known.version == version) return known.settings;
  }
  rest::GateSettings g;
  g.failures = static_cast<int>(std::min<long long>(s.readPositive("Rest", "AuthFailures", g.failures), 1'000'000));
  g.window = std::chrono::seconds(std::min<long long>(s.readPositive("Rest", "AuthWindowSeconds", 60), 86400));
  g.coolDown = std::chrono::seconds(std::min<long long>(s.readPositive("Rest", "AuthCoolDownSeconds", 120), 86400));
  g.holdBack = std::chrono::milliseconds(std::min<long long>(s.readInteger("Rest", "AuthHoldBackMs", 250), 60'000));
  if (g.holdBack.count() < 0) g.holdBack = std::chrono::milliseconds{0};
  std::vector<std::string> bad;
  g.trustedProxies = rest::parseAddressRanges(s.read("Rest", "TrustedProxies"), &bad);
  std::lock_guard lock(mutex);
  if (known.version != version) {
    for (const std::string& entry : bad)
      log.add("deploy.ini [Rest] TrustedProxies: \"" + entry + "\" is neither an address nor a network; left out");
    known = Known{version, g};
  }
  return g;
}

int gateDerivations() {
  const long long n = DeploySettings::instance().readInteger("Rest", "AuthDerivations", 0);
  if (n > 0) return static_cast<int>(std::min<long long>(n, 256));
  return std::max(1, db::processCores() / 4);
}

// The web application: the registry of server classes and the web module serving every request.
struct Application {
  rest::Registry registry;
  std::unique_ptr<TWM> webModule;
  // The gate's lines; it outlives the gate.
  std::unique_ptr<LaterLog> log = std::make_unique<LaterLog>();
  // Last: it goes first, and tells each pair that waits for it its outcome while the rest is there.
  std::unique_ptr<rest::CredentialGate> gate;
};

std::mutex gAppMutex;
std::shared_ptr<Application> gApp;

std::shared_ptr<Application> application() {
  std::lock_guard lock(gAppMutex);
  return gApp;
}

void startApplication() {
  std::lock_guard lock(gAppMutex);
  if (gApp) return;
  auto app = std::make_shared<Application>();
  registerServerClasses(app->registry);
#ifdef APIT8_WITH_TEST_CLASSES
  registerTestClasses(app->registry);
#endif
  rest::Dispatcher::Hooks hooks;
  // The gate has verified every pair that reaches the dispatcher (see HttpExtensionProc): it only
  // looks the pair up, and no worker derives a key.
  hooks.authenticate = clientPairVerified;  // DSAuthenticationManager1UserAuthenticate
  hooks.authorize = authorizeClient;        // DSAuthenticationManager1UserAuthorize
  hooks.onFailure = [](const std::string& where, const std::string& message) {
    TLog::Log().Add(where + ": " + message, true);
  };
  // The REST layer's 500 answer says what every road says of the same failure.
  hooks.failureText = [](const std::exception& failure) {
    TextoDaFalha t = textoDaFalha(failure);
    return rest::FailureText{.answer = std::move(t.resposta), .log = std::move(t.log)};
  };
  // deploy.ini [Rest] MaxJsonDepth: how deep a request body may nest (a limit below 1 is the default).
  hooks.maxBodyDepth = []() -> std::size_t {
    long long n =
        DeploySettings::instance().readInteger("Rest", "MaxJsonDepth", static_cast<long long>(json::kDefaultMaxDepth));
    return n >= 1 ? static_cast<std::size_t>(n) : json::kDefaultMaxDepth;
  };
  app->webModule = std::make_unique<TWM>(app->registry, std::move(hooks),
                                         TWM::Options{.folder = ext::moduleFolder(), .libraryFile = ext::moduleFile()});
  app->gate = std::make_unique<rest::CredentialGate>(
      gateDerivations(),
      rest::CredentialGate::Hooks{.verified = clientPairVerified,
                                  .verify = authenticateClient,
                                  .settings = [log = app->log.get()] { return gateSettings(*log); },
                                  .log = [log = app->log.get()](const std::string& line) { log->add(line); }});
  gApp = std::move(app);
}

// What the module finds wrong with its folder and its settings files, said once on standard
// error (a supervisor's journal keeps it) and in the log; false when it must not start.
bool checkAtStart() {
  const std::filesystem::path folder = ext::moduleFolder();
  auto say = [](const std::string& kind, const std::string& line) {
    std::cerr << "apiT8: " << kind << line << std::endl;
    TLog::Log().Add(line, true);
  };
  for (const std::string& line : checkWritableFolders(folder)) say("warning: ", line);
  const SettingsFindings findings = checkSettingsFiles(folder);
  for (const std::string& line : findings.warnings) say("warning: ", line);
  for (const std::string& line : findings.refusals) say("", line);
  return findings.refusals.empty();
}

const char* headerOf(apit8_ecb* ecb, const char* name) {
  return ecb->get_header ? ecb->get_header(ecb->host, name) : nullptr;
}

}  // namespace
}  // namespace apit8

using namespace apit8;

APIT8_EXPORT int GetExtensionVersion(apit8_extension_version* version) {
  if (version) {
    version->abi = APIT8_EXTENSION_ABI;
    std::snprintf(version->description, sizeof version->description, "%s", "apiT8 web services");
  }
  try {
    format::replace(format::brazilian());
    // The school's zone is in force before any call reads the time or attaches a database.
    const std::string zona = relogio::usarZonaDaEscola();
    if (!zona.empty()) TLog::Log().Add(zona, true);
    relogio::conferirServidores();
    if (!checkAtStart()) return 0;
    startApplication();
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "apiT8: the module cannot start: " << e.what() << std::endl;
    return 0;
  }
}

namespace apit8 {
namespace {

void writeAnswer(apit8_ecb* ecb, const rest::HttpResponse& response) {
  std::string reason =
      response.reason.empty() ? rest::standardReason(response.status) : rest::sanitizeReason(response.reason);
  ecb->set_status(ecb->host, response.status, reason.c_str());
  if (!response.contentType.empty() && !rest::statusHasNoBody(response.status))
    ecb->add_header(ecb->host, "Content-Type", response.contentType.c_str());
  for (const auto& [name, value] : response.headers) ecb->add_header(ecb->host, name.c_str(), value.c_str());
  if (!response.body.empty() && !rest::statusHasNoBody(response.status))
    ecb->write_body(ecb->host, response.body.data(), response.body.size());
}

}  // namespace
}  // namespace apit8

namespace apit8 {
namespace {

// The request's line, address and the headers the gate reads (no body).
rest::HttpRequest headOf(apit8_ecb* ecb) {
  rest::HttpRequest request;
  request.method = ecb->method ? ecb->method : "GET";
  request.path = ecb->path && *ecb->path ? ecb->path : "/";
  request.query = ecb->query ? ecb->query : "";
  request.remoteAddress = ecb->remote_addr ? ecb->remote_addr : "";
  for (const char* name : {"Authorization", "X-Forwarded-For"})
    if (const char* v = headerOf(ecb, name)) request.headers.emplace_back(name, v);
  return request;
}

rest::HttpResponse refusalOf(const Application& app, rest::CredentialGate::Outcome& outcome) {
  rest::HttpResponse answer = std::move(outcome.answer);
  app.webModule->decorate(answer);
  return answer;
}

}  // namespace
}  // namespace apit8

APIT8_EXPORT int HttpExtensionAdmit(apit8_ecb* ecb, apit8_admit_done_fn done, void* token, unsigned* holdMs) {
  if (!ecb || ecb->size < sizeof(apit8_ecb) || !done) return APIT8_ADMIT_CALL;
  auto app = application();
  if (!app) return APIT8_ADMIT_CALL;
  // This thread serves connections: nothing here waits, a settings file being written included
  // (a request that would need a new reading of it goes on to a worker, which waits for it).
  format::SettingsFile::NoWait noWait;
  try {
    rest::HttpRequest request = headOf(ecb);
    if (!rest::needsAuthentication(request)) return APIT8_ADMIT_CALL;
    // The gate ends before the web module does (Application): the pointer holds while it may call.
    const Application* raw = app.get();
    auto outcome = app->gate->admit(request, [raw, ecb, done, token](rest::CredentialGate::Outcome later) {
      if (later.kind == rest::CredentialGate::Outcome::Kind::Call) return done(token, APIT8_ADMIT_CALL, 0);
      writeAnswer(ecb, refusalOf(*raw, later));
      done(token, APIT8_ADMIT_ANSWERED, static_cast<unsigned>(later.holdBack.count()));
    });
    if (!outcome) return APIT8_ADMIT_PENDING;
    if (outcome->kind == rest::CredentialGate::Outcome::Kind::Call) return APIT8_ADMIT_CALL;
    writeAnswer(ecb, refusalOf(*app, *outcome));
    if (holdMs) *holdMs = static_cast<unsigned>(outcome->holdBack.count());
    return APIT8_ADMIT_ANSWERED;
  } catch (const format::SettingsFile::WouldWait&) {
    return APIT8_ADMIT_CALL;
  } catch (const std::exception& e) {
    app->log->add(std::string("Authentication: ") + e.what());
    return APIT8_ADMIT_CALL;
  }
}

APIT8_EXPORT int HttpExtensionProc(apit8_ecb* ecb) {
  if (!ecb || ecb->size < sizeof(apit8_ecb)) return APIT8_STATUS_ERROR;
  auto app = application();
  if (!app) return APIT8_STATUS_ERROR;
  const char* method = ecb->method ? ecb->method : "GET";
  const char* path = ecb->path && *ecb->path ? ecb->path : "/";
  // The pre-flight and the fixed page have one answer each, made when the module started.
  if (TWM::answersAtOnce(method, path)) {
    const format::SettingsFile::NoWait noWait;  // it may be the thread that serves connections
    writeAnswer(ecb, app->webModule->answerAtOnce(method));
    return APIT8_STATUS_SUCCESS;
  }
  rest::HttpRequest request = headOf(ecb);
  if (ecb->body && ecb->body_length) request.body.assign(ecb->body, ecb->body_length);
  if (ecb->size >= offsetof(apit8_ecb, client_gone) + sizeof ecb->client_gone && ecb->client_gone)
    request.clientGone = [ecb] { return ecb->client_gone(ecb->host) != 0; };
  for (const char* name : {"Content-Type", "Accept", "Origin", "Host"})
    if (const char* v = headerOf(ecb, name)) request.headers.emplace_back(name, v);

  rest::HttpResponse response;
  try {
    // A host that asked HttpExtensionAdmit first brings a verified pair, which passes at once; one
    // that did not waits here for the gate, whose derivations keep their own bound.
    if (rest::needsAuthentication(request)) {
      auto outcome = app->gate->admitAndWait(request);
      if (outcome.kind == rest::CredentialGate::Outcome::Kind::Refused) {
        writeAnswer(ecb, refusalOf(*app, outcome));
        return APIT8_STATUS_SUCCESS;
      }
    }
    response = app->webModule->dispatch(request);
  } catch (...) {
    response = rest::HttpResponse{};
    response.status = 500;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "internal error";
  }
  writeAnswer(ecb, response);
  // The host holds the body now: this copy goes at once, so a large answer is held twice only
  // for the moment of the hand-over.
  std::string().swap(response.body);
  return APIT8_STATUS_SUCCESS;
}

APIT8_EXPORT int HttpExtensionAnswersAtOnce(const char* method, const char* path) {
  if (!method || !path) return 0;
  return TWM::answersAtOnce(method, *path ? path : "/") ? 1 : 0;
}

APIT8_EXPORT const char* SettingsList() {
  static const std::string table = settings::table();
  return table.c_str();
}

APIT8_EXPORT int TerminateExtension(unsigned /*flags*/) {
  std::shared_ptr<Application> app;
  {
    std::lock_guard lock(gAppMutex);
    app = std::move(gApp);
  }
  // The host calls this after the calls in flight ended: close the pooled database
  // connections and end the client library's threads before the module goes.
  app.reset();
  try {
    db::shutdownDrivers();
  } catch (const std::exception&) {
    return 0;
  }
  return 1;
}
