// The calculation record of the grade engine: one row of 44 named fields that receive every
// derived grade, average, absence count and the result code of a student in a subject.
// Fields are found by name without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grades/ufcm4/GradeValue.h"

namespace apit8::grades {

enum class TipoCampo {
  Nota,     // a fixed-point grade
  Texto,    // a text of at most `largura` characters
  Inteiro,  // a whole number
};

// Computed fields are derived again at each computation; data fields are kept in the row.
enum class ModoCampo { Calculado, Dados };

class TCampoCalculo {
 public:
  // `nome` must outlive the field: the calculation record's names are kept for the whole process.
  TCampoCalculo(std::string_view nome, TipoCampo tipo, ModoCampo modo, int largura = 0);

  std::string_view nome() const { return nome_; }
  TipoCampo tipo() const { return tipo_; }
  ModoCampo modo() const { return modo_; }
  int largura() const { return largura_; }

  const Cell& valor() const { return valor_; }
  bool isEmpty() const { return valor_.isEmpty(); }
  // Holds exactly -1: no grade.
  bool isNoGrade() const { return valor_.isNoGrade(); }
  Grade asGrade() const { return valor_.asGrade(); }  // empty reads 0
  std::string asString() const { return valor_.asString(); }

  // Stores a value as the field's type holds it: a grade field reads texts as numbers
  // (format::EConvertError when they are none), a text field keeps at most `largura` characters,
  // a whole-number field rounds half away from zero.
  void set(const Cell& value);
  void clear() { valor_ = Cell(); }

 private:
  std::string_view nome_;
  TipoCampo tipo_;
  ModoCampo modo_;
  int largura_;
  Cell valor_;
};

class TCalculo {
 public:
  // The fields, in their order: for each unit u the six unit fields, after units 1 and 2 the five
  // semester fields, then the ten closing fields.
  TCalculo();

  std::size_t size() const { return campos_.size(); }
  TCampoCalculo& at(std::size_t i) { return campos_.at(i); }
  const TCampoCalculo& at(std::size_t i) const { return campos_.at(i); }
  std::vector<TCampoCalculo>::iterator begin() { return campos_.begin(); }
  std::vector<TCampoCalculo>::iterator end() { return campos_.end(); }
  std::vector<TCampoCalculo>::const_iterator begin() const { return campos_.begin(); }
  std::vector<TCampoCalculo>::const_iterator end() const { return campos_.end(); }

  TCampoCalculo* findField(std::string_view nome);
  const TCampoCalculo* findField(std::string_view nome) const;
  // db::EDatabaseError "Field 'X' not found" when there is none, as a dataset answers.
  TCampoCalculo& fieldByName(std::string_view nome);
  const TCampoCalculo& fieldByName(std::string_view nome) const;

  Grade grade(std::string_view nome) const { return fieldByName(nome).asGrade(); }
  void set(std::string_view nome, const Cell& value) { fieldByName(nome).set(value); }

 private:
  std::vector<TCampoCalculo> campos_;
};

}  // namespace apit8::grades
