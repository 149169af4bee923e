// The Word merge through LibreOffice headless, on the school fixture database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../platform/db/DbTestSupport.h"
#include "MergeFixtures.h"
#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "platform/office/Office.h"
#include "shared/uMSWord.h"

using namespace apit8;
using namespace apit8::db::testing;
namespace fs = std::filesystem;

namespace {

// The office's processes and profiles live in one folder for the whole suite, so that a warm
// process serves several tests; each test has its own module folder, work folder and database.
class WordMerge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { officeFolder = new fs::path(beginOfficeSuite("apit8-office-test")); }
  static void TearDownTestSuite() {
    endOfficeSuite(*officeFolder);
    delete officeFolder;
    officeFolder = nullptr;
  }

  void SetUp() override {
    setenv("APIT8_OFFICE_WARMPROCESSES", "1", 1);
    setenv("APIT8_OFFICE_MAXPROCESSES", "4", 1);
    module = makeFolder("apit8-merge");
    ext::setModuleFile(module / "libapiT8.so");
    temp = module / "temp";
    fs::create_directories(temp);
    writeFile(module / "apiT8.ini", "[DADOS]\nTemp=" + temp.string() + "\n");
    rows = seedMergeRows(db.params());
    conexao.params() = db.params();
  }
  void TearDown() override {
    conexao.close();
    fs::remove_all(module);
  }

  void templateFile(const std::string& name, const std::string& header,
                    const std::vector<std::string>& body) {
    writeFile(temp / (name + ".rtf"), rtfDocument(header, body));
  }
  // The log is written in Windows-1252.
  std::string log() { return format::Cp1252ToUtf8(readFile(module / "log.log")); }

  static fs::path* officeFolder;
  fs::path module, temp;
  FreshDatabase db{Road::Embedded};
  MergeRows rows;
  db::Connection conexao{"Conexao"};
};

fs::path* WordMerge::officeFolder = nullptr;

const std::vector<std::string> kContrato = {
    "Contrato de <NomeAluno>, respons\\'e1vel <NOMECONTRATANTE>.",
    "De novo: <nomealuno> no curso <Curso>.",
    "Anuidade: R$ <Anuidade>; ano <AnoLetivo>.",
    "Ficam: <Desconhecido> <Assinatura> <Apelido>.",
};

}  // namespace

