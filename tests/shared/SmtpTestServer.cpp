/*
 * Serves SMTP to one client at a time on a thread of its own, and parses raw messages into trees
 * of MIME parts. The constructor binds the port and starts the thread; run() accepts clients and
 * serve() holds the dialogue through a Conversation, which hides line buffering and the change to
 * TLS. Mails, transcript and plain bytes are shared with the test's thread under one mutex, while
 * the stop flag and the connection count are atomic. A second client waits until the first
 * dialogue ends.
 */
#include "SmtpTestServer.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/QuotedPrintableDecoder.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

#include "platform/format/Encoding.h"

namespace fs = std::filesystem;

namespace apit8::test {

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open too, since writing to a stream without a file sets its fail
  // state.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// ---------------------------------------------------------------------------------------------
// The server

namespace {

std::string base64Decode(const std::string& text) {
  std::istringstream in(text);
  Poco::Base64Decoder decoder(in);
  std::string out;
  Poco::StreamCopier::copyToString(decoder, out);
  return out;
}

std::string between(const std::string& text, char open, char close) {
  const auto a = text.find(open);
  const auto b = text.find(close, a == std::string::npos ? 0 : a);
  if (a == std::string::npos || b == std::string::npos) return {};
  return text.substr(a + 1, b - a - 1);
}

// One client's connection, read as lines. It keeps references to the server's stop flag, mutex and
// plain byte log, so it must not outlive the server.
class Conversation {
 public:
  Conversation(Poco::Net::StreamSocket socket, std::atomic<bool>& stop, std::mutex& mutex,
               std::string& plainBytes)
      : socket_(std::move(socket)), stop_(stop), mutex_(mutex), plainBytes_(plainBytes) {
    // These limit a single blocked receive or send. An idle client is not cut off by them, because
    // fill() polls before it receives.
    socket_.setReceiveTimeout(Poco::Timespan(20, 0));
    socket_.setSendTimeout(Poco::Timespan(20, 0));
  }

  bool tls() const { return tls_; }

  // A line without its CR LF; false when the client has gone or the server stops.
  bool readLine(std::string& line) {
    // Bytes after the first LF stay in buffer_ for the next call, so several commands in one
    // packet are answered in turn. A bare LF ends a line as well; a last line without LF is never
    // returned.
    while (true) {
      const auto lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        line = buffer_.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        buffer_.erase(0, lf + 1);
        return true;
      }
      if (!fill()) return false;
    }
  }

  // Reads and drops whatever comes until the client goes.
  void drain() {
    while (fill()) buffer_.clear();
  }

  void send(const std::string& line) {
    const std::string out = line + "\r\n";
    std::size_t sent = 0;
    while (sent < out.size()) {
      // sendBytes may take only part of the data, hence the loop.
      const int n = socket_.sendBytes(out.data() + sent, static_cast<int>(out.size() - sent));
      if (n <= 0) throw Poco::IOException("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  void startTls(const Poco::Net::Context::Ptr& context) {
    // The connected socket is wrapped, not replaced by a new connection. With tls_ set, fill()
    // stops logging, so plainBytes_ holds only what came in before this point.
    socket_ = Poco::Net::SecureStreamSocket::attach(socket_, context);
    tls_ = true;
  }

 private:
  bool fill() {
    // Waits in steps of 100 ms so that a raised stop flag ends the wait even when the client stays
    // silent.
    while (!stop_) {
      // available() comes first because a TLS socket may already hold decrypted bytes, which
      // polling the descriptor would not show.
      if (socket_.available() > 0 || socket_.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ)) {
        char chunk[8192];
        const int n = socket_.receiveBytes(chunk, sizeof chunk);
        if (n <= 0) return false;
        if (!tls_) {
          // Logged as received, before lines are cut: message data and unfinished lines count too,
          // unlike in the transcript.
          std::lock_guard<std::mutex> lock(mutex_);
          plainBytes_.append(chunk, static_cast<std::size_t>(n));
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
    }
    return false;
  }

  Poco::Net::StreamSocket socket_;
  std::atomic<bool>& stop_;
  std::mutex& mutex_;
  std::string& plainBytes_;
  std::string buffer_;
  bool tls_ = false;
};

}  // namespace

SmtpTestServer::SmtpTestServer(SmtpServerOptions options) : options_(std::move(options)) {
  Poco::Net::initializeSSL();
  // Certificate and key are replaced as a pair, and only when certFile is empty; a test that sets
  // certFile has to set keyFile too.
  if (options_.tls != ServerTls::None && options_.certFile.empty()) {
    options_.certFile = TestCertificates::get().serverCert;
    options_.keyFile = TestCertificates::get().serverKey;
  }
  listener_.bind(Poco::Net::SocketAddress(options_.bindAddress, 0), true);
  listener_.listen(16);
  // Stored before the thread starts and not changed afterwards, so port() needs no lock.
  port_ = listener_.address().port();
  // Started last, when the options and the listening socket that run() uses are ready.
  thread_ = std::thread([this] { run(); });
}

// The order matters: the thread still polls listener_ until it is joined, so the socket is closed
// only after that. Both polling loops look at the flag about every 100 ms.
SmtpTestServer::~SmtpTestServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  listener_.close();
}

std::vector<ReceivedMail> SmtpTestServer::mails() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mails_;
}

std::vector<ClientLine> SmtpTestServer::transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_;
}

