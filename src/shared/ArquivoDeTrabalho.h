// A work file: a temporary file beside its target (".name.<hex>.tmp"), removed when its scope
// ends on every road (done, refused, raised), unless it was kept because it went into place.
//
//   ArquivoDeTrabalho tmp = ArquivoDeTrabalho::aoLadoDe(destino);
//   escrever(tmp.caminho());
//   fs::rename(tmp.caminho(), destino);
//   tmp.manter();  // now the target: nothing to remove
#pragma once

#include <filesystem>
#include <string>

namespace apit8 {

class ArquivoDeTrabalho {
 public:
  explicit ArquivoDeTrabalho(std::filesystem::path caminho) : caminho_(std::move(caminho)) {}
  // A fresh name beside the target, in its folder (64 random bits in hex).
  static ArquivoDeTrabalho aoLadoDe(const std::filesystem::path& alvo);
  ~ArquivoDeTrabalho() { remover(); }
  ArquivoDeTrabalho(ArquivoDeTrabalho&& outro) noexcept : caminho_(std::move(outro.caminho_)) {
    outro.caminho_.clear();
  }
  ArquivoDeTrabalho& operator=(ArquivoDeTrabalho&&) = delete;
  ArquivoDeTrabalho(const ArquivoDeTrabalho&) = delete;
  ArquivoDeTrabalho& operator=(const ArquivoDeTrabalho&) = delete;

  const std::filesystem::path& caminho() const { return caminho_; }
  // The file went into place (renamed) or is no longer this scope's: it stays.
  void manter() { caminho_.clear(); }
  // Removes the file now (never raises).
  void remover() noexcept {
    if (caminho_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(caminho_, ec);
    caminho_.clear();
  }

 private:
  std::filesystem::path caminho_;
};

}  // namespace apit8
