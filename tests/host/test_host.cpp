// The web module and the REST layer through real HTTP against apit8-host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <tuple>
#include <set>
#include <regex>

#include "ModuleHost.h"
#include "support/EditInPlace.h"
#include "support/SmallDisk.h"
#include "platform/rest/PasswordHash.h"
#include "platform/json/Json.h"

namespace fs = std::filesystem;
using apit8::test::ReadOnlyFolder;
using apit8::test::withoutDacOverride;
using namespace apit8::testing;

namespace {

// The path-spelling test below sends this pair as a ready-made Base64 literal, so a change here
// must be made there too.
const Credentials kUser{"app", "s3nh@"};
// Unknown and refused paths get this page with status 200, so the status cannot tell a refusal
// from a served file. Tests compare the body with this text, byte for byte.
const char* kFixedPage =
    "<html><head><title>DataSnap Server</title></head><body>DataSnap Server</body></html>";

// Creates the parent folders first, so callers can name files in subfolders that do not exist yet.
// Binary mode keeps line ends as given, and the stream closes on return, so a request sent next
// sees the whole text.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as an empty string rather than throwing, so a missing log or
// proxy shows up as a failed comparison in the calling test.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Walks the header list itself and compares names with ==, so letter case counts:
// "Access-Control-Allow-Methods" would not pass for the mixed-case name expected here. The second
// argument only labels the failure.
void expectCors(const HttpResult& r, const std::string& what) {
  // Names exactly as the clients were given them.
  auto has = [&](const char* name, const char* value) {
    for (const auto& [k, v] : r.headers)
      if (k == name && v == value) return true;
    return false;
  };
  EXPECT_TRUE(has("access-control-allow-origin", "*")) << what;
  EXPECT_TRUE(has("access-control-allow-Methods", "PUT, POST, GET, DELETE")) << what;
  EXPECT_TRUE(has("access-control-allow-Headers", "accept, authorization, origin")) << what;
}

// GoogleTest builds a new fixture object for each test, and SetUp gives it a host of its own, so
// tests may edit settings, files and logs without disturbing one another.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<ModuleHost>(ModuleHost::Options{
        .library = testModuleLibrary(), .deployIni = deployWithAccount(kUser.user, kUser.password)});
  }
  // Sends the valid account. Tests of missing or wrong credentials call request directly instead,
  // since leaving out its last argument sends none.
  HttpResult get(const std::string& path) { return host->request("GET", path, {}, kUser); }
  std::unique_ptr<ModuleHost> host;
};

}  // namespace

// No credentials are sent here, and none are asked for outside the REST paths. The settings file
// and the library name get the same page as a path that leads nowhere, so the answer does not tell
// whether such a file exists.
TEST_F(HostTest, FixedPageForRootAndForUnclaimedPaths) {
  for (const char* path : {"/", "/nada", "/a/b/c", "/deploy.ini", "/libapiT8test.so", "/x.txt"}) {
    HttpResult r = host->request("GET", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, kFixedPage) << path;
    EXPECT_EQ(r.header("Content-Type").value_or(""), "text/html") << path;
    expectCors(r, path);
  }
}

TEST_F(HostTest, StaticFilesOfTheListedTypesOnly) {
  struct Case {
    const char* file;
    const char* type;  // nullptr: not served
  } cases[] = {
      {"site/a.css", "text/css"},   {"site/a.js", "text/javascript"}, {"img/a.png", "image/x-png"},
      {"a.htm", "text/html"},       {"a.HTML", "text/html"},          {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},     {"a.jpe", "image/jpeg"},          {"a.gif", "image/gif"},
      {"a.txt", nullptr},           {"a.pdf", nullptr},               {"a.ini", nullptr},
  };
  // All files are written before the first request, so the fixed page for a.txt, a.pdf or a.ini
  // can only be due to the extension and not to a missing file. The a.HTML case shows that the
  // extension is matched in either letter case.
  for (const auto& c : cases) writeFile(host->folder() / c.file, std::string("conteudo de ") + c.file);
  for (const auto& c : cases) {
    HttpResult r = host->request("GET", std::string("/") + c.file);
    EXPECT_EQ(r.status, 200) << c.file;
    expectCors(r, c.file);
    if (c.type) {
      EXPECT_EQ(r.body, std::string("conteudo de ") + c.file) << c.file;
      EXPECT_EQ(r.header("Content-Type").value_or(""), c.type) << c.file;
    } else {
      EXPECT_EQ(r.body, kFixedPage) << c.file;
    }
  }
}

TEST_F(HostTest, TemplatesFolderIsNeverServed) {
  writeFile(host->folder() / "templates" / "contrato.htm", "segredo");
  // This folder name begins with the refused one, so the rule must compare the whole segment: a
  // test for the prefix "templates" would wrongly block ok.htm.
  writeFile(host->folder() / "Templates2" / "ok.htm", "publico");
  for (const char* path : {"/templates/contrato.htm", "/TEMPLATES/contrato.htm", "/Templates/contrato.htm",
                           "/%74emplates/contrato.htm", "/site/../templates/contrato.htm"}) {
    // The request is written out by hand so that the path reaches the host exactly as spelt: %74
    // is an escaped "t", and the ".." segment must not be resolved on the client's side.
    HttpResult r = host->rawRequest(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, kFixedPage) << path;
  }
  EXPECT_EQ(host->request("GET", "/Templates2/ok.htm").body, "publico");
  // A link that leads into the templates folder is refused too.
  fs::create_symlink(host->folder() / "templates" / "contrato.htm", host->folder() / "atalho.htm");
  EXPECT_EQ(host->request("GET", "/atalho.htm").body, kFixedPage);
}

