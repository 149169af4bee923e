#include "grades/ufcm4/Campos.h"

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
  if (f.type() == db::FieldType::Numeric) return valor(f).text();
  if (f.type() == db::FieldType::Double) return format::FloatToStr(f.asFloat(), format::brazilian());
  return f.asString();
}

Grade valor(const db::Field& f) {
  if (f.isNull()) return Grade();
  if (whole(f.type())) return Grade::fromInt(f.asLargeInt());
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
    f.setInteger(std::llround(g.toDouble()));
    return;
  }
  f.setFloat(g.toDouble());
}

bool colunaDeControle(std::string_view nome) {
  static const char* const kControle[] = {
      "CODIGO", "ANO",        "DISCIPLINA", "IDCURSO",    "USUARIO",   "TPCLIENTE",
      "ID",     "SEMESTRE",   "ID_CURSO",   "WEB",        "DTCADASTRO", "GRESULTADO",
      "NAOFEZPROVAFINAL"};
  const std::string upper = format::UpperCase(format::Trim(nome));
  for (const char* c : kControle)
    if (upper == c) return true;
  return false;
}

std::string trocarPrimeiro(std::string text, char de, char para) {
  const std::size_t at = text.find(de);
  if (at != std::string::npos) text[at] = para;
  return text;
}

}  // namespace apit8::grades::detail
