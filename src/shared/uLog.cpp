#include "shared/uLog.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/uDados.h"

namespace apit8 {

namespace fs = std::filesystem;

namespace {

std::mutex gLogMutex;

// Line breaks of the message become CR LF, so each part is a line of its own.
std::string withCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

void addLine(const fs::path& file, const std::string& line) {
  std::string old;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the log");
    std::ostringstream s;
    s << in.rdbuf();
    old = s.str();
  }
  static const std::string kBom = "\xEF\xBB\xBF";
  bool utf8 = old.compare(0, kBom.size(), kBom) == 0;
  std::string text = withCrLf(line) + "\r\n";
  std::string content = utf8 ? kBom + text + old.substr(kBom.size()) : format::Utf8ToCp1252(text) + old;

  // The new file is written beside the old one and renamed into place.
  std::random_device rd;
  fs::path temp = file;
  temp += ".tmp" + std::to_string(rd());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      fs::remove(temp, ec);
      throw std::runtime_error("cannot write the log");
    }
  }
  fs::rename(temp, file, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw std::runtime_error("cannot replace the log");
  }
}

}  // namespace

TLog::TLog() { throw std::runtime_error("Para obter uma instância de TLog utilize TLog.Log!"); }

TLog& TLog::Log() {
  static TLog instance{Token{}};
  return instance;
}

void TLog::Add(const std::string& AMSG, bool Local) {
  try {
    fs::path folder = Local ? ext::moduleFolder()
                            : fs::path(DeploySettings::instance().read("Hosting", "HostingFolder"));
    if (folder.empty()) return;  // no hosting folder configured: nowhere to write
    std::string line = format::FormatDateTime("dd/mm/yyyy HH:mm:ss", format::Now()) + ": " + AMSG;
    std::lock_guard lock(gLogMutex);
    addLine(folder / "log.log", line);
  } catch (const std::exception&) {
    // Logging never disturbs the caller: the line is lost, the file is unchanged.
  }
}

}  // namespace apit8