TEST_F(HostTest, TraversalOutOfTheFolderIsRefused) {
  // The file sits beside the module folder and its name starts with the folder's own name. For a
  // folder /tmp/h1 it is /tmp/h1-fora.htm, which a plain text comparison against "/tmp/h1" would
  // take for something inside.
  fs::path outside = host->folder().parent_path() / (host->folder().filename().string() + "-fora.htm");
  writeFile(outside, "fora");
  std::string name = outside.filename().string();
  // The spellings cover plain dots, escaped dots and slashes in both letter cases, an escaped
  // backslash (%5c) and an escaped NUL byte (%00) before the name.
  for (std::string path : {"/../" + name, "/%2e%2e/" + name, "/%2E%2E%2F" + name, "/a/..%2f..%2f" + name,
                           "/..%5c" + name, "/" + std::string("%00") + name}) {
    HttpResult r = host->rawRequest("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Only the outside text is ruled out; which refusal each spelling gets is left open.
    EXPECT_NE(r.body, "fora") << path;
  }
  // The link itself lies inside the folder, so it is refused only if the host looks at where the
  // path really leads.
  fs::create_symlink(outside, host->folder() / "link.htm");
  EXPECT_EQ(host->request("GET", "/link.htm").body, kFixedPage);
  // The file lies outside the host's folder, so the test has to remove it itself.
  fs::remove(outside);
}

// Browsers send their CORS preflight as OPTIONS without an Authorization header, so a REST path
// must answer it with 200 and the CORS headers instead of 401, or the real call would never
// follow.
TEST_F(HostTest, OptionsAnswersWithoutCredentials) {
  for (const char* path : {"/", "/datasnap/rest/TTeste/eco/a/b", "/qualquer"}) {
    HttpResult r = host->request("OPTIONS", path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, "") << path;
    expectCors(r, path);
  }
}

// Two refusals are kept apart: no credentials or an empty user name gives 401 with the Basic
// challenge, while a named account that does not match gives 403. An empty password for an
// existing account counts as a wrong one.
TEST_F(HostTest, AuthenticationFailsClosed) {
  HttpResult none = host->request("GET", "/datasnap/rest/TTeste/eco/a/b");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.header("WWW-Authenticate").value_or(""), "Basic realm=\"REST\"");
  expectCors(none, "401");

  HttpResult emptyUser = host->request("GET", "/datasnap/rest/TTeste/eco/a/b", {}, Credentials{"", "x"});
  EXPECT_EQ(emptyUser.status, 401);

  for (Credentials wrong : {Credentials{"app", "errada"}, Credentials{"outro", "s3nh@"}, Credentials{"app", ""}}) {
    HttpResult r = host->request("GET", "/datasnap/rest/TTeste/eco/a/b", {}, wrong);
    EXPECT_EQ(r.status, 403) << wrong.user << ":" << wrong.password;
    expectCors(r, "403");
  }
  // The method never ran: no answer of its own.
  EXPECT_EQ(get("/datasnap/rest/TTeste/eco/a/b").body, R"({"result":["a|b"]})");
}

// Having no accounts configured means that nobody gets in, not that the check is off. The two
// refusals stay the same as with accounts: 403 with credentials, 401 without.
TEST(HostWithoutAccounts, EveryCallIsRefused) {
  ModuleHost host({.library = testModuleLibrary(), .deployIni = ""});
  EXPECT_EQ(host.request("GET", "/datasnap/rest/TTeste/eco/a/b", {}, kUser).status, 403);
  EXPECT_EQ(host.request("GET", "/datasnap/rest/TTeste/eco/a/b").status, 401);
}

// In the list an entry with a dot admits one method and a bare class name admits the class, with
// ";" between entries. So TTeste.eco opens eco but not soma.
TEST(HostWithAccessList, AccountReachesOnlyItsClasses) {
  ModuleHost host({.library = testModuleLibrary(),
                   .deployIni = deployWithAccount("portal", "pw", "TTeste.eco; TSM")});
  Credentials portal{"portal", "pw"};
  EXPECT_EQ(host.request("GET", "/datasnap/rest/TTeste/eco/1/2", {}, portal).status, 200);
  EXPECT_EQ(host.request("GET", "/datasnap/rest/TTeste/soma/1/2", {}, portal).status, 403);
  // Outside its scope a class that does not exist is refused like one that does.
  EXPECT_EQ(host.request("GET", "/datasnap/rest/Nope/x", {}, portal).status, 403);
  EXPECT_EQ(host.request("GET", "/datasnap/rest/TTeste/nope", {}, portal).status, 403);
  // Class and method names are compared with the list without regard to letter case, as the REST
  // layer does when it looks them up.
  EXPECT_EQ(host.request("GET", "/datasnap/rest/tteste/ECO/1/2", {}, portal).status, 200);
}

