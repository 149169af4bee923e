/*
 * Runs SQL statements and stored procedures over a Connection and keeps their rows in memory, or
 * passes them on to a stream. A statement is split at its ":name" parameters; when it runs,
 * bindAll joins the pieces again with the session's placeholders and turns each Param into a
 * BindValue. The result goes through load, which gives the fields unique names and puts the cursor
 * on the first row. Stored procedures take the same path after prepare has read their kind and
 * parameters from the Firebird catalog. Executing again closes the dataset first, so rows of an
 * earlier run never mix with new ones.
 */
#include "platform/db/Query.h"

#include <atomic>

#include <cctype>

#include "platform/db/detail/DateText.h"
#include "platform/db/detail/Session.h"
#include "platform/format/Encoding.h"

namespace apit8::db {

// A quote inside the name is doubled, so it cannot end the identifier early: a"b becomes "a""b".
std::string quotedIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {

// Names of parameters and fields compare without regard to case. The cast to unsigned char is
// needed because toupper is undefined for negative char values, which bytes above 127 can be.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A parameter name starts with a letter or underscore; digits and "$" are accepted only after
// that. So the colon in 12:30 starts no parameter.
bool nameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool namePart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The statement split at its ":name" parameters, found outside texts, quoted names and comments.
struct ParsedSql {
  // Text around the placeholders: pieces[i] stands before uses[i], and the last piece, possibly
  // empty, follows the last placeholder.
  std::vector<std::string> pieces;  // pieces.size() == uses.size() + 1
  // Spelled as in the statement and repeated when a name is used twice; setSQL merges the repeats
  // and bindAll looks each one up.
  std::vector<std::string> uses;    // the parameter name of each placeholder, in order
};

// One pass from left to right. For "a = :x or b = :X" the pieces are "a = ", " or b = " and "",
// and the uses are x and X. Quoted parts and comments are copied unchanged, so joining the pieces
// with the placeholders gives back the rest of the statement exactly.
ParsedSql parse(const std::string& sql) {
  ParsedSql out;
  std::string piece;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  // Copies from the opening quote at i through its closing quote and leaves i just behind it. An
  // unclosed quote takes the rest of the statement, so no parameter is found there.
  auto copyQuoted = [&](char quote) {
    piece += sql[i++];
    while (i < n) {
      const char c = sql[i++];
      piece += c;
      if (c == quote) {
        // Two quotes in a row stand for one quote character and do not close the text: in 'it''s
        // :x' the :x stays text.
        if (i < n && sql[i] == quote) {  // doubled quote inside
          piece += sql[i++];
          continue;
        }
        return;
      }
    }
  };
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      copyQuoted(c);
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') piece += sql[i++];
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? n : end + 2;
      piece.append(sql, i, stop - i);
      i = stop;
    } else if (c == ':' && i + 1 < n && nameStart(sql[i + 1]) && (i == 0 || !namePart(sql[i - 1]))) {
      // Here the colon is followed by a name start and does not itself follow a name character, so
      // "a:b" is left alone. j ends on the first character that is not part of the name.
      std::size_t j = i + 1;
      while (j < n && namePart(sql[j])) ++j;
      out.pieces.push_back(std::move(piece));
      piece.clear();
      out.uses.push_back(sql.substr(i + 1, j - i - 1));
      i = j;
    } else {
      piece += c;
      ++i;
    }
  }
  // Added even when empty, which keeps pieces one longer than uses; bindAll reads pieces[0] and
  // pieces[i + 1] without a check.
  out.pieces.push_back(std::move(piece));
  return out;
}

// The current format settings have the first word, so a text readable both ways gets the local
// meaning. Only when that fails is it read with a decimal point.
bool tryNumber(const std::string& text, double& out) {
  if (format::TryStrToFloat(text, out, *format::current())) return true;
  // A copy, so that changing the separators does not touch the settings shared with other code.
  format::FormatSettings point = *format::current();
  point.DecimalSeparator = ".";
  point.ThousandSeparator = ",";
  return format::TryStrToFloat(text, out, point);
}

