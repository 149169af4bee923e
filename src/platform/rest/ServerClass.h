// Server classes: the classes whose public methods the REST layer serves, by their REST name,
// with a method table. Each entry creates one fresh instance of the C++ class that declares the
// method for the one call it serves, so one REST class may be served by several small classes
// (one per feature), and a call builds only what its own feature needs:
//
//   rest::ServerClass c("TsmProfessor");
//   c.method("getTurmas", &TsmProfessorTurmas::getTurmas, {"Ausuario"});
//   c.method("updateAulas", &TsmProfessorTurmas::updateAulas, {"Data"}, Road::Message400);
//
// Parameter kinds follow the C++ parameter types: std::string is text, int or long long an integer
// (a path segment that is no whole number is a REST-layer failure), json::Value the request body
// (moved into the method, never copied). Results: std::string (text), int or long long (integer),
// Stream (bytes sent as the body), void.
//
// The optional last argument of `method` is the operation's road: an object of the caller's own
// type that says where the operation's failures go. The REST layer knows nothing of it; it calls
// `answerOnRoad(road, instance, call)` (found by argument-dependent lookup in the road's namespace),
// which runs `call` (the method with its arguments) and returns the call's Result. Without a
// road, a failure leaves the method and the REST layer answers 500 {"error": message}.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/json/Json.h"
#include "platform/rest/Http.h"

namespace apit8::rest {

// Base of every server module: one instance serves one call and is then destroyed.
class ServerModule {
 public:
  virtual ~ServerModule() = default;
};

struct Stream {
  std::string bytes;
  std::string contentType = "application/octet-stream";
};

enum class ParamKind { Text, Integer, Json };
enum class ResultKind { None, Text, Integer, Stream };

struct ParamInfo {
  std::string name;
  ParamKind kind;
};

// A request body that could not be read as JSON. It travels to the call as the body argument and
// is raised there, so that the operation's own road answers it.
struct UnreadableBody {
  std::string message;  // for the caller: where the reading stopped and the text there
  std::string logText;  // for the log: the same without any of the body's text
};

// Raised where a method takes a body that could not be read.
class InvalidBody : public std::invalid_argument {
 public:
  explicit InvalidBody(const std::string& message, std::string logText = {})
      : std::invalid_argument(message), logText_(logText.empty() ? message : std::move(logText)) {}
  const std::string& logText() const { return logText_; }

 private:
  std::string logText_;
};

using Argument = std::variant<std::string, long long, json::Value, UnreadableBody>;
using Result = std::variant<std::monostate, std::string, long long, Stream>;

// A failure of the REST layer itself (unknown class or method, bad parameter): answered 500.
class RestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MethodInfo {
  std::string name;
  std::vector<ParamInfo> params;
  ResultKind result = ResultKind::None;
  // Creates the instance that serves the call and runs the method on it.
  std::function<Result(std::vector<Argument>&)> invoke;
};

namespace detail {

template <class T>
using Bare = std::remove_cvref_t<T>;

template <class T>
constexpr ParamKind paramKind() {
  if constexpr (std::is_same_v<Bare<T>, std::string>)
    return ParamKind::Text;
  else if constexpr (std::is_same_v<Bare<T>, json::Value>)
    return ParamKind::Json;
  else if constexpr (std::is_same_v<Bare<T>, int> || std::is_same_v<Bare<T>, long long>)
    return ParamKind::Integer;
  else
    static_assert(sizeof(T) == 0, "unsupported parameter type of a server method");
}

template <class R>
constexpr ResultKind resultKind() {
  if constexpr (std::is_void_v<R>)
    return ResultKind::None;
  else if constexpr (std::is_same_v<Bare<R>, std::string>)
    return ResultKind::Text;
  else if constexpr (std::is_same_v<Bare<R>, Stream>)
    return ResultKind::Stream;
  else if constexpr (std::is_same_v<Bare<R>, int> || std::is_same_v<Bare<R>, long long>)
    return ResultKind::Integer;
  else
    static_assert(sizeof(R) == 0, "unsupported result type of a server method");
}

// An argument as the method takes it; texts and bodies are moved out of the argument list.
template <class T>
Bare<T> argumentAs(Argument& a) {
  if constexpr (std::is_same_v<Bare<T>, std::string>)
    return std::move(std::get<std::string>(a));
  else if constexpr (std::is_same_v<Bare<T>, json::Value>) {
    if (auto* unreadable = std::get_if<UnreadableBody>(&a)) throw InvalidBody(unreadable->message, unreadable->logText);
    return std::move(std::get<json::Value>(a));
  } else
    return static_cast<Bare<T>>(std::get<long long>(a));
}

// The road of a method registered without one: the method's own result, failures to the caller.
struct NoRoad {};

template <class R>
Result toResult(R&& r) {
  if constexpr (std::is_same_v<Bare<R>, int> || std::is_same_v<Bare<R>, long long>)
    return Result(static_cast<long long>(r));
  else
    return Result(std::forward<R>(r));
}

}  // namespace detail

class ServerClass {
 public:
  explicit ServerClass(std::string className) : name_(std::move(className)) {}