// However a path is spelt (dot segments, empty segments, letter case, escapes, a path the REST
// layer cannot read, a method its class does not have), an account kept to its list reaches what
// the list names and nothing else; an account without a list still gets the REST layer's failure.
TEST(HostWithAccessList, APathOutsideTheListIsRefusedHoweverItIsSpelt) {
  // The second account has no list, so its answers show what the REST layer makes of the same path
  // once the access check lets it through.
  ModuleHost host({.library = testModuleLibrary(),
                   .deployIni = deployWithAccount("portal", "pw", "TTeste.eco; TSM") +
                                "[RestClients]\napp = " + apit8::rest::hashPassword("s3nh@", 1000) + "\n"});
  struct Case {
    std::string path;
    int portal;  // the status the account with the list gets
    int app;     // and the one without a list (0: not asked)
  };
  // Dot and empty segments are not resolved or dropped. In "/datasnap/rest/./TTeste/soma/1/2" the
  // class position holds ".", so the account without a list gets 500; resolving the path would
  // have given soma's 200. Letter case and escapes in names do not matter: "so%6Da" is soma, 200
  // for one account and 403 for the other.
  const Case cases[] = {
      {"/datasnap/rest/TTeste/eco/1/2", 200, 200},
      {"/datasnap/rest/tteste/ECO/1/2", 200, 0},
      {"/datasnap/rest/TTeste/e%63o/1/2", 200, 0},
      {"/datasnap/rest/TTeste/eco/../soma/2", 200, 0},  // a method it may call, with ".." as a value
      {"/datasnap/rest/./TTeste/soma/1/2", 403, 500},
      {"/datasnap/rest/%2e/TTeste/soma/1/2", 403, 500},
      {"/datasnap/rest/../rest/TTeste/soma/1/2", 403, 500},
      {"/datasnap/rest/TTeste/../TTeste/soma/1/2", 403, 500},
      {"/datasnap/rest/TTeste/%2E%2E/soma/1/2", 403, 0},
      {"/datasnap/rest/TTeste/./soma/1/2", 403, 0},
      {"/datasnap/rest/TTeste/eco%2F..%2Fsoma/1/2", 403, 0},
      {"/datasnap/rest//TTeste/soma/1/2", 403, 500},
      {"/datasnap/rest/TTeste//soma/1/2", 403, 500},
      {"/datasnap//rest/TTeste/soma/1/2", 403, 500},
      {"/datasnap/./rest/TTeste/soma/1/2", 403, 500},
      {"/datasnap/%72est/TTeste/soma/1/2", 403, 500},
      {"/DataSnap/Rest/TTeste/soma/1/2", 403, 200},
      {"/datasnap/rest/../../TTeste/soma/1/2", 403, 0},
      {"/DATASNAP/REST/TTESTE/SOMA/1/2", 403, 200},
      {"/datasnap/rest/TTeste/so%6Da/1/2", 403, 200},
      {"/datasnap/rest/TTeste/%22soma%22/1/2", 403, 0},
      {"/datasnap/rest/TTeste/soma%00/1/2", 403, 0},
      {"/datasnap/rest/TTeste/eco%zz/1", 403, 500},
      {"/datasnap/rest/TTeste", 403, 500},
      {"/datasnap/rest/", 403, 500},
      {"/datasnap/rest", 403, 500},
      {"/datasnap", 403, 500},
      {"/datasnap/rest/Nope/x", 403, 500},
      // A class it may call, with no such method.
      {"/datasnap/rest/TSM/../TTeste/soma/1/2", 403, 500},
      {"/datasnap/rest/TSM/./Teste", 403, 500},
      {"/datasnap/rest/TSM/nada", 403, 500},
      {"/datasnap/rest/TSM/Teste", 200, 200},
  };
  for (const Case& c : cases) {
    // The literals are "user:password" in Base64 for the two accounts configured above, and must
    // be encoded again if either password changes.
    for (const auto& [who, authorization, status] :
         {std::tuple{"portal", "cG9ydGFsOnB3", c.portal}, std::tuple{"app", "YXBwOnMzbmhA", c.app}}) {
      // Zero is no HTTP status, so it can mark a pair that is not asked.
      if (status == 0) continue;
      const HttpResult r = host.rawRequest("GET " + c.path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " +
                                           authorization + "\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(r.status, status) << who << " " << c.path << ": " << r.body;
      // A refusal has the same body for every path, so it does not tell the caller whether the
      // class or method exists.
      if (status == 403) {
        EXPECT_EQ(r.body, R"({"error":"Access denied"})") << who << " " << c.path;
      }
    }
  }
}

// The verb picks a prefix for the method name: POST Corpo runs updateCorpo, PUT Coisa the accept
// method and DELETE Coisa the cancel method, while GET uses the name as it is. A name in quotes is
// taken whole, which is how GET reaches updateSemPrefixo; without the quotes, GET SemPrefixo finds
// nothing and fails.
TEST_F(HostTest, VerbPrefixesAndQuotedNames) {
  struct Case {
    const char* verb;
    const char* path;
    int status;
    // With nullptr the test asks only for a JSON object whose "error" is a string, leaving the
    // wording free.
    const char* body;
  } cases[] = {
      {"GET", "/datasnap/rest/TTeste/eco/x/y", 200, R"({"result":["x|y"]})"},
      {"GET", "/datasnap/rest/tteste/ECO/x/y", 200, R"({"result":["x|y"]})"},
      {"GET", "/datasnap/rest/TTeste/eco/x", 200, R"({"result":["x|"]})"},
      {"GET", "/datasnap/rest/TTeste/eco/a%20b/%C3%A7", 200, R"({"result":["a b|\u00E7"]})"},
      {"GET", "/datasnap/rest/TTeste/soma/2/40", 200, R"({"result":[42]})"},
      {"POST", "/datasnap/rest/TTeste/Corpo", 200, R"({"result":["{\"a\":1}"]})"},
      {"PUT", "/datasnap/rest/TTeste/Coisa/k", 201, R"({"result":["accept k"]})"},
      {"DELETE", "/datasnap/rest/TTeste/Coisa/k", 200, R"({"result":["cancel k"]})"},
      {"GET", "/datasnap/rest/TTeste/%22updateSemPrefixo%22", 200, R"({"result":["sem prefixo"]})"},
      {"GET", "/datasnap/rest/TTeste/'updateSemPrefixo'", 200, R"({"result":["sem prefixo"]})"},
      {"GET", "/datasnap/rest/TTeste/nada", 200, R"({"result":[]})"},
      {"GET", "/datasnap/rest/TTeste/SemPrefixo", 500, nullptr},
      {"PUT", "/datasnap/rest/TTeste/Corpo", 500, nullptr},
      {"DELETE", "/datasnap/rest/TTeste/Corpo", 500, nullptr},
      {"GET", "/datasnap/rest/TNinguem/eco", 500, nullptr},
      {"GET", "/datasnap/rest/TTeste", 500, nullptr},
      {"GET", "/datasnap/rest/TTeste/soma/dois/1", 500, nullptr},
      {"GET", "/datasnap/outra/coisa", 500, nullptr},
  };
  for (const auto& c : cases) {
    // Only POST and PUT carry a body. Corpo hands it back as a text, which is why its quotes come
    // back escaped inside the result.
    std::string body = std::string(c.verb) == "POST" || std::string(c.verb) == "PUT" ? R"({"a":1})" : "";
    HttpResult r = host->request(c.verb, c.path, body, kUser);
    EXPECT_EQ(r.status, c.status) << c.verb << " " << c.path << " " << r.body;
    expectCors(r, c.path);
    EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8") << c.path;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.verb << " " << c.path;
    } else {
      apit8::json::Value v = apit8::json::parse(r.body);
      EXPECT_TRUE(v.find("error") && v.find("error")->isString()) << c.path << " " << r.body;
    }
  }
}

