#include "platform/office/detail/Worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <Poco/MD5Engine.h>

#include "OfficeWorkerScript.h"
#include "platform/files/FileFailure.h"

extern char** environ;

namespace apit8::office::detail {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// The office asks to be started again after it has set up a new profile.
constexpr int kOfficeRestartCode = 81;
constexpr int kMostRestarts = 3;
constexpr std::size_t kMostAnswerBytes = 64u << 20;

std::mutex registryMutex;
std::set<Worker*>& registry() {
  static std::set<Worker*> workers;
  return workers;
}

std::string fileUrl(const fs::path& path) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// The office's single-instance pipe is named after the MD5 of its profile's address (as UTF-16,
// each byte in hexadecimal without leading zeros).
std::string singleInstancePipe(const std::string& profileUrl) {
  Poco::MD5Engine md5;
  std::string utf16;
  for (char c : profileUrl) {  // the address is ASCII: percent-encoded
    utf16 += c;
    utf16 += '\0';
  }
  md5.update(utf16.data(), utf16.size());
  std::ostringstream out;
  out << std::hex;
  for (unsigned char b : md5.digest()) out << static_cast<unsigned>(b);
  return "SingleOfficeIPC_" + out.str();
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "código " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "sinal " + std::to_string(WTERMSIG(status));
  return "estado " + std::to_string(status);
}

// SIGKILL to one process that we started and have not reaped; nothing for any other id.
void signalOwn(pid_t pid) {
  if (pid > 0) ::kill(pid, SIGKILL);
}

void reap(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Both processes start in the process group `group` (0: a new one named after the process), with
// no blocked signals and the usual dispositions, and none of our descriptors but the three given.
pid_t spawn(const std::vector<std::string>& args, int in, int out, int err, pid_t group) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, group);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw EOfficeError("Não foi possível iniciar " + args[0] + ": " + std::strerror(rc));
  return pid;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int openLog(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    const EFileFailure f = EFileFailure::of(FileAction::Create, "os arquivos do processador de texto", file, errno);
    throw EOfficeError(f.what(), f.detail());
  }
  return fd;
}

std::string tailOf(const fs::path& file, std::size_t most) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.size() > most) text = text.substr(text.size() - most);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

