/*
 * Decides what text a row stores for a key and inserts that row, leaving it to the table's primary
 * key to settle who came first. A duplicate-key error is handed back as a value, since it is an
 * expected outcome, while other engine errors are thrown on. Keys that do not fit as written go
 * through the SHA-256 digest below.
 */
#include "platform/db/detail/KeyRow.h"

#include <openssl/evp.h>

#include "platform/db/KeyDigest.h"
#include "platform/db/Query.h"
#include "platform/format/Encoding.h"

namespace apit8::db::detail {

namespace {

constexpr std::size_t kMaxKeyLength = 100;

// The limit counts code points, not bytes: 100 times U+00E9 is 200 bytes of UTF-8 and is still
// kept as written.
bool keptAsWritten(const std::string& key) {
  const std::u32string text = format::Utf8ToU32(key);
  if (text.size() > kMaxKeyLength || !format::IsValidUtf8(key)) return false;
  for (char32_t cp : text)
    if (!((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF))) return false;
  return true;
}

}  // namespace

std::string rowKey(const std::string& key, std::string_view noun) {
  if (key.empty()) throw EDatabaseError("A " + std::string(noun) + "'s key is empty");
  if (keptAsWritten(key)) return key;
  return "#" + keyDigest(key);
}

std::optional<EDatabaseEngineError> insertKeyRow(Connection& connection, const std::string& key,
                                                 const std::string& owner, const std::string& component) {
  Query insert(component, &connection,
               "insert into apit8_reserva (chave, dono, criada) values (:chave, :dono, current_timestamp)",
               {{"chave", ParamType::String}, {"dono", ParamType::String}});
  try {
    insert.execSQL({{"chave", key}, {"dono", owner}});
  } catch (const EDatabaseEngineError& e) {
    if (isDuplicateKey(e)) return e;
    throw;
  }
  return std::nullopt;
}

}  // namespace apit8::db::detail

namespace apit8::db {

std::string keyDigest(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw EDatabaseError("SHA-256 is not available for a key's digest");
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0xAF gives "af". SHA-256's 32 bytes make 64 characters, 65 with the
    // "#" of rowKey.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace apit8::db
