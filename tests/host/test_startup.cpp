// What apit8-host says when it starts on a module folder with mistakes in it, as an operator makes
// them: a line that does not parse stops the start, naming the file and the line; an unknown name,
// a missing file or setting, an account that cannot log in are warned of on standard error and in
// the log; a port in use is named; a folder the host cannot write is said, and so is every line
// that the log cannot take.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ModuleHost.h"
#include "platform/rest/PasswordHash.h"
#include "support/EditInPlace.h"
#include "support/SmallDisk.h"

namespace fs = std::filesystem;
using apit8::test::withoutDacOverride;
using namespace apit8::testing;

namespace {

const Credentials kUser{"app", "s3nh@"};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every required setting, and one account: a start without a word to say.
std::string completeDeploy() {
  return deployWithAccount(kUser.user, kUser.password) +
         "[Crypto]\nUpperPlain=ABC\nUpperCipher=XYZ\nLowerPlain=abc\nLowerCipher=xyz\nRunningKey=1\n"
         "RunningKeyAddend=2\nCripto2Key=k\n";
}
const std::string kApiIni = "[DADOS]\nServer=\nDatabase=/srv/escola.fdb\n";

ModuleHost::Options options(std::string deployIni, std::string apiIni) {
  return {.library = testModuleLibrary(),
          .deployIni = std::move(deployIni),
          .apiIni = std::move(apiIni),
          .start = false,
          .keepErrors = true};
}

}  // namespace

TEST(HostStart, ACompleteFolderStartsWithoutAWarning) {
  ModuleHost host(options(completeDeploy(), kApiIni));
  host.start();
  EXPECT_EQ(host.request("GET", "/datasnap/rest/TTeste/eco/a/b", {}, kUser).status, 200);
  EXPECT_EQ(host.errors(), "");
  EXPECT_FALSE(fs::exists(host.folder() / "log.log"));
}

