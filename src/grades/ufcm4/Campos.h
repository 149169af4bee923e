// Reading and writing dataset fields as the engine sees them: numbers with the decimal comma,
// NULL as an empty value. Internal to the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grades/ufcm4/GradeValue.h"

namespace apit8::db {
class DataSet;
class Field;
}  // namespace apit8::db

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

// The fields of one dataset by name, without regard to case, as the dataset finds them, but
// indexed once: the engine looks its columns up hundreds of times per student. The index is
// rebuilt when it is asked about another dataset or a dataset with another number of fields.
class TIndiceCampos {
 public:
  db::Field* find(db::DataSet& ds, std::string_view nome);
  // db::EDatabaseError "Field 'X' not found" when there is none, as the dataset answers.
  db::Field& get(db::DataSet& ds, std::string_view nome);
  // The field's text (as `texto` gives it), read once: for datasets that do not change while the
  // index lives, such as the formula record.
  const std::string& textoFixo(db::DataSet& ds, std::string_view nome);

 private:
  struct Posicao {
    std::uint32_t hash = 0;
    std::uint32_t campo = kVazia;  // the field's index in the dataset
  };
  static constexpr std::uint32_t kVazia = 0xFFFFFFFFu;
  // The field of that name and its index in the dataset; a null field when there is none.
  struct Achado {
    std::size_t indice = 0;
    db::Field* campo = nullptr;
  };
  void indexar(db::DataSet& ds);
  Achado localizar(db::DataSet& ds, std::string_view nome);

  const db::DataSet* ds_ = nullptr;
  std::size_t campos_ = 0;
  bool completo_ = true;                            // every field is in the table (none has a name beyond ASCII)
  std::vector<Posicao> tabela_;                     // open addressing, a power of two long
  std::vector<std::optional<std::string>> textos_;  // by field index
};

}  // namespace apit8::grades::detail
