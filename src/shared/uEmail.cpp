/*
 * Opens an SMTP conversation, logs in and sends HTML messages over it, while status, progress and
 * errors go to the attached labels and to a log. TEmail's constructor does the connecting and the
 * login; each sending method hands a builder to enviarMontada, which makes the whole message in
 * memory and then passes it to SmtpConnection::send. Below TEmail a failure travels as an
 * exception, and TEmail turns it into a log entry or a false result. MailError also tells whether
 * the server gave no answer, and fPlace, held from connecting to disconnecting, is told of it.
 */
#include "shared/uEmail.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string_view>

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/FilePartSource.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailStream.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StringPartSource.h>
#include <Poco/Random.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/HttpSettings.h"
#include "shared/Settings.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {
// The port, login and time-out defaults written here as text appear again as values in
// MailSettings and in readMailSettings, so a changed default has to be changed in all three
// places.
const settings::Declare kSettings{
    {.section = "Mail", .key = "Port", .byDefault = "587", .meaning = "the SMTP port of mail sent with STARTTLS"},
    {.section = "Mail",
     .key = "SslPort",
     .byDefault = "465",
     .meaning = "the SMTP port of mail sent over TLS from the start"},
    {.section = "Mail",
     .key = "PlainLoginOnLoopback",
     .byDefault = "true",
     .meaning = "allow a login without TLS to an SMTP server on this machine (a local relay)"},
    {.section = "Mail",
     .key = "CAFile",
     .meaning = "the authorities that sign the SMTP servers' certificates (none: [Http] CAFile, then the system's)"},
    {.section = "Mail",
     .key = "ConnectTimeout",
     .byDefault = "10",
     .meaning = "seconds to connect to an SMTP server (none: [Http] ConnectTimeout)"},
    {.section = "Mail",
     .key = "ReadTimeout",
     .byDefault = "30",
     .meaning = "seconds to wait for an SMTP server's answer (none: [Http] ReadTimeout)"},
};
}  // namespace

// The newest text goes to the front, so Lines.front() is the current one and the older ones stay
// behind it as a history.
void TMemo::show(const std::string& text) { Lines.insert(Lines.begin(), text); }

// Only Text uses `freeText`. The return after the switch serves a value outside the enumeration;
// the switch has no default label, so a compiler can point out a status added later without its
// text.
std::string smtpStatusText(TSmtpStatus status, const std::string& freeText) {
  switch (status) {
    case TSmtpStatus::Resolving:
      return "Resolvendo..";
    case TSmtpStatus::Connecting:
      return "Conectando..";
    case TSmtpStatus::Connected:
      return "Conectado...";
    case TSmtpStatus::Disconnecting:
      return "Desconectando..";
    case TSmtpStatus::Disconnected:
      return "Desconectado!";
    case TSmtpStatus::Transferring:
      return "Transferindo..";
    case TSmtpStatus::TransferReady:
      return "Lendo...";
    case TSmtpStatus::TransferAborted:
      return "Abortado!";
    case TSmtpStatus::Text:
      return freeText;
  }
  return freeText;
}

namespace detail {

// A failure of the conversation that the server or the message caused. The server may have left
// it without an answer: it refused the connection, or did not answer within the time-out.
class MailError : public std::runtime_error {
 public:
  // Refused and TimedOut make noAnswer() true. conectar tries again after Refused but stops after
  // TimedOut. Other is everything else, a connection lost halfway included, and conectar counts it
  // as an answer.
  enum class Kind { Other, Refused, TimedOut };
  explicit MailError(const std::string& what, Kind kind = Kind::Other) : std::runtime_error(what), kind_(kind) {}
  bool noAnswer() const { return kind_ != Kind::Other; }
  bool timedOut() const { return kind_ == Kind::TimedOut; }

 private:
  Kind kind_;
};

std::string headerSafe(std::string_view text);

// For a Poco exception what() gives only the kind of error; displayText() adds the message with
// the details, which is what the log needs.
std::string describe(const std::exception& e) {
  if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
  return e.what();
}

// ---------------------------------------------------------------------------------------------
// Settings

struct MailSettings {
  std::uint16_t port = 587;
  std::uint16_t sslPort = 465;
  bool plainLoginOnLoopback = true;
  std::string caFile;
  long connectSeconds = 10;
  long readSeconds = 30;
};

// Whole seconds of [Mail] `key`; none, or not above 0, is the outgoing calls' own time-out.
long secondsSetting(std::string_view key, std::chrono::milliseconds http, long byDefault) {
  long long n = DeploySettings::instance().readInteger("Mail", key, 0);
  // The cast drops the fraction of a second: an outgoing time-out of 1500 ms gives 1 s, and one of
  // 500 ms gives 0, which the next step replaces by `byDefault`.
  if (n <= 0) n = std::chrono::duration_cast<std::chrono::seconds>(http).count();
  // More than a day counts as a wrong value, wherever it came from: 90000 becomes `byDefault` and
  // is not cut down to 86400.
  if (n <= 0 || n > 24 * 3600) n = byDefault;
  return static_cast<long>(n);
}

// The range is checked before the value is narrowed to 16 bits; 70000 would otherwise silently
// become port 4464. Zero and negative numbers give the default too.
std::uint16_t portSetting(std::string_view key, std::uint16_t byDefault) {
  long long n = DeploySettings::instance().readInteger("Mail", key, byDefault);
  if (n <= 0 || n > 65535) return byDefault;
  return static_cast<std::uint16_t>(n);
}

MailSettings readMailSettings() {
  const DeploySettings& s = DeploySettings::instance();
  const http::Options http = outgoingHttpOptions(0);
  MailSettings m;
  m.port = portSetting("Port", 587);
  m.sslPort = portSetting("SslPort", 465);
  m.plainLoginOnLoopback = s.readBool("Mail", "PlainLoginOnLoopback", true);
  m.caFile = format::Trim(s.read("Mail", "CAFile"));
  // If this is empty as well, clientContext loads the default authorities instead of a file.
  if (m.caFile.empty()) m.caFile = format::Trim(http.caFile.string());
  m.connectSeconds = secondsSetting("ConnectTimeout", http.connectTimeout, 10);
  m.readSeconds = secondsSetting("ReadTimeout", http.readTimeout, 30);
  return m;
}

// ---------------------------------------------------------------------------------------------
// The SMTP conversation

std::string base64(std::string_view bytes) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  // Poco breaks Base64 text into lines by default. A break inside a login answer or an encoded
  // word would end the SMTP line or the header early, so it is switched off.
  encoder.rdbuf()->setLineLength(0);
  encoder.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The last incomplete group and its "=" padding are written only here: "ab" gives "YWI=" after
  // close() and nothing before it.
  encoder.close();
  return out.str();
}

// The lines "250-a" and "250 b" give code 250, lines {"a", "b"} and text "a b". positive() covers
// the 2xx codes alone; where the protocol asks for more input with 334 or 354, the caller compares
// the code itself.
struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // text of each line, without the code
  std::string text() const {
    std::string out;
    for (const auto& l : lines) {
      if (!out.empty()) out += ' ';
      out += l;
    }
    return out;
  }
  std::string line() const { return std::to_string(code) + " " + text(); }
  bool positive() const { return code >= 200 && code < 300; }
};

// Reads a string in chunks and tells how much of it was taken.
class CountingBuf : public std::streambuf {
 public:
  // Keeps a reference to `data`, not a copy, so the string must outlive the buffer and stay
  // unchanged while it is read.
  CountingBuf(const std::string& data, std::function<void(std::uint64_t)> onRead)
      : data_(data), onRead_(std::move(onRead)) {}

