/*
 * Builds, searches, edits and cuts text held as paragraphs of styled runs. find and replace count
 * positions in code points of plainText(), where one "\n" stands between paragraphs, while tail
 * and head take a paragraph index and a byte offset into its UTF-8. An edit goes through Flat:
 * flatten gives every code point its own style, replace changes characters, styles and alignments
 * in step, and unflatten gathers them into runs again.
 */
#include "platform/report/StyledText.h"

#include <algorithm>

#include "platform/format/Encoding.h"

namespace apit8::report {

namespace {

// The text as one sequence of code points with a style per code point; "\n" separates paragraphs.
struct Flat {
  std::u32string chars;
  // Indexes into styles, as long as chars: a "\n" has an entry too.
  std::vector<std::size_t> styleOf;
  std::vector<TextStyle> styles;
  std::vector<std::optional<HAlign>> align;  // one per paragraph

  // Equal styles share one index, which lets unflatten compare indexes to join neighbouring runs.
  std::size_t styleIndex(const TextStyle& s) {
    for (std::size_t i = 0; i < styles.size(); ++i)
      if (styles[i] == s) return i;
    styles.push_back(s);
    return styles.size() - 1;
  }
};

Flat flatten(const std::vector<Paragraph>& paragraphs) {
  Flat f;
  // Puts the default style at index 0, the one replace falls back on when no character gives a
  // style.
  std::size_t last = f.styleIndex(TextStyle{});
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    if (p > 0) {
      f.chars.push_back(U'\n');
      f.styleOf.push_back(last);
    }
    f.align.push_back(paragraphs[p].align);
    for (const Run& r : paragraphs[p].runs) {
      last = f.styleIndex(r.style);
      for (char32_t c : format::Utf8ToU32(r.text)) {
        f.chars.push_back(c);
        f.styleOf.push_back(last);
      }
    }
  }
  // A text without paragraphs counts as one empty paragraph, so replace has an alignment to read.
  if (f.align.empty()) f.align.emplace_back();
  return f;
}

std::vector<Paragraph> unflatten(const Flat& f) {
  std::vector<Paragraph> out;
  // Made before the loop, so even an empty text gives one paragraph.
  out.emplace_back();
  out.back().align = f.align.empty() ? std::nullopt : f.align[0];
  std::u32string pending;
  std::size_t pendingStyle = 0;
  auto flush = [&] {
    if (pending.empty()) return;
    out.back().runs.push_back(Run{format::U32ToUtf8(pending), f.styles[pendingStyle]});
    pending.clear();
  };
  for (std::size_t i = 0; i < f.chars.size(); ++i) {
    if (f.chars[i] == U'\n') {
      flush();
      out.emplace_back();
      std::size_t p = out.size() - 1;
      out.back().align = p < f.align.size() ? f.align[p] : std::nullopt;
      continue;
    }
    // The flush must come before pendingStyle changes, as it writes the pending characters in that
    // style. Neighbouring runs of one style come out as a single run, and empty runs disappear.
    if (!pending.empty() && f.styleOf[i] != pendingStyle) flush();
    if (pending.empty()) pendingStyle = f.styleOf[i];
    pending.push_back(f.chars[i]);
  }
  flush();
  return out;
}

// "a\r\nb\rc" becomes "a\nb\nc": a pair counts as one break, as it does in plain and fromTags.
std::u32string normalizeBreaks(std::u32string s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == U'\r') {
      out.push_back(U'\n');
      if (i + 1 < s.size() && s[i + 1] == U'\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool sameChar(char32_t a, char32_t b, Case c) {
  return c == Case::Sensitive ? a == b : format::LowerCaseChar(a) == format::LowerCaseChar(b);
}

// Gives the first match at or after `from`. An empty needle finds nothing; it would otherwise
// match at every position.
std::optional<std::size_t> findIn(const std::u32string& hay, const std::u32string& needle, std::size_t from, Case c) {
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && sameChar(hay[i + k], needle[k], c)) ++k;
    if (k == needle.size()) return i;
  }
  return std::nullopt;
}

// Only the text is folded, so `tag` must be given in lower case. `at` must not exceed the text's
// size, or the subtraction wraps.
bool matchTag(std::string_view text, std::size_t at, std::string_view tag) {
  if (text.size() - at < tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    char a = text[at + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != tag[i]) return false;
  }
  return true;
}

}  // namespace

std::string Paragraph::text() const {
  std::string s;
  for (const Run& r : runs) s += r.text;
  return s;
}

