// What the demo needs of the module's own codecs, from the shell:
//   apit8-demo crypto-section           a [Crypto] section of fresh alphabets and keys
//   apit8-demo stored-password FOLDER PASSWORD
//                                       the password as the school database stores it, with
//                                       the [Crypto] settings of FOLDER/deploy.ini
#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"
#include "shared/uCrypto.h"

namespace {

std::uint32_t randomBelow(std::uint32_t n) {
  // Rejection sampling, so that every value is equally likely.
  const std::uint32_t limit = UINT32_MAX - UINT32_MAX % n;
  for (;;) {
    std::uint32_t r = 0;
    if (getrandom(&r, sizeof r, 0) != sizeof r) throw std::runtime_error("no random bytes");
    if (r < limit) return r % n;
  }
}

// The letters and digits that passwords are made of stay on the plain side; the cipher side is a
// shuffle of Latin-1 letters, none of which is on the plain side, so the encoding undoes itself.
std::string cryptoSection() {
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string lower = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::u32string pool;
  for (char32_t c = 0xC0; c <= 0xFF; ++c)
    if (c != 0xD7 && c != 0xF7) pool += c;  // 62 letters: exactly enough for both sides
  for (std::size_t i = pool.size() - 1; i > 0; --i) std::swap(pool[i], pool[randomBelow(static_cast<std::uint32_t>(i + 1))]);
  const std::u32string upperCipher = pool.substr(0, upper.size());
  const std::u32string lowerCipher = pool.substr(upper.size(), lower.size());
  std::string key;
  for (int i = 0; i < 24; ++i) key += lower[randomBelow(static_cast<std::uint32_t>(lower.size()))];
  return "[Crypto]\nUpperPlain = " + upper + "\nUpperCipher = " + apit8::format::U32ToUtf8(upperCipher) +
         "\nLowerPlain = " + lower + "\nLowerCipher = " + apit8::format::U32ToUtf8(lowerCipher) +
         "\nRunningKey = " + std::to_string(randomBelow(65536)) +
         "\nRunningKeyAddend = " + std::to_string(randomBelow(65536)) + "\nCripto2Key = " + key + "\n";
}

int usage() {
  std::cerr << "usage: apit8-demo crypto-section\n"
               "       apit8-demo stored-password FOLDER PASSWORD\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 1 && args[0] == "crypto-section") {
      std::cout << cryptoSection();
      return 0;
    }
    if (args.size() == 3 && args[0] == "stored-password") {
      apit8::ext::setModuleFile(std::string(args[1]) + "/libapiT8.so");
      std::cout << apit8::TCrypto::Crypto().CriptoDecripto(args[2]) << "\n";
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "apit8-demo: " << e.what() << "\n";
    return 1;
  }
  return usage();
}
