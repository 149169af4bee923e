// apit8-host: the web server that loads a module library and hands it every request.
//
//   apit8-host --module PATH [--bind 127.0.0.1] [--port 8080] [--io-threads CORES] [--threads 16]
//              [--queue 100] [--max-connections 10000] [--request-timeout 30]
//              [--keep-alive-timeout 15] [--max-body-mb 64]
//   apit8-host --hash-password [PASSWORD]     prints the hash for a client account of deploy.ini
//                                             (the password is read from standard input if absent)
#include <signal.h>
#include <sys/resource.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include "platform/rest/PasswordHash.h"
#include "platform/webserver/Module.h"
#include "platform/webserver/Server.h"

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace apit8::host;

namespace {

constexpr std::string_view kPublished = "/apiT8/temp/";
// How long a stop waits for the calls in flight and their answers.
constexpr std::chrono::seconds kDrainPatience{30};

void plainAnswer(Response& response, http::status status, std::string text) {
  response.result(status);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(text);
}

// The published work folder: PDF files only, plain names only.
void servePublished(const fs::path& folder, const std::string& name, Response& response) {
  bool plain = !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
               name.find('%') == std::string::npos && name[0] != '.';
  std::string ext = fs::path(name).extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  fs::path file = folder / "temp" / name;
  std::error_code ec;
  if (!plain || ext != ".pdf" || !fs::is_regular_file(fs::symlink_status(file, ec))) {
    return plainAnswer(response, http::status::not_found, "not found");
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return plainAnswer(response, http::status::not_found, "not found");
  response.result(http::status::ok);
  response.set(http::field::content_type, "application/pdf");
  response.body() = std::move(bytes);
}

// The descriptors the connections need: the soft limit goes up to the hard one.
void raiseDescriptorLimit(int maxConnections) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  // Each connection takes one; the module, its database files and the log take some more.
  auto needed = static_cast<rlim_t>(maxConnections) + 256;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed)
    std::cerr << "apit8-host: warning: the process may open " << limit.rlim_cur << " files, fewer than "
              << needed << " for --max-connections " << maxConnections
              << "; connections beyond that wait until others close" << std::endl;
}

int usage() {
  std::cerr << "usage: apit8-host --module PATH [--bind ADDR] [--port N] [--io-threads N] [--threads N]\n"
               "                  [--queue N] [--max-connections N] [--request-timeout SECONDS]\n"
               "                  [--keep-alive-timeout SECONDS] [--max-body-mb N]\n"
               "       apit8-host --hash-password [PASSWORD]\n";
  return 2;
}

int positive(const std::string& option, const std::string& text, int min) {
  std::size_t used = 0;
  int n = std::stoi(text, &used);
  if (used != text.size() || n < min)
    throw std::invalid_argument(option + " needs a whole number of at least " + std::to_string(min));
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath;
  ServerOptions o;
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
      if (a == "--module") modulePath = value();
      else if (a == "--bind") o.bind = value();
      else if (a == "--port") {
        int port = positive(a, value(), 0);
        if (port > 65535) throw std::invalid_argument("--port needs a port number (0 to 65535)");
        o.port = static_cast<unsigned short>(port);
      }
      else if (a == "--io-threads") o.ioThreads = positive(a, value(), 1);
      else if (a == "--threads") o.threads = positive(a, value(), 1);
      else if (a == "--queue") o.queue = positive(a, value(), 0);
      else if (a == "--max-connections") o.maxConnections = positive(a, value(), 1);
      else if (a == "--request-timeout") o.requestTimeout = std::chrono::seconds(positive(a, value(), 1));
      else if (a == "--keep-alive-timeout") o.keepAliveTimeout = std::chrono::seconds(positive(a, value(), 1));
      else if (a == "--max-body-mb") o.maxBody = static_cast<std::size_t>(positive(a, value(), 0)) << 20;
      else return usage();
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return usage();
    }
  }
  if (modulePath.empty()) return usage();

  // SIGINT and SIGTERM are taken by the main thread only: every thread started later inherits
  // the blocked set.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  raiseDescriptorLimit(o.maxConnections);

  std::unique_ptr<Module> module;
  try {
    module = std::make_unique<Module>(modulePath);
  } catch (const std::exception& e) {
    std::cerr << "cannot load " << modulePath << ": " << e.what() << "\n";
    return 1;
  }
  if (!module->start()) {
    std::cerr << "the module refused to start\n";
    return 1;
  }

  int rc = 0;
  try {
    const Module& m = *module;
    Server server(o, [&m](const Request& request, const std::string& remote, Response& response) {
      std::string_view target = request.target();
      bool readOnly = request.method() == http::verb::get || request.method() == http::verb::head;
      if (readOnly && target.substr(0, kPublished.size()) == kPublished) {
        std::string_view name = target.substr(kPublished.size());
        return servePublished(m.folder(), std::string(name.substr(0, name.find('?'))), response);
      }
      m.call(request, remote, response);
    });
    server.start();
    std::cout << "listening on " << o.bind << ":" << server.port() << std::endl;

    int sig = 0;
    sigwait(&signals, &sig);
    std::cout << "stopping" << std::endl;
    // Stop accepting, close idle keep-alive connections, let the calls in flight finish.
    if (!server.drain(kDrainPatience))
      std::cerr << "apit8-host: connections still open after " << kDrainPatience.count() << " s; closed" << std::endl;
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "apit8-host: " << e.what() << "\n";
    rc = 1;
  }
  module->terminate();
  return rc;
}
