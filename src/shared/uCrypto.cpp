#include "shared/uCrypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string_view>
#include <system_error>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include "platform/files/FileFailure.h"
#include "platform/format/Base64.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/Settings.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {
const settings::Declare kSettings{
    {.section = "Crypto",
     .key = "UpperPlain",
     .required = true,
     .secret = true,
     .meaning = "the upper-case letters of the teachers' stored passwords, in the clear (each character once)"},
    {.section = "Crypto",
     .key = "UpperCipher",
     .required = true,
     .secret = true,
     .meaning = "what each upper-case letter is stored as, in the same order"},
    {.section = "Crypto",
     .key = "LowerPlain",
     .required = true,
     .secret = true,
     .meaning = "the lower-case letters of the stored passwords, in the clear (each character once)"},
    {.section = "Crypto",
     .key = "LowerCipher",
     .required = true,
     .secret = true,
     .meaning = "what each lower-case letter is stored as, in the same order"},
    {.section = "Crypto",
     .key = "RunningKey",
     .required = true,
     .secret = true,
     .meaning = "the running key's start (0 to 65535)"},
    {.section = "Crypto",
     .key = "RunningKeyAddend",
     .required = true,
     .secret = true,
     .meaning = "what is added to it at each character (0 to 65535)"},
    {.section = "Crypto",
     .key = "Cripto2Key",
     .required = true,
     .secret = true,
     .meaning = "the key of the second cipher"},
};
}  // namespace

namespace {

constexpr std::string_view kSection = "Crypto";

// ---------------------------------------------------------------------------------------------
// Settings

std::string requiredSetting(std::string_view key) {
  auto value = DeploySettings::instance().find(kSection, key);
  if (!value || value->empty())
    throw ECryptoSettingsError("deploy.ini: [" + std::string(kSection) + "] " + std::string(key) + " is not set");
  return *value;
}

std::u32string alphabet(std::string_view key) {
  const std::string text = requiredSetting(key);
  if (!format::IsValidUtf8(text))
    throw ECryptoSettingsError("deploy.ini: [Crypto] " + std::string(key) + " is not UTF-8 text");
  std::u32string chars = format::Utf8ToU32(text);
  for (std::size_t i = 0; i < chars.size(); ++i)
    if (chars.find(chars[i], i + 1) != std::u32string::npos)
      throw ECryptoSettingsError("deploy.ini: [Crypto] " + std::string(key) + " holds a character twice");
  return chars;
}

std::uint16_t word(std::string_view key) {
  const std::string text = format::Trim(requiredSetting(key));
  long long n = -1;
  if (!format::TryStrToInt(text, n) || n < 0 || n > 0xFFFF)
    throw ECryptoSettingsError("deploy.ini: [Crypto] " + std::string(key) + " must be a whole number from 0 to 65535");
  return static_cast<std::uint16_t>(n);
}

// The running-key cipher: each character's low byte XOR the key's high byte; the key then takes
// in the output byte (enciphering) or the input byte (deciphering), so that one undoes the other.
enum class KeyFeed { Output, Input };

std::string runningKeyCipher(const std::string& text, KeyFeed feed) {
  const std::uint16_t start = word("RunningKey");
  const std::uint16_t addend = word("RunningKeyAddend");
  std::uint16_t k = start;
  std::u32string out;
  for (char32_t c : format::Utf8ToU32(text)) {
    const unsigned in = static_cast<unsigned>(c) & 0xFF;
    const unsigned result = in ^ (k >> 8);
    out += static_cast<char32_t>(result);
    k = static_cast<std::uint16_t>(((feed == KeyFeed::Output ? result : in) + k) * start + addend);
  }
  return format::U32ToUtf8(out);
}

// ---------------------------------------------------------------------------------------------
// Files

[[noreturn]] void fileError(int error, const std::string& /*what*/, const std::string& path) {
  throw fileSystemFailure(FileAction::Read, "o arquivo " + std::filesystem::path(path).filename().string(), path,
                          error);
}

bool isExistingFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Reads the whole file, opened read-only, handing each chunk to `take`.
void readFile(const std::string& path, const std::function<void(std::string_view)>& take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fileError(errno, "cannot open", path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) fileError(errno, "cannot read", path);
  if (S_ISDIR(st.st_mode)) fileError(EISDIR, "cannot read", path);
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      fileError(errno, "cannot read", path);
    }
    if (got == 0) return;
    take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
}

// ---------------------------------------------------------------------------------------------
// Texts

// The text as 7-bit ASCII bytes: every character above U+007F becomes "?".
std::string toAscii(std::string_view utf8) {
  std::string out;
  for (char32_t c : format::Utf8ToU32(utf8)) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// 7-bit ASCII bytes as text: every byte above 127 becomes "?".
std::string fromAscii(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char b : bytes) out += static_cast<unsigned char>(b) < 0x80 ? b : '?';
  return out;
}

std::string md5Hex(Poco::MD5Engine& engine) {
  return Poco::DigestEngine::digestToHex(engine.digest());  // lower case
}

std::string hex2(int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(value));
  return buf;
}

