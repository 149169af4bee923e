/*
 * Runs a small HTTP or HTTPS server on loopback, inside the test's own process. For each request
 * the server asks the factory for a handler; the handler records what arrived in the fake and then
 * replies with the answer set last. Server threads and the test's thread share the request list
 * and the answer, so both are touched under one mutex.
 */
#include "ShortenerFake.h"

#include <sstream>
#include <thread>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include "support/TestCertificates.h"

namespace apit8::testing {

class ShortenerFake::Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(ShortenerFake& fake) : fake_(fake) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    Request seen{request.getMethod(), request.getURI(), request.getVersion(), request.getHost(), {}};
    std::ostringstream body;
    Poco::StreamCopier::copyStream(request.stream(), body);
    seen.body = body.str();
    Answer a;
    {
      // Recording and copying the answer happen under one lock, which ends before the delay: a
      // slow answer does not keep the test from calling requests() or answer() meanwhile.
      std::lock_guard lock(fake_.mutex_);
      fake_.requests_.push_back(seen);
      a = fake_.answer_;
    }
    if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
    response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(a.status));
    response.setContentType("text/plain");
    response.sendBuffer(a.body.data(), a.body.size());
  }

 private:
  ShortenerFake& fake_;
};

class ShortenerFake::Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(ShortenerFake& fake) : fake_(fake) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    // The server deletes the handler once the request is done.
    return new Handler(fake_);
  }

 private:
  ShortenerFake& fake_;
};

namespace {

Poco::Net::ServerSocket listener(ShortenerFake::Transport transport) {
  // Port 0 lets the system pick a free port; address() asks the running server which one it got.
  const Poco::Net::SocketAddress loopback("127.0.0.1", 0);
  if (transport == ShortenerFake::Transport::Http) return Poco::Net::ServerSocket(loopback);
  Poco::Net::initializeSSL();
  const test::TestCertificates& certs = test::TestCertificates::get();
  Poco::Net::Context::Params params;
  params.certificateFile = certs.serverCert.string();
  params.privateKeyFile = certs.serverKey.string();
  params.loadDefaultCAs = false;
  params.verificationMode = Poco::Net::Context::VERIFY_NONE;
  Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
  // Returned as a plain ServerSocket, yet still TLS: Poco sockets are handles on a shared
  // implementation, and the copy keeps the secure one.
  return Poco::Net::SecureServerSocket(loopback, 64, context);
}

}  // namespace

ShortenerFake::ShortenerFake(Transport transport) : transport_(transport) {
  Poco::Net::ServerSocket socket = listener(transport);
  auto* params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(4);
  // The server takes ownership of the factory and the parameters, so neither is deleted here.
  server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), socket, params);
  server_->start();
}

ShortenerFake::~ShortenerFake() { server_->stopAll(true); }

std::string ShortenerFake::address() const {
  return std::string(transport_ == Transport::Https ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(server_->port());
}

void ShortenerFake::answer(Answer a) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(a);
}

std::vector<ShortenerFake::Request> ShortenerFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace apit8::testing
