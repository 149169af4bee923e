#include "grades/ufcm4/Digitada.h"

#include "platform/format/Encoding.h"

namespace apit8::grades {

namespace {

std::vector<std::string> split(std::string_view text, char delimiter) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(delimiter, start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                      : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace

TEntradaDigitada lerEntrada(std::string_view entrada) {
  std::vector<std::string> campos = split(entrada, ';');
  if (campos.size() < 4)
    throw EEntradaDigitada("Entrada da lista de notas digitadas com menos de quatro campos: '" +
                           std::string(entrada) + "'");
  for (auto& c : campos) c = format::TrimLeft(c);
  return TEntradaDigitada{campos[0], campos[1], campos[2], campos[3]};
}

std::vector<std::string> separarDigitada(std::string_view lista) {
  if (lista.empty()) return {};
  return split(lista, '|');
}

}  // namespace apit8::grades
