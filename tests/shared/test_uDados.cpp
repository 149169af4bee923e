#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/extension/ModulePath.h"
#include "platform/rest/CallContext.h"
#include "shared/uConexao.h"
#include "shared/uDados.h"
#include "shared/Settings.h"
#include "support/EditInPlace.h"

using namespace apit8;
namespace fs = std::filesystem;

namespace {

class ModuleFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "apit8-dados-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(templ.data()));
    folder = templ;
    ext::setModuleFile(folder / "libapiT8.so");
  }
  void TearDown() override { fs::remove_all(folder); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << text;
  }
  fs::path folder;
};

}  // namespace

TEST_F(ModuleFolder, SevenValuesReadAtEveryAccess) {
  write("apiT8.ini",
        "[dados]\nSERVER = srv1 \nDatabase=C:\\QDE\\ESCOLA.FDB\npath=/dados\nTemp=/tmp/t\n"
        "LocalApiT8=/api\n[BD002]\nServer=srv2\nDatabase=/b2.fdb\n");
  TDados& d = TDados::Dados();
  EXPECT_EQ(d.Server(), "srv1");
  EXPECT_EQ(d.DataBase(), "C:\\QDE\\ESCOLA.FDB");
  EXPECT_EQ(d.Path(), "/dados");
  EXPECT_EQ(d.Temp(), "/tmp/t");
  EXPECT_EQ(d.localApiT8(), "/api");
  EXPECT_EQ(d.Server002(), "srv2");
  EXPECT_EQ(d.DataBase002(), "/b2.fdb");

  write("apiT8.ini", "[DADOS]\nDatabase=/nova.fdb\n");
  apit8::test::leaveAlone(folder / "apiT8.ini");
  EXPECT_EQ(TDados::Dados().DataBase(), "/nova.fdb");
  EXPECT_EQ(TDados::Dados().Server(), "");  // a missing key reads as empty
  fs::remove(folder / "apiT8.ini");
  EXPECT_EQ(TDados::Dados().DataBase(), "/nova.fdb");  // kept after deletion
}

// Settings that only these tests read.
const settings::Declare kTestSettings{
    {.section = "Mail.Suporte", .key = "Host", .meaning = "test"},
    {.section = "Mail.Suporte", .key = "Port", .meaning = "test"},
    {.section = "Mail.Suporte", .key = "User", .meaning = "test"},
    {.section = "Mail.Suporte", .key = "Password", .byDefault = "built-in", .secret = true, .meaning = "test"},
    {.section = "Teste.*", .key = "Server", .meaning = "test"},
};

