// A folder on a small tmpfs of its own, for the tests of a disk that fills up or turns read-only
// under the service: mounted on a folder inside the test's own mkdtemp folder, and unmounted when
// it goes (the folder is left as it was before, empty or with its files).
//
//   std::string why;
//   std::optional<SmallDisk> disk = SmallDisk::mount(escola.temp(), &why);
//   if (!disk) GTEST_SKIP() << why;
//   disk->fill();       // every byte taken: writes fail with ENOSPC
//   disk->release();    // the space is back
//   disk->readOnly();   // writes fail with EROFS
//
// Mounting needs CAP_SYS_ADMIN (the tests run as root here and in CI); where it is not permitted
// `mount` says so and the test skips.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace apit8::test {

class SmallDisk {
 public:
  static std::optional<SmallDisk> mount(const std::filesystem::path& folder, std::string* whyNot,
                                        std::size_t bytes = 1 << 20);
  SmallDisk(SmallDisk&& other) noexcept;
  SmallDisk& operator=(SmallDisk&&) = delete;
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();

  void fill();      // a file of its own takes every free byte
  void release();   // that file goes: the space is back
  void readOnly();  // remounted read-only
  void writable();  // remounted read-write

  const std::filesystem::path& folder() const { return folder_; }

 private:
  SmallDisk(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)), bytes_(bytes) {}
  void remount(bool readOnly);

  std::filesystem::path folder_;
  std::size_t bytes_;
};

// A folder of the test's own made read-only where it is (bind-mounted read-only on itself), with
// what it holds; writable again when it goes. nullopt with the reason where mounting is not
// permitted.
class ReadOnlyFolder {
 public:
  static std::optional<ReadOnlyFolder> make(const std::filesystem::path& folder, std::string* whyNot);
  ReadOnlyFolder(ReadOnlyFolder&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }
  ReadOnlyFolder& operator=(ReadOnlyFolder&&) = delete;
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  ~ReadOnlyFolder();

 private:
  explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path folder_;
};

// The launcher (see ModuleHost::Options::launcher) of a host without CAP_DAC_OVERRIDE: as root it
// still meets a folder's permissions, as an operator's service account would (a member of the
// database engine's group "firebird", where there is one).
std::vector<std::string> withoutDacOverride();

// Whether a host can run in a PID namespace of its own here (unshare --pid); the reason when not.
bool pidNamespacePermitted(std::string* whyNot);

// The launcher (see ModuleHost::Options::launcher) of a host without CAP_DAC_OVERRIDE, in a PID
// namespace of its own, with `beside` (a process of the test's own, `sleep` with that argument)
// started in the namespace before the host: a host that signalled every process it may would end
// it. The namespace ends with the host.
std::vector<std::string> confinedHost(const std::string& beside);

}  // namespace apit8::test
