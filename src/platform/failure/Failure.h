// A failure that carries two texts: what the caller answers, in the service's words (no server
// path, no class or function, no system text), and what goes to the log (the detail an operator
// needs: paths, the system's reason, what a process said). The one place that turns failures into
// answers takes the answer from `answer()` whatever the failure's type, so a failure that says
// what it answers never reaches an answer with its detail.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace apit8 {

class WordedFailure {
 public:
  virtual ~WordedFailure() = default;
  virtual std::string answer() const = 0;
  virtual const std::string& detail() const = 0;
};

// `what()` is the answer's text, so a failure that reaches an answer by any road says nothing of
// the server.
class EFailure : public std::runtime_error, public WordedFailure {
 public:
  EFailure(std::string answer, std::string detail)
      : std::runtime_error(std::move(answer)), detail_(std::move(detail)) {}

  std::string answer() const override { return what(); }
  // For the log.
  const std::string& detail() const override { return detail_; }

 private:
  std::string detail_;
};

// The same for callers that catch the system's errors: a std::system_error (its `what()` the
// detail, its code the system's) that answers in the service's words.
class ESystemFailure : public std::system_error, public WordedFailure {
 public:
  ESystemFailure(int error, std::string answer, const std::string& detail)
      : std::system_error(error, std::generic_category(), detail), answer_(std::move(answer)), detail_(what()) {}

  std::string answer() const override { return answer_; }
  const std::string& detail() const override { return detail_; }

 private:
  std::string answer_;
  std::string detail_;
};

}  // namespace apit8
