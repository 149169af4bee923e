// The outside services of the re-enrolment tests, on loopback: the city service (an HTTPS fake
// with a certificate of the tests' CA, or of a stranger CA) and the SMTP sink with STARTTLS; and
// the deploy.ini sections that point the module at them.
#pragma once

#include <string>

#include "../shared/SmtpTestServer.h"
#include "support/FakeBank.h"

namespace apit8::testing::mo {

// The path of the city service's resource below its base address.
inline constexpr const char* kMunicipioPath = "/webapiqde/api/municipio";
// The re-enrolment site's base address in the tests.
inline constexpr const char* kSite = "https://rematricula.escola.example";

struct ServicosFalsos {
  explicit ServicosFalsos(test::ServerCertificate certificado = test::ServerCertificate::Trusted)
      : cidades({.certificate = certificado}) {}

  // The city service answers this city (name, IBGE code, state) to every question.
  void municipio(const std::string& nome, const std::string& ibge, const std::string& uf);

  // [Http], [Mail], [ReEnrolment] and [ReEnrolmentMail] for these services.
  std::string deploy() const;

  test::FakeBank cidades;
  test::SmtpTestServer smtp;  // STARTTLS
};

}  // namespace apit8::testing::mo
