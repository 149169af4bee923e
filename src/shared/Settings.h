// The list of every setting the service reads: deploy.ini and apiT8.ini keys with their section,
// default, whether they are secret, and what they mean. Each is declared next to the code that
// reads it:
//
//   const settings::Declare kSettings{
//       {.section = "Log", .key = "MaxBytes", .byDefault = "1048576",
//        .meaning = "size in bytes past which log.log is renamed log.log.1"}};
//
// Reading a deploy.ini key that no declaration names is a programming error: DeploySettings
// raises std::logic_error, so a key left out of the list fails the tests that read it.
// `apit8-host --module PATH --settings` prints the list as a table.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace apit8::settings {

enum class File { DeployIni, ApiIni };

struct Setting {
  File file = File::DeployIni;
  // A section that ends in ".*" stands for every section that begins so ("MySQL.*").
  std::string_view section;
  // "*" stands for every key of the section (the names of client accounts).
  std::string_view key;
  std::string_view byDefault;  // what holds when the key is absent ("" for nothing)
  bool required = false;       // no default: what needs it fails without it
  bool secret = false;         // never shown, never logged
  std::string_view meaning;
};

class Declare {
 public:
  Declare(std::initializer_list<Setting> settings);
};

// Every declared setting, by file and section, the keys in the order declared.
std::vector<Setting> all();
// The declaration that names the key (names compared without regard to case); nullptr when none.
const Setting* find(File file, std::string_view section, std::string_view key);
// The list as a Markdown table: file, section, key, default, meaning. A secret's default is never
// shown.
std::string table();

}  // namespace apit8::settings
