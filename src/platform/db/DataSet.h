// The dataset model the server modules and the answer writers work on: a cursor over rows of
// typed fields. Database-backed queries and in-memory datasets share it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format/FormatSettings.h"

namespace apit8::db {

enum class FieldType {
  Integer,  // 32-bit
  SmallInt,
  BigInt,
  Numeric,  // scaled integer (NUMERIC/DECIMAL): value / 10^scale
  Double,   // FLOAT, DOUBLE PRECISION
  Date,
  Time,
  Timestamp,
  Char,  // fixed length: trailing blanks are not part of the text
  VarChar,
  Text,  // text blob
  Blob,  // binary blob
  Boolean,
};

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One column of the current row.
class Field {
 public:
  Field(std::string name, FieldType type, int scale = 0);

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  FieldType type() const { return type_; }
  int scale() const { return scale_; }
  bool isNull() const { return null_; }

  // The field's text: integers in decimal; NUMERIC and DOUBLE as the shortest decimal with the
  // format's decimal separator and no trailing zeros; DATE by ShortDateFormat; TIME by
  // LongTimeFormat; TIMESTAMP date, blank, time; CHAR without trailing blanks; NULL as "".
  std::string asString() const;
  std::int64_t asLargeInt() const;  // EDatabaseError when the value is no whole number
  int asInteger() const;
  double asFloat() const;
  format::TDateTime asDateTime() const;
  bool asBoolean() const;
  const std::string& asBytes() const;  // raw bytes of text and blob fields

  void clear();  // NULL
  void setInteger(std::int64_t value);
  void setScaled(std::int64_t unscaled);  // Numeric: value * 10^scale
  void setFloat(double value);
  void setDateTime(format::TDateTime value);
  void setString(std::string value);  // text, char and blob fields
  void setBoolean(bool value);

 private:
  std::string name_;
  FieldType type_;
  int scale_ = 0;
  bool null_ = true;
  std::int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
};

// EDatabaseError "<dataset>: field index N out of range"; kept out of line, so that the field
// accessors that check their index stay small.
[[noreturn]] void raiseFieldIndexOutOfRange(const std::string& dataset, std::size_t index);

class DataSet {
 public:
  virtual ~DataSet() = default;

  // The component name ("QryTurmas"), used in error envelopes and the log.
  virtual const std::string& name() const = 0;
  virtual bool active() const = 0;
  virtual void open() = 0;
  virtual void close() = 0;
  virtual bool eof() const = 0;
  virtual void first() = 0;
  virtual void next() = 0;
  virtual std::size_t fieldCount() const = 0;
  virtual Field& field(std::size_t index) = 0;
  virtual const Field& field(std::size_t index) const = 0;

  Field* findField(std::string_view name);    // case-insensitive; nullptr when absent
  Field& fieldByName(std::string_view name);  // EDatabaseError "Field 'X' not found"
};

// Rows held in memory: the model for tests and for records that operations build themselves.
// Closing keeps the rows; opening again shows them from the first. `append` opens the dataset.
class MemDataSet : public DataSet {
 public:
  struct Column {
    std::string name;
    FieldType type;
    int scale = 0;
  };
  explicit MemDataSet(std::string name, std::vector<Column> columns = {});

  void addColumn(Column column);
  // Appends a row and makes it current; the caller fills it through field(i).
  void append();

  const std::string& name() const override { return name_; }
  bool active() const override { return active_; }
  void open() override;
  void close() override;
  bool eof() const override;
  void first() override;
  void next() override;
  std::size_t fieldCount() const override { return columns_.size(); }
  Field& field(std::size_t index) override;
  const Field& field(std::size_t index) const override;
  std::size_t recordCount() const { return rows_.size(); }

 private:
  std::string name_;
  std::vector<Column> columns_;
  std::vector<std::vector<Field>> rows_;
  std::size_t cursor_ = 0;
  bool active_ = false;
  std::vector<Field> empty_;  // fields shown when there is no current row (all NULL)
};

}  // namespace apit8::db
