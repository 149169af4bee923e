/*
 * Draws a random hidden name beside a target, 16 hex digits plus terminator filling hex exactly,
 * without creating the file.
 */
#include "shared/ArquivoDeTrabalho.h"

#include <cstdio>
#include <random>

namespace apit8 {

ArquivoDeTrabalho ArquivoDeTrabalho::aoLadoDe(const std::filesystem::path& alvo) {
  std::random_device rd;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%08x%08x", static_cast<unsigned>(rd()), static_cast<unsigned>(rd()));
  return ArquivoDeTrabalho(alvo.parent_path() / ("." + alvo.filename().string() + "." + hex + ".tmp"));
}

}  // namespace apit8
