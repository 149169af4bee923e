#include "platform/http/Soap.h"

#include <algorithm>
#include <cctype>

#include <Poco/Exception.h>
#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/URI.h>

#include "platform/format/Markup.h"

namespace apit8::http::soap {

namespace {

// The service as errors name it: scheme, host and port, never the path, the query or a user.
std::string service(const std::string& url) {
  try {
    const Poco::URI uri(url);
    return uri.getScheme() + "://" + uri.getHost() + ":" + std::to_string(uri.getPort());
  } catch (const Poco::Exception&) {
    return "(no address)";
  }
}

std::string describe(AnswerError::Cause cause, const std::string& url, const Answer& answer) {
  const std::string at = "the SOAP service at " + service(url);
  switch (cause) {
    case AnswerError::Cause::Status:
      return at + " answered " + std::to_string(answer.status) + (answer.reason.empty() ? "" : " " + answer.reason);
    case AnswerError::Cause::Empty:
      return at + " answered without a body (status " + std::to_string(answer.status) + ")";
    case AnswerError::Cause::NotXml:
      return at + " answered " + answer.header("Content-Type") + " instead of XML (status " +
             std::to_string(answer.status) + ")";
  }
  return at;
}

// The media type of a Content-Type value, in lower case, without its parameters.
std::string mediaType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string out(type);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

AnswerError::AnswerError(Cause cause, const std::string& url, Answer answer)
    : std::runtime_error(describe(cause, url, answer)), cause_(cause), answer_(std::move(answer)) {}

std::string post(const Call& call, const Options& options) { return postAnswer(call, options).body; }

Answer postAnswer(const Call& call, const Options& options) {
  Answer answer =
      send({.method = "POST",
            .url = call.url,
            .headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", call.action}, {"Accept", "*/*"}},
            .body = call.envelope},
           options);
  if (answer.status > 299 && answer.status != 500)
    throw AnswerError(AnswerError::Cause::Status, call.url, std::move(answer));
  if (answer.body.empty()) throw AnswerError(AnswerError::Cause::Empty, call.url, std::move(answer));
  const std::string type = mediaType(answer.header("Content-Type"));
  if (type == "text/plain" || type == "text/html")
    throw AnswerError(AnswerError::Cause::NotXml, call.url, std::move(answer));
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Reading answers

const Element* Element::child(std::string_view name) const {
  for (const Element& e : children)
    if (e.localName == name) return &e;
  return nullptr;
}

Fault::Fault(std::string faultcode, std::string faultstring)
    : std::runtime_error(faultstring.empty() ? "SOAP fault " + faultcode : faultstring),
      faultcode_(std::move(faultcode)),
      faultstring_(std::move(faultstring)) {}

namespace {

constexpr std::size_t kMaxDepth = 64;

// Builds the element tree from the parser's events and resolves the prefixes itself: the
// parser's own namespace mode hands an unqualified element the namespace of the qualified one
// before it. An answer brings no DTD (SOAP forbids one), so no entity is declared or fetched.
class TreeBuilder : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
 public:
  Element root;
  bool seenRoot = false;

  void setDocumentLocator(const Poco::XML::Locator*) override {}
  void startDocument() override {}
  void endDocument() override {}
  void startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString& qname,
                    const Poco::XML::Attributes& attributes) override {
    if (open_.size() >= kMaxDepth) throw Poco::XML::SAXException("the elements nest too deep");
    // The element's own declarations, then its name resolved by them and by those around it.
    Scope scope;
    for (int i = 0; i < attributes.getLength(); ++i) {
      const std::string& name = attributes.getQName(i);
      if (name == "xmlns") scope.emplace_back("", attributes.getValue(i));
      if (name.rfind("xmlns:", 0) == 0) scope.emplace_back(name.substr(6), attributes.getValue(i));
    }
    scopes_.push_back(std::move(scope));
    const std::size_t colon = qname.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : qname.substr(0, colon);
    const std::optional<std::string> uri = resolve(prefix);
    if (!uri && !prefix.empty()) throw Poco::XML::SAXException("the prefix " + prefix + " is not declared");

    Element* e = nullptr;
    if (open_.empty()) {
      seenRoot = true;
      e = &root;
    } else {
      open_.back()->children.emplace_back();
      e = &open_.back()->children.back();
    }
    e->namespaceURI = uri.value_or("");
    e->localName = colon == std::string::npos ? qname : qname.substr(colon + 1);
    open_.push_back(e);
  }
  void endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {
    if (!open_.empty()) open_.pop_back();
    if (!scopes_.empty()) scopes_.pop_back();
  }
  void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
    if (!open_.empty()) open_.back()->text.append(ch + start, static_cast<std::size_t>(length));
  }
  void ignorableWhitespace(const Poco::XML::XMLChar ch[], int start, int length) override {
    characters(ch, start, length);
  }
  void processingInstruction(const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
  void startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
  void endPrefixMapping(const Poco::XML::XMLString&) override {}
  void skippedEntity(const Poco::XML::XMLString&) override {}

  void startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {
    throw Poco::XML::SAXException("the answer holds a DTD");
  }
  void endDTD() override {}
  void startEntity(const Poco::XML::XMLString&) override {}
  void endEntity(const Poco::XML::XMLString&) override {}
  void startCDATA() override {}
  void endCDATA() override {}
  void comment(const Poco::XML::XMLChar[], int, int) override {}

 private:
  // The prefixes an element declares ("" for the default namespace) with their names.
  using Scope = std::vector<std::pair<std::string, std::string>>;

  // The innermost declaration of the prefix; a default namespace declared "" means none.
  std::optional<std::string> resolve(const std::string& prefix) const {
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope)
      for (const auto& [p, uri] : *scope)
        if (p == prefix) return uri;
    return std::nullopt;
  }

  std::vector<Scope> scopes_;
  // The elements open at this point, outermost first. Children are appended only to the last
  // one, so the pointers to the ones above it stay valid.
  std::vector<Element*> open_;
};

Element parse(std::string_view text) {
  TreeBuilder builder;
  Poco::XML::SAXParser parser;
  parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
  parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
  parser.setContentHandler(&builder);
  parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER, static_cast<Poco::XML::LexicalHandler*>(&builder));
  try {
    parser.parseMemoryNP(text.data(), text.size());
  } catch (const Poco::Exception& e) {
    throw BadEnvelope("the answer is no XML document: " + e.message());
  }
  if (!builder.seenRoot) throw BadEnvelope("the answer is no XML document");
  return std::move(builder.root);
}

}  // namespace

Element bodyElement(std::string_view answer) {
  Element envelope = parse(answer);
  if (envelope.localName != "Envelope" || envelope.namespaceURI != kEnvelopeNamespace)
    throw BadEnvelope("the answer is no SOAP 1.1 envelope");
  for (Element& e : envelope.children) {
    if (e.localName != "Body" || e.namespaceURI != kEnvelopeNamespace) continue;
    if (e.children.empty()) throw BadEnvelope("the answer's Body is empty");
    return std::move(e.children.front());
  }
  throw BadEnvelope("the answer has no Body");
}

std::optional<std::string> faultString(const Element& element) {
  if (element.localName != "Fault" || element.namespaceURI != kEnvelopeNamespace) return std::nullopt;
  const Element* text = element.child("faultstring");
  return text ? text->text : std::string();
}

Element result(std::string_view answer) {
  Element first = bodyElement(answer);
  if (const std::optional<std::string> text = faultString(first)) {
    const Element* code = first.child("faultcode");
    throw Fault(code ? code->text : std::string(), *text);
  }
  return first;
}

std::string escapeText(std::string_view text) { return format::escapeMarkup(text); }

std::string escapeAttribute(std::string_view text) { return format::escapeMarkup(text, format::Quotes::Double); }

}  // namespace apit8::http::soap
