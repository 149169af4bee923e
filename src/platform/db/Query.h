// Queries and stored procedures over a `Connection`.
//
// A query's SQL names its parameters as ":name" (matched without regard to case; a name used
// twice is one parameter bound to both places). Each parameter has a declared type, which the
// form gives, and a value or NULL. Opening runs the statement and reads every row into the
// dataset (fields in select order, named as the database reports them; a repeated name gets
// "_1", "_2"); `execSQL` runs a statement without rows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/db/DataSet.h"

namespace apit8::db {

enum class ParamType {
  Unknown,  // the value's own kind
  String,
  Integer,  // 32-bit
  SmallInt,
  BigInt,
  Float,
  Numeric,
  Date,
  Time,
  Timestamp,
  Text,  // text blob
  Blob,  // binary blob
  Boolean,
};

enum class ParamDirection { Input, Output, InputOutput };

class Param {
 public:
  enum class Kind { Null, Text, Integer, Float, DateTime, Boolean, Bytes };

  Param(std::string name, ParamType type = ParamType::Unknown, ParamDirection direction = ParamDirection::Input)
      : name_(std::move(name)), type_(type), direction_(direction) {}

  const std::string& name() const { return name_; }
  ParamType type() const { return type_; }
  void setType(ParamType type) { type_ = type; }
  ParamDirection direction() const { return direction_; }
  bool isNull() const { return kind_ == Kind::Null; }
  Kind kind() const { return kind_; }

  void clear() {
    kind_ = Kind::Null;
    text_.clear();
    int_ = 0;
    float_ = 0;
  }
  void setString(std::string value) {
    clear();
    kind_ = Kind::Text;
    text_ = std::move(value);
  }
  void setInteger(std::int64_t value) {
    clear();
    kind_ = Kind::Integer;
    int_ = value;
  }
  void setFloat(double value) {
    clear();
    kind_ = Kind::Float;
    float_ = value;
  }
  // A date, time or timestamp as the platform's date-time value; bound as a date, never as text.
  void setDateTime(format::TDateTime value) {
    clear();
    kind_ = Kind::DateTime;
    float_ = value;
  }
  void setBoolean(bool value) {
    clear();
    kind_ = Kind::Boolean;
    int_ = value ? 1 : 0;
  }
  void setBytes(std::string value) {
    clear();
    kind_ = Kind::Bytes;
    text_ = std::move(value);
  }

  // Values as set (or as an output parameter received them).
  const std::string& text() const { return text_; }
  std::int64_t integer() const { return int_; }
  double number() const { return float_; }

  std::string asString() const;  // the value's text; "" for NULL

 private:
  std::string name_;
  ParamType type_;
  ParamDirection direction_;
  Kind kind_ = Kind::Null;
  std::string text_;
  std::int64_t int_ = 0;
  double float_ = 0;
};

class Params {
 public:
  std::size_t size() const { return items_.size(); }
  Param& operator[](std::size_t i) { return items_.at(i); }
  const Param& operator[](std::size_t i) const { return items_.at(i); }
  Param* find(std::string_view name);  // case-insensitive; nullptr when absent
  const Param* find(std::string_view name) const;
  Param& byName(std::string_view name);  // EDatabaseError "Parameter 'X' not found"
  void clearValues();                    // every parameter NULL
  std::vector<Param>::iterator begin() { return items_.begin(); }
  std::vector<Param>::iterator end() { return items_.end(); }
  std::vector<Param>::const_iterator begin() const { return items_.begin(); }
  std::vector<Param>::const_iterator end() const { return items_.end(); }

  Param& add(Param p);
  void reset() { items_.clear(); }

 private:
  std::vector<Param> items_;
};

// A table or column name written so that the database reads it exactly as given (a quoted
// identifier, an embedded quotation mark doubled). For names taken from the catalogue.
std::string quotedIdentifier(std::string_view name);

struct ParamDecl {
  std::string name;
  ParamType type;
};

// A value bound to a parameter by name: NULL, a text, a whole number or a date-time. An empty
// optional is NULL, so a value that may be absent binds as it is.
class Value {
 public:
  Value() = default;  // NULL
  Value(std::nullopt_t) {}
  Value(const char* text) : kind_(Param::Kind::Text), text_(text) {}
  Value(std::string text) : kind_(Param::Kind::Text), text_(std::move(text)) {}
  Value(std::string_view text) : kind_(Param::Kind::Text), text_(text) {}
  Value(int n) : kind_(Param::Kind::Integer), int_(n) {}
  Value(long n) : kind_(Param::Kind::Integer), int_(n) {}
  Value(long long n) : kind_(Param::Kind::Integer), int_(n) {}
  template <class T>
  Value(const std::optional<T>& v) : Value(v ? Value(*v) : Value()) {}
  // A date, time or timestamp (the platform's date-time value), bound as such.
  static Value dateTime(format::TDateTime t) {
    Value v;
    v.kind_ = Param::Kind::DateTime;
    v.date_ = t;
    return v;
  }

  void bindTo(Param& p) const;

