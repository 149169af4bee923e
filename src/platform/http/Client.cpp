#include "platform/http/Client.h"

#include "platform/http/CallWatch.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

namespace apit8::http {

// ---------------------------------------------------------------------------------------------
// Answers and errors

std::string Answer::header(std::string_view name) const {
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
             return lower(x) == lower(y);
           });
  };
  for (const Header& h : headers)
    if (same(h.name, name)) return h.value;
  return {};
}

namespace {

std::string where(const std::string& scheme, const std::string& host, std::uint16_t port) {
  if (host.empty()) return "(no address)";
  const bool ipv6 = host.find(':') != std::string::npos;
  return scheme + "://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string message(Error::Cause cause, const std::string& at, const std::string& what) {
  switch (cause) {
    case Error::Cause::BadRequest:
      return "cannot send to " + at + ": " + what;
    case Error::Cause::Refused:
      return "no connection to " + at + ": " + what;
    case Error::Cause::Timeout:
      return "time-out with " + at + ": " + what;
    case Error::Cause::Tls:
      return "TLS with " + at + " failed: " + what;
    case Error::Cause::BrokenAnswer:
      return "broken answer from " + at + ": " + what;
    case Error::Cause::Unavailable:
      return "not sent to " + at + ": " + what;
  }
  return at + ": " + what;
}

}  // namespace

Error::Error(Cause cause, std::string scheme, std::string host, std::uint16_t port, const std::string& what)
    : std::runtime_error(message(cause, where(scheme, host, port), what)),
      cause_(cause),
      scheme_(std::move(scheme)),
      host_(std::move(host)),
      port_(port) {}

// ---------------------------------------------------------------------------------------------
// Encodings

std::string percentEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {

std::string formComponent(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += formComponent(name);
    out += '=';
    out += formComponent(value);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Sending

namespace {

struct Target {
  std::string scheme, host;
  std::uint16_t port = 0;
  std::string pathAndQuery;
  bool tls = false;

  [[noreturn]] void fail(Error::Cause cause, const std::string& what) const {
    throw Error(cause, scheme, host, port, what);
  }
};

bool isTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c != 0 && isTokenChar(c); });
}

bool isFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// The address as the client uses it. The request target is taken from the text as written (its
// encoding untouched, the fragment left out), so a value encoded by the caller reaches the server
// byte for byte.
Target targetOf(const Request& request) {
  Target t;
  Poco::URI uri;
  try {
    uri = Poco::URI(request.url);
  } catch (const Poco::SyntaxException&) {
    t.fail(Error::Cause::BadRequest, "the address is no valid URL");
  }
  t.scheme = uri.getScheme();
  t.host = uri.getHost();
  t.port = uri.getPort();
  if (t.scheme != "http" && t.scheme != "https")
    t.fail(Error::Cause::BadRequest, "the address is no http or https address");
  if (t.host.empty()) t.fail(Error::Cause::BadRequest, "the address names no host");
  t.tls = t.scheme == "https";

  const std::string& url = request.url;
  std::string rest = url.substr(url.find("://") + 3);
  rest = rest.substr(std::min(rest.find_first_of("/?#"), rest.size()));
  rest = rest.substr(0, rest.find('#'));
  if (rest.empty() || rest.front() == '?') rest.insert(rest.begin(), '/');
  const bool plain = std::all_of(rest.begin(), rest.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
  });
  if (!plain) t.fail(Error::Cause::BadRequest, "the path or query holds a blank, a control character or non-ASCII");
  t.pathAndQuery = rest;

  if (!isToken(request.method)) t.fail(Error::Cause::BadRequest, "the method is no HTTP token");
  for (const Header& h : request.headers) {
    if (!isToken(h.name)) t.fail(Error::Cause::BadRequest, "a header name is no HTTP token");
    if (!isFieldValue(h.value))
      t.fail(Error::Cause::BadRequest, "the header " + h.name + " holds a line break or a control character");
  }
  return t;
}

