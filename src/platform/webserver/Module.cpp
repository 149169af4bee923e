#include "platform/webserver/Module.h"

#include "platform/webserver/Server.h"

#include <dlfcn.h>
#include <malloc.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>

#include <cstring>
#include <deque>
#include <stdexcept>
#include <string_view>

namespace apit8::host {

namespace http = boost::beast::http;

namespace {

// What the module reads and writes through the control block during one call.
struct Exchange {
  const Request& request;
  Response& response;
  std::deque<std::string> headerValues;  // the texts handed out stay valid until the call ends
  int clientSocket = -1;                 // the connection of the call (-1: none known)
};

// Framing is the server's: the module's word on these would contradict the body it is sent with.
bool isFramingHeader(std::string_view name) {
  for (std::string_view framing : {"Content-Length", "Transfer-Encoding", "Connection"})
    if (name.size() == framing.size() && strncasecmp(name.data(), framing.data(), name.size()) == 0) return true;
  return false;
}

const char* getHeader(void* host, const char* name) {
  auto* x = static_cast<Exchange*>(host);
  if (!name) return nullptr;
  // Several lines of one name are one list (HTTP lets a list come either way): their values joined
  // with ", ", in order.
  auto [it, end] = x->request.equal_range(name);
  if (it == end) return nullptr;
  std::string value(it->value());
  for (++it; it != end; ++it) value.append(", ").append(it->value());
  x->headerValues.push_back(std::move(value));
  return x->headerValues.back().c_str();
}

// The client closed the connection (its end read, or the connection broke). A request pipelined
// behind this one is no sign of that.
int clientGone(void* host) {
  const int fd = static_cast<Exchange*>(host)->clientSocket;
  if (fd < 0) return 0;
  char c;
  const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return 0;
  if (n == 0) return 1;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : 1;
}

// A line break in a status line or header would end it and start another of the caller's making.
bool breaksTheLine(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

void setStatus(void* host, int status, const char* reason) {
  auto* x = static_cast<Exchange*>(host);
  if (status < 100 || status > 999) status = 500;
  x->response.result(static_cast<unsigned>(status));
  x->response.reason(reason && !breaksTheLine(reason) ? reason : "");
}

void addHeader(void* host, const char* name, const char* value) {
  auto* x = static_cast<Exchange*>(host);
  if (!value) value = "";
  if (!name || !*name || isFramingHeader(name) || breaksTheLine(name) || breaksTheLine(value)) return;
  x->response.insert(name, value);
}

void writeBody(void* host, const void* data, size_t length) {
  static_cast<Exchange*>(host)->response.body().append(static_cast<const char*>(data), length);
}

// An answer from this size on gives the memory of its making back to the system.
constexpr std::size_t kLargeAnswer = 1 << 20;

// The request target's path, without its query.
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

template <typename Fn>
Fn entryPoint(void* handle, const char* name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

Module::Module(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(dlerror());
  getVersion_ = entryPoint<apit8_get_extension_version_fn>(handle_, "GetExtensionVersion");
  proc_ = entryPoint<apit8_http_extension_proc_fn>(handle_, "HttpExtensionProc");
  terminate_ = entryPoint<apit8_terminate_extension_fn>(handle_, "TerminateExtension");
  if (!getVersion_ || !proc_ || !terminate_) {
    dlclose(handle_);
    handle_ = nullptr;
    throw std::runtime_error("the library does not export the three extension entry points");
  }
  answersAtOnce_ = entryPoint<apit8_answers_at_once_fn>(handle_, "HttpExtensionAnswersAtOnce");
  admit_ = entryPoint<apit8_admit_fn>(handle_, "HttpExtensionAdmit");
  folder_ = std::filesystem::canonical(path).parent_path();
}

bool Module::answersAtOnce(const Request& request) const {
  if (!answersAtOnce_) return false;
  std::string path(pathOf(request.target()));
  std::string method(request.method_string());
  return answersAtOnce_(method.c_str(), path.c_str()) != 0;
}

Module::~Module() {
  if (handle_) dlclose(handle_);
}

bool Module::start() {
  apit8_extension_version version{};
  return getVersion_(&version) && version.abi == APIT8_EXTENSION_ABI;
}

void Module::terminate() { terminate_(0); }

namespace {

// The control block of one request and the texts it points to.
struct Block {
  Block(const Request& request, const std::string& remoteAddress, Response& response)
      : x{request, response, {}}, remote(remoteAddress) {
    std::string_view target = request.target();
    path = pathOf(target);
    query = path.size() < target.size() ? target.substr(path.size() + 1) : std::string_view();
    method = request.method_string();
    ecb.size = sizeof ecb;
    ecb.host = &x;
    ecb.method = method.c_str();
    ecb.path = path.c_str();
    ecb.query = query.c_str();
    ecb.remote_addr = remote.c_str();
    ecb.body = request.body().data();
    ecb.body_length = request.body().size();
    ecb.get_header = getHeader;
    ecb.set_status = setStatus;
    ecb.add_header = addHeader;
    ecb.write_body = writeBody;
    ecb.client_gone = clientGone;
    x.clientSocket = currentClientSocket();
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  Exchange x;
  std::string method, path, query, remote;
  apit8_ecb ecb{};
};

// A pending admission: the block stays until the module's verdict.
struct PendingAdmission {
  PendingAdmission(const Request& request, const std::string& remoteAddress, Response& answer, AdmitDone d)
      : block(request, remoteAddress, answer), done(std::move(d)) {}
  Block block;
  AdmitDone done;
};

Admission verdictOf(int verdict, unsigned holdMs) {
  if (verdict == APIT8_ADMIT_ANSWERED) return {Admission::Verdict::Answered, std::chrono::milliseconds(holdMs)};
  return {};
}

void admitted(void* token, int verdict, unsigned holdMs) {
  std::unique_ptr<PendingAdmission> pending(static_cast<PendingAdmission*>(token));
  if (!pending) return;
  pending->done(verdictOf(verdict, holdMs));
}

}  // namespace

Admission Module::admit(const Request& request, const std::string& remoteAddress, Response& answer,
                        AdmitDone done) const {
  if (!admit_) return {};
  answer = Response{};
  answer.result(http::status::internal_server_error);
  // Once pending, the module's until it calls admitted (which may come before admit_ returns).
  auto* pending = new PendingAdmission(request, remoteAddress, answer, std::move(done));
  unsigned holdMs = 0;
  const int verdict = admit_(&pending->block.ecb, admitted, pending, &holdMs);
  if (verdict == APIT8_ADMIT_PENDING) return {Admission::Verdict::Pending, {}};
  delete pending;
  return verdictOf(verdict, holdMs);
}

void Module::call(const Request& request, const std::string& remoteAddress, Response& response) const {
  response.result(http::status::internal_server_error);
  Block block(request, remoteAddress, response);
  apit8_ecb& ecb = block.ecb;

  if (proc_(&ecb) != APIT8_STATUS_SUCCESS) {
    response = Response{};
    response.result(http::status::internal_server_error);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "the module failed to answer";
  }
  // What the module used for a large answer (its rows, its text) is free now: it goes back to
  // the system, so that a few large answers do not keep the host large.
  if (response.body().size() >= kLargeAnswer) malloc_trim(0);
}

}  // namespace apit8::host
