// A URL-shortening service on loopback that records every request it receives and answers
// what the test sets; over plain HTTP, or over HTTPS with the test PKI's certificate for
// 127.0.0.1 (clients trust TestCertificates::get().caFile), as the real service is reached.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Net/HTTPServer.h>

namespace apit8::testing {

class ShortenerFake {
 public:
  struct Request {
    std::string method, target, version, host, body;
  };
  struct Answer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
  };

  enum class Transport { Http, Https };

  explicit ShortenerFake(Transport transport = Transport::Http);
  ~ShortenerFake();

  std::string address() const;  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"
  void answer(Answer a);
  std::vector<Request> requests() const;

 private:
  class Handler;
  class Factory;
  Transport transport_;
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<Request> requests_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
};

}  // namespace apit8::testing
