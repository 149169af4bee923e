// The enrolment-fee link step through apit8-host: the link row filed once at the schools 8, 14
// and 81, refused elsewhere, and never written to the log.
#include <gtest/gtest.h>

#include "MOTestSupport.h"
#include "platform/json/Json.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::mo;

namespace {

const std::string kSite = "https://rematricula.escola.example";

// Student 77 with the fee instalment 5501 of the school year and a contracting party whose web
// password is "ab12c".
struct EscolaQor {
  EscolaQor() {
    escola.aluno({.codigo = 77});
    escola.parcela({.id = 5501, .aluno = 77});
    escola.contratante({.id = 501, .aluno = 77});
    escola.exec("update pessoa set senhanet = 'ab12c' where id = 501");
  }
  EscolaMO escola{{.deployExtra = "[ReEnrolment]\nSiteURL=" + kSite + "/\n"}};
};

}  // namespace

TEST(MOQorStep3, TheLinkIsFiledOnceOverTwoCallsAtTheThreeSchools) {
  for (int escola : {8, 14, 81}) {
    SCOPED_TRACE(escola);
    EscolaQor e;
    e.escola.exec("update config set codigo = " + std::to_string(escola));
    for (int i = 0; i < 2; ++i) {
      const HttpResult r = e.escola.post("QorStep3", R"({"Codigo":77})");
      EXPECT_EQ(r.status, 204) << r.body;
      EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(e.escola.scalar("select count(*) from alunoarquivos where codigo = 77"), "1");
    EXPECT_EQ(e.escola.scalar("select descricao || '|' || arquivo || '|' || tipo || '|' || usuario || '|' ||\n"
                              "  iif(dtcadastro is null, 'N', 'S') from alunoarquivos where codigo = 77"),
              "BOLETO REMATRICULA 5501|" + kSite + "/rematricula-qor/Login2.ashx?codEscola=" + std::to_string(escola) +
                  "pmatricula=77pSenhaNet=ab12c|URL|1|S");
  }
}

TEST(MOQorStep3, AnotherSchoolOrAStudentWithoutTheFeeIsRefusedAndNoLinkIsLogged) {
  EscolaQor e;
  HttpResult r = e.escola.post("QorStep3", R"({"Codigo":77})");  // school 1
  EXPECT_EQ(r.status, 400);
  EXPECT_FALSE(json::parse(r.body).find("message")->asText().empty());

  e.escola.exec("update config set codigo = 14");
  r = e.escola.post("QorStep3", R"({"Codigo":78})");
  EXPECT_EQ(r.status, 400);
  r = e.escola.post("QorStep3", R"({"Codigo":"setenta"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(e.escola.scalar("select count(*) from alunoarquivos"), "0");
  ASSERT_EQ(e.escola.post("QorStep3", R"({"Codigo":77})").status, 204);

  const std::string log = e.escola.logText();
  EXPECT_NE(log.find("updateQorStep3: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Login2.ashx"), std::string::npos) << log;
  EXPECT_EQ(log.find("ab12c"), std::string::npos) << log;
}
