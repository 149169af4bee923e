#include "host/uWM.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/files/FileFailure.h"
#include "platform/rest/JsProxy.h"
#include "shared/uLog.h"

#include "apps/usmAlunoApp.h"
#include "apps/usmProfessor.h"
#include "enrolment/usmMO.h"
#include "modules/uJX.h"
#include "modules/uKelvo.h"
#include "modules/uNurnet.h"
#include "modules/uQuelar.h"
#include "modules/uSM.h"

namespace apit8 {

namespace fs = std::filesystem;

const char* const TWM::kFixedPage =
    "<html><head><title>DataSnap Server</title></head><body>DataSnap Server</body></html>";

namespace {

// Regenerating the proxy is done by one request at a time, process-wide.
std::mutex gProxyMutex;
bool gProxyUnwritten = false;  // the last write of the proxy failed (guarded by gProxyMutex)

struct StaticType {
  const char* extension;
  const char* contentType;
};
constexpr StaticType kStaticTypes[] = {
    {"css", "text/css"},    {"js", "text/javascript"}, {"png", "image/x-png"},
    {"htm", "text/html"},   {"html", "text/html"},     {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"}, {"jpe", "image/jpeg"},     {"gif", "image/gif"},
};

const char* contentTypeOf(const fs::path& file) {
  std::string ext = file.extension().string();
  if (ext.size() < 2) return nullptr;
  std::string_view e = std::string_view(ext).substr(1);
  for (const auto& t : kStaticTypes)
    if (rest::equalsIgnoreCase(e, t.extension)) return t.contentType;
  return nullptr;
}

bool isInsideFolder(const fs::path& folder, const fs::path& file) {
  auto f = folder.begin(), p = file.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == file.end() || *f != *p) return false;
  }
  return p != file.end();
}

// The first path component below the folder, compared as Windows compares names.
bool isBelowTemplates(const fs::path& folder, const fs::path& file) {
  fs::path rel = file.lexically_relative(folder);
  return !rel.empty() && rest::equalsIgnoreCase(rel.begin()->string(), "templates");
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw EFileFailure::of(FileAction::Read, "o arquivo " + file.filename().string(), file, errno);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The proxy's first line names the build that wrote it; a proxy whose first line is not so
// written is of no build (hand-made, or written before builds were named).
constexpr std::string_view kBuildLine = "// apiT8 build ";

long long buildOfLibrary(const fs::path& library) {
  struct stat st {};
  if (::stat(library.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

// The build named by the proxy's first line; nullopt when none is named.
std::optional<long long> buildOfProxy(std::string_view text) {
  if (!text.starts_with(kBuildLine)) return std::nullopt;
  text.remove_prefix(kBuildLine.size());
  const std::string_view digits = text.substr(0, text.find('\n'));
  long long n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// The proxy's text when it is a file of its own; a link (which may lead out of the folder) is
// none, and is replaced.
std::optional<std::string> readIfThere(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string randomSuffix() {
  std::random_device rd;
  std::ostringstream s;
  s << std::hex << rd() << rd();
  return s.str();
}

}  // namespace

TWM::TWM(const rest::Registry& registry, rest::Dispatcher::Hooks hooks, Options options)
    : registry_(registry), dispatcher_(registry, std::move(hooks)), options_(std::move(options)) {
  std::error_code ec;
  canonicalFolder_ = fs::canonical(options_.folder, ec);
  if (ec) canonicalFolder_ = fs::absolute(options_.folder).lexically_normal();
  build_ = buildOfLibrary(options_.libraryFile);
  proxy_ = std::string(kBuildLine) + std::to_string(build_) + "\n" + rest::writeJavaScriptProxy(registry_);
  // A proxy that another build left is put right before the first request asks for it.
  WebFileDispatcher1BeforeDispatch(canonicalFolder_ / "serverfunctions.js", true);
  rest::HttpRequest request;
  request.method = "OPTIONS";
  request.path = "/";
  preflight_ = dispatch(request);
  request.method = "GET";
  fixedPage_ = dispatch(request);
}

const rest::HttpResponse& TWM::answerAtOnce(std::string_view method) const {
  return method == "OPTIONS" ? preflight_ : fixedPage_;
}

void TWM::WebModuleBeforeDispatch(rest::HttpResponse& response) const {
  response.setHeader("access-control-allow-origin", "*");
  response.setHeader("access-control-allow-Methods", "PUT, POST, GET, DELETE");
  response.setHeader("access-control-allow-Headers", "accept, authorization, origin");
}

rest::HttpResponse TWM::WebModule1DefaultHandlerAction() const {
  rest::HttpResponse r;
  r.status = 200;
  r.contentType = "text/html";
  r.body = kFixedPage;
  return r;
}

bool TWM::answersAtOnce(std::string_view method, std::string_view path) { return method == "OPTIONS" || path == "/"; }

rest::HttpResponse TWM::dispatch(const rest::HttpRequest& request) const {
  rest::HttpResponse response;
  try {
    // The first two are what answersAtOnce names.
    if (request.method == "OPTIONS") {
      response.status = 200;
    } else if (request.path == "/") {
      response = WebModule1DefaultHandlerAction();
    } else if (rest::Dispatcher::claims(request.path)) {
      response = dispatcher_.handle(request);
    } else if (auto file = WebFileDispatcher(request)) {
      response = std::move(*file);
    } else {
      response = WebModule1DefaultHandlerAction();
    }
  } catch (const std::exception& e) {
    const auto* worded = dynamic_cast<const WordedFailure*>(&e);
    if (worded) TLog::Log().Add(worded->detail(), true);
    response = rest::HttpResponse{};
    response.status = 500;
    response.contentType = "text/plain; charset=utf-8";
    response.body = worded ? worded->answer() : e.what();
  }
  WebModuleBeforeDispatch(response);
  return response;
}

std::optional<rest::HttpResponse> TWM::WebFileDispatcher(const rest::HttpRequest& request) const {
  if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
  auto decoded = rest::percentDecode(request.path);
  if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
  // No NUL, no backslash, no "." or ".." component: the path names a file below the folder.
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) return std::nullopt;
  fs::path rel = fs::path(decoded->substr(1));
  for (const auto& part : rel)
    if (part == ".." || part == ".") return std::nullopt;
  if (rel.empty() || !rel.has_filename()) return std::nullopt;

  const char* type = contentTypeOf(rel);
  if (!type) return std::nullopt;
  fs::path file = canonicalFolder_ / rel;
  if (isBelowTemplates(canonicalFolder_, file)) return std::nullopt;

  bool isProxy =
      rel.has_parent_path() == false && rest::equalsIgnoreCase(rel.filename().string(), "serverfunctions.js");
  if (isProxy) {
    rest::HttpResponse r;
    r.status = 200;
    r.contentType = type;
    r.body = WebFileDispatcher1BeforeDispatch(canonicalFolder_ / "serverfunctions.js");
    return r;
  }

  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // A symbolic link may not lead out of the folder, nor into its templates.
  if (!isInsideFolder(canonicalFolder_, real) || isBelowTemplates(canonicalFolder_, real)) return std::nullopt;

  rest::HttpResponse r;
  r.status = 200;
  r.contentType = type;
  // HEAD gets the same answer; the web server sends its length without the body.
  r.body = readFile(real);  // the proxy is replaced by a rename: never seen half-written
  return r;
}

std::string TWM::WebFileDispatcher1BeforeDispatch(const fs::path& file, bool atStart) const {
  std::lock_guard lock(gProxyMutex);
  // Its text decides, not its time: a library put in place by a rename keeps the time it was
  // built, and a host of the older build still running may have written the file since.
  std::optional<std::string> there = readIfThere(file);
  if (!there && atStart) return proxy_;
  if (there && *there == proxy_) {
    gProxyUnwritten = false;
    return proxy_;
  }
  // A newer build's proxy stays: that build's host writes it and answers its methods.
  if (there) {
    if (std::optional<long long> build = buildOfProxy(*there); build && *build > build_) return *there;
  }

  fs::path temp = file;
  temp += ".tmp-" + randomSuffix();
  std::optional<EFileFailure> failure;
  {
    errno = 0;  // the reason of a failure below is the system's, never an older one
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << proxy_;
    out.close();
    if (!out) failure = EFileFailure::of(FileAction::Write, "serverfunctions.js", temp, errno);
  }
  std::error_code ec;
  if (!failure) {
    fs::rename(temp, file, ec);
    if (ec) failure = EFileFailure::of(FileAction::Rename, "serverfunctions.js", file, ec);
  }
  if (!failure) {
    gProxyUnwritten = false;
    return proxy_;
  }
  fs::remove(temp, ec);
  // Logged when the write first fails, not at every request while the folder stays as it is.
  if (!gProxyUnwritten) TLog::Log().Add("serverfunctions.js answered from memory: " + failure->detail(), true);
  gProxyUnwritten = true;
  return proxy_;
}

}  // namespace apit8

// ---------------------------------------------------------------------------------------------
// The server-class components and the class each one returns.

namespace apit8 {

namespace {
rest::ServerClass DSServerClass1GetClass() { return TSM::serverClass(); }
rest::ServerClass dscProfessorGetClass() { return TsmProfessor::serverClass(); }
rest::ServerClass dscAlunoAppGetClass() { return TsmAlunoApp::serverClass(); }
rest::ServerClass dscMOGetClass() { return TsmMO::serverClass(); }
rest::ServerClass dscNurnetGetClass() { return Tnurnet::serverClass(); }
rest::ServerClass dscJXGetClass() { return TJX::serverClass(); }
rest::ServerClass dscZulamGetClass() { return TKelvo::serverClass(); }
rest::ServerClass dscQuelarGetClass() { return TQuelar::serverClass(); }
}  // namespace

void registerServerClasses(rest::Registry& registry) {
  for (auto getClass : {DSServerClass1GetClass, dscProfessorGetClass, dscAlunoAppGetClass, dscMOGetClass,
                        dscNurnetGetClass, dscJXGetClass, dscZulamGetClass, dscQuelarGetClass})
    registry.add(getClass());
}

}  // namespace apit8
