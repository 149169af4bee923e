// Windows ini files: "[section]" lines, "key=value" lines; section and key names compared without
// regard to case; values trimmed; ";" or "#" at the start of a line begins a comment. The first of two
// equal keys in one section wins, as the platform's reader does; a section written twice is one
// section. A value between a pair of equal quotes loses them, as the Windows reader does. Lines
// before the first section and lines without "=" are ignored. File text may be UTF-8 or
// Windows-1252 (see DecodeFileText).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apit8::format {

class IniFile {
 public:
  IniFile() = default;
  static IniFile parse(std::string_view text);
  // std::nullopt when the file does not exist or cannot be read.
  static std::optional<IniFile> load(const std::filesystem::path& file);
  // The file's bytes as they are; nullopt when it is no regular file or cannot be read.
  static std::optional<std::string> readBytes(const std::filesystem::path& file);

  // A line that the reader passes over although it holds something: a section header without its
  // "]" or without a name, a line without "=", a key without a name, a key before the first
  // section. Numbered from 1; `section` is the section it stands in ("" before the first) and
  // `word` the line's first word (what a header names, or what comes before a blank), which may
  // be a value: a caller shows it only when it is a name it knows.
  struct LineFault {
    std::size_t line = 0;
    std::string section;
    std::string word;
    std::string reason;
  };
  static std::vector<LineFault> faults(std::string_view text);

  std::string read(std::string_view section, std::string_view key, std::string_view defaultValue = {}) const;
  // The value, or nullopt when the section has no such key.
  std::optional<std::string> find(std::string_view section, std::string_view key) const;
  bool hasKey(std::string_view section, std::string_view key) const;
  bool hasSection(std::string_view section) const;
  std::vector<std::string> sections() const;                      // as written, in file order
  std::vector<std::string> keys(std::string_view section) const;  // as written, in file order

 private:
  // Names are kept as written and, for comparing, folded to upper case once.
  struct Entry {
    std::string key;
    std::string value;
    std::string folded;
  };
  struct Section {
    std::string name;
    std::string folded;
    std::vector<Entry> entries;
  };
  const Entry* findEntry(std::string_view section, std::string_view key) const;
  const Section* findSection(std::string_view name) const;
  std::vector<Section> sections_;
};

}  // namespace apit8::format
