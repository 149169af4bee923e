// Runs an evaluator call and records its value or the kind and text of its failure.
#pragma once

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "grades/ParseClass.h"

namespace apit8::grades::testing {

// The order must match the names in the output operator below, which uses the value as an index.
enum class Failure { None, Parser, Convert, InvalidOp, ZeroDivide, Overflow, DivByZero, Other };

inline std::ostream& operator<<(std::ostream& out, Failure f) {
  static const char* names[] = {"None",     "Parser",   "Convert",   "InvalidOp",
                                "ZeroDivide", "Overflow", "DivByZero", "Other"};
  return out << names[static_cast<int>(f)];
}

struct Outcome {
  Failure failure = Failure::None;
  // NaN equals nothing, itself included, so a test that compares the value of a failed call cannot
  // pass by accident.
  double value = std::nan("");
  std::string message;
};

// The call must return something that converts to double. The first matching handler wins, so the
// general std::exception has to stay last, or specific kinds would end up as Other. Anything not
// derived from it passes through.
template <class F>
Outcome Capture(F&& call) {
  Outcome outcome;
  try {
    outcome.value = call();
  } catch (const EParserException& e) {
    outcome = {Failure::Parser, std::nan(""), e.what()};
  } catch (const EConvertError& e) {
    outcome = {Failure::Convert, std::nan(""), e.what()};
  } catch (const EInvalidOp& e) {
    outcome = {Failure::InvalidOp, std::nan(""), e.what()};
  } catch (const EZeroDivide& e) {
    outcome = {Failure::ZeroDivide, std::nan(""), e.what()};
  } catch (const EOverflow& e) {
    outcome = {Failure::Overflow, std::nan(""), e.what()};
  } catch (const EDivByZero& e) {
    outcome = {Failure::DivByZero, std::nan(""), e.what()};
  } catch (const std::exception& e) {
    outcome = {Failure::Other, std::nan(""), e.what()};
  }
  return outcome;
}

}  // namespace apit8::grades::testing