// A line that does not parse loses what it was meant to say: the host does not start, and says
// which file and line. A value on such a line is never shown.
TEST(HostStart, ALineThatDoesNotParseStopsTheStartNamingFileAndLine) {
  struct Case {
    const char* name;
    std::string deploy, api;
    std::string said;
  } cases[] = {
      {"unclosed header", completeDeploy() + "[Database\nPort=3050\n", kApiIni,
       "deploy.ini line 11 ([Database) does not parse: a section header without its closing \"]\""},
      {"no equals sign", completeDeploy() + "[Database]\nUser SYSDBA\n", kApiIni,
       "deploy.ini line 12 ([Database] User) does not parse: no \"=\" between a key and its value"},
      {"a password without =", completeDeploy() + "[Database]\nPassword masterkey\n", kApiIni,
       "deploy.ini line 12 ([Database] Password) does not parse"},
      {"a key before any section", "Timeout=5\n" + completeDeploy(), kApiIni,
       "deploy.ini line 1 does not parse: a key before the first section"},
      {"apiT8.ini", completeDeploy(), "[DADOS]\nServer\nDatabase=/srv/escola.fdb\n",
       "apiT8.ini line 2 ([DADOS] Server) does not parse: no \"=\" between a key and its value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleHost host(options(c.deploy, c.api));
    EXPECT_THROW(host.start(), std::runtime_error);
    EXPECT_NE(host.exitCode(), 0);
    const std::string errors = host.errors();
    EXPECT_NE(errors.find("apiT8: " + c.said), std::string::npos) << errors;
    EXPECT_NE(readFile(host.folder() / "log.log").find(c.said), std::string::npos);
    EXPECT_EQ(errors.find("masterkey"), std::string::npos) << errors;
  }
}

// Each mistake that lets the host start is warned of, on standard error and in the log, naming
// the file, the section and the key; mended, it takes effect without a restart.
TEST(HostStart, MistakesThatLetItStartAreWarnedOfAndMendedWithoutARestart) {
  const std::string hash = apit8::rest::hashPassword(kUser.password, 1000);
  struct Case {
    const char* name;
    std::string deploy, api;  // "-": no such file
    std::vector<std::string> said;
    bool refused;  // every call refused until mended
  } cases[] = {
      {"misspelt key", completeDeploy() + "[Database]\nPasword=x\n", kApiIni,
       {"deploy.ini [Database]: unknown key Pasword, never read (did you mean Password?)"}, false},
      {"misspelt key of apiT8.ini", completeDeploy(), "[DADOS]\nDatabse=/srv/escola.fdb\n",
       {"apiT8.ini [DADOS]: unknown key Databse, never read (did you mean Database?)",
        "apiT8.ini [DADOS] Database is required and not set"},
       false},
      {"misspelt section",
       "[RestClient]\napp = " + hash + "\n" + completeDeploy().substr(completeDeploy().find("[Crypto]")), kApiIni,
       {"deploy.ini: unknown section [RestClient], whose keys are never read (did you mean [RestClients]?)",
        "deploy.ini: no client account in [RestClients]: every REST call is refused"},
       true},
      {"a section of the other file", completeDeploy() + "[DADOS]\nDatabase=/srv/x.fdb\n", kApiIni,
       {"deploy.ini: unknown section [DADOS], whose keys are never read (it is a section of apiT8.ini)"}, false},
      {"the password where its hash goes",
       "[RestClients]\napp = " + kUser.password + "\n" + completeDeploy().substr(completeDeploy().find("[Crypto]")),
       kApiIni,
       {"deploy.ini [RestClients] app: the value is not a password hash",
        "deploy.ini: no client account of [RestClients] can log in: every REST call is refused"},
       true},
      {"no deploy.ini", "-", kApiIni,
       {"deploy.ini: no such file: ", "deploy.ini: no client account in [RestClients]: every REST call is refused",
        "deploy.ini [Crypto] UpperPlain is required and not set (nor APIT8_CRYPTO_UPPERPLAIN)"},
       true},
      {"a required key missing", deployWithAccount(kUser.user, kUser.password), kApiIni,
       {"deploy.ini [Crypto] UpperPlain is required and not set", "deploy.ini [Crypto] Cripto2Key is required"},
       false},
      {"no apiT8.ini", completeDeploy(), "-",
       {"apiT8.ini: no such file: ", "apiT8.ini [DADOS] Database is required and not set"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleHost host(options(c.deploy == "-" ? "" : c.deploy, c.api == "-" ? "" : c.api));
    host.start();
    const std::string errors = host.errors();
    const std::string log = readFile(host.folder() / "log.log");
    for (const std::string& said : c.said) {
      EXPECT_NE(errors.find("apiT8: warning: " + said), std::string::npos) << said << "\n" << errors;
      EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
    }
    EXPECT_EQ(errors.find(kUser.password), std::string::npos) << errors;
    EXPECT_EQ(host.request("GET", "/datasnap/rest/TTeste/eco/a/b", {}, kUser).status, c.refused ? 403 : 200);
    apit8::test::saveSettings(host.folder() / "deploy.ini", completeDeploy());
    apit8::test::saveSettings(host.folder() / "apiT8.ini", kApiIni);
    EXPECT_EQ(host.request("GET", "/datasnap/rest/TTeste/eco/a/b", {}, kUser).status, 200);
    EXPECT_EQ(host.request("GET", "/datasnap/rest/TTeste/dados", {}, kUser).body,
              R"({"result":["\/srv\/escola.fdb"]})");
  }
}

TEST(HostStart, APortInUseIsNamed) {
  ModuleHost first(options(completeDeploy(), kApiIni));
  first.start();
  ModuleHost::Options o = options(completeDeploy(), kApiIni);
  o.hostArgs = {"--bind", "127.0.0.1", "--port", std::to_string(first.port())};
  ModuleHost second(o);
  EXPECT_THROW(second.start(), std::runtime_error);
  EXPECT_NE(second.exitCode(), 0);
  const std::string errors = second.errors();
  EXPECT_NE(errors.find("cannot listen on 127.0.0.1 port " + std::to_string(first.port()) + ": Address already in use"),
            std::string::npos)
      << errors;
}

// A module folder that the host cannot write (a service account over a folder it does not own):
// the start says so, and each line that the log cannot take goes to standard error: one that
// cannot even wait, and one that waits in log.log.pending (a file the host may write) because the
// folder refuses the log's rewrite.
TEST(HostStart, AFolderItCannotWriteIsSaidAndTheLogsLinesGoToStandardError) {
  for (const bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "waiting in log.log.pending" : "nowhere to wait");
    ModuleHost::Options o = options(completeDeploy(), kApiIni);
    o.launcher = withoutDacOverride();
    ModuleHost host(o);
    fs::create_directories(host.folder() / "temp");
    if (waits) {
      writeFile(host.folder() / "log.log.pending", "");
      writeFile(host.folder() / "log.log.lock", "");
    }
    fs::permissions(host.folder() / "temp", fs::perms(0555));
    fs::permissions(host.folder(), fs::perms(0555));
    host.start();
    EXPECT_EQ(host.request("GET", "/datasnap/rest/TNinguem/x", {}, kUser).status, 500);
    const std::string errors = host.errors();
    host.stop();
    fs::permissions(host.folder(), fs::perms(0700));
    fs::permissions(host.folder() / "temp", fs::perms(0700));
    EXPECT_NE(errors.find("apiT8: warning: the module's folder " + host.folder().string() +
                          " cannot be written (Permission denied)"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("apiT8: warning: the module's temp folder " + (host.folder() / "temp").string() +
                          " cannot be written (Permission denied)"),
              std::string::npos)
        << errors;
    const std::string line = ": GET /datasnap/rest/TNinguem/x: Server class TNinguem not found";
    const std::size_t at = errors.find(line);
    ASSERT_NE(at, std::string::npos) << errors;
    const std::size_t begin = errors.rfind('\n', at) + 1;
    EXPECT_EQ(errors.substr(begin, 32), "apiT8: log.log did not take this") << errors;
    EXPECT_NE(errors.substr(begin, at - begin).find("Permission denied"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(line, at + 1), std::string::npos) << "said twice: " << errors;
    EXPECT_FALSE(fs::exists(host.folder() / "log.log"));
    if (waits) EXPECT_NE(readFile(host.folder() / "log.log.pending").find(line), std::string::npos);
  }
}

// A proxy of other text is put right at start, whatever its time; a newer build's stays.
TEST(HostStart, TheProxyOfOtherTextIsReplacedAtStartAndANewerBuildsKept) {
  ModuleHost host(options(completeDeploy(), kApiIni));
  const fs::path proxy = host.folder() / "serverfunctions.js";
  const auto future = fs::last_write_time(host.libraryFile()) + std::chrono::hours(24);
  writeFile(proxy, "// apiT8 build 1\nfunction TAntigo() {}\n");
  fs::last_write_time(proxy, future);
  host.start();
  const std::string written = readFile(proxy);
  EXPECT_TRUE(written.starts_with("// apiT8 build ")) << written.substr(0, 80);
  EXPECT_NE(written.find("function TTeste("), std::string::npos);
  EXPECT_EQ(written.find("TAntigo"), std::string::npos);
  host.stop();

  const std::string build = written.substr(15, written.find('\n') - 15);
  const std::string newer = "// apiT8 build " + std::to_string(std::stoll(build) + 1) + "\nfunction TNovo() {}\n";
  writeFile(proxy, newer);
  host.start();
  EXPECT_EQ(readFile(proxy), newer);
  const std::string served = host.request("GET", "/serverfunctions.js").body;
  EXPECT_TRUE(served == newer) << served.substr(0, 80);
}
