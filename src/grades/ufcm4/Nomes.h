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

// Eight bytes with their ASCII letters a to z made upper case, the other bytes as they are.
inline std::uint64_t maiusculas8(std::uint64_t w) {
  constexpr std::uint64_t k7F = 0x7F7F7F7F7F7F7F7Full;
  constexpr std::uint64_t k80 = 0x8080808080808080ull;
  const std::uint64_t baixo = w & k7F;
  const std::uint64_t desdeA = baixo + 0x1F1F1F1F1F1F1F1Full;   // bit 7 set from 'a' on
  const std::uint64_t depoisZ = baixo + 0x0505050505050505ull;  // bit 7 set after 'z'
  const std::uint64_t minuscula = desdeA & ~depoisZ & ~w & k80;
  return w ^ (minuscula >> 2);
}

inline bool mesmosBytes(std::uint64_t a, std::uint64_t b) { return a == b || maiusculas8(a) == maiusculas8(b); }

inline bool mesmoNome(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (!mesmosBytes(oitoBytes(p + i), oitoBytes(q + i))) return false;
    return mesmosBytes(oitoBytes(p + n - 8), oitoBytes(q + n - 8));
  }
  if (n >= 4)
    return mesmosBytes(quatroBytes(p) | quatroBytes(p + n - 4) << 32, quatroBytes(q) | quatroBytes(q + n - 4) << 32);
  for (std::size_t i = 0; i < n; ++i)
    if (kMaiusculas[static_cast<unsigned char>(p[i])] != kMaiusculas[static_cast<unsigned char>(q[i])]) return false;
  return true;
}

}  // namespace apit8::grades::detail
