#include "support/FakeBank.h"

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <openssl/ssl.h>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/X509Certificate.h>
#include <Poco/StreamCopier.h>

namespace apit8::test {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Poco::Net::Context::Ptr serverContext(const FakeBankOptions& options) {
  const TestCertificates& certs = TestCertificates::get();
  Poco::Net::Context::Params params;
  switch (options.certificate) {
    case ServerCertificate::Trusted:
      params.certificateFile = certs.serverCert.string();
      params.privateKeyFile = certs.serverKey.string();
      break;
    case ServerCertificate::WrongName:
      params.certificateFile = certs.wrongNameCert.string();
      params.privateKeyFile = certs.wrongNameKey.string();
      break;
    case ServerCertificate::Untrusted:
      params.certificateFile = certs.strangerCert.string();
      params.privateKeyFile = certs.strangerKey.string();
      break;
  }
  params.caLocation = certs.caFile.string();
  params.loadDefaultCAs = false;
  params.verificationMode =
      options.clientAuth == ClientAuth::Required ? Poco::Net::Context::VERIFY_STRICT : Poco::Net::Context::VERIFY_NONE;
  Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
  // The client's certificate is checked by OpenSSL against the test CA only; its names are not
  // compared with the client's address.
  context->enableExtendedCertificateVerification(false);
  SSL_CTX* ctx = context->sslContext();
  if (options.clientAuth == ClientAuth::Required) {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_client_CA_list(ctx, SSL_load_client_CA_file(certs.caFile.c_str()));
  } else {
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  return context;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (sameName(n, name)) return v;
  return {};
}

std::vector<std::pair<std::string, std::string>> formFields(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  while (start <= body.size() && !body.empty()) {
    const std::size_t amp = body.find('&', start);
    const std::string_view pair =
        body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos)
      fields.emplace_back(formDecode(pair), "");
    else
      fields.emplace_back(formDecode(pair.substr(0, eq)), formDecode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return fields;
}

// ---------------------------------------------------------------------------------------------
// The server

class FakeBank::Handler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Handler(FakeBank& fake) : fake_(fake) {}

  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
    {
      std::lock_guard lock(fake_.mutex_);
      ++fake_.active_;
    }
    try {
      serve(request, response);
    } catch (const Poco::Exception&) {
      // The client went away while it was answered.
    } catch (const std::exception&) {
      // The same, seen through the standard streams.
    }
    std::lock_guard lock(fake_.mutex_);
    --fake_.active_;
    fake_.idle_.notify_all();
  }

 private:
  void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    auto& socket = dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
    FakeRequest seen;
    seen.method = request.getMethod();
    seen.target = request.getURI();
    seen.path = seen.target.substr(0, seen.target.find('?'));
    for (const auto& [name, value] : request) seen.headers.emplace_back(name, value);
    Poco::StreamCopier::copyToString(request.stream(), seen.body);
    Poco::Net::SecureStreamSocket secure(socket);
    if (secure.havePeerCertificate()) seen.clientCN = secure.peerCertificate().commonName();

    const FakeAnswer answer = fake_.take(seen);
    switch (answer.kind) {
      case FakeAnswer::Kind::Stall: fake_.stallUntilGone(socket); return;
      case FakeAnswer::Kind::Close: socket.shutdown(); return;
      case FakeAnswer::Kind::Drip: drip(answer, response); return;
      case FakeAnswer::Kind::Answer: break;
    }
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.status));
    response.setContentType(answer.contentType);
    for (const auto& [name, value] : answer.headers) response.add(name, value);
    response.setKeepAlive(false);
    response.sendBuffer(answer.body.data(), answer.body.size());
  }

  // A byte at a time, until the body is sent, the client goes or the fake stops.
  void drip(const FakeAnswer& answer, Poco::Net::HTTPServerResponse& response) {
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.status));
    response.setContentType(answer.contentType);
    for (const auto& [name, value] : answer.headers) response.add(name, value);
    response.setKeepAlive(false);
    response.setContentLength(static_cast<std::streamsize>(answer.body.size()));
    std::ostream& out = response.send();
    out.flush();
    for (char c : answer.body) {
      for (auto until = std::chrono::steady_clock::now() + answer.dripEvery; std::chrono::steady_clock::now() < until;) {
        if (fake_.stopping_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      out.put(c);
      out.flush();
      if (!out) return;
    }
  }

  FakeBank& fake_;
};

class FakeBank::Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(FakeBank& fake) : fake_(fake) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Handler(fake_);
  }

 private:
  FakeBank& fake_;
};

FakeBank::FakeBank(FakeBankOptions options) {
  Poco::Net::initializeSSL();
  Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, serverContext(options));
  auto* params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(8);
  params->setKeepAlive(false);
  params->setTimeout(Poco::Timespan(10, 0));
  server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), socket, params);
  server_->start();
}

FakeBank::~FakeBank() {
  stopping_ = true;
  server_->stopAll(true);
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return active_ == 0; });
  lock.unlock();
  server_.reset();
  Poco::Net::uninitializeSSL();
}

std::string FakeBank::address() const { return "https://127.0.0.1:" + std::to_string(port()); }

std::uint16_t FakeBank::port() const { return server_->port(); }

int FakeBank::connections() const { return server_->totalConnections(); }

void FakeBank::script(const std::string& path, std::vector<FakeAnswer> answers) {
  std::lock_guard lock(mutex_);
  scripts_[path] = Script{std::move(answers), 0};
}

void FakeBank::respond(const std::string& path, Responder responder) {
  std::lock_guard lock(mutex_);
  responders_[path] = std::move(responder);
}

FakeAnswer FakeBank::take(const FakeRequest& seen) {
  std::unique_lock lock(mutex_);
  requests_.push_back(seen);
  if (const auto r = responders_.find(seen.path); r != responders_.end()) {
    const Responder responder = r->second;
    lock.unlock();
    return responder(seen);
  }
  auto it = scripts_.find(seen.path);
  if (it == scripts_.end() || it->second.answers.empty()) {
    ++unscripted_;
    return {.status = 500, .body = "no answer scripted for " + seen.path};
  }
  Script& s = it->second;
  const FakeAnswer& a = s.answers[std::min(s.next, s.answers.size() - 1)];
  if (s.next < s.answers.size()) ++s.next;
  return a;
}

// Holds the connection, reading and dropping whatever comes, until the client closes it, the
// fake stops, or a minute has passed.
void FakeBank::stallUntilGone(Poco::Net::StreamSocket& socket) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    try {
      if (!socket.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ | Poco::Net::Socket::SELECT_ERROR))
        continue;
      char chunk[512];
      if (socket.receiveBytes(chunk, sizeof chunk) == 0) return;
    } catch (const Poco::Exception&) {
      return;  // reset or closed under us
    }
  }
}

std::vector<FakeRequest> FakeBank::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeRequest> FakeBank::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<FakeRequest> out;
  for (const FakeRequest& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

int FakeBank::unscripted() const {
  std::lock_guard lock(mutex_);
  return unscripted_;
}

// ---------------------------------------------------------------------------------------------
// A closed port

ClosedPort::ClosedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t length = sizeof a;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    ::close(fd_);
    throw std::runtime_error("bind failed");
  }
  port_ = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::address(std::string_view scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace apit8::test
