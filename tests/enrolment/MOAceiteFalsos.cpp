/*
 * Sets up a fake SMS gateway beside the fake mail services and turns what reached them into
 * readable values. AceiteFalsos scripts the gateway's answer when built, and deploy() gives the
 * settings that lead the module to it. After a request, consulta takes a recorded target apart,
 * while htmlDoCorreio and anexosDoCorreio parse a received mail. tokenEmVigor works on the
 * database instead, through EscolaMO::exec.
 */
#include "MOAceiteFalsos.h"

#include <cctype>

namespace apit8::testing::mo {

// The chosen certificate goes to the SMS fake alone; servicos keeps its default one. The answer is
// scripted here, so a test needs no setup for a gateway that accepts.
AceiteFalsos::AceiteFalsos(test::ServerCertificate certificadoSms) : sms({.certificate = certificadoSms}) {
  sms.script(caminhoSms(), test::FakeAnswer{.body = "OK"});
}

std::string AceiteFalsos::caminhoSms() { return std::string("/api/") + kSmsKey + "/sendmessage"; }

std::string AceiteFalsos::deploy(const std::string& baseSms) const {
  return servicos.deploy() + "[Sms]\nBaseURL=" + (baseSms.empty() ? sms.address() : baseSms) + "\nApiKey=" + kSmsKey +
         "\nSender=" + kSmsSender + "\n";
}

std::string nomeDaEscola(EscolaMO& escola, Banco banco) {
  return escola.scalar("select first 1 nome from empresa order by codigo", banco);
}

namespace {

std::string decodificar(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits are checked first because stoi would throw on other text. A cut-off or malformed
    // escape is copied as it stands: "%4" stays "%4".
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> consulta(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> pares;
  const std::size_t q = target.find('?');
  if (q == std::string::npos) return pares;
  std::string_view resto(target);
  resto.remove_prefix(q + 1);
  while (!resto.empty()) {
    const std::size_t fim = std::min(resto.find('&'), resto.size());
    const std::string_view par = resto.substr(0, fim);
    const std::size_t igual = par.find('=');
    pares.emplace_back(decodificar(par.substr(0, igual)),
                       igual == std::string_view::npos ? std::string() : decodificar(par.substr(igual + 1)));
    // The last pair has no '&' after it, so fim + 1 would pass the end; min stops that. In
    // "a=1&b=%C3%A9" the first pass has fim 3 and drops 4 characters, the second drops the
    // remaining 8.
    resto.remove_prefix(std::min(fim + 1, resto.size()));
  }
  return pares;
}

std::string valorDaConsulta(const std::string& target, const std::string& nome) {
  for (const auto& [k, v] : consulta(target))
    if (k == nome) return v;
  // Tells a missing name from one sent with an empty value. With a repeated name, the first value
  // wins.
  return "<ausente>";
}

std::string htmlDoCorreio(const test::ReceivedMail& mail) {
  const test::MimePart m = test::parseMime(mail.data);
  for (const test::MimePart* p : m.leaves()) {
    if (p->contentType != "text/html") continue;
    std::string charset = p->parameter("content-type", "charset");
    for (char& c : charset) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (charset != "iso-8859-1") return p->body;
    std::string utf8;  // Latin-1 bytes as UTF-8
    for (unsigned char c : p->body) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        // The top two bits go into the first byte and the low six into the second: 0xE9 becomes
        // 0xC3 0xA9.
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return utf8;
  }
  return {};
}

std::vector<std::string> anexosDoCorreio(const test::ReceivedMail& mail) {
  std::vector<std::string> nomes;
  const test::MimePart m = test::parseMime(mail.data);
  for (const test::MimePart* p : m.leaves()) {
    std::string nome = p->parameter("content-disposition", "filename");
    if (nome.empty()) nome = p->parameter("content-type", "name");
    if (!nome.empty()) nomes.push_back(nome);
  }
  return nomes;
}

void tokenEmVigor(EscolaMO& escola, int codigo, const std::string& token, int horas, int tentativas, Banco banco) {
  const std::string c = std::to_string(codigo);
  // The token enters the SQL without quotes, so it must be a valid SQL value by itself.
  escola.exec("update aluno set matricula_origem = " + token + " where codigo = " + c, banco);
  escola.exec("update or insert into apit8_tokenaceite (codigo, emitido, tentativas) values (" + c +
                  ", dateadd(" + std::to_string(-horas) + " hour to current_timestamp), " + std::to_string(tentativas) +
                  ") matching (codigo)",
              banco);
  escola.exec("delete from apit8_tokenlimite where codigo = " + c, banco);  // a window with nothing counted
}

}  // namespace apit8::testing::mo
