#include "platform/format/Base64.h"

#include <array>
#include <ios>

namespace apit8::format {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes whole groups of three bytes; returns how many bytes it took.
std::size_t encodeGroups(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  return i;
}

void encodeTail(std::string_view tail, std::string& out) {
  if (tail.empty()) return;
  const unsigned b0 = static_cast<unsigned char>(tail[0]);
  const unsigned b1 = tail.size() > 1 ? static_cast<unsigned char>(tail[1]) : 0;
  const unsigned v = (b0 << 16) | (b1 << 8);
  out += kAlphabet[(v >> 18) & 63];
  out += kAlphabet[(v >> 12) & 63];
  out += tail.size() > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out += '=';
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const std::size_t used = encodeGroups(bytes, out);
  encodeTail(bytes.substr(used), out);
  return out;
}

std::string Base64Encode(std::istream& in) {
  std::string out;
  std::string pending;  // bytes read but not yet encoded (fewer than three)
  std::array<char, 48 * 1024> buffer{};
  while (in) {
    in.read(buffer.data(), buffer.size());
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    pending.append(buffer.data(), got);
    const std::size_t used = encodeGroups(pending, out);
    pending.erase(0, used);
  }
  if (in.bad()) throw std::ios_base::failure("the stream cannot be read");
  encodeTail(pending, out);
  in.clear();  // at its end, ready to be positioned again
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::array<int, 4> group{};  // values; -1 for an "="
  std::size_t n = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    int v = 0;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=')
      v = -1;
    group[n++] = v;
    if (n < 4) continue;
    n = 0;
    // "=" may only fill the end of a group; one in the first two places ends the data.
    if (group[0] < 0 || group[1] < 0) break;
    const unsigned bits = (unsigned(group[0]) << 18) | (unsigned(group[1]) << 12) |
                          (unsigned(group[2] < 0 ? 0 : group[2]) << 6) | unsigned(group[3] < 0 ? 0 : group[3]);
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (group[2] < 0) break;
    out += static_cast<char>((bits >> 8) & 0xFF);
    if (group[3] < 0) break;
    out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

}  // namespace apit8::format
