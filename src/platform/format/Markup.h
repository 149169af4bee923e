// Text as XML and HTML markup carry it: element content and attribute values.
#pragma once

#include <string>
#include <string_view>

namespace apit8::format {

// Which quotes become references too (in an attribute value between them).
enum class Quotes {
  None,             // element content
  Double,           // '"' as "&quot;"
  DoubleAndSingle,  // '"' as "&quot;" and "'" as "&#39;"
};

// Appends `text` with "&", "<" and ">" as "&amp;", "&lt;" and "&gt;", and the quotes named.
void appendEscapedMarkup(std::string& out, std::string_view text, Quotes quotes = Quotes::None);
// The same as a text of its own.
std::string escapeMarkup(std::string_view text, Quotes quotes = Quotes::None);

}  // namespace apit8::format
