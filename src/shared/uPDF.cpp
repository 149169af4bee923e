#include "shared/uPDF.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/extension/ModulePath.h"
#include "platform/files/FileFailure.h"
#include "platform/report/Layout.h"
#include "shared/ArquivoDeTrabalho.h"
#include "shared/Relogio.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {
const settings::Declare kSettings{
    {.section = "Hosting",
     .key = "PublicBaseURL",
     .meaning = "the public address of the hosting folder's `temp/`, for published documents"},
};
}  // namespace

namespace fs = std::filesystem;

namespace {

constexpr const char* kAuthor = "Verantis Software";
constexpr const char* kPublished = "/apiT8/temp/";

struct Exported {
  std::string pdf;
  std::vector<std::string> warnings;
};

Exported exportReport(report::Report& r, format::TDateTime now) {
  Exported e;
  report::Document doc = report::prepare(r, {.now = now});
  e.pdf = report::renderPdf(doc, TPDF::exportSettings(now), &e.warnings);
  return e;
}

void logWarnings(const report::Report& r, const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) TLog::Log().Add("TPDF " + r.name + ": " + w, true);
}

std::string randomHex128() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(rd()));
    out += part;
  }
  return out;
}

std::string setting(const char* key) {
  std::string v = DeploySettings::instance().read("Hosting", key);
  if (v.empty()) throw std::runtime_error(std::string("TPDF: the setting Hosting.") + key + " is missing");
  return v;
}

// Writes beside the target and renames into place: a reader never sees half a document, and
// the work file goes on every road.
void writeWhole(const fs::path& file, const std::string& bytes) {
  ArquivoDeTrabalho temp = ArquivoDeTrabalho::aoLadoDe(file);
  {
    errno = 0;  // the reason of a failure below is the system's, never an older one
    std::ofstream out(temp.caminho(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw EFileFailure::of(FileAction::Write, "o documento", temp.caminho(), errno);
  }
  std::error_code ec;
  fs::rename(temp.caminho(), file, ec);
  if (ec) throw EFileFailure::of(FileAction::Rename, "o documento", file, ec);
  temp.manter();
}

}  // namespace

TPDF::TPDF() { throw std::runtime_error("Para obter uma instância de TPDF utilize TPDF.PDF!"); }

TPDF& TPDF::PDF() {
  static TPDF instance{Token{}};
  return instance;
}

report::PdfInfo TPDF::exportSettings(format::TDateTime when) {
  return report::PdfInfo{.author = kAuthor, .creator = kAuthor, .created = when};
}

std::string TPDF::fileName(format::TDateTime when) {
  int year, month, day, hour, minute, second, msec;
  format::DecodeDate(when, year, month, day);
  format::DecodeTime(when, hour, minute, second, msec);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d%02d", day, month, year % 100, hour, minute, second,
                msec);
  return stamp + randomHex128() + ".pdf";
}

std::unique_ptr<std::stringstream> TPDF::getStream(report::Report& Sender) {
  auto stream = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  try {
    Exported e = exportReport(Sender, relogio::agora());
    logWarnings(Sender, e.warnings);
    stream->write(e.pdf.data(), static_cast<std::streamsize>(e.pdf.size()));
    stream->seekg(0);
    return stream;
  } catch (const std::exception& ex) {
    TLog::Log().Add("TPDF.getStream " + Sender.name + ": " + ex.what(), true);
  } catch (...) {
    TLog::Log().Add("TPDF.getStream " + Sender.name + ": unexpected failure", true);
  }
  return std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
}

std::string TPDF::saveFile(report::Report& Sender, bool local) {
  fs::path folder;
  std::string base;
  if (local) {
    folder = ext::moduleFolder() / "temp";
  } else {
    folder = pastaDaHospedagem() / "temp";
    base = setting("PublicBaseURL");
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  format::TDateTime now = relogio::agora();
  std::string name = fileName(now);
  Exported e;
  try {
    e = exportReport(Sender, now);
  } catch (const report::EReportError& ex) {
    TLog::Log().Add("TPDF.saveFile " + Sender.name + ": " + ex.what(), true);
    return {};
  }
  logWarnings(Sender, e.warnings);
  fs::create_directories(folder);
  writeWhole(folder / name, e.pdf);
  return base + kPublished + name;
}

std::unique_ptr<std::stringstream> TPDF::getDocToStream(const std::string& AFileName) {
  auto stream = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
  std::error_code ec;
  if (!fs::exists(AFileName, ec)) return stream;
  if (fs::is_directory(AFileName, ec)) return nullptr;
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) return nullptr;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) stream->write(buf, in.gcount());
  if (in.bad()) return nullptr;
  stream->seekg(0, std::ios::end);
  return stream;
}

}  // namespace apit8
