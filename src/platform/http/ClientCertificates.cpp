/*
 * Picks a client certificate out of a folder by the common name in its subject. The folder is
 * listed and narrowed to PKCS#12 files by extension, the list is sorted, and each file is opened
 * in turn with the one password until a name fits. Files that don't open are skipped and counted,
 * and the count shows only in the error thrown when nothing fits.
 */
#include "platform/http/ClientCertificates.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace apit8::http {

namespace {

namespace fs = std::filesystem;

// The extension is compared with ASCII letters lowered, so "Shop.P12" passes as ".p12"; a file
// named just ".p12" has no extension and does not.
bool isPkcs12Name(const fs::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext == ".p12" || ext == ".pfx";
}

struct Pkcs12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

// The subject CN of the certificate in the file, as UTF-8; nothing when the file is no PKCS#12
// file, the password does not open it, or it holds no certificate with its key.
std::optional<std::string> commonNameOf(const fs::path& file, const std::string& password) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // d2i_PKCS12 moves the pointer it is given, so it gets this separate one.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &data, static_cast<long>(bytes.size())));
  if (!p12) {
    ERR_clear_error();
    return std::nullopt;
  }
  EVP_PKEY* k = nullptr;
  X509* c = nullptr;
  STACK_OF(X509)* cas = nullptr;
  const int opened = PKCS12_parse(p12.get(), password.c_str(), &k, &c, &cas);
  // Ownership is taken before the result is checked, so every return below frees whatever was
  // handed out.
  std::unique_ptr<EVP_PKEY, KeyFree> key(k);
  std::unique_ptr<X509, X509Free> cert(c);
  std::unique_ptr<STACK_OF(X509), StackFree> chain(cas);
  ERR_clear_error();
  if (opened != 1 || !key || !cert) return std::nullopt;

  X509_NAME* subject = X509_get_subject_name(cert.get());
  const int at = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  // Opened but without a CN: an empty name, not nullopt, so the caller does not count the file as
  // unopened.
  if (at < 0) return std::string();
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
  if (length < 0) {
    ERR_clear_error();
    return std::string();
  }
  std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

}  // namespace

fs::path clientCertificateNamed(const fs::path& folder, const std::string& password, std::string_view commonName) {
  if (folder.empty()) throw CertificateNotFound("no folder of client certificates is set");
  std::error_code ec;
  std::vector<fs::path> files;
  // An error while listing also ends the loop; ec tells it from the normal end afterwards.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Its own error code, so an entry that can't be examined is skipped without failing the whole
    // folder.
    std::error_code kind;
    if (it->is_regular_file(kind) && isPkcs12Name(it->path())) files.push_back(it->path());
  }
  if (ec) throw CertificateNotFound("the folder of client certificates " + folder.string() + " can't be read");
  // Directory order is unspecified; sorting makes the choice repeatable when several files fit.
  // Names compare as text, so "10.p12" comes before "9.p12".
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });

  int unopened = 0;
  for (const fs::path& file : files) {
    const std::optional<std::string> name = commonNameOf(file, password);
    if (!name) {
      ++unopened;
      continue;
    }
    // An empty commonName accepts the first file that opens; otherwise the match is exact, case
    // included.
    if (commonName.empty() || *name == commonName) return file;
  }
  std::string why = commonName.empty()
                        ? "there is no client certificate in " + folder.string()
                        : "no client certificate named '" + std::string(commonName) + "' is in " + folder.string();
  if (unopened > 0)
    why += " (" + std::to_string(unopened) + (unopened == 1 ? " file" : " files") +
           " could not be opened with the certificate password)";
  throw CertificateNotFound(why);
}

}  // namespace apit8::http