  template <class M, class R, class... A, class Road = detail::NoRoad>
  ServerClass& method(std::string name, R (M::*fn)(A...), std::vector<std::string> paramNames = {}, Road road = {}) {
    static_assert(std::is_base_of_v<ServerModule, M>);
    static_assert(std::is_default_constructible_v<M>, "a server module is created per call");
    MethodInfo info;
    info.name = std::move(name);
    ParamKind kinds[] = {detail::paramKind<A>()..., ParamKind::Text};
    for (std::size_t i = 0; i < sizeof...(A); ++i) {
      std::string pname = i < paramNames.size() ? paramNames[i] : "p" + std::to_string(i + 1);
      info.params.push_back({std::move(pname), kinds[i]});
    }
    if constexpr (std::is_same_v<Road, detail::NoRoad>) {
      info.result = detail::resultKind<R>();
      info.invoke = [fn](std::vector<Argument>& args) -> Result {
        auto self = std::make_unique<M>();
        return invokeWith<M, R, A...>(*self, fn, args, std::index_sequence_for<A...>{});
      };
    } else {
      // The road turns what the method returns (or throws) into the call's Result.
      info.result = ResultKind::Text;
      info.invoke = [fn, road](std::vector<Argument>& args) -> Result {
        auto self = std::make_unique<M>();
        ServerModule& module = *self;
        return answerOnRoad(road, module, [&]() -> R {
          return callWith<M, R, A...>(*self, fn, args, std::index_sequence_for<A...>{});
        });
      };
    }
    addMethod(std::move(info));
    return *this;
  }

  const std::string& name() const { return name_; }
  // Case-insensitive lookup.
  const MethodInfo* findMethod(std::string_view name) const;
  const std::vector<MethodInfo>& methods() const { return methods_; }

 private:
  template <class M, class R, class... A, std::size_t... I>
  static Result invokeWith(M& self, R (M::*fn)(A...), std::vector<Argument>& args, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      (self.*fn)(detail::argumentAs<A>(args[I])...);
      return Result();
    } else {
      return detail::toResult((self.*fn)(detail::argumentAs<A>(args[I])...));
    }
  }

  template <class M, class R, class... A, std::size_t... I>
  static R callWith(M& self, R (M::*fn)(A...), std::vector<Argument>& args, std::index_sequence<I...>) {
    return (self.*fn)(detail::argumentAs<A>(args[I])...);
  }

  void addMethod(MethodInfo info);

  std::string name_;
  std::vector<MethodInfo> methods_;
};

class Registry {
 public:
  void add(ServerClass serverClass);
  const ServerClass* find(std::string_view className) const;  // case-insensitive
  const std::vector<ServerClass>& classes() const { return classes_; }

 private:
  std::vector<ServerClass> classes_;
};

}  // namespace apit8::rest
