// SOAP 1.1 over the HTTP client: one envelope posted, the answer body handed back whole; and a
// reader of SOAP answers (the first element of the Body, a Fault and its faultstring).
//
//   const std::string body = soap::post({.url = address, .action = "IncluiBoleto", .envelope = xml}, options);
//   const soap::Element answer = soap::result(body);  // soap::Fault when the answer is a fault
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/Client.h"

namespace apit8::http::soap {

inline constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

struct Call {
  std::string url{};
  std::string action{};    // the SOAPAction header, sent exactly as set; "" sends it empty
  std::string envelope{};  // UTF-8 text, sent as it is
};

// An answer that can't be a SOAP answer. A status error keeps status, reason and body, so that a
// caller may read a refusal out of it.
class AnswerError : public std::runtime_error {
 public:
  enum class Cause {
    Status,  // a status above 299 other than 500
    Empty,   // no body
    NotXml,  // declared as plain text or HTML
  };
  AnswerError(Cause cause, const std::string& url, Answer answer);

  Cause cause() const { return cause_; }
  int status() const { return answer_.status; }
  const std::string& reason() const { return answer_.reason; }
  const std::string& body() const { return answer_.body; }
  const Answer& answer() const { return answer_; }

 private:
  Cause cause_;
  Answer answer_;
};

// POSTs the envelope with the headers Content-Type "text/xml; charset=utf-8", SOAPAction and
// Accept "*/*", and returns the answer body: of a status from 200 to 299, or of 500 (a fault).
// http::Error for no connection, a time-out, TLS or a broken answer; AnswerError for a status above
// 299 other than 500, an empty body, or an answer declared text/plain or text/html.
std::string post(const Call& call, const Options& options);
// The same, handing back the whole answer (status, reason, headers, body) that post accepts.
Answer postAnswer(const Call& call, const Options& options);

// An element of a parsed answer, its names resolved.
struct Element {
  std::string namespaceURI{};       // "" for an unqualified element
  std::string localName{};          // without prefix
  std::string text{};               // the character data directly inside it, blanks included
  std::vector<Element> children{};  // the element children, in order

  // The first child of that local name, whatever its namespace; nullptr when there is none.
  const Element* child(std::string_view name) const;
};

// An answer that is no SOAP envelope: malformed XML, a DTD, nesting past 64 levels, no Envelope
// of SOAP 1.1 as document element, no Body in it, or nothing in the Body.
class BadEnvelope : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A SOAP fault; its message is the faultstring (the faultcode when the fault has no faultstring).
class Fault : public std::runtime_error {
 public:
  Fault(std::string faultcode, std::string faultstring);
  const std::string& faultcode() const { return faultcode_; }
  const std::string& faultstring() const { return faultstring_; }

 private:
  std::string faultcode_, faultstring_;
};

// The first element inside the Body of the answer. BadEnvelope when there is none.
Element bodyElement(std::string_view answer);
// When the element is a SOAP Fault: its faultstring ("" when it has none); else nothing.
std::optional<std::string> faultString(const Element& element);
// bodyElement, raising Fault when it is a fault.
Element result(std::string_view answer);

// Text for element content: "&", "<" and ">" as "&amp;", "&lt;" and "&gt;".
std::string escapeText(std::string_view text);
// Text for an attribute value between double quotes: escapeText and '"' as "&quot;".
std::string escapeAttribute(std::string_view text);

}  // namespace apit8::http::soap