long long millisLeft(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

std::string seconds(std::chrono::milliseconds ms) {
  std::ostringstream out;
  out << static_cast<double>(ms.count()) / 1000.0;
  return out.str();
}

// The worker's script, written whole (a full or read-only folder fails here, before any process
// is started).
void writeScript(const fs::path& file) {
  auto failed = [&](int error) {
    const EFileFailure f = EFileFailure::of(FileAction::Write, "os arquivos do processador de texto", file, error);
    throw EOfficeError(f.what(), "Não foi possível escrever o programa do processador de texto: " + f.detail());
  };
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) failed(errno);
  Fd closing(fd);
  std::size_t done = 0;
  while (done < kOfficeWorkerScript.size()) {
    const ssize_t n = ::write(fd, kOfficeWorkerScript.data() + done, kOfficeWorkerScript.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) failed(errno);
}

std::atomic<std::uint64_t> endedCount{0};
std::atomic<std::uint64_t> timeoutCount{0};

}  // namespace

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EOfficeError(std::string("Sem números aleatórios do sistema: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::uint64_t endedProcesses() { return endedCount.load(); }
std::uint64_t timedOutCalls() { return timeoutCount.load(); }

void registerWorker(Worker* worker) {
  std::lock_guard lock(registryMutex);
  registry().insert(worker);
}

std::vector<int> liveProcessIds() {
  std::lock_guard lock(registryMutex);
  std::vector<int> ids;
  for (Worker* w : registry()) {
    if (w->workerPid() > 0) ids.push_back(w->workerPid());
    if (w->officePid() > 0) ids.push_back(w->officePid());
  }
  return ids;
}

std::unique_ptr<Worker> Worker::start(const OfficeOptions& options) {
  std::unique_ptr<Worker> w(new Worker());
  std::error_code ec;
  const fs::path base = options.workFolder.empty() ? fs::temp_directory_path(ec) : options.workFolder;
  fs::create_directories(base, ec);
  std::string templ = (base / "apit8-office-XXXXXX").string();
  if (!mkdtemp(templ.data())) {
    const EFileFailure f = EFileFailure::of(FileAction::Create, "os arquivos do processador de texto", base, errno);
    throw EOfficeError(f.what(), "Não foi possível criar a pasta do processador de texto: " + f.detail());
  }
  w->folder_ = fs::absolute(templ);
  w->profile_ = w->folder_ / "profile";
  w->pipeName_ = "apit8-" + randomHex(16);
  registerWorker(w.get());
  try {
    writeScript(w->folder_ / "worker.py");

    w->spawnWorker(options);
    w->spawnOffice(options);
    w->waitReady(options);
  } catch (const EOfficeError&) {
    w->end();
    throw;
  }
  return w;
}

Worker::~Worker() { end(); }

void Worker::spawnWorker(const OfficeOptions& options) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    throw EOfficeError(std::string("Não foi possível criar o canal do processador de texto: ") + std::strerror(errno));
  channel_ = pair[0];
  Fd child(pair[1]);
  Fd log(openLog(folder_ / "worker.log"));
  const auto startSeconds = std::chrono::duration_cast<std::chrono::seconds>(options.startTimeout).count() + 1;
  workerPid_ = spawn({options.python.string(), (folder_ / "worker.py").string(), "--pipe", pipeName_, "--timeout",
                      std::to_string(startSeconds), "--parent", std::to_string(getpid()), "--folder", folder_.string(),
                      "--profile", fileUrl(profile_)},
                     child.get(), child.get(), log.get(), 0);
  group_ = workerPid_;  // the worker's process group, which the office joins
}

void Worker::spawnOffice(const OfficeOptions& options) {
  Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd log(openLog(folder_ / "office.log"));
  officePid_ = spawn({options.program.string(), "-env:UserInstallation=" + fileUrl(profile_), "--headless",
                      "--invisible", "--nologo", "--norestore", "--nodefault", "--nolockcheck",
                      "--accept=pipe,name=" + pipeName_ + ";urp;StarOffice.ComponentContext"},
                     null.get(), log.get(), log.get(), group_);
}

void Worker::waitReady(const OfficeOptions& options) {
  const auto deadline = Clock::now() + options.startTimeout;
  int restarts = 0;
  for (;;) {
    pollfd p{channel_, POLLIN, 0};
    const long long left = millisLeft(deadline);
    if (left <= 0) {
      timeoutCount++;
      const std::string tail = logTail();
      end();
      throw EOfficeTimeout("O processador de texto não ficou pronto em " + seconds(options.startTimeout) + " s" + tail);
    }
    const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, 100LL)));
    if (ready > 0) {
      const std::string line = readLine(deadline, "início");
      json answer = json::parse(line, nullptr, false);
      if (answer.is_discarded() || !answer.is_object())
        fail("O processador de texto respondeu algo ilegível ao iniciar");
      if (answer.value("ready", false)) return;
      fail("O processador de texto não iniciou: " + answer.value("error", std::string()));
    }
    int status = 0;
    const pid_t office = officePid_.load();
    if (office > 0 && waitpid(office, &status, WNOHANG) == office) {
      officePid_ = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == kOfficeRestartCode && restarts < kMostRestarts) {
        ++restarts;
        spawnOffice(options);
        continue;
      }
      fail("O processador de texto terminou ao iniciar (" + describeStatus(status) + ")");
    }
    const pid_t worker = workerPid_.load();
    if (worker > 0 && waitpid(worker, &status, WNOHANG) == worker) {
      workerPid_ = -1;  // reaped: no longer ours to signal
      fail("O processo auxiliar do processador de texto terminou ao iniciar (" + describeStatus(status) + ")");
    }
  }
}

bool Worker::alive() {
  if (!healthy()) return false;
  int status = 0;
  const pid_t office = officePid_.load(), worker = workerPid_.load();
  // waitpid with an id at or below 0 would reap another worker's process: only our own ids.
  if (office <= 0 || worker <= 0) {
    broken_ = true;
  } else if (waitpid(office, &status, WNOHANG) == office) {
    officePid_ = -1;
    broken_ = true;
  } else if (waitpid(worker, &status, WNOHANG) == worker) {
    workerPid_ = -1;
    broken_ = true;
  }
  return !broken_;
}

