#include "enrolment/usmMOCorreio.h"

#include <stdexcept>

#include "platform/format/Encoding.h"
#include "platform/http/Client.h"
#include "shared/HttpSettings.h"
#include "shared/Lib.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uEmail.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {

const settings::Declare kSettings{
    {.section = "ReEnrolmentMail",
     .key = "Host",
     .meaning = "the SMTP server of the re-enrolment mails, sent with STARTTLS (none: no mail; a notice of changes "
                "stays pending)"},
    {.section = "ReEnrolmentMail", .key = "User", .meaning = "the account on that SMTP server"},
    {.section = "ReEnrolmentMail", .key = "Password", .secret = true, .meaning = "the password of that account"},
    {.section = "ReEnrolmentMail", .key = "From", .meaning = "the sender of the re-enrolment mails"},
    {.section = "Sms",
     .key = "BaseURL",
     .meaning = "the SMS gateway's base address, scheme and host (none: VerTexto mails the token, then answers 400)"},
    {.section = "Sms",
     .key = "ApiKey",
     .secret = true,
     .meaning = "the gateway's API key (it goes in the request's path)"},
    {.section = "Sms", .key = "Sender", .meaning = "the gateway's sender account id"},
};

// The entries of address lists, trimmed and lower-cased, empty ones left out, joined by ";".
std::string destinatarios(const std::vector<std::string>& listas) {
  std::string out;
  for (const std::string& lista : listas)
    for (const std::string& entrada : entradasDaLista(lista))
      out += (out.empty() ? "" : ";") + format::LowerCase(entrada);
  return out;
}

}  // namespace

bool enviarCorreio(const CorreioDoMO& correio, std::string_view rotulo) {
  const std::string falha = std::string(rotulo) + ": o e-mail \"" + correio.assunto + "\" não foi enviado: ";
  try {
    const std::string para = destinatarios(correio.para);
    if (para.empty()) {
      TLog::Log().Add(falha + "nenhum destinatário", true);
      return false;
    }
    const std::optional<std::string> motivo = enviarPelaConta(para, correio.assunto, correio.corpo, correio.anexos);
    if (!motivo) return true;
    TLog::Log().Add(falha + *motivo, true);
  } catch (const std::exception& e) {
    TLog::Log().Add(falha + e.what(), true);
  }
  return false;
}

std::optional<std::string> enviarPelaConta(const std::string& para, const std::string& assunto,
                                           const std::vector<std::string>& corpo,
                                           const std::vector<std::string>& anexos) {
  auto& s = DeploySettings::instance();
  const std::string host = format::Trim(s.read("ReEnrolmentMail", "Host"));
  if (host.empty()) return "o servidor de e-mail não está configurado (deploy.ini, [ReEnrolmentMail] Host)";
  TEmail mail(s.read("ReEnrolmentMail", "User"), s.read("ReEnrolmentMail", "Password"), host, TSmtpSecurity::StartTls,
              "NUR");
  if (mail.Enviar(format::Trim(s.read("ReEnrolmentMail", "From")), para, assunto, corpo, anexos)) return std::nullopt;
  std::string motivo = mail.Mensagem();
  for (const std::string& linha : mail.LogErro()) motivo += (motivo.empty() ? "" : "; ") + linha;
  return motivo;
}

void enviarSms(const std::string& celular, const std::string& texto, std::string_view rotulo) {
  auto& s = DeploySettings::instance();
  std::string base = format::Trim(s.read("Sms", "BaseURL"));
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) throw std::runtime_error("O serviço de SMS não está configurado (deploy.ini, [Sms] BaseURL)");
  const std::string url = base + "/api/" + http::percentEncode(format::Trim(s.read("Sms", "ApiKey"))) +
                          "/sendmessage?sender=" + http::percentEncode(format::Trim(s.read("Sms", "Sender"))) +
                          "&receivers=" + http::percentEncode(celular) + "&content=" + http::percentEncode(texto);
  http::Answer resposta;
  try {
    resposta = http::send({.method = "GET", .url = url}, outgoingHttpOptions(std::size_t{64} * 1024));
  } catch (const http::Error& e) {
    // The error names scheme, host, port and cause only: never the path with the key.
    throw std::runtime_error(std::string("O serviço de SMS não respondeu: ") + e.what());
  }
  if (resposta.status < 200 || resposta.status > 299)
    TLog::Log().Add(
        std::string(rotulo) + ": o serviço de SMS respondeu " + std::to_string(resposta.status) + " " + resposta.reason,
        true);
}

}  // namespace apit8