std::string seconds(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

Poco::Timespan timespan(std::chrono::milliseconds ms) {
  return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(std::max<long long>(ms.count(), 1)) * 1000);
}

// The first OpenSSL error of this thread as text (and the queue cleared), or `fallback`.
std::string opensslError(const std::string& fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

std::optional<std::string> readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct Pkcs12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Bio memoryBio(const std::string& bytes) { return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()))); }

// Hands OpenSSL the password of an encrypted PEM key; never prompts on a terminal.
int pemPassword(char* buffer, int size, int, void* user) {
  const auto* password = static_cast<const std::string*>(user);
  if (!password || password->empty() || static_cast<int>(password->size()) > size) return 0;
  password->copy(buffer, password->size());
  return static_cast<int>(password->size());
}

// Loads the client certificate into the context: PEM (certificate, chain, and the key there or in
// keyFile) or PKCS#12. The texts name the file, never the password.
void useClientCertificate(SSL_CTX* ctx, const Options& options, const Target& t) {
  const std::string file = options.certificateFile.string();
  auto fail = [&](const std::string& why) {
    ERR_clear_error();
    t.fail(Error::Cause::Tls, "the client certificate " + file + " cannot be used: " + why);
  };
  const auto bytes = readBytes(options.certificateFile);
  if (!bytes) fail("the file cannot be read");

  Cert leaf;
  Key key;
  std::vector<Cert> chain;
  if (bytes->find("-----BEGIN") != std::string::npos) {
    Bio in = memoryBio(*bytes);
    leaf.reset(PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, nullptr));
    if (!leaf) fail(opensslError("no certificate in the file"));
    while (X509* more = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) chain.emplace_back(more);
    ERR_clear_error();  // the end of the file
    std::string keyBytes = *bytes;
    if (!options.keyFile.empty()) {
      const auto k = readBytes(options.keyFile);
      if (!k) fail("the key file " + options.keyFile.string() + " cannot be read");
      keyBytes = *k;
    }
    Bio keyIn = memoryBio(keyBytes);
    std::string password = options.certificatePassword;
    key.reset(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, pemPassword, &password));
    if (!key) fail(opensslError("no key, or the password does not open it"));
  } else {
    Bio in = memoryBio(*bytes);
    std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12_bio(in.get(), nullptr));
    if (!p12) fail(opensslError("neither PEM nor PKCS#12"));
    EVP_PKEY* k = nullptr;
    X509* c = nullptr;
    STACK_OF(X509)* cas = nullptr;
    if (PKCS12_parse(p12.get(), options.certificatePassword.c_str(), &k, &c, &cas) != 1)
      fail(opensslError("the password does not open it"));
    key.reset(k);
    leaf.reset(c);
    std::unique_ptr<STACK_OF(X509), StackFree> owned(cas);
    while (cas && sk_X509_num(cas) > 0) chain.emplace_back(sk_X509_shift(cas));
    if (!leaf || !key) fail("it holds no certificate with its key");
  }
  if (SSL_CTX_use_certificate(ctx, leaf.get()) != 1) fail(opensslError("the certificate is refused"));
  for (Cert& c : chain)
    if (SSL_CTX_add1_chain_cert(ctx, c.get()) != 1) fail(opensslError("a chain certificate is refused"));
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) fail(opensslError("the key is refused"));
  if (SSL_CTX_check_private_key(ctx) != 1) fail("the key does not belong to the certificate");
}

// Why OpenSSL refused the peer's certificate on this thread's last handshake (0: it did not).
thread_local long lastVerifyError = X509_V_OK;

// Notes the reason of a refusal for the error text; it passes OpenSSL's verdict on unchanged, so
// it can never waive an error.
int noteVerifyError(int ok, X509_STORE_CTX* store) {
  if (!ok && lastVerifyError == X509_V_OK) lastVerifyError = X509_STORE_CTX_get_error(store);
  return ok;
}

