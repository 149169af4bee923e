/*
 * Looks for a PNG or JPEG signature near the start of a blob and decodes from there into a new
 * cairo surface. PNG data go through cairo's own stream reader, JPEG data through the image
 * decoder, whose samples are then repacked into cairo's pixel format. When decoding fails, the
 * surface made so far is destroyed and the caller gets null and a message; the other format is not
 * tried instead.
 */
#include "platform/report/detail/Image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/image/Jpeg.h"

namespace apit8::report::detail {

namespace {

constexpr std::size_t kPrefixLimit = 256;
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpeg = "\xFF\xD8\xFF";

struct PngReader {
  std::string_view bytes;
  std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // `at` never passes the end, so the subtraction cannot wrap; a short read fails as a whole.
  if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->at, length);
  r->at += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* decodePng(std::string_view bytes, std::string& error) {
  PngReader reader{bytes};
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPng, &reader);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    error = std::string("PNG: ") + cairo_status_to_string(cairo_surface_status(s));
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// The picture's pixels in a cairo image; the report shows what the data hold (data that end
// early show the rest in grey) at any size.
cairo_surface_t* decodeJpeg(std::string_view bytes, std::string& error) {
  image::Picture picture;
  try {
    picture = image::decodeJpeg(bytes, {.colors = image::Colors::Rgb, .maxPixels = 0, .cutOffFails = false});
  } catch (const image::JpegError& e) {
    error = std::string("JPEG: ") + e.what();
    return nullptr;
  }
  const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    error = "JPEG: cannot hold the picture";
    return nullptr;
  }
  // Cairo needs a flush before its pixels are written directly and a dirty mark afterwards. Rows
  // are `stride` bytes apart, which may exceed four bytes per pixel.
  cairo_surface_flush(s);
  unsigned char* pixels = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = picture.samples.data() + static_cast<std::size_t>(y) * w * 3;
    auto* target = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x)
      target[x] = 0xFF000000u | (static_cast<std::uint32_t>(row[3 * x]) << 16) |
                  (static_cast<std::uint32_t>(row[3 * x + 1]) << 8) | row[3 * x + 2];
  }
  cairo_surface_mark_dirty(s);
  // The PDF takes the JPEG's own bytes rather than the decoded pixels.
  auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
  if (copy) {
    std::memcpy(copy, bytes.data(), bytes.size());
    // On success cairo owns the copy and frees it with the surface; on failure it is still ours.
    if (cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_JPEG, copy, bytes.size(), std::free, copy) !=
        CAIRO_STATUS_SUCCESS)
      std::free(copy);
  }
  return s;
}

}  // namespace

cairo_surface_t* decodePicture(std::string_view bytes, std::string& error) {
  // A PNG signature may start as late as byte 256 and still fit whole.
  std::string_view head = bytes.substr(0, kPrefixLimit + kPng.size());
  auto png = head.find(kPng);
  auto jpeg = head.find(kJpeg);
  // The earlier signature wins: a PNG at 12 beats JPEG-like bytes at 40.
  if (png != std::string_view::npos && (jpeg == std::string_view::npos || png < jpeg))
    return decodePng(bytes.substr(png), error);
  if (jpeg != std::string_view::npos) return decodeJpeg(bytes.substr(jpeg), error);
  error = "not a PNG or JPEG picture";
  return nullptr;
}

}  // namespace apit8::report::detail
