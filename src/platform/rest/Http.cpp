/*
 * Looks up and replaces headers, takes query strings apart, decodes percent escapes and makes text
 * fit for a status line. Headers are a plain list searched from the front with equalsIgnoreCase,
 * so lookup and replacement agree on which names are the same. Query text goes through queryPairs,
 * which splits it first and hands the pieces to formDecode. percentDecode is the strict
 * counterpart, and both read their digits through hexValue. No function keeps state between calls.
 */
#include "platform/rest/Http.h"

#include <cstdint>

#include "platform/format/Encoding.h"

namespace apit8::rest {

namespace {

// The value 0 to 15 of a hex digit in either case; -1 marks any other character, so callers must
// test for a negative result before computing with it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The unaccented ASCII letter of a Latin-1 letter, 0 when there is none.
char baseLetter(char32_t cp) {
  static const char* upper = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTs";  // U+00C0..U+00DF
  static const char* lower = "aaaaaaaceeeeiiiidnooooo/ouuuuyty";  // U+00E0..U+00FF
  if (cp >= 0xC0 && cp <= 0xDF) {
    char c = upper[cp - 0xC0];
    // These three table entries are placeholders for characters without a single base letter; 0
    // makes sanitizeReason write "?" instead. U+00C9 has index 9 and gives "E".
    return (c == 'x' || c == 's' || c == 'T') ? 0 : c;
  }
  if (cp >= 0xE0 && cp <= 0xFF) {
    char c = lower[cp - 0xE0];
    return (c == '/' || c == 't') ? 0 : c;
  }
  return 0;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded, without the locale; bytes of non-ASCII text must match exactly.
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> HttpRequest::queryPairs() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    // Splitting comes before decoding, so an escaped "&" or "=" (%26, %3D) stays part of its name
    // or value.
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    // Empty pieces are skipped: "a=1&&b" gives ("a", "1") and ("b", "").
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c".
    auto eq = pair.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(formDecode(pair), std::string());
    else
      out.emplace_back(formDecode(pair.substr(0, eq)), formDecode(pair.substr(eq + 1)));
  }
  return out;
}

void HttpResponse::setHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers) {
    if (equalsIgnoreCase(k, name)) {
      // The entry keeps its place and the spelling of its name; only the value changes.
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string standardReason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string sanitizeReason(std::string_view text) {
  // Character by character: a byte that begins no valid sequence is one "?" of its own, and
  // never takes the characters after it along.
  std::string out;
  for (char32_t cp : format::Utf8ToU32(format::ComposedForm(text))) {
    // Each character adds at most one byte, so the byte count is also the character count.
    if (out.size() >= 200) break;
    if (cp == '\r' || cp == '\n' || cp == '\t') {
      // A run of breaks and tabs becomes one blank, and none at the start: "a\r\nb" gives "a b".
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else if (cp < 0x80) {
      if (cp >= 0x20 && cp != 0x7F) out += static_cast<char>(cp);
    } else {
      const char base = baseLetter(cp);
      out += base ? base : '?';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" is refused, while "%41" just fits and gives "A".
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // The digits are skipped, so decoded output is not decoded again: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

std::string formDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace apit8::rest