// Bodies nested past the limit are refused with the service's message, however deep, and the
// host keeps serving; the limit is a setting.
TEST_F(HostTest, DeeplyNestedBodiesAreRefusedAndTheHostKeepsServing) {
  // Builds objects nested to the given depth around the number 1: depth 2 gives {"a":{"a":1}}. The
  // number itself is not counted as a level.
  auto objects = [](std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    return s + "1" + std::string(depth, '}');
  };
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string refused =
      R"({"error":"Corpo JSON inv\u00E1lido: mais de 512 n\u00EDveis de listas e objetos um dentro do outro"})";
  // 513 is the first depth past the limit, and 512 passes below, so the limit is inclusive. The
  // huge depths are there because a reader that recursed once per level could run out of stack and
  // take the whole process down.
  for (const std::string& body : {objects(300000), arrays(1000000), arrays(10000), arrays(513)}) {
    HttpResult r = host->request("POST", "/datasnap/rest/TTeste/Corpo", body, kUser);
    EXPECT_EQ(r.status, 500) << body.size();
    EXPECT_EQ(r.body, refused) << body.size();
  }
  // This call goes to the same host after the refusals, so it also shows that the process survived
  // them.
  HttpResult fine = host->request("POST", "/datasnap/rest/TTeste/Corpo", arrays(512), kUser);
  EXPECT_EQ(fine.status, 200);
  EXPECT_EQ(fine.body, R"({"result":[")" + arrays(512) + R"("]})");

  // A second host with a limit of 3 shows that the number comes from the settings: objects(3)
  // passes, objects(4) is refused, and the message quotes the configured figure.
  ModuleHost strict(ModuleHost::Options{
      .library = testModuleLibrary(),
      .deployIni = deployWithAccount(kUser.user, kUser.password) + "\n[Rest]\nMaxJsonDepth=3\n"});
  EXPECT_EQ(strict.request("POST", "/datasnap/rest/TTeste/Corpo", objects(3), kUser).status, 200);
  HttpResult deep = strict.request("POST", "/datasnap/rest/TTeste/Corpo", objects(4), kUser);
  EXPECT_EQ(deep.status, 500);
  EXPECT_NE(deep.body.find("mais de 3 n"), std::string::npos) << deep.body;
}

TEST_F(HostTest, BodyParameters) {
  // With a repeated member the first value wins, so "a" stays 1.50 and the 2 is dropped. The
  // number keeps its text: 1.50 does not become 1.5.
  HttpResult dup = host->request("POST", "/datasnap/rest/TTeste/Corpo", R"({"a":1.50,"a":2,"b":[true,null]})", kUser);
  EXPECT_EQ(dup.body, R"({"result":["{\"a\":1.50,\"b\":[true,null]}"]})");
  // Path values fill the parameters first and the body comes after them, so 7 is the first
  // parameter and [1,2] the second.
  HttpResult both = host->request("POST", "/datasnap/rest/TTeste/DoisCampos/7", R"([1,2])", kUser);
  EXPECT_EQ(both.body, R"({"result":["7:[1,2]"]})");
  // Bytes are counted from 1: "{" is 1, "n" is 2 and "o" is 3, and the quoted piece ends at the
  // byte where the reading stopped.
  HttpResult broken = host->request("POST", "/datasnap/rest/TTeste/Corpo", "{nope", kUser);
  EXPECT_EQ(broken.status, 500);
  // The message is the service's own, with where the reading stopped; never the parser's text.
  EXPECT_EQ(broken.body, R"x({"error":"Corpo JSON inv\u00E1lido: a leitura parou no byte 3 (em '{no')"})x");
  EXPECT_EQ(broken.body.find("json.exception"), std::string::npos) << broken.body;
  HttpResult cut = host->request("POST", "/datasnap/rest/TTeste/Corpo", "[1,", kUser);
  EXPECT_EQ(cut.status, 500);
  EXPECT_NE(cut.body.find("Corpo JSON inv"), std::string::npos) << cut.body;
  // An empty body is not passed on as an empty value; a method that expects one fails.
  HttpResult missing = host->request("POST", "/datasnap/rest/TTeste/Corpo", "", kUser);
  EXPECT_EQ(missing.status, 500);
}

