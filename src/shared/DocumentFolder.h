// The folders of the documents that the server modules make and read: the work folder of
// generated documents (apiT8.ini [DADOS] Temp) and the school's templates (Path + "Textos").
//
//   const DocumentFolder temp = DocumentFolder::temp();
//   if (std::optional<fs::path> pdf = temp.find("contrato-12-2025.pdf")) ...  // any letter case
//   temp.write("contrato-12-2025.pdf", bytes);                                // whole or not at all
//
// A name is joined to the folder as a relative path ("\" and "/" both separate its parts). A name
// that is empty, absolute, has a "." or ".." part or a control character, or that leads out of
// the folder through a link, is refused with a `Refusal`. Names are matched without regard to
// letter case, as the file system the documents were first kept on did: "Contrato-1.pdf" and
// "contrato-1.pdf" name one file, and writing either replaces the file that is there.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace apit8 {

class DocumentFolder {
 public:
  // A relative folder is taken from the module's folder.
  explicit DocumentFolder(std::filesystem::path folder);
  // TDados.Temp, and TDados.Path + "Textos", as apiT8.ini gives them now. A folder that is not
  // set raises.
  static DocumentFolder temp();
  static DocumentFolder textos();

  const std::filesystem::path& folder() const { return folder_; }

  // Where the name lies in the folder (whether or not a file is there).
  std::filesystem::path path(std::string_view name) const;
  // The file of that name that exists, its letter case ignored where no file has the exact name
  // (of several, the first in byte order); nullopt when there is none.
  std::optional<std::filesystem::path> find(std::string_view name) const;
  bool exists(std::string_view name) const { return find(name).has_value(); }
  // Writes the bytes to a temporary file beside the target and renames it into place, so that a
  // reader sees the old file or the new one, never half of one. The folder is made when missing.
  // Raises when the file cannot be written.
  void write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace apit8
