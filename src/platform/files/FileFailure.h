// A file or folder that could not be made, written, read or renamed. The failure carries two
// texts: what the caller answers, in the service's words (no path, no class or function, no
// system text), and what goes to the log (the path and the system's reason). So whatever folder
// a failure is about, a setting added later included, no answer names it:
//
//   if (::rename(work, file) != 0)
//     throw EFileFailure::of(FileAction::Write, "o documento", file, errno);
//
// `what()` is the answer's text; `detail()` the log's (see EFailure).
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/failure/Failure.h"

namespace apit8 {

enum class FileAction { Create, Write, Read, Rename };

class EFileFailure : public EFailure {
 public:
  EFileFailure(std::string answer, std::string detail) : EFailure(std::move(answer), std::move(detail)) {}

  // The failure of `action` on `file`, for `subject` (a noun with its article, "o documento",
  // "a cópia do boleto"), with the system's reason `error` (an errno value).
  static EFileFailure of(FileAction action, std::string_view subject, const std::filesystem::path& file, int error) {
    return EFileFailure(answerFor(action, subject, error), detailFor(action, file, error));
  }
  static EFileFailure of(FileAction action, std::string_view subject, const std::filesystem::path& file,
                         const std::error_code& error) {
    const int value =
        error.category() == std::generic_category() || error.category() == std::system_category() ? error.value() : EIO;
    return of(action, subject, file, value);
  }

  // The service's words: a full disk is told apart, since it passes once space is freed.
  static std::string answerFor(FileAction action, std::string_view subject, int error) {
    const std::string s(subject);
    if (action == FileAction::Read) return "Não foi possível ler " + s + " no servidor.";
    if (error == ENOSPC || error == EDQUOT)
      return "Não há espaço no servidor para gravar " + s + "; tente novamente mais tarde.";
    return "Não foi possível gravar " + s + " no servidor; tente novamente mais tarde.";
  }
  static std::string detailFor(FileAction action, const std::filesystem::path& file, int error) {
    static constexpr const char* verbs[] = {"cannot create", "cannot write", "cannot read", "cannot rename"};
    std::string d = std::string(verbs[static_cast<int>(action)]) + " " + file.string();
    if (error != 0) d += ": " + std::error_code(error, std::generic_category()).message();
    return d;
  }
};

// The same failure as a std::system_error (its code the system's, its `what()` the detail), for
// callers that catch the system's errors.
inline ESystemFailure fileSystemFailure(FileAction action, std::string_view subject, const std::filesystem::path& file,
                                        int error) {
  return ESystemFailure(error, EFileFailure::answerFor(action, subject, error),
                        EFileFailure::detailFor(action, file, 0));
}

}  // namespace apit8
