// Calls through apit8-host for the benchmarks of many users (bench/peak, bench/badday): each user
// on a kept-alive connection of its own, and what an operation's calls answered and took.
#pragma once

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace apit8::bench {

struct Answer {
  int status = 0;  // 0: no answer (the connection failed or the time was up)
  std::string body;
};

// "Basic ..." of a user and password.
inline std::string basicAuthorization(const std::string& user, const std::string& password) {
  std::ostringstream out;
  Poco::Base64Encoder b64(out);
  b64.rdbuf()->setLineLength(0);
  b64 << user << ':' << password;
  b64.close();
  return "Basic " + out.str();
}

// An answer's body on one line, its middle left out past 300 characters.
inline std::string excerpt(const std::string& body) {
  std::string s = body.size() <= 300 ? body : body.substr(0, 120) + " ... " + body.substr(body.size() - 170);
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// One kept-alive connection to the host; a call that fails opens a new one for the next.
class Client {
 public:
  Client(int port, std::string authorization, int timeoutSeconds = 120)
      : session_("127.0.0.1", static_cast<Poco::UInt16>(port)), authorization_(std::move(authorization)) {
    session_.setKeepAlive(true);
    session_.setTimeout(Poco::Timespan(timeoutSeconds, 0));
  }
  Answer call(const std::string& verb, const std::string& path, const std::string& body) {
    Answer a;
    try {
      Poco::Net::HTTPRequest req(verb, path, Poco::Net::HTTPMessage::HTTP_1_1);
      req.setKeepAlive(true);
      req.set("Authorization", authorization_);
      if (verb != "GET") {
        req.setContentType("application/json");
        req.setContentLength(static_cast<std::streamsize>(body.size()));
      }
      std::ostream& out = session_.sendRequest(req);
      if (verb != "GET") out << body;
      Poco::Net::HTTPResponse res;
      std::istream& in = session_.receiveResponse(res);
      Poco::StreamCopier::copyToString(in, a.body);
      a.status = static_cast<int>(res.getStatus());
    } catch (const std::exception& e) {
      a.status = 0;
      a.body = std::string("client: ") + e.what();
      session_.reset();
    }
    return a;
  }

 private:
  Poco::Net::HTTPClientSession session_;
  std::string authorization_;
};

// One operation's times and the answers that were not its own.
struct OpFigures {
  std::vector<double> ms;
  long ok = 0;
  std::map<std::string, long> others;  // "status body" -> count
  void merge(const OpFigures& o) {
    ms.insert(ms.end(), o.ms.begin(), o.ms.end());
    ok += o.ok;
    for (const auto& [k, n] : o.others) others[k] += n;
  }
  // The q-th fraction of the times, in milliseconds (q in [0, 1]); 0 when none was timed.
  double at(double q) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  }
  long notOwn() const {
    long n = 0;
    for (const auto& [what, count] : others) n += count;
    return n;
  }
};

}  // namespace apit8::bench
