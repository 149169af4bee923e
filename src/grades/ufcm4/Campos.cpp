/*
 * Translates between dataset fields and the engine's values, and finds fields by name through a
 * hash table. Reading and writing branch on the column's type, with whole-number and text columns
 * handled apart from the remaining numeric ones. The lookups `find`, `get` and `textoFixo` all go
 * through `localizar`, which first builds the index when the dataset's address or field count
 * differs from the one indexed. Names beyond ASCII stay out of the table and are left to the
 * dataset's own search.
 */
#include "grades/ufcm4/Campos.h"

#include "grades/ufcm4/Nomes.h"

#include <cmath>

#include "platform/db/DataSet.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"

namespace apit8::grades::detail {

namespace {

bool textual(db::FieldType t) {
  return t == db::FieldType::Char || t == db::FieldType::VarChar || t == db::FieldType::Text ||
         t == db::FieldType::Blob;
}

bool whole(db::FieldType t) {
  return t == db::FieldType::Integer || t == db::FieldType::SmallInt || t == db::FieldType::BigInt;
}

}  // namespace

std::string texto(const db::Field& f) {
  if (f.isNull()) return {};
  if (whole(f.type())) return std::to_string(f.asLargeInt());
  // A Numeric passes through Grade, so its text has at most four decimals; a Double is formatted
  // directly and is not rounded to ten-thousandths here.
  if (f.type() == db::FieldType::Numeric) return valor(f).text();
  if (f.type() == db::FieldType::Double) return format::FloatToStr(f.asFloat(), format::brazilian());
  return f.asString();
}

Grade valor(const db::Field& f) {
  if (f.isNull()) return Grade();
  if (whole(f.type())) return Grade::fromInt(f.asLargeInt());
  // Going through Cell lets a stored "7.5" and "7,5" both read as 7,5; a text that is no number,
  // an empty one included, raises format::EConvertError.
  if (textual(f.type())) return Cell::ofText(f.asString()).asGrade();
  return Grade::fromDouble(f.asFloat());
}

Cell celula(const db::Field& f) {
  if (f.isNull()) return Cell();
  if (whole(f.type())) return Cell::ofInteger(f.asLargeInt());
  if (textual(f.type())) return Cell::ofText(f.asString());
  return Cell(valor(f));
}

void definirNota(db::Field& f, Grade g) {
  if (textual(f.type())) {
    f.setString(g.text());
    return;
  }
  if (whole(f.type())) {
    // A whole-number column loses the decimals, half away from zero: 7,5 is stored as 8, while -1
    // (no grade) stays -1.
    f.setInteger(std::llround(g.toDouble()));
    return;
  }
  f.setFloat(g.toDouble());
}

bool colunaDeControle(std::string_view nome) {
  static const char* const kControle[] = {"CODIGO",     "ANO",        "DISCIPLINA",      "IDCURSO",  "USUARIO",
                                          "TPCLIENTE",  "ID",         "SEMESTRE",        "ID_CURSO", "WEB",
                                          "DTCADASTRO", "GRESULTADO", "NAOFEZPROVAFINAL"};
  // Blanks and control characters at both ends are dropped first, so a padded " ano " still counts
  // as ANO.
  std::size_t a = 0, b = nome.size();
  while (a < b && static_cast<unsigned char>(nome[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(nome[b - 1]) <= ' ') --b;
  const std::string_view t = nome.substr(a, b - a);
  for (const char* c : kControle)
    if (mesmoNome(t, c)) return true;
  return false;
}

void TIndiceCampos::indexar(db::DataSet& ds) {
  ds_ = &ds;
  campos_ = ds.fieldCount();
  completo_ = true;
  textos_.assign(campos_, std::nullopt);
  // The table has at least twice as many slots as fields, so a probe for an absent name always
  // reaches an empty slot and ends. 44 fields give 128 slots, since 64 is less than 88. The power
  // of two lets `h & mascara` replace a remainder.
  std::size_t tamanho = 16;
  while (tamanho < campos_ * 2) tamanho *= 2;
  tabela_.assign(tamanho, Posicao{});
  const std::size_t mascara = tamanho - 1;
  for (std::size_t i = 0; i < campos_; ++i) {
    const std::string& nome = ds.field(i).name();
    bool ascii = true;
    const std::uint32_t h = hashDoNome(nome, ascii);
    if (!ascii) {
      // The hash folds only ASCII case, so this field is skipped and an empty slot no longer
      // proves that a name is absent.
      completo_ = false;
      continue;
    }
    for (std::size_t k = h & mascara;; k = (k + 1) & mascara) {
      Posicao& p = tabela_[k];
      if (p.campo == kVazia) {
        p = {h, static_cast<std::uint32_t>(i)};
        break;
      }
      if (p.hash == h && mesmoNome(ds.field(p.campo).name(), nome)) break;  // the first one wins
    }
  }
}

TIndiceCampos::Achado TIndiceCampos::localizar(db::DataSet& ds, std::string_view nome) {
  // Rebuilding also discards the texts kept by `textoFixo`, whose positions belong to the former
  // field list.
  if (ds_ != &ds || campos_ != ds.fieldCount()) indexar(ds);
  auto peloDataset = [&]() -> Achado {
    // Names with letters beyond ASCII are compared as the dataset compares them.
    db::Field* f = ds.findField(nome);
    // The dataset answers with a pointer only; the scan recovers the index that `textoFixo` needs
    // for its cache.
    for (std::size_t i = 0; f != nullptr && i < campos_; ++i)
      if (&ds.field(i) == f) return {i, f};
    return {};
  };
  bool ascii = true;
  const std::uint32_t h = hashDoNome(nome, ascii);
  if (!ascii) return peloDataset();
  const std::size_t mascara = tabela_.size() - 1;
  for (std::size_t k = h & mascara;; k = (k + 1) & mascara) {
    const Posicao& p = tabela_[k];
    if (p.campo == kVazia) return completo_ ? Achado{} : peloDataset();
    if (p.hash != h) continue;
    db::Field& f = ds.field(p.campo);
    if (mesmoNome(f.name(), nome)) return {p.campo, &f};
  }
}

db::Field* TIndiceCampos::find(db::DataSet& ds, std::string_view nome) { return localizar(ds, nome).campo; }

const std::string& TIndiceCampos::textoFixo(db::DataSet& ds, std::string_view nome) {
  const Achado a = localizar(ds, nome);
  if (a.campo == nullptr) throw db::EDatabaseError("Field '" + std::string(nome) + "' not found");
  std::optional<std::string>& t = textos_[a.indice];
  // Later calls return this same string without reading the field again. The reference handed out
  // holds until the next `indexar`, which reassigns the vector.
  if (!t) t = texto(*a.campo);
  return *t;
}

db::Field& TIndiceCampos::get(db::DataSet& ds, std::string_view nome) {
  db::Field* f = find(ds, nome);
  if (f == nullptr) throw db::EDatabaseError("Field '" + std::string(nome) + "' not found");
  return *f;
}

std::string trocarPrimeiro(std::string text, char de, char para) {
  const std::size_t at = text.find(de);
  if (at != std::string::npos) text[at] = para;
  return text;
}

}  // namespace apit8::grades::detail
