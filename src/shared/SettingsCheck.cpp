#include "shared/SettingsCheck.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/format/Encoding.h"
#include "platform/format/IniFile.h"
#include "platform/rest/Http.h"
#include "platform/rest/PasswordHash.h"
#include "shared/Settings.h"
#include "shared/uDados.h"

namespace fs = std::filesystem;

namespace apit8 {

namespace {

using settings::File;

std::string nameOf(File file) { return file == File::DeployIni ? "deploy.ini" : "apiT8.ini"; }

// The edits between two names (optimal string alignment: a swap of two neighbours is one), upper
// case; stops counting past `most`.
std::size_t distance(const std::string& a, const std::string& b, std::size_t most) {
  const std::size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > most) return most + 1;
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

bool wildcardSection(std::string_view section) { return section.size() >= 2 && section.ends_with(".*"); }

// The declared sections of a file, as declared; a family ("MySQL.*") by its stem ("MySQL").
std::vector<std::string> sectionsOf(File file) {
  std::vector<std::string> out;
  for (const settings::Setting& s : settings::all()) {
    if (s.file != file) continue;
    std::string name(wildcardSection(s.section) ? s.section.substr(0, s.section.size() - 2) : s.section);
    bool seen = false;
    for (const std::string& o : out) seen = seen || rest::equalsIgnoreCase(o, name);
    if (!seen) out.push_back(std::move(name));
  }
  return out;
}

// The declared section `declared` ("MySQL.*" for a family) names `section`.
bool sectionMatches(std::string_view declared, std::string_view section) {
  if (!wildcardSection(declared)) return rest::equalsIgnoreCase(declared, section);
  const std::string_view prefix = declared.substr(0, declared.size() - 1);  // with the dot
  return section.size() > prefix.size() && rest::equalsIgnoreCase(section.substr(0, prefix.size()), prefix);
}

bool sectionKnown(File file, std::string_view section) {
  for (const settings::Setting& s : settings::all())
    if (s.file == file && sectionMatches(s.section, section)) return true;
  return false;
}

// The declared keys of the section (none for a section of accounts, whose keys are names).
std::vector<std::string> keysOf(File file, std::string_view section) {
  std::vector<std::string> out;
  for (const settings::Setting& s : settings::all())
    if (s.file == file && s.key != "*" && sectionMatches(s.section, section)) out.emplace_back(s.key);
  return out;
}

bool isKnownKey(File file, std::string_view section, std::string_view key) {
  for (const std::string& k : keysOf(file, section))
    if (rest::equalsIgnoreCase(k, key)) return true;
  return false;
}

std::string meant(const std::string& name, const std::vector<std::string>& candidates, const char* open = "",
                  const char* close = "") {
  const std::string near = nearestName(name, candidates);
  return near.empty() ? std::string() : std::string(" (did you mean ") + open + near + close + "?)";
}

void checkLines(File file, std::string_view text, SettingsFindings& out) {
  for (const format::IniFile::LineFault& f : format::IniFile::faults(text)) {
    std::string where = nameOf(file) + " line " + std::to_string(f.line);
    // Only a name the file knows is shown: the line may hold a password.
    if (f.reason.starts_with("a section header")) {
      if (sectionKnown(file, f.word)) where += " ([" + f.word + ")";
    } else if (!f.section.empty() && isKnownKey(file, f.section, f.word)) {
      where += " ([" + f.section + "] " + f.word + ")";
    } else if (!f.section.empty()) {
      where += " (in [" + f.section + "])";
    }
    out.refusals.push_back(where + " does not parse: " + f.reason + "; the module does not start until it is mended");
  }
}

void checkNames(File file, const format::IniFile& ini, SettingsFindings& out) {
  const std::string name = nameOf(file);
  for (const std::string& section : ini.sections()) {
    if (!sectionKnown(file, section)) {
      std::string line = name + ": unknown section [" + section + "], whose keys are never read" +
                         meant(section, sectionsOf(file), "[", "]");
      const File other = file == File::DeployIni ? File::ApiIni : File::DeployIni;
      if (sectionKnown(other, section)) line += " (it is a section of " + nameOf(other) + ")";
      out.warnings.push_back(std::move(line));
      continue;
    }
    for (const std::string& key : ini.keys(section))
      if (!settings::find(file, section, key))
        out.warnings.push_back(name + " [" + section + "]: unknown key " + key + ", never read" +
                               meant(key, keysOf(file, section)));
  }
}

// A required setting of deploy.ini counts with its environment variable.
bool isSet(File file, const settings::Setting& s, const format::IniFile* apiIni) {
  if (file == File::DeployIni) {
    const std::optional<std::string> v = DeploySettings::instance().find(s.section, s.key);
    return v && !format::Trim(*v).empty();
  }
  return apiIni && !format::Trim(apiIni->read(s.section, s.key)).empty();
}

void checkRequired(const format::IniFile* apiIni, SettingsFindings& out) {
  for (const settings::Setting& s : settings::all()) {
    if (!s.required || s.key == "*" || wildcardSection(s.section)) continue;
    if (isSet(s.file, s, apiIni)) continue;
    std::string line =
        nameOf(s.file) + " [" + std::string(s.section) + "] " + std::string(s.key) + " is required and not set";
    if (s.file == File::DeployIni) line += " (nor " + DeploySettings::environmentName(s.section, s.key) + ")";
    out.warnings.push_back(line + ": what needs it fails until it is set");
  }
}

void checkAccounts(SettingsFindings& out) {
  DeploySettings& deploy = DeploySettings::instance();
  std::size_t usable = 0;
  const std::vector<std::string> names = deploy.keys("RestClients");
  for (const std::string& account : names) {
    const DeploySettings::AccountEntry entry = deploy.findAccount("RestClients", account);
    if (entry.state != DeploySettings::AccountEntry::State::Found) continue;  // its conflict is said apart
    if (rest::isPasswordHash(format::Trim(entry.value))) {
      ++usable;
      continue;
    }
    out.warnings.push_back("deploy.ini [RestClients] " + account +
                           ": the value is not a password hash (`apit8-host --hash-password` prints one); every "
                           "call of this account is refused");
  }
  if (usable > 0) return;
  out.warnings.push_back(names.empty() ? "deploy.ini: no client account in [RestClients]: every REST call is refused"
                                       : "deploy.ini: no client account of [RestClients] can log in: every REST "
                                         "call is refused");
}

}  // namespace

std::string nearestName(const std::string& name, const std::vector<std::string>& candidates) {
  const std::string wanted = format::UpperCase(name);
  // Short names are near by one edit only, as any two short names are near by two.
  const std::size_t most = wanted.size() <= 4 ? 1 : 2;
  std::string best;
  std::size_t bestDistance = most + 1;
  for (const std::string& c : candidates) {
    const std::size_t d = distance(wanted, format::UpperCase(c), most);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

SettingsFindings checkSettingsFiles(const fs::path& folder) {
  SettingsFindings out;
  std::optional<format::IniFile> apiIni;
  for (const File file : {File::DeployIni, File::ApiIni}) {
    const fs::path path = folder / nameOf(file);
    const std::optional<std::string> bytes = format::IniFile::readBytes(path);
    if (!bytes) {
      std::error_code ec;
      out.warnings.push_back(nameOf(file) + ": " + (fs::exists(path, ec) ? "cannot be read: " : "no such file: ") +
                             path.string());
      continue;
    }
    const std::string text = format::DecodeFileText(*bytes);
    checkLines(file, text, out);
    format::IniFile ini = format::IniFile::parse(text);
    checkNames(file, ini, out);
    if (file == File::ApiIni) apiIni = std::move(ini);
  }
  checkRequired(apiIni ? &*apiIni : nullptr, out);
  checkAccounts(out);
  for (std::string& line : clientAccountConflicts()) out.warnings.push_back(std::move(line));
  return out;
}

std::vector<std::string> checkWritableFolders(const fs::path& folder) {
  std::vector<std::string> out;
  auto tryWrite = [&out](const fs::path& f, const std::string& what, const std::string& fails) {
    std::string name = (f / ".apit8-write-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) {
      ::close(fd);
      ::unlink(name.c_str());
      return;
    }
    const std::string reason = std::error_code(errno, std::generic_category()).message();
    out.push_back(what + " " + f.string() + " cannot be written (" + reason + "): " + fails + " until it can");
  };
  tryWrite(folder, "the module's folder", "log.log, serverfunctions.js and what is made there fail");
  std::error_code ec;
  if (fs::is_directory(folder / "temp", ec))
    tryWrite(folder / "temp", "the module's temp folder", "the documents made there fail");
  return out;
}

}  // namespace apit8
