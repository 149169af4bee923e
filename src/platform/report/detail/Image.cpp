#include "platform/report/detail/Image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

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

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegFail(j_common_ptr info) {
  auto* e = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, e->message);
  std::longjmp(e->jump, 1);
}

void jpegQuiet(j_common_ptr) {}

// Kept free of objects with destructors between setjmp and longjmp.
bool decodeJpegInto(const unsigned char* data, std::size_t size, cairo_surface_t** out, char* message) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.output_message = jpegQuiet;
  err.message[0] = '\0';
  unsigned char* volatile row = nullptr;  // survives the long jump
  *out = nullptr;
  if (setjmp(err.jump)) {
    std::strncpy(message, err.message, JMSG_LENGTH_MAX);
    std::free(static_cast<unsigned char*>(row));
    jpeg_destroy_decompress(&info);
    if (*out) cairo_surface_destroy(*out);
    *out = nullptr;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  int w = static_cast<int>(info.output_width);
  int h = static_cast<int>(info.output_height);
  *out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(*out) != CAIRO_STATUS_SUCCESS) {
    std::strncpy(message, "cannot hold the picture", JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&info);
    cairo_surface_destroy(*out);
    *out = nullptr;
    return false;
  }
  cairo_surface_flush(*out);
  unsigned char* pixels = cairo_image_surface_get_data(*out);
  int stride = cairo_image_surface_get_stride(*out);
  row = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(w) * 3 + 3));
  if (!row) {
    std::strncpy(message, "cannot hold the picture", JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&info);
    cairo_surface_destroy(*out);
    *out = nullptr;
    return false;
  }
  while (info.output_scanline < info.output_height) {
    int y = static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&info, rows, 1);
    auto* target = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x)
      target[x] = 0xFF000000u | (static_cast<std::uint32_t>(row[3 * x]) << 16) |
                  (static_cast<std::uint32_t>(row[3 * x + 1]) << 8) | row[3 * x + 2];
  }
  std::free(static_cast<unsigned char*>(row));
  row = nullptr;
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  cairo_surface_mark_dirty(*out);
  return true;
}

cairo_surface_t* decodeJpeg(std::string_view bytes, std::string& error) {
  cairo_surface_t* s = nullptr;
  char message[JMSG_LENGTH_MAX] = {0};
  if (!decodeJpegInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &s, message)) {
    error = std::string("JPEG: ") + message;
    return nullptr;
  }
  // The PDF takes the JPEG's own bytes rather than the decoded pixels.
  auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
  if (copy) {
    std::memcpy(copy, bytes.data(), bytes.size());
    if (cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_JPEG, copy, bytes.size(), std::free, copy) !=
        CAIRO_STATUS_SUCCESS)
      std::free(copy);
  }
  return s;
}

}  // namespace

cairo_surface_t* decodePicture(std::string_view bytes, std::string& error) {
  std::string_view head = bytes.substr(0, kPrefixLimit + kPng.size());
  auto png = head.find(kPng);
  auto jpeg = head.find(kJpeg);
  if (png != std::string_view::npos && (jpeg == std::string_view::npos || png < jpeg))
    return decodePng(bytes.substr(png), error);
  if (jpeg != std::string_view::npos) return decodeJpeg(bytes.substr(jpeg), error);
  error = "not a PNG or JPEG picture";
  return nullptr;
}

}  // namespace apit8::report::detail
