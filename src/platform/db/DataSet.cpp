/*
 * Stores database values and converts them between types, and keeps rows of them in memory. A
 * field holds its value in one of three slots chosen by its type: an integer (whole, boolean and
 * scaled decimal types), a double (floating point and dates) or a text. The setters empty the
 * slots and fill the one that fits; the getters convert from it and give zero, false or an empty
 * text for null. The in-memory set keeps a cursor over its rows, and name lookup goes through the
 * same indexed access, so it follows that cursor.
 */
#include "platform/db/DataSet.h"

#include <cmath>
#include <limits>

#include "platform/format/Encoding.h"

namespace apit8::db {

namespace {

// Gives 1 for a zero or negative exponent and stops at 10^18, the largest power of ten a signed
// 64-bit integer can hold; one more step would overflow.
std::int64_t powerOfTen(int exponent) {
  std::int64_t p = 1;
  for (int i = 0; i < exponent && i < 18; ++i) p *= 10;
  return p;
}

// The exact decimal text of unscaled / 10^scale: no exponent, no trailing zeros after the
// separator, no separator when the value is whole.
std::string scaledToText(std::int64_t unscaled, int scale, const std::string& separator) {
  // With no decimals to place, the stored integer is already the text.
  if (scale <= 0) return std::to_string(unscaled);
  const bool negative = unscaled < 0;
  // Work on the magnitude as unsigned so that the smallest 64-bit value has one too.
  std::uint64_t magnitude = negative ? std::uint64_t(0) - std::uint64_t(unscaled) : std::uint64_t(unscaled);
  std::string digits = std::to_string(magnitude);
  // Pads with zeros so that at least one digit stays before the separator. For -5 with scale 2,
  // "5" becomes "005", which splits into "0" and "05" and gives "-0.05"; -1200 splits into "12"
  // and "00" and gives "-12".
  if (digits.size() <= std::size_t(scale)) digits.insert(0, std::size_t(scale) + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - std::size_t(scale));
  std::string fraction = digits.substr(digits.size() - std::size_t(scale));
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out;
  if (negative && (whole != "0" || !fraction.empty())) out = "-";
  out += whole;
  if (!fraction.empty()) out += separator + fraction;
  return out;
}

bool isTextType(FieldType type) {
  return type == FieldType::Char || type == FieldType::VarChar || type == FieldType::Text || type == FieldType::Blob;
}

bool isDateType(FieldType type) {
  return type == FieldType::Date || type == FieldType::Time || type == FieldType::Timestamp;
}

bool isWholeType(FieldType type) {
  return type == FieldType::Integer || type == FieldType::SmallInt || type == FieldType::BigInt;
}

std::string trimRightBlanks(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

// Bytes from 0x80 up pass unchanged, so the bytes of a multi-byte character are never altered.
unsigned char asciiUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Compares names without regard to case, in one pass without allocating when both have the same
// length and are plain ASCII.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    bool ascii = true;
    bool equal = true;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto ca = static_cast<unsigned char>(a[i]);
      const auto cb = static_cast<unsigned char>(b[i]);
      if (ca >= 0x80 || cb >= 0x80) ascii = false;
      if (asciiUpper(ca) != asciiUpper(cb)) equal = false;
    }
    // A mismatch is final only for pure ASCII. With other characters, two names that differ byte
    // by byte may still be equal once upper-cased, so they go on to the full comparison, as do
    // names of different length.
    if (ascii || equal) return equal;
  }
  return format::UpperCase(a) == format::UpperCase(b);
}

}  // namespace

Field::Field(std::string name, FieldType type, int scale) : name_(std::move(name)), type_(type), scale_(scale) {}

std::string Field::asString() const {
  if (null_) return {};
  switch (type_) {
    case FieldType::Integer:
    case FieldType::SmallInt:
    case FieldType::BigInt:
      return std::to_string(int_);
    case FieldType::Numeric:
      return scaledToText(int_, scale_, format::current()->DecimalSeparator);
    case FieldType::Double:
      return format::FloatToStr(float_);
    case FieldType::Date:
      return format::DateToStr(float_);
    case FieldType::Time:
      return format::TimeToStr(float_);
    case FieldType::Timestamp: {
      // One settings record for both halves, so a concurrent replacement cannot mix them.
      const auto fs = format::current();
      return format::FormatDateTime(fs->ShortDateFormat, float_, *fs) + " " +
             format::FormatDateTime(fs->LongTimeFormat, float_, *fs);
    }
    case FieldType::Char:
      // Only the fixed-width type loses its trailing blanks here; the other text types return
      // theirs as stored, and asBytes gives the untrimmed text for this type too.
      return trimRightBlanks(text_);
    case FieldType::VarChar:
    case FieldType::Text:
    case FieldType::Blob:
      return text_;
    case FieldType::Boolean:
      return int_ != 0 ? "True" : "False";
  }
  return {};
}