// Tags are kept as text here. An empty text gives one empty paragraph, and "a\n" gives two, the
// second empty.
StyledText StyledText::plain(std::string_view text, TextStyle style) {
  StyledText t;
  t.paragraphs_.emplace_back();
  std::string run;
  auto flush = [&] {
    if (!run.empty()) t.paragraphs_.back().runs.push_back(Run{std::move(run), style});
    // A moved-from string has no certain content, so it is cleared before reuse.
    run.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      flush();
      t.paragraphs_.emplace_back();
    } else {
      run.push_back(c);
    }
  }
  flush();
  return t;
}

// Tags are counted, so nested ones work: in "<b>a<b>b</b>c</b>" the c is still bold. The counters
// carry over line breaks, so a style stays on until it is closed. A "<" that starts no known tag
// is kept as text.
StyledText StyledText::fromTags(std::string_view text) {
  StyledText t;
  t.paragraphs_.emplace_back();
  int bold = 0, italic = 0, underline = 0;
  std::string run;
  auto style = [&] {
    TextStyle s;
    s.bold = bold > 0;
    s.italic = italic > 0;
    s.underline = underline > 0;
    return s;
  };
  auto flush = [&] {
    if (!run.empty()) t.paragraphs_.back().runs.push_back(Run{std::move(run), style()});
    run.clear();
  };
  struct Tag {
    std::string_view text;
    int* counter;
    int step;  // +1 opens, -1 closes, 0 breaks the line
  };
  const Tag tags[] = {{"<b>", &bold, 1},     {"</b>", &bold, -1},    {"<i>", &italic, 1},
                      {"</i>", &italic, -1}, {"<u>", &underline, 1}, {"</u>", &underline, -1},
                      {"<br>", nullptr, 0},  {"<br/>", nullptr, 0},  {"<br />", nullptr, 0}};
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      const Tag* hit = nullptr;
      for (const Tag& tag : tags)
        if (matchTag(text, i, tag.text)) {
          hit = &tag;
          break;
        }
      if (hit) {
        // The text so far must go out before the counter changes, because style() reads the
        // counters.
        flush();
        // A stray closing tag stops at 0. In "</b><b>x" a count of -1 would swallow the opening
        // tag and leave x regular.
        if (hit->counter)
          *hit->counter = std::max(0, *hit->counter + hit->step);
        else
          t.paragraphs_.emplace_back();
        // The loop adds the last step itself: "<b>" at 4 sets i to 6, and reading goes on at 7.
        i += hit->text.size() - 1;
        continue;
      }
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      flush();
      t.paragraphs_.emplace_back();
      continue;
    }
    run.push_back(c);
  }
  flush();
  return t;
}

// Joins paragraphs as flatten does, so a position found in this text is valid for replace.
std::string StyledText::plainText() const {
  std::string s;
  for (std::size_t p = 0; p < paragraphs_.size(); ++p) {
    if (p > 0) s += '\n';
    s += paragraphs_[p].text();
  }
  return s;
}

std::size_t StyledText::length() const { return format::CodePointLength(plainText()); }

bool StyledText::empty() const {
  // Two empty paragraphs still hold a line break, so the text is not empty.
  if (paragraphs_.size() > 1) return false;
  for (const Paragraph& p : paragraphs_)
    for (const Run& r : p.runs)
      if (!r.text.empty()) return false;
  return true;
}

std::optional<std::size_t> StyledText::find(std::string_view what, std::size_t from, Case c) const {
  // With its breaks normalized, a search text containing "\r\n" can match across a paragraph
  // border.
  return findIn(format::Utf8ToU32(plainText()), normalizeBreaks(format::Utf8ToU32(what)), from, c);
}

