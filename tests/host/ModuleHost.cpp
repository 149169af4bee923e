/*
 * Runs the host program as a child process on a module library in a temporary or shared folder and
 * talks to it over HTTP on the loopback address. Starting it forks, then reads the child's output
 * until it names its port, which both request methods use afterwards. A positive pid_ means there
 * is a child to stop; stopping waits for it, records its exit code and resets pid_. The destructor
 * stops the child before it deletes the folders this object made. Both request methods also check
 * that the answer does not reveal the module folder.
 */
#include "ModuleHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include "platform/rest/PasswordHash.h"

namespace fs = std::filesystem;

namespace apit8::testing {

// HTTP header names ignore case, so the comparison does too. If a header is repeated, the first
// one is returned.
std::optional<std::string> HttpResult::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}

fs::path hostBinary() { return APIT8_HOST_BINARY; }
fs::path testModuleLibrary() { return APIT8_TEST_MODULE; }
fs::path productionModuleLibrary() { return APIT8_MODULE; }

// Only the hash of the password goes into the text. With an empty access the whole second section
// is left out, not written with an empty entry.
std::string deployWithAccount(const std::string& user, const std::string& password,
                              const std::string& access) {
  std::string text = "[RestClients]\n" + user + " = " + rest::hashPassword(password, 1000) + "\n";
  if (!access.empty()) text += "[RestClientAccess]\n" + user + " = " + access + "\n";
  return text;
}

namespace {
void writeText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}
}  // namespace

namespace {
fs::path freshFolder(const char* prefix) {
  // mkdtemp replaces the six X characters in place, so it needs a writable string that ends in
  // them.
  std::string templ = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  // Symbolic links are resolved so that folder_ holds the real path, the form expectNoServerPath
  // searches for in answers.
  return fs::canonical(templ);
}
}  // namespace

ModuleHost::ModuleHost(Options options) {
  if (options.keepErrors) errorsFolder_ = freshFolder("apit8-test-stderr-");
  // A shared folder must already hold the library and its settings: nothing is copied and neither
  // ini text is written. As ownsFolder_ is false, the destructor leaves the folder for its owner.
  if (!options.sharedFolder.empty()) {
    folder_ = options.sharedFolder;
    library_ = folder_ / options.library.filename();
    hostArgs_ = std::move(options.hostArgs);
    workingDirectory_ = std::move(options.workingDirectory);
    ownsFolder_ = false;
    if (options.start) start();
    return;
  }
  folder_ = freshFolder("apit8-test-");
  library_ = folder_ / options.library.filename();
  hostArgs_ = std::move(options.hostArgs);
  workingDirectory_ = std::move(options.workingDirectory);
  launcher_ = std::move(options.launcher);
  fs::copy_file(options.library, library_);
  if (!options.deployIni.empty()) writeText(folder_ / "deploy.ini", options.deployIni);
  if (!options.apiIni.empty()) writeText(folder_ / "apiT8.ini", options.apiIni);
  // The start comes last because the library and ini files must be in place before the host runs.
  if (options.start) start();
}

// The child is stopped first so that it no longer uses the folders being deleted. The error_code
// form of remove_all reports failures without throwing, which a destructor must not do.
ModuleHost::~ModuleHost() {
  stop();
  std::error_code ec;
  if (ownsFolder_) fs::remove_all(folder_, ec);
  if (!errorsFolder_.empty()) fs::remove_all(errorsFolder_, ec);
}

