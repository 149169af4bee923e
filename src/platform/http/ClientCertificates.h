// Client certificates chosen by name: the PKCS#12 files of one folder (names ending ".p12" or
// ".pfx", in any letter case), all opened by one password, and the one whose certificate's subject
// common name a caller names.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace apit8::http {

// No file of the folder holds the certificate asked for, or the folder can't be read. The text
// names the folder and the name asked for, never the password.
class CertificateNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file whose certificate's subject CN equals `commonName` exactly; for an empty name, the
// first file in file-name order. Files the password does not open are passed over.
std::filesystem::path clientCertificateNamed(const std::filesystem::path& folder, const std::string& password,
                                             std::string_view commonName);

}  // namespace apit8::http