 protected:
  int_type underflow() override {
    if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // The count is reported when the next chunk is asked for, that is, once the chunk before has
    // been consumed. For 40000 bytes the chunks are 16384, 16384 and 7232 long, and the reports
    // are 16384, 32768 and 40000, the last one just before the end is signalled. Empty data
    // reports nothing.
    if (offset_ > 0) onRead_(offset_);
    if (offset_ >= data_.size()) return traits_type::eof();
    const std::size_t n = std::min<std::size_t>(kChunk, data_.size() - offset_);
    // setg takes pointers to non-const characters. The class sets up no area for writing, so the
    // string itself is not changed.
    char* begin = const_cast<char*>(data_.data()) + offset_;
    setg(begin, begin, begin + n);
    offset_ += n;
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr std::size_t kChunk = 16 * 1024;
  const std::string& data_;
  std::function<void(std::uint64_t)> onRead_;
  std::size_t offset_ = 0;
};

// send() calls these without testing them, and an empty std::function raises when called, so every
// member has to be set. `refused` comes once for each rejected recipient, before `begin`; `work`
// gets the running total, not an increase; `end` comes only after the server has accepted the
// message.
struct TransferEvents {
  std::function<void(int, const std::string&, const std::string&)> refused;
  std::function<void(std::uint64_t)> begin;
  std::function<void(std::uint64_t)> work;
  std::function<void()> end;
  std::function<void(TSmtpStatus)> status;
};

// One conversation with one server, made only by open(). broken_ goes from false to true and is
// not set back: after that command() raises and close() leaves out QUIT, so a conversation whose
// state is uncertain is not continued. While openBy_ holds a value, each wait is cut to the time
// left for the opening.
class SmtpConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects, reads the greeting, says EHLO and turns to TLS where it is offered. The opening
  // (this and the login after it) ends by `openBy`: each of its waits is cut to what is left.
  static std::unique_ptr<SmtpConnection> open(const std::string& host, TSmtpSecurity security,
                                              const MailSettings& settings, Clock::time_point openBy,
                                              const std::function<void(TSmtpStatus)>& status);
  // The opening is over: each later reply waits the read time-out.
  void opened() { openBy_.reset(); }

  bool tls() const { return tls_; }
  bool loopback() const { return loopback_; }
  bool broken() const { return broken_; }
  // The comparison is exact, and hello() stores the mechanisms in upper case, so `mechanism` has
  // to be given in upper case too.
  bool offersAuth(std::string_view mechanism) const {
    return std::find(auth_.begin(), auth_.end(), mechanism) != auth_.end();
  }

  void authLogin(const std::string& user, const std::string& password);
  void send(const std::string& from, const std::vector<std::string>& recipients, const std::string& data,
            const TransferEvents& events);
  // QUIT when the conversation still stands, then the socket is closed.
  void close();

 private:
  SmtpConnection(std::string host, std::string where, const MailSettings& settings, Clock::time_point openBy)
      : host_(std::move(host)), where_(std::move(where)), settings_(settings), openBy_(openBy) {}

  Reply command(const std::string& line);
  Reply readReply();
  void hello();
  void startTls();
  std::chrono::milliseconds cut(long seconds);
  void waitAtMost(long seconds);
  [[noreturn]] void lost(const Poco::Exception& e);

  std::string host_;
  std::string where_;  // host:port, for the messages
  MailSettings settings_;
  std::optional<Clock::time_point> openBy_;  // while the conversation is being opened
  std::chrono::milliseconds wait_{0};        // what the socket's current wait is, for the messages
  // The conversation reads its replies itself: a line at a time, ending at a closed connection.
  Poco::Net::DialogSocket socket_;
  bool tls_ = false;
  bool loopback_ = false;
  bool broken_ = false;
  bool startTlsOffered_ = false;
  std::vector<std::string> auth_;
};

// A context for one connection to `host`: the chain must lead to the configured authorities and
// the certificate must name the host. OpenSSL checks the name itself during the handshake, so no
// road through the socket layer can skip it.
Poco::Net::Context::Ptr clientContext(const MailSettings& settings, const std::string& host) {
  // The TLS library is initialised once for the whole process, also when several threads open
  // their first connection at the same time.
  static std::once_flag once;
  std::call_once(once, [] { Poco::Net::initializeSSL(); });
  Poco::Net::Context::Params params;
  params.caLocation = settings.caFile;
  // A configured file replaces the default authorities and does not add to them: a server whose
  // certificate leads only to a public authority is then refused.
  params.loadDefaultCAs = settings.caFile.empty();
  // STRICT: Poco checks the host name of a loopback server too.
  params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
  params.verificationDepth = 9;
  Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
  context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
  // The returned parameters belong to the context and must not be freed here. They have to be set
  // before a socket is made from the context, because each TLS session takes its settings over
  // from the context when it is created.
  X509_VERIFY_PARAM* verify = SSL_CTX_get0_param(context->sslContext());
  Poco::Net::IPAddress ip;
  // A host given as an IP address is compared with the address entries of the certificate, any
  // other host with its names; a numeric address set as a name would not match an address entry.
  // Both functions return 1 on success.
  const int named = Poco::Net::IPAddress::tryParse(host, ip)
                        ? X509_VERIFY_PARAM_set1_ip_asc(verify, host.c_str())
                        : X509_VERIFY_PARAM_set1_host(verify, host.c_str(), host.size());
  if (named != 1) throw MailError("cannot set the host name " + host + " for TLS verification");
  return context;
}

