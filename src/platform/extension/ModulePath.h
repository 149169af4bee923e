// The file of the module library this code runs in, and its folder ("the module's folder"),
// found from the library's own file name, never from the working directory.
#pragma once

#include <filesystem>

namespace apit8::ext {

std::filesystem::path moduleFile();
std::filesystem::path moduleFolder();

// Points the module at another file (its folder then holds the settings): for programs that link
// the module's code statically, such as unit tests.
void setModuleFile(const std::filesystem::path& file);

}  // namespace apit8::ext
