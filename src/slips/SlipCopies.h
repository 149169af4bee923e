// The copies a registration keeps of what it sent to its bank and what the bank answered, for the
// operator: the folder "Cobranca" under the copy root, one folder per account in it, and per title
// the request in "e" + title + extension and the answer in title + extension. A copy is text with
// CR LF line ends and a final CR LF, UTF-8 without byte-order mark; folders are made 0700 and files
// 0600, each file written to a temporary file beside it and renamed into place.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/FileFailure.h"
#include "slips/SlipSettings.h"

namespace apit8::slips {

// A copy that could not be written: answered in the service's words, its detail (the file and
// the system's reason) for the log.
class CopyError : public EFileFailure {
 public:
  explicit CopyError(EFileFailure failure) : EFileFailure(std::move(failure)) {}
};

class SlipCopies {
 public:
  // The copies of one title in the account's folder. The root is the settings' copy root (the
  // module's folder when it is empty; a relative one lies in the module's folder). The account
  // folder and the title may hold 0-9, A-Z, a-z and "-" only and may not be empty; when one holds
  // anything else no copy is written. A missing folder is made with its missing parents; one that
  // can't be made means no copies. Either case goes to the settings' log, and nothing is raised.
  SlipCopies(const SlipSettings& settings, std::string_view accountFolder, std::string_view title,
             std::string_view extension);

  // Whether the copies are written: the names are safe and the folder exists.
  bool active() const { return !folder_.empty(); }
  const std::filesystem::path& folder() const { return folder_; }  // empty when not active

  // Each replaces an older copy of the same title; CopyError when the file can't be written, and
  // nothing at all when the copies are not active.
  void writeRequest(std::string_view text) const;
  void writeAnswer(std::string_view text) const;

  // A name that may stand in a copy's path: one or more of 0-9 A-Z a-z "-".
  static bool isSafeName(std::string_view name);
  // The text as a copy holds it: its lines (split at CR LF, LF or CR), each ended by CR LF; an
  // empty text stays empty.
  static std::string copyText(std::string_view text);

 private:
  void write(const std::string& name, std::string_view text) const;

  std::filesystem::path folder_;
  std::string title_;
  std::string extension_;
};

}  // namespace apit8::slips