// The kind of the value decides first; the declared type matters only for dates and for texts.
// Throws EDatabaseError when a text cannot be read as the declared type.
detail::BindValue toBind(const Param& p) {
  using K = detail::BindValue::Kind;
  detail::BindValue v;
  switch (p.kind()) {
    case Param::Kind::Null:
      v.kind = K::Null;
      return v;
    case Param::Kind::Integer:
      v.kind = K::Integer;
      v.i = p.integer();
      return v;
    case Param::Kind::Float:
      v.kind = K::Float;
      v.f = p.number();
      return v;
    case Param::Kind::Boolean:
      v.kind = K::Boolean;
      // A boolean travels in the integer member as well; the kind tells the two apart.
      v.i = p.integer();
      return v;
    case Param::Kind::Bytes:
      v.kind = K::Bytes;
      v.s = p.text();
      return v;
    case Param::Kind::DateTime:
      v.f = p.number();
      // The value is a plain number for all four kinds, so the declared type has to say which part
      // of it counts. Without a date or time type it goes out as the general DateTime kind.
      v.kind = p.type() == ParamType::Date        ? K::Date
               : p.type() == ParamType::Time      ? K::Time
               : p.type() == ParamType::Timestamp ? K::Timestamp
                                                  : K::DateTime;
      return v;
    case Param::Kind::Text:
      break;
  }
  // A text given to a typed parameter is converted here, as the platform converts it.
  const std::string& text = p.text();
  switch (p.type()) {
    case ParamType::Integer:
    case ParamType::SmallInt:
    case ParamType::BigInt: {
      long long value = 0;
      // Blanks around the number are ignored for the conversion, but the error message shows the
      // text as it was given.
      if (!format::TryStrToInt(format::Trim(text), value))
        throw EDatabaseError("'" + text + "' is not a valid integer value for parameter '" + p.name() + "'");
      v.kind = K::Integer;
      v.i = value;
      return v;
    }
    case ParamType::Float:
    case ParamType::Numeric: {
      double value = 0;
      if (!tryNumber(format::Trim(text), value))
        throw EDatabaseError("'" + text + "' is not a valid number for parameter '" + p.name() + "'");
      v.kind = K::Float;
      v.f = value;
      return v;
    }
    case ParamType::Boolean: {
      // Case and surrounding blanks do not matter: " s " gives 1 and "n" gives 0. Any other word
      // is an error, not false.
      const std::string u = format::UpperCase(format::Trim(text));
      v.kind = K::Boolean;
      if (u == "TRUE" || u == "T" || u == "S" || u == "1")
        v.i = 1;
      else if (u == "FALSE" || u == "F" || u == "N" || u == "0")
        v.i = 0;
      else
        throw EDatabaseError("'" + text + "' is not a valid boolean value for parameter '" + p.name() + "'");
      return v;
    }
    case ParamType::Blob:
      v.kind = K::Bytes;
      v.s = text;
      return v;
    case ParamType::Date:
    case ParamType::Timestamp:
      v.kind = p.type() == ParamType::Date ? K::Date : K::Timestamp;
      v.f = detail::parseDateText(text, detail::DateText::Date);
      return v;
    case ParamType::Time:
      v.kind = K::Time;
      v.f = detail::parseDateText(text, detail::DateText::Time);
      return v;
    default:
      // Dates given as text are read by the session against the column's own type.
      v.kind = K::Text;
      v.s = text;
      return v;
  }
}