// Completes the TLS handshake within the socket's time-outs and checks the peer's name, before
// any byte of the conversation goes over it.
std::string durationText(std::chrono::milliseconds ms) {
  // 2000 ms reads "2 s" and 1500 ms reads "1500 ms"; cut() often leaves such uneven rests of the
  // opening.
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

void handshake(Poco::Net::SecureStreamSocket& socket, const std::string& host, const std::string& where,
               const std::string& within) {
  const int rc = socket.completeHandshake();
  // A handshake that is not finished can come back with another value and without an exception.
  // Going on would let the first command carry it further, outside this time limit.
  if (rc != 1)
    throw MailError("the TLS handshake with the mail server " + where + " did not complete within " + within,
                    MailError::Kind::TimedOut);
  // The certificate is known only after the handshake, hence the order. A name that does not match
  // raises, and no command has been sent over the TLS socket by then.
  socket.verifyPeerCertificate(host);
}

std::string heloName() {
  try {
    std::string name = Poco::Net::DNS::hostName();
    if (!name.empty()) return name;
  } catch (const Poco::Exception&) {
    // no host name: the literal below
  }
  return "localhost";
}

// Turns a socket error into a MailError and does not return. broken_ is set first, so that a later
// close() does not wait for the answer to a QUIT. wait_ is the wait set last, which lets the
// message name the time that really applied.
void SmtpConnection::lost(const Poco::Exception& e) {
  broken_ = true;
  if (dynamic_cast<const Poco::TimeoutException*>(&e))
    throw MailError("no answer from the mail server " + where_ + " within " + durationText(wait_),
                    MailError::Kind::TimedOut);
  throw MailError("connection to the mail server " + where_ + " lost: " + e.displayText());
}

// A TLS socket waits up to its receive time-out twice for one read (in recv, then in poll), so it
// gets half of the time.
Poco::Timespan socketTimeout(std::chrono::milliseconds wait, bool tls) {
  // Milliseconds become microseconds: a wait of 10 s is 10000000 on a plain socket and 5000000 on
  // a TLS socket.
  const auto us = static_cast<Poco::Timespan::TimeDiff>(wait.count()) * 1000;
  return Poco::Timespan(tls ? us / 2 : us);
}

// A wait of `seconds`, cut to what is left of the opening; none left is a time-out.
std::chrono::milliseconds SmtpConnection::cut(long seconds) {
  std::chrono::milliseconds wait = std::chrono::seconds(seconds);
  if (openBy_) {
    // With 10 s to connect and 30 s to read, the opening has 40 s. If 35 s of it are gone, a reply
    // that could normally take 30 s gets only the 5 s left. After opened() there is no such limit
    // and the full wait is returned.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*openBy_ - Clock::now());
    if (left.count() <= 0) {
      broken_ = true;
      throw MailError("the mail server " + where_ + " did not open the conversation within " +
                          std::to_string(settings_.connectSeconds + settings_.readSeconds) + " s",
                      MailError::Kind::TimedOut);
    }
    wait = std::min(wait, left);
  }
  return wait;
}

// The socket's waits for what comes next: the read time-out, within the opening.
void SmtpConnection::waitAtMost(long seconds) {
  wait_ = cut(seconds);
  // wait_ keeps the whole wait for the messages, while the socket may get half of it. tls_ must
  // therefore be right before this is called.
  const Poco::Timespan t = socketTimeout(wait_, tls_);
  socket_.setReceiveTimeout(t);
  socket_.setSendTimeout(t);
}

// One reply: "ddd text" lines, all but the last written "ddd-text".
Reply SmtpConnection::readReply() {
  constexpr std::size_t kMaxLines = 1000;
  Reply r;
  std::string line;
  while (true) {
    line.clear();
    bool got = false;
    // Set again for every line, so that a long reply sent slowly cannot stretch the opening beyond
    // its end.
    waitAtMost(settings_.readSeconds);
    try {
      got = socket_.receiveMessage(line);
    } catch (const Poco::Exception& e) {
      lost(e);
    }
    if (!got) {
      broken_ = true;
      throw MailError("the mail server " + where_ + " closed the connection");
    }
    const bool coded =
        line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char ch) { return ch >= '0' && ch <= '9'; });
    // The code may stand alone ("250") or be followed by a blank or "-". Anything else means that
    // the two sides are out of step, and the conversation is given up instead of guessed at.
    if (!coded || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
      broken_ = true;
      throw MailError("the mail server " + where_ + " gave no SMTP reply: \"" + headerSafe(line.substr(0, 100)) + "\"");
    }
    // The first line's code counts for the whole reply; the codes of later lines must be three
    // digits but are not compared with it.
    if (r.lines.empty()) r.code = std::stoi(line.substr(0, 3));
    r.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
    if (line.size() <= 3 || line[3] == ' ') return r;
    // Keeps an endless run of continuation lines from filling the memory. The test comes after the
    // return above, so a reply whose 1000th line is its last is still accepted.
    if (r.lines.size() >= kMaxLines) {
      broken_ = true;
      throw MailError("the mail server " + where_ + " sent a reply of more than " + std::to_string(kMaxLines) +
                      " lines");
    }
  }
}

// Sends one line and reads its one reply; requests are not sent ahead, so the replies cannot be
// mixed up. sendMessage adds the CR LF, so `line` must hold no break of its own: addresses have
// passed checkAddress, and base64 writes none.
Reply SmtpConnection::command(const std::string& line) {
  if (broken_) throw MailError("the connection to the mail server " + where_ + " is lost");
  waitAtMost(settings_.readSeconds);
  try {
    socket_.sendMessage(line);
  } catch (const Poco::Exception& e) {
    lost(e);
  }
  return readReply();
}

void SmtpConnection::hello() {
  Reply r = command("EHLO " + heloName());
  // Emptied at each call because the answer after STARTTLS replaces the one before it: what was
  // offered over the plain connection must not be carried into the TLS one.
  auth_.clear();
  startTlsOffered_ = false;
  if (!r.positive()) {
    // A server without the extended greeting gets the old one. No extensions are known then, so
    // neither STARTTLS nor a login follows.
    r = command("HELO " + heloName());
    if (!r.positive()) throw MailError("the mail server " + where_ + " refused HELO: " + r.line());
    return;
  }
  // The first line holds the server's own greeting; the extensions start at the second.
  for (std::size_t i = 1; i < r.lines.size(); ++i) {
    const std::string keyword = format::UpperCase(format::Trim(r.lines[i]));
    if (keyword == "STARTTLS") startTlsOffered_ = true;
    // Takes "AUTH LOGIN PLAIN" as well as the older "AUTH=LOGIN PLAIN"; the text from position 5
    // on is "LOGIN PLAIN" in both, which gives two entries. The test of character 4 keeps out
    // longer words that merely begin with AUTH.
    if (keyword.rfind("AUTH", 0) == 0 && keyword.size() > 4 && (keyword[4] == ' ' || keyword[4] == '=')) {
      std::istringstream words(keyword.substr(5));
      std::string w;
      while (words >> w) auth_.push_back(w);
    }
  }
}

void SmtpConnection::startTls() {
  Reply r = command("STARTTLS");
  if (r.code != 220) throw MailError("the mail server " + where_ + " refused STARTTLS: " + r.line());
  const std::chrono::milliseconds handshakeWait = cut(settings_.connectSeconds);
  try {
    const Poco::Timespan handshakeTimeout = socketTimeout(handshakeWait, true);
    socket_.setReceiveTimeout(handshakeTimeout);
    socket_.setSendTimeout(handshakeTimeout);
    // Puts TLS on the TCP connection that is already open. socket_ is replaced only after the
    // handshake and the name check have passed, so no later command can go out over a half-made
    // TLS connection.
    Poco::Net::SecureStreamSocket secure =
        Poco::Net::SecureStreamSocket::attach(socket_, host_, clientContext(settings_, host_));
    handshake(secure, host_, where_, durationText(handshakeWait));
    socket_ = secure;
  } catch (const Poco::TimeoutException&) {
    broken_ = true;
    throw MailError(
        "the TLS handshake with the mail server " + where_ + " did not complete within " + durationText(handshakeWait),
        MailError::Kind::TimedOut);
  } catch (const Poco::Exception& e) {
    broken_ = true;
    throw MailError("TLS with the mail server " + where_ + " failed: " + e.displayText());
  } catch (const MailError&) {
    // clientContext and handshake raise MailError themselves. The exception passes on unchanged,
    // but the conversation has to be marked first: the server already expects TLS, and a plain
    // QUIT would mean nothing to it.
    broken_ = true;
    throw;
  }
  // Set last, because waitAtMost() halves the socket's waits by it and TEmail::login() lets the
  // password go by it.
  tls_ = true;
}

