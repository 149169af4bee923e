// A module library loaded by path, and one request handed to it through the extension block.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/extension/Extension.h"

namespace apit8::host {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

class Module {
 public:
  // Loads the library and finds its three entry points; throws std::runtime_error when it cannot.
  explicit Module(const std::string& path);
  ~Module();  // unloads the library
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // GetExtensionVersion: false when the module refuses to start or speaks another interface.
  bool start();
  // One request: the module's answer in `response` (status, reason, headers and body; the
  // framing headers are the server's). Called from many threads at a time.
  void call(const Request& request, const std::string& remoteAddress, Response& response) const;
  // True when the module says it answers this request from memory alone (its optional
  // HttpExtensionAnswersAtOnce); false when it does not say.
  bool answersAtOnce(const Request& request) const;
  // TerminateExtension, after the last call has ended.
  void terminate();

  // The folder that holds the library.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  void* handle_ = nullptr;
  apit8_get_extension_version_fn getVersion_ = nullptr;
  apit8_http_extension_proc_fn proc_ = nullptr;
  apit8_terminate_extension_fn terminate_ = nullptr;
  apit8_answers_at_once_fn answersAtOnce_ = nullptr;
  std::filesystem::path folder_;
};

}  // namespace apit8::host
