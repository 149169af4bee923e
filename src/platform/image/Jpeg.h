// JPEG pictures with libjpeg: decoded to rows of samples and compressed again. A picture that
// cannot be read raises JpegError with the decoder's message.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace apit8::image {

class JpegError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Colors {
  Rgb,       // every picture becomes RGB
  AsStored,  // grey pictures stay grey and CMYK (or YCCK) ones CMYK; any other becomes RGB
};

enum class ColorSpace { Grey, Rgb, Cmyk };

// A picture as rows of samples, top row first, `components` samples a pixel.
struct Picture {
  std::vector<unsigned char> samples;
  unsigned width = 0;
  unsigned height = 0;
  int components = 0;
  ColorSpace colorSpace = ColorSpace::Rgb;
};

struct DecodeOptions {
  Colors colors = Colors::Rgb;
  // Pictures above this many pixels are refused rather than decoded into memory (0: no limit).
  unsigned long long maxPixels = 100'000'000;
  // Whether data that end before the picture does are a failure (libjpeg fills the rest in grey).
  bool cutOffFails = true;
};

Picture decodeJpeg(std::string_view data, const DecodeOptions& options = {});
// A baseline JPEG file of the picture at the given quality (0 to 100).
std::string encodeJpeg(const Picture& picture, int quality);

// A JPEG file loaded and compressed again at the given quality (grey and CMYK pictures stay so),
// as the bytes of a JPEG file. std::system_error when the file cannot be read, std::runtime_error
// when it holds no JPEG picture that can be read. Messages name the file only, never its folder.
std::string recompressJpegFile(const std::filesystem::path& file, int quality);

}  // namespace apit8::image
