// Salted PBKDF2-SHA256 hashes of the REST client accounts' passwords:
//   "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>"
#pragma once

#include <string>
#include <string_view>

namespace apit8::rest {

inline constexpr int kDefaultPasswordIterations = 60000;

// A new hash of the password with a fresh random salt.
std::string hashPassword(std::string_view password, int iterations = kDefaultPasswordIterations);

// True when the password matches the stored hash; false for a malformed hash. Constant-time
// comparison. Verified pairs are remembered in memory (as a digest, never the password), so a
// client that calls many times pays the key derivation once.
bool verifyPassword(std::string_view password, std::string_view storedHash);

// True when the pair was verified before (verifyPassword remembers it): no key derivation, the
// cost of one digest.
bool isVerifiedPair(std::string_view password, std::string_view storedHash);

// Derives a key as verifyPassword does for a hash of the default iterations, and answers false:
// the time of a refusal for a user name that has no account is the time of a wrong password.
bool refuseAfterDerivation(std::string_view password);

// True when the text has the form of a stored hash (what hashPassword writes), whatever password
// it is of; a password written where its hash goes is none.
bool isPasswordHash(std::string_view storedHash);

}  // namespace apit8::rest
