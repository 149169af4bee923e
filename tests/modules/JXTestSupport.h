// Test support of the per-school module TJX: a hosting folder whose dados.ini names the two
// fixture databases of EscolaMO as two hosted schools, 7 (section 007, the first database) and
// 1234 (the second), and calls of TJX through apit8-host. The deployment lists `fake`'s GetNet
// token paths and sends e.Rede charges to it. With Road::Tcp the two databases are on the tests'
// Firebird server (see EscolaMO), and a second host may serve the same folder.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../enrolment/MOTestSupport.h"
#include "platform/format/Encoding.h"
#include "support/EditInPlace.h"
#include "support/ERedeFalsa.h"
#include "support/TestCertificates.h"

namespace apit8::testing::jx {

namespace fs = std::filesystem;
using mo::Banco;
using mo::EscolaMO;

inline const char* const kPvSandbox = "99999999";

inline fs::path pastaNova() {
  static std::atomic<int> n{0};
  fs::path p = fs::temp_directory_path() / ("apit8-jx-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

inline std::string lerTexto(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return format::DecodeFileText(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Two hosted schools: 7 (section 007) on the first fixture database and 1234 on the second.
struct Hospedagem {
  explicit Hospedagem(const std::string& fake = "https://127.0.0.1:1",
                      db::testing::Road road = db::testing::Road::Embedded, int readTimeout = 2,
                      const std::string& maisDeploy = {}, std::vector<std::string> opcoesDoHost = {})
      : pasta(pastaNova()),
        escola({.deployExtra = "[Hosting]\nHostingFolder = " + pasta.string() + "\n[GetNet]\nTokenURLs = " + fake +
                               "/auth/oauth/v2/token, " + fake + "/sandbox/token\n" + test::deployDaERede(fake, kPvSandbox) +
                               "[Http]\nCAFile = " + test::TestCertificates::get().caFile.string() +
                               "\nReadTimeout = " + std::to_string(readTimeout) + "\n" + maisDeploy,
                .road = road,
                .opcoesDoHost = std::move(opcoesDoHost)}) {
    dados({{"007", Banco::Escola}, {"1234", Banco::Segundo}});
  }
  ~Hospedagem() {
    escola.stop();
    fs::remove_all(pasta);
  }

  // dados.ini anew, as the next call takes it (a section removed: once the file is still).
  void dados(const std::vector<std::pair<std::string, Banco>>& secoes, const std::string& maisSecoes = {}) {
    std::string texto;
    for (const auto& [secao, banco] : secoes)
      texto += "[" + secao + "]\nServer=" + escola.params(banco).server + "\nDatabase=" + escola.params(banco).database +
               "\n";
    texto += maisSecoes;
    test::saveSettings(pasta / "dados.ini", texto);
  }
  HttpResult post(const std::string& recurso, const std::string& corpo) {
    return escola.call("POST", "/datasnap/rest/TJX/" + recurso, corpo);
  }
  HttpResult post(const ModuleHost& por, const std::string& recurso, const std::string& corpo) {
    return escola.call(por, "POST", "/datasnap/rest/TJX/" + recurso, corpo);
  }
  std::string logLocal() { return escola.logText(); }
  std::string logHospedagem() { return lerTexto(pasta / "log.log"); }

  fs::path pasta;
  EscolaMO escola;
};

}  // namespace apit8::testing::jx
