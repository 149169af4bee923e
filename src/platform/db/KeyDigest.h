// Keys made of a text of any length and any characters: the text's SHA-256 in lower-case
// hexadecimal (64 characters), the same on every host.
#pragma once

#include <string>
#include <string_view>

namespace apit8::db {

std::string keyDigest(std::string_view text);

}  // namespace apit8::db
