// Reads arbitrary bytes as a request body: nothing may crash, hang or leak, whatever the bytes.
// A text that reads is written back with both writers, and what they write must read back to the
// same value (the plain writer writes control characters without a short escape as they are, as
// its callers expect, so its text is read back only when it has none).
//
// When the input begins with a byte 1 to 8, that byte is the nesting limit for the rest of the
// input (so that short inputs reach the limit); otherwise the service's default limit holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json/Json.h"

using namespace apit8::json;

namespace {

void visit(const Value& v) {
  (void)v.asText();
  (void)v.asBoolean();
  if (v.isObject()) {
    for (const Member& m : v.members()) {
      (void)v.find(m.name);
      (void)v.findIgnoreCase(m.name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t limit = kDefaultMaxDepth;
  if (!text.empty() && text[0] >= 1 && text[0] <= 8) {
    limit = static_cast<std::size_t>(text[0]);
    text.remove_prefix(1);
  }
  Value v;
  try {
    v = parse(text, limit);
  } catch (const ParseError&) {
    return 0;  // refused: an answer, not a fault
  }
  visit(v);
  const std::string plain = writePlain(v);
  const std::string escaped = writeEscaped(v);
  bool plainReads = true;
  for (char c : plain) plainReads = plainReads && static_cast<unsigned char>(c) >= 0x20;
  for (const std::string* written : {&plain, &escaped}) {
    if (written == &plain && !plainReads) continue;
    Value back = parse(*written, limit);
    if (writePlain(back) != plain) std::abort();  // the writers and the reader disagree
  }
  Value copy = v;
  Value moved = std::move(copy);
  if (writePlain(moved) != plain) std::abort();
  return 0;
}
