// Codecs and digests of the server modules: Base64 of files, streams and texts, MD5 in lower-case
// hexadecimal, and the reversible encodings of texts, among them the one in which the school
// database stores its users' passwords (CriptoDecripto).
//
// Installation settings, deploy.ini section "Crypto" (no built-in values; an operation whose
// settings are missing or malformed raises ECryptoSettingsError):
//   UpperPlain, UpperCipher   the first pair of alphabets of CriptoDecripto (plain side, cipher
//                             side; the cipher side may be one character longer)
//   LowerPlain, LowerCipher   the second pair
//                             Alphabets are UTF-8 texts of distinct characters; write one between
//                             double quotes when it begins or ends with a blank.
//   RunningKey, RunningKeyAddend
//                             the 16-bit start value / multiplier and the addend of the running key
//                             of Criptografa and Descriptografa (0 to 65535, decimal)
//   Cripto2Key                the key text of Cripto2
// Each may be overridden by the environment (APIT8_CRYPTO_UPPERPLAIN and so on).
#pragma once

#include <istream>
#include <stdexcept>
#include <string>

namespace apit8 {

class ECryptoSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCrypto {
 public:
  // Never builds an object: raises "Para obter uma instância de TCrypto utilize TCrypto.Crypto!".
  TCrypto();
  static TCrypto& Crypto();

  // Base64 of the whole file, opened read-only; "" when no such file exists. A file that exists
  // but cannot be read raises std::system_error.
  std::string ConvertToBase64(const std::string& AFileName) const;
  // Base64 of the stream from its current position to its end (see format::Base64Encode).
  std::string ConvertToBase64(std::istream& AFileName) const;

  // Base64 of the text as 7-bit ASCII (every other character becomes "?"), and back; decoding
  // never fails (see format::Base64Decode) and turns every byte above 127 into "?".
  std::string EncodeString(const std::string& AValue) const;
  std::string DecoderString(const std::string& AValue) const;

  // MD5 as 32 lower-case hexadecimal digits: of the whole file (std::system_error when it cannot
  // be opened or read, a missing file included), of the text as 7-bit ASCII ("?" for every other
  // character). StringToMD5 and MD5ToString are the same operation.
  std::string Get_MD5(const std::string& fileName) const;
  std::string StringToMD5(const std::string& ATexto) const;
  std::string MD5ToString(const std::string& ATexto) const;

  // The stored form of a user's password; the same call encodes and decodes. Characters outside
  // the four alphabets are dropped; as many characters as the text has leading blanks are left
  // off at its end, and trailing blanks are never processed.
  std::string CriptoDecripto(const std::string& wStri) const;

  // A running-key cipher over the low byte of each character; every output character lies in
  // U+0000..U+00FF. Descriptografa undoes Criptografa for texts of such characters.
  std::string Criptografa(const std::string& yVar) const;
  std::string Descriptografa(const std::string& yVar) const;

  // Action "C": a random offset below ARange, then one byte per character of Src, all as
  // upper-case hexadecimal; action "D": the inverse. Any other action, an empty Src or a text
  // that cannot be deciphered gives "".
  std::string Cripto2(const std::string& Action, const std::string& Src, int ARange) const;

 private:
  struct Token {};
  explicit TCrypto(Token) {}
};

}  // namespace apit8
