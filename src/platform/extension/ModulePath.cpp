#include "platform/extension/ModulePath.h"

#include <dlfcn.h>

#include <mutex>

namespace apit8::ext {

namespace {

std::mutex gMutex;
std::filesystem::path gOverride;

std::filesystem::path ownFile() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownFile), &info) && info.dli_fname) {
    std::error_code ec;
    auto p = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::filesystem::absolute(info.dli_fname) : p;
  }
  return std::filesystem::canonical("/proc/self/exe");
}

}  // namespace

std::filesystem::path moduleFile() {
  {
    std::lock_guard lock(gMutex);
    if (!gOverride.empty()) return gOverride;
  }
  static const std::filesystem::path file = ownFile();
  return file;
}

std::filesystem::path moduleFolder() { return moduleFile().parent_path(); }

void setModuleFile(const std::filesystem::path& file) {
  std::lock_guard lock(gMutex);
  gOverride = std::filesystem::absolute(file);
}

}  // namespace apit8::ext
