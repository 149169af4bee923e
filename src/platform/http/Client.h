// Outgoing HTTP and HTTPS: one request over one connection, one answer. TLS always verifies the
// peer's chain (against the given authorities, else the system's) and that its certificate names
// the host of the address; every call has a connect and a read time-out, and a deadline for the
// whole call. Each address (scheme,
// host and port) is a peer (platform/peer): its calls at once are bounded, and while it is known
// dead its calls fail at once, before anything is sent. A failure is one error type that names
// scheme, host, port and cause, never a header value, the path or the query.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/peer/Peer.h"

namespace apit8::http {

struct Header {
  std::string name{};
  std::string value{};
};
using Headers = std::vector<Header>;

struct Request {
  std::string method = "GET";
  std::string url{};  // "http://" or "https://" address; path and query already encoded
  Headers headers{};  // sent in this order; the client adds Host, Content-Length and Connection
  std::string body{};
};

struct Options {
  std::filesystem::path caFile{};                   // PEM authorities the peer must lead to; empty: the system's
  std::chrono::milliseconds connectTimeout{10000};  // TCP connect, and the TLS handshake
  std::chrono::milliseconds readTimeout{30000};     // longest silence while sending or reading
  // The whole call: connection, TLS, request and answer together. Past it the call ends as one
  // left without an answer (Timeout; requestSent once the request was written), however the
  // peer drips its bytes.
  std::chrono::milliseconds callTimeout{60000};
  // A client certificate, presented when the server asks for one: a PEM file (certificate and
  // chain, the key beside them or in keyFile) or a PKCS#12 file. The password opens the key or the
  // PKCS#12 file; it never appears in an error text.
  std::filesystem::path certificateFile{};
  std::filesystem::path keyFile{};
  std::string certificatePassword{};
  std::size_t maxAnswerBytes = std::size_t{4} << 20;  // a longer answer body is a broken answer
  peer::Limits peers{};                               // the bound and dead state of the address
};

// A call's whole deadline as a deployment sets it: `seconds` when above 0, else the connect and
// read time-outs and 20 s more.
std::chrono::milliseconds callTimeoutOf(std::chrono::milliseconds connect, std::chrono::milliseconds read,
                                        long long seconds);

struct Answer {
  int status = 0;
  std::string reason;
  Headers headers;   // as received, in order
  std::string body;  // decoded from the chunked transfer coding where it was used

  // The first header of that name, compared without regard to case; "" when there is none.
  std::string header(std::string_view name) const;
};

class Error : public std::runtime_error {
 public:
  enum class Cause {
    BadRequest,    // no http or https address, or a method or header that can't be sent
    Refused,       // no connection: refused, unreachable, unknown host
    Timeout,       // the connect or read time-out, or the whole call's deadline, ran out
    Tls,           // handshake, peer certificate, or the client certificate could not be used
    BrokenAnswer,  // closed or reset before a whole answer, no HTTP, or more than the cap
    Unavailable,   // not tried: the address is known dead, or its calls at once were all taken
  };

  Error(Cause cause, std::string scheme, std::string host, std::uint16_t port, const std::string& what);

  Cause cause() const { return cause_; }
  // True when the failure came after the whole request was written: the peer may have acted on
  // it (a charge made, a title registered) although no answer came back.
  bool requestSent() const { return requestSent_; }
  void setRequestSent() { requestSent_ = true; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }

 private:
  Cause cause_;
  std::string scheme_, host_;
  std::uint16_t port_;
  bool requestSent_ = false;
};

// Sends the request and reads the whole answer, whatever its status. http::Error on failure.
Answer send(const Request& request, const Options& options);

// The failure send() would raise at once for a call to this address now, nothing sent: its peer
// is known dead (Cause::Unavailable). Empty when a call would be tried, and for an address that
// is no http or https URL (send tells what is wrong with it). For an operation that does work of
// its own before its call, which a call refused at once would make pointless.
std::optional<Error> refusedNow(const std::string& url, const Options& options);

// Every byte but the unreserved characters of RFC 3986 (A-Z a-z 0-9 - . _ ~) as "%" and two
// upper-case hex digits: a value for a query or a path segment.
std::string percentEncode(std::string_view bytes);

// An "application/x-www-form-urlencoded" body: name=value pairs joined by "&", names and values
// encoded as HTML forms do (A-Z a-z 0-9 * - . _ kept, the blank as "+", other bytes as "%XX").
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace apit8::http