TEST_F(WordMerge, TagsBecomeValuesInThePdfAndTheRtf) {
  // Without a tag outside the main text the office replaces every tag itself; with one in the
  // header each occurrence of the main text is replaced on its own. Both give the same text.
  for (const std::string header : {"Cabe\\'e7alho sem campos", "Cabe\\'e7alho <NomeAluno>"}) {
    SCOPED_TRACE(header);
    templateFile("contrato-501", header, kContrato);
    TMSWord merge(conexao, "501", "contrato-501", "2031");

    const std::string text = pdfText(temp / "contrato-501.pdf");
    // Every occurrence, whatever its letter case; the party's name as plain text, its markup
    // and the tag inside it left alone.
    EXPECT_NE(text.find("Contrato de Ana Conceição, responsável Carlos {\\b <NomeAluno>} Souza."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("De novo: Ana Conceição no curso 1º ANO."), std::string::npos) << text;
    EXPECT_NE(text.find("Anuidade: R$ 1.234,50; ano 2031."), std::string::npos) << text;
    // A tag the table lacks, a tag of group 70 and a field without its column stay as they are.
    EXPECT_NE(text.find("Ficam: <Desconhecido> <Assinatura> <Apelido>."), std::string::npos) << text;
    // Only the main text is merged: a header keeps its tag.
    EXPECT_NE(text.find(header == "Cabe\\'e7alho <NomeAluno>" ? "Cabeçalho <NomeAluno>"
                                                                  : "Cabeçalho sem campos"),
              std::string::npos)
        << text;

    // The merged text replaced the template.
    const std::string rtf = readFile(temp / "contrato-501.rtf");
    EXPECT_EQ(rtf.rfind("{\\rtf", 0), 0u);
    EXPECT_EQ(rtf.find("<nomealuno>"), std::string::npos);
    EXPECT_EQ(rtf.find("<Anuidade>"), std::string::npos);
    EXPECT_NE(rtf.find("<Desconhecido>"), std::string::npos);
    // Nothing but the two documents is left in the work folder.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(temp)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"contrato-501.pdf", "contrato-501.rtf"}));
  }
}

TEST_F(WordMerge, NullValuesGiveEmptyTextOrZeroUnderAMask) {
  templateFile("contrato-502", "", kContrato);
  TMSWord merge(conexao, "502", "contrato-502", "");
  const std::string text = pdfText(temp / "contrato-502.pdf");
  EXPECT_NE(text.find("Contrato de Bruno Lima, responsável ."), std::string::npos) << text;
  EXPECT_NE(text.find("De novo: Bruno Lima no curso ."), std::string::npos) << text;
  EXPECT_NE(text.find("Anuidade: R$ 0,00; ano ."), std::string::npos) << text;  // no year given
}

TEST_F(WordMerge, AWarmProcessServesTheNextMerge) {
  templateFile("a", "", {"<NomeAluno>"});
  templateFile("b", "", {"<NomeAluno>"});
  { TMSWord first(conexao, "501", "a", ""); }
  const office::OfficeStatistics before = office::statistics();
  ASSERT_EQ(before.idle, 1u);
  { TMSWord second(conexao, "502", "b", ""); }
  const office::OfficeStatistics after = office::statistics();
  EXPECT_EQ(after.reused, before.reused + 1);
  EXPECT_EQ(after.started, before.started);
  EXPECT_EQ(after.processIds, before.processIds);
  EXPECT_NE(pdfText(temp / "b.pdf").find("Bruno Lima"), std::string::npos);
}

TEST_F(WordMerge, UnknownPupilRaisesAndLeavesNoOfficeProcess) {
  templateFile("contrato-999", "", kContrato);
  const std::string before = readFile(temp / "contrato-999.rtf");
  const auto unknownPupil = [&] {
    try {
      TMSWord merge(conexao, "999", "contrato-999", "");
      ADD_FAILURE() << "no failure";
    } catch (const EMSWord& e) {
      EXPECT_STREQ(e.what(), "Sem dados para gerar o contrato");
    }
  };
  // With a warm process kept, the failed merge gives its process back with the document closed:
  // that process and its worker are all that runs.
  unknownPupil();
  office::OfficeStatistics s = office::statistics();
  EXPECT_EQ(s.running, 1u);
  EXPECT_EQ(s.idle, 1u);
  EXPECT_EQ(s.processIds.size(), 2u);
  // Without warm processes every merge starts and ends its own office.
  setenv("APIT8_OFFICE_WARMPROCESSES", "0", 1);
  unknownPupil();
  s = office::statistics();
  EXPECT_EQ(s.running, 0u);
  EXPECT_TRUE(s.processIds.empty());
  EXPECT_TRUE(processesMentioning(officeFolder->string()).empty());
  EXPECT_FALSE(fs::exists(temp / "contrato-999.pdf"));
  EXPECT_EQ(readFile(temp / "contrato-999.rtf"), before);
}

TEST_F(WordMerge, TemplateWithoutKnownTagsIsExportedUnchanged) {
  templateFile("termo", "", {"Termo sem campos, s\\'f3 <Desconhecido>."});
  TMSWord merge(conexao, "501", "termo", "");
  EXPECT_NE(pdfText(temp / "termo.pdf").find("Termo sem campos, só <Desconhecido>."), std::string::npos);
}

TEST_F(WordMerge, TemplateWithoutKnownTagsStillNeedsThePupil) {
  templateFile("termo", "", {"Termo sem campos."});
  EXPECT_THROW(TMSWord(conexao, "999", "termo", ""), EMSWord);
}

TEST_F(WordMerge, MaskOverTextRaisesTheConversionErrorAndWritesNothing) {
  templateFile("texto", "", {"<NomeAluno> <Texto>"});
  const std::string before = readFile(temp / "texto.rtf");
  EXPECT_THROW(TMSWord(conexao, "501", "texto", ""), db::EDatabaseError);
  EXPECT_EQ(readFile(temp / "texto.rtf"), before);
  EXPECT_FALSE(fs::exists(temp / "texto.pdf"));
}

TEST_F(WordMerge, MissingTemplateIsLoggedAndRaisedWithoutStartingAnOffice) {
  const auto started = office::statistics().started;
  try {
    TMSWord merge(conexao, "501", "nao-existe", "");
    FAIL() << "no failure";
  } catch (const EMSWord& e) {
    EXPECT_NE(std::string(e.what()).find("nao-existe.rtf"), std::string::npos) << e.what();
    EXPECT_NE(log().find(e.what()), std::string::npos) << log();
  }
  EXPECT_EQ(office::statistics().started, started);
  EXPECT_FALSE(fs::exists(temp / "nao-existe.pdf"));
}

TEST_F(WordMerge, FileNamesStayInsideTheWorkFolder) {
  const fs::path outside = module / "fora.rtf";
  writeFile(outside, rtfDocument("", {"<NomeAluno>"}));
  fs::create_symlink(outside, temp / "atalho.rtf");
  struct Case {
    std::string name, message;
  };
  for (const Case& c : std::vector<Case>{{"../fora", "Nome de arquivo inválido"},
                                         {"sub/fora", "Nome de arquivo inválido"},
                                         {"..\\fora", "Nome de arquivo inválido"},
                                         {"", "Nome de arquivo inválido"},
                                         {"..", "Nome de arquivo inválido"},
                                         {"atalho", "não está na pasta de trabalho"}}) {
    SCOPED_TRACE(c.name);
    try {
      TMSWord merge(conexao, "501", c.name, "");
      ADD_FAILURE() << "no failure";
    } catch (const EMSWord& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(log().find(e.what()), std::string::npos);
    }
  }
  EXPECT_EQ(readFile(outside), rtfDocument("", {"<NomeAluno>"}));
  EXPECT_FALSE(fs::exists(module / "fora.pdf"));
}

TEST_F(WordMerge, TwoMergesAtOnceBothSucceed) {
  templateFile("contrato-501", "", kContrato);
  templateFile("contrato-502", "", kContrato);
  std::string failures[2];
  auto merge = [&](int i, const char* key, const char* name) {
    try {
      db::Connection con{"Conexao"};
      con.params() = db.params();
      TMSWord word(con, key, name, "");
      con.close();
    } catch (const std::exception& e) {
      failures[i] = e.what();
    }
  };
  std::thread a(merge, 0, "501", "contrato-501");
  std::thread b(merge, 1, "502", "contrato-502");
  a.join();
  b.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
  EXPECT_NE(pdfText(temp / "contrato-501.pdf").find("Contrato de Ana Conceição"), std::string::npos);
  EXPECT_NE(pdfText(temp / "contrato-502.pdf").find("Contrato de Bruno Lima"), std::string::npos);
}
