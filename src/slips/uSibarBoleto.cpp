#include "slips/uSibarBoleto.h"

#include <limits>
#include <optional>
#include <stdexcept>

#include <Poco/DOM/Node.h>
#include <Poco/DOM/Text.h>
#include <Poco/XML/XMLException.h>

#include "platform/format/Markup.h"
#include "slips/SlipTypes.h"

namespace apit8::slips {

namespace {

using Poco::XML::Element;
using Poco::XML::Node;

// The element children of a node with that name, in order, and the one at an index.
std::size_t countNamed(const Node* parent, const std::string& name) {
  std::size_t n = 0;
  for (Node* c = parent->firstChild(); c != nullptr; c = c->nextSibling())
    if (c->nodeType() == Node::ELEMENT_NODE && c->nodeName() == name) ++n;
  return n;
}

Element* nthNamed(const Node* parent, const std::string& name, std::size_t index) {
  for (Node* c = parent->firstChild(); c != nullptr; c = c->nextSibling()) {
    if (c->nodeType() != Node::ELEMENT_NODE || c->nodeName() != name) continue;
    if (index-- == 0) return static_cast<Element*>(c);
  }
  return nullptr;
}

// A removed node stays with the document, which frees it when it goes, so a handle that still
// names it does not dangle.
void removeNode(Node* parent, Node* child) { parent->removeChild(child); }

// Character data as the markup carries it. A control character other than tab, line feed and
// carriage return has no place in XML 1.0.
void escapeInto(std::string& out, const std::string& text) {
  for (const char ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r')
      throw Poco::XML::XMLException("a control character can't be written in XML");
  format::appendEscapedMarkup(out, text, format::Quotes::Double);
}

// The namespace the prefix is bound to in the scope, the latest binding first; "" when unbound.
std::string boundTo(const TXMLPrefixes& scope, const std::string& prefix) {
  for (auto it = scope.rbegin(); it != scope.rend(); ++it)
    if (it->first == prefix) return it->second;
  return {};
}

void writeElement(std::string& out, const Element* e, TXMLPrefixes scope) {
  const std::string& name = e->nodeName();
  out += '<';
  out += name;
  const std::string& uri = e->namespaceURI();
  const std::string prefix = uri.empty() ? std::string() : e->prefix();
  if (boundTo(scope, prefix) != uri) {
    out += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
    escapeInto(out, uri);
    out += '"';
    scope.emplace_back(prefix, uri);
  }
  if (e->firstChild() == nullptr) {
    out += "/>";
    return;
  }
  out += '>';
  for (const Node* c = e->firstChild(); c != nullptr; c = c->nextSibling()) {
    if (c->nodeType() == Node::ELEMENT_NODE)
      writeElement(out, static_cast<const Element*>(c), scope);
    else if (c->nodeType() == Node::TEXT_NODE)
      escapeInto(out, c->nodeValue());
  }
  out += "</";
  out += name;
  out += '>';
}

}  // namespace

TXMLPrefixes CaixaPrefixes(std::string externo, std::string sibar) {
  return {{kExternoPrefix, std::move(externo)}, {kSibarPrefix, std::move(sibar)}};
}

template <class T>
T decimalValue(std::string_view text) {
  if (const std::optional<T> value = decimalOf<T>(text)) return *value;
  throw format::EConvertError("'" + quotedExcerpt(text, 40) + "' is not a valid integer value");
}

template std::int16_t decimalValue<std::int16_t>(std::string_view);
template std::int32_t decimalValue<std::int32_t>(std::string_view);
template std::int64_t decimalValue<std::int64_t>(std::string_view);

// ---------------------------------------------------------------------------------------------
// Elements

TXMLNode::TXMLNode(Poco::AutoPtr<Poco::XML::Document> document, Poco::XML::Element* element)
    : document_(std::move(document)), element_(element) {
  if (document_.isNull() || element_ == nullptr) throw std::logic_error("a bound element needs its document");
}

std::string TXMLNode::XML(const TXMLPrefixes& inScope) const {
  std::string out;
  writeElement(out, element_, inScope);
  return out;
}

Element* TXMLNode::child(const std::string& name) const {
  if (Element* found = element_->getChildElement(name)) return found;
  Poco::AutoPtr<Element> made = document_->createElement(name);
  element_->appendChild(made);
  return made.get();
}

Element* TXMLNode::qualifiedChild(const std::string& namespaceURI, const std::string& prefix,
                                  const std::string& localName) const {
  for (Node* c = element_->firstChild(); c != nullptr; c = c->nextSibling())
    if (c->nodeType() == Node::ELEMENT_NODE && c->localName() == localName && c->namespaceURI() == namespaceURI)
      return static_cast<Element*>(c);
  Poco::AutoPtr<Element> made = document_->createElementNS(namespaceURI, prefix + ":" + localName);
  element_->appendChild(made);
  return made.get();
}

std::string TXMLNode::text(const std::string& name) const { return child(name)->innerText(); }

void TXMLNode::setText(const std::string& name, std::string_view value) const {
  Element* e = child(name);
  while (Node* c = e->firstChild()) removeNode(e, c);
  if (value.empty()) return;
  Poco::AutoPtr<Poco::XML::Text> t = document_->createTextNode(std::string(value));
  e->appendChild(t);
}

std::int32_t TXMLNode::integer(const std::string& name) const { return decimalValue<std::int32_t>(text(name)); }
void TXMLNode::setInteger(const std::string& name, std::int32_t value) const { setText(name, std::to_string(value)); }
std::int16_t TXMLNode::smallInt(const std::string& name) const { return decimalValue<std::int16_t>(text(name)); }
void TXMLNode::setSmallInt(const std::string& name, std::int16_t value) const { setText(name, std::to_string(value)); }
std::int64_t TXMLNode::int64(const std::string& name) const { return decimalValue<std::int64_t>(text(name)); }
void TXMLNode::setInt64(const std::string& name, std::int64_t value) const { setText(name, std::to_string(value)); }

// ---------------------------------------------------------------------------------------------
// Collections

TXMLNodeCollection::TXMLNodeCollection(Poco::AutoPtr<Poco::XML::Document> document, Poco::XML::Element* element,
                                       std::string itemName)
    : TXMLNode(std::move(document), element), itemName_(std::move(itemName)) {}

std::size_t TXMLNodeCollection::Count() const { return countNamed(node(), itemName_); }

Element* TXMLNodeCollection::Nodes(std::size_t index) const {
  Element* e = nthNamed(node(), itemName_, index);
  if (e == nullptr) throw std::out_of_range(itemName_ + ": no item " + std::to_string(index));
  return e;
}

void TXMLNodeCollection::Clear() const {
  while (Element* e = nthNamed(node(), itemName_, 0)) removeNode(node(), e);
}

void TXMLNodeCollection::Delete(std::size_t index) const { removeNode(node(), Nodes(index)); }

void TXMLNodeCollection::Remove(const TXMLNode& item) const {
  Element* e = item.node();
  if (e->parentNode() == node() && e->nodeName() == itemName_) removeNode(node(), e);
}

Element* TXMLNodeCollection::addItem() const {
  Poco::AutoPtr<Element> made = document()->createElement(itemName_);
  node()->appendChild(made);
  return made.get();
}

Element* TXMLNodeCollection::insertItem(std::size_t index) const {
  if (index == Count()) return addItem();
  Element* before = Nodes(index);
  Poco::AutoPtr<Element> made = document()->createElement(itemName_);
  node()->insertBefore(made, before);
  return made.get();
}

std::string TXMLMensagens_Type::Items(std::size_t index) const { return Nodes(index)->innerText(); }

namespace {

TXMLNode withText(const Poco::AutoPtr<Poco::XML::Document>& document, Element* item, std::string_view text) {
  if (!text.empty()) {
    Poco::AutoPtr<Poco::XML::Text> t = document->createTextNode(std::string(text));
    item->appendChild(t);
  }
  return TXMLNode(document, item);
}

}  // namespace

TXMLNode TXMLMensagens_Type::Add(std::string_view text) const { return withText(document(), addItem(), text); }

TXMLNode TXMLMensagens_Type::Insert(std::size_t index, std::string_view text) const {
  return withText(document(), insertItem(index), text);
}

// ---------------------------------------------------------------------------------------------

TXMLServico_entrada_negocial_Type NewSERVICO_ENTRADA(const std::string& externoNamespace,
                                                     const std::string& sibarNamespace) {
  if (externoNamespace.empty() || sibarNamespace.empty())
    throw std::invalid_argument("SERVICO_ENTRADA: the namespaces of the schema must be named");
  Poco::AutoPtr<Poco::XML::Document> document = new Poco::XML::Document;
  Poco::AutoPtr<Element> root =
      document->createElementNS(externoNamespace, std::string(kExternoPrefix) + ":SERVICO_ENTRADA");
  document->appendChild(root);
  return TXMLServico_entrada_negocial_Type(document, root.get(), sibarNamespace);
}

}  // namespace apit8::slips