// Converts only when nothing is lost: a fraction, a number too large or a text that is no integer
// raises an error instead of being rounded or cut.
std::int64_t Field::asLargeInt() const {
  if (null_) return 0;
  if (isWholeType(type_) || type_ == FieldType::Boolean) return int_;
  if (type_ == FieldType::Numeric) {
    const std::int64_t p = powerOfTen(scale_);
    // With scale 2, a stored 1200 gives 12, while 1250 (12.5) leaves a remainder of 50 and is
    // refused.
    if (int_ % p != 0)
      throw EDatabaseError("'" + asString() + "' is not a valid integer value for field '" + name_ + "'");
    return int_ / p;
  }
  if (type_ == FieldType::Double) {
    // The floor test also refuses NaN, which is unequal to itself, and the magnitude test refuses
    // infinity. The limit lies just under 2^63 (about 9.223e18), so the cast below stays within
    // range.
    if (std::floor(float_) != float_ || std::fabs(float_) > 9.2e18)
      throw EDatabaseError("'" + asString() + "' is not a valid integer value for field '" + name_ + "'");
    return static_cast<std::int64_t>(float_);
  }
  if (isTextType(type_)) {
    long long value = 0;
    if (!format::TryStrToInt(format::Trim(text_), value))
      throw EDatabaseError("'" + text_ + "' is not a valid integer value for field '" + name_ + "'");
    return value;
  }
  // Reached by the date types, which have no integer reading.
  throw EDatabaseError("Field '" + name_ + "' cannot be read as an integer");
}

// Goes through the 64-bit reading, so its refusals apply first, and then rejects what an int
// cannot hold rather than truncating it.
int Field::asInteger() const {
  const std::int64_t value = asLargeInt();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    throw EDatabaseError("'" + std::to_string(value) + "' is out of the integer range for field '" + name_ + "'");
  return static_cast<int>(value);
}

double Field::asFloat() const {
  if (null_) return 0;
  if (isWholeType(type_) || type_ == FieldType::Boolean) return static_cast<double>(int_);
  // The stored integer is divided by its scale: 1234 with scale 2 reads as 12.34, as near as a
  // double can hold it.
  if (type_ == FieldType::Numeric) return static_cast<double>(int_) / static_cast<double>(powerOfTen(scale_));
  if (type_ == FieldType::Double || isDateType(type_)) return float_;
  double value = 0;
  if (!format::TryStrToFloat(format::Trim(text_), value, *format::current()))
    throw EDatabaseError("'" + text_ + "' is not a valid floating point value for field '" + name_ + "'");
  return value;
}

format::TDateTime Field::asDateTime() const {
  if (null_) return 0;
  if (isDateType(type_)) return float_;
  if (isTextType(type_)) {
    try {
      return format::StrToDateTime(format::Trim(text_));
    } catch (const format::EConvertError& e) {
      // Conversion errors are raised again as database errors, so callers have one error type to
      // catch.
      throw EDatabaseError(e.what());
    }
  }
  // A numeric or boolean field is taken as the date number itself.
  return asFloat();
}

bool Field::asBoolean() const {
  if (null_) return false;
  if (type_ == FieldType::Boolean || isWholeType(type_)) return int_ != 0;
  // The scaled integer is zero exactly when the decimal is, so no division is needed; 0.5 counts
  // as true.
  if (type_ == FieldType::Numeric) return int_ != 0;
  if (type_ == FieldType::Double) return float_ != 0;
  if (isTextType(type_)) {
    // Only these four words are accepted, in any case and with blanks around them; a text such as
    // "1" raises an error.
    const std::string t = format::UpperCase(format::Trim(text_));
    if (t == "TRUE" || t == "T") return true;
    if (t == "FALSE" || t == "F") return false;
    throw EDatabaseError("'" + text_ + "' is not a valid boolean value for field '" + name_ + "'");
  }
  throw EDatabaseError("Field '" + name_ + "' cannot be read as a boolean");
}

