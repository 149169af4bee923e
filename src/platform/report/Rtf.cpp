/*
 * Builds an RTF document as text and reads the format and pixel size of PNG and JPEG pictures from
 * their bytes. Blocks are appended to body_ in call order, and the coloured ones register their
 * colour through colorIndex. text() joins header, colour table and body at the end, because the
 * table must stand before the body yet is known only after it. It changes nothing, so more blocks
 * may follow and text() may be called again.
 */
#include "platform/report/Rtf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/format/Encoding.h"

namespace apit8::report {

namespace {

// 1 mm is about 56.69 twips, which twips() rounds to 57.
constexpr double kTwipsPerMm = 1440.0 / 25.4;

long twips(double mm) { return std::lround(mm * kTwipsPerMm); }

unsigned be16(std::string_view b, std::size_t at) {
  // Without the casts a signed char such as 0xFF would widen to -1 and spoil the sum. The caller
  // checks that both bytes exist.
  return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}

unsigned be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

}  // namespace

bool readPictureKind(std::string_view b, PictureKind& kind) {
  static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
  // 24 bytes are needed because the height is read from bytes 20 to 23.
  if (b.size() >= 24 && b.substr(0, 8) == kPng && b.substr(12, 4) == "IHDR") {
    kind = {PictureKind::Png, be32(b, 16), be32(b, 20)};
    return kind.width > 0 && kind.height > 0;
  }
  if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
    return false;
  // JPEG: the segments up to the first start-of-frame, which holds the size.
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return false;
    const unsigned marker = static_cast<unsigned char>(b[at + 1]);
    // Extra 0xFF bytes may pad a marker; moving on by one lets the last of them start it.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // These markers carry no length, so only their two bytes are skipped.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const unsigned length = be16(b, at + 2);
    // The length counts its own two bytes, so a smaller value is malformed.
    if (length < 2) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return false;
      // The height comes before the width: FF C0 00 11 08 00 64 00 C8 is 200 wide and 100 high.
      kind = {PictureKind::Jpeg, be16(b, at + 7), be16(b, at + 5)};
      return kind.width > 0 && kind.height > 0;
    }
    at += 2 + length;
  }
  return false;
}

std::string RtfWriter::escape(std::string_view utf8) {
  std::string out;
  for (char32_t cp : format::Utf8ToU32(utf8)) {
    if (cp == '\\' || cp == '{' || cp == '}') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\n') {
      out += "\\line ";
    } else if (cp == '\t') {
      out += "\\tab ";
    } else if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x20 || cp == 0x7F) {
      // control characters carry nothing printable
    } else {
      auto unit = [&](unsigned u) { out += "\\u" + std::to_string(static_cast<std::int16_t>(u)) + "?"; };
      if (cp < 0x10000) {
        unit(static_cast<unsigned>(cp));
      } else {
        // Above U+FFFF two surrogates are written: U+1F600 leaves 0xF600, giving 0xD83D and
        // 0xDE00.
        const char32_t v = cp - 0x10000;
        unit(0xD800 + static_cast<unsigned>(v >> 10));
        unit(0xDC00 + static_cast<unsigned>(v & 0x3FF));
      }
    }
  }
  return out;
}

// Indexes start at 1, since the table in text() opens with an empty entry 0.
int RtfWriter::colorIndex(Color color) {
  auto it = std::find(colors_.begin(), colors_.end(), color);
  if (it == colors_.end()) {
    colors_.push_back(color);
    return static_cast<int>(colors_.size());
  }
  return static_cast<int>(it - colors_.begin()) + 1;
}

void RtfWriter::paragraph(const std::vector<RtfRun>& runs, double sizePt, Color color, double spaceAfterMm) {
  const int cf = colorIndex(color);
  // \fs counts half points: 10.5 pt is 21.
  const long half = std::lround(sizePt * 2);
  body_ += "{\\pard\\plain\\ql\\sb0\\sa" + std::to_string(twips(spaceAfterMm)) + "\\f0\\fs" + std::to_string(half) +
           "\\cf" + std::to_string(cf) + " ";
  // Each run has its own group, so bold ends with it.
  for (const RtfRun& r : runs) body_ += (r.bold ? "{\\b " : "{") + escape(r.text) + "}";
  body_ += "\\par}\n";
}

void RtfWriter::rule(Color color, double spaceAfterMm) {
  const int cf = colorIndex(color);
  body_ += "{\\pard\\plain\\sb0\\sa" + std::to_string(twips(spaceAfterMm)) + "\\brdrb\\brdrs\\brdrw10\\brdrcf" +
           std::to_string(cf) + "\\fs4 \\par}\n";
}

bool RtfWriter::picture(std::string_view bytes, double maxWidthMm, double maxHeightMm, double spaceAfterMm) {
  PictureKind kind;
  if (!readPictureKind(bytes, kind)) return false;
  // Millimetres per pixel; small pictures are enlarged too. 200 x 100 pixels in 62 x 23 mm gives
  // min(0.31, 0.23) = 0.23, so 46 x 23 mm.
  const double scale = std::min(maxWidthMm / kind.width, maxHeightMm / kind.height);
  const double w = kind.width * scale, h = kind.height * scale;
  static const char* hex = "0123456789abcdef";
  std::string data;
  // Two digits per byte and a line break after every 64 bytes.
  data.reserve(bytes.size() * 2 + bytes.size() / 64);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    data += hex[c >> 4];
    data += hex[c & 15];
    if (i % 64 == 63) data += '\n';
  }
  body_ += "{\\pard\\plain\\ql\\sb0\\sa" + std::to_string(twips(spaceAfterMm)) + " {\\pict" +
           (kind.format == PictureKind::Png ? "\\pngblip" : "\\jpegblip") + "\\picw" + std::to_string(kind.width) +
           "\\pich" + std::to_string(kind.height) + "\\picwgoal" + std::to_string(twips(w)) + "\\pichgoal" +
           std::to_string(twips(h)) + "\n" + data + "}\\par}\n";
  return true;
}

std::string RtfWriter::text() const {
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\n{\\colortbl;";
  for (Color c : colors_)
    out += "\\red" + std::to_string((c >> 16) & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) + "\\blue" +
           std::to_string(c & 0xFF) + ";";
  out += "}\n";
  out += body_;
  out += "}\n";
  return out;
}

}  // namespace apit8::report