bool readHex(std::u32string_view digits, int& out) {
  if (digits.empty()) return false;
  int v = 0;
  for (char32_t c : digits) {
    int d;
    if (c >= U'0' && c <= U'9')
      d = int(c - U'0');
    else if (c >= U'A' && c <= U'F')
      d = int(c - U'A') + 10;
    else if (c >= U'a' && c <= U'f')
      d = int(c - U'a') + 10;
    else
      return false;
    v = v * 16 + d;
  }
  out = v;
  return true;
}

}  // namespace

TCrypto::TCrypto() { throw std::runtime_error("Para obter uma instância de TCrypto utilize TCrypto.Crypto!"); }

TCrypto& TCrypto::Crypto() {
  static TCrypto instance{Token{}};  // built once, also under concurrent first use
  return instance;
}

// ---------------------------------------------------------------------------------------------
// Base64

std::string TCrypto::ConvertToBase64(const std::string& AFileName) const {
  if (!isExistingFile(AFileName)) return {};
  std::string bytes;
  readFile(AFileName, [&bytes](std::string_view chunk) { bytes.append(chunk); });
  return format::Base64Encode(bytes);
}

std::string TCrypto::ConvertToBase64(std::istream& AFileName) const { return format::Base64Encode(AFileName); }

std::string TCrypto::EncodeString(const std::string& AValue) const { return format::Base64Encode(toAscii(AValue)); }

std::string TCrypto::DecoderString(const std::string& AValue) const { return fromAscii(format::Base64Decode(AValue)); }

// ---------------------------------------------------------------------------------------------
// MD5

std::string TCrypto::Get_MD5(const std::string& fileName) const {
  Poco::MD5Engine engine;
  readFile(fileName, [&engine](std::string_view chunk) { engine.update(chunk.data(), chunk.size()); });
  return md5Hex(engine);
}

std::string TCrypto::StringToMD5(const std::string& ATexto) const {
  Poco::MD5Engine engine;
  engine.update(toAscii(ATexto));
  return md5Hex(engine);
}

std::string TCrypto::MD5ToString(const std::string& ATexto) const { return StringToMD5(ATexto); }

// ---------------------------------------------------------------------------------------------
// Stored passwords

std::string TCrypto::CriptoDecripto(const std::string& wStri) const {
  const std::u32string upper = alphabet("UpperPlain");
  const std::u32string upperCipher = alphabet("UpperCipher");
  const std::u32string lower = alphabet("LowerPlain");
  const std::u32string lowerCipher = alphabet("LowerCipher");
  // Searched in this order; the first alphabet that holds the character decides.
  const std::array<std::pair<const std::u32string*, const std::u32string*>, 4> pairs{{
      {&upper, &upperCipher},
      {&upperCipher, &upper},
      {&lower, &lowerCipher},
      {&lowerCipher, &lower},
  }};

  const std::u32string text = format::Utf8ToU32(wStri);
  // The count of characters left after trimming blanks at both ends, taken from the front of
  // the text as it is.
  std::size_t lead = 0, trail = 0;
  while (lead < text.size() && text[lead] <= U' ') ++lead;
  while (trail < text.size() - lead && text[text.size() - 1 - trail] <= U' ') ++trail;
  const std::size_t n = text.size() - lead - trail;

  std::u32string out;
  for (std::size_t i = 0; i < n; ++i) {
    for (const auto& [from, to] : pairs) {
      const std::size_t p = from->find(text[i]);
      if (p == std::u32string::npos) continue;
      if (p < to->size()) out += (*to)[p];
      break;
    }
  }
  return format::U32ToUtf8(out);
}

std::string TCrypto::Criptografa(const std::string& yVar) const { return runningKeyCipher(yVar, KeyFeed::Output); }

std::string TCrypto::Descriptografa(const std::string& yVar) const { return runningKeyCipher(yVar, KeyFeed::Input); }

std::string TCrypto::Cripto2(const std::string& Action, const std::string& Src, int ARange) const {
  if (Src.empty() || (Action != "C" && Action != "D")) return {};
  const std::u32string key = format::Utf8ToU32(requiredSetting("Cripto2Key"));
  std::size_t i = 0;  // position in the key, starting again after its last character
  auto nextKey = [&key, &i]() -> int {
    const int code = static_cast<int>(key[i]);
    i = (i + 1) % key.size();
    return code;
  };
  const std::u32string src = format::Utf8ToU32(Src);

  if (Action == "C") {
    // A generator of this call's own, seeded from the clock and the system's entropy.
    std::random_device entropy;
    std::seed_seq seed{static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()), entropy(),
                       entropy()};
    std::mt19937 generator(seed);
    int o = 0;
    if (ARange > 1) o = std::uniform_int_distribution<int>(0, ARange - 1)(generator);
    std::string out = hex2(o);
    for (char32_t c : src) {
      o = ((o + static_cast<int>(c)) % 255) ^ nextKey();
      out += hex2(o);
    }
    return out;
  }

  int o = 0;
  if (!readHex(std::u32string_view(src).substr(0, 2), o)) return {};
  std::u32string out;
  std::size_t p = 2;
  do {
    int v = 0;
    if (!readHex(std::u32string_view(src).substr(std::min(p, src.size()), 2), v)) return {};
    const int t = v ^ nextKey();
    out += static_cast<char32_t>(t > o ? t - o : t - o + 255);
    o = v;
    p += 2;
  } while (p + 1 < src.size());
  return format::U32ToUtf8(out);
}

}  // namespace apit8