std::unique_ptr<SmtpConnection> SmtpConnection::open(const std::string& host, TSmtpSecurity security,
                                                     const MailSettings& settings, Clock::time_point openBy,
                                                     const std::function<void(TSmtpStatus)>& status) {
  const bool implicit = security == TSmtpSecurity::ImplicitTls;
  const std::uint16_t port = implicit ? settings.sslPort : settings.port;
  const std::string where = host + ":" + std::to_string(port);
  // The constructor is private, so std::make_unique cannot reach it. If a later step raises, the
  // unique_ptr destroys the object and its socket with it.
  std::unique_ptr<SmtpConnection> c(new SmtpConnection(host, where, settings, openBy));

  status(TSmtpStatus::Resolving);
  if (format::Trim(host).empty()) throw MailError("no mail server named");
  Poco::Net::SocketAddress address;
  try {
    address = Poco::Net::SocketAddress(host, port);
  } catch (const Poco::Exception& e) {
    throw MailError("the mail server " + where + " cannot be found: " + e.displayText());
  }

  status(TSmtpStatus::Connecting);
  const std::chrono::milliseconds connectWait = c->cut(settings.connectSeconds);
  const Poco::Timespan connectTimeout = socketTimeout(connectWait, false);
  try {
    if (implicit) {
      Poco::Net::SecureStreamSocket socket(clientContext(settings, host));
      socket.setPeerHostName(host);
      // Lets connect() return once the TCP connection stands, so that the handshake runs
      // separately below, with the receive and send time-outs set for it. It has to be set before
      // connect().
      socket.setLazyHandshake(true);
      socket.connect(address, connectTimeout);
      socket.setReceiveTimeout(socketTimeout(connectWait, true));
      socket.setSendTimeout(socketTimeout(connectWait, true));
      handshake(socket, host, where, durationText(connectWait));
      c->socket_ = socket;
      c->tls_ = true;
    } else {
      Poco::Net::StreamSocket socket;
      socket.connect(address, connectTimeout);
      c->socket_ = socket;
    }
  } catch (const Poco::TimeoutException&) {
    throw MailError("the mail server " + where + " did not " +
                        (implicit ? "complete the connection and TLS handshake" : "accept the connection") +
                        " within " + durationText(connectWait),
                    MailError::Kind::TimedOut);
  } catch (const Poco::Net::SSLException& e) {
    throw MailError("TLS with the mail server " + where + " failed: " + e.displayText());
  } catch (const Poco::Net::ConnectionRefusedException& e) {
    // The one place that gives Kind::Refused. This handler and the two above must stand before the
    // general one, since their types derive from Poco::Exception; a MailError from the TLS steps
    // is none and passes through them all unchanged.
    throw MailError("cannot connect to the mail server " + where + ": " + e.displayText(), MailError::Kind::Refused);
  } catch (const Poco::Exception& e) {
    throw MailError("cannot connect to the mail server " + where + ": " + e.displayText());
  }
  try {
    // Judged by the address really connected to, not by the host name given; login() decides by it
    // whether a password may go without TLS.
    c->loopback_ = c->socket_.peerAddress().host().isLoopback();
  } catch (const Poco::Exception& e) {
    c->lost(e);
  }

  const Reply greeting = c->readReply();
  if (greeting.code != 220) throw MailError("the mail server " + where + " is not available: " + greeting.line());

  c->hello();
  // With implicit TLS the connection is encrypted already. Otherwise TLS depends on the server's
  // offer, and without one the conversation stays plain. The second greeting is needed because the
  // extensions can differ under TLS, and many servers offer the login only there.
  if (!implicit && c->startTlsOffered_) {
    c->startTls();
    c->hello();
  }
  status(TSmtpStatus::Connected);
  return c;
}

void SmtpConnection::authLogin(const std::string& user, const std::string& password) {
  Reply r = command("AUTH LOGIN");
  if (r.code != 334) throw MailError(r.line());
  r = command(base64(user));
  // The password goes out only when the server asks for it with a second 334. Any other answer
  // falls through to the test for 235, whose exception carries the server's reply and neither the
  // user name nor the password.
  if (r.code == 334) r = command(base64(password));
  if (r.code != 235) throw MailError(r.line());
}

void SmtpConnection::send(const std::string& from, const std::vector<std::string>& recipients, const std::string& data,
                          const TransferEvents& events) {
  Reply r = command("MAIL FROM:<" + from + ">");
  if (!r.positive()) throw MailError("the mail server refused the sender " + from + ": " + r.line());
  // One accepted recipient is enough to go on. If one of three is refused, it is reported through
  // `refused`, the message goes to the other two, and the send counts as successful.
  std::size_t accepted = 0;
  for (const auto& to : recipients) {
    r = command("RCPT TO:<" + to + ">");
    if (r.positive())
      ++accepted;
    else
      events.refused(r.code, to, r.text());
  }
  if (accepted == 0) {
    // Withdraws the sender already announced, so that a connection kept open can start its next
    // message afresh.
    command("RSET");
    throw MailError("the mail server accepted none of the recipients");
  }
  r = command("DATA");
  if (r.code != 354) throw MailError("the mail server refused the message: " + r.line());

  events.status(TSmtpStatus::Transferring);
  events.begin(data.size());
  CountingBuf buffer(data, events.work);
  std::istream in(&buffer);
  try {
    // Dot-stuffed, ended by "." alone on a line.
    Poco::Net::SocketOutputStream socketStream(socket_);
    Poco::Net::MailOutputStream mailStream(socketStream);
    // Without this the streams would only note a write error and the loss would pass unseen. With
    // badbit set, an exception raised inside the stream buffer comes out as itself, hence the
    // handler for Poco::Exception beside the one for stream failures.
    socketStream.exceptions(std::ios::badbit);
    mailStream.exceptions(std::ios::badbit);
    Poco::StreamCopier::copyStream(in, mailStream);
    // Writes the closing "." line. The flush after it pushes out what the socket stream still
    // holds; otherwise the server would go on waiting for the end while this side waits for its
    // reply.
    mailStream.close();
    socketStream.flush();
  } catch (const Poco::Exception& e) {
    events.status(TSmtpStatus::TransferAborted);
    lost(e);
  } catch (const std::ios_base::failure& e) {
    events.status(TSmtpStatus::TransferAborted);
    broken_ = true;
    throw MailError("sending the message to the mail server " + where_ + " failed: " + e.what());
  }
  events.work(data.size());
  try {
    // Only this reply tells whether the server took the message; having written all the bytes
    // proves nothing yet. A time-out here therefore leaves it open whether the mail will be
    // delivered.
    r = readReply();
  } catch (const MailError&) {
    events.status(TSmtpStatus::TransferAborted);
    throw;
  }
  if (!r.positive()) {
    events.status(TSmtpStatus::TransferAborted);
    throw MailError("the mail server refused the message: " + r.line());
  }
  events.end();
  events.status(TSmtpStatus::TransferReady);
}

void SmtpConnection::close() {
  try {
    // QUIT is a courtesy: its failure is swallowed, since this also runs from TEmail's destructor
    // through disconnect(). A broken conversation skips it, which saves waiting out another read
    // time-out.
    if (!broken_) command("QUIT");
  } catch (const MailError&) {
    // the server went away first; the socket is closed below all the same
  }
  try {
    socket_.close();
  } catch (const Poco::Exception&) {
    // already closed
  }
  broken_ = true;
}

// ---------------------------------------------------------------------------------------------
// Addresses

struct Address {
  std::string name;
  std::string address;
};

// Tests `address` but quotes `text`, the whole entry, in the message. The address is later put
// unescaped into "MAIL FROM:<...>", "RCPT TO:<...>" and the headers, so blanks, control characters
// and the marks that have a meaning there are refused. An "@" is not demanded.
void checkAddress(const std::string& address, std::string_view text) {
  bool ok = !address.empty();
  for (char ch : address) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || std::string_view("<>(),;\"\\").find(ch) != std::string_view::npos) ok = false;
  }
  if (!ok) throw MailError("invalid e-mail address: \"" + headerSafe(text) + "\"");
}

std::string unquote(std::string_view text) {
  std::string t = format::Trim(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < t.size(); ++i) {
      // A backslash makes the next character literal, so "a\"b" in quotes gives a"b. The bound
      // keeps a backslash that stands just before the closing quote from pulling that quote into
      // the name.
      if (t[i] == '\\' && i + 2 < t.size()) ++i;
      out += t[i];
    }
    return out;
  }
  return t;
}

