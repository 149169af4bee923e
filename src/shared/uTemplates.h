// Five ready HTML bodies for notice mails to families: a bank-slip notice, an occurrence notice, a
// debt notice, a report-card notice and an online-enrolment notice. Each is one line of HTML, the
// only line of its list, in the shape the mail sender takes for a body. A body carries
// placeholders "<%name%>" (a lower-case name) for the values of one mail; "<%logo%>", "<%foto%>"
// and "<%url%>" stand in attribute values, the others in text.
//
// The addresses of the header and footer pictures (all five) and of the debt notice's picture are
// installation settings: deploy.ini, section "MailTemplates", keys "HeaderPicture",
// "FooterPicture" and "DebtNoticePicture" (empty when not set); they are read when the object is
// made.
#pragma once

#include <string>
#include <vector>

namespace apit8 {

class TTemplates {
 public:
  TTemplates();

  // Placeholders: logo, titulo, obs, foto, texto, ld, url.
  const std::vector<std::string>& BoletoHTML() const { return FBoletoHTML; }
  std::vector<std::string>& BoletoHTML() { return FBoletoHTML; }
  void setBoletoHTML(std::vector<std::string> v) { FBoletoHTML = std::move(v); }

  // Placeholders: logo, tipo, foto, nome, data, ocorrencia, detalhe.
  const std::vector<std::string>& OcorrenciaHTML() const { return FOcorrenciaHTML; }
  std::vector<std::string>& OcorrenciaHTML() { return FOcorrenciaHTML; }
  void setOcorrenciaHTML(std::vector<std::string> v) { FOcorrenciaHTML = std::move(v); }

  // Placeholders: logo, texto.
  const std::vector<std::string>& DebitoHTML() const { return FDebitoHTML; }
  std::vector<std::string>& DebitoHTML() { return FDebitoHTML; }
  void setDebitoHTML(std::vector<std::string> v) { FDebitoHTML = std::move(v); }

  // Placeholders: logo, ano, foto, texto, url.
  const std::vector<std::string>& BoletimHTML() const { return FBoletimHTML; }
  std::vector<std::string>& BoletimHTML() { return FBoletimHTML; }
  void setBoletimHTML(std::vector<std::string> v) { FBoletimHTML = std::move(v); }

  // Placeholders: logo, titulo, foto, texto, url, subtitulo.
  const std::vector<std::string>& MOHTML() const { return FMOHTML; }
  std::vector<std::string>& MOHTML() { return FMOHTML; }
  void setMOHTML(std::vector<std::string> v) { FMOHTML = std::move(v); }

 private:
  std::vector<std::string> FBoletoHTML;
  std::vector<std::string> FOcorrenciaHTML;
  std::vector<std::string> FDebitoHTML;
  std::vector<std::string> FBoletimHTML;
  std::vector<std::string> FMOHTML;
};

}  // namespace apit8
