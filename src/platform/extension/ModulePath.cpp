/*
 * Answers with the path set by setModuleFile when there is one, otherwise with the path the
 * dynamic loader reports for this code, worked out on first use and kept.
 */
#include "platform/extension/ModulePath.h"

#include <dlfcn.h>

#include <mutex>

namespace apit8::ext {

namespace {

std::mutex gMutex;

std::filesystem::path ownFile() {
  Dl_info info{};
  // The address of a function in this library makes dladdr name the library's file rather than the
  // host program's; /proc/self/exe serves only when it finds none.
  if (dladdr(reinterpret_cast<void*>(&ownFile), &info) && info.dli_fname) {
    std::error_code ec;
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::absolute(info.dli_fname) : p;
  }
  return std::filesystem::canonical("/proc/self/exe");
}

// The file and its folder, worked out once: the folder is asked for at every settings access.
struct Paths {
  std::filesystem::path file, folder;
};

const Paths& ownPaths() {
  static const Paths paths = [] {
    Paths p{ownFile(), {}};
    p.folder = p.file.parent_path();
    return p;
  }();
  return paths;
}

Paths gOverridePaths;  // under gMutex; empty file: none

}  // namespace

std::filesystem::path moduleFile() {
  {
    // The path is copied out under the lock, so a later setModuleFile cannot change it in the
    // caller's hands.
    std::lock_guard lock(gMutex);
    if (!gOverridePaths.file.empty()) return gOverridePaths.file;
  }
  return ownPaths().file;
}

std::filesystem::path moduleFolder() {
  {
    std::lock_guard lock(gMutex);
    if (!gOverridePaths.file.empty()) return gOverridePaths.folder;
  }
  return ownPaths().folder;
}

void setModuleFile(const std::filesystem::path& file) {
  Paths p{std::filesystem::absolute(file), {}};
  p.folder = p.file.parent_path();
  std::lock_guard lock(gMutex);
  gOverridePaths = std::move(p);
}

}  // namespace apit8::ext