void StyledText::replace(std::size_t pos, std::size_t count, std::string_view value) {
  Flat f = flatten(paragraphs_);
  // A position past the end becomes an append, and the count is cut to what is left.
  pos = std::min(pos, f.chars.size());
  count = std::min(count, f.chars.size() - pos);
  // The new text takes the style of the first character it replaces. A pure insertion takes that
  // of the character before it, or the default style at the very start.
  std::size_t style = 0;
  if (count > 0)
    style = f.styleOf[pos];
  else if (pos > 0)
    style = f.styleOf[pos - 1];
  // The number of breaks before pos is the index of the paragraph where the edit starts.
  std::size_t paragraph =
      static_cast<std::size_t>(std::count(f.chars.begin(), f.chars.begin() + static_cast<std::ptrdiff_t>(pos), U'\n'));
  std::size_t removedBreaks =
      static_cast<std::size_t>(std::count(f.chars.begin() + static_cast<std::ptrdiff_t>(pos),
                                          f.chars.begin() + static_cast<std::ptrdiff_t>(pos + count), U'\n'));
  std::u32string inserted = normalizeBreaks(format::Utf8ToU32(value));
  std::size_t insertedBreaks = static_cast<std::size_t>(std::count(inserted.begin(), inserted.end(), U'\n'));

  f.chars.replace(pos, count, inserted);
  auto at = f.styleOf.begin() + static_cast<std::ptrdiff_t>(pos);
  // erase returns the place to insert at; the old iterator is no longer valid.
  at = f.styleOf.erase(at, at + static_cast<std::ptrdiff_t>(count));
  f.styleOf.insert(at, inserted.size(), style);

  // Each removed break drops the alignment of the paragraph it opened, and each inserted one
  // copies that of the starting paragraph. In "a\nb\nc", replace(1, 3, "x\ny") gives "ax\nyc": two
  // entries go, one is added, and both paragraphs have the first one's alignment.
  auto first = f.align.begin() + static_cast<std::ptrdiff_t>(paragraph + 1);
  first = f.align.erase(first, first + static_cast<std::ptrdiff_t>(removedBreaks));
  f.align.insert(first, insertedBreaks, f.align[paragraph]);
  paragraphs_ = unflatten(f);
}

std::size_t StyledText::replaceAll(std::string_view what, std::string_view value, Case c) {
  std::u32string needle = normalizeBreaks(format::Utf8ToU32(what));
  if (needle.empty()) return 0;
  // Measured after normalizing, as replace inserts it: "\r\n" advances by 1, not 2.
  std::size_t valueLength = normalizeBreaks(format::Utf8ToU32(value)).size();
  std::size_t n = 0;
  std::size_t from = 0;
  // The text is built anew for each search because the replacement has shifted the positions.
  while (auto at = findIn(format::Utf8ToU32(plainText()), needle, from, c)) {
    replace(*at, needle.size(), value);
    // Going on behind the inserted value keeps replacing "a" by "aa" from running forever.
    from = *at + valueLength;
    ++n;
  }
  return n;
}

namespace {

// The runs of a paragraph split at a byte offset of its text.
std::pair<std::vector<Run>, std::vector<Run>> splitRuns(const std::vector<Run>& runs, std::size_t offset) {
  std::vector<Run> before, after;
  std::size_t seen = 0;
  for (const Run& r : runs) {
    // A run ending at the offset stays whole on the left. Only one that straddles it is cut, both
    // parts keeping its style: "abc" and "def" at 4 give "abc", "d" and "ef". The offset must fall
    // between characters, or a UTF-8 sequence is torn.
    if (seen + r.text.size() <= offset) {
      before.push_back(r);
    } else if (seen >= offset) {
      after.push_back(r);
    } else {
      std::size_t cut = offset - seen;
      before.push_back(Run{r.text.substr(0, cut), r.style});
      after.push_back(Run{r.text.substr(cut), r.style});
    }
    seen += r.text.size();
  }
  return {std::move(before), std::move(after)};
}

}  // namespace

// The counterpart of head: the same arguments give the rest of the text. An offset at the
// paragraph's end leaves an empty first paragraph with its alignment, and an index past the last
// gives a text without paragraphs.
StyledText StyledText::tail(std::size_t paragraph, std::size_t offset) const {
  StyledText t;
  if (paragraph >= paragraphs_.size()) return t;
  Paragraph first = paragraphs_[paragraph];
  first.runs = splitRuns(first.runs, offset).second;
  t.paragraphs_.push_back(std::move(first));
  for (std::size_t p = paragraph + 1; p < paragraphs_.size(); ++p) t.paragraphs_.push_back(paragraphs_[p]);
  return t;
}

StyledText StyledText::head(std::size_t paragraph, std::size_t offset) const {
  StyledText t;
  for (std::size_t p = 0; p < paragraph && p < paragraphs_.size(); ++p) t.paragraphs_.push_back(paragraphs_[p]);
  // At offset 0 the cut lies between paragraphs; without this check head would end in an extra
  // empty one.
  if (paragraph < paragraphs_.size() && offset > 0) {
    Paragraph last = paragraphs_[paragraph];
    last.runs = splitRuns(last.runs, offset).first;
    t.paragraphs_.push_back(std::move(last));
  }
  return t;
}

}  // namespace apit8::report
