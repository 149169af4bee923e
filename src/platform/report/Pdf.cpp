/*
 * Draws the positioned items of a laid-out document with cairo and returns the PDF as bytes in
 * memory. renderPdf opens a stream surface that hands its output to append, sets the metadata, and
 * lets one Renderer draw every page, so decoded pictures are shared across pages. Items are drawn
 * in list order, later ones over earlier ones. Drawing calls are not checked one by one: cairo
 * keeps an error in the context, and it is read once after the last page.
 */
#include "platform/report/Pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>

#include "platform/report/detail/Image.h"
#include "platform/report/detail/Shaper.h"

namespace apit8::report {

namespace {

using detail::kPointsPerMm;

double pt(Mm v) { return v * kPointsPerMm; }

void setColor(cairo_t* cr, Color c) {
  // Color is 0xRRGGBB, so kGray 0x808080 gives 128 / 255, about 0.5, for each channel.
  cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
}

// The closure is the string `out` of renderPdf. The data comes in chunks without a terminator,
// hence the explicit length.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// "YYYY-MM-DDThh:mm:ss+hh:mm", as cairo takes the creation date; the offset is the host's.
std::string isoDate(format::TDateTime t) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  long offset = local.tm_gmtoff / 60;
  char zone[32];
  // The sign is written apart from the digits, so it survives when the hours are 0: -1800 seconds
  // is -30 minutes and prints "-00:30".
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                std::labs(offset) % 60);
  return format::FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss", t) + zone;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

class Renderer {
 public:
  Renderer(cairo_t* cr, std::vector<std::string>* warnings) : cr_(cr), warnings_(warnings) {}

  void draw(const Item& item) {
    // The overload is picked by the item's type, so a new kind of Item does not compile until it
    // has a drawItem.
    std::visit([this](const auto& x) { drawItem(x); }, item);
  }

 private:
  void drawItem(const RectItem& r) {
    setColor(cr_, r.fill);
    cairo_rectangle(cr_, pt(r.box.left), pt(r.box.top), pt(r.box.width), pt(r.box.height));
    cairo_fill(cr_);
  }

  void drawItem(const LineItem& l) {
    setColor(cr_, l.color);
    cairo_set_line_width(cr_, pt(l.thickness));
    cairo_move_to(cr_, pt(l.x1), pt(l.y1));
    cairo_line_to(cr_, pt(l.x2), pt(l.y2));
    cairo_stroke(cr_);
  }

  void drawItem(const TextItem& t) {
    const Box& b = t.box;
    if (t.fill) {
      setColor(cr_, *t.fill);
      cairo_rectangle(cr_, pt(b.left), pt(b.top), pt(b.width), pt(b.height));
      cairo_fill(cr_);
    }
    if (!t.text.empty()) {
      Mm inner = b.width - 2 * kTextPaddingX;
      Mm top = b.top + kTextPaddingY;
      if (t.valign != VAlign::Top) {
        // Measured with the same width, font and wrapping as the draw below, so the height fits
        // the lines drawn. With 4 mm of room, Center moves the text down 2 mm and Bottom 4 mm.
        // Text taller than the box stays at the top and the clip cuts its end.
        Mm h = detail::measure(t.text, t.font, inner, t.align, t.wrap).height;
        Mm room = b.height - 2 * kTextPaddingY - h;
        if (room > 0) top += t.valign == VAlign::Center ? room / 2 : room;
      }
      // A cairo clip can only shrink, so without this save and the restore below it would also cut
      // every later item.
      cairo_save(cr_);
      cairo_rectangle(cr_, pt(b.left), pt(b.top), pt(b.width), pt(b.height));
      cairo_clip(cr_);
      detail::draw(cr_, t.text, t.font, inner, t.align, t.wrap, b.left + kTextPaddingX, top);
      cairo_restore(cr_);
    }
    // The frame comes after the restore because a stroke is centred on its path: half its width
    // lies outside the box, where the clip would cut it.
    if (t.frame != NoSides) {
      setColor(cr_, kBlack);
      cairo_set_line_width(cr_, pt(t.frameWidth));
      auto side = [&](unsigned s, Mm x1, Mm y1, Mm x2, Mm y2) {
        if (!(t.frame & s)) return;
        cairo_move_to(cr_, pt(x1), pt(y1));
        cairo_line_to(cr_, pt(x2), pt(y2));
        cairo_stroke(cr_);
      };
      Mm r = b.left + b.width, bt = b.top + b.height;
      side(TopSide, b.left, b.top, r, b.top);
      side(BottomSide, b.left, bt, r, bt);
      side(LeftSide, b.left, b.top, b.left, bt);
      side(RightSide, r, b.top, r, bt);
    }
  }

