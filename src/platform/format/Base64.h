// Base64 with the standard alphabet (A-Z a-z 0-9 + /), "=" fill at the end and no line breaks.
#pragma once

#include <istream>
#include <string>
#include <string_view>

namespace apit8::format {

std::string Base64Encode(std::string_view bytes);

// Encodes the stream from its current position to its end. The stream stays the caller's; it is
// left at its end, with its end-of-file state cleared so that it can be positioned again. A read
// error of the stream raises std::ios_base::failure.
std::string Base64Encode(std::istream& in);

// Lenient decoding, which never fails: line breaks and blanks are skipped; the rest is taken in
// groups of four characters; a character outside the alphabet counts as the letter "A"; an "="
// ends the data after its group; a final group of fewer than four characters is ignored.
std::string Base64Decode(std::string_view text);

}  // namespace apit8::format
