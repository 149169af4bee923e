/*
 * Builds one pango layout per paragraph and uses it either to measure lines or to paint them. Both
 * `measure` and `draw` get their layouts from `paragraphLayout` and stack paragraphs by logical
 * height, so a change to fonts, wrapping or spacing made there reaches both. Lengths come in as
 * millimetres, are handed to pango in its scaled points, and are converted back for the results.
 * Layouts share the thread's context and are released after each paragraph.
 */
#include "platform/report/detail/Shaper.h"

#include <pango/pangocairo.h>

#include <memory>

#include "platform/format/Encoding.h"

namespace apit8::report::detail {

namespace {

// The fonts and settings of this thread. The default pango-cairo font map is per thread.
class ThreadContext {
 public:
  ThreadContext() {
    // The default font map is borrowed from pango and must not be unreferenced here; only the
    // context is owned.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    context_ = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(context_, 72.0);
    cairo_font_options_t* options = cairo_font_options_create();
    // Hinted metrics would round advances to whole units, here whole points, and shift line
    // breaks.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context_, FALSE);
  }
  ~ThreadContext() { g_object_unref(context_); }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  PangoContext* get() const { return context_; }

 private:
  PangoContext* context_;
};

PangoContext* threadContext() {
  thread_local ThreadContext context;
  return context.get();
}

struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using LayoutPtr = std::unique_ptr<PangoLayout, LayoutDeleter>;

// Adding 0.5 rounds non-negative values to the nearest unit: 10 points become 10240.
int toPango(double points) { return static_cast<int>(points * PANGO_SCALE + 0.5); }
// For example, 73728 units are 72 points, which is 25.4 mm.
Mm toMm(int pangoUnits) { return static_cast<double>(pangoUnits) / PANGO_SCALE / kPointsPerMm; }

// The range is in bytes with `end` excluded. The list takes ownership of the attribute, so callers
// must not free it.
void insert(PangoAttrList* list, PangoAttribute* a, std::size_t start, std::size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, a);
}

// Multiplying by 257 spreads 8 bits over 16, so 0xFF becomes 0xFFFF and 0x80 becomes 0x8080.
guint16 channel(Color c, int shift) { return static_cast<guint16>(((c >> shift) & 0xFF) * 257); }

LayoutPtr paragraphLayout(const Paragraph& paragraph, const Font& font, Mm width, HAlign align, Wrap wrap) {
  LayoutPtr layout(pango_layout_new(threadContext()));
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, font.family.c_str());
  pango_font_description_set_size(d, toPango(font.size));
  if (has(font.style, FontStyle::Bold)) pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
  if (has(font.style, FontStyle::Italic)) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
  pango_layout_set_font_description(layout.get(), d);
  pango_font_description_free(d);

  std::string text;
  PangoAttrList* attrs = pango_attr_list_new();
  for (const Run& run : paragraph.runs) {
    // Pango requires valid UTF-8, so a bad run is converted first; the attribute range is then
    // taken from the converted bytes.
    std::string chunk = format::IsValidUtf8(run.text) ? run.text : format::U32ToUtf8(format::Utf8ToU32(run.text));
    std::size_t start = text.size();
    text += chunk;
    std::size_t end = text.size();
    const TextStyle& s = run.style;
    // Run styles only add to the font: a run without bold stays bold when the object's font is
    // bold.
    if (s.bold) insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
    if (s.italic) insert(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
    if (s.underline) insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
    if (s.size) insert(attrs, pango_attr_size_new(toPango(*s.size)), start, end);
    if (s.family) insert(attrs, pango_attr_family_new(s.family->c_str()), start, end);
    if (s.color)
      insert(attrs, pango_attr_foreground_new(channel(*s.color, 16), channel(*s.color, 8), channel(*s.color, 0)), start,
             end);
  }
  if (has(font.style, FontStyle::Underline))
    insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, text.size());
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  pango_layout_set_attributes(layout.get(), attrs);
  pango_attr_list_unref(attrs);

  HAlign a = paragraph.align.value_or(align);
  if (wrap == Wrap::Words) {
    // The floor keeps a zero or negative width from reaching pango, where -1 means no wrapping;
    // 0.1 mm gives 290 units.
    pango_layout_set_width(layout.get(), toPango(std::max(width, 0.1) * kPointsPerMm));
    // A word too long for the line is broken between characters instead of overflowing.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  }
  switch (a) {
    case HAlign::Left:
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
      break;
    case HAlign::Center:
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
      break;
    case HAlign::Right:
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
      break;
    case HAlign::Justify:
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
      pango_layout_set_justify(layout.get(), TRUE);
      break;
  }
  return layout;
}

// Without wrapping pango aligns nothing: the line is moved by hand.
Mm unwrappedOffset(PangoLayout* layout, Mm width, HAlign align) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  Mm w = toMm(logical.width);
  // Text wider than the room gets a negative offset: 60 mm centred in 50 mm starts at -5,
  // right-aligned at -10.
  if (align == HAlign::Center) return (width - w) / 2;
  if (align == HAlign::Right) return width - w;
  return 0;
}

const std::vector<Paragraph>& paragraphsOf(const StyledText& text) {
  // An empty text counts as one empty paragraph, so it still measures one line high.
  static const std::vector<Paragraph> kOneEmpty(1);
  return text.paragraphs().empty() ? kOneEmpty : text.paragraphs();
}

}  // namespace

TextMetrics measure(const StyledText& text, const Font& font, Mm width, HAlign align, Wrap wrap) {
  TextMetrics m;
  const auto& paragraphs = paragraphsOf(text);
  Mm top = 0;
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    LayoutPtr layout = paragraphLayout(paragraphs[p], font, width, align, wrap);
    PangoLayoutIter* it = pango_layout_get_iter(layout.get());
    // Even an empty layout has one line, so the body may run before the first test.
    do {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
      int y0 = 0, y1 = 0;
      pango_layout_iter_get_line_yrange(it, &y0, &y1);
      // Line positions are relative to their own layout; adding `top` makes them relative to the
      // whole text.
      m.lines.push_back(TextLine{p, static_cast<std::size_t>(line->start_index), top + toMm(y0), top + toMm(y1)});
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    m.width = std::max(m.width, toMm(logical.width));
    top += toMm(logical.height);
  }
  m.height = top;
  return m;
}

void draw(cairo_t* cr, const StyledText& text, const Font& font, Mm width, HAlign align, Wrap wrap, Mm x, Mm y) {
  const auto& paragraphs = paragraphsOf(text);
  // Runs without a colour of their own are painted in this one.
  cairo_set_source_rgb(cr, ((font.color >> 16) & 0xFF) / 255.0, ((font.color >> 8) & 0xFF) / 255.0,
                       (font.color & 0xFF) / 255.0);
  Mm top = y;
  for (const Paragraph& paragraph : paragraphs) {
    LayoutPtr layout = paragraphLayout(paragraph, font, width, align, wrap);
    Mm dx = wrap == Wrap::None ? unwrappedOffset(layout.get(), width, paragraph.align.value_or(align)) : 0;
    cairo_move_to(cr, (x + dx) * kPointsPerMm, top * kPointsPerMm);
    pango_cairo_show_layout(cr, layout.get());
    PangoRectangle logical;
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    // Must advance as `measure` does, or the drawn paragraphs drift from the measured lines.
    top += toMm(logical.height);
  }
}

}  // namespace apit8::report::detail
