#include "platform/image/Jpeg.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

// libjpeg needs FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/files/FileFailure.h"

namespace apit8::image {

namespace {

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to the
// routine that started the work, with the decoder's message kept here.
struct Failure {
  jpeg_error_mgr manager;  // first, so that the library's pointer to it is one to the whole
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool cutOff;  // the data ended before the picture did (a warning to libjpeg)
};

extern "C" void onError(j_common_ptr info) {
  auto* failure = reinterpret_cast<Failure*>(info->err);
  (*info->err->format_message)(info, failure->message);
  std::longjmp(failure->jump, 1);
}

// Messages are not printed.
extern "C" void onMessage(j_common_ptr) {}

extern "C" void onEmit(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<Failure*>(info->err)->cutOff = true;
}

void install(Failure& failure, jpeg_error_mgr*& err) {
  err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = onError;
  failure.manager.output_message = onMessage;
  failure.manager.emit_message = onEmit;
  failure.message[0] = '\0';
  failure.cutOff = false;
}

J_COLOR_SPACE libjpegSpace(ColorSpace c) {
  switch (c) {
    case ColorSpace::Grey:
      return JCS_GRAYSCALE;
    case ColorSpace::Cmyk:
      return JCS_CMYK;
    case ColorSpace::Rgb:
      break;
  }
  return JCS_RGB;
}

// The two routines below keep every object with a destructor out of the frame that calls
// setjmp (the library leaves it by longjmp); they report a failure through `message`.
bool decodeInto(std::string_view data, const DecodeOptions& options, Picture& picture, std::string& message) {
  jpeg_decompress_struct info;
  Failure failure;
  install(failure, info.err);
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    message = failure.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  if (options.colors == Colors::AsStored) {
    switch (info.jpeg_color_space) {
      case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        info.out_color_space = JCS_CMYK;
        break;
      default:
        break;
    }
  }
  jpeg_start_decompress(&info);
  picture.width = info.output_width;
  picture.height = info.output_height;
  picture.components = info.output_components;
  picture.colorSpace = info.out_color_space == JCS_GRAYSCALE ? ColorSpace::Grey
                       : info.out_color_space == JCS_CMYK    ? ColorSpace::Cmyk
                                                             : ColorSpace::Rgb;
  if (options.maxPixels != 0 && static_cast<unsigned long long>(picture.width) * picture.height > options.maxPixels) {
    jpeg_destroy_decompress(&info);
    message = "the picture is too large";
    return false;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * picture.components;
  try {
    picture.samples.resize(rowBytes * picture.height);
  } catch (...) {
    jpeg_destroy_decompress(&info);
    throw;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.samples.data() + static_cast<std::size_t>(info.output_scanline) * rowBytes;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (failure.cutOff && options.cutOffFails) {
    message = "the picture's data end before the picture does";
    return false;
  }
  return true;
}

// Where the compressor puts its output: a buffer that libjpeg allocates with malloc. It lives in
// the caller's frame, so that it is still valid after a longjmp.
struct CompressedBuffer {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  ~CompressedBuffer() { std::free(data); }
};

bool encodeInto(const Picture& picture, int quality, CompressedBuffer& out, std::string& message) {
  jpeg_compress_struct info;
  Failure failure;
  install(failure, info.err);
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    message = failure.message;
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out.data, &out.size);
  info.image_width = picture.width;
  info.image_height = picture.height;
  info.input_components = picture.components;
  info.in_color_space = libjpegSpace(picture.colorSpace);
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * picture.components;
  while (info.next_scanline < info.image_height) {
    auto row = const_cast<JSAMPROW>(picture.samples.data() + static_cast<std::size_t>(info.next_scanline) * rowBytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

Picture decodeJpeg(std::string_view data, const DecodeOptions& options) {
  Picture picture;
  std::string message;
  if (!decodeInto(data, options, picture, message)) throw JpegError(message);
  return picture;
}

std::string encodeJpeg(const Picture& picture, int quality) {
  CompressedBuffer out;
  std::string message;
  if (!encodeInto(picture, quality, out, message)) throw JpegError(message);
  return std::string(reinterpret_cast<const char*>(out.data), out.size);
}

std::string recompressJpegFile(const std::filesystem::path& file, int quality) {
  const std::string name = file.filename().string();
  std::ifstream in(file, std::ios::binary);
  if (!in) throw fileSystemFailure(FileAction::Read, "a foto " + name, file, errno);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw fileSystemFailure(FileAction::Read, "a foto " + name, file, errno);

  Picture picture;
  try {
    picture = decodeJpeg(data, {.colors = Colors::AsStored});
  } catch (const JpegError& e) {
    throw std::runtime_error("The photo " + name + " is no JPEG picture that can be read: " + e.what());
  }
  try {
    return encodeJpeg(picture, quality);
  } catch (const JpegError& e) {
    throw std::runtime_error("The photo " + name + " cannot be compressed again: " + e.what());
  }
}

}  // namespace apit8::image
