#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/format/IniFile.h"

namespace apit8::format {
namespace {

const char* const kIni =
    "; settings of the service\r\n"
    "orphan=before any section\r\n"
    "[DADOS]\r\n"
    "Server = 127.0.0.1 \r\n"
    "Database=C:\\dados\\escola.fdb\r\n"
    "# a comment\r\n"
    "Path=\r\n"
    "server=second value is ignored\r\n"
    "line without equals\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Equals=a=b\r\n"
    "  [ BD002 ]  \r\n"
    "Server=outro\r\n"
    "[dados]\r\n"
    "Temp=C:\\temp\\\r\n"
    "[Vazia]\n";

// The lines that the reader passes over although they hold something, each with its number, the
// section it stands in and its first word; blank lines and comments are none.
TEST(IniFile, FaultsAreTheLinesThatSaySomethingTheReaderDropsAndOnlyThose) {
  const auto faults = IniFile::faults(kIni);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].line, 2u);
  EXPECT_EQ(faults[0].section, "");
  EXPECT_EQ(faults[0].word, "orphan");
  EXPECT_EQ(faults[0].reason, "a key before the first section");
  EXPECT_EQ(faults[1].line, 9u);
  EXPECT_EQ(faults[1].section, "DADOS");
  EXPECT_EQ(faults[1].word, "line");
  EXPECT_EQ(faults[1].reason, "no \"=\" between a key and its value");

  struct Case {
    const char* text;
    std::size_t line;
    const char* section;
    const char* word;
    const char* reason;
  } cases[] = {
      {"[Database\nUser=a\n", 1, "", "Database", "a section header without its closing \"]\""},
      {"[A]\n[ ]\n", 2, "A", "", "a section header without a name"},
      {"[A]\n\n  = x\n", 3, "A", "", "a value without a key"},
      {"\xEF\xBB\xBF[A]\r\nUser SYSDBA\r\n", 2, "A", "User", "no \"=\" between a key and its value"},
      {"[A]\nPassword\tsegredo\n", 2, "A", "Password", "no \"=\" between a key and its value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto f = IniFile::faults(c.text);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].line, c.line);
    EXPECT_EQ(f[0].section, c.section);
    EXPECT_EQ(f[0].word, c.word);
    EXPECT_EQ(f[0].reason, c.reason);
  }
  for (const char* fine : {"", "\n\n", "; a\n# b\n[A]\nk=\n[B] ; note\nk = v = w\n", "[A]\r\nk=v"})
    EXPECT_TRUE(IniFile::faults(fine).empty()) << fine;
}

TEST(IniFile, ReadsSectionsAndKeysWithoutRegardToCase) {
  const IniFile ini = IniFile::parse(kIni);
  EXPECT_EQ(ini.read("DADOS", "Server"), "127.0.0.1");
  EXPECT_EQ(ini.read("dados", "SERVER"), "127.0.0.1");  // the first of two equal keys
  EXPECT_EQ(ini.read("Dados", "database"), "C:\\dados\\escola.fdb");
  EXPECT_EQ(ini.read("BD002", "Server"), "outro");
  EXPECT_EQ(ini.read("DADOS", "Equals"), "a=b");
  EXPECT_EQ(ini.read("DADOS", "Quoted"), "  spaced  ");
  EXPECT_EQ(ini.read("DADOS", "Temp"), "C:\\temp\\");  // a repeated section adds its keys
}

TEST(IniFile, AbsentEmptyAndDefaultAreKeptApart) {
  const IniFile ini = IniFile::parse(kIni);
  EXPECT_TRUE(ini.hasKey("DADOS", "Path"));
  EXPECT_EQ(ini.read("DADOS", "Path", "default"), "");
  EXPECT_FALSE(ini.hasKey("DADOS", "Missing"));
  EXPECT_EQ(ini.read("DADOS", "Missing", "default"), "default");
  EXPECT_EQ(ini.read("IND", "Ativo", "N"), "N");
  EXPECT_FALSE(ini.hasKey("DADOS", "# a comment"));
  EXPECT_FALSE(ini.hasKey("DADOS", "line without equals"));
  EXPECT_FALSE(ini.hasKey("", "orphan"));
  EXPECT_TRUE(ini.hasSection("vazia"));
  EXPECT_FALSE(ini.hasSection("IND"));
}

TEST(IniFile, ListsSectionsAndKeysAsWrittenInFileOrder) {
  const IniFile ini = IniFile::parse(kIni);
  EXPECT_EQ(ini.sections(), (std::vector<std::string>{"DADOS", "BD002", "Vazia"}));
  EXPECT_EQ(ini.keys("dados"),
            (std::vector<std::string>{"Server", "Database", "Path", "Quoted", "Equals", "Temp"}));
  EXPECT_TRUE(ini.keys("IND").empty());
}

TEST(IniFile, ByteOrderMarkAndUnclosedSectionLines) {
  const IniFile ini = IniFile::parse("\xEF\xBB\xBF[A]\nk=1\n[B\nk=2\n[C] ; note\nk=3\n");
  EXPECT_EQ(ini.sections(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(ini.read("a", "k"), "1");  // "[B" is no section line; its keys stay in A's
  EXPECT_EQ(ini.read("c", "k"), "3");
}

class IniFileOnDisk : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("apit8-ini-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto file = dir_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::filesystem::path dir_;
};

TEST_F(IniFileOnDisk, LoadsWindows1252AndUtf8Files) {
  const auto ansi = IniFile::load(write("ansi.ini", "[Escola]\r\nNome=Col\xE9gio S\xE3o Jo\xE3o\r\n"));
  ASSERT_TRUE(ansi.has_value());
  EXPECT_EQ(ansi->read("escola", "nome"), "Colégio São João");
  const auto utf8 = IniFile::load(write("utf8.ini", "\xEF\xBB\xBF[Escola]\nNome=Colégio\n"));
  ASSERT_TRUE(utf8.has_value());
  EXPECT_EQ(utf8->read("ESCOLA", "Nome"), "Colégio");
  EXPECT_EQ(utf8->sections(), std::vector<std::string>{"Escola"});  // no mark in the name
}

TEST_F(IniFileOnDisk, MissingFileOrFolderIsNoFile) {
  EXPECT_FALSE(IniFile::load(dir_ / "missing.ini").has_value());
  EXPECT_FALSE(IniFile::load(dir_).has_value());
  const auto empty = IniFile::load(write("empty.ini", ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->sections().empty());
}

}  // namespace
}  // namespace apit8::format