// One entry: "address", "Name <address>", "\"Name\" <address>" or "address (Name)".
Address parseEntry(std::string_view entry) {
  Address a;
  const std::string text = format::Trim(entry);
  if (std::any_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
    throw MailError("invalid e-mail address: \"" + headerSafe(text) + "\"");
  // Looks for the first "<" outside quotes, so that a quoted name may contain one: "a<b" <c@d>
  // gives the name a<b and the address c@d.
  std::size_t lt = std::string::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && quoted) {
      ++i;
      continue;
    }
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == '<' && !quoted) {
      lt = i;
      break;
    }
  }
  if (lt != std::string::npos) {
    const std::size_t gt = text.find('>', lt);
    // Nothing but blanks may follow the ">", so text after the address is an error and is not
    // silently lost.
    if (gt == std::string::npos || !format::Trim(text.substr(gt + 1)).empty())
      throw MailError("invalid e-mail address: \"" + text + "\"");
    a.name = unquote(text.substr(0, lt));
    a.address = format::Trim(text.substr(lt + 1, gt - lt - 1));
  } else {
    const std::size_t open = text.find('(');
    if (open != std::string::npos && text.back() == ')') {
      // For "x@y (N)" the length is 7 and the bracket stands at 4, so the name is the one
      // character from position 5, and the address is the text before the bracket with its blanks
      // trimmed.
      a.name = format::Trim(text.substr(open + 1, text.size() - open - 2));
      a.address = format::Trim(text.substr(0, open));
    } else {
      a.address = text;
    }
  }
  checkAddress(a.address, text);
  return a;
}

// Entries separated by "," or ";" outside quotes, angle brackets and comments; empty entries
// give nothing.
std::vector<Address> parseAddressList(std::string_view text) {
  std::vector<Address> out;
  std::string entry;
  bool quoted = false;
  int angle = 0;
  int comment = 0;
  auto flush = [&] {
    if (!format::Trim(entry).empty()) out.push_back(parseEntry(entry));
    entry.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    // An escaped character is copied together with its backslash, so an escaped quote does not end
    // the quoted part; unquote() removes the backslash later.
    if (quoted && ch == '\\' && i + 1 < text.size()) {
      entry += ch;
      entry += text[++i];
      continue;
    }
    if (ch == '"' && comment == 0) quoted = !quoted;
    if (!quoted) {
      if (ch == '<') ++angle;
      if (ch == '>' && angle > 0) --angle;
      if (ch == '(') ++comment;
      if (ch == ')' && comment > 0) --comment;
      // "A, B" <a@x>; c@x with the quotes as written gives two entries, because the comma stands
      // inside quotes. The counters are not taken below zero, so a stray ">" or ")" does not stop
      // later separators from working.
      if ((ch == ',' || ch == ';') && angle == 0 && comment == 0) {
        flush();
        continue;
      }
    }
    entry += ch;
  }
  // The last entry has no separator after it and would be lost without this call.
  flush();
  return out;
}

Address parseOneAddress(std::string_view text) {
  std::vector<Address> list = parseAddressList(text);
  // Both an empty text and a list of two are refused, since the envelope and the From header take
  // exactly one sender.
  if (list.size() != 1) throw MailError("invalid sender address: \"" + std::string(text) + "\"");
  return list.front();
}

// Gives at least one part: "" gives one empty part and "a;" gives "a" and "". Callers rely on this
// when they take the first part, or the second one when the count is not 1, without a further
// test.
std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Header and body texts

// Control characters (line breaks included) become blanks, so no header text can start another.
std::string headerSafe(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) ch = ' ';
  }
  return out;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// RFC 2047 encoded words in UTF-8 (B), each at most 75 characters, cut between characters.
std::string encodedWords(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t end = i;
    while (end < utf8.size()) {
      std::size_t len = 1;
      const auto c = static_cast<unsigned char>(utf8[end]);
      if (c >= 0xF0)
        len = 4;
      else if (c >= 0xE0)
        len = 3;
      else if (c >= 0xC0)
        len = 2;
      // 45 bytes make 60 Base64 characters, and the 12 of "=?UTF-8?B?" and "?=" bring the word to
      // 72, below the limit of 75; 48 bytes would make 76. The length comes from the lead byte, so
      // a character that does not fit moves whole into the next word.
      if (end + len - i > 45) break;
      end = std::min(utf8.size(), end + len);
    }
    if (end == i) end = std::min(utf8.size(), i + 45);
    // Folds the header between two words. Readers drop the white space between neighbouring
    // encoded words, so the text comes back without a gap.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64(utf8.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// An unstructured header text (the subject).
std::string headerText(std::string_view text) {
  const std::string safe = headerSafe(text);
  // A mail line may hold at most 998 characters. A longer ASCII text is encoded too, not for its
  // characters but because encodedWords folds it into short lines.
  if (isAscii(safe) && safe.size() <= 900) return safe;
  return encodedWords(safe);
}

// "Name" <address>, or the bare address without a name.
std::string mailbox(const Address& a) {
  const std::string name = format::Trim(headerSafe(a.name));
  if (name.empty()) return a.address;
  std::string phrase;
  if (isAscii(name)) {
    phrase = "\"";
    for (char ch : name) {
      if (ch == '"' || ch == '\\') phrase += '\\';
      phrase += ch;
    }
    phrase += "\"";
  } else {
    // Encoded words stand outside quotes, because readers do not decode them inside a quoted
    // string. An ASCII name is quoted instead, so that a comma in it does not look like the end of
    // the mailbox.
    phrase = encodedWords(name);
  }
  return phrase + " <" + a.address + ">";
}

std::string addressHeader(const std::vector<Address>& list) {
  std::string out;
  for (const auto& a : list) {
    // A new line after each comma keeps a long list of recipients within the permitted line
    // length.
    if (!out.empty()) out += ",\r\n ";
    out += mailbox(a);
  }
  return out;
}

// The lines, each ended by CR LF; line breaks inside a line become CR LF too.
std::string bodyText(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\r') {
        out += "\r\n";
        // Skips the LF of a CR LF pair, which would otherwise count as a second break: the line
        // "a\rb\r\nc" gives a, b and c, each ended by one CR LF.
        if (i + 1 < line.size() && line[i + 1] == '\n') ++i;
      } else if (line[i] == '\n') {
        out += "\r\n";
      } else {
        out += line[i];
      }
    }
    out += "\r\n";
  }
  return out;
}

// Latin-1 bytes of an HTML text; a character outside Latin-1 becomes a character reference.
std::string latin1Html(std::string_view utf8) {
  std::string out;
  // "é" becomes the single byte 0xE9, while "€", code 8364, becomes "&#8364;". Such references
  // mean something only in HTML, so this must not be used for plain text.
  for (char32_t cp : format::Utf8ToU32(utf8)) {
    if (cp <= 0xFF)
      out += static_cast<char>(static_cast<unsigned char>(cp));
    else
      out += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Attachments

// The image rule: at most the first three characters of the extension; an image when they,
// upper-cased, occur in "/JPG/JPEG/GIF/PNG/BMP/TIF/". `type` gets "image/" + those characters
// as written.
bool isImage(const std::filesystem::path& file, std::string& type) {
  std::string ext = file.extension().string();
  if (ext.size() < 2) return false;
  // The cut to three characters is why ".jpeg" gives "jpe", which is found inside "JPEG" and
  // yields "image/jpe". When the answer is false, `type` is left as it was.
  ext = format::CodePointSubstr(ext.substr(1), 0, 3);
  if (format::UpperCase(ext).empty() ||
      std::string_view("/JPG/JPEG/GIF/PNG/BMP/TIF/").find(format::UpperCase(ext)) == std::string_view::npos)
    return false;
  type = "image/" + ext;
  return true;
}

std::string mediaTypeFor(const std::filesystem::path& file) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"pdf", "application/pdf"},
      {"rtf", "application/rtf"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"xml", "text/xml"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"css", "text/css"},
      {"js", "application/javascript"},
      {"json", "application/json"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"jpe", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"svg", "image/svg+xml"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"ics", "text/calendar"},
      {"eml", "message/rfc822"},
  };
  // The extension is compared in lower case and without its dot. A file without one keeps an empty
  // text, matches no entry and gets the general binary type.
  std::string ext = file.extension().string();
  if (!ext.empty()) ext = format::LowerCase(ext.substr(1));
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

