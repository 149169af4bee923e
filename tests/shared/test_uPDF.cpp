// TPDF: reports exported as streams and as published files, read back with poppler-utils and
// fetched from apit8-host.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "../host/ModuleHost.h"
#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/uPDF.h"

using namespace apit8;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  std::array<char, 4096> buf;
  std::size_t n;
  while (p && (n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  if (p) pclose(p);
  return out;
}

std::string pdfinfo(const fs::path& f) { return run(std::string(APIT8_PDFINFO) + " '" + f.string() + "' 2>&1"); }
std::string pdftotext(const fs::path& f) { return run(std::string(APIT8_PDFTOTEXT) + " -enc UTF-8 '" + f.string() + "' - 2>&1"); }

// A one-band report over a small table of students.
struct SmallReport {
  db::MemDataSet rows{"QryAlunos", {{"NOME", db::FieldType::VarChar}}};
  report::Report r{.name = "frpTeste"};

  explicit SmallReport(std::vector<std::string> names = {"Ana", "Bruno"}) {
    for (const auto& n : names) {
      rows.append();
      rows.field(0).setString(n);
    }
    rows.open();
    r.pageHeader = report::Band{.height = 8, .objects = {report::Text{.name = "memTitulo", .box = {0, 0, 190, 6},
                                                                       .text = "LISTA DE ALUNOS"}}};
    r.data.push_back(report::DataBand{
        .name = "md", .dataSet = "fdbAlunos",
        .band = {.height = 5, .objects = {report::Text{.name = "memNome", .box = {0, 0, 100, 5}, .text = "[fdbAlunos.NOME]"}}}});
    r.bind("fdbAlunos", rows);
  }
};

class PdfExport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "apit8-pdf-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(templ.data()));
    folder = templ;
    ext::setModuleFile(folder / "libapiT8.so");
  }
  void TearDown() override {
    unsetenv("APIT8_HOSTING_HOSTINGFOLDER");
    unsetenv("APIT8_HOSTING_PUBLICBASEURL");
    fs::remove_all(folder);
  }
  std::string log() { return format::Cp1252ToUtf8(slurp(folder / "log.log")); }
  std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
  }
  fs::path folder;
};

const std::regex kName(R"(^\d{14,15}[0-9a-f]{32}\.pdf$)");

TEST_F(PdfExport, OnlyTheAccessorGivesTheInstance) {
  try {
    TPDF pdf;
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Para obter uma instância de TPDF utilize TPDF.PDF!");
  }
  EXPECT_EQ(&TPDF::PDF(), &TPDF::PDF());
}

TEST_F(PdfExport, StreamHoldsTheDocumentFromItsStart) {
  SmallReport s;
  auto stream = TPDF::PDF().getStream(s.r);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->tellg(), 0);
  std::string bytes = stream->str();
  ASSERT_EQ(bytes.compare(0, 5, "%PDF-"), 0);
  fs::path f = folder / "out.pdf";
  std::ofstream(f, std::ios::binary) << bytes;
  std::string info = pdfinfo(f);
  EXPECT_TRUE(std::regex_search(info, std::regex("Author: +Verantis Software\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Creator: +Verantis Software\n"))) << info;
  int year, month, day;
  format::DecodeDate(format::Now(), year, month, day);
  EXPECT_TRUE(std::regex_search(info, std::regex("CreationDate: .* " + std::to_string(year) + "( ([A-Z]+|[+-][0-9]+))?\n"))) << info;
  std::string text = pdftotext(f);
  for (const char* s : {"LISTA DE ALUNOS", "Ana", "Bruno"}) EXPECT_NE(text.find(s), std::string::npos) << text;
}

