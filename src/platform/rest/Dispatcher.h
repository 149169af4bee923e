// The REST dispatcher: "/datasnap/rest/<class>/<method>/<segment>..." to a method of a server
// class, with the authentication and authorisation hooks, the verb prefixes and the conversion of
// the call's response metadata into the answer.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/rest/Http.h"
#include "platform/rest/ServerClass.h"

namespace apit8::rest {

inline constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// A failure's text for the caller, and the full text for the log.
struct FailureText {
  std::string answer;
  std::string log;
};

class Dispatcher {
 public:
  struct Hooks {
    // True when the HTTP Basic user name and password belong to a client account. When absent,
    // every call is refused (fail closed).
    std::function<bool(const std::string& user, const std::string& password)> authenticate;
    // True when the authenticated user may call the method. When absent, every call is allowed.
    // A path that names no method the layer serves (not below "/datasnap/rest/", an empty class
    // or method segment, a bad escape, a class or method that does not exist) is asked with both
    // names empty: false answers it 403, true the layer's failure (500).
    std::function<bool(const std::string& user, const std::string& className, const std::string& methodName)> authorize;
    // Told of every failure answered with the standard error object (for the log).
    std::function<void(const std::string& where, const std::string& message)> onFailure;
    // What a method's failure answers and what onFailure is told of it (when absent, its
    // message for both).
    std::function<FailureText(const std::exception& failure)> failureText;
    // How deep a request body may nest arrays and objects (json::kDefaultMaxDepth when absent).
    std::function<std::size_t()> maxBodyDepth;
  };

  Dispatcher(const Registry& registry, Hooks hooks);

  // True for the paths the dispatcher takes: those that begin with "/datasnap".
  static bool claims(const std::string& path);

  HttpResponse handle(const HttpRequest& request) const;

 private:
  const Registry& registry_;
  Hooks hooks_;
};

// The HTTP Basic credentials of a request; nullopt when it has none.
struct BasicCredentials {
  std::string user;
  std::string password;
};
std::optional<BasicCredentials> basicCredentials(const HttpRequest& request);

// True when the dispatcher asks the authentication hook about this request's credentials (when it
// has any): a path it claims, with a verb it maps.
bool needsAuthentication(const HttpRequest& request);

// The layer's failure answer: the status and {"error": message}.
HttpResponse errorAnswer(int status, const std::string& message);

// The verb's method-name prefix: GET "", POST "update", PUT "accept", DELETE "cancel"; nullptr for
// verbs the REST layer does not serve.
const char* verbPrefix(const std::string& verb);

}  // namespace apit8::rest