// Maps the field type codes of the Firebird catalog. Integer codes with a negative scale are
// scaled decimals: code 8 with scale -2 gives Numeric, with scale 0 Integer. An unlisted code
// falls back to String, whose texts toBind passes on unconverted.
ParamType typeFromCatalog(int fieldType, int subType, int scale) {
  switch (fieldType) {
    case 7:
      return scale < 0 ? ParamType::Numeric : ParamType::SmallInt;
    case 8:
      return scale < 0 ? ParamType::Numeric : ParamType::Integer;
    case 16:
      return scale < 0 ? ParamType::Numeric : ParamType::BigInt;
    case 10:
    case 27:
      return ParamType::Float;
    case 12:
      return ParamType::Date;
    case 13:
      return ParamType::Time;
    case 35:
      return ParamType::Timestamp;
    case 14:
    case 37:
    case 40:
      return ParamType::String;
    case 261:
      // Only sub type 1 is a text blob; other sub types are bound as bytes.
      return subType == 1 ? ParamType::Text : ParamType::Blob;
    case 23:
      return ParamType::Boolean;
    default:
      return ParamType::String;
  }
}

}  // namespace

// --- Param, Params ---------------------------------------------------------------------------

std::string Param::asString() const {
  switch (kind_) {
    case Kind::Null:
      return {};
    case Kind::Text:
    case Kind::Bytes:
      return text_;
    case Kind::Integer:
      return std::to_string(int_);
    case Kind::Float:
      return format::FloatToStr(float_);
    case Kind::Boolean:
      return int_ != 0 ? "True" : "False";
    case Kind::DateTime:
      if (type_ == ParamType::Date) return format::DateToStr(float_);
      if (type_ == ParamType::Time) return format::TimeToStr(float_);
      // Timestamps and values whose parameter has no date or time type show both parts.
      return format::DateTimeToStr(float_);
  }
  return {};
}

// Returns the first match, or nullptr. The pointer refers to the list's own element, so changes
// through it take effect in the list.
Param* Params::find(std::string_view name) {
  for (auto& p : items_)
    if (sameName(p.name(), name)) return &p;
  return nullptr;
}

const Param* Params::find(std::string_view name) const {
  for (const auto& p : items_)
    if (sameName(p.name(), name)) return &p;
  return nullptr;
}

Param& Params::byName(std::string_view name) {
  Param* p = find(name);
  if (p == nullptr) throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
  return *p;
}

// Keeps the parameters with their names and types; only the values become NULL.
void Params::clearValues() {
  for (auto& p : items_) p.clear();
}

Param& Params::add(Param p) {
  items_.push_back(std::move(p));
  return items_.back();
}

// --- BufferedDataSet -------------------------------------------------------------------------

void BufferedDataSet::close() {
  // empty_ stays as it is, so the columns of the last result can still be asked for after closing
  // and then read as NULL.
  active_ = false;
  rows_.clear();
  cursor_ = 0;
}

Field& BufferedDataSet::field(std::size_t index) {
  // The bound is the number of columns in empty_, not the width of the row, so it holds with no
  // current row too. Past the last row or when closed, the field from empty_ is returned.
  if (index >= empty_.size()) raiseFieldIndexOutOfRange(name_, index);
  if (active_ && cursor_ < rows_.size()) return rows_[cursor_][index];
  return empty_[index];
}

const Field& BufferedDataSet::field(std::size_t index) const {
  if (index >= empty_.size()) raiseFieldIndexOutOfRange(name_, index);
  if (active_ && cursor_ < rows_.size()) return rows_[cursor_][index];
  return empty_[index];
}

