// The request and answer of one HTTP exchange as the web module and the REST layer see them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace apit8::rest {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // upper-case verb
  std::string path;    // below the module's base path, starting with "/", percent-encoded
  std::string query;   // raw query string, without "?"
  std::string body;
  Headers headers;
  std::string remoteAddress;
  // True once the client has closed its connection (none: never known).
  std::function<bool()> clientGone;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // Query pairs, percent-decoded ("+" as blank), in order.
  std::vector<std::pair<std::string, std::string>> queryPairs() const;
};

struct HttpResponse {
  int status = 200;
  std::string reason;  // empty: the standard phrase of the status
  std::string contentType;
  std::string body;
  Headers headers;  // besides Content-Type and Content-Length

  void setHeader(std::string name, std::string value);  // replaces one of the same name
};

// The standard reason phrase of a status ("OK", "Not Found", ...); "Unknown" for others.
std::string standardReason(int status);

// A reason phrase safe for the status line: no control characters, ASCII only (accented letters
// lose their accents, other characters become "?"), at most 200 characters.
std::string sanitizeReason(std::string_view text);

// Percent-decoding of a path segment ("+" stays "+"); nullopt when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

// Percent-decoding for query strings: "+" is a blank.
std::string formDecode(std::string_view text);

// ASCII letters compared without regard to case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Statuses whose answers carry no body.
inline bool statusHasNoBody(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

}  // namespace apit8::rest