  void drawItem(const PictureItem& p) {
    cairo_surface_t* s = surface(p);
    if (!s) return;
    double w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Keeps the divisions below away from zero sizes.
    if (w <= 0 || h <= 0 || p.box.width <= 0 || p.box.height <= 0) return;
    double bw = pt(p.box.width), bh = pt(p.box.height);
    // The smaller ratio makes both sides fit. A 200 x 100 pixel picture in a 100 x 100 point box
    // gets min(0.5, 1) = 0.5, is drawn 100 x 50 and starts 25 points down.
    double scale = std::min(bw / w, bh / h);
    double x = pt(p.box.left) + (bw - w * scale) / 2, y = pt(p.box.top) + (bh - h * scale) / 2;
    cairo_save(cr_);
    cairo_rectangle(cr_, x, y, w * scale, h * scale);
    cairo_clip(cr_);
    // Translate before scale, so that x and y still count in points; the other way round they
    // would be scaled too.
    cairo_translate(cr_, x, y);
    cairo_scale(cr_, scale, scale);
    cairo_set_source_surface(cr_, s, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }

  // Each distinct picture is decoded once and drawn from the same surface on every page, so the
  // PDF holds it once.
  cairo_surface_t* surface(const PictureItem& p) {
    // The key is the address of the bytes, not their content: equal pictures held in two strings
    // are decoded twice.
    const std::string* key = p.bytes.get();
    if (auto it = surfaces_.find(key); it != surfaces_.end()) return it->second.get();
    std::string error;
    cairo_surface_t* s = detail::decodePicture(*p.bytes, error);
    if (!s && warnings_) warnings_->push_back(p.name + ": picture left out (" + error + ")");
    // Sharing ownership keeps the address from being reused by another picture while it serves as
    // a key.
    keep_.push_back(p.bytes);
    // A failed decode is stored as null, so the picture is warned about once and skipped wherever
    // it returns.
    surfaces_[key].reset(s);
    return s;
  }

  cairo_t* cr_;
  std::vector<std::string>* warnings_;
  std::vector<std::shared_ptr<const std::string>> keep_;
  std::map<const std::string*, SurfacePtr> surfaces_;
};

}  // namespace

std::string renderPdf(const Document& document, const PdfInfo& info, std::vector<std::string>* warnings) {
  std::string out;
  double w = pt(document.pageWidth), h = pt(document.pageHeight);
  // `out` is declared before the surface and so destroyed after it; the surface can still write
  // when an exception unwinds.
  SurfacePtr surface(cairo_pdf_surface_create_for_stream(append, &out, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw EReportError(std::string("PDF: ") + cairo_status_to_string(cairo_surface_status(surface.get())));
  cairo_pdf_surface_restrict_to_version(surface.get(), CAIRO_PDF_VERSION_1_5);
  auto meta = [&](cairo_pdf_metadata_t key, const std::string& value) {
    if (!value.empty()) cairo_pdf_surface_set_metadata(surface.get(), key, value.c_str());
  };
  meta(CAIRO_PDF_METADATA_TITLE, info.title);
  meta(CAIRO_PDF_METADATA_SUBJECT, info.subject);
  meta(CAIRO_PDF_METADATA_AUTHOR, info.author);
  meta(CAIRO_PDF_METADATA_CREATOR, info.creator);
  meta(CAIRO_PDF_METADATA_CREATE_DATE, isoDate(info.created != 0 ? info.created : format::Now()));

  cairo_t* cr = cairo_create(surface.get());
  {
    // The inner block releases the Renderer and its pictures before the context is destroyed.
    Renderer renderer(cr, warnings);
    for (const PageItems& page : document.pages) {
      for (const Item& item : page.items) renderer.draw(item);
      // Runs for a page without items too, which comes out blank.
      cairo_show_page(cr);
    }
  }
  // The status has to be read before the context goes. Finishing the surface then writes the rest
  // of the file through append, so `out` is complete only after it, and a failure there shows in
  // the surface's status.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface.get());
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS) throw EReportError(std::string("PDF: ") + cairo_status_to_string(status));
  return out;
}

}  // namespace apit8::report
