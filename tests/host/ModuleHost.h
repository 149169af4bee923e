// Starts apit8-host on a module library copied into a fresh module folder, and talks HTTP to it.
// Every answer it reads is checked to name no path of the module folder.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace apit8::testing {

struct HttpResult {
  int status = 0;
  std::string reason;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

struct Credentials {
  std::string user;
  std::string password;
};

class ModuleHost {
 public:
  struct Options {
    std::filesystem::path library;  // the module library to copy into the folder
    std::string deployIni;          // text of deploy.ini ("" for none)
    std::string apiIni;             // text of apiT8.ini ("" for none)
    bool start = true;
    // Another host's folder to serve as well (nothing is copied, and the folder stays).
    std::filesystem::path sharedFolder;
    std::vector<std::string> hostArgs = {};  // more options for apit8-host (after the defaults)
    // The host's working directory (none: the test's own).
    std::filesystem::path workingDirectory = {};
    // A command (absolute program, its options) that runs the host: setpriv to drop a
    // capability, unshare for a PID namespace of its own. A host so run is stopped by SIGKILL to
    // the launcher, which ends what it runs (unshare --kill-child takes its namespace with it).
    std::vector<std::string> launcher = {};
    // The host's standard error kept in a file of the test's own, for errors() (otherwise it is
    // the test's).
    bool keepErrors = false;
  };
  explicit ModuleHost(Options options);
  ~ModuleHost();

  // Throws when the host does not start; exitCode() then says how it ended (as after stop()).
  void start();
  void stop();
  // Stops the host by SIGTERM, also one run by a launcher that execs it, and waits up to
  // `patience` for it to end: the seconds it took, or nothing when it had to be killed then.
  std::optional<double> stopBySignal(double patience);
  int exitCode() const { return exitCode_; }
  // What the host wrote on standard error so far (keepErrors).
  std::string errors() const;
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& libraryFile() const { return library_; }
  int port() const { return port_; }

  HttpResult request(const std::string& method, const std::string& path, const std::string& body = {},
                     const std::optional<Credentials>& credentials = std::nullopt,
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) const;
  // Sends the request line as given, for paths that a client library would normalise.
  HttpResult rawRequest(const std::string& requestText) const;

 private:
  // Every answer read is checked: none names the module folder (a test failure, not a raise).
  void expectNoServerPath(const HttpResult& r) const;

  std::filesystem::path folder_;
  std::filesystem::path library_;
  std::vector<std::string> hostArgs_;
  std::filesystem::path workingDirectory_;
  std::vector<std::string> launcher_;
  std::filesystem::path errorsFolder_;
  int exitCode_ = -1;
  int pid_ = -1;
  int port_ = 0;
  bool ownsFolder_ = true;
};

// Paths of the binaries under test.
std::filesystem::path hostBinary();
std::filesystem::path testModuleLibrary();
std::filesystem::path productionModuleLibrary();

// A deploy.ini with one client account (and optionally its access list).
std::string deployWithAccount(const std::string& user, const std::string& password,
                              const std::string& access = {});

}  // namespace apit8::testing