bool SmtpTestServer::plainBytesContain(const std::string& needle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plainBytes_.find(needle) != std::string::npos;
}

void SmtpTestServer::run() {
  while (!stop_) {
    try {
      if (!listener_.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ)) continue;
      Poco::Net::StreamSocket socket = listener_.acceptConnection();
      // Counted before the dialogue, so a client that then fails the TLS handshake counts as a
      // connection too.
      ++connections_;
      serve(socket);
    } catch (const Poco::Exception&) {
      // The client went away or failed the handshake: wait for the next one.
    }
  }
}

// Holds one dialogue until QUIT, the client's departure, the stop flag or a failure chosen in the
// options. Returning ends the connection, as the last handles on the socket then go out of scope
// here and in run().
void SmtpTestServer::serve(Poco::Net::StreamSocket socket) {
  Conversation c(socket, stop_, mutex_, plainBytes_);
  // The client is connected but gets no greeting, so only its own time-out can end its wait.
  if (options_.silence == Silence::FromStart) {
    c.drain();
    return;
  }
  Poco::Net::Context::Ptr context;
  if (options_.tls != ServerTls::None)
    context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, options_.keyFile.string(),
                                     options_.certFile.string(), "", Poco::Net::Context::VERIFY_NONE);
  // With implicit TLS the handshake precedes the greeting, so nothing of the dialogue is sent in
  // the clear.
  if (options_.tls == ServerTls::Implicit) c.startTls(context);

  auto note = [&](const std::string& line) {
    // The TLS state is taken when the line is noted: the STARTTLS command itself is recorded as
    // plain, the EHLO after it as over TLS.
    std::lock_guard<std::mutex> lock(mutex_);
    transcript_.push_back({line, c.tls()});
  };
  bool authenticated = false;
  ReceivedMail mail;
  bool inMail = false;

  c.send("220 localhost ESMTP apiT8 test server");
  std::string line;
  while (c.readLine(line)) {
    note(line);
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    verb = Poco::toUpper(verb);
    if (verb == "EHLO") {
      // A hyphen after the code announces further lines; the one with a blank, "250 8BITMIME",
      // ends the reply. Hanging up after this line therefore leaves the client with half a reply.
      c.send("250-localhost");
      if (options_.hangUpInsideEhloReply) return;
      if (options_.tls == ServerTls::StartTls && !c.tls()) c.send("250-STARTTLS");
      if (!options_.authMechanisms.empty()) {
        std::string list;
        for (const auto& m : options_.authMechanisms) list += " " + m;
        // The default options give "250-AUTH PLAIN LOGIN".
        c.send("250-AUTH" + list);
      }
      c.send("250 8BITMIME");
    } else if (verb == "HELO") {
      c.send("250 localhost");
    } else if (verb == "STARTTLS" && options_.tls == ServerTls::StartTls && !c.tls()) {
      // This reply must still go out in the clear, since the client begins its handshake only
      // after reading it.
      c.send("220 2.0.0 Ready to start TLS");
      if (options_.silence == Silence::AfterStartTls) {
        c.drain();
        return;
      }
      c.startTls(context);
      // A login made before TLS no longer counts; the client has to authenticate again.
      authenticated = false;
    } else if (verb == "AUTH") {
      std::string mechanism, initial;
      words >> mechanism >> initial;
      mechanism = Poco::toUpper(mechanism);
      std::string user, password;
      if (mechanism == "LOGIN") {
        // The user name may come with the AUTH command; only without it does the server ask and
        // read one more line. The password always has a line of its own. These lines go into the
        // transcript as sent, still in base64.
        if (initial.empty()) {
          c.send("334 VXNlcm5hbWU6");
          if (!c.readLine(initial)) return;
          note(initial);
        }
        user = base64Decode(initial);
        c.send("334 UGFzc3dvcmQ6");
        std::string p;
        if (!c.readLine(p)) return;
        note(p);
        password = base64Decode(p);
      } else if (mechanism == "PLAIN") {
        if (initial.empty()) {
          c.send("334 ");
          if (!c.readLine(initial)) return;
          note(initial);
        }
        // The decoded text is an optional identity, NUL, user, NUL, password. For "\0ana\0s3" a is
        // 0 and b is 4, giving "ana" and "s3". With a NUL missing both stay empty and the login is
        // refused below.
        const std::string decoded = base64Decode(initial);
        const auto a = decoded.find('\0');
        const auto b = decoded.find('\0', a + 1);
        if (a != std::string::npos && b != std::string::npos) {
          user = decoded.substr(a + 1, b - a - 1);
          password = decoded.substr(b + 1);
        }
      } else {
        c.send("504 5.5.4 Unrecognized authentication type");
        continue;
      }
      // Without a configured user every login fails, even one with an empty name and password.
      if (!options_.user.empty() && user == options_.user && password == options_.password) {
        authenticated = true;
        c.send("235 2.7.0 Authentication successful");
      } else {
        c.send("535 5.7.8 Error: authentication failed: authentication failure");
      }
    } else if (verb == "MAIL") {
      if (options_.requireAuth && !authenticated) {
        c.send("530 5.7.0 Authentication required");
        continue;
      }
      // A new MAIL drops the sender and recipients of an unfinished message.
      mail = ReceivedMail{};
      mail.from = between(line, '<', '>');
      inMail = true;
      c.send("250 2.1.0 Ok");
    } else if (verb == "RCPT") {
      if (!inMail) {
        c.send("503 5.5.1 Error: need MAIL command");
        continue;
      }
      const std::string to = between(line, '<', '>');
      // A refused recipient does not end the transaction: those accepted before or after it still
      // get the message. If all are refused, DATA answers 554.
      if (options_.refusedRecipients.count(to)) {
        c.send("550 5.1.1 <" + to + ">: Recipient address rejected: User unknown");
        continue;
      }
      mail.recipients.push_back(to);
      c.send("250 2.1.5 Ok");
    } else if (verb == "DATA") {
      if (!inMail || mail.recipients.empty()) {
        c.send("554 5.5.1 Error: no valid recipients");
        continue;
      }
      c.send("354 End data with <CR><LF>.<CR><LF>");
      std::string data, l;
      while (true) {
        // Message lines are read without note(), which keeps them out of the transcript.
        if (!c.readLine(l)) return;
        // The end mark is tested before the dot is removed: "." ends the data, while ".." is the
        // escaped form of a line "." and is stored as such.
        if (l == ".") break;
        if (!l.empty() && l[0] == '.') l.erase(0, 1);
        data += l + "\r\n";
      }
      // The whole message has arrived but is neither answered nor recorded, so the client cannot
      // tell whether it was accepted.
      if (options_.silence == Silence::AfterData) {
        c.drain();
        return;
      }
      if (options_.refuseMessages) {
        inMail = false;
        c.send("554 5.7.1 Message rejected: looks like spam");
        continue;
      }
      mail.data = std::move(data);
      mail.overTls = c.tls();
      mail.authenticated = authenticated;
      {
        // Stored before the 250 is sent, so a client that has seen the reply finds its message in
        // mails().
        std::lock_guard<std::mutex> lock(mutex_);
        mails_.push_back(mail);
      }
      inMail = false;
      c.send("250 2.0.0 Ok: queued");
    } else if (verb == "RSET") {
      // Only the open message is dropped; the login stays valid.
      inMail = false;
      c.send("250 2.0.0 Ok");
    } else if (verb == "NOOP") {
      c.send("250 2.0.0 Ok");
    } else if (verb == "QUIT") {
      c.send("221 2.0.0 Bye");
      return;
    } else {
      // STARTTLS also ends here when it was not offered or TLS is already on.
      c.send("502 5.5.2 Error: command not recognized");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reading messages

namespace {

std::string decodeWordText(const std::string& charset, char encoding, const std::string& text) {
  std::string bytes;
  if (encoding == 'B' || encoding == 'b') {
    bytes = base64Decode(text);
  } else {
    // In the Q encoding "_" is a blank and "=E7" the byte E7, so "Concei=E7=E3o" in ISO-8859-1
    // becomes "Conceição". A "=" with fewer than two characters after it is kept as it is.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') bytes += ' ';
      else if (text[i] == '=' && i + 2 < text.size()) {
        bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else bytes += text[i];
    }
  }
  const std::string cs = Poco::toUpper(charset);
  // Only Latin-1 is converted; bytes of any other charset are passed on unchanged, which is right
  // for UTF-8 and ASCII.
  if (cs == "ISO-8859-1" || cs == "LATIN1") return format::Latin1ToUtf8(bytes);
  return bytes;
}

// Encoded words of a header value decoded to UTF-8; blanks between two encoded words dropped.
std::string decodeHeader(const std::string& value) {
  static const std::regex word(R"(=\?([^?]+)\?([BbQq])\?([^?]*)\?=)");
  std::string out;
  auto begin = std::sregex_iterator(value.begin(), value.end(), word);
  std::size_t last = 0;
  bool previousWasWord = false;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const auto pos = static_cast<std::size_t>(it->position());
    std::string gap = value.substr(last, pos - last);
    // Long headers are folded into several encoded words, and the blanks between them are not
    // text: "=?UTF-8?Q?a?= =?UTF-8?Q?b?=" gives "ab". A gap next to ordinary text is kept.
    if (!(previousWasWord && gap.find_first_not_of(" \t\r\n") == std::string::npos)) out += gap;
    out += decodeWordText((*it)[1], (*it)[2].str()[0], (*it)[3]);
    last = pos + static_cast<std::size_t>(it->length());
    previousWasWord = true;
  }
  out += value.substr(last);
  return out;
}

// Builds one node and calls itself for the parts of a multipart entity, whose own body stays
// empty.
MimePart parseEntity(const Poco::Net::MessageHeader& header, std::istream& body) {
  MimePart part;
  // Names are stored in lower case, as header() looks them up. Of a header that occurs several
  // times the last value remains.
  for (const auto& [name, value] : header) part.headers[Poco::toLower(name)] = decodeHeader(value);
  std::string type = part.header("content-type");
  if (type.empty()) type = "text/plain";
  part.contentType = Poco::toLower(Poco::trim(type.substr(0, type.find(';'))));
  if (part.contentType.rfind("multipart/", 0) == 0) {
    Poco::Net::MultipartReader reader(body, part.parameter("content-type", "boundary"));
    while (reader.hasNextPart()) {
      Poco::Net::MessageHeader partHeader;
      reader.nextPart(partHeader);
      std::string content;
      // Each part is copied out in full, so that the recursive call, which may open a
      // MultipartReader for an inner boundary, works on a stream of its own.
      Poco::StreamCopier::copyToString(reader.stream(), content);
      std::istringstream partBody(content);
      part.parts.push_back(parseEntity(partHeader, partBody));
    }
    return part;
  }
  const std::string cte = Poco::toLower(part.header("content-transfer-encoding"));
  if (cte == "base64") {
    Poco::Base64Decoder decoder(body);
    Poco::StreamCopier::copyToString(decoder, part.body);
  } else if (cte == "quoted-printable") {
    Poco::Net::QuotedPrintableDecoder decoder(body);
    Poco::StreamCopier::copyToString(decoder, part.body);
  } else {
    // Without an encoding, or with one such as 7bit or 8bit, the bytes are taken as they are.
    Poco::StreamCopier::copyToString(body, part.body);
  }
  return part;
}

}  // namespace

std::string MimePart::header(const std::string& name) const {
  auto it = headers.find(Poco::toLower(name));
  return it == headers.end() ? std::string() : it->second;
}

std::string MimePart::parameter(const std::string& headerName, const std::string& parameter) const {
  std::string value;
  Poco::Net::NameValueCollection parameters;
  // Splits the value from its parameters and removes quotes: `multipart/mixed; boundary="x1"`
  // gives "x1" for "boundary". A missing header or parameter gives an empty string.
  Poco::Net::MessageHeader::splitParameters(header(headerName), value, parameters);
  return parameters.get(parameter, "");
}

// The pointers lead into this tree, so the root has to be kept in a variable while they are used.
// A multipart without parts counts as a leaf itself.
std::vector<const MimePart*> MimePart::leaves() const {
  std::vector<const MimePart*> out;
  if (parts.empty()) {
    out.push_back(this);
    return out;
  }
  for (const auto& p : parts) {
    auto sub = p.leaves();
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

MimePart parseMime(const std::string& raw) {
  std::istringstream in(raw);
  Poco::Net::MessageHeader header;
  header.read(in);
  // the blank line after the header
  if (in.peek() == '\r') in.get();
  // Takes CR LF or a bare LF, and just one line end, so a body that begins with an empty line
  // keeps it.
  if (in.peek() == '\n') in.get();
  return parseEntity(header, in);
}

}  // namespace apit8::test