// Gives an empty string when keepErrors was not asked for, and also when the file cannot be
// opened.
std::string ModuleHost::errors() const {
  if (errorsFolder_.empty()) return {};
  std::ifstream in(errorsFolder_ / "stderr", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ModuleHost::start() {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  // Port 0 lets the system choose a free port, so several hosts can run side by side; the real
  // number is read back from the output.
  std::vector<std::string> args = {hostBinary().string(), "--module", library_.string(), "--port", "0",
                                    "--threads", "32"};
  args.insert(args.end(), hostArgs_.begin(), hostArgs_.end());
  // A launcher goes in front of the host's path and so becomes the program that execv runs, with
  // the host command as its arguments.
  args.insert(args.begin(), launcher_.begin(), launcher_.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change from here on.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The path is built before the fork, so the child need not allocate memory between fork and
  // exec.
  const std::string errorsFile = errorsFolder_.empty() ? std::string() : (errorsFolder_ / "stderr").string();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (!errorsFile.empty()) {
      // O_APPEND keeps what an earlier start wrote. O_CLOEXEC closes this descriptor at exec,
      // while the copy made by dup2 stays open as stderr.
      const int err = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(125);
    }
    close(out[0]);
    close(out[1]);
    if (!workingDirectory_.empty() && chdir(workingDirectory_.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffers inherited from the
    // test process; 125, 126 and 127 tell a failed stderr, folder change and exec apart.
    _exit(127);
  }
  // The parent must close its write end, or the read below would never see the end of the output
  // if the child died early.
  close(out[1]);
  pid_ = pid;
  // The host prints "listening on ADDR:PORT" once it accepts connections.
  std::string line;
  char c;
  // Other lines are discarded until the announcement comes. The loop also ends when the output
  // does, and the check below tells the two apart.
  while (read(out[0], &c, 1) == 1) {
    if (c == '\n') {
      if (line.rfind("listening on ", 0) == 0) break;
      line.clear();
    } else {
      line += c;
    }
  }
  close(out[0]);
  auto colon = line.rfind(':');
  if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
    int status = 0;  // its output ended: it has ended, or is about to
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by a signal is reported the shell's way, as 128 plus the signal number, so
    // SIGKILL gives 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    throw std::runtime_error("apit8-host did not start");
  }
  port_ = std::stoi(line.substr(colon + 1));
}

// Does nothing without a child, so the destructor may follow an explicit stop. SIGTERM lets a
// plain host shut down by itself, and the wait has no time limit; with a launcher SIGKILL is used,
// which cannot be caught.
void ModuleHost::stop() {
  if (pid_ <= 0) return;
  kill(pid_, launcher_.empty() ? SIGTERM : SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Returns the seconds the host took to end after SIGTERM. Nothing is returned if no child was
// running or if it outlasted the patience and had to be killed.
std::optional<double> ModuleHost::stopBySignal(double patience) {
  if (pid_ <= 0) return std::nullopt;
  const auto t0 = std::chrono::steady_clock::now();
  kill(pid_, SIGTERM);
  int status = 0;
  for (;;) {
    // WNOHANG makes this a poll every 20 ms, so the patience can be checked and the measured time
    // may be slightly long.
    if (waitpid(pid_, &status, WNOHANG) == pid_) break;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (took > patience) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      pid_ = -1;
      exitCode_ = 128 + SIGKILL;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

namespace {
// Seconds a call may take: 30, or APIT8_TEST_HTTP_TIMEOUT for calls that start an office.
long callTimeoutSeconds() {
  const char* s = std::getenv("APIT8_TEST_HTTP_TIMEOUT");
  // atol gives 0 for text that is no number, so "abc", "0" and negative values all fall back to
  // 30.
  return s && std::atol(s) > 0 ? std::atol(s) : 30;
}
}  // namespace

HttpResult ModuleHost::request(const std::string& method, const std::string& path, const std::string& body,
                               const std::optional<Credentials>& credentials,
                               const std::vector<std::pair<std::string, std::string>>& headers) const {
  Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port_));
  session.setTimeout(Poco::Timespan(callTimeoutSeconds(), 0));
  Poco::Net::HTTPRequest req(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
  if (credentials) Poco::Net::HTTPBasicCredentials(credentials->user, credentials->password).authenticate(req);
  // The caller's headers are set after the credentials, so an Authorization header given here
  // replaces the generated one.
  for (const auto& [k, v] : headers) req.set(k, v);
  // POST and PUT send a length even for an empty body, so the server knows that nothing follows.
  // The JSON type is only a default.
  if (!body.empty() || method == "POST" || method == "PUT") {
    req.setContentLength(static_cast<std::streamsize>(body.size()));
    if (!req.has("Content-Type")) req.setContentType("application/json");
  }
  session.sendRequest(req) << body;
  Poco::Net::HTTPResponse resp;
  std::istream& in = session.receiveResponse(resp);
  HttpResult r;
  r.status = resp.getStatus();
  r.reason = resp.getReason();
  for (const auto& [k, v] : resp) r.headers.emplace_back(k, v);
  std::ostringstream b;
  Poco::StreamCopier::copyStream(in, b);
  r.body = b.str();
  expectNoServerPath(r);
  return r;
}

// Sends the text exactly as given, so tests can send requests an HTTP client would not build. It
// reads until the server closes the connection; if that stays open and silent for 30 seconds, Poco
// throws a timeout.
HttpResult ModuleHost::rawRequest(const std::string& requestText) const {
  Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port_)));
  socket.setReceiveTimeout(Poco::Timespan(30, 0));
  socket.sendBytes(requestText.data(), static_cast<int>(requestText.size()));
  std::string all;
  char buf[4096];
  int n;
  while ((n = socket.receiveBytes(buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
  HttpResult r;
  auto headerEnd = all.find("\r\n\r\n");
  std::istringstream head(all.substr(0, headerEnd));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 404 Not Found" the status is the three characters from position 9 and the reason
  // starts at 13. The length check keeps both substr calls in range.
  if (line.size() > 12) {
    r.status = std::stoi(line.substr(9, 3));
    r.reason = line.substr(13);
    if (!r.reason.empty() && r.reason.back() == '\r') r.reason.pop_back();
  }
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon != std::string::npos)
      r.headers.emplace_back(line.substr(0, colon), line.substr(line.find_first_not_of(' ', colon + 1)));
  }
  // The body is kept as it arrived, so a chunked answer still contains its chunk sizes.
  if (headerEnd != std::string::npos) r.body = all.substr(headerEnd + 4);
  expectNoServerPath(r);
  return r;
}

// The expectations are not fatal: a leak fails the running test, but the caller still gets its
// result. The message quotes at most 2000 characters of the body.
void ModuleHost::expectNoServerPath(const HttpResult& r) const {
  // No answer names a folder of the server: documents by their own names, failures in the
  // service's words. (The log may keep a path.)
  EXPECT_EQ(r.body.find(folder_.string()), std::string::npos) << "an answer names the module folder: " << r.body.substr(0, 2000);
  EXPECT_EQ(r.reason.find(folder_.string()), std::string::npos) << "a reason names the module folder: " << r.reason;
}

}  // namespace apit8::testing
