// The mails and texts of the re-enrolment documents: one mail through the re-enrolment account
// ([ReEnrolmentMail]) and one SMS through the gateway of [Sms]. Neither ever writes the message's
// text to the log: a token may be in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apit8 {

struct CorreioDoMO {
  // Address lists ("a@x; b@y"), each entry trimmed and lower-cased; empty entries are skipped.
  std::vector<std::string> para;
  std::string assunto;
  std::vector<std::string> corpo;   // HTML lines
  std::vector<std::string> anexos;  // files
};

// Sends the mail; true when the server took it. A mail without any recipient, without a
// configured server, or refused is not sent, and a line naming `rotulo` and the cause goes to the
// log.
bool enviarCorreio(const CorreioDoMO& correio, std::string_view rotulo);

// One mail through the re-enrolment account to `para` ("a@x;b@y", as given): nullopt when the
// server took it, else why it was not sent (no server configured, the server's refusal). Raises
// what the mailer raises.
std::optional<std::string> enviarPelaConta(const std::string& para, const std::string& assunto,
                                           const std::vector<std::string>& corpo,
                                           const std::vector<std::string>& anexos = {});

// One text to the mobile number through the gateway: GET base + "/api/" + key +
// "/sendmessage?sender=&receivers=&content=", the values percent-encoded (UTF-8). An answer other
// than 2xx is logged (without the address, which holds the key). Raises when the gateway is not
// configured or cannot be reached.
void enviarSms(const std::string& celular, const std::string& texto, std::string_view rotulo);

}  // namespace apit8

namespace apit8 {
// The refusal of a signed document's mail to a party without e-mail.
inline constexpr const char* kContratanteSemEmail =
    "O contratante não possui um e-mail, favor atualize os dados e tente novamente.";
}  // namespace apit8
