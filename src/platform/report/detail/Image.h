// Pictures from database blobs as cairo surfaces: PNG and JPEG (a JPEG keeps its own bytes, which
// the PDF embeds as they are). Blobs written by the desktop product may carry a short prefix
// before the picture; the picture's signature is looked for in its first bytes.
#pragma once

#include <cairo.h>

#include <string>
#include <string_view>

namespace apit8::report::detail {

// A new surface (the caller destroys it), or nullptr with `error` set.
cairo_surface_t* decodePicture(std::string_view bytes, std::string& error);

}  // namespace apit8::report::detail
