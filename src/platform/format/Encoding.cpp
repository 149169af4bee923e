#include "platform/format/Encoding.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace apit8::format {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step of UTF-8 decoding at `pos`. A malformed sequence yields U+FFFD and the length of its
// maximal valid prefix (at least one byte), so that every byte of the input is accounted for.
struct Step {
  char32_t cp;
  std::size_t length;
  bool valid;
};

Step decodeAt(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (pos + k >= s.size()) return {kReplacement, k, false};
    const unsigned char b = byte(pos + k);
    const unsigned char low = k == 1 ? lo : 0x80;
    const unsigned char high = k == 1 ? hi : 0xBF;
    if (b < low || b > high) return {kReplacement, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the C1 control of the same value, as Windows converts them, so that they
// survive a round trip.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

char32_t cp1252ToCodePoint(unsigned char b) { return b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b; }

// The Windows-1252 byte of a code point, or -1 when the code page has none.
int codePointToCp1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (std::size_t i = 0; i < kCp1252High.size(); ++i)
    if (kCp1252High[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

bool isBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t k) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[k]);
    const auto b = static_cast<unsigned char>(bytes[k + 1]);
    return bigEndian ? (static_cast<char32_t>(a) << 8) | b : (static_cast<char32_t>(b) << 8) | a;
  };
  std::size_t k = 0;
  for (; k + 1 < bytes.size(); k += 2) {
    char32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 3 < bytes.size()) {
      const char32_t next = unit(k + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
        k += 2;
      }
    }
    appendUtf8(out, u);  // a lone surrogate becomes U+FFFD
  }
  if (k < bytes.size()) appendUtf8(out, kReplacement);  // odd byte at the end
  return out;
}

template <typename Map>
std::string mapCodePoints(std::string_view utf8, Map map) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Step step = decodeAt(utf8, pos);
    if (step.valid)
      appendUtf8(out, map(step.cp));
    else
      out.append(utf8.substr(pos, step.length));  // malformed bytes stay as they are
    pos += step.length;
  }
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step step = decodeAt(bytes, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string ComposedForm(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status))
    throw std::runtime_error(std::string("Unicode normalisation unavailable: ") + u_errorName(status));
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
  if (nfc->isNormalized(text, status) && U_SUCCESS(status) && IsValidUtf8(utf8)) return std::string(utf8);
  status = U_ZERO_ERROR;
  const icu::UnicodeString composed = nfc->normalize(text, status);
  if (U_FAILURE(status)) throw std::runtime_error(std::string("Unicode normalisation failed: ") + u_errorName(status));
  std::string out;
  composed.toUTF8String(out);
  return out;
}

std::string VisibleCharacter(char32_t cp) {
  const auto type = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(cp)));
  const bool showsNothing = type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_NON_SPACING_MARK ||
                            type == U_ENCLOSING_MARK || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
                            type == U_UNASSIGNED || (type == U_SPACE_SEPARATOR && cp != U' ');
  std::string out = CodePointToUtf8(cp);
  if (showsNothing) {
    char code[16];
    std::snprintf(code, sizeof code, " (U+%04X)", static_cast<unsigned>(cp));
    out += code;
  }
  return out;
}

std::u32string Utf8ToU32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Step step = decodeAt(utf8, pos);
    out += step.cp;
    pos += step.length;
  }
  return out;
}

std::string U32ToUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) appendUtf8(out, cp);
  return out;
}

std::string CodePointToUtf8(char32_t cp) {
  std::string out;
  appendUtf8(out, cp);
  return out;
}

std::size_t CodePointLength(std::string_view utf8) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++count) pos += decodeAt(utf8, pos).length;
  return count;
}

std::string CodePointSubstr(std::string_view utf8, std::size_t start, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < start && pos < utf8.size(); ++i) pos += decodeAt(utf8, pos).length;
  std::size_t end = pos;
  for (std::size_t i = 0; i < count && end < utf8.size(); ++i) end += decodeAt(utf8, end).length;
  return std::string(utf8.substr(pos, end - pos));
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) appendUtf8(out, cp1252ToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8, char replacement) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Step step = decodeAt(utf8, pos);
    const int b = step.valid ? codePointToCp1252(step.cp) : -1;
    out += b < 0 ? replacement : static_cast<char>(b);
    pos += step.length;
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char c : bytes) appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string Utf8ToLatin1(std::string_view utf8, char replacement) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Step step = decodeAt(utf8, pos);
    out += step.valid && step.cp <= 0xFF ? static_cast<char>(step.cp) : replacement;
    pos += step.length;
  }
  return out;
}

std::string DecodeFileText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    // Marked as UTF-8: a damaged byte becomes U+FFFD rather than a guess at another code page.
    return U32ToUtf8(Utf8ToU32(bytes.substr(3)));
  }
  if (bytes.starts_with("\xFF\xFE")) return utf16ToUtf8(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return utf16ToUtf8(bytes.substr(2), true);
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Cp1252ToUtf8(bytes);
}

char32_t UpperCaseChar(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  if (cp < 0xB5) return cp;
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;  // à..þ except ÷
  if (cp == 0xFF) return 0x178;                                  // ÿ -> Ÿ
  if (cp >= 0x100 && cp <= 0x17F) {
    if (cp == 0x131) return 'I';                // dotless i
    if (cp == 0x17F) return 'S';                // long s
    if (cp == 0x138 || cp == 0x149) return cp;  // kra, n preceded by apostrophe: no capital
    if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) return cp % 2 == 1 ? cp - 1 : cp;
    if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) return cp % 2 == 0 ? cp - 1 : cp;
  }
  return cp;
}

char32_t LowerCaseChar(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  if (cp < 0xC0) return cp;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;  // À..Þ except ×
  if (cp == 0x178) return 0xFF;                                  // Ÿ -> ÿ
  if (cp >= 0x100 && cp <= 0x17F) {
    if (cp == 0x130) return 'i';  // capital I with dot
    if (cp == 0x138 || cp == 0x149 || cp == 0x17F) return cp;
    if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) return cp % 2 == 0 ? cp + 1 : cp;
    if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) return cp % 2 == 1 ? cp + 1 : cp;
  }
  return cp;
}

std::string UpperCase(std::string_view utf8) { return mapCodePoints(utf8, UpperCaseChar); }

std::string LowerCase(std::string_view utf8) { return mapCodePoints(utf8, LowerCaseChar); }

namespace {

// The text without the blanks at its start and (or) at its end.
std::string trimmed(std::string_view text, bool start, bool end) {
  std::size_t from = 0;
  std::size_t to = text.size();
  while (end && to > 0 && isBlank(text[to - 1])) --to;
  while (start && from < to && isBlank(text[from])) ++from;
  return std::string(text.substr(from, to - from));
}

}  // namespace

std::string Trim(std::string_view text) { return trimmed(text, true, true); }

std::string TrimRight(std::string_view text) { return trimmed(text, false, true); }

std::string TrimLeft(std::string_view text) { return trimmed(text, true, false); }

}  // namespace apit8::format
