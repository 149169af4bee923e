#include "shared/Lib.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include "platform/format/Encoding.h"
#include "platform/format/Markup.h"
#include "platform/http/Client.h"
#include "shared/HttpSettings.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uUtil.h"

namespace apit8 {

namespace {
const settings::Declare kSettings{
    {.section = "Hosting",
     .key = "ShortenerURL",
     .meaning = "the link shortener's address (none: asking for a short link fails)"},
};
}  // namespace

// ---------------------------------------------------------------------------------------------
// Variant

std::string Variant::toString() const {
  struct Text {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(VarNull) const { return {}; }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(long long v) const { return format::IntToStr(v); }
    std::string operator()(double v) const { return format::FloatToStr(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(VarDate v) const { return format::DateTimeToStr(v.value); }
  };
  return std::visit(Text{}, value_);
}

Variant iifLib(bool condicao, const Variant& verdadeiro, const Variant& falso) { return condicao ? verdadeiro : falso; }

// ---------------------------------------------------------------------------------------------
// Dates

std::string dataPorExtenso(format::TDateTime data) {
  int year = 0, month = 0, day = 0;
  format::DecodeDate(data, year, month, day);
  char dayText[8], yearText[8];
  std::snprintf(dayText, sizeof dayText, "%02d", day);
  std::snprintf(yearText, sizeof yearText, "%04d", year);
  return std::string(dayText) + " de " + TUtil::Util().mesExtenso(month) + " de " + yearText;
}

format::TDateTime isoParaData(const std::string& texto) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = texto.find('-', start);
    pieces.push_back(texto.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  const format::EConvertError notADate("'" + texto + "' is not a valid date");
  if (pieces.size() < 3) throw notADate;
  format::TDateTime date = 0;
  const auto settings = format::current();
  if (!format::TryStrToDate(pieces[2] + "/" + pieces[1] + "/" + pieces[0], date, *settings)) throw notADate;
  return date;
}

std::optional<format::TDateTime> dataFixa(std::string_view texto, FormaDaData forma) {
  const bool dma = forma == FormaDaData::DiaMesAno;
  // The form's picture: "9" stands for a digit, any other character for itself.
  const std::string_view figura = dma ? "99/99/9999" : "9999-99-99";
  if (texto.size() != figura.size()) return std::nullopt;
  for (std::size_t i = 0; i < figura.size(); ++i)
    if (figura[i] == '9' ? texto[i] < '0' || texto[i] > '9' : texto[i] != figura[i]) return std::nullopt;
  auto numero = [&](std::size_t de, std::size_t n) {
    int v = 0;
    for (char c : texto.substr(de, n)) v = v * 10 + (c - '0');
    return v;
  };
  const int dia = dma ? numero(0, 2) : numero(8, 2), mes = dma ? numero(3, 2) : numero(5, 2),
            ano = dma ? numero(6, 4) : numero(0, 4);
  format::TDateTime data = 0;
  if (!format::TryEncodeDate(ano, mes, dia, data)) return std::nullopt;
  return data;
}

// ---------------------------------------------------------------------------------------------
// Format settings

void formatoBrasil() {
  format::FormatSettings fs = format::brazilian();  // the server's regional defaults
  fs.CurrencyString = "R$";
  fs.CurrencyDecimals = 2;
  fs.DateSeparator = "/";
  fs.TimeSeparator = ":";
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongDateFormat = "dd/mm/yyyy";
  fs.TimeAMString = "AM";
  fs.TimePMString = "PM";
  fs.ShortTimeFormat = "hh:nn";
  fs.LongTimeFormat = "hh:nn:ss";
  fs.ThousandSeparator = ".";
  fs.DecimalSeparator = ",";
  format::replace(std::move(fs));
}

// ---------------------------------------------------------------------------------------------
// Short links

namespace {

constexpr std::size_t kMaxAnswer = std::size_t{64} * 1024;

bool isAddress(const std::string& text) {
  const std::string lower = format::LowerCase(text);
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) return false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  try {
    return !Poco::URI(text).getHost().empty();
  } catch (const Poco::SyntaxException&) {
    return false;
  }
}

}  // namespace

std::string encurtarURL(const std::string& url) {
  const std::string configured = format::Trim(DeploySettings::instance().read("Hosting", "ShortenerURL"));
  if (configured.empty()) throw EShortURLError("deploy.ini: [Hosting] ShortenerURL is not set");
  Poco::URI service;
  try {
    service = Poco::URI(configured);
  } catch (const Poco::SyntaxException& e) {
    throw EShortURLError("deploy.ini: [Hosting] ShortenerURL is no address: " + e.displayText());
  }
  if ((service.getScheme() != "http" && service.getScheme() != "https") || service.getHost().empty())
    throw EShortURLError("deploy.ini: [Hosting] ShortenerURL must be an http or https address");

  std::string path = service.getPath();
  while (!path.empty() && path.back() == '/') path.pop_back();
  service.setPath(path + "/api-create.php");
  service.setRawQuery("");
  service.setFragment("");

  const http::Options options = outgoingHttpOptions(kMaxAnswer);
  http::Answer answer;
  try {
    answer = http::send({.method = "GET", .url = service.toString() + "?url=" + http::percentEncode(url)}, options);
  } catch (const http::Error& e) {
    throw EShortURLError(std::string("the URL-shortening service failed: ") + e.what());
  }

  const std::string where = service.getScheme() + "://" + service.getHost() + ":" + std::to_string(service.getPort());
  if (answer.status < 200 || answer.status > 299)
    throw EShortURLError("the URL-shortening service at " + where + " answered " + std::to_string(answer.status) + " " +
                         answer.reason);
  std::string shortUrl = format::Trim(answer.body);
  if (!isAddress(shortUrl)) throw EShortURLError("the URL-shortening service at " + where + " answered no address");
  return shortUrl;
}

std::string htmlEscape(std::string_view text) { return format::escapeMarkup(text, format::Quotes::DoubleAndSingle); }

std::vector<std::string> entradasDaLista(std::string_view lista) {
  std::vector<std::string> entradas;
  std::size_t inicio = 0;
  while (inicio <= lista.size()) {
    std::size_t fim = lista.find_first_of(",;", inicio);
    if (fim == std::string_view::npos) fim = lista.size();
    std::string entrada = format::Trim(lista.substr(inicio, fim - inicio));
    if (!entrada.empty()) entradas.push_back(std::move(entrada));
    inicio = fim + 1;
  }
  return entradas;
}

}  // namespace apit8
