// The copies of requests and answers in the "Cobranca" folder: names, line ends, modes, where the
// root lies, and what happens when a copy can't be made.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/extension/ModulePath.h"
#include "slips/SlipCopies.h"
#include "slips/TempFolder.h"

namespace apit8::slips {
namespace {

namespace fs = std::filesystem;
using test::fileBytes;
using test::TempFolder;

// Collects the log lines of one test. The mutex guards the appends only; the tests read lines
// without it, so they must do so when nothing is logging any more.
struct Logged {
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The log function keeps a reference to logged, so the Logged must outlive the settings and
// whatever uses them. The tests declare it first for that reason.
SlipSettings rootedAt(const fs::path& root, Logged& logged) {
  SlipSettings s;
  s.copyRoot = root;
  s.log = [&logged](const std::string& line) {
    std::lock_guard lock(logged.mutex);
    logged.lines.push_back(line);
  };
  return s;
}

// Returns the permission bits together with the set-id and sticky bits. If stat fails, the zeroed
// struct yields 0, so the caller's comparison fails too instead of reading garbage.
unsigned mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(SlipCopies, TextAndNames) {
  // A line feed, a lone carriage return or the pair each become one CR LF, and a text lacking a
  // final line end gets one. Pairs already there are not doubled, and an empty text stays empty.
  const std::vector<std::pair<std::string, std::string>> texts{
      {"", ""},
      {"{}", "{}\r\n"},
      {"a\nb", "a\r\nb\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\rb", "a\r\nb\r\n"},
      {"a\n\nb\n", "a\r\n\r\nb\r\n"},
      {"\n", "\r\n"},
      {"Educação", "Educação\r\n"},
  };
  for (const auto& [text, want] : texts) EXPECT_EQ(SlipCopies::copyText(text), want) << text;

  // Names become parts of a path, so only ASCII letters, digits and hyphens appear among the
  // accepted ones; a dot, slash, space, underscore, accented letter or line break is enough for
  // refusal.
  for (const char* safe : {"12-3344-55667", "0", "-1-A-b", "00012345678901234567"})
    EXPECT_TRUE(SlipCopies::isSafeName(safe)) << safe;
  for (const char* unsafe : {"", "..", "12/34", "a b", "12_3", "x.json", "ç", "a\nb", "-1-3344-55667/.."})
    EXPECT_FALSE(SlipCopies::isSafeName(unsafe)) << unsafe;
}

TEST(SlipCopies, WritesBothFilesPrivatelyAndReplacesOlderOnes) {
  TempFolder temp;
  Logged logged;
  const SlipSettings settings = rootedAt(temp.path() / "missing" / "root", logged);
  // Constructing the object creates the folders, so they can be checked before anything is
  // written.
  const SlipCopies copies(settings, "12-3344-55667", "000123", ".json");
  ASSERT_TRUE(copies.active());
  const fs::path folder = temp.path() / "missing" / "root" / "Cobranca" / "12-3344-55667";
  EXPECT_EQ(copies.folder(), folder);
  for (const fs::path& made : {temp.path() / "missing", temp.path() / "missing" / "root",
                               temp.path() / "missing" / "root" / "Cobranca", folder})
    EXPECT_EQ(mode(made), 0700u) << made;

  // The second write must replace the first completely, leaving no trace of "old".
  copies.writeRequest("old");
  copies.writeRequest("{\"nome\":\"Educa\\u00E7\\u00E3o\"}");
  copies.writeAnswer("{\n  \"nome\": \"Educação\"\n}");
  EXPECT_EQ(fileBytes(folder / "e000123.json"), "{\"nome\":\"Educa\\u00E7\\u00E3o\"}\r\n");
  EXPECT_EQ(fileBytes(folder / "000123.json"), "{\r\n  \"nome\": \"Educação\"\r\n}\r\n");  // UTF-8, no BOM
  EXPECT_EQ(mode(folder / "e000123.json"), 0600u);
  EXPECT_EQ(mode(folder / "000123.json"), 0600u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"000123.json", "e000123.json"}));  // no temporary file left
  EXPECT_TRUE(logged.lines.empty());
}

TEST(SlipCopies, TheRootIsTheModulesFolderUnlessSetAbsolutely) {
  TempFolder temp;
  // Only the folder part of this path matters here; the test never creates the library file
  // itself.
  ext::setModuleFile(temp.path() / "libapiT8.so");
  Logged logged;
  const SlipCopies unset(rootedAt("", logged), "1-2-3", "9", ".xml");
  EXPECT_EQ(unset.folder(), temp.path() / "Cobranca" / "1-2-3");
  // A relative root is joined to the module's folder, so the process's working directory has no
  // influence.
  const SlipCopies relative(rootedAt("copias", logged), "1-2-3", "9", ".xml");
  EXPECT_EQ(relative.folder(), temp.path() / "copias" / "Cobranca" / "1-2-3");
  EXPECT_TRUE(fs::is_directory(relative.folder()));
}

TEST(SlipCopies, AnUnsafeNameOrAFolderThatCantBeMadeMeansNoCopiesAndALogLine) {
  TempFolder temp;
  // A directory can't be created below a regular file, which makes the last case fail in the file
  // system and not in the name check.
  std::ofstream(temp.path() / "plain-file") << "x";
  struct Case {
    const char* name;
    fs::path root;
    std::string folder, title, logHas;
  };
  const std::vector<Case> cases{
      {"folder with a slash", temp.path(), "12-../../etc", "1", "the account folder"},
      {"title with a dot", temp.path(), "12-1-2", "1.x", "the title number"},
      {"empty title", temp.path(), "12-1-2", "", "the title number"},
      {"root under a plain file", temp.path() / "plain-file" / "root", "12-1-2", "1", "plain-file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Logged logged;
    const SlipCopies copies(rootedAt(k.root, logged), k.folder, k.title, ".json");
    EXPECT_FALSE(copies.active());
    // Writing to inactive copies is a quiet no-op. The count of one log line, taken after both
    // writes, shows that they add no line of their own.
    EXPECT_NO_THROW(copies.writeRequest("{}"));
    EXPECT_NO_THROW(copies.writeAnswer("{}"));
    ASSERT_EQ(logged.lines.size(), 1u);
    EXPECT_NE(logged.lines[0].find("slip copies left out"), std::string::npos) << logged.lines[0];
    EXPECT_NE(logged.lines[0].find(k.logHas), std::string::npos) << logged.lines[0];
    EXPECT_EQ(logged.lines[0].find(".."), std::string::npos) << logged.lines[0];  // the name itself stays out
  }
  // Three cases use this folder as their root, so its absence shows that a refused name stops the
  // work before even the first folder is made.
  EXPECT_FALSE(fs::exists(temp.path() / "Cobranca"));
}

TEST(SlipCopies, AFileThatCantBeWrittenRaisesAndLeavesNoTemporaryFile) {
  TempFolder temp;
  Logged logged;
  const SlipCopies copies(rootedAt(temp.path(), logged), "7-1-2", "55", ".json");
  ASSERT_TRUE(copies.active());
  // A regular file can't take the place of a directory, whatever rights the user running the test
  // has, so the failure is dependable where removed permissions would not be.
  fs::create_directory(copies.folder() / "55.json");  // a folder where the answer copy goes
  // The request goes to e55.json, which is free, so one blocked copy doesn't hinder the other.
  EXPECT_NO_THROW(copies.writeRequest("{}"));
  try {
    copies.writeAnswer("{}");
    ADD_FAILURE() << "no CopyError";
  } catch (const CopyError& e) {
    // The answer in the service's words, the file and the system's reason for the log.
    EXPECT_EQ(std::string(e.what()), "Não foi possível gravar a cópia do boleto no servidor; tente novamente mais tarde.");
    EXPECT_NE(e.detail().find((copies.folder() / "55.json").string()), std::string::npos) << e.detail();
    EXPECT_NE(e.detail().find("Is a directory"), std::string::npos) << e.detail();
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(copies.folder())) ++entries;
  EXPECT_EQ(entries, 2u);  // the request copy and the folder in the way
}

}  // namespace
}  // namespace apit8::slips