 private:
  Param::Kind kind_ = Param::Kind::Null;
  std::string text_;
  std::int64_t int_ = 0;
  format::TDateTime date_ = 0;
};

struct NamedValue {
  std::string_view name;
  Value value;
};
using NamedValues = std::initializer_list<NamedValue>;

// How many query and procedure objects this process has constructed (a measure of what a call
// builds).
std::size_t queriesConstructed();

// Takes a query's rows as they are read, none of them kept (Query::stream).
class RowStream {
 public:
  virtual ~RowStream() = default;
  // The fields of the rows to come, without values, named as a dataset names them (a repeated
  // name with "_1", "_2"); told again when the statement runs once more (a retry), which makes
  // void the rows told before.
  virtual void columns(const std::vector<Field>& fields) = 0;
  // One row: its fields in select order, named as columns() told.
  virtual void row(std::vector<Field>& fields) = 0;
};

// A row that a stream is told, seen as a dataset standing on it (for code that reads a row's
// fields by name). It lives as long as the fields it was given.
class StreamedRow final : public DataSet {
 public:
  StreamedRow(const std::string& name, std::vector<Field>& fields) : name_(name), fields_(fields) {}
  const std::string& name() const override { return name_; }
  bool active() const override { return true; }
  void open() override {}
  void close() override {}
  bool eof() const override { return false; }
  void first() override {}
  void next() override {}
  std::size_t fieldCount() const override { return fields_.size(); }
  Field& field(std::size_t index) override;
  const Field& field(std::size_t index) const override;

 private:
  const std::string& name_;
  std::vector<Field>& fields_;
};

// Where the rows of a query live after it was opened (shared by queries and procedures).
class BufferedDataSet : public DataSet {
 public:
  const std::string& name() const override { return name_; }
  bool active() const override { return active_; }
  void close() override;
  bool eof() const override { return !active_ || cursor_ >= rows_.size(); }
  void first() override { cursor_ = 0; }
  void next() override {
    if (cursor_ < rows_.size()) ++cursor_;
  }
  std::size_t fieldCount() const override { return empty_.size(); }
  Field& field(std::size_t index) override;
  const Field& field(std::size_t index) const override;
  std::size_t recordCount() const { return rows_.size(); }

 protected:
  explicit BufferedDataSet(std::string name);
  void load(std::vector<Field> columns, std::vector<std::vector<Field>> rows);

  std::string name_;

 private:
  std::vector<Field> empty_;
  std::vector<std::vector<Field>> rows_;
  std::size_t cursor_ = 0;
  bool active_ = false;
};

class Query : public BufferedDataSet {
 public:
  explicit Query(std::string name, Connection* connection = nullptr, std::string sql = {},
                 std::vector<ParamDecl> declared = {});

  void setConnection(Connection* connection) { connection_ = connection; }
  Connection* connection() const { return connection_; }

  // Replaces the SQL; parameters are found anew (a parameter that keeps its name keeps its
  // declared type; values are cleared).
  void setSQL(std::string sql);
  const std::string& sql() const { return sql_; }
  Params& params() { return params_; }
  const Params& params() const { return params_; }
  Param& paramByName(std::string_view name) { return params_.byName(name); }
  void declare(std::string_view name, ParamType type);

  void open() override;  // EDatabaseError when the statement returns no rows
  // Runs the statement as `open` does, but hands each row to `out` as it is read and keeps none:
  // for answers that grow with the school. The dataset stays closed.
  void stream(RowStream& out);
  void execSQL();
  // The same after every parameter was set NULL and then the values given were bound by name
  // (a name the query does not have raises).
  void open(NamedValues values);
  void execSQL(NamedValues values);
  long long rowsAffected() const { return rowsAffected_; }

 private:
  Connection* connection_;
  std::string sql_;
  Params params_;
  std::vector<ParamDecl> declared_;
  long long rowsAffected_ = -1;
};

enum class ProcedureKind { Selectable, Executable };

class StoredProc : public BufferedDataSet {
 public:
  explicit StoredProc(std::string name, Connection* connection = nullptr, std::string procedureName = {});

  void setConnection(Connection* connection) {
    connection_ = connection;
    prepared_ = false;
  }
  Connection* connection() const { return connection_; }
  void setStoredProcName(std::string name) {
    procName_ = std::move(name);
    prepared_ = false;
  }
  const std::string& storedProcName() const { return procName_; }

  // Reads the parameters from the database catalog (input parameters first, in order, then
  // the outputs). Runs by itself before the first execution; values are kept on a re-read.
  void prepare();
  bool prepared() const { return prepared_; }
  ProcedureKind kind();  // reads the catalog first when needed
  Params& params();
  Param& paramByName(std::string_view name) { return params().byName(name); }

  // "select * from P(...)": the rows of a selectable procedure.
  void open() override;
  // "execute procedure P(...)": runs the procedure; its outputs become the output parameters
  // and the one row of the dataset.
  void execProc();

 private:
  std::string callSQL(std::string_view prefix) const;
  std::vector<const Param*> inputs() const;

  Connection* connection_;
  std::string procName_;
  std::string catalogName_;
  Params params_;
  bool prepared_ = false;
  ProcedureKind kind_ = ProcedureKind::Executable;
};

}  // namespace apit8::db
