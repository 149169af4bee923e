// A module folder of the tests' own, with the deploy.ini that a test writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/extension/ModulePath.h"

namespace apit8::testing {

class TempModuleFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the random characters over the X's in place, so it needs a string it can
    // change.
    std::string templ = (std::filesystem::temp_directory_path() / "apit8-util-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(templ.data()));
    folder = templ;
    // Only the path matters here: no library is created, but its folder becomes the module's.
    ext::setModuleFile(folder / "libapiT8.so");
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  void writeFile(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
  }
  void writeDeploy(const std::string& text) { writeFile("deploy.ini", text); }
  std::string path(const std::string& name) const { return (folder / name).string(); }

  std::filesystem::path folder;
};

}  // namespace apit8::testing
