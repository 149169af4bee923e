// The settings of slip registration: one struct for the request record and every bank, filled by
// the caller from its deployment settings (no address or secret is built in), and the per-account
// settings store that a request may carry.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/format/FormatSettings.h"
#include "platform/format/IniFile.h"
#include "platform/http/Client.h"
#include "slips/SlipTypes.h"

namespace apit8::slips {

// Sections of keys with text values (an ini file); a missing section or key reads "".
class SettingsStore {
 public:
  SettingsStore() = default;
  explicit SettingsStore(format::IniFile ini) : ini_(std::move(ini)) {}

  std::string read(std::string_view section, std::string_view key) const { return ini_.read(section, key); }

 private:
  format::IniFile ini_;
};

struct SlipSettings {
  // Bradesco: the signing gateway's base address (the path "/bradesco/assinaturaPKCS7PHP.php" is
  // appended) and the bank's club code, sent as clubBanco.
  std::string bradescoGatewayURL{};
  std::string bradescoClubCode{};
  // Banco do Brasil: the slip API's base addresses (ending in "/cobrancas/v2") and the OAuth2
  // token endpoints ("/oauth/token"), of the sandbox and of production.
  std::string bbApiSandboxURL{};
  std::string bbApiURL{};
  std::string bbTokenSandboxURL{};
  std::string bbTokenURL{};
  // Santander: the ticket service ("/dl-ticket-services/TicketEndpointService") and the title
  // service ("/ymbsrv/CobrancaV3EndpointService"), each with its namespace.
  std::string santanderTicketURL{};
  std::string santanderTicketNamespace{};
  std::string santanderTitleURL{};
  std::string santanderTitleNamespace{};
  // Caixa: the SIBAR slip service ("/sibar/ManutencaoCobrancaBancaria/Boleto/Externo"), the SIBAR
  // namespace of the request's HEADER and the namespace of its external slip service, of
  // SERVICO_ENTRADA (by default the names that the bank's schema declares).
  std::string caixaServiceURL{};
  std::string caixaSibarNamespace = "http://caixa.gov.br/sibar";
  std::string caixaExternalNamespace = "http://caixa.gov.br/sibar/manutencao_cobranca_bancaria/boleto/externo";

  // Every call to a bank: the authorities its certificate must lead to (the system's when
  // empty), and the time-outs.
  std::filesystem::path caFile{};
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds readTimeout{30000};
  std::chrono::milliseconds callTimeout{60000};  // the whole call
  // Each bank's address is a peer: its calls at once and when it is taken for dead (the caller
  // sets them from the deployment's [Peers]).
  peer::Limits peers{};
  // The folder that holds "Cobranca", the folder of the request and answer copies (the module's
  // folder when empty; a relative one lies in the module's folder).
  std::filesystem::path copyRoot{};
  // The local date and time; tests put a clock of their own here.
  std::function<format::TDateTime()> now = [] { return format::Now(); };
  // The clock that lifetimes are counted on (Banco do Brasil's token): it never steps when the
  // wall clock is set; tests put a clock of their own here.
  std::function<std::chrono::steady_clock::time_point()> elapsed = [] { return std::chrono::steady_clock::now(); };
  // Where the registrations write log lines (the caller's log).
  std::function<void(const std::string&)> log = [](const std::string&) {};

  Day today() const { return Day::fromDateTime(now()); }
  // The options of a call to a bank: the authorities, the time-outs and the peers' limits.
  http::Options httpOptions() const;

  // The settings of the deployment, from a lookup of section and key ("" when missing):
  //   [Slips] BradescoGatewayURL, BradescoClubCode,
  //           BBApiSandboxURL, BBApiURL, BBTokenSandboxURL, BBTokenURL,
  //           SantanderTicketURL, SantanderTicketNamespace, SantanderTitleURL, SantanderTitleNamespace,
  //           CaixaServiceURL, CaixaSibarNamespace, CaixaExternalNamespace (the schema's names
  //           when not set),
  //           CopyFolder (default: the module's folder),
  //           CertificateFolder, CertificatePassword,
  //           SantanderEnvironment ("P" when not set), SantanderNsuPrefix
  //   [Http]  CAFile, ConnectTimeout and ReadTimeout (whole seconds; 10 and 30 when not set),
  //           CallTimeout (whole seconds; ConnectTimeout + ReadTimeout + 20 when not set)
  // Values are trimmed, the password excepted. The clock and the log keep their defaults.
  using Lookup = std::function<std::string(std::string_view section, std::string_view key)>;
  static SlipSettings read(const Lookup& setting);

  // The banks' client certificates: a folder of PKCS#12 files (".p12", ".pfx"), outside every
  // served folder and readable by the service only, and the password that opens them (a secret:
  // never logged or shown). An account names its certificate by the subject's common name.
  std::filesystem::path certificateFolder{};
  std::string certificatePassword{};
  // Santander's environment markers when the request is not for its test environment (`Teste`
  // false): tpAmbiente, and the prefix of nsu. A test request sends "T" and "TST".
  std::string santanderEnvironment = "P";
  std::string santanderNsuPrefix{};
};

}  // namespace apit8::slips
