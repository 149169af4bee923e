// Plain routines shared by the server modules: a choice between two variant values, HTML text,
// lists of names, dates in words and from fixed-digit text, the Brazilian format settings and
// short links.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/format/FormatSettings.h"

namespace apit8 {

// The variant's Null (a NULL value), kept apart from an unassigned variant.
struct VarNull {
  bool operator==(const VarNull&) const = default;
};

// A date-time held by a variant, kept apart from a plain number.
struct VarDate {
  format::TDateTime value = 0;
  bool operator==(const VarDate&) const = default;
};

// A small variant value: unassigned (std::monostate), Null, Boolean, integer, floating-point
// number, text (UTF-8) or date-time.
class Variant {
 public:
  using Value = std::variant<std::monostate, VarNull, bool, long long, double, std::string, VarDate>;

  Variant() = default;  // unassigned
  Variant(VarNull v) : value_(v) {}
  Variant(bool v) : value_(v) {}
  Variant(int v) : value_(static_cast<long long>(v)) {}
  Variant(long long v) : value_(v) {}
  Variant(double v) : value_(v) {}
  Variant(const char* v) : value_(std::string(v)) {}
  Variant(std::string v) : value_(std::move(v)) {}
  Variant(std::string_view v) : value_(std::string(v)) {}
  Variant(VarDate v) : value_(v) {}

  static Variant Null() { return Variant(VarNull{}); }

  bool isUnassigned() const { return std::holds_alternative<std::monostate>(value_); }
  bool isNull() const { return std::holds_alternative<VarNull>(value_); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }
  // std::bad_variant_access when the variant holds another type.
  template <class T>
  const T& get() const {
    return std::get<T>(value_);
  }
  const Value& value() const { return value_; }

  // The value as text: "" for unassigned and Null, "True"/"False", integers in decimal,
  // numbers by FloatToStr and dates by DateTimeToStr with the format settings in force.
  std::string toString() const;

  bool operator==(const Variant&) const = default;

 private:
  Value value_;
};

// A copy of `verdadeiro` when the condition holds, else of `falso`.
Variant iifLib(bool condicao, const Variant& verdadeiro, const Variant& falso);

// Text as HTML character data or attribute value: "&", "<", ">", '"' and "'" as entities.
std::string htmlEscape(std::string_view text);

// The entries of a list such as "a, b;c" (a setting's names, mail addresses): split at every ","
// and ";", each entry trimmed, empty ones left out, in the list's order.
std::vector<std::string> entradasDaLista(std::string_view lista);

// "05 de Março de 2024": the day as two digits, the month's name, the year as four digits.
std::string dataPorExtenso(format::TDateTime data);

// "yyyy-mm-dd" read as day/month/year with the format settings in force. The text is split at
// every "-", without trimming; pieces after the third are not read. format::EConvertError when
// the text has fewer than three pieces or they make no date.
format::TDateTime isoParaData(const std::string& texto);

// A day written with fixed digits, nothing before or after it: "dd/mm/yyyy" or "yyyy-mm-dd".
// nullopt when the text has another form or names no day of the calendar.
enum class FormaDaData { DiaMesAno, AnoMesDia };
std::optional<format::TDateTime> dataFixa(std::string_view texto, FormaDaData forma);

// Installs the Brazilian format settings process-wide, as one atomic replacement of the record
// in force: a thread that formats at the same time sees the old or the complete new record.
void formatoBrasil();

// Raised by encurtarURL: no service configured, the service cannot be reached, or its answer
// is no short address.
class EShortURLError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The short address that the URL-shortening service creates for `url`: a GET of
// ShortenerURL + "/api-create.php?url=" + the address percent-encoded as a query value, whose
// answer must be a 2xx with a body that is an http or https address (returned without the blanks
// around it). Settings of deploy.ini: [Hosting] ShortenerURL (no built-in value), [Http]
// ConnectTimeout and ReadTimeout in seconds (10 and 30 by default), [Http] CAFile (the
// certificate authorities for an https service; the system's when not set).
std::string encurtarURL(const std::string& url);

}  // namespace apit8
