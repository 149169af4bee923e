// Reading and writing dataset fields as the engine sees them: numbers with the decimal comma,
// NULL as an empty value. Internal to the engine.
#pragma once

#include <string>
#include <string_view>

#include "grades/ufcm4/GradeValue.h"

namespace apit8::db {
class Field;
}

namespace apit8::grades::detail {

// The field's text: numbers in their shortest form with a decimal comma ("7,5", "1", "-1"),
// texts as stored, NULL as "".
std::string texto(const db::Field& f);
// The field's value as a grade; NULL reads 0, a text is read with a comma or a point.
Grade valor(const db::Field& f);
// The field as a variant value: NULL empty, whole numbers, numbers, texts.
Cell celula(const db::Field& f);
// Stores a grade in a field of any numeric or text type (texts get the decimal comma).
void definirNota(db::Field& f, Grade g);

// A key or bookkeeping column of the grade record or of table nota (codigo, ano, disciplina,
// usuario, id_curso, gresultado, ...): never a typed or computed grade column.
bool colunaDeControle(std::string_view nome);

// The text with the first `de` replaced by `para`.
std::string trocarPrimeiro(std::string text, char de, char para);

}  // namespace apit8::grades::detail
