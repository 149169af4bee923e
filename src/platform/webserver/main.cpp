// apit8-host: the web server that loads a module library and hands it every request.
//
//   apit8-host --module PATH [--bind 127.0.0.1] [--port 8080] [--io-threads CORES] [--threads 32]
//              [--max-wait REQUEST-TIMEOUT] [--max-waiting-bytes 268435456]
//              [--max-connections 10000] [--request-timeout 30] [--keep-alive-timeout 15]
//              [--max-body-mb 64]
//   apit8-host --module PATH --settings       prints the table of the settings the module reads
//   apit8-host --hash-password [PASSWORD]     prints the hash for a client account of deploy.ini
//                                             (the password is read from standard input if absent)
#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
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
// How long the module is given after them to end (its database client libraries end their
// threads and attachments) and the process to exit; the host leaves then, whatever they do.
constexpr std::chrono::seconds kEndPatience{10};

// Ends the process `patience` from now unless it has ended by then: a call or a library that does
// not let go of a thread (one waiting on a server that went silent) never keeps a stopped host
// running.
void leaveWithin(std::chrono::seconds patience, const std::string& what) {
  std::thread([patience, what] {
    std::this_thread::sleep_for(patience);
    const std::string text = "apit8-host: " + what + " had not ended " + std::to_string(patience.count()) +
                             " s after the stop; leaving without it\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    ::_exit(1);
  }).detach();
}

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
    std::cerr << "apit8-host: warning: the process may open " << limit.rlim_cur << " files, fewer than " << needed
              << " for --max-connections " << maxConnections << "; connections beyond that wait until others close"
              << std::endl;
}

int usage() {
  std::cerr << "usage: apit8-host --module PATH [--bind ADDR] [--port N] [--io-threads N] [--threads N]\n"
               "                  [--max-wait SECONDS] [--max-waiting-bytes N] [--max-connections N]\n"
               "                  [--request-timeout SECONDS] [--keep-alive-timeout SECONDS] [--max-body-mb N]\n"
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

// A whole number from min to max, or std::invalid_argument naming the option.
int number(const std::string& option, const std::string& text, int min, int max = INT_MAX) {
  std::size_t used = 0;
  long n = -1;
  try {
    n = std::stol(text, &used);
  } catch (const std::logic_error&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || n < min || n > max)
    throw std::invalid_argument(option + " needs a whole number from " + std::to_string(min) +
                                (max == INT_MAX ? std::string(" on") : " to " + std::to_string(max)));
  return static_cast<int>(n);
}

// A number of bytes, or std::invalid_argument naming the option.
std::size_t byteCount(const std::string& option, const std::string& text) {
  bool digits = !text.empty() && text.size() <= 19 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) throw std::invalid_argument(option + " needs a whole number of bytes");
  return static_cast<std::size_t>(std::stoull(text));
}

int run(int argc, char** argv) {
  std::string modulePath;
  bool settingsOnly = false;
  ServerOptions o;
  using seconds = std::chrono::seconds;
  const std::map<std::string, std::function<void(const std::string&, const std::string&)>> setters = {
      {"--module", [&](auto&, auto& v) { modulePath = v; }},
      {"--bind", [&](auto&, auto& v) { o.bind = v; }},
      {"--port", [&](auto& a, auto& v) { o.port = static_cast<unsigned short>(number(a, v, 0, 65535)); }},
      {"--io-threads", [&](auto& a, auto& v) { o.ioThreads = number(a, v, 1); }},
      {"--threads", [&](auto& a, auto& v) { o.threads = number(a, v, 1); }},
      {"--max-wait", [&](auto& a, auto& v) { o.maxWait = seconds(number(a, v, 1)); }},
      {"--max-waiting-bytes", [&](auto& a, auto& v) { o.maxWaitingBytes = byteCount(a, v); }},
      // Once the count of calls that might wait; the count no longer refuses a call. Still
      // accepted, so that the scripts that start a host with it keep working.
      {"--queue",
       [&](auto& a, auto& v) {
         number(a, v, 0);
         std::cerr << "apit8-host: " << a << " is no longer a limit: a call waits for a worker up to --max-wait"
                   << " seconds, within --max-waiting-bytes" << std::endl;
       }},
      {"--max-connections", [&](auto& a, auto& v) { o.maxConnections = number(a, v, 1); }},
      {"--request-timeout", [&](auto& a, auto& v) { o.requestTimeout = seconds(number(a, v, 1)); }},
      {"--keep-alive-timeout", [&](auto& a, auto& v) { o.keepAliveTimeout = seconds(number(a, v, 1)); }},
      {"--max-body-mb", [&](auto& a, auto& v) { o.maxBody = static_cast<std::size_t>(number(a, v, 0)) << 20; }},
  };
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
      if (a == "--settings") {
        settingsOnly = true;
        continue;
      }
      auto setter = setters.find(a);
      if (setter == setters.end()) return usage();
      setter->second(a, value());
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return usage();
    }
  }
  if (modulePath.empty()) return usage();
  if (settingsOnly) return printSettings(modulePath);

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
    Server server(
        o,
        [&m](const Request& request, const std::string& remote, Response& response) {
          std::string_view target = request.target();
          bool readOnly = request.method() == http::verb::get || request.method() == http::verb::head;
          if (readOnly && target.substr(0, kPublished.size()) == kPublished) {
            std::string_view name = target.substr(kPublished.size());
            return servePublished(m.folder(), std::string(name.substr(0, name.find('?'))), response);
          }
          m.call(request, remote, response);
        },
        [&m](const Request& request) {
          // Published files are read from disk: a worker serves them.
          std::string_view target = request.target();
          return target.substr(0, kPublished.size()) != kPublished && m.answersAtOnce(request);
        },
        // The module's word before a worker takes a request (its credentials); published files are
        // the host's own.
        m.admits() ? Admit([&m](const Request& request, const std::string& remote, Response& answer, AdmitDone done) {
          if (request.target().substr(0, kPublished.size()) == kPublished) return Admission{};
          return m.admit(request, remote, answer, std::move(done));
        })
                   : Admit());
    server.start();
    std::cout << "listening on " << o.bind << ":" << server.port() << std::endl;

    int sig = 0;
    sigwait(&signals, &sig);
    std::cout << "stopping" << std::endl;
    // A worker that never comes back would hold the drain and the stop for ever.
    leaveWithin(kDrainPatience + kEndPatience + std::chrono::seconds(5), "the calls in flight");
    // Stop accepting, close idle keep-alive connections, let the calls in flight finish.
    if (!server.drain(kDrainPatience))
      std::cerr << "apit8-host: connections still open after " << kDrainPatience.count() << " s; closed" << std::endl;
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "apit8-host: " << e.what() << "\n";
    rc = 1;
  }
  leaveWithin(kEndPatience, "the module");
  module->terminate();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of a large answer (its text, the host's copy) are mapped apart and go back to the
  // system when they are freed; left to itself the allocator would raise this bound after the
  // first large answer and keep the next ones' memory. Smaller blocks, which every call makes and
  // frees again (the log's text, the database client's buffers), stay in the heap, and the heap
  // is not shrunk after every call (fixing the first bound would also fix this one at 128 KiB,
  // and each call would fault its memory in again): a large answer gives it back (Module.cpp).
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "apit8-host: " << e.what() << "\n";
    return 1;
  }
}