json Worker::call(json request, std::chrono::milliseconds timeout) {
  const std::string op = request.value("op", std::string("?"));
  if (!healthy()) throw EOfficeError("O processador de texto já foi encerrado (" + op + ")");
  const std::uint64_t id = nextId_++;
  request["id"] = id;
  const auto deadline = Clock::now() + timeout;
  sendLine(request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", deadline, op);
  const std::string line = readLine(deadline, op);
  json answer = json::parse(line, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || answer.value("id", std::uint64_t{0}) != id)
    fail("O processador de texto respondeu algo inesperado (" + op + ")");
  if (answer.value("ok", false)) return answer;
  const std::string error = answer.value("error", std::string("falha sem descrição"));
  if (answer.value("fatal", false)) fail("O processador de texto falhou (" + op + "): " + error);
  throw EOfficeError(error);
}

void Worker::sendLine(const std::string& line, Clock::time_point deadline, const std::string& what) {
  std::size_t sent = 0;
  while (sent < line.size()) {
    pollfd p{channel_, POLLOUT, 0};
    const long long left = millisLeft(deadline);
    const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timeoutCount++;
      end();
      throw EOfficeTimeout("O processador de texto não aceitou o pedido a tempo (" + what +
                           "); seus processos foram encerrados");
    }
    const ssize_t n = ::send(channel_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      fail("O processador de texto não está mais disponível (" + what + ")");
    }
    sent += static_cast<std::size_t>(n);
  }
}

std::string Worker::readLine(Clock::time_point deadline, const std::string& what) {
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    pollfd p{channel_, POLLIN, 0};
    const long long left = millisLeft(deadline);
    const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      timeoutCount++;
      const pid_t office = officePid_.load(), worker = workerPid_.load();
      this->end();
      throw EOfficeTimeout("O processador de texto não respondeu a tempo (" + what + "); os processos " +
                           std::to_string(office) + " e " + std::to_string(worker) + " foram encerrados");
    }
    char chunk[65536];
    const ssize_t n = ::recv(channel_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) fail("O processador de texto terminou inesperadamente (" + what + ")");
    buffer_.append(chunk, static_cast<std::size_t>(n));
    if (buffer_.size() > kMostAnswerBytes) fail("O processador de texto respondeu demais (" + what + ")");
  }
}

std::string Worker::logTail() const {
  std::string out;
  for (const char* name : {"worker.log", "office.log"}) {
    const std::string tail = tailOf(folder_ / name, 600);
    if (!tail.empty()) out += std::string("\n[") + name + "] " + tail;
  }
  return out;
}

void Worker::fail(const std::string& message) {
  const std::string tail = logTail();
  end();
  throw EOfficeError(message + tail);
}

void Worker::end() {
  if (ended_) return;
  ended_ = true;
  // Only the processes this worker started, each by its own id, and only while it is not reaped
  // (an id at or below 0 is no process of ours: kill would take it for a group, or for all).
  const pid_t worker = workerPid_.load(), office = officePid_.load();
  signalOwn(office);
  signalOwn(worker);
  reap(office);
  reap(worker);
  if (channel_ >= 0) ::close(channel_);
  channel_ = -1;
  {
    // Forget the ids only after the processes are reaped, so the statistics never miss one.
    std::lock_guard lock(registryMutex);
    registry().erase(this);
  }
  // The office's pipes outlive a killed office; ours are named, so they are ours to remove.
  const std::string uid = std::to_string(getuid());
  for (const char* dir : {"/tmp", "/var/tmp"}) {
    for (const std::string& name : {pipeName_, singleInstancePipe(fileUrl(profile_))}) {
      if (pipeName_.empty()) continue;
      const fs::path socket = fs::path(dir) / ("OSL_PIPE_" + uid + "_" + name);
      struct stat st;
      if (::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(socket.c_str());
    }
  }
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
  endedCount++;
}

}  // namespace apit8::office::detail
