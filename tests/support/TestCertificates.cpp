#include "support/TestCertificates.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/FakeClock.h"

namespace fs = std::filesystem;

namespace apit8::test {

namespace {

void write(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Where libfaketime is installed, openssl runs a day back: the certificates hold from a day before
// they are made, so a host whose clock a test set back (FakeClock) still trusts them.
std::string dayBefore() {
  const fs::path library = FakeClock::library();
  return library.empty() ? std::string()
                         : "LD_PRELOAD='" + library.string() + "' FAKETIME=-1d FAKETIME_DISABLE_SHM=1 NO_FAKE_STAT=1 ";
}

void openssl(const fs::path& folder, const std::string& args) {
  const std::string command =
      "cd '" + folder.string() + "' && " + dayBefore() + "openssl " + args + " >>openssl.log 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl failed (see " + (folder / "openssl.log").string() + ")");
}

constexpr const char* kConfig = R"(
[req]
distinguished_name = dn
prompt = no
[dn]
CN = apiT8 test
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[localhost]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
[othername]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:mail.example.invalid
[client]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
)";

const char* kKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

void makeCa(const fs::path& folder, const std::string& name) {
  openssl(folder, std::string("req -x509 -new -config req.cnf -extensions ca ") + kKey + " -keyout " + name +
                      ".key -out " + name + ".pem -days 3 -subj '/CN=" + name + " test CA'");
}

void makeLeaf(const fs::path& folder, const std::string& name, const std::string& ca, const std::string& extensions,
              const std::string& cn, int serial) {
  openssl(folder, std::string("req -new -config req.cnf ") + kKey + " -keyout " + name + ".key -out " + name +
                      ".csr -subj '/CN=" + cn + "'");
  openssl(folder, "x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -set_serial " +
                      std::to_string(serial) + " -days 3 -extfile req.cnf -extensions " + extensions + " -out " + name +
                      ".pem");
}

std::string randomPassword() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 20; ++i) out += kHex[device() % 16];
  return out;
}

// One password for every client certificate of the process, as a folder of certificates that
// one password opens holds them.
const std::string& clientPassword() {
  static const std::string password = randomPassword();
  return password;
}

TestClientCertificate makeClient(const fs::path& folder, const std::string& name, const std::string& cn, int serial) {
  makeLeaf(folder, name, "trusted", "client", cn, serial);
  TestClientCertificate c;
  c.commonName = cn;
  c.certFile = folder / (name + ".pem");
  c.keyFile = folder / (name + ".key");
  c.pkcs12File = folder / (name + ".p12");
  c.pkcs12Password = clientPassword();
  // The password reaches openssl through a file, never through the command line.
  write(folder / (name + ".pass"), c.pkcs12Password + "\n");
  openssl(folder, "pkcs12 -export -in " + name + ".pem -inkey " + name + ".key -certfile trusted.pem -name '" + cn +
                      "' -passout file:" + name + ".pass -out " + name + ".p12");
  return c;
}

struct CertificateFolder {
  TestCertificates certs;
  CertificateFolder() {
    std::string templ = (fs::temp_directory_path() / "apit8-test-certs-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    const fs::path folder = templ;
    write(folder / "req.cnf", kConfig);
    makeCa(folder, "trusted");
    makeCa(folder, "stranger");
    makeLeaf(folder, "server", "trusted", "localhost", "localhost", 101);
    makeLeaf(folder, "othername", "trusted", "othername", "mail.example.invalid", 102);
    makeLeaf(folder, "strangeserver", "stranger", "localhost", "localhost", 103);
    certs.folder = folder;
    certs.caFile = folder / "trusted.pem";
    certs.serverCert = folder / "server.pem";
    certs.serverKey = folder / "server.key";
    certs.wrongNameCert = folder / "othername.pem";
    certs.wrongNameKey = folder / "othername.key";
    certs.strangerCert = folder / "strangeserver.pem";
    certs.strangerKey = folder / "strangeserver.key";
  }
  ~CertificateFolder() {
    std::error_code ec;
    fs::remove_all(certs.folder, ec);
  }
};

}  // namespace

const TestCertificates& TestCertificates::get() {
  static CertificateFolder folder;
  return folder.certs;
}

const TestClientCertificate& TestCertificates::clientA() {
  static const TestClientCertificate client = makeClient(get().folder, "clienta", "apiT8 client A", 104);
  return client;
}

const TestClientCertificate& TestCertificates::clientB() {
  static const TestClientCertificate client = makeClient(get().folder, "clientb", "apiT8 client B", 105);
  return client;
}

}  // namespace apit8::test
