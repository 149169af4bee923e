// The context of the REST call that the running thread serves: the response metadata an operation
// writes, and the per-call values of the shared services. The dispatcher sets it before the method
// runs and clears it after, so nothing of one call is seen by the next call on the same thread.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/json/Json.h"

namespace apit8::rest {

struct ResponseMetadata {
  int ResponseCode = 0;             // 0: not set
  std::string ResponseContentType;  // empty: not set
  std::string ResponseContent;      // empty: not set
  std::string ResponseMessage;      // empty: not set
};

class NoCallError : public std::logic_error {
 public:
  NoCallError() : std::logic_error("no REST call is being served on this thread") {}
};

class CallContext {
 public:
  CallContext() = default;
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  ResponseMetadata metadata;

  // Who called what.
  std::string user;
  std::string className;
  std::string methodName;
  std::string verb;
  std::vector<std::pair<std::string, std::string>> queryPairs;

  // True once the call's client has closed its connection (none: never known).
  std::function<bool()> clientGone;
  // That, of the running call; false without a call or a way to know.
  static bool currentClientGone();

  // Per-call values of the answer writer: the message of the last failed procedure call and the
  // array that row appends go to.
  std::string Erro;
  json::Value JsonArr = json::Value::array();

  // Per-call storage of any other service, created on first use.
  template <class T>
  T& local() {
    auto& slot = locals_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  // The context of the running call; NoCallError when the thread serves none.
  static CallContext& current();
  static CallContext* currentOrNull();

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> locals_;
};

// Makes a context the running thread's current call for its lifetime.
class CallScope {
 public:
  explicit CallScope(CallContext& context);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  CallContext* previous_;
};

// The response metadata of the running call (TDSInvocationMetadata).
inline ResponseMetadata& invocationMetadata() { return CallContext::current().metadata; }

}  // namespace apit8::rest
