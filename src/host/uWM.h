// The web module: CORS headers on every answer, the REST dispatcher for "datasnap*", static files of
// the module's folder, the regenerated JavaScript proxy, and the fixed page for everything else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rest/Dispatcher.h"
#include "platform/rest/Http.h"
#include "platform/rest/ServerClass.h"

namespace apit8 {

class TWM {
 public:
  struct Options {
    std::filesystem::path folder;       // the module's folder
    std::filesystem::path libraryFile;  // the module's own file (its time stamps the proxy's build)
  };

  TWM(const rest::Registry& registry, rest::Dispatcher::Hooks hooks, Options options);

  rest::HttpResponse dispatch(const rest::HttpRequest& request) const;
  // The headers dispatch puts on every answer, on an answer made before dispatch (a refusal of
  // the credential gate).
  void decorate(rest::HttpResponse& response) const { WebModuleBeforeDispatch(response); }
  // True when dispatch answers this request from memory alone (the pre-flight and the fixed
  // page): nothing in it may wait on a database, a file or a peer.
  static bool answersAtOnce(std::string_view method, std::string_view path);
  // The answer dispatch gives to such a request, made once when the module starts.
  const rest::HttpResponse& answerAtOnce(std::string_view method) const;

  static const char* const kFixedPage;

 private:
  void WebModuleBeforeDispatch(rest::HttpResponse& response) const;
  rest::HttpResponse WebModule1DefaultHandlerAction() const;
  // The static file the path names, when the file dispatcher takes it.
  std::optional<rest::HttpResponse> WebFileDispatcher(const rest::HttpRequest& request) const;
  // serverfunctions.js as this build answers it: the file when it holds this build's text or a
  // newer build's; otherwise this build's text, written into the file first (when that fails,
  // answered from memory; the failure is logged when it first happens). `atStart`: a missing
  // file is left for the first request.
  std::string WebFileDispatcher1BeforeDispatch(const std::filesystem::path& file, bool atStart = false) const;

  const rest::Registry& registry_;
  rest::Dispatcher dispatcher_;
  Options options_;
  std::filesystem::path canonicalFolder_;
  rest::HttpResponse preflight_, fixedPage_;  // what dispatch answers to OPTIONS and to "/"
  // The build's stamp (its library's time when it started, in nanoseconds), which begins the
  // proxy's first line, and the proxy's whole text.
  long long build_ = 0;
  std::string proxy_;
};

// The server classes the module serves, by their components.
void registerServerClasses(rest::Registry& registry);

}  // namespace apit8
