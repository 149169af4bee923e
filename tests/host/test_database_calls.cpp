// Calls that reach the school database through the module's connection, through real HTTP.
#include <gtest/gtest.h>

#include <fstream>

#include "../platform/db/DbTestSupport.h"
#include "ModuleHost.h"

using namespace apit8::testing;
using namespace apit8::db::testing;
namespace fs = std::filesystem;

namespace {

// The same pair goes into the deploy settings and into each request, so the two sides cannot drift
// apart.
const Credentials kUser{"app", "pw"};

std::string apiIniFor(const std::string& database) { return "[DADOS]\nServer=\nDatabase=" + database + "\n"; }

// The stream is a temporary that closes at the end of the statement, so the whole text is on disk
// before the next request is sent.
void writeFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// Both databases hold a row under the same code, 7, with different texts, so the body alone tells
// which database answered.
TEST(DatabaseCalls, TheNextCallUsesAnEditedDatabase) {
  FreshDatabase a(Road::Embedded, "escola-a"), b(Road::Embedded, "escola-b");
  execOutside(a.params(), "insert into aluno (codigo, descricao) values (7, 'Aluna da escola A')");
  execOutside(b.params(), "insert into aluno (codigo, descricao) values (7, 'Aluno da escola B')");
  ModuleHost host({.library = testModuleLibrary(),
                   .deployIni = deployWithAccount(kUser.user, kUser.password) + "[Database]\nUser=SYSDBA\n",
                   .apiIni = apiIniFor(a.path())});

  HttpResult first = host.request("GET", "/datasnap/rest/TTeste/aluno/7", {}, kUser);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"([{"CODIGO":"7","DESCRICAO":"Aluna da escola A"}])");

  // The settings are replaced while the host runs, with no restart between the two calls.
  writeFile(host.folder() / "apiT8.ini", apiIniFor(b.path()));
  HttpResult second = host.request("GET", "/datasnap/rest/TTeste/aluno/7", {}, kUser);
  EXPECT_EQ(second.body, R"([{"CODIGO":"7","DESCRICAO":"Aluno da escola B"}])");

  // Neither database has code 8, so this is the no-row answer: 404, with one empty text as the
  // result.
  HttpResult none = host.request("GET", "/datasnap/rest/TTeste/aluno/8", {}, kUser);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, R"({"result":[""]})");

  HttpResult bad = host.request("GET", "/datasnap/rest/TTeste/aluno/x", {}, kUser);
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, R"([{"error":"'x' is not a valid integer value [qryAluno]"}])");
}

TEST(DatabaseCalls, AMissingDatabaseIsTheRunnersFailure) {
  ModuleHost host({.library = testModuleLibrary(),
                   .deployIni = deployWithAccount(kUser.user, kUser.password),
                   .apiIni = apiIniFor("/nao/existe/escola.fdb")});
  // The host starts despite the bad path; the failure shows only when a call needs the database,
  // and as 400, the same status as the bad integer above.
  HttpResult r = host.request("GET", "/datasnap/rest/TTeste/aluno/1", {}, kUser);
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("[qryAluno]"), std::string::npos) << r.body;
  // The log is read right after the answer, so the line must be on disk by the time the client has
  // its reply.
  std::ifstream log(host.folder() / "log.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("qryAluno: "), std::string::npos) << text;
}