// One context per connection: the chain must lead to the authorities and the certificate must
// name the host. OpenSSL itself checks both during the handshake, so no road through the socket
// layer skips them.
Poco::Net::Context::Ptr clientContext(const Options& options, const Target& t) {
  static std::once_flag once;
  std::call_once(once, [] { Poco::Net::initializeSSL(); });
  Poco::Net::Context::Params params;
  params.caLocation = options.caFile.string();
  params.loadDefaultCAs = options.caFile.empty();
  params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
  params.verificationDepth = 9;
  params.cipherList = "DEFAULT";
  Poco::Net::Context::Ptr context;
  try {
    context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
  } catch (const Poco::Exception&) {
    ERR_clear_error();
    t.fail(Error::Cause::Tls, "the authorities file " + options.caFile.string() + " cannot be read");
  }
  context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
  context->enableExtendedCertificateVerification(false);  // OpenSSL checks the name, below
  SSL_CTX* ctx = context->sslContext();
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, noteVerifyError);
  X509_VERIFY_PARAM* verify = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  Poco::Net::IPAddress ip;
  const int named = Poco::Net::IPAddress::tryParse(t.host, ip)
                        ? X509_VERIFY_PARAM_set1_ip_asc(verify, t.host.c_str())
                        : X509_VERIFY_PARAM_set1_host(verify, t.host.c_str(), t.host.size());
  if (named != 1) t.fail(Error::Cause::Tls, "the host name cannot be set for verification");
  if (!options.certificateFile.empty()) useClientCertificate(ctx, options, t);
  return context;
}

// The sessions with their connect step opened, so that connecting, sending and reading fail
// each with their own cause. The request goes over the connection that step opened: a session
// that is not kept alive (or whose keep-alive time ran out) would close that connection when the
// request is sent and open another, so every call would open two; the request itself still asks
// the server to close the connection after its answer.
template <class Base>
class Session : public Base {
 public:
  using Base::Base;
  void open() {
    this->setKeepAlive(true);
    this->reconnect();
  }

 protected:
  bool mustReconnect() const override { return false; }
};

// Prepare: the call's own set-up (its TLS context, certificate, key and authorities), before the
// peer is reached; a failure there says nothing of the peer.
enum class Phase { Prepare, Connect, Send, Receive };

std::string readBody(std::istream& in, std::size_t cap, const Target& t) {
  std::string body;
  char buffer[16384];
  while (in) {
    in.read(buffer, sizeof buffer);
    body.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (body.size() > cap)
      t.fail(Error::Cause::BrokenAnswer, "the answer is larger than " + std::to_string(cap) + " bytes");
  }
  return body;
}

Answer exchange(Poco::Net::HTTPClientSession& session, Phase& phase, const Request& request, const Options& options,
                const Target& t) {
  Poco::Net::HTTPRequest out(request.method, t.pathAndQuery, Poco::Net::HTTPMessage::HTTP_1_1);
  for (const Header& h : request.headers) out.add(h.name, h.value);
  out.setKeepAlive(false);
  if (!request.body.empty() || (request.method != "GET" && request.method != "HEAD"))
    out.setContentLength(static_cast<std::streamsize>(request.body.size()));

  phase = Phase::Send;
  std::ostream& body = session.sendRequest(out);
  body.exceptions(std::ios::badbit);
  body.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
  body.flush();

  phase = Phase::Receive;
  Poco::Net::HTTPResponse in;
  std::istream& stream = session.receiveResponse(in);
  stream.exceptions(std::ios::badbit);
  const bool chunked = in.getChunkedTransferEncoding();
  const bool sized = !chunked && in.hasContentLength();
  if (sized && in.getContentLength64() > static_cast<Poco::Int64>(options.maxAnswerBytes))
    t.fail(Error::Cause::BrokenAnswer,
           "the answer is larger than " + std::to_string(options.maxAnswerBytes) + " bytes");

  Answer answer;
  answer.status = static_cast<int>(in.getStatus());
  answer.reason = in.getReason();
  for (const auto& [name, value] : in) answer.headers.push_back({name, value});
  answer.body = readBody(stream, options.maxAnswerBytes, t);
  if (sized && static_cast<Poco::Int64>(answer.body.size()) < in.getContentLength64())
    t.fail(Error::Cause::BrokenAnswer, "the answer broke off after " + std::to_string(answer.body.size()) + " of " +
                                           std::to_string(in.getContentLength64()) + " bytes");
  return answer;
}