// Texts reach the methods in composed form; a path segment that is no UTF-8 text reaches none.
TEST_F(HostTest, PathAndBodyTextsReachTheMethodsComposedAndBytesThatAreNoTextNone) {
  // Takes the first item of "result" without checking that the member is there, so callers assert
  // the status first: an error answer has no "result" to read.
  auto resultado = [](const HttpResult& r) { return apit8::json::parse(r.body).find("result")->items().at(0).asText(); };
  // %CC%83 and %CC%A7 are the combining tilde and cedilla, each sent after its base letter. The
  // expected text has single composed letters, so this source must keep its own accented literals
  // composed.
  HttpResult eco = get("/datasnap/rest/TTeste/eco/Joa%CC%83o/Conceic%CC%A7a%CC%83o");
  ASSERT_EQ(eco.status, 200) << eco.body;
  EXPECT_EQ(resultado(eco), "João|Conceição");
  // As bytes and as \u escapes alike; member names stay as they were sent.
  HttpResult corpo = host->request("POST", "/datasnap/rest/TTeste/Corpo",
                                   "{\"Joa\u0303o\":[\"Joa\u0303o\",\"Conceic\\u0327a\\u0303o\"]}", kUser);
  ASSERT_EQ(corpo.status, 200) << corpo.body;
  EXPECT_EQ(resultado(corpo), "{\"Joa\u0303o\":[\"João\",\"Conceição\"]}");

  // The three kinds of bad bytes are a Latin-1 letter (%E3), a lead byte with nothing after it
  // (%C3) and an encoded surrogate (%ED%A0%80), which UTF-8 does not allow.
  for (const char* path : {"/datasnap/rest/TTeste/aluno/Jo%E3o", "/datasnap/rest/TTeste/eco/a/%C3", "/datasnap/rest/TTeste/eco/%ED%A0%80/b"}) {
    SCOPED_TRACE(path);
    HttpResult r = get(path);
    EXPECT_EQ(r.status, 400);
    // The message matters as well as the status, because aluno also answers 400 for a value that
    // is merely no integer.
    EXPECT_EQ(apit8::json::parse(r.body).find("error")->asText(),
              "O endereço da requisição tem um trecho que não é um texto UTF-8 válido.");
    EXPECT_EQ(r.body.find("Malformed"), std::string::npos) << r.body;
  }
}

TEST_F(HostTest, ResponseMetadataBecomesTheAnswer) {
  struct Case {
    const char* method;
    int status;
    const char* reason;
    // A nullptr here or in body leaves that part unchecked, while an empty string is still
    // compared: umBranco must answer with a body of no bytes.
    const char* contentType;
    const char* body;
  } cases[] = {
      {"umBranco", 200, "OK", "application/json; charset=utf-8", ""},
      {"naoEncontrado", 404, "Not Found", "application/json; charset=utf-8", R"({"result":[""]})"},
      {"falha", 500, "Internal Server Error", "application/json; charset=utf-8", R"({"error":"falhou aqui"})"},
      {"falhaComStatus", 409, "Conflict", "application/json; charset=utf-8", R"({"error":"conflito"})"},
      {"falhaComConteudo", 200, "OK", "application/json; charset=utf-8", R"({"parcial":true})"},
      {"semConteudo", 204, "No Content", nullptr, ""},
      {"tipo", 200, "OK", "text/plain; charset=utf-8", "texto puro"},
      {"arquivo", 200, "OK", "application/pdf", nullptr},
      {"okRequest", 200, "OK", "application/json; charset=utf-8", R"([{"Message":"Ok"}])"},
      {"resultado", 200, "OK", "application/json; charset=utf-8", R"([{"a":"1","b":"\u00E7"}])"},
  };
  for (const auto& c : cases) {
    HttpResult r = get(std::string("/datasnap/rest/TTeste/") + c.method);
    EXPECT_EQ(r.status, c.status) << c.method;
    EXPECT_EQ(r.reason, c.reason) << c.method;
    if (c.contentType) EXPECT_EQ(r.header("Content-Type").value_or(""), c.contentType) << c.method;
    if (c.body) EXPECT_EQ(r.body, c.body) << c.method;
    expectCors(r, c.method);
  }
  // Checked outside the table because the content has a NUL byte, at which a const char*
  // comparison would stop after "PDF". The length 9 counts 3 letters, the NUL and 5 more letters.
  EXPECT_EQ(get("/datasnap/rest/TTeste/arquivo").body, std::string("PDF\0bytes", 9));
}