// Adds the file as a part: images inline with their content id, other files as attachments,
// both in Base64. Raises when the file cannot be opened.
template <typename Target>
void addFile(Target& target, const std::filesystem::path& file) {
  const std::string fileName = file.filename().string();
  const std::string shownName = isAscii(fileName) ? headerSafe(fileName) : encodedWords(headerSafe(fileName));
  std::string imageType;
  const bool image = isImage(file, imageType);
  // The constructor opens the file, so a missing one raises here, before the target has received a
  // part. Until release() hands it over, the unique_ptr frees the source if a later step raises.
  auto source =
      std::make_unique<Poco::Net::FilePartSource>(file.string(), shownName, image ? imageType : mediaTypeFor(file));
  if (image) {
    // Lets the HTML body show the picture: a file logo.png gets the id <logo.png>, which the body
    // addresses as "cid:logo.png". The plain file name is used and not `shownName`, which may be
    // an encoded word.
    source->headers().set(Poco::Net::MailMessage::HEADER_CONTENT_ID, "<" + headerSafe(fileName) + ">");
    target.addPart(shownName, source.release(), Poco::Net::MailMessage::CONTENT_INLINE,
                   Poco::Net::MailMessage::ENCODING_BASE64);
  } else {
    target.addPart(shownName, source.release(), Poco::Net::MailMessage::CONTENT_ATTACHMENT,
                   Poco::Net::MailMessage::ENCODING_BASE64);
  }
}

// The files of a list that exist, names trimmed; the others are left out.
std::vector<std::filesystem::path> existingFiles(const std::vector<std::string>& names) {
  std::vector<std::filesystem::path> out;
  for (const auto& n : names) {
    const std::string name = format::Trim(n);
    if (name.empty()) continue;
    // With the error code a name that cannot be examined counts as missing and does not raise.
    // Directories are left out as well, and a name listed twice gives two parts.
    std::error_code ec;
    if (std::filesystem::is_regular_file(name, ec)) out.emplace_back(name);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The message

std::string messageId(const std::string& from) {
  static Poco::Random random = [] {
    Poco::Random r;
    r.seed();
    return r;
  }();
  static std::mutex mutex;
  char part[17];
  {
    // The generator is shared by all threads and changes its state at each call. `part` holds two
    // numbers of eight hex digits and the closing zero, hence 17 characters.
    std::lock_guard<std::mutex> lock(mutex);
    std::snprintf(part, sizeof part, "%08x%08x", random.next(), random.next());
  }
  const std::size_t at = from.rfind('@');
  // The domain is what follows the last "@". An address without one, or ending in it, gets
  // "localhost", so the id has a right-hand side in either case.
  const std::string domain = at == std::string::npos || at + 1 >= from.size() ? "localhost" : from.substr(at + 1);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return "<" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + "." + part + "@" +
         domain + ">";
}

struct Envelope {
  std::string from;
  std::vector<std::string> to;
};

// A message ready to go: its envelope and its text on the wire.
struct Outgoing {
  Envelope env;
  std::string data;
};

// Fills the envelope and the headers from the same addresses, so the SMTP commands and the visible
// header name the same people. Recipients are appended to env.to, so `env` has to come in empty.
// An empty `receiptTo` asks for no receipt.
void setHeaders(Poco::Net::MailMessage& m, Envelope& env, const Address& sender, const std::vector<Address>& recipients,
                const std::string& subject, const std::string& receiptTo) {
  env.from = sender.address;
  for (const auto& r : recipients) env.to.push_back(r.address);
  m.set(Poco::Net::MailMessage::HEADER_FROM, mailbox(sender));
  if (!recipients.empty()) m.set(Poco::Net::MailMessage::HEADER_TO, addressHeader(recipients));
  m.set(Poco::Net::MailMessage::HEADER_SUBJECT, headerText(subject));
  m.set("Message-ID", messageId(sender.address));
  m.set(Poco::Net::MailMessage::HEADER_MIME_VERSION, "1.0");
  if (!receiptTo.empty()) {
    m.set("Disposition-Notification-To", headerSafe(receiptTo));
    m.set("Return-Receipt-To", headerSafe(receiptTo));
  }
}

// The whole message is written to memory first. Its size is then known for the progress display,
// and a failure while making it comes before the server has heard of the message.
std::string render(const Poco::Net::MailMessage& m) {
  std::ostringstream out;
  m.write(out);
  return out.str();
}

}  // namespace detail

// -----------------------------------------------------------------------------------------------
// TEmail

using detail::Address;

// Creating the object already talks to the server and may take as long as the whole opening. A
// failed connection or login does not raise here: the reasons are in FLogErro, and connected()
// tells whether sending is possible.
TEmail::TEmail(const std::string& Ausuario, const std::string& ASenha, const std::string& Ahost,
               TSmtpSecurity AenableSsl, const std::string& AapelidoConta)
    : fUsuario(Ausuario), fSenha(ASenha), fHost(format::Trim(Ahost)), fSecurity(AenableSsl) {
  fBytesToTransfer = 0;
  fOwnStatus = std::make_unique<TLabel>();
  fOwnContador = std::make_unique<TLabel>();
  fOwnProgresso = std::make_unique<TProgressBar>();
  // The event methods write through these plain pointers. They have to be set before conectar(),
  // which reports its status through them while it runs.
  fStatus = fOwnStatus.get();
  fContador = fOwnContador.get();
  fProgresso = fOwnProgresso.get();
  fConfirmacao = false;
  fApelidoConta = AapelidoConta;
  if (conectar()) {
    login();
    // login() can close the connection again, so the pointer is tested once more. From here on a
    // reply gets the full read time-out, which would otherwise be cut by an opening that has long
    // ended.
    if (FSMTP) FSMTP->opened();
  }
}

// disconnect() still reports its status, so an outside object that fStatus may point to has to
// outlive this one.
TEmail::~TEmail() { disconnect(); }

bool TEmail::connected() const { return FSMTP && !FSMTP->broken(); }

// Asks without connecting. Scheme, host and port must make the same name as in conectar(), or the
// answer would concern another server than the one connected to.
std::optional<std::string> TEmail::Indisponivel(const std::string& Ahost, TSmtpSecurity AenableSsl) {
  const detail::MailSettings settings = detail::readMailSettings();
  const std::uint16_t port = AenableSsl == TSmtpSecurity::ImplicitTls ? settings.sslPort : settings.port;
  return peer::refusalNow(peer::nameOf("smtp", Ahost, port), peerLimits());
}

TEmail::Prazos TEmail::PrazosDoEnvio() {
  const detail::MailSettings settings = detail::readMailSettings();
  return {std::chrono::seconds(settings.connectSeconds), std::chrono::seconds(settings.readSeconds)};
}

bool TEmail::conectar() {
  const detail::MailSettings settings = detail::readMailSettings();
  const std::uint16_t port = fSecurity == TSmtpSecurity::ImplicitTls ? settings.sslPort : settings.port;
  try {
    peer::Limits limits = peerLimits();
    limits.answeringWait = std::chrono::seconds(settings.connectSeconds);
    // Raises when the server is not to be called now; the method then logs that and ends without
    // touching the network.
    fPlace.emplace(peer::nameOf("smtp", fHost, port), limits);
  } catch (const peer::Unavailable& e) {
    FLogErro.push_back(std::string("Connect:not sent to the mail server: ") + e.what());
    return false;
  }
  // The opening, every attempt and the login together, ends one connect and one read time-out
  // from now; a server that left an attempt without an answer is not asked again.
  const detail::SmtpConnection::Clock::time_point openBy = detail::SmtpConnection::Clock::now() +
                                                           std::chrono::seconds(settings.connectSeconds) +
                                                           std::chrono::seconds(settings.readSeconds);
  // A server that answers with an error is asked up to three times, which leaves up to three
  // entries in FLogErro. A refused connection is tried again too, while a time-out ends the loop.
  // All attempts share `openBy`, so a repeat adds no time.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      FSMTP =
          detail::SmtpConnection::open(fHost, fSecurity, settings, openBy, [this](TSmtpStatus s) { SMTPStatus(s); });
      fPlace->answered();
      return true;
    } catch (const detail::MailError& e) {
      FLogErro.push_back("Connect:" + detail::describe(e));
      if (!e.noAnswer()) {
        fPlace->answered();  // it answered, if only to refuse
        continue;
      }
      fPlace->noAnswer();
      if (e.timedOut()) break;
    } catch (const std::exception& e) {
      FLogErro.push_back("Connect:" + detail::describe(e));
    }
  }
  // Reached only without a connection. After a success fPlace stays held until disconnect().
  fPlace.reset();
  return false;
}