Answer sendIn(const Target& t, const Request& request, const Options& options, Phase& phase) {
  lastVerifyError = X509_V_OK;
  // The whole call, from the connection to the answer's last byte, within callTimeout; each
  // step within its own time-out as well.
  using Clock = CallWatch::Clock;
  const Clock::time_point deadline =
      Clock::now() + (options.callTimeout.count() > 0 ? options.callTimeout : Options{}.callTimeout);
  auto left = [&](std::chrono::milliseconds most) {
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(std::chrono::milliseconds(1), std::min(most, rest));
  };
  std::optional<CallWatch::Armed> watched;
  auto wholeCallOver = [&] {
    if (phase == Phase::Connect)
      t.fail(Error::Cause::Timeout, "no connection within the call's " + seconds(options.callTimeout));
    if (phase == Phase::Send)
      t.fail(Error::Cause::Timeout, "the request was not taken within the call's " + seconds(options.callTimeout));
    t.fail(Error::Cause::Timeout, "no whole answer within the call's " + seconds(options.callTimeout));
  };
  // Each failure as the call saw it; the outer catch tells a call that its deadline cut off.
  auto reach = [&]() -> Answer {
    try {
      std::unique_ptr<Poco::Net::HTTPClientSession> session;
      if (t.tls) {
        Poco::Net::Context::Ptr context = clientContext(options, t);
        phase = Phase::Connect;
        // A TLS socket waits up to its time-out twice for one read (in recv, then in poll), so it
        // gets half of the time. The handshake follows the TCP connect, under the connect time-out.
        auto s = std::make_unique<Session<Poco::Net::HTTPSClientSession>>(t.host, t.port, context);
        const std::chrono::milliseconds connect = left(options.connectTimeout);
        s->setTimeout(timespan(connect), timespan(connect / 2), timespan(connect / 2));
        Poco::Net::SecureStreamSocket secure(s->socket());
        secure.setLazyHandshake(true);
        s->open();
        watched.emplace(static_cast<int>(s->socket().impl()->sockfd()), deadline);
        // A blocking socket that timed out may leave the handshake unfinished instead of failing it.
        if (secure.completeHandshake() != 1) throw Poco::TimeoutException("handshake");
        const Poco::Timespan read = timespan(options.readTimeout / 2);
        s->setTimeout(timespan(options.connectTimeout), read, read);
        s->socket().setReceiveTimeout(read);
        s->socket().setSendTimeout(read);
        session = std::move(s);
      } else {
        phase = Phase::Connect;
        auto s = std::make_unique<Session<Poco::Net::HTTPClientSession>>(t.host, t.port);
        s->setTimeout(timespan(left(options.connectTimeout)), timespan(options.readTimeout),
                      timespan(options.readTimeout));
        s->open();
        watched.emplace(static_cast<int>(s->socket().impl()->sockfd()), deadline);
        session = std::move(s);
      }
      return exchange(*session, phase, request, options, t);
    } catch (const Poco::TimeoutException&) {
      if (phase == Phase::Connect)
        t.fail(Error::Cause::Timeout, "no connection within " + seconds(options.connectTimeout));
      if (phase == Phase::Send)
        t.fail(Error::Cause::Timeout, "the request was not taken within " + seconds(options.readTimeout));
      t.fail(Error::Cause::Timeout, "no answer within " + seconds(options.readTimeout));
    } catch (const Poco::Net::SSLException& e) {
      ERR_clear_error();
      std::string why = e.message().empty() ? e.displayText() : e.message();
      if (lastVerifyError != X509_V_OK)
        why = std::string("the server's certificate is refused: ") + X509_verify_cert_error_string(lastVerifyError);
      t.fail(Error::Cause::Tls, why);
    } catch (const Poco::Net::NoMessageException&) {
      t.fail(Error::Cause::BrokenAnswer, "the connection closed without an answer");
    } catch (const Poco::Net::MessageException&) {
      t.fail(Error::Cause::BrokenAnswer, "the answer is no HTTP answer");
    } catch (const Poco::Net::ConnectionRefusedException&) {
      t.fail(Error::Cause::Refused, "connection refused");
    } catch (const Poco::Net::DNSException&) {
      t.fail(Error::Cause::Refused, "the host name is not known");
    } catch (const Poco::Exception& e) {
      if (phase == Phase::Prepare) t.fail(Error::Cause::Tls, e.displayText());
      if (phase == Phase::Connect) t.fail(Error::Cause::Refused, e.displayText());
      t.fail(Error::Cause::BrokenAnswer, "the connection broke: " + e.displayText());
    } catch (const std::ios_base::failure&) {
      t.fail(Error::Cause::BrokenAnswer, "the connection broke");
    }
  };
  try {
    Answer answer = reach();
    // A peer cut off at the deadline may look as if it had ended its answer.
    if (watched && watched->fired()) wholeCallOver();
    return answer;
  } catch (const Error&) {
    // Whatever the cut looked like (a time-out, a closed or broken connection, TLS), it was the deadline.
    if (watched && watched->fired()) wholeCallOver();
    throw;
  }
}

}  // namespace

