// A bank (or any outside HTTPS service) on loopback for the tests: an HTTPS server on 127.0.0.1
// and a port of its own, with a certificate of the test PKI, that may require a client
// certificate. It records every request and answers each path from a script; a request to a path
// without a script gets 500 and is counted, so a test can assert that a service was not called.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Poco/Net/HTTPServer.h>

#include "support/TestCertificates.h"

namespace apit8::test {

enum class ServerCertificate {
  Trusted,    // localhost and 127.0.0.1, from the CA the client trusts
  WrongName,  // from that CA, for another host name only
  Untrusted,  // localhost and 127.0.0.1, from a CA the client does not know
};

enum class ClientAuth {
  None,      // no client certificate asked for
  Required,  // one from the trusted CA, or the handshake fails
};

struct FakeBankOptions {
  ServerCertificate certificate = ServerCertificate::Trusted;
  ClientAuth clientAuth = ClientAuth::None;
};

struct FakeAnswer {
  enum class Kind {
    Answer,  // status, content type and body
    Stall,   // answers nothing and holds the connection until the client goes or the fake stops
    Close,   // closes the connection without an answer
    Drip,    // sends the status and headers at once, then the body a byte every `dripEvery`
  };
  Kind kind = Kind::Answer;
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};  // more headers of the answer, in order
  std::chrono::milliseconds dripEvery{0};

  static FakeAnswer stall() { return {.kind = Kind::Stall}; }
  static FakeAnswer close() { return {.kind = Kind::Close}; }
  static FakeAnswer drip(std::string body, std::chrono::milliseconds every) {
    return {.kind = Kind::Drip, .body = std::move(body), .dripEvery = every};
  }
};

struct FakeRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::string path;                                          // without the query
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;                                          // the bytes as sent (after the chunked coding, if any)
  std::string clientCN;  // common name of the client certificate; "" when none was presented

  // The first header of that name, without regard to case; "" when absent.
  std::string header(std::string_view name) const;
};

class FakeBank {
 public:
  explicit FakeBank(FakeBankOptions options = {});
  ~FakeBank();
  FakeBank(const FakeBank&) = delete;
  FakeBank& operator=(const FakeBank&) = delete;

  std::string address() const;  // "https://127.0.0.1:<port>"
  std::uint16_t port() const;

  // The answers for requests to `path` (compared without the query), in turn; the last one
  // answers every later request. A new script replaces the old one.
  void script(const std::string& path, std::vector<FakeAnswer> answers);
  void script(const std::string& path, FakeAnswer answer) { script(path, std::vector<FakeAnswer>{answer}); }
  // Answers every request to `path` with what the responder makes of it, in place of a script.
  // It runs on the fake's threads, outside its lock.
  using Responder = std::function<FakeAnswer(const FakeRequest&)>;
  void respond(const std::string& path, Responder responder);

  std::vector<FakeRequest> requests() const;  // in order of arrival
  std::vector<FakeRequest> requests(const std::string& path) const;
  int unscripted() const;  // requests answered 500 because their path had no script
  int connections() const;  // TCP connections accepted so far

 private:
  class Handler;
  class Factory;
  struct Script {
    std::vector<FakeAnswer> answers;
    std::size_t next = 0;
  };
  FakeAnswer take(const FakeRequest& seen);
  void stallUntilGone(Poco::Net::StreamSocket& socket);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, Script> scripts_;
  std::map<std::string, Responder> responders_;
  std::vector<FakeRequest> requests_;
  int unscripted_ = 0;
  int active_ = 0;  // handlers running
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Poco::Net::HTTPServer> server_;
};

// The fields of an "application/x-www-form-urlencoded" body, decoded ("+" as a blank, "%XX" as
// that byte), in order.
std::vector<std::pair<std::string, std::string>> formFields(std::string_view body);

// A port on 127.0.0.1 that is bound but not listening while the object lives: a connection to it
// is refused at once.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address(std::string_view scheme = "https") const;  // "<scheme>://127.0.0.1:<port>"

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace apit8::test