namespace {

// The fields' names as a dataset gives them: a name that repeats an earlier field gets "_1",
// "_2", ... as the platform names them.
std::vector<std::string> datasetNames(const std::vector<Field>& columns) {
  std::vector<std::string> names;
  for (const Field& c : columns) {
    std::string name = c.name();
    auto taken = [&](const std::string& n) {
      for (const auto& other : names)
        if (sameName(other, n)) return true;
      return false;
    };
    if (taken(name)) {
      for (int k = 1;; ++k) {
        std::string candidate = c.name() + "_" + std::to_string(k);
        if (!taken(candidate)) {
          name = candidate;
          break;
        }
      }
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace

// Replaces columns and rows together and opens the dataset on its first row. Each row must have a
// field for every column, because field() checks its index against empty_ only.
void BufferedDataSet::load(std::vector<Field> columns, std::vector<std::vector<Field>> rows) {
  const std::vector<std::string> names = datasetNames(columns);
  empty_.clear();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    empty_.emplace_back(names[i], columns[i].type(), columns[i].scale());
  }
  // The rows carry their own copies of the field names, so they need the unique names as well for
  // lookups by name to agree with empty_.
  for (auto& row : rows)
    for (std::size_t i = 0; i < row.size() && i < names.size(); ++i) row[i].setName(names[i]);
  rows_ = std::move(rows);
  cursor_ = 0;
  active_ = true;
}

// --- Query -----------------------------------------------------------------------------------

Query::Query(std::string name, Connection* connection, std::string sql, std::vector<ParamDecl> declared)
    : BufferedDataSet(std::move(name)), connection_(connection), declared_(std::move(declared)) {
  // declared_ is already filled by the initializer list, which setSQL needs to give the parameters
  // their types.
  setSQL(std::move(sql));
}

// Rebuilds the parameter list, one entry per distinct name in order of first use. A type comes
// from declared_ if present, else from the parameter of the same name in the old statement, else
// it is Unknown. Values are not carried over.
void Query::setSQL(std::string sql) {
  close();
  sql_ = std::move(sql);
  Params old = std::move(params_);
  params_.reset();
  for (const std::string& use : parse(sql_).uses) {
    if (params_.find(use) != nullptr) continue;
    ParamType type = ParamType::Unknown;
    if (const Param* before = old.find(use)) type = before->type();
    for (const auto& d : declared_)
      if (sameName(d.name, use)) type = d.type;
    params_.add(Param(use, type));
  }
}

// The declaration is remembered in declared_, so it also applies to statements set later. A
// parameter that exists already gets the type at once.
void Query::declare(std::string_view name, ParamType type) {
  bool found = false;
  for (auto& d : declared_)
    if (sameName(d.name, name)) {
      d.type = type;
      found = true;
    }
  if (!found) declared_.push_back({std::string(name), type});
  if (Param* p = params_.find(name)) p->setType(type);
}

namespace {

// The statement text for the session and the value of each placeholder.
std::pair<std::string, std::vector<detail::BindValue>> bindAll(const std::string& sql, const Params& params,
                                                               detail::Session& session) {
  ParsedSql parsed = parse(sql);
  std::vector<detail::BindValue> values;
  std::vector<detail::BindValue> byParam;
  // Each parameter is converted once, in the order of params, so the index found below serves both
  // lists.
  byParam.reserve(params.size());
  for (const Param& p : params) byParam.push_back(toBind(p));
  std::string text = parsed.pieces[0];
  for (std::size_t i = 0; i < parsed.uses.size(); ++i) {
    std::size_t index = 0;
    while (index < params.size() && !sameName(params[index].name(), parsed.uses[i])) ++index;
    if (index == params.size()) throw EDatabaseError("Parameter '" + parsed.uses[i] + "' not found");
    // The session decides how a placeholder looks and gets its position, counted from 0.
    text += session.placeholder(i);
    text += parsed.pieces[i + 1];
    values.push_back(byParam[index]);
    values.back().name = params[index].name();
  }
  return {std::move(text), std::move(values)};
}

}  // namespace

namespace {
// Only a running count that guards no other data, so relaxed ordering is enough.
std::atomic<std::size_t> gQueriesConstructed{0};
}  // namespace

std::size_t queriesConstructed() { return gQueriesConstructed.load(std::memory_order_relaxed); }

// Counting sits in the base class, so stored procedures count too, as do the two catalog queries
// that each StoredProc::prepare constructs.
BufferedDataSet::BufferedDataSet(std::string name) : name_(std::move(name)) {
  gQueriesConstructed.fetch_add(1, std::memory_order_relaxed);
}

void Value::bindTo(Param& p) const {
  switch (kind_) {
    case Param::Kind::Text:
      p.setString(text_);
      break;
    case Param::Kind::Integer:
      p.setInteger(int_);
      break;
    case Param::Kind::DateTime:
      p.setDateTime(date_);
      break;
    // A kind not handled above leaves the parameter NULL.
    default:
      p.clear();
      break;
  }
}

namespace {

// Clears first, so a parameter not listed runs as NULL and not with the value of an earlier call.
// A name the statement lacks throws from byName, and of two entries with the same name the last
// one counts.
void bindAll(Params& params, NamedValues values) {
  params.clearValues();
  for (const NamedValue& v : values) v.value.bindTo(params.byName(v.name));
}

}  // namespace

// Binding happens outside the try block of open(), so an unknown name throws straight to the
// caller without passing connection_->fail. The dataset is already closed by then.
void Query::open(NamedValues values) {
  close();
  bindAll(params_, values);
  open();
}

void Query::execSQL(NamedValues values) {
  close();
  bindAll(params_, values);
  execSQL();
}

void Query::open() {
  if (connection_ == nullptr) throw EDatabaseError(name_ + ": no connection");
  close();
  detail::Session& session = connection_->session();
  // Declared outside the try block because load needs it afterwards. Binding is inside, so a value
  // that cannot be converted is reported through connection_->fail like an error of the server.
  detail::Result result;
  try {
    auto [text, values] = bindAll(sql_, params_, session);
    result = session.execute(text, values, detail::ExecMode::Open);
  } catch (const EDatabaseError& e) {
    connection_->fail(e);
  }
  rowsAffected_ = result.rowsAffected;
  load(std::move(result.columns), std::move(result.rows));
}

namespace {

// The session's rows to a stream, with the fields named as a dataset names them.
class ToStream final : public detail::RowSink {
 public:
  explicit ToStream(RowStream& out) : out_(out) {}
  // Must run before row(), which takes its names from names_. The columns go out with the same
  // unique names that load would give them.
  void begin(const std::vector<Field>& columns) override {
    names_ = datasetNames(columns);
    std::vector<Field> named;
    named.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i)
      named.emplace_back(names_[i], columns[i].type(), columns[i].scale());
    out_.columns(named);
  }
  void row(std::vector<Field>& fields) override {
    // Setting a name only where it differs saves the string copy when the same field objects come
    // round again.
    for (std::size_t i = 0; i < fields.size() && i < names_.size(); ++i)
      if (fields[i].name() != names_[i]) fields[i].setName(names_[i]);
    out_.row(fields);
  }

 private:
  RowStream& out_;
  std::vector<std::string> names_;
};

}  // namespace

Field& StreamedRow::field(std::size_t index) {
  if (index >= fields_.size()) raiseFieldIndexOutOfRange(name_, index);
  return fields_[index];
}

const Field& StreamedRow::field(std::size_t index) const {
  if (index >= fields_.size()) raiseFieldIndexOutOfRange(name_, index);
  return fields_[index];
}

// Rows go to the sink and are not loaded, so this dataset stays closed and has no current row
// afterwards.
void Query::stream(RowStream& out) {
  if (connection_ == nullptr) throw EDatabaseError(name_ + ": no connection");
  close();
  detail::Session& session = connection_->session();
  ToStream sink(out);
  try {
    auto [text, values] = bindAll(sql_, params_, session);
    rowsAffected_ = session.execute(text, values, detail::ExecMode::Open, &sink).rowsAffected;
  } catch (const EDatabaseError& e) {
    connection_->fail(e);
  }
}

void Query::execSQL() {
  if (connection_ == nullptr) throw EDatabaseError(name_ + ": no connection");
  close();
  detail::Session& session = connection_->session();
  try {
    auto [text, values] = bindAll(sql_, params_, session);
    rowsAffected_ = session.execute(text, values, detail::ExecMode::Exec).rowsAffected;
  } catch (const EDatabaseError& e) {
    connection_->fail(e);
  }
}

// --- StoredProc ------------------------------------------------------------------------------

StoredProc::StoredProc(std::string name, Connection* connection, std::string procedureName)
    : BufferedDataSet(std::move(name)), connection_(connection), procName_(std::move(procedureName)) {}

ProcedureKind StoredProc::kind() {
  if (!prepared_) prepare();
  return kind_;
}

Params& StoredProc::params() {
  // Without a connection or a procedure name the list is returned as it is, so parameters can be
  // filled in early; prepare later keeps the input values by name.
  if (!prepared_ && connection_ != nullptr && !procName_.empty()) prepare();
  return params_;
}

// Reads the kind and the parameters from the catalog. prepared_ is set at the very end, so a
// failure on the way leaves the next call to try again.
void StoredProc::prepare() {
  if (connection_ == nullptr) throw EDatabaseError(name_ + ": no connection");
  if (connection_->params().driver != Driver::Firebird)
    throw EDatabaseError(name_ + ": stored procedures are read from the Firebird catalog");
  // An unquoted procedure name is stored in upper case.
  std::string catalogName = procName_;
  // A quoted name keeps its case and loses only the outer quotes: "Calc" in quotes looks up Calc,
  // without quotes CALC.
  if (catalogName.size() >= 2 && catalogName.front() == '"' && catalogName.back() == '"')
    catalogName = catalogName.substr(1, catalogName.size() - 2);
  else
    catalogName = format::UpperCase(catalogName);

  Query kind("", connection_,
             "select rdb$procedure_type from rdb$procedures where rdb$procedure_name = :name "
             "and rdb$package_name is null");
  kind.paramByName("name").setString(catalogName);
  kind.open();
  if (kind.eof()) throw EDatabaseError("Stored procedure '" + procName_ + "' not found");
  // Only type 1 is read with a select; NULL or another value is treated as a procedure to execute.
  kind_ =
      !kind.field(0).isNull() && kind.field(0).asInteger() == 1 ? ProcedureKind::Selectable : ProcedureKind::Executable;

  // Ordered by parameter type and then number, so inputs come before outputs, each in declared
  // order. callSQL passes inputs by position and execProc reads outputs by position, so both
  // depend on this order.
  Query list("", connection_,
             "select trim(pp.rdb$parameter_name), pp.rdb$parameter_type, f.rdb$field_type, "
             "f.rdb$field_sub_type, f.rdb$field_scale "
             "from rdb$procedure_parameters pp "
             "join rdb$fields f on f.rdb$field_name = pp.rdb$field_source "
             "where pp.rdb$procedure_name = :name and pp.rdb$package_name is null "
             "order by pp.rdb$parameter_type, pp.rdb$parameter_number");
  list.paramByName("name").setString(catalogName);
  list.open();
  // Taken only after both catalog queries have succeeded, so a failed lookup does not lose the
  // values already set.
  Params old = std::move(params_);
  params_.reset();
  for (; !list.eof(); list.next()) {
    const std::string pname = list.field(0).asString();
    const ParamDirection dir = list.field(1).asInteger() == 0 ? ParamDirection::Input : ParamDirection::Output;
    const ParamType type =
        typeFromCatalog(list.field(2).asInteger(), list.field(3).isNull() ? 0 : list.field(3).asInteger(),
                        list.field(4).isNull() ? 0 : list.field(4).asInteger());
    Param& p = params_.add(Param(pname, type, dir));
    // An input set before preparing keeps its value, but the type from the catalog replaces the
    // one it had.
    if (const Param* before = old.find(pname); before != nullptr && dir == ParamDirection::Input) {
      p = *before;
      p.setType(type);
    }
  }
  catalogName_ = catalogName;
  prepared_ = true;
}

// The pointers refer to elements of params_, so they must not be kept past a change of that list.
std::vector<const Param*> StoredProc::inputs() const {
  std::vector<const Param*> in;
  for (const Param& p : params_)
    if (p.direction() != ParamDirection::Output) in.push_back(&p);
  return in;
}

// With the prefix "execute procedure ", the name CALC and inputs A and B the result is: execute
// procedure "CALC"(:A, :B). The ":name" parts are left for bindAll to replace, and the quotes keep
// parse from finding parameters inside the procedure name. Without inputs the parentheses are left
// out.
std::string StoredProc::callSQL(std::string_view prefix) const {
  std::string quotedName = "\"";
  for (char c : catalogName_) {
    quotedName += c;
    if (c == '"') quotedName += '"';
  }
  quotedName += '"';
  std::string sql = std::string(prefix) + quotedName;
  const auto in = inputs();
  if (!in.empty()) {
    sql += "(";
    for (std::size_t i = 0; i < in.size(); ++i) sql += (i ? ", :" : ":") + in[i]->name();
    sql += ")";
  }
  return sql;
}

void StoredProc::open() {
  if (!prepared_) prepare();
  // An executable procedure cannot be selected from; execProc runs it and loads whatever row it
  // returns, so the caller can read the dataset either way.
  if (kind_ == ProcedureKind::Executable) {
    execProc();
    return;
  }
  close();
  detail::Session& session = connection_->session();
  detail::Result result;
  try {
    auto [text, values] = bindAll(callSQL("select * from "), params_, session);
    result = session.execute(text, values, detail::ExecMode::Open);
  } catch (const EDatabaseError& e) {
    connection_->fail(e);
  }
  load(std::move(result.columns), std::move(result.rows));
}

// Outputs end up in two places: in the output parameters and, through load, in the dataset. No
// connection check is needed here, since prepare throws without one.
void StoredProc::execProc() {
  if (!prepared_) prepare();
  close();
  detail::Session& session = connection_->session();
  detail::Result result;
  try {
    auto [text, values] = bindAll(callSQL("execute procedure "), params_, session);
    result = session.execute(text, values, detail::ExecMode::Exec);
  } catch (const EDatabaseError& e) {
    connection_->fail(e);
  }
  // The outputs, in order, are the columns of the one row.
  if (!result.rows.empty()) {
    const auto& row = result.rows.front();
    // Counts columns of the row, not parameters: with inputs A, B and output C, C takes column 0.
    // The walk ends early when the row has fewer columns than there are outputs.
    std::size_t k = 0;
    for (Param& p : params_) {
      if (p.direction() == ParamDirection::Input) continue;
      if (k >= row.size()) break;
      const Field& f = row[k++];
      if (f.isNull())
        p.clear();
      else
        switch (f.type()) {
          case FieldType::Integer:
          case FieldType::SmallInt:
          case FieldType::BigInt:
            p.setInteger(f.asLargeInt());
            break;
          case FieldType::Numeric:
          case FieldType::Double:
            // Scaled decimals are stored as floating point too, as Param has no scaled kind among
            // those toBind handles.
            p.setFloat(f.asFloat());
            break;
          case FieldType::Date:
          case FieldType::Time:
          case FieldType::Timestamp:
            p.setDateTime(f.asDateTime());
            break;
          case FieldType::Boolean:
            p.setBoolean(f.asBoolean());
            break;
          case FieldType::Blob:
            p.setBytes(f.asBytes());
            break;
          default:
            p.setString(f.asString());
            break;
        }
    }
  }
  // Has to come after the outputs are copied, because row refers into result.rows, which is moved
  // away here.
  load(std::move(result.columns), std::move(result.rows));
}

}  // namespace apit8::db