void TEmail::login() {
  // Without a user name, or when the server does not offer LOGIN, the conversation goes on without
  // a login, and this is not logged as an error.
  if (fUsuario.empty() || !FSMTP->offersAuth("LOGIN")) return;
  const detail::MailSettings settings = detail::readMailSettings();
  // The password may go over TLS, or over a plain connection to this same machine while
  // PlainLoginOnLoopback is on. In any other case the connection is closed, so later sends find
  // none and return false.
  if (!FSMTP->tls() && !(FSMTP->loopback() && settings.plainLoginOnLoopback)) {
    FLogErro.push_back("Authenticate:the mail server " + fHost +
                       " offers no TLS; the password is not sent over a plain connection" +
                       (FSMTP->loopback() ? " ([Mail] PlainLoginOnLoopback is off)" : ""));
    disconnect();
    return;
  }
  try {
    // A login that the server refuses is only logged and the connection stays open; whether mail
    // is taken without a login is then for the server to say at the next command.
    FSMTP->authLogin(fUsuario, fSenha);
  } catch (const detail::MailError& e) {
    FLogErro.push_back("Authenticate:" + detail::describe(e));
    if (e.noAnswer() && fPlace) fPlace->noAnswer();
  } catch (const std::exception& e) {
    FLogErro.push_back("Authenticate:" + detail::describe(e));
  }
}

void TEmail::disconnect() {
  // A second call does nothing. The destructor relies on it, since a sending method with
  // Depois::Fechar has already closed the connection by then.
  if (!FSMTP) return;
  SMTPStatus(TSmtpStatus::Disconnecting);
  FSMTP->close();
  FSMTP.reset();
  fPlace.reset();
  SMTPStatus(TSmtpStatus::Disconnected);
}

namespace {

detail::TransferEvents eventsOf(TEmail& sender) {
  detail::TransferEvents ev;
  ev.refused = [&sender](int code, const std::string& address, const std::string& text) {
    sender.SMTPFailedRecipient(code, address, text);
  };
  ev.begin = [&sender](std::uint64_t n) { sender.SMTPWorkBegin(n); };
  ev.work = [&sender](std::uint64_t n) { sender.SMTPWork(n); };
  ev.end = [&sender] { sender.SMTPWorkEnd(); };
  ev.status = [&sender](TSmtpStatus s) { sender.SMTPStatus(s); };
  return ev;
}

constexpr const char* kLatin1Html = "text/html; charset=ISO-8859-1";

}  // namespace

// The message that `montar` makes, sent on the open connection. Any failure (the message cannot
// be made, no connection is open, the server refuses it) is false, with its reason in Mensagem.
// Depois::Fechar closes the connection afterwards on every road.
bool TEmail::enviarMontada(const std::function<detail::Outgoing()>& montar, Depois depois) {
  // Its destructor closes the connection on every way out, also when building the message raises.
  // It stands outside the try block, so fMensagem is set before the closing begins. A null
  // `sender` keeps the connection open.
  struct Fechando {
    TEmail* sender;
    ~Fechando() {
      if (sender) sender->disconnect();
    }
  } fechando{depois == Depois::Fechar ? this : nullptr};
  try {
    // The message is made before the connection is looked at, so a wrong address is reported in
    // fMensagem even when there is no connection.
    const detail::Outgoing out = montar();
    if (!connected()) return false;
    FSMTP->send(out.env.from, out.env.to, out.data, eventsOf(*this));
    return true;
  } catch (const detail::MailError& e) {
    fMensagem = detail::describe(e);
    if (e.noAnswer() && fPlace) fPlace->noAnswer();
    return false;
  } catch (const std::exception& e) {
    fMensagem = detail::describe(e);
    return false;
  }
}

// Closes the connection after the attempt, whether it succeeded or not. Nothing here connects
// again, so a second call on the same object returns false.
bool TEmail::Enviar(const std::string& Aremetente, const std::string& Adestinatario, const std::string& Aassunto,
                    const std::vector<std::string>& Acorpo, const std::vector<std::string>& Aanexo, TBodyKind,
                    TRecipientText AusarApelido) {
  return enviarMontada(
      [&] {
        std::vector<Address> recipients;
        if (AusarApelido == TRecipientText::NameAndAddress) {
          const std::vector<std::string> entries = detail::splitAt(Adestinatario, ';');
          if (entries.size() == 1) {
            recipients = detail::parseAddressList(entries.front());
          } else {
            // With NameAndAddress the recipient may be written "Name;address": "Escola;x@y" gives
            // the name Escola and the address x@y. Without a ";" the text is read as an ordinary
            // address list.
            Address a{format::Trim(entries[0]), format::Trim(entries[1])};
            detail::checkAddress(a.address, entries[1]);
            recipients.push_back(a);
          }
        } else {
          recipients = detail::parseAddressList(Adestinatario);
        }
        if (recipients.empty()) throw detail::MailError("the message has no recipient");

        const std::string from = format::Trim(Aremetente);
        // The sender must be a bare address here: "Name <x@y>" is refused for its blank and
        // brackets. The name shown comes from fApelidoConta.
        detail::checkAddress(from, Aremetente);
        Address sender{format::Trim(fApelidoConta), from};

        Poco::Net::MailMessage m;
        detail::Envelope env;
        detail::setHeaders(m, env, sender, recipients, Aassunto, fConfirmacao ? fUsuario : std::string());

        const std::string html = detail::latin1Html(detail::bodyText(Acorpo));
        const std::vector<std::filesystem::path> files = detail::existingFiles(Aanexo);
        // Without files the body is the message itself. With files it becomes the first part of a
        // multipart message and the files follow it.
        if (files.empty()) {
          m.setContentType(kLatin1Html);
          m.setContent(html, Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);
        } else {
          m.addContent(new Poco::Net::StringPartSource(html, kLatin1Html),
                       Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);
          for (const auto& f : files) detail::addFile(m, f);
        }
        return detail::Outgoing{std::move(env), detail::render(m)};
      },
      Depois::Fechar);
}

