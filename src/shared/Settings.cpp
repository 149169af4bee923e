#include "shared/Settings.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "platform/rest/Http.h"

namespace apit8::settings {

namespace {

struct List {
  std::mutex mutex;
  std::vector<Setting> settings;
};

List& list() {
  static List* l = new List();  // declarations run during static initialisation of every file
  return *l;
}

bool sectionMatches(std::string_view declared, std::string_view section) {
  if (declared.size() >= 2 && declared.substr(declared.size() - 2) == ".*") {
    std::string_view prefix = declared.substr(0, declared.size() - 1);  // with the dot
    return section.size() > prefix.size() && rest::equalsIgnoreCase(section.substr(0, prefix.size()), prefix);
  }
  return rest::equalsIgnoreCase(declared, section);
}

std::string fileName(File f) { return f == File::DeployIni ? "deploy.ini" : "apiT8.ini"; }

}  // namespace

Declare::Declare(std::initializer_list<Setting> settings) {
  List& l = list();
  std::lock_guard lock(l.mutex);
  for (const Setting& s : settings) {
    bool known = false;
    for (const Setting& d : l.settings)
      known = known || (d.file == s.file && rest::equalsIgnoreCase(d.section, s.section) &&
                        rest::equalsIgnoreCase(d.key, s.key));
    if (!known) l.settings.push_back(s);  // a key read in two places is declared by both
  }
}

std::vector<Setting> all() {
  List& l = list();
  std::vector<Setting> out;
  {
    std::lock_guard lock(l.mutex);
    out = l.settings;
  }
  // By file and section; the keys of a section in the order they were declared.
  std::stable_sort(out.begin(), out.end(), [](const Setting& a, const Setting& b) {
    return std::tuple(a.file, a.section) < std::tuple(b.file, b.section);
  });
  return out;
}

const Setting* find(File file, std::string_view section, std::string_view key) {
  List& l = list();
  std::lock_guard lock(l.mutex);
  for (const Setting& s : l.settings)
    if (s.file == file && sectionMatches(s.section, section) && (s.key == "*" || rest::equalsIgnoreCase(s.key, key)))
      return &s;
  return nullptr;
}

std::string table() {
  std::string out = "| file | section | key | default | meaning |\n|---|---|---|---|---|\n";
  for (const Setting& s : all()) {
    std::string byDefault;
    if (s.required)
      byDefault = "required";
    else if (!s.byDefault.empty() && !s.secret)
      byDefault = "`" + std::string(s.byDefault) + "`";
    if (s.secret) byDefault += byDefault.empty() ? "secret" : ", secret";
    out += "| " + fileName(s.file) + " | `" + std::string(s.section) + "` | `" + std::string(s.key) + "` | " +
           byDefault + " | " + std::string(s.meaning) + " |\n";
  }
  return out;
}

}  // namespace apit8::settings