TEST_F(PdfExport, AnEmptyReportIsStillADocument) {
  SmallReport s(std::vector<std::string>{});
  auto stream = TPDF::PDF().getStream(s.r);
  fs::path f = folder / "empty.pdf";
  std::ofstream(f, std::ios::binary) << stream->str();
  EXPECT_TRUE(std::regex_search(pdfinfo(f), std::regex("Pages: +1\n")));
  EXPECT_NE(pdftotext(f).find("LISTA DE ALUNOS"), std::string::npos);
}

TEST_F(PdfExport, AFailedExportGivesAnEmptyStreamAndALogLine) {
  struct Case {
    const char* what;
    std::function<void(SmallReport&)> breakIt;
    const char* logged;
  } cases[] = {
      {"layout", [](SmallReport& s) { s.r.get<report::Text>("memNome").text = "[fdbAlunos.NAOHA]"; },
       "TPDF.getStream frpTeste: frpTeste: no field fdbAlunos.NAOHA"},
      {"dataset", [](SmallReport& s) {
         s.r.bind("fdbAlunos", s.rows, [](db::DataSet&) { throw db::EDatabaseError("conexão perdida"); });
       },
       "TPDF.getStream frpTeste: conexão perdida"},
  };
  for (const Case& c : cases) {
    SmallReport s;
    c.breakIt(s);
    auto stream = TPDF::PDF().getStream(s.r);
    ASSERT_NE(stream, nullptr) << c.what;
    EXPECT_TRUE(stream->str().empty()) << c.what;
    EXPECT_NE(log().find(c.logged), std::string::npos) << c.what << "\n" << log();
  }
}

TEST_F(PdfExport, LocalFileIsPublishedUnderTheModulesTemp) {
  SmallReport s;
  format::TDateTime before = format::Now();
  std::string address = TPDF::PDF().saveFile(s.r, true);
  ASSERT_EQ(address.rfind("/apiT8/temp/", 0), 0u) << address;
  std::string name = address.substr(12);
  EXPECT_TRUE(std::regex_match(name, kName)) << name;
  EXPECT_EQ(name.substr(0, 6), format::FormatDateTime("ddmmyy", before).substr(0, 6));
  auto files = filesIn(folder / "temp");
  ASSERT_EQ(files.size(), 1u) << "no temporary file left beside it";
  EXPECT_EQ(files[0].filename(), name);
  EXPECT_EQ(slurp(files[0]).compare(0, 5, "%PDF-"), 0);
  EXPECT_TRUE(std::regex_search(pdfinfo(files[0]), std::regex("Author: +Verantis Software\n")));
}

TEST_F(PdfExport, HostedFileIsAnsweredByThePublicAddress) {
  fs::path hosting = folder / "hosting";
  setenv("APIT8_HOSTING_HOSTINGFOLDER", hosting.c_str(), 1);
  setenv("APIT8_HOSTING_PUBLICBASEURL", "https://escola.example.com/", 1);
  SmallReport s;
  std::string address = TPDF::PDF().saveFile(s.r, false);
  const std::string prefix = "https://escola.example.com/apiT8/temp/";
  ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
  std::string name = address.substr(prefix.size());
  EXPECT_TRUE(std::regex_match(name, kName)) << name;
  EXPECT_TRUE(fs::is_regular_file(hosting / "temp" / name));
  EXPECT_FALSE(fs::exists(folder / "temp"));
}

TEST_F(PdfExport, HostedFileWithoutItsSettingsRaisesAndWritesNothing) {
  SmallReport s;
  EXPECT_THROW(TPDF::PDF().saveFile(s.r, false), std::runtime_error);
  setenv("APIT8_HOSTING_HOSTINGFOLDER", (folder / "hosting").c_str(), 1);
  EXPECT_THROW(TPDF::PDF().saveFile(s.r, false), std::runtime_error) << "PublicBaseURL missing";
  EXPECT_FALSE(fs::exists(folder / "hosting" / "temp"));
}

