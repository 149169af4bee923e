/*
 * Scripts the city service's answer as a JSON object and writes the settings that lead the module
 * to the loopback services, naming the tests' CA file for both HTTPS and mail.
 */
#include "MOServicosFalsos.h"

#include "platform/json/Json.h"

namespace apit8::testing::mo {

void ServicosFalsos::municipio(const std::string& nome, const std::string& ibge, const std::string& uf) {
  json::Value m = json::Value::object();
  m.add("NO_MUNICIPIO", nome);
  m.add("CO_MUNICIPIO", ibge);
  m.add("SG_UF", uf);
  cidades.script(kMunicipioPath, test::FakeAnswer{.contentType = "application/json", .body = json::writePlain(m)});
}

std::string ServicosFalsos::deploy() const {
  const std::string ca = test::TestCertificates::get().caFile.string();
  // Port and address are read from this object's own fakes, so the text belongs to this one
  // instance.
  return "[Http]\nCAFile=" + ca + "\n[Mail]\nPort=" + std::to_string(smtp.port()) + "\nCAFile=" + ca +
         "\n[ReEnrolment]\nCityServiceURL=" + cidades.address() + "/webapiqde/api/\nSiteURL=" + kSite +
         "\n[ReEnrolmentMail]\nHost=127.0.0.1\nFrom=rematricula@escola.example\nSupport=suporte@operador.example\n"
         "School14Copy1=secretaria@escola14.example\nSchool14Copy2=financeiro@escola14.example\n";
}

}  // namespace apit8::testing::mo
