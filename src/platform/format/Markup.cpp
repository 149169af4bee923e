#include "platform/format/Markup.h"

namespace apit8::format {

void appendEscapedMarkup(std::string& out, std::string_view text, Quotes quotes) {
  out.reserve(out.size() + text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes == Quotes::None ? "\"" : "&quot;";
        break;
      case '\'':
        out += quotes == Quotes::DoubleAndSingle ? "&#39;" : "'";
        break;
      default:
        out += c;
    }
  }
}

std::string escapeMarkup(std::string_view text, Quotes quotes) {
  std::string out;
  appendEscapedMarkup(out, text, quotes);
  return out;
}

}  // namespace apit8::format
