// What the module says of its settings files and its folder when it starts, before it answers
// anything: a mistake that would otherwise show only at some call, as another failure, is said
// once, naming the file, the section and the key.
//
//   - a line of deploy.ini or apiT8.ini that does not parse (a header without its "]", a line
//     without "=") is a refusal: the module does not start, since what the line was meant to say
//     is lost;
//   - a section or key that no declared setting names (settings::Declare), with the name meant
//     where one is near; a required setting that is not set; a client account whose value is not a
//     password hash; no client account at all; a file that is missing: warnings. The service still
//     reads its settings afresh as it runs, so a warning mended meanwhile needs no restart.
//   - a module folder, or its temp/, that the process cannot write: a warning.
//
// No value is ever shown: a line that does not parse is named by its number and, where it begins
// with a key this file knows, by that key.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace apit8 {

struct SettingsFindings {
  std::vector<std::string> refusals;  // the module must not start
  std::vector<std::string> warnings;
};

// The findings of deploy.ini (with its environment variables) and apiT8.ini in `folder`.
SettingsFindings checkSettingsFiles(const std::filesystem::path& folder);

// The warnings of a folder (and of its temp/, when it has one) in which this process cannot make
// a file, with the system's reason.
std::vector<std::string> checkWritableFolders(const std::filesystem::path& folder);

// The name of `candidates` that `name` was most likely meant as (a letter missing, added,
// changed or two swapped, without regard to case); "" when none is near.
std::string nearestName(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace apit8