// Returns a reference to the field's own text, so it changes with the next setter call. For a type
// that is not text the result is empty, since the setters leave that slot cleared.
const std::string& Field::asBytes() const { return text_; }

void Field::clear() {
  null_ = true;
  int_ = 0;
  float_ = 0;
  text_.clear();
}

void Field::setInteger(std::int64_t value) {
  clear();
  null_ = false;
  switch (type_) {
    case FieldType::Numeric: {
      const std::int64_t p = powerOfTen(scale_);
      // Tested by division before multiplying, because signed overflow is undefined. With scale 2
      // the largest value accepted is 92233720368547758.
      if (p > 1 && (value > std::numeric_limits<std::int64_t>::max() / p ||
                    value < std::numeric_limits<std::int64_t>::min() / p))
        throw EDatabaseError("Value out of range for field '" + name_ + "'");
      int_ = value * p;
      break;
    }
    case FieldType::Double:
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Timestamp:
      float_ = static_cast<double>(value);
      break;
    case FieldType::Char:
    case FieldType::VarChar:
    case FieldType::Text:
    case FieldType::Blob:
      text_ = std::to_string(value);
      break;
    default:
      int_ = value;
  }
}

// Takes a decimal as an integer already multiplied by 10^scale, so a decimal field stores it
// exactly, with no trip through a double. Other types get the divided value: 1234 with scale 2 is
// passed on as 12.34.
void Field::setScaled(std::int64_t unscaled) {
  if (type_ != FieldType::Numeric) {
    setFloat(static_cast<double>(unscaled) / static_cast<double>(powerOfTen(scale_)));
    return;
  }
  clear();
  null_ = false;
  int_ = unscaled;
}

// Each check comes before clear(), so a refused value leaves the field as it was. Decimal and
// whole types round halves away from zero: 2.5 becomes 3 and -2.5 becomes -3 in an integer field.
void Field::setFloat(double value) {
  if (!std::isfinite(value)) throw EDatabaseError("Invalid floating point value for field '" + name_ + "'");
  switch (type_) {
    case FieldType::Numeric: {
      const double scaled = std::round(value * static_cast<double>(powerOfTen(scale_)));
      if (std::fabs(scaled) > 9.2e18) throw EDatabaseError("Value out of range for field '" + name_ + "'");
      clear();
      null_ = false;
      int_ = static_cast<std::int64_t>(scaled);
      return;
    }
    case FieldType::Integer:
    case FieldType::SmallInt:
    case FieldType::BigInt:
    case FieldType::Boolean: {
      const double rounded = std::round(value);
      if (std::fabs(rounded) > 9.2e18) throw EDatabaseError("Value out of range for field '" + name_ + "'");
      clear();
      null_ = false;
      int_ = static_cast<std::int64_t>(rounded);
      return;
    }
    case FieldType::Char:
    case FieldType::VarChar:
    case FieldType::Text:
    case FieldType::Blob:
      clear();
      null_ = false;
      text_ = format::FloatToStr(value);
      return;
    default:
      clear();
      null_ = false;
      float_ = value;
  }
}

void Field::setDateTime(format::TDateTime value) {
  if (isTextType(type_)) {
    clear();
    null_ = false;
    text_ = format::DateTimeToStr(value);
    return;
  }
  if (isDateType(type_) || type_ == FieldType::Double) {
    clear();
    null_ = false;
    float_ = value;
    return;
  }
  // The remaining types treat the date as a plain number, so an integer field rounds it to a whole
  // one.
  setFloat(value);
}

