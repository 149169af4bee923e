// A small RTF writer for blocks that go into a word processor's document: paragraphs of Arial
// runs (size, grey or black, bold), a PNG or JPEG picture, horizontal rules.
//
//   report::RtfWriter rtf;
//   rtf.paragraph({{"Assinatura"}}, 16, kBlack);
//   rtf.rule(kGray);
//   rtf.picture(pngBytes, 62, 23);       // false, and nothing written, when it is no picture
//   writeFile("bloco.rtf", rtf.text());
//
// Texts are UTF-8; "\", "{" and "}" are escaped and every character outside ASCII is written as
// \uN? (N the UTF-16 unit as a signed 16-bit number), so that the file is plain ASCII.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/report/Model.h"

namespace apit8::report {

struct RtfRun {
  std::string text;
  bool bold = false;
};

// Width and height of a PNG or JPEG picture in pixels; false when the bytes are neither.
struct PictureKind {
  enum Format { Png, Jpeg } format = Png;
  unsigned width = 0, height = 0;
};
bool readPictureKind(std::string_view bytes, PictureKind& kind);

class RtfWriter {
 public:
  // A paragraph; `spaceAfterMm` below it.
  void paragraph(const std::vector<RtfRun>& runs, double sizePt, Color color, double spaceAfterMm = 1);
  // A rule across the text width, a thin bottom border of an empty paragraph.
  void rule(Color color, double spaceAfterMm = 1);
  // The picture in a paragraph of its own, scaled to fit the box with its proportions kept.
  bool picture(std::string_view bytes, double maxWidthMm, double maxHeightMm, double spaceAfterMm = 1);

  // The whole document.
  std::string text() const;

  // A text as RTF: escapes and \uN? for characters outside ASCII.
  static std::string escape(std::string_view utf8);

 private:
  int colorIndex(Color color);
  std::vector<Color> colors_;
  std::string body_;
};

}  // namespace apit8::report
