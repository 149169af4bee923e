// A URL-shortening service on loopback that records every request it receives and answers
// what the test sets.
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

  ShortenerFake();
  ~ShortenerFake();

  std::string address() const;  // "http://127.0.0.1:<port>"
  void answer(Answer a);
  std::vector<Request> requests() const;

 private:
  class Handler;
  class Factory;
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<Request> requests_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
};

}  // namespace apit8::testing
