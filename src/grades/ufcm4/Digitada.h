// The typed-grades list that grade entry hands to the engine: entries joined by "|", each of
// four fields joined by ";": display mask, column of table nota, value (decimal point, "-1" or
// empty for no grade) and "D" (typed) or "C" (computed).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace apit8::grades {

// An entry with fewer than four fields.
class EEntradaDigitada : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TEntradaDigitada {
  std::string FORMATO;  // display mask, such as "##0.0" or "##"
  std::string CAMPO;    // column of table nota, such as "VA10" or "gmediafinal"
  std::string VALOR;    // the value as sent
  std::string TPCAMPO;  // "D" typed, "C" computed

  bool digitada() const { return TPCAMPO == "D"; }
};

// Splits one entry at ";" into its four fields by position (an empty field keeps its place,
// leading blanks of a field are dropped, fields after the fourth are ignored).
// EEntradaDigitada when the entry has fewer than four fields.
TEntradaDigitada lerEntrada(std::string_view entrada);

// The entries of a list joined by "|"; an empty text has none.
std::vector<std::string> separarDigitada(std::string_view lista);

}  // namespace apit8::grades
