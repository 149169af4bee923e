#include "platform/format/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fstream>
#include <iterator>

#include "platform/format/Encoding.h"

namespace apit8::format {

namespace {

// Section and key names compare without regard to case. Names are nearly always plain ASCII,
// folded here without the code-point walk.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return UpperCase(name);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A value written between a pair of equal quotes loses them, as the Windows reader does.
std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
  IniFile ini;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // byte-order mark
  Section* section = nullptr;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string line = Trim(text.substr(pos, eol - pos));  // also drops a '\r'
    pos = eol + 1;

    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string::npos) continue;
      const std::string name = Trim(std::string_view(line).substr(1, close - 1));
      const std::string foldedName = folded(name);
      // A section that appears twice is one section: the later lines add their keys to it.
      Section* existing = nullptr;
      for (Section& s : ini.sections_)
        if (s.folded == foldedName) {
          existing = &s;
          break;
        }
      if (existing == nullptr) {
        ini.sections_.push_back(Section{name, foldedName, {}});
        existing = &ini.sections_.back();
      }
      section = existing;
      continue;
    }
    if (section == nullptr) continue;  // lines before the first section belong to none
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(std::string_view(line).substr(0, eq));
    if (key.empty()) continue;
    const std::string foldedKey = folded(key);
    bool known = false;
    for (const Entry& e : section->entries)
      if (e.folded == foldedKey) known = true;
    if (known) continue;  // the first of two equal keys wins
    section->entries.push_back(Entry{std::move(key), unquote(Trim(std::string_view(line).substr(eq + 1))), foldedKey});
  }
  return ini;
}

std::vector<IniFile::LineFault> IniFile::faults(std::string_view text) {
  std::vector<LineFault> out;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string section;
  bool inSection = false;
  std::size_t number = 0;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string line = Trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    ++number;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    auto fault = [&](std::string word, std::string reason) {
      out.push_back(LineFault{number, section, std::move(word), std::move(reason)});
    };
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      const std::string name =
          Trim(std::string_view(line).substr(1, close == std::string::npos ? line.npos : close - 1));
      if (close == std::string::npos) {
        fault(name, "a section header without its closing \"]\"");
        section = name;  // the keys under it are lost with it: the header is what is said
        inSection = true;
      } else if (name.empty()) {
        fault({}, "a section header without a name");
      } else {
        section = name;
        inSection = true;
      }
      continue;
    }
    const std::size_t eq = line.find('=');
    const std::size_t blank = line.find_first_of(" \t");
    const std::string word = line.substr(0, std::min(eq, blank));
    if (eq == std::string::npos)
      fault(word, "no \"=\" between a key and its value");
    else if (Trim(std::string_view(line).substr(0, eq)).empty())
      fault({}, "a value without a key");
    else if (!inSection)
      fault(Trim(std::string_view(line).substr(0, eq)), "a key before the first section");
  }
  return out;
}

std::optional<std::string> IniFile::readBytes(const std::filesystem::path& file) {
  // Plain system calls: settings files are read at every access, so this is kept cheap.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string out;
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
      if (have == out.size()) out.resize(out.size() * 2);
      const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        out.resize(have);
        bytes = std::move(out);
        break;
      }
      have += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return bytes;
}

std::optional<IniFile> IniFile::load(const std::filesystem::path& file) {
  std::optional<std::string> bytes = readBytes(file);
  if (!bytes) return std::nullopt;
  return parse(DecodeFileText(*bytes));
}

const IniFile::Section* IniFile::findSection(std::string_view name) const {
  const std::string wanted = folded(Trim(name));
  for (const Section& s : sections_)
    if (s.folded == wanted) return &s;
  return nullptr;
}

const IniFile::Entry* IniFile::findEntry(std::string_view section, std::string_view key) const {
  const Section* s = findSection(section);
  if (!s) return nullptr;
  const std::string wanted = folded(Trim(key));
  for (const Entry& e : s->entries)
    if (e.folded == wanted) return &e;
  return nullptr;
}

std::string IniFile::read(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  if (const Entry* e = findEntry(section, key)) return e->value;
  return std::string(defaultValue);
}

std::optional<std::string> IniFile::find(std::string_view section, std::string_view key) const {
  if (const Entry* e = findEntry(section, key)) return e->value;
  return std::nullopt;
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
  return findEntry(section, key) != nullptr;
}

bool IniFile::hasSection(std::string_view section) const { return findSection(section) != nullptr; }

std::vector<std::string> IniFile::sections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
  std::vector<std::string> names;
  if (const Section* s = findSection(section))
    for (const Entry& e : s->entries) names.push_back(e.key);
  return names;
}

}  // namespace apit8::format
