#include "shared/uLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/ArquivoDeTrabalho.h"
#include "shared/Settings.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {
const settings::Declare kSettings{
    {.section = "Log",
     .key = "MaxBytes",
     .byDefault = "1048576",
     .meaning = "size in bytes past which log.log is renamed log.log.1 (replacing the older one)"},
    {.section = "Log",
     .key = "MaxValueChars",
     .byDefault = "4000",
     .meaning = "characters of a logged message (and of the text of a support notice) past which it is cut, "
                "with \"… (N bytes)\" after it (a value below 1: 4000)"},
};
}  // namespace

namespace fs = std::filesystem;

namespace {

std::mutex gLogMutex;

bool passaLuhn(std::string_view digitos) {
  int soma = 0;
  bool dobra = false;
  for (std::size_t i = digitos.size(); i-- > 0;) {
    int d = digitos[i] - '0';
    if (dobra && (d *= 2) > 9) d -= 9;
    soma += d;
    dobra = !dobra;
  }
  return soma % 10 == 0;
}

std::string escapeU(unsigned codigo) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", codigo);
  return buf;
}

bool digito(char c) { return c >= '0' && c <= '9'; }

// The bytes of the UTF-8 sequence that begins at `c` (1 for a byte that begins none).
std::size_t comprimentoUtf8(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

}  // namespace

std::string textoDeLinha(std::string_view valor, std::size_t maxCaracteres) {
  maxCaracteres = std::max<std::size_t>(maxCaracteres, 1);
  std::string out;
  out.reserve(std::min(valor.size(), maxCaracteres) + 16);
  std::size_t caracteres = 0;
  bool cortado = false;
  for (std::size_t i = 0; i < valor.size() && !cortado;) {
    const auto c = static_cast<unsigned char>(valor[i]);
    std::string parte;
    std::size_t bytes = 1, largura = 1;  // what it takes of the value, what it adds to the line
    if (digito(valor[i])) {
      std::size_t fim = i;
      while (fim < valor.size() && digito(valor[fim])) ++fim;
      bytes = largura = fim - i;
      const std::string_view corrida = valor.substr(i, bytes);
      if (bytes >= 13 && bytes <= 19 && passaLuhn(corrida))
        parte = std::string(bytes - 4, '*') + std::string(corrida.substr(bytes - 4));
      else
        parte = std::string(corrida);
    } else if (c < 0x20 || c == 0x7F) {
      parte = c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : escapeU(c);
      largura = parte.size();
    } else if (c == 0xC2 && i + 1 < valor.size() && static_cast<unsigned char>(valor[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(valor[i + 1]) <= 0x9F) {
      bytes = 2;
      parte = escapeU(static_cast<unsigned char>(valor[i + 1]));
      largura = parte.size();
    } else if (c == 0xE2 && i + 2 < valor.size() && static_cast<unsigned char>(valor[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(valor[i + 2]) == 0xA8 || static_cast<unsigned char>(valor[i + 2]) == 0xA9)) {
      bytes = 3;
      parte = escapeU(static_cast<unsigned char>(valor[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      largura = parte.size();
    } else {
      bytes = std::min(comprimentoUtf8(c), valor.size() - i);
      parte = std::string(valor.substr(i, bytes));
    }
    if (caracteres + largura > maxCaracteres) {
      // A digit run is cut within itself (masked already); an escape or a character whole.
      if (digito(valor[i])) out += parte.substr(0, maxCaracteres - caracteres);
      cortado = true;
      break;
    }
    out += parte;
    caracteres += largura;
    i += bytes;
  }
  if (cortado) out += "\u2026 (" + std::to_string(valor.size()) + " bytes)";
  return out;
}

std::string textoDeLinha(std::string_view valor) {
  const long long max = DeploySettings::instance().readInteger("Log", "MaxValueChars", 4000);
  return textoDeLinha(valor, static_cast<std::size_t>(max >= 1 ? max : 4000));
}

namespace {

// An advisory lock on "log.log.lock" beside the log, held while the log is read and replaced, so
// that several processes writing to one folder lose no line.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& file) {
    fs::path lockFile = file;
    lockFile += ".lock";
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open the log's lock");
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        throw std::runtime_error("cannot lock the log");
      }
    }
  }
  ~FolderLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the log");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kBom = "\xEF\xBB\xBF";

// A log past maxBytes becomes "log.log.1" (replacing the older one) and the line starts a new
// log in the same encoding, so that a line never costs more than a bounded rewrite.
void addLine(const fs::path& file, const std::string& line, std::uintmax_t maxBytes) {
  FolderLock lock(file);
  std::string old;
  std::error_code ec;
  if (fs::exists(file, ec)) {
    const std::uintmax_t size = fs::file_size(file, ec);
    if (!ec && size > maxBytes) {
      std::string head(kBom.size(), '\0');
      {
        std::ifstream in(file, std::ios::binary);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
      }
      fs::path older = file;
      older += ".1";
      fs::rename(file, older, ec);
      if (ec) throw std::runtime_error("cannot rotate the log");
      old = head == kBom ? kBom : std::string();
    } else {
      old = readAll(file);
    }
  }
  bool utf8 = old.compare(0, kBom.size(), kBom) == 0;
  std::string text = line + "\r\n";
  std::string content = utf8 ? kBom + text + old.substr(kBom.size()) : format::Utf8ToCp1252(text) + old;

  // The new file is written beside the old one and renamed into place.
  ArquivoDeTrabalho temp = ArquivoDeTrabalho::aoLadoDe(file);
  {
    std::ofstream out(temp.caminho(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write the log");
  }
  fs::rename(temp.caminho(), file, ec);
  if (ec) throw std::runtime_error("cannot replace the log");
  temp.manter();
}

}  // namespace

TLog::TLog() { throw std::runtime_error("Para obter uma instância de TLog utilize TLog.Log!"); }

TLog& TLog::Log() {
  static TLog instance{Token{}};
  return instance;
}

void TLog::Add(const std::string& AMSG, bool Local) {
  try {
    fs::path folder;
    std::string text = AMSG;
    if (Local) {
      folder = ext::moduleFolder();
    } else {
      try {
        folder = pastaDaHospedagem();
      } catch (const EPastaDaHospedagem& e) {
        if (!e.informada()) return;  // no hosting folder configured: nowhere to write
        // A relative folder would be the working directory's: the line goes to the module's log,
        // with the reason.
        folder = ext::moduleFolder();
        text = std::string(e.what()) + "; a linha do log da hospedagem foi escrita aqui: " + AMSG;
      }
    }
    std::string line = format::FormatDateTime("dd/mm/yyyy HH:mm:ss", format::Now()) + ": " + textoDeLinha(text);
    // deploy.ini [Log] MaxBytes: the size past which the log is rotated (default 1 MiB).
    const long long maxBytes = DeploySettings::instance().readInteger("Log", "MaxBytes", 1 << 20);
    std::lock_guard lock(gLogMutex);
    addLine(folder / "log.log", line, static_cast<std::uintmax_t>(std::max(0LL, maxBytes)));
  } catch (const std::exception&) {
    // Logging never disturbs the caller: the line is lost, the file is unchanged.
  }
}

}  // namespace apit8
