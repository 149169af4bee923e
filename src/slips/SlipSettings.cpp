#include "slips/SlipSettings.h"

#include "platform/extension/ModulePath.h"
#include "platform/format/Encoding.h"

namespace apit8::slips {

http::Options SlipSettings::httpOptions() const {
  http::Options o;
  o.caFile = caFile;
  o.connectTimeout = connectTimeout;
  o.readTimeout = readTimeout;
  o.callTimeout = callTimeout;
  o.peers = peers;
  return o;
}

namespace {

std::chrono::milliseconds secondsOr(const std::string& text, long long byDefault) {
  long long n = 0;
  if (!format::TryStrToInt(text, n) || n <= 0) n = byDefault;
  return std::chrono::seconds(n);
}

}  // namespace

SlipSettings SlipSettings::read(const Lookup& setting) {
  auto slips = [&](std::string_view key) { return format::Trim(setting("Slips", key)); };
  SlipSettings s;
  s.bradescoGatewayURL = slips("BradescoGatewayURL");
  s.bradescoClubCode = slips("BradescoClubCode");
  s.bbApiSandboxURL = slips("BBApiSandboxURL");
  s.bbApiURL = slips("BBApiURL");
  s.bbTokenSandboxURL = slips("BBTokenSandboxURL");
  s.bbTokenURL = slips("BBTokenURL");
  s.santanderTicketURL = slips("SantanderTicketURL");
  s.santanderTicketNamespace = slips("SantanderTicketNamespace");
  s.santanderTitleURL = slips("SantanderTitleURL");
  s.santanderTitleNamespace = slips("SantanderTitleNamespace");
  s.caixaServiceURL = slips("CaixaServiceURL");
  if (const std::string sibar = slips("CaixaSibarNamespace"); !sibar.empty()) s.caixaSibarNamespace = sibar;
  if (const std::string externo = slips("CaixaExternalNamespace"); !externo.empty()) s.caixaExternalNamespace = externo;
  const std::string copyFolder = slips("CopyFolder");
  s.copyRoot = copyFolder.empty() ? ext::moduleFolder() : std::filesystem::path(copyFolder);
  s.certificateFolder = slips("CertificateFolder");
  s.certificatePassword = setting("Slips", "CertificatePassword");
  const std::string environment = slips("SantanderEnvironment");
  if (!environment.empty()) s.santanderEnvironment = environment;
  s.santanderNsuPrefix = slips("SantanderNsuPrefix");
  s.caFile = format::Trim(setting("Http", "CAFile"));
  s.connectTimeout = secondsOr(format::Trim(setting("Http", "ConnectTimeout")), 10);
  s.readTimeout = secondsOr(format::Trim(setting("Http", "ReadTimeout")), 30);
  long long whole = 0;
  if (!format::TryStrToInt(format::Trim(setting("Http", "CallTimeout")), whole)) whole = 0;
  s.callTimeout = http::callTimeoutOf(s.connectTimeout, s.readTimeout, whole);
  return s;
}

}  // namespace apit8::slips
