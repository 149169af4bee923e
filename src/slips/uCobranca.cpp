/*
 * Fills in the derived and cleaned values of a slip request as its fields are set. Payer texts are
 * decoded to code points, stripped of accents and punctuation, and encoded back, so the getters
 * return the cleaned form. The bank and account setters compute from the fields as they stand at
 * the call, and nothing recomputes them later.
 */
#include "slips/uCobranca.h"

#include "platform/format/Encoding.h"

namespace apit8::slips {

void TCobranca::setBanco(std::string Value) {
  FBanco = std::move(Value);
  if (FBanco == "001") FBaseApiURL = FTeste ? FSettings.bbApiSandboxURL : FSettings.bbApiURL;
}

void TCobranca::setConta(std::string Value) {
  FConta = std::move(Value);
  const std::string id = std::to_string(FId);
  FSection = id + "-" + FAgencia + "/" + FConta;
  FDiretorio = id + "-" + FAgencia + "-" + FConta;
}

void TCobranca::setPagadorCpfCnpj(std::string_view Value) {
  FPagadorCpfCnpj = digitsOf(Value);
  // Any length other than 14 gives "1", an empty number included.
  FPagadorTipo.assign(1, FPagadorCpfCnpj.size() == 14 ? '2' : '1');
}

TCobrancaDesconto TCobranca::Desconto(std::size_t i) const {
  // The check for 0 comes first because i - 1 is unsigned and would wrap.
  if (i < 1 || i > FDesconto.size()) return {};
  return FDesconto[i - 1];
}

void TCobranca::setPagadorNome(std::string_view Value) { FPagadorNome = LimparTexto(Value, -1); }
void TCobranca::setPagadorEndereco(std::string_view Value) { FPagadorEndereco = LimparTexto(Value, -1); }
void TCobranca::setPagadorBairro(std::string_view Value) { FPagadorBairro = LimparTexto(Value, -1); }
void TCobranca::setPagadorMunicipio(std::string_view Value) { FPagadorMunicipio = LimparTexto(Value, -1); }

std::u32string TCobranca::RemoverAcentos(std::u32string_view Text) {
  static const std::u32string kAccented = U"àâêôûãõáéíóúçüÀÂÊÔÛÃÕÁÉÍÓÚÇÜªº";
  static const std::u32string kPlain = U"aaeouaoaeioucuAAEOUAOAEIOUCUao";
  std::u32string out(Text);
  for (char32_t& c : out) {
    // The index found here is used in kPlain, so both lists must keep equal length and order.
    const std::size_t at = kAccented.find(c);
    if (at != std::u32string::npos) c = kPlain[at];
  }
  return out;
}

std::u32string TCobranca::RemoverCaracteres(std::u32string Text, const std::vector<std::u32string>& List) {
  for (const std::u32string& s : List) {
    // An empty string matches without advancing `from`, so the loop below would never end.
    if (s.empty()) continue;
    std::u32string kept;
    std::size_t from = 0;
    for (std::size_t at = Text.find(s); at != std::u32string::npos; at = Text.find(s, from)) {
      kept.append(Text, from, at - from);
      from = at + s.size();
    }
    // Nothing replaces a removed string: "D'Avila-Sul" without "'" and "-" becomes "DAvilaSul".
    kept.append(Text, from, std::u32string::npos);
    Text = std::move(kept);
  }
  return Text;
}

std::string TCobranca::LimparTexto(std::string_view Text, int Max) {
  std::u32string text = RemoverCaracteres(RemoverAcentos(format::Utf8ToU32(Text)), {U",", U"-", U"\\", U"'"});
  // Cutting after the removals means dropped characters don't count towards Max.
  if (Max >= 0 && text.size() > static_cast<std::size_t>(Max)) text.resize(static_cast<std::size_t>(Max));
  return format::U32ToUtf8(text);
}

}  // namespace apit8::slips
