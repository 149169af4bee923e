// Installation settings: "apiT8.ini" beside the module (TDados) and the deployment settings of
// "deploy.ini" beside the module (DeploySettings), which hold what is not in apiT8.ini: client
// accounts, connection parameters, mail accounts, outside services. No secret has a built-in value.
#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format/IniFile.h"
#include "platform/format/SettingsFile.h"

namespace apit8 {

class TDados {
 public:
  // Never builds an object: raises "Para obter uma instância de TDados utilize TDados.Dados!".
  TDados();

  // Re-reads "apiT8.ini" beside the module and returns the one instance.
  static TDados& Dados();

  // Values of the last complete read ("DADOS" and "BD002"). A value written through a setter
  // holds for the running call only, until the next read.
  std::string Server() const;
  std::string DataBase() const;
  std::string Path() const;
  std::string Temp() const;
  std::string localApiT8() const;
  std::string Server002() const;
  std::string DataBase002() const;

  struct Values;
  // All seven at once, from one complete read (with the running call's own writes).
  Values values() const;

  void setServer(std::string v);
  void setDataBase(std::string v);
  void setPath(std::string v);
  void setTemp(std::string v);
  void setlocalApiT8(std::string v);
  void setServer002(std::string v);
  void setDataBase002(std::string v);

  // Base64 (RFC 4648, one line) of a whole file, "" when it does not exist; of a stream from its
  // position to its end.
  std::string saveToBase64(const std::string& AFileName) const;
  std::string saveToBase64(std::istream& AStream) const;

  struct Values {
    std::string Server, DataBase, Path, Temp, localApiT8, Server002, DataBase002;
  };

 private:
  struct Token {};
  explicit TDados(Token);
  void read();
  Values effective() const;
  void setOverride(std::string Values::*field, std::string v);

  mutable std::mutex mutex_;
  std::shared_ptr<const Values> values_;
  std::shared_ptr<const format::IniFile> reader_;  // the reading the values were taken from
};

// "deploy.ini" beside the module. Every key may be overridden by the environment variable
// APIT8_<SECTION>_<KEY> (section and key upper-cased, every character other than a letter or a
// digit written as "_"). The file is read again when it may have changed, and taken whole or not
// at all, by the rule of every settings file (format::SettingsFile).
class DeploySettings {
 public:
  static DeploySettings& instance();

  std::string read(std::string_view section, std::string_view key, std::string_view defaultValue = {}) const;
  std::optional<std::string> find(std::string_view section, std::string_view key) const;
  long long readInteger(std::string_view section, std::string_view key, long long defaultValue) const;
  // A whole number above 0; absent, not a number or not above 0 gives the default.
  long long readPositive(std::string_view section, std::string_view key, long long defaultValue) const;
  bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;
  // Keys of the section in the file, then those only the environment names.
  std::vector<std::string> keys(std::string_view section) const;

  static std::string environmentName(std::string_view section, std::string_view key);

  // A key that names an account (client accounts and their access lists): matched exactly, case
  // and every character. Its variable is environmentName(section, name); that variable speaks for
  // one exact name: the file's name that maps to it, or else the variable's own suffix as written
  // (APIT8_RESTCLIENTS_PORTAL is the account "PORTAL"). Names of the section that map to one
  // variable (also "app" and "APP", one key to the file's reader) speak for no account.
  struct AccountEntry {
    enum class State { Absent, Found, Unclear } state = State::Absent;
    std::string value;
  };
  // Unclear: the name is not the one the entries of its variable speak for (another letter case,
  // another character that maps alike), or two names of the file share its variable.
  AccountEntry findAccount(std::string_view section, std::string_view name) const;
  // Every pair of names of the section that map to one variable, as a line for the log.
  std::vector<std::string> accountConflicts(std::string_view section) const;
  std::filesystem::path file() const;

  // The version of the file that the running call reads (outside a call, the file as it is now).
  // A reader that derives something from several keys may keep it for as long as this version
  // and the environment variables of those keys stay the same.
  std::shared_ptr<const format::IniFile> version() const { return current(); }

 private:
  DeploySettings() = default;
  std::shared_ptr<const format::IniFile> current() const;                                    // the running call's view
  std::shared_ptr<const format::IniFile> currentOfFile() const;                              // the file as it is now
  std::optional<std::string> findNow(std::string_view section, std::string_view key) const;  // not from the call's memo

  mutable std::mutex mutex_;
  mutable std::string folder_;  // the module's folder when the file's name was last joined
  mutable std::string file_;    // deploy.ini in it
};

// deploy.ini [Hosting] HostingFolder, the hosting's folder (its dados.ini, its log, the published
// documents), trimmed. Only an absolute folder is the hosting's: a relative one would be the
// working directory's, so every road that uses the folder refuses it. Raises EPastaDaHospedagem
// when the setting is unset or not absolute, with the message "A hospedagem não está
// configurada: deploy.ini [Hosting] HostingFolder não foi informado" (or "... não é um caminho
// absoluto").
class EPastaDaHospedagem : public std::runtime_error {
 public:
  EPastaDaHospedagem(std::string message, bool informada)
      : std::runtime_error(std::move(message)), informada_(informada) {}
  // The setting has a value (a relative one).
  bool informada() const { return informada_; }

 private:
  bool informada_;
};
std::filesystem::path pastaDaHospedagem();

// The REST client accounts of deploy.ini: section "RestClients" (user = password hash as
// `apit8-host --hash-password` prints it) and section "RestClientAccess" (user = the server
// classes or "Class.method" entries the account may call, separated by "," or ";"; no entry:
// every class).
//
// A method declared an explicit grant (below) is reached only by an account whose list names the
// method itself ("Class.method"): neither an account without a list nor a list that names only
// the class reaches it. A path that names no class (empty names) is refused to every account
// with a list.
// authenticateClient derives a key unless the pair was verified before (a name without an
// account costs the same); clientPairVerified only says whether it was, at the cost of a digest.
bool authenticateClient(const std::string& user, const std::string& password);
bool clientPairVerified(const std::string& user, const std::string& password);
bool authorizeClient(const std::string& user, const std::string& className, const std::string& methodName);
// Declares a method of explicit grant, beside the operation (names compared without regard to
// case; the method as the REST layer names it, with its verb prefix):
//   const ExplicitGrant kGrant{"TsmMO", "updateBaixaMaxiPago"};
class ExplicitGrant {
 public:
  ExplicitGrant(std::string_view className, std::string_view methodName);
};
bool isExplicitGrant(std::string_view className, std::string_view methodName);
// The conflicts of both account sections, for the log at start-up.
std::vector<std::string> clientAccountConflicts();

}  // namespace apit8