TEST_F(HostTest, FailuresOfTheRestLayerAreLogged) {
  get("/datasnap/rest/TTeste/falha");
  get("/datasnap/rest/TTeste/inexistente");
  std::string log = readFile(host->folder() / "log.log");
  // A failure raised inside a method is logged as class, method and message, ending in CRLF. The
  // binary read keeps the "\r", so the line end is part of the check.
  EXPECT_NE(log.find(": TTeste.falha: falhou aqui\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("inexistente method not found"), std::string::npos) << log;
}

TEST_F(HostTest, ReasonPhraseIsSanitised) {
  HttpResult bad = get("/datasnap/rest/TTeste/pedidoRuim");
  EXPECT_EQ(bad.status, 400);
  // The status line can hold neither line breaks nor accents here: the break between the two lines
  // becomes one space and "ação" becomes "acao". The body keeps the accents.
  EXPECT_EQ(bad.reason, "Linha 1 Linha 2: acao \"x\"/y");
  EXPECT_EQ(bad.body, "{\"message\":\"Linha 1\\\\r\\\\nLinha 2: ação \\\"x\\\"\\/y\"}");

  // A message that tries to end the status line and add a header of its own.
  HttpResult split = get("/datasnap/rest/TTeste/motivo/x%0D%0ASet-Cookie:%20a=b%0D%0A%0D%0Acorpo");
  EXPECT_EQ(split.status, 400);
  EXPECT_FALSE(split.header("Set-Cookie"));
  // The path decodes to text with a blank line and "corpo" after it. A body of exactly "{}" shows
  // that the blank line did not end the headers early.
  EXPECT_EQ(split.body, "{}");
  EXPECT_EQ(split.reason.find('\r'), std::string::npos);

  // The message is 500 letters and a euro sign, and the reason is cut to 200 characters, so the
  // sign falls beyond the cut.
  HttpResult longOne = get("/datasnap/rest/TTeste/motivo/" + std::string(500, 'a') + "%E2%82%AC");
  EXPECT_EQ(longOne.reason.size(), 200u);
}

TEST_F(HostTest, ProxyIsWrittenWhenMissingOrOfOtherTextThanTheBuilds) {
  fs::path proxy = host->folder() / "serverfunctions.js";
  // The folder must start without the file, or the first answer below would prove nothing about
  // the generator.
  ASSERT_FALSE(fs::exists(proxy));

  // Another .js never triggers the generator.
  writeFile(host->folder() / "outro.js", "var x;");
  EXPECT_EQ(host->request("GET", "/outro.js").body, "var x;");
  EXPECT_FALSE(fs::exists(proxy));

  HttpResult first = host->request("GET", "/serverfunctions.js");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Content-Type").value_or(""), "text/javascript");
  expectCors(first, "proxy");
  for (const char* cls : {"TSM", "TsmProfessor", "TsmAlunoApp", "TsmMO", "Tnurnet", "TJX", "TKelvo", "TQuelar", "TTeste"})
    EXPECT_NE(first.body.find(std::string("function ") + cls + "("), std::string::npos) << cls;
  EXPECT_NE(first.body.find("TTeste.prototype.updateCorpo = function (corpo)"), std::string::npos);
  // The request that finds the file missing writes it and answers with the same text, so disk and
  // client agree from the first call on.
  EXPECT_EQ(readFile(proxy), first.body);
  // Its first line names the build that wrote it.
  const std::smatch build = [&] {
    // The match holds iterators into first.body rather than copies, so that string must stay alive
    // and unchanged while the result is used. The check inside the lambda is EXPECT because ASSERT
    // needs a function that returns void.
    std::smatch m;
    static const std::regex firstLine(R"(^// apiT8 build (\d+)\n)");
    EXPECT_TRUE(std::regex_search(first.body, m, firstLine)) << first.body.substr(0, 80);
    return m;
  }();
  // Stops here if the first line did not match, since the number is needed for the cases below and
  // std::stoll throws on a text without digits.
  ASSERT_FALSE(build.empty());
  const std::string ownBuild = build[1];

  // Other text is written again, whatever its time: a library put in place by a rename keeps the
  // time it was built, and an older host may have written the file after it.
  const auto libTime = fs::last_write_time(host->libraryFile());
  struct Case {
    const char* name;
    std::string text;
    // True only for a build number above this build's own. With own number N, N+1 is left on disk
    // and served as it is, while N with other text, 1, or no number at all is written again.
    bool kept;
  } cases[] = {
      {"hand-made, newer", "// mine", false},
      {"an older build's", "// apiT8 build 1\nfunction TAntigo() {}\n", false},
      {"this build's, other text", "// apiT8 build " + ownBuild + "\nfunction TOutro() {}\n", false},
      {"a newer build's", "// apiT8 build " + std::to_string(std::stoll(ownBuild) + 1) + "\nfunction TNovo() {}\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(proxy, c.text);
    // The file is dated an hour after the library, so a rule based on times would take it for
    // fresh; only its text can cause the rewrite.
    fs::last_write_time(proxy, libTime + std::chrono::hours(1));
    // The name is asked for in another letter case and must still lead to the one file
    // serverfunctions.js.
    const HttpResult r = host->request("GET", "/ServerFunctions.js");
    EXPECT_EQ(r.status, 200);
    // EXPECT_TRUE with == keeps two whole proxies out of the failure output; the first 80
    // characters include the build line.
    EXPECT_TRUE(r.body == (c.kept ? c.text : first.body)) << r.body.substr(0, 80);
    EXPECT_TRUE(readFile(proxy) == (c.kept ? c.text : first.body)) << readFile(proxy).substr(0, 80);
  }

  // A link is no proxy of its own, whatever it leads to: it is replaced, and its target stays.
  const fs::path target = host->folder() / "elsewhere" / "proxy.js";
  // As a plain file this text would be kept for its higher number, so its replacement can only be
  // due to the link.
  const std::string newer = "// apiT8 build " + std::to_string(std::stoll(ownBuild) + 1) + "\nfunction TNovo() {}\n";
  writeFile(target, newer);
  fs::remove(proxy);
  fs::create_symlink(target, proxy);
  const HttpResult linked = host->request("GET", "/serverfunctions.js");
  EXPECT_TRUE(linked.body == first.body) << linked.body.substr(0, 80);
  EXPECT_FALSE(fs::is_symlink(proxy));
  EXPECT_EQ(readFile(target), newer);

  // Only the root file is the proxy.
  writeFile(host->folder() / "sub" / "serverfunctions.js", "// sub");
  // The file is older than the library and has no build line, yet it is served untouched.
  fs::last_write_time(host->folder() / "sub" / "serverfunctions.js", libTime - std::chrono::seconds(10));
  EXPECT_EQ(host->request("GET", "/sub/serverfunctions.js").body, "// sub");
}

// The module folder cannot take the proxy (read-only where it is, or 0555 for a host without
// CAP_DAC_OVERRIDE) and the file is gone: the proxy is answered from memory, every time; once the
// folder is writable again the file is written.
TEST(HostProxy, IsAnsweredFromMemoryWhenTheFolderCannotTakeIt) {
  enum class Falha { SoLeitura, SemPermissao };
  for (const Falha falha : {Falha::SoLeitura, Falha::SemPermissao}) {
    SCOPED_TRACE(falha == Falha::SoLeitura ? "read-only" : "0555");
    // The host is created without being started so that the folder can be locked before the module
    // first sees it. The launcher matters for the 0555 round: a process with CAP_DAC_OVERRIDE,
    // such as one run by root, ignores permission bits and could write anyway.
    ModuleHost host(ModuleHost::Options{
        .library = testModuleLibrary(),
        .deployIni = deployWithAccount(kUser.user, kUser.password),
        .start = false,
        .launcher = falha == Falha::SemPermissao ? withoutDacOverride() : std::vector<std::string>{}});
    const fs::path proxy = host.folder() / "serverfunctions.js";
    std::string porque;
    std::optional<ReadOnlyFolder> soLeitura =
        falha == Falha::SoLeitura ? ReadOnlyFolder::make(host.folder(), &porque) : std::nullopt;
    // When the read-only folder cannot be set up on this machine, the test is skipped with the
    // reason given instead of failing.
    if (falha == Falha::SoLeitura && !soLeitura) GTEST_SKIP() << porque;
    if (falha == Falha::SemPermissao) fs::permissions(host.folder(), fs::perms(0555));
    host.start();
    // Asking repeatedly, with the file still absent after each answer, shows that no answer
    // depends on a copy left on disk.
    for (int i = 0; i < 3; ++i) {
      const HttpResult r = host.request("GET", "/serverfunctions.js");
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.header("Content-Type").value_or(""), "text/javascript");
      EXPECT_NE(r.body.find("function TTeste("), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("TTeste.prototype.updateCorpo = function (corpo)"), std::string::npos);
      EXPECT_FALSE(fs::exists(proxy));
    }
    // The read-only state must be lifted before the next line, because fs::permissions throws when
    // the change is not possible. The same running host then has to notice that it can write.
    soLeitura.reset();
    fs::permissions(host.folder(), fs::perms(0700));
    const HttpResult depois = host.request("GET", "/serverfunctions.js");
    ASSERT_EQ(depois.status, 200);
    EXPECT_EQ(readFile(proxy), depois.body);
    host.stop();
  }
}

TEST_F(HostTest, ProxyRegeneratedOnceUnderConcurrentRequests) {
  std::vector<std::thread> threads;
  // The threads only count good answers, and the assertion is made once they have joined. The file
  // is missing at the start, so several requests can reach the generator together.
  std::atomic<int> good{0};
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      HttpResult r = host->request("GET", "/serverfunctions.js");
      if (r.status == 200 && r.body.find("function TTeste(") != std::string::npos) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 16);
  // No file with ".tmp" in its name may remain once all 16 requests are answered.
  for (const auto& e : fs::directory_iterator(host->folder()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(HostTest, SettingsReadAgainAtEveryCallAndKeptWhenDeleted) {
  EXPECT_EQ(get("/datasnap/rest/TTeste/dados").body, R"({"result":[""]})");
  // Section and key names are read in any letter case, and blanks around the key and the value are
  // dropped. The slashes come back as "\/" because the answer escapes them in JSON.
  writeFile(host->folder() / "apiT8.ini", "[dados]\nserver = db1\n DATABASE = /srv/escola.fdb \n");
  EXPECT_EQ(get("/datasnap/rest/TTeste/dados").body, R"({"result":["\/srv\/escola.fdb"]})");
  apit8::test::saveSettings(host->folder() / "apiT8.ini", "[DADOS]\nDatabase=/srv/outra.fdb\n");
  EXPECT_EQ(get("/datasnap/rest/TTeste/dados").body, R"({"result":["\/srv\/outra.fdb"]})");
  // With the file gone the last values read stay in force: the answer is still outra.fdb and not
  // the empty text from before the file existed.
  fs::remove(host->folder() / "apiT8.ini");
  EXPECT_EQ(get("/datasnap/rest/TTeste/dados").body, R"({"result":["\/srv\/outra.fdb"]})");
}

TEST_F(HostTest, ParallelCallsNeverSeeEachOthersMetadata) {
  constexpr int kThreads = 24, kCalls = 8;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Each of the 192 calls has its own tag, so an answer mixed up with another call's cannot
        // look right.
        std::string tag = "t" + std::to_string(t) + "c" + std::to_string(i);
        // The last value runs from 0 to 4 and differs between neighbouring threads: t=3, i=2 gives
        // 23 % 5 = 3.
        HttpResult r = get("/datasnap/rest/TTeste/marca/" + tag + "/" + std::to_string((t * 7 + i) % 5));
        if (r.status != 200 || r.body != tag + "|" + tag + "|" + tag) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // A later call on any thread starts clean.
  EXPECT_EQ(get("/datasnap/rest/TTeste/eco/a/b").body, R"({"result":["a|b"]})");
}

TEST(ProductionModule, ServesTheEightClassesAndDeploymentAccounts) {
  ModuleHost host({.library = productionModuleLibrary(), .deployIni = deployWithAccount("demo", "pw")});
  // The message names a missing method, not a missing class, so TSM was found and the account was
  // accepted.
  HttpResult r = host.request("GET", "/datasnap/rest/TSM/inexistente", {}, Credentials{"demo", "pw"});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"TSM.inexistente method not found in the server method list"})");
  HttpResult proxy = host.request("GET", "/serverfunctions.js");
  // The test class must not appear in the proxy of the production library.
  EXPECT_EQ(proxy.body.find("TTeste"), std::string::npos);
  EXPECT_NE(proxy.body.find("function TQuelar("), std::string::npos);
}

TEST(HostLifecycle, StopsOnSigtermAfterCallsInFlight) {
  ModuleHost host({.library = testModuleLibrary(), .deployIni = deployWithAccount(kUser.user, kUser.password)});
  // Written by the caller thread and read only after the join, so it needs no lock.
  HttpResult slow;
  std::thread caller([&] { slow = host.request("GET", "/datasnap/rest/TTeste/marca/lento/400", {}, kUser); });
  // The pause lets the request reach the host before the stop. It must stay shorter than the call,
  // which is given 400, or the stop would find nothing in flight.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  host.stop();
  caller.join();
  EXPECT_EQ(slow.status, 200);
  EXPECT_EQ(slow.body, "lento|lento|lento");
}

// A module that never ends after a stop (a database client library waiting on a thread of its
// own) does not keep the host running: it leaves 10 s after the calls in flight, and says why.
TEST(HostLifecycle, AModuleThatNeverEndsDoesNotKeepAStoppedHostRunning) {
  ModuleHost host({.library = APIT8_STUCK_MODULE, .keepErrors = true});
  // The answered request shows that the module was loaded and serving before the stop.
  EXPECT_EQ(host.request("GET", "/datasnap/rest/TQualquer/coisa").status, 200);
  const auto t0 = std::chrono::steady_clock::now();
  host.stop();
  const auto took = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the host really waited for the module, with a second of slack; the
  // upper one allows a slow machine 5 s beyond the limit.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(10 + 5));
  // The exit code sets this ending apart for whoever started the host, and the error text gives
  // the reason.
  EXPECT_EQ(host.exitCode(), 1);
  EXPECT_NE(host.errors().find("the module had not ended 10 s after the stop"), std::string::npos) << host.errors();
}

// Two hosts on one module folder, 50 clients with 20 logged failures each: every line arrives
// once and whole.
TEST_F(HostTest, TwoHostsOnOneFolderLoseNoLogLine) {
  ModuleHost second(ModuleHost::Options{.library = testModuleLibrary(), .sharedFolder = host->folder()});
  fs::remove(host->folder() / "log.log");  // what the two hosts said of the folder at start
  constexpr int kClients = 50, kCalls = 20;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      // Odd clients go to the second host and even ones to the first, so each host takes 25
      // clients and 500 of the 1000 calls, all logged to one file.
      const ModuleHost& to = c % 2 ? second : *host;
      for (int i = 0; i < kCalls; ++i) {
        // Client and call number make each path unique, as in c7x3, so every logged line can be
        // traced to one request.
        HttpResult r = to.request("GET", "/datasnap/rest/TNinguem/c" + std::to_string(c) + "x" + std::to_string(i), {}, kUser);
        if (r.status == 500) ++answered;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), kClients * kCalls);

  const std::string log = readFile(host->folder() / "log.log");
  std::set<std::string> seen;
  std::size_t lines = 0;
  // The pattern covers the whole line from timestamp to message, so a line cut short or mixed with
  // another fails to match. The group picks out the unique part.
  const std::regex line(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d: GET /datasnap/rest/TNinguem/(c\d+x\d+): Server class TNinguem not found$)");
  for (std::size_t start = 0; start < log.size();) {
    auto end = log.find("\r\n", start);
    // Text after the last CRLF means a line was cut; the test stops, since no further line can be
    // told apart.
    ASSERT_NE(end, std::string::npos) << "a line without its end";
    std::smatch m;
    const std::string text = log.substr(start, end - start);
    if (std::regex_match(text, m, line)) {
      seen.insert(m[1]);
    } else {
      // Records the failure and goes on, so one run lists each bad line instead of only the first.
      ADD_FAILURE() << "a torn or foreign line: " << text;
    }
    ++lines;
    start = end + 2;
  }
  EXPECT_EQ(lines, std::size_t{kClients * kCalls});
  // Both counts are needed: 999 different lines with one of them written twice would give 1000
  // lines but only 999 names.
  EXPECT_EQ(seen.size(), std::size_t{kClients * kCalls});
}

// An account name is matched exactly: another letter case is another account.
TEST_F(HostTest, AccountNamesMatchExactly) {
  EXPECT_EQ(host->request("GET", "/datasnap/rest/TTeste/eco/x", {}, kUser).status, 200);
  // Spaces count as well as letter case, so a name is not trimmed before it is compared. Class and
  // method names in a path, by contrast, match in any letter case.
  for (const char* name : {"APP", "App", "app ", " app"}) {
    HttpResult r = host->request("GET", "/datasnap/rest/TTeste/eco/x", {}, Credentials{name, kUser.password});
    EXPECT_EQ(r.status, 403) << name;
  }
}
