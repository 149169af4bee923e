// The income-tax payment statement of a hosted school (TJX): published in the hosting folder's
// "temp" and answered by its public address, which the host serves.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <regex>
#include <string>

#include "DeclaracaoIRTestSupport.h"
#include "JXTestSupport.h"
#include "platform/json/Json.h"
#include "support/SmallDisk.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::jx;
using apit8::test::SmallDisk;

namespace {

const std::string kPublico = "https://escola.example/apiT8/temp/";

// School 7 (the first database) with the statement's records; its hosting folder's "temp" is the
// host's own, so that the host serves what the statement publishes.
struct Hospedada {
  Hospedada() {
    setenv("APIT8_HOSTING_PUBLICBASEURL", "https://escola.example/", 1);
    declaracao::Registros{[this](const std::string& sql) { h.escola.exec(sql); }}.padrao();
  }
  ~Hospedada() { unsetenv("APIT8_HOSTING_PUBLICBASEURL"); }
  void publicarNoHost() {
    const fs::path temp = h.escola.host().folder() / "temp";
    fs::create_directories(temp);
    fs::create_directory_symlink(temp, h.pasta / "temp");
  }
  HttpResult ir(const std::string& corpo) { return h.post("IR", corpo); }

  Hospedagem h;
};

std::string membro(const HttpResult& r, const char* chave) {
  const json::Value v = json::parse(r.body);
  const json::Value* m = v.isArray() && v.size() == 1 ? v[0].find(chave) : nullptr;
  return m ? m->asText() : "<ausente>";
}

TEST(JXDeclaracaoIR, TheStatementIsPublishedUnderAnUnguessableName) {
  Hospedada e;
  e.publicarNoHost();
  HttpResult r = e.ir(R"({"escola":"7","codigo":"101","ano":"2025"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(membro(r, "codigo"), "101");
  const std::string endereco = membro(r, "dados");
  ASSERT_EQ(endereco.rfind(kPublico, 0), 0u) << endereco;
  const std::string nome = endereco.substr(kPublico.size());
  EXPECT_TRUE(std::regex_match(nome, std::regex(R"(\d{14,15}[0-9a-f]{32}\.pdf)"))) << nome;
  EXPECT_TRUE(fs::is_regular_file(e.h.pasta / "temp" / nome));

  HttpResult servido = e.h.escola.host().request("GET", "/apiT8/temp/" + nome);
  ASSERT_EQ(servido.status, 200);
  EXPECT_EQ(servido.header("Content-Type").value_or(""), "application/pdf");
  const std::string t = declaracao::textoDoPdf(servido.body);
  for (const char* parte : {"DECLARAÇÃO Declaro para os devidos fins, que JOSÉ PEREIRA,",
                            "10/02/2025 1.234,56 09/02/2025 1.234,56 2.484,56"})
    EXPECT_NE(t.find(parte), std::string::npos) << parte << "\n" << t;

  HttpResult outra = e.ir(R"({"escola":"7","codigo":"101","ano":"2025"})");
  ASSERT_EQ(outra.status, 200);
  EXPECT_NE(membro(outra, "dados"), endereco) << "every statement gets a name of its own";
}

TEST(JXDeclaracaoIR, WithoutTheSchoolTheCallEndsBeforeTheDatabase) {
  Hospedada e;
  for (const char* corpo : {R"({"codigo":"101","ano":"2025"})", R"({"escola":"sete","codigo":"101","ano":"2025"})"}) {
    HttpResult r = e.ir(corpo);
    EXPECT_EQ(r.status, 500) << corpo;
    EXPECT_NE(r.body.find("\"error\""), std::string::npos) << r.body;
  }
}

TEST(JXDeclaracaoIR, FailuresAreAnswered400AndLoggedLocally) {
  Hospedada e;
  HttpResult r = e.ir(R"({"escola":"7","codigo":"x","ano":"2025"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(e.h.logLocal().find("updatedeclaracaoIR [O valor \"x\" da chave \"codigo\" não é um número inteiro]"),
            std::string::npos)
      << e.h.logLocal();

  // The hosting folder's "temp" cannot hold the document: the export fails.
  std::ofstream(e.h.pasta / "temp") << "not a folder";
  r = e.ir(R"({"escola":"7","codigo":"101","ano":"2025"})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_NE(json::parse(r.body).find("message"), nullptr) << r.body;
  const std::string log = e.h.logLocal();
  std::size_t linhas = 0;
  for (std::size_t p = log.find("updatedeclaracaoIR ["); p != std::string::npos; p = log.find("updatedeclaracaoIR [", p + 1))
    ++linhas;
  EXPECT_EQ(linhas, 2u) << log;
}

// The hosting folder's "temp" on a small disk of the test's own, full or read-only: the statement
// is refused in the service's words (no folder, no class, no system text; the log has them) and
// nothing is published; once the disk is fine again the same request publishes it.
TEST(JXDeclaracaoIR, ATempWithoutSpaceOrReadOnlyRefusesInTheServicesWordsUntilItIsFine) {
  struct Caso {
    const char* nome;
    void (SmallDisk::*estraga)();
    void (SmallDisk::*conserta)();
    const char* mensagem;
    const char* razao;  // the system's, in the log
  };
  const Caso casos[] = {
      {"cheio", &SmallDisk::fill, &SmallDisk::release,
       "Não há espaço no servidor para gravar o documento; tente novamente mais tarde.", "No space left on device"},
      {"só leitura", &SmallDisk::readOnly, &SmallDisk::writable,
       "Não foi possível gravar o documento no servidor; tente novamente mais tarde.", "Read-only file system"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Hospedada e;
    const fs::path temp = e.h.escola.host().folder() / "temp";
    std::string porque;
    std::optional<SmallDisk> disco = SmallDisk::mount(temp, &porque);
    if (!disco) GTEST_SKIP() << porque;
    fs::create_directory_symlink(temp, e.h.pasta / "temp");
    ((*disco).*c.estraga)();

    HttpResult r = e.ir(R"({"escola":"7","codigo":"101","ano":"2025"})");
    EXPECT_EQ(r.status, 400) << r.body;
    const json::Value resposta = json::parse(r.body);
    const json::Value* m = resposta.find("message");
    ASSERT_NE(m, nullptr) << r.body;
    EXPECT_EQ(m->asText(), c.mensagem);
    const std::string log = e.h.logLocal();
    EXPECT_NE(log.find((e.h.pasta / "temp").string()), std::string::npos) << log;
    EXPECT_NE(log.find(c.razao), std::string::npos) << log;
    for (const auto& f : fs::directory_iterator(temp))
      EXPECT_NE(f.path().extension(), ".pdf") << "nothing is published: " << f.path();

    ((*disco).*c.conserta)();
    r = e.ir(R"({"escola":"7","codigo":"101","ano":"2025"})");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string endereco = membro(r, "dados");
    ASSERT_EQ(endereco.rfind(kPublico, 0), 0u) << endereco;
    HttpResult servido = e.h.escola.host().request("GET", "/apiT8/temp/" + endereco.substr(kPublico.size()));
    ASSERT_EQ(servido.status, 200);
    EXPECT_NE(declaracao::textoDoPdf(servido.body).find("JOSÉ PEREIRA"), std::string::npos);
    e.h.escola.stop();
  }
}

}  // namespace
