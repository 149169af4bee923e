#include "shared/uDados.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/extension/ModulePath.h"
#include "platform/format/Base64.h"
#include "platform/format/Encoding.h"
#include "platform/rest/CallContext.h"
#include "platform/rest/PasswordHash.h"
#include "platform/rest/ServerClass.h"
#include "shared/Lib.h"
#include "shared/Settings.h"

extern char** environ;

namespace apit8 {

namespace {

const settings::Declare kSettings{
    {.file = settings::File::ApiIni,
     .section = "DADOS",
     .key = "Server",
     .meaning = "the Firebird server's host name; empty opens `Database` as a file through the embedded engine"},
    {.file = settings::File::ApiIni,
     .section = "DADOS",
     .key = "Database",
     .required = true,
     .meaning = "the school database: a file (embedded engine) or the server's path or alias"},
    {.file = settings::File::ApiIni, .section = "DADOS", .key = "Path", .meaning = "the school's data folder"},
    {.file = settings::File::ApiIni,
     .section = "DADOS",
     .key = "Temp",
     .meaning = "the folder for the documents the module makes before it serves them"},
    {.file = settings::File::ApiIni,
     .section = "DADOS",
     .key = "LocalApiT8",
     .meaning = "the folder that holds the students' photographs"},
    {.file = settings::File::ApiIni,
     .section = "BD002",
     .key = "Server",
     .meaning = "the second database's server (empty: embedded engine)"},
    {.file = settings::File::ApiIni, .section = "BD002", .key = "Database", .meaning = "the second database"},
    {.section = "Hosting",
     .key = "HostingFolder",
     .meaning = "the hosting folder, an absolute path: the schools' dados.ini, the published copies of documents, "
                "and the log of what happens there"},
    {.section = "RestClients",
     .key = "*",
     .secret = true,
     .meaning = "one key per client account, `user = hash`; the hash is what `apit8-host --hash-password` "
                "prints. With none, every REST call is refused"},
    {.section = "RestClientAccess",
     .key = "*",
     .meaning = "`user = TSM, Tnurnet.getBoleto, ...`: the classes or `Class.method` entries an account may "
                "call; no entry: every class"},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TDados

namespace {

// Values written through the setters: they belong to the call that wrote them.
struct DadosOverrides {
  std::optional<std::string> Server, DataBase, Path, Temp, localApiT8, Server002, DataBase002;
};

std::optional<std::string> DadosOverrides::*overrideOf(std::string TDados::Values::*field) {
  using V = TDados::Values;
  if (field == &V::Server) return &DadosOverrides::Server;
  if (field == &V::DataBase) return &DadosOverrides::DataBase;
  if (field == &V::Path) return &DadosOverrides::Path;
  if (field == &V::Temp) return &DadosOverrides::Temp;
  if (field == &V::localApiT8) return &DadosOverrides::localApiT8;
  if (field == &V::Server002) return &DadosOverrides::Server002;
  return &DadosOverrides::DataBase002;
}

}  // namespace

TDados::TDados() { throw std::runtime_error("Para obter uma instância de TDados utilize TDados.Dados!"); }

TDados::TDados(Token) : values_(std::make_shared<Values>()) { read(); }

TDados& TDados::Dados() {
  static TDados instance{Token{}};  // built once, also under concurrent first use
  instance.read();
  return instance;
}

void TDados::read() {
  const std::string path = (ext::moduleFolder() / "apiT8.ini").native();
  // Looked at on every access: read again when it may have changed, and taken whole or not at
  // all (format::SettingsFile).
  std::shared_ptr<const format::IniFile> reader = format::SettingsFile::current(path);
  if (!reader) return;  // a missing file keeps the values of the last read
  {
    std::lock_guard lock(mutex_);
    // The values are made again only from another reading.
    if (reader != reader_) {
      auto v = std::make_shared<Values>();
      v->Server = reader->read("DADOS", "Server");
      v->DataBase = reader->read("DADOS", "Database");
      v->Path = reader->read("DADOS", "Path");
      v->Temp = reader->read("DADOS", "Temp");
      v->localApiT8 = reader->read("DADOS", "LocalApiT8");
      v->Server002 = reader->read("BD002", "Server");
      v->DataBase002 = reader->read("BD002", "Database");
      values_ = std::move(v);
      reader_ = std::move(reader);
    }
  }
  // A read ends what the running call wrote through the setters.
  if (auto* call = rest::CallContext::currentOrNull()) call->local<DadosOverrides>() = {};
}

TDados::Values TDados::effective() const {
  Values v;
  {
    std::lock_guard lock(mutex_);
    v = *values_;
  }
  if (auto* call = rest::CallContext::currentOrNull()) {
    const auto& o = call->local<DadosOverrides>();
    if (o.Server) v.Server = *o.Server;
    if (o.DataBase) v.DataBase = *o.DataBase;
    if (o.Path) v.Path = *o.Path;
    if (o.Temp) v.Temp = *o.Temp;
    if (o.localApiT8) v.localApiT8 = *o.localApiT8;
    if (o.Server002) v.Server002 = *o.Server002;
    if (o.DataBase002) v.DataBase002 = *o.DataBase002;
  }
  return v;
}

void TDados::setOverride(std::string Values::*field, std::string v) {
  rest::CallContext::current().local<DadosOverrides>().*overrideOf(field) = std::move(v);
}

TDados::Values TDados::values() const { return effective(); }

std::string TDados::Server() const { return effective().Server; }
std::string TDados::DataBase() const { return effective().DataBase; }
std::string TDados::Path() const { return effective().Path; }
std::string TDados::Temp() const { return effective().Temp; }
std::string TDados::localApiT8() const { return effective().localApiT8; }
std::string TDados::Server002() const { return effective().Server002; }
std::string TDados::DataBase002() const { return effective().DataBase002; }

void TDados::setServer(std::string v) { setOverride(&Values::Server, std::move(v)); }
void TDados::setDataBase(std::string v) { setOverride(&Values::DataBase, std::move(v)); }
void TDados::setPath(std::string v) { setOverride(&Values::Path, std::move(v)); }
void TDados::setTemp(std::string v) { setOverride(&Values::Temp, std::move(v)); }
void TDados::setlocalApiT8(std::string v) { setOverride(&Values::localApiT8, std::move(v)); }
void TDados::setServer002(std::string v) { setOverride(&Values::Server002, std::move(v)); }
void TDados::setDataBase002(std::string v) { setOverride(&Values::DataBase002, std::move(v)); }

std::string TDados::saveToBase64(const std::string& AFileName) const {
  std::ifstream in(AFileName, std::ios::binary);  // read-only
  if (!in) return {};
  return format::Base64Encode(in);
}

std::string TDados::saveToBase64(std::istream& AStream) const { return format::Base64Encode(AStream); }

// ---------------------------------------------------------------------------------------------
// DeploySettings

std::filesystem::path pastaDaHospedagem() {
  const std::filesystem::path pasta = format::Trim(DeploySettings::instance().read("Hosting", "HostingFolder"));
  if (pasta.empty() || !pasta.is_absolute())
    throw EPastaDaHospedagem(std::string("A hospedagem não está configurada: deploy.ini [Hosting] HostingFolder ") +
                                 (pasta.empty() ? "não foi informado" : "não é um caminho absoluto"),
                             !pasta.empty());
  return pasta;
}

DeploySettings& DeploySettings::instance() {
  static DeploySettings settings;
  return settings;
}

std::filesystem::path DeploySettings::file() const { return ext::moduleFolder() / "deploy.ini"; }

namespace {

// "APIT8_", the section, "_" and the key, upper case, every other character as "_"; each
// character handed to `put`.
template <typename Put>
void spellEnvironmentName(std::string_view section, std::string_view key, Put put) {
  for (char c : std::string_view("APIT8_")) put(c);
  auto part = [&put](std::string_view text) {
    for (char c : text) {
      if (c >= 'a' && c <= 'z')
        put(char(c - 'a' + 'A'));
      else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        put(c);
      else
        put('_');
    }
  };
  part(section);
  put('_');
  part(key);
}

void appendEnvironmentName(std::string& name, std::string_view section, std::string_view key) {
  name.reserve(name.size() + section.size() + key.size() + 7);
  spellEnvironmentName(section, key, [&name](char c) { name += c; });
}

}  // namespace

std::string DeploySettings::environmentName(std::string_view section, std::string_view key) {
  std::string name;
  appendEnvironmentName(name, section, key);
  return name;
}

namespace {

// The settings as the running call first read them: a call reads deploy.ini's state once, so an
// edit takes effect at the next call and one call never sees two versions of the file.
// The values the call found, by section and key: a call asks for the same few again and again
// (each connection it makes reads the database's), and the first answer holds for the call.
struct DeploySnapshot {
  std::shared_ptr<const format::IniFile> ini;
  std::unordered_map<std::string, std::optional<std::string>> found;
};

}  // namespace

std::shared_ptr<const format::IniFile> DeploySettings::current() const {
  rest::CallContext* call = rest::CallContext::currentOrNull();
  if (call) {
    DeploySnapshot& snapshot = call->local<DeploySnapshot>();
    if (!snapshot.ini) snapshot.ini = currentOfFile();
    return snapshot.ini;
  }
  return currentOfFile();
}

std::shared_ptr<const format::IniFile> DeploySettings::currentOfFile() const {
  // The folder is asked for every time (a program may point the module elsewhere); the file's
  // name in it is joined again only when the folder changed.
  const std::filesystem::path folder = ext::moduleFolder();
  std::string path;
  {
    std::lock_guard lock(mutex_);
    if (folder.native() != folder_) {
      folder_ = folder.native();
      file_ = (folder / "deploy.ini").native();
    }
    path = file_;
  }
  if (std::shared_ptr<const format::IniFile> ini = format::SettingsFile::current(path)) return ini;
  // No file: only the environment speaks.
  static const auto* none = new std::shared_ptr<const format::IniFile>(std::make_shared<const format::IniFile>());
  return *none;
}

namespace {

void checkDeclared(std::string_view section, std::string_view key) {
  // Declarations are never taken back, so a name found once is remembered by the thread that
  // asked (a call reads the same few names again and again).
  thread_local std::unordered_set<std::string> known;
  thread_local std::string name;
  name.clear();
  name.append(section).append(1, '\0').append(key);
  if (known.count(name)) return;
  if (settings::find(settings::File::DeployIni, section, key)) {
    known.insert(name);
    return;
  }
  throw std::logic_error("deploy.ini [" + std::string(section) + "] " + std::string(key) +
                         " is read but missing from the settings list");
}

}  // namespace

std::optional<std::string> DeploySettings::find(std::string_view section, std::string_view key) const {
  rest::CallContext* call = rest::CallContext::currentOrNull();
  if (call == nullptr) return findNow(section, key);
  auto& found = call->local<DeploySnapshot>().found;
  thread_local std::string name;
  name.clear();
  name.append(section).append(1, '\0').append(key);
  if (auto it = found.find(name); it != found.end()) return it->second;
  std::optional<std::string> value = findNow(section, key);
  found.emplace(name, value);
  return value;
}

std::optional<std::string> DeploySettings::findNow(std::string_view section, std::string_view key) const {
  checkDeclared(section, key);
  // The variable's name is made on the stack when it fits, as it nearly always does.
  char name[128];
  const char* variable = name;
  std::string longName;
  if (section.size() + key.size() + 8 <= sizeof name) {
    char* out = name;
    spellEnvironmentName(section, key, [&out](char c) { *out++ = c; });
    *out = '\0';
  } else {
    appendEnvironmentName(longName, section, key);
    variable = longName.c_str();
  }
  if (const char* env = std::getenv(variable)) return std::string(env);
  return current()->find(section, key);
}

std::string DeploySettings::read(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  auto v = find(section, key);
  return v ? *v : std::string(defaultValue);
}

long long DeploySettings::readInteger(std::string_view section, std::string_view key, long long defaultValue) const {
  auto v = find(section, key);
  if (!v) return defaultValue;
  try {
    std::size_t used = 0;
    long long n = std::stoll(*v, &used);
    return used == v->size() ? n : defaultValue;
  } catch (const std::exception&) {
    return defaultValue;
  }
}

long long DeploySettings::readPositive(std::string_view section, std::string_view key, long long defaultValue) const {
  const long long n = readInteger(section, key, defaultValue);
  return n > 0 ? n : defaultValue;
}

bool DeploySettings::readBool(std::string_view section, std::string_view key, bool defaultValue) const {
  auto v = find(section, key);
  if (!v) return defaultValue;
  std::string s = format::LowerCase(format::Trim(*v));
  if (s == "1" || s == "true" || s == "yes" || s == "on" || s == "s" || s == "sim") return true;
  if (s == "0" || s == "false" || s == "no" || s == "off" || s == "n" || s == "nao" || s == "não") return false;
  return defaultValue;
}

std::vector<std::string> DeploySettings::keys(std::string_view section) const {
  std::vector<std::string> out = current()->keys(section);
  std::string prefix = environmentName(section, "");
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    if (entry.substr(0, prefix.size()) != prefix) continue;
    auto eq = entry.find('=');
    std::string key(entry.substr(prefix.size(), eq - prefix.size()));
    bool known = false;
    for (const auto& k : out) known = known || environmentName(section, k) == prefix + key;
    if (!known && !key.empty()) out.push_back(key);
  }
  return out;
}

namespace {

DeploySettings::AccountEntry accountIn(const format::IniFile& ini, std::string_view section, std::string_view name,
                                       const std::string& variable, const char* env) {
  using State = DeploySettings::AccountEntry::State;
  // The file's names that map to this account's variable.
  std::vector<std::string> sameVariable;
  for (const std::string& key : ini.keys(section))
    if (DeploySettings::environmentName(section, key) == variable) sameVariable.push_back(key);
  if (sameVariable.size() > 1) return {State::Unclear, {}};
  if (sameVariable.empty() && !env) return {};
  const std::string exact =
      sameVariable.size() == 1 ? sameVariable[0] : variable.substr(DeploySettings::environmentName(section, "").size());
  if (exact != name) return {State::Unclear, {}};
  return {State::Found, env ? std::string(env) : ini.read(section, name)};
}

}  // namespace

DeploySettings::AccountEntry DeploySettings::findAccount(std::string_view section, std::string_view name) const {
  checkDeclared(section, "*");
  if (name.empty()) return {};
  const std::string variable = environmentName(section, name);
  const char* env = std::getenv(variable.c_str());
  std::shared_ptr<const format::IniFile> ini = current();
  // Every call asks for its account: the answer is kept per thread for as long as the file's
  // version and the account's variable stay the same. The entry holds the version it was read
  // from, so a newer version is never taken for it.
  struct Known {
    std::shared_ptr<const format::IniFile> ini;
    std::optional<std::string> env;
    AccountEntry entry;
  };
  thread_local std::unordered_map<std::string, Known> known;
  std::string key;
  key.reserve(section.size() + name.size() + 1);
  key.append(section).append(1, '\0').append(name);
  if (auto it = known.find(key); it != known.end() && it->second.ini == ini &&
                                 it->second.env.has_value() == (env != nullptr) &&
                                 (env == nullptr || *it->second.env == env))
    return it->second.entry;
  AccountEntry entry = accountIn(*ini, section, name, variable, env);
  if (known.size() >= 64) known.clear();
  known[std::move(key)] = Known{ini, env ? std::optional<std::string>(env) : std::nullopt, entry};
  return entry;
}

std::vector<std::string> DeploySettings::accountConflicts(std::string_view section) const {
  std::vector<std::string> out;
  const std::vector<std::string> keys = current()->keys(section);
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = i + 1; j < keys.size(); ++j)
      if (environmentName(section, keys[i]) == environmentName(section, keys[j]))
        out.push_back("deploy.ini [" + std::string(section) + "]: the names \"" + keys[i] + "\" and \"" + keys[j] +
                      "\" map to one environment variable (" + environmentName(section, keys[i]) +
                      "); neither is used");
  return out;
}

// ---------------------------------------------------------------------------------------------
// Client accounts

std::vector<std::string> clientAccountConflicts() {
  auto& s = DeploySettings::instance();
  std::vector<std::string> out = s.accountConflicts("RestClients");
  for (std::string& line : s.accountConflicts("RestClientAccess")) out.push_back(std::move(line));
  return out;
}

bool authenticateClient(const std::string& user, const std::string& password) {
  if (user.empty()) return false;
  auto hash = DeploySettings::instance().findAccount("RestClients", user);
  // A name without an account costs what a wrong password costs: the time of the refusal does
  // not tell which names have one.
  if (hash.state != DeploySettings::AccountEntry::State::Found || hash.value.empty())
    return rest::refuseAfterDerivation(password);
  return rest::verifyPassword(password, hash.value);
}

bool clientPairVerified(const std::string& user, const std::string& password) {
  if (user.empty()) return false;
  auto hash = DeploySettings::instance().findAccount("RestClients", user);
  if (hash.state != DeploySettings::AccountEntry::State::Found || hash.value.empty()) return false;
  return rest::isVerifiedPair(password, hash.value);
}

namespace {

struct ExplicitGrants {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> methods;
};

ExplicitGrants& explicitGrants() {
  static ExplicitGrants grants;
  return grants;
}

}  // namespace

ExplicitGrant::ExplicitGrant(std::string_view className, std::string_view methodName) {
  ExplicitGrants& g = explicitGrants();
  std::lock_guard lock(g.mutex);
  g.methods.emplace_back(className, methodName);
}

bool isExplicitGrant(std::string_view className, std::string_view methodName) {
  ExplicitGrants& g = explicitGrants();
  std::lock_guard lock(g.mutex);
  for (const auto& [c, m] : g.methods)
    if (rest::equalsIgnoreCase(c, className) && rest::equalsIgnoreCase(m, methodName)) return true;
  return false;
}

bool authorizeClient(const std::string& user, const std::string& className, const std::string& methodName) {
  auto entry = DeploySettings::instance().findAccount("RestClientAccess", user);
  // An access list that may have been meant for this account is never read as none.
  if (entry.state == DeploySettings::AccountEntry::State::Unclear) return false;
  // A method of explicit grant is reached only through an entry that names it.
  const bool onlyByName = isExplicitGrant(className, methodName);
  const bool unlisted = entry.state == DeploySettings::AccountEntry::State::Absent || format::Trim(entry.value).empty();
  // A path that names no class is for an account without a list alone.
  if (className.empty()) return unlisted;
  if (unlisted) return !onlyByName;
  for (const std::string& granted : entradasDaLista(entry.value)) {
    auto dot = granted.find('.');
    if (dot == std::string::npos) {
      if (!onlyByName && rest::equalsIgnoreCase(granted, className)) return true;
    } else if (rest::equalsIgnoreCase(std::string_view(granted).substr(0, dot), className) &&
               rest::equalsIgnoreCase(std::string_view(granted).substr(dot + 1), methodName)) {
      return true;
    }
  }
  return false;
}

}  // namespace apit8
