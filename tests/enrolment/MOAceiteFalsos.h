// The outside services of the signed documents' tests: the mail services of ServicosFalsos and
// an HTTPS fake of the SMS gateway, with the deploy.ini that points the module at them; and the
// helpers that read what reached them.
#pragma once

#include <string>
#include <vector>

#include "MOServicosFalsos.h"
#include "MOTestSupport.h"

namespace apit8::testing::mo {

inline constexpr const char* kSmsKey = "3f2b8c1e-9d4a-4e7b-a1c2-5d6e7f8a9b0c";
inline constexpr const char* kSmsSender = "QD12345";
// The school's name in the fixture (empresa.nome).
std::string nomeDaEscola(EscolaMO& escola, Banco banco = Banco::Escola);

struct AceiteFalsos {
  explicit AceiteFalsos(test::ServerCertificate certificadoSms = test::ServerCertificate::Trusted);

  // deploy.ini of ServicosFalsos with [Sms] pointing at `sms` (or at `baseSms` when given).
  std::string deploy(const std::string& baseSms = {}) const;
  // The path of the gateway's resource.
  static std::string caminhoSms();

  ServicosFalsos servicos;
  test::FakeBank sms;
};

// The decoded query pairs of a request target ("/p?a=1&b=%C3%A9").
std::vector<std::pair<std::string, std::string>> consulta(const std::string& target);
std::string valorDaConsulta(const std::string& target, const std::string& nome);

// The text/html part of a received mail, and the names of its attached files.
std::string htmlDoCorreio(const test::ReceivedMail& mail);
std::vector<std::string> anexosDoCorreio(const test::ReceivedMail& mail);

// A token in force for the student: stored in matricula_origem with its issue row, `horas` ago,
// and nothing counted in its window of tokens sent and wrong tries.
void tokenEmVigor(EscolaMO& escola, int codigo, const std::string& token, int horas = 0, int tentativas = 0,
                  Banco banco = Banco::Escola);

}  // namespace apit8::testing::mo