// Neither file is read again while stat gives the stamp of a file left alone before the last
// read; every way of changing it under the same size and times still shows, in both.
TEST_F(ModuleFolder, AChangedFileIsReadAgainWhateverItsTimesAndSize) {
  auto setTimes = [](const fs::path& f, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  };
  const time_t anHourAgo = ::time(nullptr) - 3600;
  struct Arquivo {
    const char* nome;
    const char* secao;  // where the value "Server" is
    std::function<std::string()> ler;
  } arquivos[] = {
      {"apiT8.ini", "DADOS", [] { return TDados::Dados().Server(); }},
      {"deploy.ini", "Teste.A", [] { return DeploySettings::instance().read("Teste.A", "Server"); }},
  };
  for (const Arquivo& a : arquivos) {
    const fs::path file = folder / a.nome;
    const std::string antes = std::string("[") + a.secao + "]\nServer=aaaa\n";
    const std::string depois = std::string("[") + a.secao + "]\nServer=bbbb\n";
    struct Caso {
      const char* como;
      bool leftAlone;  // the file is left alone for over a second before it is read
      std::function<void()> mudar;
    } casos[] = {
        {"rewritten in place, its times put back", true,
         [&] {
           write(a.nome, depois);
           setTimes(file, anHourAgo);
         }},
        {"another file of the same size and times moved in", true,
         [&] {
           std::ofstream(folder / "novo.ini", std::ios::binary) << depois;
           setTimes(folder / "novo.ini", anHourAgo);
           fs::rename(folder / "novo.ini", file);
         }},
        {"rewritten at once after a fresh write (within one clock tick)", false, [&] { write(a.nome, depois); }},
    };
    for (const Caso& c : casos) {
      write(a.nome, antes);
      if (c.leftAlone) {
        setTimes(file, anHourAgo);
        // The change time cannot be set back: it has to age.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      }
      EXPECT_EQ(a.ler(), "aaaa") << a.nome << ": " << c.como;
      EXPECT_EQ(a.ler(), "aaaa") << a.nome << ": " << c.como;  // by the stamp when left alone
      c.mudar();
      EXPECT_EQ(a.ler(), "bbbb") << a.nome << ": " << c.como;
    }
  }
}

TEST_F(ModuleFolder, SettersHoldForTheirCallOnly) {
  write("apiT8.ini", "[DADOS]\nServer=arquivo\n");
  rest::CallContext a, b;
  {
    rest::CallScope s(a);
    TDados& d = TDados::Dados();
    d.setServer("so-da-chamada-a");
    EXPECT_EQ(d.Server(), "so-da-chamada-a");
    std::thread other([&] {
      rest::CallScope sb(b);
      EXPECT_EQ(d.Server(), "arquivo");
    });
    other.join();
    // The next access reads the file again, as it always does.
    EXPECT_EQ(TDados::Dados().Server(), "arquivo");
  }
  EXPECT_THROW(TDados::Dados().setServer("fora de chamada"), rest::NoCallError);
}

TEST_F(ModuleFolder, ValuesOfOneCompleteReadUnderConcurrentEdits) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      std::string v = std::to_string(i % 2);
      std::ofstream(folder / "apiT8.ini.new") << "[DADOS]\nServer=s" << v << "\nDatabase=d" << v << "\n";
      fs::rename(folder / "apiT8.ini.new", folder / "apiT8.ini");
    }
    stop = true;
  });
  int mixed = 0, reads = 0;
  while (!stop) {
    TDados::Values v = TDados::Dados().values();  // the values of one complete read
    ++reads;
    bool fromTheWriter = v.Server.size() == 2 && v.Server[0] == 's';
    if (fromTheWriter && v.DataBase != "d" + v.Server.substr(1)) ++mixed;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(reads, 0);
}

