// A module library loaded by path, and one request handed to it through the extension block.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/extension/Extension.h"

namespace apit8::host {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// The module's word on a request before it takes a worker.
struct Admission {
  enum class Verdict { Call, Answered, Pending };
  Verdict verdict = Verdict::Call;
  std::chrono::milliseconds holdBack{0};  // Answered: how long the answer waits before it is sent
};
// Told the verdict of a pending admission (Call or Answered), once, on a thread of the module.
using AdmitDone = std::function<void(Admission)>;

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
  // The module's optional HttpExtensionAdmit, on the thread that read the request; never waits.
  // Call when the module has none. Answered: `answer` holds the answer. Pending: `done` is called
  // once, later, with Call or Answered (`answer` written before); until then `answer` must stay.
  Admission admit(const Request& request, const std::string& remoteAddress, Response& answer, AdmitDone done) const;
  bool admits() const { return admit_ != nullptr; }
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
  apit8_admit_fn admit_ = nullptr;
  std::filesystem::path folder_;
};

}  // namespace apit8::host
