#include "shared/Lib.h"

#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include "platform/format/Encoding.h"
#include "shared/uDados.h"
#include "shared/uUtil.h"
#include "shared/Settings.h"

namespace apit8 {

namespace {
const settings::Declare kSettings{
    {.section = "Http", .key = "CAFile", .meaning = "the authorities that sign outside services' certificates (none: the system's)"},
    {.section = "Http", .key = "ConnectTimeout", .byDefault = "10", .meaning = "seconds to connect to an outside service"},
    {.section = "Http", .key = "ReadTimeout", .byDefault = "30", .meaning = "seconds to wait for an outside service's answer"},
    {.section = "Hosting", .key = "ShortenerURL", .meaning = "the link shortener's address (none: asking for a short link fails)"},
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

Variant iifLib(bool condicao, const Variant& verdadeiro, const Variant& falso) {
  return condicao ? verdadeiro : falso;
}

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
  if (!format::TryStrToDate(pieces[2] + "/" + pieces[1] + "/" + pieces[0], date, *settings))
    throw notADate;
  return date;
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

constexpr std::size_t kMaxAnswer = 64 * 1024;

// Every byte but the unreserved characters of RFC 3986 as "%" and two upper-case hex digits.
std::string encodeQueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Poco::Timespan seconds(std::string_view key, long long byDefault) {
  long long n = DeploySettings::instance().readInteger("Http", key, byDefault);
  if (n <= 0) n = byDefault;
  return Poco::Timespan(static_cast<long>(n), 0);
}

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

std::unique_ptr<Poco::Net::HTTPClientSession> sessionFor(const Poco::URI& service) {
  if (service.getScheme() == "http")
    return std::make_unique<Poco::Net::HTTPClientSession>(service.getHost(), service.getPort());
  // The peer and its host name are verified against the configured authorities.
  const std::string caFile = DeploySettings::instance().read("Http", "CAFile");
  Poco::Net::Context::Ptr context = new Poco::Net::Context(
      Poco::Net::Context::TLS_CLIENT_USE, "", "", caFile, Poco::Net::Context::VERIFY_STRICT, 9,
      caFile.empty());
  return std::make_unique<Poco::Net::HTTPSClientSession>(service.getHost(), service.getPort(),
                                                         context);
}

}  // namespace

std::string encurtarURL(const std::string& url) {
  const std::string configured = format::Trim(DeploySettings::instance().read("Hosting", "ShortenerURL"));
  if (configured.empty()) throw EShortURLError("deploy.ini: [Hosting] ShortenerURL is not set");
  Poco::URI request;
  try {
    request = Poco::URI(configured);
  } catch (const Poco::SyntaxException& e) {
    throw EShortURLError("deploy.ini: [Hosting] ShortenerURL is no address: " + e.displayText());
  }
  if ((request.getScheme() != "http" && request.getScheme() != "https") || request.getHost().empty())
    throw EShortURLError("deploy.ini: [Hosting] ShortenerURL must be an http or https address");

  std::string path = request.getPath();
  while (!path.empty() && path.back() == '/') path.pop_back();
  request.setPath(path + "/api-create.php");
  request.setRawQuery("url=" + encodeQueryValue(url));
  request.setFragment("");

  const std::string where =
      request.getScheme() + "://" + request.getHost() + ":" + std::to_string(request.getPort());
  std::string body;
  Poco::Net::HTTPResponse response;
  try {
    auto session = sessionFor(request);
    session->setTimeout(seconds("ConnectTimeout", 10), seconds("ReadTimeout", 30),
                        seconds("ReadTimeout", 30));
    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, request.getPathAndQuery(),
                               Poco::Net::HTTPMessage::HTTP_1_1);
    session->sendRequest(get);
    std::istream& in = session->receiveResponse(response);
    char buffer[4096];
    while (in && body.size() <= kMaxAnswer) {
      in.read(buffer, sizeof buffer);
      body.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad())
      throw EShortURLError("the URL-shortening service at " + where + " broke off its answer");
  } catch (const Poco::Exception& e) {
    throw EShortURLError("the URL-shortening service at " + where + " cannot be reached: " +
                         e.displayText());
  }

  const int status = static_cast<int>(response.getStatus());
  if (status < 200 || status > 299)
    throw EShortURLError("the URL-shortening service at " + where + " answered " +
                         std::to_string(status) + " " + response.getReason());
  if (body.size() > kMaxAnswer)
    throw EShortURLError("the URL-shortening service at " + where + " answered more than a short address");
  std::string shortUrl = format::Trim(body);
  if (!isAddress(shortUrl))
    throw EShortURLError("the URL-shortening service at " + where + " answered no address");
  return shortUrl;
}

}  // namespace apit8