TEST_F(ModuleFolder, SaveToBase64) {
  TDados& d = TDados::Dados();
  EXPECT_EQ(d.saveToBase64((folder / "nao-existe.bin").string()), "");
  write("vazio.bin", "");
  EXPECT_EQ(d.saveToBase64((folder / "vazio.bin").string()), "");
  struct Case {
    const char* in;
    const char* out;
  } rfc[] = {{"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
             {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : rfc) {
    write("x.bin", c.in);
    EXPECT_EQ(d.saveToBase64((folder / "x.bin").string()), c.out);
  }
  std::string big(100, 'a');
  std::istringstream stream(big);
  stream.seekg(40);
  std::string b64 = d.saveToBase64(stream);
  EXPECT_EQ(b64.find('\n'), std::string::npos);
  EXPECT_EQ(b64.size(), 80u);  // 60 bytes from the position on
}

TEST_F(ModuleFolder, DeploySettingsWithEnvironmentOverrides) {
  write("deploy.ini", "[Mail.Suporte]\nHost = smtp.local\nPort=587\n[RestClients]\napp = h1\n");
  auto& s = DeploySettings::instance();
  EXPECT_EQ(s.read("mail.suporte", "HOST"), "smtp.local");
  EXPECT_EQ(s.readInteger("Mail.Suporte", "Port", 25), 587);
  EXPECT_EQ(s.read("Mail.Suporte", "User", "ninguem"), "ninguem");
  EXPECT_EQ(DeploySettings::environmentName("Mail.Suporte", "Host"), "APIT8_MAIL_SUPORTE_HOST");
  setenv("APIT8_MAIL_SUPORTE_HOST", "outro", 1);
  setenv("APIT8_RESTCLIENTS_PORTAL", "h2", 1);
  EXPECT_EQ(s.read("Mail.Suporte", "Host"), "outro");
  auto keys = s.keys("RestClients");
  EXPECT_EQ(keys.size(), 2u);
  unsetenv("APIT8_MAIL_SUPORTE_HOST");
  unsetenv("APIT8_RESTCLIENTS_PORTAL");
  // An edit is seen without a restart (one that removes keys, once the file is still).
  write("deploy.ini", "[Mail.Suporte]\nHost = smtp2.local\n");
  apit8::test::leaveAlone(folder / "deploy.ini");
  EXPECT_EQ(s.read("Mail.Suporte", "Host"), "smtp2.local");
}

// The database settings that every data module takes follow deploy.ini and the environment at
// every read, also when only a variable's value changes.
TEST_F(ModuleFolder, TheDatabaseSettingsFollowTheFileAndTheEnvironment) {
  write("deploy.ini", "[Database]\nUser=ESCOLA\nPort=3051\nLockTimeoutSeconds=7\n");
  auto leitura = [] {
    const db::ConnectionParams p = firebirdParams();
    return p.user + " " + std::to_string(p.port) + " " + std::to_string(p.lockTimeoutSeconds);
  };
  EXPECT_EQ(leitura(), "ESCOLA 3051 7");
  EXPECT_EQ(leitura(), "ESCOLA 3051 7");
  setenv("APIT8_DATABASE_PORT", "4000", 1);
  EXPECT_EQ(leitura(), "ESCOLA 4000 7");
  setenv("APIT8_DATABASE_PORT", "4001", 1);
  EXPECT_EQ(leitura(), "ESCOLA 4001 7");
  unsetenv("APIT8_DATABASE_PORT");
  EXPECT_EQ(leitura(), "ESCOLA 3051 7");
  write("deploy.ini", "[Database]\nUser=OUTRO\nPort=3051\n");
  apit8::test::leaveAlone(folder / "deploy.ini");
  EXPECT_EQ(leitura(), "OUTRO 3051 10");
  std::thread outra([&] { EXPECT_EQ(leitura(), "OUTRO 3051 10"); });
  outra.join();
}

// Account names are matched exactly; a variable speaks for one exact name; names that cannot be
// told apart speak for none and are reported.
TEST_F(ModuleFolder, AccountNamesMatchExactly) {
  write("deploy.ini",
        "[RestClients]\napp = h1\na.b = h2\na_b = h3\nX = h4\nx = h5\nescola = h7\n"
        "[RestClientAccess]\nAPP = TSM\nescola = TSM\n");
  setenv("APIT8_RESTCLIENTS_PORTAL", "h6", 1);
  setenv("APIT8_RESTCLIENTS_ESCOLA", "h8", 1);
  auto& s = DeploySettings::instance();
  using State = DeploySettings::AccountEntry::State;
  struct Case {
    const char* name;
    State state;
    const char* value;
  };
  const Case cases[] = {
      {"app", State::Found, "h1"},     {"APP", State::Unclear, ""},   {"App", State::Unclear, ""},
      {"a.b", State::Unclear, ""},     {"a_b", State::Unclear, ""},
      // One key to the file's reader, whose first line wins: "X" is the account, "x" is none.
      {"X", State::Found, "h4"},       {"x", State::Unclear, ""},
      {"PORTAL", State::Found, "h6"},  {"portal", State::Unclear, ""}, {"escola", State::Found, "h8"},
      {"ESCOLA", State::Unclear, ""},  {"ninguem", State::Absent, ""}, {"", State::Absent, ""},
  };
  for (const Case& c : cases) {
    auto entry = s.findAccount("RestClients", c.name);
    EXPECT_EQ(entry.state, c.state) << c.name;
    EXPECT_EQ(entry.value, c.value) << c.name;
  }
  // The access list written for "APP" is not read as "no list" for "app": app is refused.
  EXPECT_FALSE(authorizeClient("app", "TTeste", "eco"));
  EXPECT_TRUE(authorizeClient("escola", "TSM", "x"));
  EXPECT_FALSE(authorizeClient("escola", "TTeste", "x"));
  EXPECT_TRUE(authorizeClient("PORTAL", "TTeste", "x"));  // no list: every class

  const std::vector<std::string> conflicts = clientAccountConflicts();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0], "deploy.ini [RestClients]: the names \"a.b\" and \"a_b\" map to one environment "
                          "variable (APIT8_RESTCLIENTS_A_B); neither is used");
  unsetenv("APIT8_RESTCLIENTS_PORTAL");
  unsetenv("APIT8_RESTCLIENTS_ESCOLA");
}

