// apit8-host: the web server that loads a module library and hands it every request.
//
//   apit8-host --module PATH [--bind 127.0.0.1] [--port 8080] [--threads 16] [--queue 100]
//              [--keep-alive-timeout 15] [--max-body-mb 64]
//   apit8-host --hash-password [PASSWORD]     prints the hash for a client account of deploy.ini
//                                             (the password is read from standard input if absent)
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include "platform/extension/Extension.h"
#include "platform/rest/PasswordHash.h"

namespace fs = std::filesystem;
using namespace Poco::Net;

namespace {

struct Module {
  void* handle = nullptr;
  apit8_get_extension_version_fn getVersion = nullptr;
  apit8_http_extension_proc_fn proc = nullptr;
  apit8_terminate_extension_fn terminate = nullptr;
  fs::path folder;
};

struct Options {
  std::string module;
  std::string bind = "127.0.0.1";
  int port = 8080;
  int threads = 16;
  int queue = 100;
  int keepAliveSeconds = 15;
  std::size_t maxBody = 64u << 20;
  bool settings = false;  // print the settings table and stop
};

// What the module reads and writes through the control block.
struct Exchange {
  HTTPServerRequest* request;
  HTTPServerResponse* response;
  std::deque<std::string> headerValues;  // keeps returned texts alive for the call (stable)
  int status = 500;
  std::string reason = "Internal Server Error";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

const char* getHeader(void* host, const char* name) {
  auto* x = static_cast<Exchange*>(host);
  for (const auto& [k, v] : *x->request) {
    if (Poco::icompare(k, std::string(name)) == 0) {
      x->headerValues.push_back(v);
      return x->headerValues.back().c_str();
    }
  }
  return nullptr;
}

void setStatus(void* host, int status, const char* reason) {
  auto* x = static_cast<Exchange*>(host);
  x->status = status;
  x->reason = reason ? reason : "";
}

void addHeader(void* host, const char* name, const char* value) {
  static_cast<Exchange*>(host)->headers.emplace_back(name ? name : "", value ? value : "");
}

void writeBody(void* host, const void* data, size_t length) {
  static_cast<Exchange*>(host)->body.append(static_cast<const char*>(data), length);
}

void sendPlain(HTTPServerResponse& response, HTTPResponse::HTTPStatus status, const std::string& text) {
  response.setStatusAndReason(status);
  response.setContentType("text/plain; charset=utf-8");
  response.setContentLength(static_cast<std::streamsize>(text.size()));
  response.send() << text;
}

class ModuleHandler : public HTTPRequestHandler {
 public:
  ModuleHandler(const Module& module, const Options& options) : module_(module), options_(options) {}

  void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
    const std::string& uri = request.getURI();
    std::string path = uri.substr(0, uri.find('?'));
    std::string query = uri.find('?') == std::string::npos ? "" : uri.substr(uri.find('?') + 1);

    if (path.rfind("/apiT8/temp/", 0) == 0 && (request.getMethod() == "GET" || request.getMethod() == "HEAD")) {
      servePublished(path.substr(12), request, response);
      return;
    }

    std::string body;
    if (request.hasContentLength() && static_cast<std::size_t>(request.getContentLength64()) > options_.maxBody) {
      response.setKeepAlive(false);
      sendPlain(response, HTTPResponse::HTTP_REQUESTENTITYTOOLARGE, "request body too large");
      return;
    }
    // A body comes with a length or in chunks; without either there is none (reading on would
    // wait for the client to close the connection).
    if (request.hasContentLength() || request.getChunkedTransferEncoding()) {
      std::istream& in = request.stream();
      char buf[65536];
      while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        body.append(buf, static_cast<std::size_t>(in.gcount()));
        if (body.size() > options_.maxBody) {
          response.setKeepAlive(false);
          sendPlain(response, HTTPResponse::HTTP_REQUESTENTITYTOOLARGE, "request body too large");
          return;
        }
      }
    }

    Exchange x{&request, &response, {}, 500, "Internal Server Error", {}, {}};
    std::string method = request.getMethod();
    std::string remote = request.clientAddress().host().toString();
    apit8_ecb ecb{};
    ecb.size = sizeof ecb;
    ecb.host = &x;
    ecb.method = method.c_str();
    ecb.path = path.c_str();
    ecb.query = query.c_str();
    ecb.remote_addr = remote.c_str();
    ecb.body = body.data();
    ecb.body_length = body.size();
    ecb.get_header = getHeader;
    ecb.set_status = setStatus;
    ecb.add_header = addHeader;
    ecb.write_body = writeBody;

    int rc = module_.proc(&ecb);
    if (rc != APIT8_STATUS_SUCCESS) {
      sendPlain(response, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "the module failed to answer");
      return;
    }
    response.setStatus(static_cast<HTTPResponse::HTTPStatus>(x.status));
    response.setReason(x.reason);
    for (const auto& [k, v] : x.headers) {
      if (Poco::icompare(k, std::string("Content-Type")) == 0)
        response.setContentType(v);
      else
        response.add(k, v);
    }
    bool noBody = x.status == 204 || x.status == 304 || (x.status >= 100 && x.status < 200);
    if (noBody) {
      response.send();
      return;
    }
    response.setContentLength(static_cast<std::streamsize>(x.body.size()));
    std::ostream& out = response.send();
    if (method != "HEAD") out.write(x.body.data(), static_cast<std::streamsize>(x.body.size()));
  }

