// A loopback SMTP server for the mail tests: plain, STARTTLS or implicit TLS, with a certificate
// from the CA that the tests make (TestCertificates). It records every message it accepts and
// every line the client sent, and whether that line came over TLS, so a test can prove what went
// over a plain socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "support/TestCertificates.h"

namespace apit8::test {

enum class ServerTls { None, StartTls, Implicit };
enum class Silence { Never, FromStart, AfterStartTls, AfterData };

struct SmtpServerOptions {
  ServerTls tls = ServerTls::StartTls;
  std::filesystem::path certFile;  // default: TestCertificates::serverCert
  std::filesystem::path keyFile;
  std::vector<std::string> authMechanisms{"PLAIN", "LOGIN"};
  std::string user;      // the one account that logs in; empty: no account
  std::string password;
  bool requireAuth = false;  // MAIL FROM needs a login first
  std::set<std::string> refusedRecipients;
  bool refuseMessages = false;  // every message is refused after its data
  bool hangUpInsideEhloReply = false;  // the first line of a multi-line reply, then the socket closes
  Silence silence = Silence::Never;
  std::string bindAddress = "127.0.0.1";
};

struct ClientLine {
  std::string text;
  bool overTls = false;
};

struct ReceivedMail {
  std::string from;
  std::vector<std::string> recipients;
  std::string data;  // as received, dots unstuffed, CR LF line ends
  bool overTls = false;
  bool authenticated = false;
};

class SmtpTestServer {
 public:
  explicit SmtpTestServer(SmtpServerOptions options = {});
  ~SmtpTestServer();
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<ReceivedMail> mails() const;
  std::vector<ClientLine> transcript() const;  // commands and login lines, not message data
  int connections() const { return connections_; }
  // True when any byte the server received on a plain socket contains `needle`.
  bool plainBytesContain(const std::string& needle) const;

 private:
  void run();
  void serve(Poco::Net::StreamSocket socket);

  SmtpServerOptions options_;
  Poco::Net::ServerSocket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<ReceivedMail> mails_;
  std::vector<ClientLine> transcript_;
  std::string plainBytes_;
};

// A MIME entity as a reader sees it: headers with encoded words decoded, the body decoded from
// its transfer encoding, and the parts of a multipart body.
struct MimePart {
  std::map<std::string, std::string> headers;  // names lower-case
  std::string contentType;                      // "type/subtype" lower-case, no parameters
  std::string body;
  std::vector<MimePart> parts;

  std::string header(const std::string& name) const;
  std::string parameter(const std::string& headerName, const std::string& parameter) const;
  // Every leaf part, depth first.
  std::vector<const MimePart*> leaves() const;
};

MimePart parseMime(const std::string& raw);

// Bytes of a file and a file made of bytes.
std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace apit8::test