// A method of explicit grant is reached only by a list that names it: not without a list, not
// through its class.
const ExplicitGrant kSegredo{"TTeste", "updateSegredo"};

TEST_F(ModuleFolder, AMethodOfExplicitGrantIsReachedOnlyByAListThatNamesIt) {
  write("deploy.ini",
        "[RestClients]\nlivre = h1\nclasse = h2\nmetodo = h3\n"
        "[RestClientAccess]\nclasse = TTeste\nmetodo = tteste.UPDATESEGREDO; TTeste.eco\n");
  struct Case {
    const char* user;
    const char* method;
    bool allowed;
  };
  const Case cases[] = {
      {"livre", "eco", true},           {"livre", "updateSegredo", false},
      {"classe", "eco", true},          {"classe", "updateSegredo", false},
      {"metodo", "eco", true},          {"metodo", "updateSegredo", true},
      {"metodo", "updateOutro", false},
  };
  for (const Case& c : cases) EXPECT_EQ(authorizeClient(c.user, "TTeste", c.method), c.allowed) << c.user << " " << c.method;
  // A path that names no class: only the account without a list may hear how it fails.
  EXPECT_TRUE(authorizeClient("livre", "", ""));
  EXPECT_FALSE(authorizeClient("classe", "", ""));
  EXPECT_FALSE(authorizeClient("metodo", "", ""));
  EXPECT_TRUE(isExplicitGrant("tteste", "UpdateSegredo"));
  EXPECT_FALSE(isExplicitGrant("TOutra", "updateSegredo"));
}

// A key the settings list does not name cannot be read: the list is every key the code reads.
TEST_F(ModuleFolder, AKeyMissingFromTheSettingsListIsNeverRead) {
  write("deploy.ini", "[Nowhere]\nKey = value\n[Log]\nMaxBytes = 10\n");
  auto& s = DeploySettings::instance();
  EXPECT_THROW(s.read("Nowhere", "Key"), std::logic_error);
  EXPECT_THROW(s.findAccount("Nowhere", "app"), std::logic_error);
  EXPECT_EQ(s.readInteger("log", "maxbytes", 0), 10);  // names compare as the file's reader does
  const settings::Setting* named = settings::find(settings::File::DeployIni, "teste.Hospedagem", "SERVER");
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->section, "Teste.*");
  EXPECT_EQ(settings::find(settings::File::DeployIni, "Teste.", "Server"), nullptr);
  EXPECT_EQ(settings::find(settings::File::ApiIni, "Teste.X", "Server"), nullptr);
  // The table never shows a secret's value, not even its built-in one.
  const std::string table = settings::table();
  EXPECT_NE(table.find("| deploy.ini | `Mail.Suporte` | `Password` | secret | test |"), std::string::npos) << table;
  EXPECT_EQ(table.find("built-in"), std::string::npos);
}

TEST(TDadosSingleton, PublicConstructorNamesTheAccessor) {
  try {
    TDados d;
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Para obter uma instância de TDados utilize TDados.Dados!");
  }
}