// Text types keep the value exactly as given, blanks included. The others parse the trimmed text,
// and any failure leaves the field null instead of holding its earlier value.
void Field::setString(std::string value) {
  clear();
  null_ = false;
  text_ = std::move(value);
  if (isTextType(type_)) return;
  // A text given to a typed field is read as the platform reads its texts.
  std::string text = std::move(text_);
  text_.clear();
  const std::string trimmed = format::Trim(text);
  try {
    switch (type_) {
      case FieldType::Integer:
      case FieldType::SmallInt:
      case FieldType::BigInt:
      case FieldType::Boolean: {
        long long v = 0;
        if (type_ == FieldType::Boolean) {
          const std::string u = format::UpperCase(trimmed);
          if (u == "TRUE" || u == "T") {
            int_ = 1;
            return;
          }
          if (u == "FALSE" || u == "F") {
            int_ = 0;
            return;
          }
        }
        // A boolean field gets here when the text is none of the four words, so it also takes a
        // number: "1" reads back as true.
        if (!format::TryStrToInt(trimmed, v))
          throw EDatabaseError("'" + text + "' is not a valid integer value for field '" + name_ + "'");
        int_ = v;
        return;
      }
      case FieldType::Numeric:
      case FieldType::Double: {
        double v = 0;
        if (!format::TryStrToFloat(trimmed, v, *format::current()))
          throw EDatabaseError("'" + text + "' is not a valid floating point value for field '" + name_ + "'");
        // Reuses the rounding and range check of the float setter; with scale 2, 12.346 is stored
        // as 1235.
        setFloat(v);
        return;
      }
      case FieldType::Date:
        float_ = format::StrToDate(trimmed);
        return;
      case FieldType::Time:
        float_ = format::StrToTime(trimmed);
        return;
      case FieldType::Timestamp:
        float_ = format::StrToDateTime(trimmed);
        return;
      default:
        return;
    }
  } catch (const format::EConvertError& e) {
    clear();
    throw EDatabaseError(e.what());
  } catch (...) {
    // The database errors thrown inside the block pass through here, so they too leave a null
    // field.
    clear();
    throw;
  }
}

void Field::setBoolean(bool value) { setInteger(value ? 1 : 0); }

void raiseFieldIndexOutOfRange(const std::string& dataset, std::size_t index) {
  throw EDatabaseError(dataset + ": field index " + std::to_string(index) + " out of range");
}

// Searches in column order, so the first of several columns with equal names wins. The result is
// null when none matches, where fieldByName raises an error.
Field* DataSet::findField(std::string_view name) {
  for (std::size_t i = 0; i < fieldCount(); ++i) {
    Field& f = field(i);
    if (sameName(f.name(), name)) return &f;
  }
  return nullptr;
}

Field& DataSet::fieldByName(std::string_view name) {
  Field* f = findField(name);
  if (f == nullptr) throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return *f;
}

// ---------------------------------------------------------------------------------------------

MemDataSet::MemDataSet(std::string name, std::vector<Column> columns) : name_(std::move(name)) {
  for (auto& c : columns) addColumn(std::move(c));
}

// Extends the existing rows and the placeholder row along with the column list, because field()
// checks an index against the columns alone and then uses it on either. The column is moved last,
// since its name is still read before that. Growing a row may relocate its fields, so references
// taken earlier should not be kept.
void MemDataSet::addColumn(Column column) {
  for (auto& row : rows_) row.emplace_back(column.name, column.type, column.scale);
  empty_.emplace_back(column.name, column.type, column.scale);
  columns_.push_back(std::move(column));
}

// The new row becomes the current one and the set becomes active, so its fields can be filled at
// once without calling open().
void MemDataSet::append() {
  std::vector<Field> row;
  row.reserve(columns_.size());
  for (const auto& c : columns_) row.emplace_back(c.name, c.type, c.scale);
  rows_.push_back(std::move(row));
  cursor_ = rows_.size() - 1;
  active_ = true;
}

void MemDataSet::open() {
  active_ = true;
  cursor_ = 0;
}

// The rows stay in memory; opening again starts over at the first of them.
void MemDataSet::close() {
  active_ = false;
  cursor_ = 0;
}

bool MemDataSet::eof() const { return !active_ || cursor_ >= rows_.size(); }

void MemDataSet::first() { cursor_ = 0; }

void MemDataSet::next() {
  // Stops one past the last row, the position eof() reports, so further calls change nothing.
  if (cursor_ < rows_.size()) ++cursor_;
}

Field& MemDataSet::field(std::size_t index) {
  if (index >= columns_.size()) raiseFieldIndexOutOfRange(name_, index);
  if (active_ && cursor_ < rows_.size()) return rows_[cursor_][index];
  // With no current row (closed, empty or past the end) the column's placeholder stands in, so
  // looking a field up by name works without any data.
  return empty_[index];
}

const Field& MemDataSet::field(std::size_t index) const {
  if (index >= columns_.size()) raiseFieldIndexOutOfRange(name_, index);
  if (active_ && cursor_ < rows_.size()) return rows_[cursor_][index];
  return empty_[index];
}

}  // namespace apit8::db
