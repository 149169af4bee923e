// The document folders: names joined as paths and kept inside their folder, files found without
// regard to letter case, whole-file writes, and the two folders of apiT8.ini.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/extension/ModulePath.h"
#include "shared/DocumentFolder.h"
#include "shared/Frame.h"
#include "support/EditInPlace.h"

using namespace apit8;
namespace fs = std::filesystem;

namespace {

class DocumentFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "apit8-docs-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(templ.data()));
    // The system's temp folder may be reached through a link; the resolved path keeps the exact
    // path comparisons below from failing because of that.
    base = fs::canonical(templ);
    fs::create_directories(base / "temp" / "sub");
    // A relative folder in apiT8.ini is resolved from this file's folder, which is how "temp"
    // leads to base / "temp".
    ext::setModuleFile(base / "libapiT8.so");
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the link back to base
  // made in one test does no harm.
  void TearDown() override { fs::remove_all(base); }
  void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path base;
};

}  // namespace

TEST_F(DocumentFolderTest, NamesAreJoinedAsPathsAndMayNotLeaveTheFolder) {
  const DocumentFolder temp(base / "temp");
  EXPECT_EQ(temp.path("contrato-1-2025.pdf"), base / "temp" / "contrato-1-2025.pdf");
  EXPECT_EQ(temp.path("sub\\a.rtf"), base / "temp" / "sub" / "a.rtf");
  EXPECT_EQ(temp.path("sub/a.rtf"), base / "temp" / "sub" / "a.rtf");

  fs::create_directory_symlink(base, base / "temp" / "fora");  // a link that leads out
  // Refused are the empty name, climbing out with either slash, even after going down first,
  // absolute paths, a "." part, control characters, and the link that leads out, both itself and a
  // file behind it.
  for (const char* ruim : {"", "..", "../x.pdf", "sub/../../x", "sub\\..\\..\\x", "/etc/passwd", "\\x", "./a",
                           "a\nb", "a\tb", "fora/x.pdf", "fora"}) {
    EXPECT_THROW(temp.path(ruim), Refusal) << ruim;
    EXPECT_THROW(temp.write(ruim, "x"), Refusal) << ruim;
  }
  // The explicit length carries the NUL into the string; as a plain literal it would end at "a",
  // an ordinary name.
  EXPECT_THROW(temp.path(std::string("a\0b", 3)), Refusal);
  // Where "../x.pdf" would have landed: the refusal has to come before anything is written.
  EXPECT_FALSE(fs::exists(base / "x.pdf"));
}

TEST_F(DocumentFolderTest, FilesAreFoundWithoutRegardToLetterCase) {
  put(base / "temp" / "Contrato-7-2025.PDF", "c");
  put(base / "temp" / "sub" / "Termo.rtf", "t");
  fs::create_directory(base / "temp" / "so-pasta.pdf");
  const DocumentFolder temp(base / "temp");
  struct Case {
    const char* name;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"Contrato-7-2025.PDF", base / "temp" / "Contrato-7-2025.PDF"},
      {"contrato-7-2025.pdf", base / "temp" / "Contrato-7-2025.PDF"},
      {"SUB\\termo.RTF", base / "temp" / "sub" / "Termo.rtf"},
      {"contrato-8-2025.pdf", std::nullopt},
      {"so-pasta.pdf", std::nullopt},  // a folder is no file
      {"sub", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(temp.find(c.name), c.found) << c.name;

  // Of two names that differ only in case, the exact one, else the first in byte order.
  put(base / "temp" / "contrato-7-2025.pdf", "exato");
  EXPECT_EQ(temp.find("contrato-7-2025.pdf"), base / "temp" / "contrato-7-2025.pdf");
  // Neither file matches exactly. "C" (0x43) sorts before "c" (0x63), so the file with the capital
  // wins. Both names can exist side by side only on a file system that respects case.
  EXPECT_EQ(temp.find("CONTRATO-7-2025.pdf"), base / "temp" / "Contrato-7-2025.PDF");
}

TEST_F(DocumentFolderTest, WritesReplaceTheFileOfAnyCaseWholeAndLeaveNoTemporaryFile) {
  put(base / "temp" / "Contrato-1-2025.pdf", "antigo");
  const DocumentFolder temp(base / "temp");
  // The write goes to the existing file, which keeps its own spelling; no second file with the new
  // spelling may appear.
  temp.write("contrato-1-2025.pdf", "novo");
  EXPECT_EQ(read(base / "temp" / "Contrato-1-2025.pdf"), "novo");
  EXPECT_FALSE(fs::exists(base / "temp" / "contrato-1-2025.pdf"));

  // Writers of one name at once: every reader sees one whole version.
  const std::string a(200000, 'a'), b(200000, 'b');
  std::vector<std::thread> writers;
  // Odd numbers write a, even ones b, so four threads compete for each version. At 200000 bytes, a
  // write made directly into the file could be caught half done by the reader.
  for (int i = 0; i < 8; ++i) writers.emplace_back([&, i] { temp.write("grande.pdf", i % 2 ? a : b); });
  for (int i = 0; i < 50; ++i) {
    const std::string now = read(base / "temp" / "grande.pdf");
    // read() gives an empty string for a file that does not exist, which is normal until the first
    // writer is done.
    if (!now.empty()) {
      EXPECT_TRUE(now == a || now == b);
    }
  }
  for (auto& w : writers) w.join();
  const std::string last = read(base / "temp" / "grande.pdf");
  EXPECT_TRUE(last == a || last == b);

  // Looked for only after all writers are joined, as a temporary file may rightly exist while one
  // is running.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(base / "temp"))
    if (e.path().extension() == ".tmp") left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty());

  temp.write("nova/pasta/doc.rtf", "{\\rtf1}");  // folders made inside it
  EXPECT_EQ(read(base / "temp" / "nova" / "pasta" / "doc.rtf"), "{\\rtf1}");
}

TEST_F(DocumentFolderTest, TheFoldersOfApiIni) {
  put(base / "apiT8.ini", "[DADOS]\nDatabase=x\nPath=" + (base / "dados").string() + "\nTemp=temp\n");
  EXPECT_EQ(DocumentFolder::temp().folder(), base / "temp");  // relative: from the module's folder
  EXPECT_EQ(DocumentFolder::textos().folder(), base / "dados" / "Textos");
  // The section stays but loses Path and Temp: both folders must then raise an error instead of
  // falling back to some default.
  apit8::test::saveSettings(base / "apiT8.ini", "[DADOS]\nDatabase=x\n");
  EXPECT_THROW(DocumentFolder::temp(), std::runtime_error);
  EXPECT_THROW(DocumentFolder::textos(), std::runtime_error);
}
