// A test PKI made with the openssl command in a private folder, once per test process: a CA the
// client is told to trust, server certificates from it (one for localhost and 127.0.0.1, one for
// another name only), a server certificate from a CA nobody trusts, and, when first asked for, two
// client certificates from the trusted CA with different common names, each as PEM and as
// PKCS#12. No key is ever committed; the folder goes when the process ends.
#pragma once

#include <filesystem>
#include <string>

namespace apit8::test {

struct TestClientCertificate {
  std::string commonName;
  std::filesystem::path certFile;    // PEM certificate
  std::filesystem::path keyFile;     // PEM key, not encrypted
  std::filesystem::path pkcs12File;  // certificate, key and the CA, opened by `pkcs12Password`
  std::string pkcs12Password;        // random for each test process, the same for both clients
};

struct TestCertificates {
  std::filesystem::path folder;
  std::filesystem::path caFile;      // the CA the client is told to trust
  std::filesystem::path serverCert;  // "localhost" and 127.0.0.1, signed by that CA
  std::filesystem::path serverKey;
  std::filesystem::path wrongNameCert;  // signed by that CA for another host name only
  std::filesystem::path wrongNameKey;
  std::filesystem::path strangerCert;  // "localhost" and 127.0.0.1, signed by a CA the client does not know
  std::filesystem::path strangerKey;
  static const TestCertificates& get();
  // Two client certificates from the trusted CA, made on first use: CN "apiT8 client A" and
  // CN "apiT8 client B".
  static const TestClientCertificate& clientA();
  static const TestClientCertificate& clientB();
};

}  // namespace apit8::test