TEST_F(PdfExport, AReportThatCannotBeLaidOutAnswersNoAddressAndWritesNoFile) {
  SmallReport s;
  s.r.get<report::Text>("memNome").text = "[desconhecido]";
  EXPECT_EQ(TPDF::PDF().saveFile(s.r, true), "");
  EXPECT_TRUE(filesIn(folder / "temp").empty());
  EXPECT_NE(log().find("TPDF.saveFile frpTeste: frpTeste: memNome: unknown expression [desconhecido]"), std::string::npos)
      << log();
}

TEST_F(PdfExport, ADatasetFailureReachesTheCallerOfSaveFile) {
  SmallReport s;
  s.r.bind("fdbAlunos", s.rows, [](db::DataSet&) { throw db::EDatabaseError("conexão perdida"); });
  EXPECT_THROW(TPDF::PDF().saveFile(s.r, true), db::EDatabaseError);
  EXPECT_TRUE(filesIn(folder / "temp").empty());
}

TEST_F(PdfExport, ConcurrentExportsNeverShareAName) {
  std::vector<std::string> addresses(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < addresses.size(); ++i)
    threads.emplace_back([&, i] {
      SmallReport s({"Aluno " + std::to_string(i)});
      addresses[i] = TPDF::PDF().saveFile(s.r, true);
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(addresses.begin(), addresses.end());
  EXPECT_EQ(distinct.size(), addresses.size());
  for (const auto& a : addresses) {
    ASSERT_FALSE(a.empty());
    EXPECT_NE(pdftotext(folder / "temp" / a.substr(12)).find("Aluno "), std::string::npos);
  }
  EXPECT_EQ(filesIn(folder / "temp").size(), addresses.size());
}

TEST(PdfFileName, StampThenRandomPart) {
  struct Case {
    int ms;
    const char* stamp;
  } cases[] = {{4, "03022409050704"}, {123, "030224090507123"}, {0, "03022409050700"}, {999, "030224090507999"}};
  for (const Case& c : cases) {
    format::TDateTime t = format::EncodeDate(2024, 2, 3) + format::EncodeTime(9, 5, 7, c.ms);
    std::string name = TPDF::fileName(t);
    std::string stamp = c.stamp;
    EXPECT_EQ(name.substr(0, stamp.size()), stamp) << name;
    EXPECT_TRUE(std::regex_match(name.substr(stamp.size()), std::regex("[0-9a-f]{32}\\.pdf"))) << name;
  }
  format::TDateTime t = format::EncodeDate(2024, 2, 3);
  EXPECT_NE(TPDF::fileName(t), TPDF::fileName(t));
}

TEST_F(PdfExport, DocumentFilesIntoStreams) {
  auto missing = TPDF::PDF().getDocToStream((folder / "nao-existe.pdf").string());
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->str().empty());
  std::string bytes(100000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(folder / "doc.bin", std::ios::binary) << bytes;
  auto stream = TPDF::PDF().getDocToStream((folder / "doc.bin").string());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->str(), bytes);
  EXPECT_EQ(stream->tellg(), static_cast<std::streamoff>(bytes.size())) << "positioned at the end";
  fs::create_directory(folder / "pasta");
  EXPECT_EQ(TPDF::PDF().getDocToStream((folder / "pasta").string()), nullptr);
}

TEST_F(PdfExport, TheHostServesTheAnsweredAddress) {
  apit8::testing::ModuleHost host({.library = apit8::testing::productionModuleLibrary(), .deployIni = "", .apiIni = ""});
  ext::setModuleFile(host.folder() / "libapiT8.so");
  SmallReport s;
  std::string address = TPDF::PDF().saveFile(s.r, true);
  ASSERT_FALSE(address.empty());
  auto answer = host.request("GET", address);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("Content-Type").value_or(""), "application/pdf");
  EXPECT_EQ(answer.body, slurp(host.folder() / "temp" / address.substr(12)));
  EXPECT_EQ(host.request("GET", "/apiT8/temp/" + address.substr(12, 20) + ".pdf").status, 404);
}

}  // namespace