 private:
  // The published work folder: PDF files only, plain names only.
  void servePublished(const std::string& name, HTTPServerRequest& request, HTTPServerResponse& response) {
    bool plain = !name.empty() && name.find('/') == std::string::npos &&
                 name.find('\\') == std::string::npos && name.find('%') == std::string::npos &&
                 name != "." && name != ".." && name[0] != '.';
    std::string ext = fs::path(name).extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::path file = module_.folder / "temp" / name;
    std::error_code ec;
    if (!plain || ext != ".pdf" || !fs::is_regular_file(fs::symlink_status(file, ec))) {
      sendPlain(response, HTTPResponse::HTTP_NOT_FOUND, "not found");
      return;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    std::string bytes = data.str();
    response.setStatusAndReason(HTTPResponse::HTTP_OK);
    response.setContentType("application/pdf");
    response.setContentLength(static_cast<std::streamsize>(bytes.size()));
    std::ostream& out = response.send();
    if (request.getMethod() != "HEAD") out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  const Module& module_;
  const Options& options_;
};

class HandlerFactory : public HTTPRequestHandlerFactory {
 public:
  HandlerFactory(const Module& module, const Options& options) : module_(module), options_(options) {}
  HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
    return new ModuleHandler(module_, options_);
  }

 private:
  const Module& module_;
  const Options& options_;
};

bool loadModule(const std::string& path, Module& m, std::string& error) {
  m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m.handle) {
    error = dlerror();
    return false;
  }
  m.getVersion = reinterpret_cast<apit8_get_extension_version_fn>(dlsym(m.handle, "GetExtensionVersion"));
  m.proc = reinterpret_cast<apit8_http_extension_proc_fn>(dlsym(m.handle, "HttpExtensionProc"));
  m.terminate = reinterpret_cast<apit8_terminate_extension_fn>(dlsym(m.handle, "TerminateExtension"));
  if (!m.getVersion || !m.proc || !m.terminate) {
    error = "the library does not export the three extension entry points";
    return false;
  }
  m.folder = fs::canonical(path).parent_path();
  return true;
}

int usage() {
  std::cerr << "usage: apit8-host --module PATH [--bind ADDR] [--port N] [--threads N] [--queue N]\n"
               "                  [--keep-alive-timeout SECONDS] [--max-body-mb N]\n"
               "       apit8-host --module PATH --settings\n"
               "       apit8-host --hash-password [PASSWORD]\n";
  return 2;
}

// Prints the table of the settings the module reads, without starting it.
int printSettings(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::cerr << "cannot load " << path << ": " << dlerror() << "\n";
    return 1;
  }
  auto list = reinterpret_cast<apit8_settings_list_fn>(dlsym(handle, "SettingsList"));
  if (!list) {
    std::cerr << path << " does not list its settings\n";
    return 1;
  }
  std::cout << list();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    try {
      if (a == "--hash-password") {
        std::string password;
        if (i + 1 < args.size()) {
          password = args[i + 1];
        } else {
          std::getline(std::cin, password);
        }
        if (password.empty()) {
          std::cerr << "empty password\n";
          return 2;
        }
        std::cout << apit8::rest::hashPassword(password) << "\n";
        return 0;
      }
      if (a == "--module") o.module = value();
      else if (a == "--settings") o.settings = true;
      else if (a == "--bind") o.bind = value();
      else if (a == "--port") o.port = std::stoi(value());
      else if (a == "--threads") o.threads = std::stoi(value());
      else if (a == "--queue") o.queue = std::stoi(value());
      else if (a == "--keep-alive-timeout") o.keepAliveSeconds = std::stoi(value());
      else if (a == "--max-body-mb") o.maxBody = static_cast<std::size_t>(std::stoul(value())) << 20;
      else return usage();
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return usage();
    }
  }
  if (o.module.empty()) return usage();
  if (o.settings) return printSettings(o.module);

  // SIGINT and SIGTERM are taken by the main thread only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Module module;
  std::string error;
  if (!loadModule(o.module, module, error)) {
    std::cerr << "cannot load " << o.module << ": " << error << "\n";
    return 1;
  }
  apit8_extension_version version{};
  if (!module.getVersion(&version) || version.abi != APIT8_EXTENSION_ABI) {
    std::cerr << "the module refused to start\n";
    return 1;
  }

  try {
    Poco::ThreadPool pool(2, o.threads, 60);
    auto* params = new HTTPServerParams;
    params->setMaxThreads(o.threads);
    params->setMaxQueued(o.queue);
    params->setKeepAlive(true);
    params->setKeepAliveTimeout(Poco::Timespan(o.keepAliveSeconds, 0));
    params->setServerName("apit8-host");
    ServerSocket socket(SocketAddress(o.bind, static_cast<Poco::UInt16>(o.port)), 128);
    HTTPServer server(new HandlerFactory(module, o), pool, socket, params);
    server.start();
    std::cout << "listening on " << o.bind << ":" << socket.address().port() << std::endl;

    int sig = 0;
    sigwait(&signals, &sig);
    std::cout << "stopping" << std::endl;
    // Stop accepting, let the calls in flight finish, close idle keep-alive connections.
    server.stopAll(false);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.currentConnections() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pool.joinAll();
  } catch (const std::exception& e) {
    std::cerr << "apit8-host: " << e.what() << "\n";
    module.terminate(0);
    return 1;
  }
  module.terminate(0);
  dlclose(module.handle);
  return 0;
}
