#include "platform/rest/Dispatcher.h"

#include <charconv>
#include <optional>

#include "platform/format/Encoding.h"
#include "platform/rest/CallContext.h"

namespace apit8::rest {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int base64Value(int c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 0;  // fills its group; it ends it after what comes before
  return -1;
}

// The text of Basic credentials: blanks are skipped and the rest read in groups of four
// characters; "=" shortens its group, and the text ends before the first group that is
// incomplete or holds a character outside the alphabet.
std::string decodeCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t at = 0;
  auto next = [&]() -> int {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at < text.size() ? static_cast<unsigned char>(text[at++]) : -1;
  };
  for (;;) {
    int c[4], v[4];
    for (int k = 0; k < 4; ++k) {
      c[k] = next();
      v[k] = c[k] < 0 ? -1 : base64Value(c[k]);
      if (v[k] < 0) return out;
    }
    out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    if (c[2] == '=') continue;
    out += static_cast<char>(((v[1] << 4) & 0xF0) | (v[2] >> 2));
    if (c[3] == '=') continue;
    out += static_cast<char>(((v[2] << 6) & 0xC0) | v[3]);
  }
}

}  // namespace

std::optional<BasicCredentials> basicCredentials(const HttpRequest& request) {
  auto header = request.header("Authorization");
  if (!header) return std::nullopt;
  std::string_view h = *header;
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  if (h.size() < 6 || !equalsIgnoreCase(h.substr(0, 6), "basic ")) return std::nullopt;
  h.remove_prefix(6);
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  const std::string decoded = decodeCredentials(h);
  auto colon = decoded.find(':');
  if (colon == std::string::npos) return BasicCredentials{decoded, {}};
  return BasicCredentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

HttpResponse errorAnswer(int status, const std::string& message) {
  HttpResponse r;
  r.status = status;
  r.contentType = kJsonContentType;
  json::Value o = json::Value::object();
  o.add("error", message);
  r.body = json::writeEscaped(o);
  return r;
}

bool needsAuthentication(const HttpRequest& request) {
  return Dispatcher::claims(request.path) && verbPrefix(request.method) != nullptr;
}

namespace {

std::vector<std::string> splitSegments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool isQuoted(const std::string& name) {
  return name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front();
}

std::optional<long long> wholeNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

enum class Quote { Kept, Left };

// The message of a body that is not JSON: where the reading stopped, in the service's words, with
// the text there (for the caller) or without it (for the log, which never keeps a body's text).
std::string invalidBody(const json::ParseError& e, Quote quote = Quote::Kept) {
  if (e.depthLimit() != 0)
    return "Corpo JSON inválido: mais de " + std::to_string(e.depthLimit()) +
           " níveis de listas e objetos um dentro do outro";
  const std::string& near = e.near();
  const std::string at = "Corpo JSON inválido: a leitura parou no byte " + std::to_string(e.position());
  if (near.empty()) return at + " (o texto termina antes do fim)";
  return quote == Quote::Kept ? at + " (em '" + near + "')" : at;
}

// The answer of a call from its response metadata and the method's outcome. The body is moved
// into the answer, never copied: a whole table's answer is held once.
HttpResponse answerOf(ResponseMetadata& md, const std::string& verb, Result* result, const std::string* failure) {
  HttpResponse r;
  bool restError = false;
  if (md.ResponseContent == " ") {
    r.body.clear();
  } else if (!md.ResponseContent.empty()) {
    r.body = std::move(md.ResponseContent);
  } else if (failure) {
    json::Value o = json::Value::object();
    o.add("error", *failure);
    r.body = json::writeEscaped(o);
    r.contentType = kJsonContentType;
    restError = true;
  } else if (result && std::holds_alternative<Stream>(*result)) {
    Stream& s = std::get<Stream>(*result);
    r.body = std::move(s.bytes);
    r.contentType = s.contentType;
  } else {
    // {"result": [value]}, written straight: one value needs no document built around it.
    r.body = "{\"result\":[";
    if (result && std::holds_alternative<std::string>(*result))
      r.body += json::quote(std::get<std::string>(*result), json::Escaping::Ascii);
    else if (result && std::holds_alternative<long long>(*result))
      r.body += std::to_string(std::get<long long>(*result));
    r.body += "]}";
  }

  if (md.ResponseCode != 0)
    r.status = md.ResponseCode;
  else if (restError)
    r.status = 500;
  else
    r.status = verb == "PUT" ? 201 : 200;

  r.reason = md.ResponseMessage.empty() ? std::string() : sanitizeReason(md.ResponseMessage);
  if (!md.ResponseContentType.empty())
    r.contentType = md.ResponseContentType;
  else if (r.contentType.empty())
    r.contentType = kJsonContentType;
  if (statusHasNoBody(r.status)) r.body.clear();
  return r;
}

}  // namespace

Dispatcher::Dispatcher(const Registry& registry, Hooks hooks) : registry_(registry), hooks_(std::move(hooks)) {}

bool Dispatcher::claims(const std::string& path) {
  return path.size() >= 9 && equalsIgnoreCase(std::string_view(path).substr(0, 9), "/datasnap");
}

const char* verbPrefix(const std::string& verb) {
  if (verb == "GET") return "";
  if (verb == "POST") return "update";
  if (verb == "PUT") return "accept";
  if (verb == "DELETE") return "cancel";
  return nullptr;
}

HttpResponse Dispatcher::handle(const HttpRequest& request) const {
  // The call's context holds from the first step on, so that the hooks and the method see one
  // view of the per-call state.
  CallContext context;
  context.clientGone = request.clientGone;
  CallScope scope(context);

  // 0. A verb the layer does not map names no method on any path: 405, whoever asks.
  if (!verbPrefix(request.method)) {
    HttpResponse r = errorAnswer(405, "HTTP method " + request.method + " is not served");
    r.setHeader("Allow", "GET, POST, PUT, DELETE, OPTIONS");
    return r;
  }

  // 1. Authentication, closed when no hook is configured.
  auto credentials = basicCredentials(request);
  if (!credentials || credentials->user.empty()) {
    HttpResponse r = errorAnswer(401, "Authentication required");
    r.setHeader("WWW-Authenticate", "Basic realm=\"REST\"");
    return r;
  }
  if (!hooks_.authenticate || !hooks_.authenticate(credentials->user, credentials->password))
    return errorAnswer(403, "Access denied");

  auto fail = [&](const std::string& message) {
    if (hooks_.onFailure) hooks_.onFailure(request.method + " " + request.path, message);
    return errorAnswer(500, message);
  };
  // A path that names no method the layer serves is asked of the hook with empty names: an
  // account kept to its list learns nothing of it, however the path is spelt.
  auto notServed = [&](const std::string& message) {
    if (hooks_.authorize && !hooks_.authorize(credentials->user, std::string(), std::string()))
      return errorAnswer(403, "Access denied");
    return fail(message);
  };

  // 2. Class, method and verb prefix.
  std::string_view path = request.path;
  constexpr std::string_view kRest = "/datasnap/rest/";
  if (path.size() < kRest.size() || !equalsIgnoreCase(path.substr(0, kRest.size()), kRest))
    return notServed("Invalid REST request: " + request.path);
  std::vector<std::string> segments;
  for (auto& raw : splitSegments(path.substr(kRest.size()))) {
    auto decoded = percentDecode(raw);
    if (!decoded) return notServed("Invalid escape in request path: " + request.path);
    // A text of the path reaches the methods in composed form; bytes that are no text never do.
    if (!format::IsValidUtf8(*decoded))
      return errorAnswer(400, "O endereço da requisição tem um trecho que não é um texto UTF-8 válido.");
    segments.push_back(format::ComposedForm(*decoded));
  }
  if (!segments.empty() && segments.back().empty()) segments.pop_back();  // a trailing "/"
  if (segments.size() < 2 || segments[0].empty() || segments[1].empty())
    return notServed("Invalid REST request: " + request.path);

  std::string methodName = segments[1];
  if (isQuoted(methodName)) {
    methodName = methodName.substr(1, methodName.size() - 2);
  } else {
    methodName = verbPrefix(request.method) + methodName;
  }

  // An account outside its scope learns nothing, not even whether the class exists (names are
  // compared without regard to case, as the lookup does).
  if (hooks_.authorize && !hooks_.authorize(credentials->user, segments[0], methodName))
    return errorAnswer(403, "Access denied");

  const ServerClass* serverClass = registry_.find(segments[0]);
  if (!serverClass) return notServed("Server class " + segments[0] + " not found");
  const MethodInfo* method = serverClass->findMethod(methodName);
  if (!method) return notServed(serverClass->name() + "." + methodName + " method not found in the server method list");

  // 3. Arguments: path segments in order; the body for a JSON parameter.
  const std::size_t maxDepth = hooks_.maxBodyDepth ? hooks_.maxBodyDepth() : json::kDefaultMaxDepth;
  std::vector<Argument> args;
  std::size_t next = 2;
  for (const auto& p : method->params) {
    switch (p.kind) {
      case ParamKind::Json: {
        std::string_view body = request.body;
        if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
          if (next < segments.size())
            body = segments[next++];
          else
            return fail("The request body of " + method->name + " is missing");
        }
        try {
          json::Value value = json::parse(body, maxDepth);
          value.mapStrings(format::ComposedForm);  // every text of the body in composed form
          args.emplace_back(std::move(value));
        } catch (const json::ParseError& e) {
          args.emplace_back(UnreadableBody{invalidBody(e), invalidBody(e, Quote::Left)});
        }
        break;
      }
      case ParamKind::Integer: {
        std::string text = next < segments.size() ? segments[next++] : std::string();
        auto n = wholeNumber(text);
        if (!n) return fail("'" + text + "' is not a valid integer value for parameter " + p.name);
        args.emplace_back(*n);
        break;
      }
      case ParamKind::Text:
        args.emplace_back(next < segments.size() ? segments[next++] : std::string());
        break;
    }
  }

  // 4. One fresh instance of the server module for this call.
  context.user = credentials->user;
  context.className = serverClass->name();
  context.methodName = method->name;
  context.verb = request.method;
  context.queryPairs = request.queryPairs();

  std::optional<Result> result;
  std::optional<std::string> failure;
  std::string logged;
  try {
    result = method->invoke(args);
  } catch (const std::exception& e) {
    FailureText text = hooks_.failureText ? hooks_.failureText(e) : FailureText{e.what(), e.what()};
    failure = std::move(text.answer);
    logged = std::move(text.log);
  }
  if (failure && hooks_.onFailure) hooks_.onFailure(serverClass->name() + "." + method->name, logged);
  return answerOf(context.metadata, request.method, result ? &*result : nullptr, failure ? &*failure : nullptr);
}

}  // namespace apit8::rest
