// Field names compared without regard to the case of ASCII letters, as the engine looks up the
// columns of its records and the fields of its calculation record. Internal to the engine.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace apit8::grades::detail {

// Every byte as its upper-case ASCII letter, or as itself.
inline constexpr std::array<unsigned char, 256> kMaiusculas = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return t;
}();

inline std::uint64_t oitoBytes(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline std::uint64_t quatroBytes(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// A hash of the name that ignores the case of ASCII letters; `ascii` tells whether every byte of
// it is ASCII. The name is read in words of eight bytes (the last one ends at the name's end, so
// it may overlap the one before) with bit 0x20 of every byte cleared: the two cases of a letter
// agree there, and so do a few other pairs of bytes, which only costs a comparison more.
[[gnu::always_inline]] inline std::uint32_t hashDoNome(std::string_view s, bool& ascii) {
  constexpr std::uint64_t kSemCaixa = ~0x2020202020202020ull;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  std::uint64_t alto = 0;
  auto misturar = [&](std::uint64_t w) {
    alto |= w;
    h = (h ^ (w & kSemCaixa)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) misturar(oitoBytes(p + i));
    misturar(oitoBytes(p + n - 8));
  } else if (n >= 4) {
    misturar(quatroBytes(p) | quatroBytes(p + n - 4) << 32);
  } else if (n > 0) {
    misturar(std::uint64_t{static_cast<unsigned char>(p[0])} |
             std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
             std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
  }
  ascii = (alto & 0x8080808080808080ull) == 0;
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

inline bool mesmoNome(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (kMaiusculas[static_cast<unsigned char>(a[i])] != kMaiusculas[static_cast<unsigned char>(b[i])]) return false;
  return true;
}

}  // namespace apit8::grades::detail
