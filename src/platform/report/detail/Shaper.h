// Text shaping with pango, shared by the layout pass (measuring) and the PDF renderer (drawing),
// so that both break lines in the same places: one pango context per thread, 72 units per inch
// (a unit is a point), metrics unhinted as on a PDF surface.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <vector>

#include "platform/report/Document.h"

namespace apit8::report::detail {

inline constexpr double kPointsPerMm = 72.0 / 25.4;

struct TextLine {
  std::size_t paragraph = 0;
  std::size_t offset = 0;  // byte of the paragraph's text where the line starts
  Mm top = 0, bottom = 0;  // from the top of the text
};

struct TextMetrics {
  Mm width = 0;  // the widest line
  Mm height = 0;
  std::vector<TextLine> lines;
};

// The text laid out in `width` millimetres (the room inside the padding).
TextMetrics measure(const StyledText& text, const Font& font, Mm width, HAlign align, Wrap wrap);

// Draws the text with its top-left corner at (x, y) millimetres on a surface measured in points.
void draw(cairo_t* cr, const StyledText& text, const Font& font, Mm width, HAlign align, Wrap wrap, Mm x, Mm y);

}  // namespace apit8::report::detail
