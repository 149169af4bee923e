// Field names compared without regard to the case of ASCII letters, as the engine looks up the
// columns of its records and the fields of its calculation record. Internal to the engine.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace apit8::grades::detail {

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

// Two names of one length read as words of eight bytes at the same places, for the hash and the
// comparison alike: from the start, the last one ending at the names' end (so it may overlap the
// one before). Names of four to seven bytes are their first and their last four; shorter ones
// their first, middle and last byte, which are all of their bytes. `f(x, y)` is given each pair
// of words and ends the walk by answering false; the answer is false when it did.
template <class F>
[[gnu::always_inline]] inline bool porPalavras(std::string_view a, std::string_view b, F f) {
  const char* p = a.data();
  const char* q = b.data();
  const std::size_t n = a.size();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (!f(oitoBytes(p + i), oitoBytes(q + i))) return false;
    return f(oitoBytes(p + n - 8), oitoBytes(q + n - 8));
  }
  if (n >= 4) return f(quatroBytes(p) | quatroBytes(p + n - 4) << 32, quatroBytes(q) | quatroBytes(q + n - 4) << 32);
  if (n == 0) return true;
  auto curta = [n](const char* r) {
    return std::uint64_t{static_cast<unsigned char>(r[0])} | std::uint64_t{static_cast<unsigned char>(r[n / 2])} << 8 |
           std::uint64_t{static_cast<unsigned char>(r[n - 1])} << 16;
  };
  return f(curta(p), curta(q));
}

// A hash of the name that ignores the case of ASCII letters; `ascii` tells whether every byte of
// it is ASCII. Its words are mixed with bit 0x20 of every byte cleared: the two cases of a letter
// agree there, and so do a few other pairs of bytes, which only costs a comparison more.
[[gnu::always_inline]] inline std::uint32_t hashDoNome(std::string_view s, bool& ascii) {
  constexpr std::uint64_t kSemCaixa = ~0x2020202020202020ull;
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  std::uint64_t alto = 0;
  porPalavras(s, s, [&](std::uint64_t w, std::uint64_t) {
    alto |= w;
    h = (h ^ (w & kSemCaixa)) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    return true;
  });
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

inline bool mesmoNome(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         porPalavras(a, b, [](std::uint64_t x, std::uint64_t y) { return x == y || maiusculas8(x) == maiusculas8(y); });
}

}  // namespace apit8::grades::detail
