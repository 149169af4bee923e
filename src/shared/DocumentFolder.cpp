/*
 * Turns a document name into a checked path inside one folder, finds the file already there under
 * another letter case, and replaces files by rename. Every lookup and write goes through path(),
 * which splits the name into checked parts and then confirms that the result, links resolved, is
 * still below the folder. write() asks find() first, so an existing file keeps its own spelling.
 */
#include "shared/DocumentFolder.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/extension/ModulePath.h"
#include "platform/files/FileFailure.h"
#include "platform/format/Encoding.h"
#include "shared/ArquivoDeTrabalho.h"
#include "shared/Frame.h"
#include "shared/uDados.h"

namespace fs = std::filesystem;

namespace apit8 {

namespace {

[[noreturn]] void recusar(std::string_view name, const char* why) {
  throw Refusal("Nome de arquivo inválido: \"" + std::string(name) + "\" (" + why + ")");
}

// The parts of a name, checked: no empty name, no absolute name, no "." or ".." part, no control
// character.
std::vector<std::string> partes(std::string_view name) {
  if (name.empty()) recusar(name, "vazio");
  // unsigned char keeps bytes of accented letters from turning negative and passing for control
  // characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) recusar(name, "caractere de controle");
  if (name.front() == '/' || name.front() == '\\') recusar(name, "caminho absoluto");
  std::vector<std::string> out;
  std::string parte;
  // Closes the part being read. Empty parts are dropped, so "a//b\c" gives a, b, c. The clear() is
  // needed because a moved-from string has no guaranteed content.
  auto fechar = [&] {
    if (parte == "." || parte == "..") recusar(name, "sai da pasta");
    if (!parte.empty()) out.push_back(std::move(parte));
    parte.clear();
  };
  for (char c : name) {
    if (c == '/' || c == '\\')
      fechar();
    else
      parte += c;
  }
  fechar();
  if (out.empty()) recusar(name, "vazio");
  return out;
}

// Whether `p`, with every link that exists resolved, lies below `base` (itself resolved).
bool dentro(const fs::path& base, const fs::path& p) {
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists and keeps the rest, so a file not
  // yet written can be checked too. With base /d, "/d/a" gives "a" and passes; "/e" gives "../e"
  // and "/d" itself gives ".", both turned down.
  const fs::path resolvido = fs::weakly_canonical(p, ec);
  if (ec) return false;
  const fs::path rel = resolvido.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

fs::path pastaResolvida(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(folder, ec);
  return ec ? folder.lexically_normal() : p;
}

}  // namespace

DocumentFolder::DocumentFolder(fs::path folder) {
  if (folder.empty()) throw std::invalid_argument("DocumentFolder: no folder");
  folder_ = folder.is_absolute() ? std::move(folder) : ext::moduleFolder() / folder;
}

DocumentFolder DocumentFolder::temp() {
  const std::string temp = TDados::Dados().Temp();
  if (temp.empty()) throw std::runtime_error("A pasta de documentos não está configurada (apiT8.ini, [DADOS] Temp)");
  return DocumentFolder(temp);
}

DocumentFolder DocumentFolder::textos() {
  const std::string path = TDados::Dados().Path();
  if (path.empty()) throw std::runtime_error("A pasta de dados não está configurada (apiT8.ini, [DADOS] Path)");
  return DocumentFolder(fs::path(path) / "Textos");
}

fs::path DocumentFolder::path(std::string_view name) const {
  fs::path p = folder_;
  for (const std::string& parte : partes(name)) p /= parte;
  // Both sides are resolved for the comparison, but the path returned is the unresolved one.
  if (!dentro(pastaResolvida(folder_), p)) recusar(name, "sai da pasta");
  return p;
}

std::optional<fs::path> DocumentFolder::find(std::string_view name) const {
  const fs::path exato = path(name);
  std::error_code ec;
  if (fs::is_regular_file(exato, ec)) return exato;

  // Part by part, the entry whose name matches without regard to letter case.
  const std::vector<std::string> nomes = partes(name);
  fs::path atual = folder_;
  for (std::size_t i = 0; i < nomes.size(); ++i) {
    const bool ultimo = i + 1 == nomes.size();
    fs::path achado = atual / nomes[i];
    // The exact spelling wins at each level; the folder is listed when it is missing or of the
    // wrong kind.
    if (!(ultimo ? fs::is_regular_file(achado, ec) : fs::is_directory(achado, ec))) {
      const std::string chave = format::UpperCase(nomes[i]);
      std::optional<std::string> melhor;
      for (fs::directory_iterator it(atual, ec), fim; !ec && it != fim; it.increment(ec)) {
        const std::string nome = it->path().filename().string();
        if (format::UpperCase(nome) != chave) continue;
        if (!(ultimo ? it->is_regular_file(ec) : it->is_directory(ec))) continue;
        if (!melhor || nome < *melhor) melhor = nome;
      }
      if (!melhor) return std::nullopt;
      achado = atual / *melhor;
    }
    atual = std::move(achado);
  }
  // The search may have gone through a link that path() did not see under the requested spelling,
  // so the result is checked again. Here it counts as not found instead of raising.
  if (!dentro(pastaResolvida(folder_), atual)) return std::nullopt;
  return atual;
}

void DocumentFolder::write(std::string_view name, std::string_view bytes) const {
  const fs::path alvo = find(name).value_or(path(name));
  std::error_code ec;
  // An error here is not tested: without the folder, opening the work file below fails and reports
  // it.
  fs::create_directories(alvo.parent_path(), ec);
  ArquivoDeTrabalho temp = ArquivoDeTrabalho::aoLadoDe(alvo);
  // The answer names the file by its name alone; the folder and the system's reason go to the log.
  const std::string assunto = "o arquivo " + alvo.filename().string();
  {
    errno = 0;  // the reason of a failure below is the system's, never an older one
    std::ofstream out(temp.caminho(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, since buffered bytes may fail to reach the disk as late as the
    // flush. On a throw, temp's destructor removes the partial file.
    out.close();
    if (!out) throw EFileFailure::of(FileAction::Write, assunto, temp.caminho(), errno);
  }
  fs::rename(temp.caminho(), alvo, ec);
  if (ec) throw EFileFailure::of(FileAction::Rename, assunto, alvo, ec);
  temp.manter();
}

}  // namespace apit8