// Keeps the connection open, so several messages can follow one another over a single login. The
// sender may carry a name here, and no receipt is requested.
bool TEmail::Enviar(const std::string& Aremetente, const std::string& Adestinatario, const std::string& Aassunto,
                    const std::vector<std::string>& Acorpo, const std::string& Aanexo, TLineBreak) {
  return enviarMontada(
      [&] {
        const std::vector<Address> recipients = detail::parseAddressList(Adestinatario);
        if (recipients.empty()) throw detail::MailError("the message has no recipient");
        const Address sender = detail::parseOneAddress(Aremetente);

        Poco::Net::MailMessage m;
        detail::Envelope env;
        detail::setHeaders(m, env, sender, recipients, Aassunto, std::string());
        m.set(Poco::Net::MailMessage::HEADER_CONTENT_DISPOSITION, "inline");
        // A file beside the body makes a mixed message: as an "alternative" it could hide the body.
        m.setContentType(Aanexo.empty() ? "multipart/alternative" : "multipart/mixed");
        m.addContent(new Poco::Net::StringPartSource(detail::latin1Html(detail::bodyText(Acorpo)), kLatin1Html),
                     Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);
        // The file is not looked up beforehand: a name that cannot be opened raises, so nothing is
        // sent and the result is false. The variants that take a list leave missing files out and
        // send all the same.
        if (!Aanexo.empty()) detail::addFile(m, std::filesystem::path(Aanexo));
        return detail::Outgoing{std::move(env), detail::render(m)};
      },
      Depois::Manter);
}

bool TEmail::EnviarD6(const std::string& Aremetente, const std::string& Adestinatario, const std::string& Aassunto,
                      const std::vector<std::string>& Acorpo, const std::vector<std::string>& Aanexo) {
  return enviarMontada(
      [&] {
        std::vector<Address> recipients;
        const std::vector<std::string> entries = detail::splitAt(Adestinatario, ';');
        if (entries.size() == 1) {
          recipients = detail::parseAddressList(entries.front());
        } else {
          // Several entries lose their names and are compared without regard to case:
          // "a@x;A@x;b@x" gives a@x and b@x. A text without ";" goes through parseAddressList
          // instead, which keeps names and repeats.
          for (const auto& entry : entries) {
            if (format::Trim(entry).empty()) continue;
            Address a{std::string(), detail::parseEntry(entry).address};
            const std::string key = format::LowerCase(a.address);
            const bool seen = std::any_of(recipients.begin(), recipients.end(),
                                          [&](const Address& r) { return format::LowerCase(r.address) == key; });
            if (!seen) recipients.push_back(a);
          }
        }
        if (recipients.empty()) throw detail::MailError("the message has no recipient");
        Address sender = detail::parseOneAddress(Aremetente);
        // The account's name, when there is one, replaces the name written with the sender; the
        // address stays.
        if (!format::Trim(fApelidoConta).empty()) sender.name = format::Trim(fApelidoConta);

        Poco::Net::MailMessage m;
        detail::Envelope env;
        detail::setHeaders(m, env, sender, recipients, Aassunto, fConfirmacao ? fUsuario : std::string());
        m.set(Poco::Net::MailMessage::HEADER_CONTENT_DISPOSITION, "inline");
        m.setContentType("multipart/alternative; charset=ISO-8859-1");
        // Readers show the last alternative they understand, so the empty plain text comes first
        // and the HTML part after it.
        m.addContent(new Poco::Net::StringPartSource(std::string(), "text/plain; charset=UTF-8"),
                     Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);
        // Holds the HTML and the files as one unit, so that the body can refer to its images by
        // content id. The body stays in UTF-8 here, as its declared type says.
        auto related = std::make_unique<Poco::Net::MultipartSource>("multipart/related; charset=UTF-8");
        related->addPart(std::string(),
                         new Poco::Net::StringPartSource(detail::bodyText(Acorpo), "text/html; charset=UTF-8"),
                         Poco::Net::MailMessage::CONTENT_INLINE, Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);
        for (const auto& f : detail::existingFiles(Aanexo)) detail::addFile(*related, f);
        // The inner parts are already in quoted-printable or Base64, so the container needs no
        // encoding of its own. It has to be filled before release(), because the message owns it
        // afterwards.
        m.addPart(std::string(), related.release(), Poco::Net::MailMessage::CONTENT_INLINE,
                  Poco::Net::MailMessage::ENCODING_7BIT);
        return detail::Outgoing{std::move(env), detail::render(m)};
      },
      Depois::Manter);
}

// -----------------------------------------------------------------------------------------------
// Events

void TEmail::SMTPStatus(TSmtpStatus status, const std::string& text) {
  if (fStatus) fStatus->show(smtpStatusText(status, text));
}

// Starts the clock and clears the rate of the message before; SMTPWork reckons with the time and
// the size stored here, so it must come first.
void TEmail::SMTPWorkBegin(std::uint64_t bytesToTransfer) {
  STime = std::chrono::steady_clock::now();
  fTaxa = 0;
  fBytesToTransfer = bytesToTransfer;
  if (fProgresso) {
    fProgresso->setPosition(0);
    fProgresso->setMax(fBytesToTransfer);
  }
}

void TEmail::SMTPWork(std::uint64_t bytesSent) {
  const auto elapsed = std::chrono::steady_clock::now() - STime;
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // 3725000 ms gives S = 3725, which the clock below shows as 01:02:05. E keeps the milliseconds
  // as a fraction, so that short transfers get a usable rate.
  const long long S = ms / 1000;
  const double E = static_cast<double>(S) + static_cast<double>(ms % 1000) / 1000.0;
  if (fContador)
    fContador->show("Transferidos: " + format::FormatFloat("##,###,##0", static_cast<double>(bytesSent / 1024)) +
                    " Kb de " + format::FormatFloat("##,###,##0", static_cast<double>(fBytesToTransfer / 1024)) +
                    " Kb");
  // In the first millisecond E can be 0. The division is then left out, and fTaxa keeps the 0 from
  // SMTPWorkBegin. 512000 bytes after 2.5 s give 500 / 2.5 = 200 KB/s.
  if (E > 0) {
    fTaxa = static_cast<double>(bytesSent) / 1024.0 / E;
    if (fTempo) {
      char clock[32];
      std::snprintf(clock, sizeof clock, "%2.2lld:%2.2lld:%2.2lld", S / 3600, (S / 60) % 60, S % 60);
      fTempo->show(std::string("Tempo ") + clock);
    }
  }
  if (fVelocidade) fVelocidade->show("Taxa de Transferência: " + format::FormatFloat("0.00 KB/s", fTaxa) + "; ");
  if (fProgresso) fProgresso->setPosition(bytesSent);
}

void TEmail::SMTPWorkEnd() {
  if (fContador)
    fContador->show("Transferidos: " + format::FormatFloat("##,###,##0", static_cast<double>(fBytesToTransfer / 1024)) +
                    " Kb");
}

void TEmail::SMTPFailedRecipient(int replyCode, const std::string& address, const std::string& replyText) {
  // fMensagem keeps only the last refused recipient, while FLogErro collects them all. If none was
  // accepted, enviarMontada overwrites fMensagem with that general reason, and the single refusals
  // remain in the log.
  fMensagem = std::to_string(replyCode) + " - " + address + ": " + replyText;
  FLogErro.push_back(fMensagem);
}

}  // namespace apit8
