// Field names compared without regard to the case of ASCII letters, as the engine looks up the
// columns of its records and the fields of its calculation record. Internal to the engine.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace apit8::grades::detail {

// Every byte as its upper-case ASCII letter, or as itself.
inline constexpr std::array<unsigned char, 256> kMaiusculas = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return t;
}();

// A hash of the name that ignores the case of ASCII letters; `ascii` tells whether every byte of
// it is ASCII.
inline std::uint32_t hashDoNome(std::string_view s, bool& ascii) {
  std::uint32_t h = 2166136261u;
  unsigned char alto = 0;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    alto |= u;
    h = (h ^ kMaiusculas[u]) * 16777619u;
  }
  ascii = alto < 0x80;
  return h;
}

inline bool mesmoNome(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (kMaiusculas[static_cast<unsigned char>(a[i])] != kMaiusculas[static_cast<unsigned char>(b[i])]) return false;
  return true;
}

}  // namespace apit8::grades::detail
