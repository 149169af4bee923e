#include "modules/uSMFotos.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/extension/ModulePath.h"
#include "platform/files/FileFailure.h"
#include "platform/format/Encoding.h"
#include "platform/image/Jpeg.h"
#include "shared/uDados.h"

namespace apit8 {

namespace fs = std::filesystem;

namespace {

// A photo tag: 1 to 32 letters, digits, "_" or "-".
bool tagValida(const std::string& tag) {
  if (tag.empty() || tag.size() > 32) return false;
  for (char c : tag) {
    const bool valido =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!valido) return false;
  }
  return true;
}

// An id that is one path component: no separator, no drive colon, not "..", no NUL.
bool idValido(const std::string& id) {
  return id != ".." && id.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

struct Foto {
  fs::path pasta;
  fs::path arquivo;
};

// The folder and the file of a photo below `base`; nullopt when the tag or the id names no photo.
std::optional<Foto> fotoEm(const fs::path& base, const std::string& prefixo, const std::string& tag,
                           const std::string& id) {
  if (!tagValida(tag) || !idValido(id)) return std::nullopt;
  Foto f;
  f.pasta = base / (prefixo + tag);
  f.arquivo = f.pasta / (id + ".jpg");
  return f;
}

// Whether the file is a regular file whose real place is the folder itself (a link that leads
// out of it is not followed).
bool dentroDaPasta(const Foto& f) {
  std::error_code ec;
  if (!fs::is_regular_file(f.arquivo, ec)) return false;
  const fs::path pasta = fs::canonical(f.pasta, ec);
  if (ec) return false;
  const fs::path arquivo = fs::canonical(f.arquivo, ec);
  if (ec) return false;
  return arquivo.parent_path() == pasta;
}

}  // namespace

void TSMFotos::registrar(rest::ServerClass& c) {
  using T = TSMFotos;
  c.method("getFoto", &T::getFoto, {"Atag", "Aid"}, Road::Message400.logged());
  c.method("getFoto2", &T::getFoto2, {"Atag", "Aid"}, Road::Rest500);
}

Answer TSMFotos::getFoto(std::string Atag, std::string Aid) {
  const std::optional<Foto> foto = fotoEm(ext::moduleFolder(), "foto", Atag, Aid);
  if (!foto) return Answer::notFound();
  std::error_code ec;
  if (!fs::is_directory(foto->pasta, ec)) {
    fs::create_directories(foto->pasta, ec);
    if (ec) throw EFileFailure::of(FileAction::Create, "a pasta de fotos", foto->pasta, ec);
  }
  if (!fs::is_directory(foto->pasta, ec)) return Answer::notFound();
  if (!dentroDaPasta(*foto)) return Answer::notFound();
  std::istringstream jpeg(image::recompressJpegFile(foto->arquivo, 100), std::ios::binary);
  json::Value jo = json::Value::object();
  jo.add("foto", TDados::Dados().saveToBase64(jpeg));
  return Answer::object(std::move(jo));
}

Answer TSMFotos::getFoto2(std::string Atag, std::string Aid) {
  const std::string dados = format::Trim(TDados::Dados().Path());
  if (dados.empty()) return Answer::notFound();  // no data folder, no photos
  const std::optional<Foto> foto = fotoEm(dados, "Foto", Atag, Aid);
  if (!foto || !dentroDaPasta(*foto)) return Answer::notFound();
  std::ifstream in(foto->arquivo, std::ios::binary);
  if (!in) throw EFileFailure::of(FileAction::Read, "a foto " + Aid + ".jpg", foto->arquivo, errno);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw EFileFailure::of(FileAction::Read, "a foto " + Aid + ".jpg", foto->arquivo, errno);
  return Answer::stream(rest::Stream{.bytes = std::move(bytes)});
}

}  // namespace apit8
