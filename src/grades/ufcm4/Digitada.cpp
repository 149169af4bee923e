/*
 * Cuts the typed-grades text in two stages: `separarDigitada` yields the entries between bars, and
 * `lerEntrada` turns one entry into its four fields.
 */
#include "grades/ufcm4/Digitada.h"

#include "platform/format/Encoding.h"

namespace apit8::grades {

namespace {

std::vector<std::string> split(std::string_view text, char delimiter) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(delimiter, start);
    // Empty pieces are kept, so "a||b" gives three entries; `lerEntrada` throws on the empty one.
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace

TEntradaDigitada lerEntrada(std::string_view entrada) {
  // The first four fields; what follows the fourth ";" is ignored.
  std::string_view campos[4];
  std::size_t inicio = 0;
  for (int k = 0; k < 4; ++k) {
    if (inicio > entrada.size())
      throw EEntradaDigitada("Entrada da lista de notas digitadas com menos de quatro campos: '" +
                             std::string(entrada) + "'");
    const std::size_t fim = entrada.find(';', inicio);
    campos[k] = entrada.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio);
    // One past the end marks the text as used up, whereas a trailing ";" leaves `inicio` equal to
    // the size. So "a;b;c;" has an empty fourth field, but "a;b;c" throws.
    inicio = fim == std::string_view::npos ? entrada.size() + 1 : fim + 1;
  }
  return TEntradaDigitada{format::TrimLeft(campos[0]), format::TrimLeft(campos[1]), format::TrimLeft(campos[2]),
                          format::TrimLeft(campos[3])};
}

std::vector<std::string> separarDigitada(std::string_view lista) {
  // Without this test `split` would return one empty entry.
  if (lista.empty()) return {};
  return split(lista, '|');
}

}  // namespace apit8::grades