std::chrono::milliseconds callTimeoutOf(std::chrono::milliseconds connect, std::chrono::milliseconds read,
                                        long long seconds) {
  if (seconds > 0) return std::chrono::seconds(seconds);
  return connect + read + std::chrono::seconds(20);
}

Answer send(const Request& request, const Options& options) {
  const Target t = targetOf(request);
  std::optional<peer::Place> place;
  try {
    // A call waits for a place while the peer answers the calls that hold them, up to its own
    // connect time-out.
    peer::Limits limits = options.peers;
    if (limits.answeringWait.count() == 0) limits.answeringWait = options.connectTimeout;
    place.emplace(peer::nameOf(t.scheme, t.host, t.port), limits);
  } catch (const peer::Unavailable& e) {
    t.fail(Error::Cause::Unavailable, e.what());
  }
  Phase phase = Phase::Prepare;
  try {
    Answer answer = sendIn(t, request, options, phase);
    place->answered();
    return answer;
  } catch (Error& e) {
    if (phase == Phase::Receive) e.setRequestSent();
    // A fault of the call's own set-up is no news of the peer: its state stays as it was.
    if (phase == Phase::Prepare) throw;
    // A peer that sent a broken answer or a certificate it refuses did answer.
    if (e.cause() == Error::Cause::Timeout || e.cause() == Error::Cause::Refused)
      place->noAnswer();
    else
      place->answered();
    throw;
  }
}

std::optional<Error> refusedNow(const std::string& url, const Options& options) {
  Target t;
  try {
    t = targetOf({.method = "GET", .url = url});
  } catch (const Error&) {
    return std::nullopt;
  }
  const std::optional<std::string> why = peer::refusalNow(peer::nameOf(t.scheme, t.host, t.port), options.peers);
  if (!why) return std::nullopt;
  return Error(Error::Cause::Unavailable, t.scheme, t.host, t.port, *why);
}

}  // namespace apit8::http
