/*
 * Makes salted password hashes and checks passwords against them, remembering the pairs that
 * matched. hashPassword derives a key and writes it with its salt and iteration count as one text;
 * verifyPassword parses that text, derives again with the same salt and count, and compares the
 * keys. Before deriving, it looks for a digest of the pair in a set shared by the whole process
 * and guarded by one mutex. Failures of the cryptographic library are thrown, whereas a stored
 * text that does not parse simply gives false.
 */
#include "platform/rest/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>

#include <sstream>

namespace apit8::rest {

namespace {

std::string base64(const unsigned char* data, std::size_t n) {
  std::ostringstream out;
  Poco::Base64Encoder enc(out);
  // Line length 0 turns off line breaks, which would otherwise end up inside the stored text.
  enc.rdbuf()->setLineLength(0);
  enc.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  // Closing writes the last incomplete group and its padding, so it must come before the text is
  // taken.
  enc.close();
  return out.str();
}

bool unbase64(std::string_view text, std::string& out) {
  try {
    std::istringstream in{std::string(text)};
    Poco::Base64Decoder dec(in);
    std::ostringstream o;
    o << dec.rdbuf();
    out = o.str();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string derive(std::string_view password, const std::string& salt, int iterations) {
  // 32 bytes is one SHA-256 output; a longer key would make PBKDF2 run all its iterations again
  // for a second block.
  std::vector<unsigned char> key(32);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return std::string(key.begin(), key.end());
}

// The digest of a, a NUL and b. The algorithm is looked up once and each thread keeps its
// context: looking it up again for every call costs more than the digest itself.
std::string sha256(std::string_view a, std::string_view b) {
  // Fetched once for the life of the process and shared by all threads. If the fetch fails, the
  // pointer stays null and every call throws.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  struct Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
  };
  thread_local Context context;
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  const char nul = '\0';
  // The NUL keeps the two texts apart: without it, "ab" with "c" and "a" with "bc" would have the
  // same digest. The init call starts the context afresh, so nothing of an earlier digest, even a
  // failed one, carries over.
  if (md == nullptr || context.ctx == nullptr || EVP_DigestInit_ex(context.ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(context.ctx, a.data(), a.size()) != 1 || EVP_DigestUpdate(context.ctx, &nul, 1) != 1 ||
      EVP_DigestUpdate(context.ctx, b.data(), b.size()) != 1 || EVP_DigestFinal_ex(context.ctx, d, &n) != 1)
    throw std::runtime_error("SHA-256 failed");
  return std::string(reinterpret_cast<char*>(d), n);
}

// Guards gVerified. Digests and keys are computed outside it, so it is held only for set
// operations.
std::mutex gCacheMutex;
std::unordered_set<std::string> gVerified;  // digests of (stored hash, password) pairs that matched

}  // namespace

// The fresh salt makes two hashes of one password differ. The iteration count must be from 1 to
// 10,000,000, the range parseStored accepts.
std::string hashPassword(std::string_view password, int iterations) {
  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("no random bytes for the salt");
  std::string saltText(reinterpret_cast<char*>(salt), sizeof salt);
  std::string key = derive(password, saltText, iterations);
  // "$" is not in the base64 alphabet, so it separates the fields without escaping. The salt takes
  // 24 characters and the key 44.
  return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + base64(salt, sizeof salt) + "$" +
         base64(reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

namespace {

// pbkdf2-sha256$iterations$salt$hash
struct Stored {
  int iterations = 0;
  std::string salt, hash;
};

std::optional<Stored> parseStored(std::string_view storedHash) {
  std::vector<std::string_view> parts;
  std::string_view rest = storedHash;
  for (;;) {
    auto d = rest.find('$');
    parts.push_back(rest.substr(0, d));
    if (d == std::string_view::npos) break;
    rest.remove_prefix(d + 1);
  }
  // Exactly four fields: one more "$" at the end already makes a fifth, empty one and is refused.
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return std::nullopt;
  Stored s;
  try {
    s.iterations = std::stoi(std::string(parts[1]));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The upper limit bounds the time that one stored text can make a derivation take.
  if (s.iterations < 1 || s.iterations > 10'000'000) return std::nullopt;
  if (!unbase64(parts[2], s.salt) || !unbase64(parts[3], s.hash) || s.hash.empty()) return std::nullopt;
  return s;
}

}  // namespace

bool isPasswordHash(std::string_view storedHash) { return parseStored(storedHash).has_value(); }

bool isVerifiedPair(std::string_view password, std::string_view storedHash) {
  // The argument order must be the one verifyPassword uses, or no remembered pair would be found.
  // False means only "not remembered", not "wrong password".
  std::string digest = sha256(storedHash, password);
  std::lock_guard lock(gCacheMutex);
  return gVerified.count(digest) != 0;
}

bool refuseAfterDerivation(std::string_view password) {
  // A salt of the process's own, drawn once: the key derived from it is never compared.
  static const std::string salt = [] {
    unsigned char bytes[16];
    // If this throws, the static stays uninitialised and the next call draws again; threads
    // arriving together wait for a single draw.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the salt");
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
  }();
  const std::string key = derive(password, salt, kDefaultPasswordIterations);
  // The key is read, so that the derivation is never left out.
  volatile char first = key.empty() ? '\0' : key[0];
  (void)first;
  return false;
}

bool verifyPassword(std::string_view password, std::string_view storedHash) {
  std::string digest = sha256(storedHash, password);
  {
    // The lock ends with this block, so a slow derivation does not hold up other callers. Two
    // threads may then derive the same pair, which only costs time. A changed stored hash gives
    // another digest, so old entries do not match it.
    std::lock_guard lock(gCacheMutex);
    if (gVerified.count(digest)) return true;
  }
  std::optional<Stored> stored = parseStored(storedHash);
  if (!stored) return false;
  const std::string& salt = stored->salt;
  const std::string& expected = stored->hash;
  const int iterations = stored->iterations;
  std::string key = derive(password, salt, iterations);
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides.
  bool ok = key.size() == expected.size() && CRYPTO_memcmp(key.data(), expected.data(), key.size()) == 0;
  // Only matches are remembered; a wrong password pays for the derivation each time.
  if (ok) {
    std::lock_guard lock(gCacheMutex);
    // The set is emptied whole once it holds 10,001 entries. Forgotten pairs are just derived
    // again at their next check.
    if (gVerified.size() > 10000) gVerified.clear();
    gVerified.insert(digest);
  }
  return ok;
}

}  // namespace apit8::rest
