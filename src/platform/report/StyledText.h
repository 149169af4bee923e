// Text with character styles, in paragraphs: what text objects and rich-text views print.
//
// Positions and lengths are Unicode code points of the plain text, in which paragraphs are joined
// by one "\n". A memo's text becomes styled text either as it stands (`plain`) or through the
// simple tag markup of `fromTags`: <b>, <i> and <u> with their closing tags switch bold, italic
// and underline, "<br>" breaks the line; every other "<", ">" or "&" is text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apit8::report {

using Color = std::uint32_t;  // 0xRRGGBB

enum class HAlign { Left, Center, Right, Justify };

enum class Case { Sensitive, Insensitive };

struct TextStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::optional<double> size{};         // points; the object's font size when absent
  std::optional<Color> color{};         // the object's colour when absent
  std::optional<std::string> family{};  // the object's family when absent
  bool operator==(const TextStyle&) const = default;
};

struct Run {
  std::string text{};  // UTF-8, no "\n"
  TextStyle style;
  bool operator==(const Run&) const = default;
};

struct Paragraph {
  std::vector<Run> runs{};
  std::optional<HAlign> align{};  // the object's alignment when absent
  std::string text() const;
  bool operator==(const Paragraph&) const = default;
};

class StyledText {
 public:
  StyledText() = default;
  // "\r\n", "\r" and "\n" each break a paragraph.
  static StyledText plain(std::string_view text, TextStyle style = {});
  static StyledText fromTags(std::string_view text);

  const std::vector<Paragraph>& paragraphs() const { return paragraphs_; }
  std::vector<Paragraph>& paragraphs() { return paragraphs_; }
  void addParagraph(Paragraph p) { paragraphs_.push_back(std::move(p)); }

  std::string plainText() const;  // paragraphs joined by "\n"
  std::size_t length() const;     // code points of plainText()
  bool empty() const;             // no character at all

  // First occurrence at or after `from`, as a code-point position.
  std::optional<std::size_t> find(std::string_view what, std::size_t from = 0, Case c = Case::Insensitive) const;
  // Replaces `count` code points at `pos` (clipped to the text) by `value`, which takes the style
  // of the first replaced character (or of the character before an insertion). A "\n" in the
  // value breaks the paragraph; paragraph breaks inside the range are removed.
  void replace(std::size_t pos, std::size_t count, std::string_view value);
  // Every occurrence, searching on after each inserted value, so a value that contains `what` is
  // never searched again. Returns the number of replacements.
  std::size_t replaceAll(std::string_view what, std::string_view value, Case c = Case::Insensitive);

  // The text from paragraph `paragraph`, byte `offset` of it, to the end, and the text before.
  StyledText tail(std::size_t paragraph, std::size_t offset) const;
  StyledText head(std::size_t paragraph, std::size_t offset) const;

  bool operator==(const StyledText&) const = default;

 private:
  std::vector<Paragraph> paragraphs_{};
};

}  // namespace apit8::report
