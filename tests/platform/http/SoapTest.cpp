// SOAP over the HTTP client against an HTTPS fake: what is sent, which answers are handed over and
// which raise; the reader of SOAP answers; client certificates chosen by name from a folder.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/ClientCertificates.h"
#include "platform/http/Soap.h"
#include "support/FakeBank.h"

namespace apit8::http::soap {
namespace {

using test::FakeAnswer;
using test::FakeBank;
using test::TestCertificates;

// The settings each post in this file runs with. The CA file is the test certificates' own, so the
// fake's HTTPS certificate can be verified. The read timeout of one second keeps the case that
// expects a Timeout short, and must stay well above the time a normal answer takes.
Options trusting() {
  Options o;
  o.caFile = TestCertificates::get().caFile;
  o.connectTimeout = std::chrono::seconds(5);
  o.readTimeout = std::chrono::seconds(1);
  return o;
}

// Serves both as the body of a 500 answer that post hands over and as input to the reader. It has
// no XML declaration, so its accented letter is read as UTF-8, the default of XML.
const std::string kFault =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
    "<faultcode>s:Server</faultcode><faultstring>Ticket inválido</faultstring></s:Fault></s:Body></s:Envelope>";

// Both answers come back as a plain return value: a 500 with an XML body is not raised by post.
// Whoever calls post learns of a fault only by giving the body to result or faultString.
TEST(SoapPost, SendsTheEnvelopeWithItsHeadersAndHandsOverTheBodyOfASuccessOrAFault) {
  FakeBank bank;
  bank.script("/ok", {.status = 200, .contentType = "text/xml; charset=utf-8", .body = "<a/>"});
  bank.script("/fault", {.status = 500, .contentType = "text/xml", .body = kFault});
  // Holds accented letters and an ampersand that is already escaped, so the comparison with the
  // body received shows that post sends the bytes as given, neither converted nor escaped a second
  // time.
  const std::string envelope = "<x>Conceição &amp; cia</x>";
  struct Case {
    const char* path;
    std::string action;
    std::string body;
  };
  for (const Case& c : {Case{"/ok", "", "<a/>"}, Case{"/fault", "IncluiBoleto", kFault}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(post({.url = bank.address() + c.path, .action = c.action, .envelope = envelope}, trusting()), c.body);
    const auto seen = bank.requests(c.path);
    // An ASSERT, because seen[0] is read below. Exactly one request also means that the 500 did
    // not lead to a second sending.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, envelope);
    EXPECT_EQ(seen[0].header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(seen[0].header("Accept"), "*/*");
    // The flag turns true only if a header of this exact name is there. For /ok the action is
    // empty, so a missing header still fails the case instead of passing for an empty value.
    bool hasAction = false;
    for (const auto& [name, value] : seen[0].headers)
      if (name == "SOAPAction") hasAction = value == c.action;
    EXPECT_TRUE(hasAction) << "SOAPAction not sent as set";
  }
}

// Two families of errors are told apart. An answer that arrived but is no SOAP answer raises
// AnswerError with its status and body; a connection that gave no answer raises Error. A status of
// 500 is accepted only with an XML content type, so the same 500 as text/plain is NotXml, while
// 404 and 302 are refused for their status even though their bodies are XML.
TEST(SoapPost, RaisesForAnAnswerThatIsNoSoapAnswerAndForTransportFailures) {
  FakeBank bank;
  bank.script("/404", {.status = 404, .contentType = "text/xml", .body = "<erro>nao achei</erro>"});
  bank.script("/302", {.status = 302, .contentType = "text/xml", .body = "<a/>"});
  bank.script("/vazio", {.status = 200, .contentType = "text/xml", .body = ""});
  // The mixed case and the charset parameter must not keep this type from being recognized as
  // something other than XML.
  bank.script("/html", {.status = 200, .contentType = "Text/HTML; charset=utf-8", .body = "<html/>"});
  bank.script("/texto500", {.status = 500, .contentType = "text/plain", .body = "erro interno"});
  bank.script("/trava", FakeAnswer::stall());
  struct Case {
    const char* path;
    AnswerError::Cause cause;
    int status;
    std::string body;
  };
  for (const Case& c :
       {Case{"/404", AnswerError::Cause::Status, 404, "<erro>nao achei</erro>"},
        Case{"/302", AnswerError::Cause::Status, 302, "<a/>"}, Case{"/vazio", AnswerError::Cause::Empty, 200, ""},
        Case{"/html", AnswerError::Cause::NotXml, 200, "<html/>"},
        Case{"/texto500", AnswerError::Cause::NotXml, 500, "erro interno"}}) {
    SCOPED_TRACE(c.path);
    try {
      // The query holds a word that must not reach the error's text. The checks below want scheme,
      // host, port and status in the message, but not this word.
      post({.url = bank.address() + c.path + "?chave=segredo", .envelope = "<a/>"}, trusting());
      // Reached only if post returned. The failure is recorded without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const AnswerError& e) {
      EXPECT_EQ(e.cause(), c.cause) << e.what();
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(e.body(), c.body);
      const std::string what = e.what();
      EXPECT_NE(what.find("https://127.0.0.1:" + std::to_string(bank.port())), std::string::npos) << what;
      EXPECT_NE(what.find(std::to_string(c.status)), std::string::npos) << what;
      EXPECT_EQ(what.find("segredo"), std::string::npos) << what;
    }
  }
  try {
    post({.url = bank.address() + "/404", .envelope = "<a/>"}, trusting());
  } catch (const AnswerError& e) {
    EXPECT_EQ(e.reason(), "Not Found");
  }

  test::ClosedPort closed;
  // The first address accepts the call and stalls, so the read timeout ends it; the second has
  // nobody listening. Both must arrive as Error, each with its own cause.
  for (const auto& [url, cause] : {std::pair{bank.address() + "/trava", Error::Cause::Timeout},
                                   std::pair{closed.address() + "/x", Error::Cause::Refused}}) {
    SCOPED_TRACE(url);
    try {
      post({.url = url, .envelope = "<a/>"}, trusting());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.cause(), cause) << e.what();
    }
  }
}

TEST(SoapAnswer, TheBodysFirstElementAndAFaultsFaultstring) {
  // The byte E7 near the end is "ç" in ISO-8859-1 and no valid UTF-8 where it stands, so the text
  // comes out right only if the declared encoding is followed: E7 becomes C3 A7.
  const std::string answer =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
      "  <soap:Header><h:id xmlns:h=\"urn:h\">1</h:id></soap:Header>\n"
      "  <soap:Body>\n"
      "    <ns2:createResponse xmlns:ns2=\"urn:exemplo:ticket\">\n"
      "      <TicketResponse><retCode>0</retCode><ticket>T&amp;1 \xE7</ticket></TicketResponse>\n"
      "    </ns2:createResponse>\n"
      "  </soap:Body>\n"
      "</soap:Envelope>\n";
  const Element first = result(answer);
  EXPECT_EQ(first.localName, "createResponse");
  EXPECT_EQ(first.namespaceURI, "urn:exemplo:ticket");
  ASSERT_EQ(first.children.size(), 1u);  // elements only
  const Element& response = first.children[0];
  // Without a prefix and with no default namespace in scope an element has no namespace; it
  // doesn't take over that of its ns2 parent.
  EXPECT_EQ(response.namespaceURI, "");
  ASSERT_EQ(response.children.size(), 2u);
  EXPECT_EQ(response.children[1].localName, "ticket");
  EXPECT_EQ(response.children[1].text, "T&1 \xC3\xA7");  // decoded to UTF-8
  EXPECT_EQ(response.child("retCode")->text, "0");
  // A name that isn't there gives a null pointer, so callers must test it before they read through
  // it.
  EXPECT_EQ(response.child("outro"), nullptr);
  EXPECT_FALSE(faultString(first));

  // The same answer read in two ways: bodyElement returns the fault as an ordinary element, while
  // result throws it as Fault. The faultcode keeps its prefix, since it is the element's plain
  // text.
  const Element fault = bodyElement(kFault);
  EXPECT_EQ(faultString(fault), "Ticket inválido");
  try {
    result(kFault);
    ADD_FAILURE() << "no fault";
  } catch (const Fault& e) {
    EXPECT_STREQ(e.what(), "Ticket inválido");
    EXPECT_EQ(e.faultcode(), "s:Server");
  }
}

TEST(SoapAnswer, RefusesWhatIsNoSoapEnvelope) {
  const std::string env = "http://schemas.xmlsoap.org/soap/envelope/";
  // Seventy levels, properly closed, so depth is the only thing wrong with the text. With Envelope
  // and Body around them they make 72.
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "<a>";
  for (int i = 0; i < 70; ++i) deep += "</a>";
  struct Case {
    const char* name;
    std::string answer;
    std::string why;
  };
  // Several cases are a good envelope but for one detail. The one with the DTD would otherwise be
  // readable, and the one in another namespace has the right prefix and names, so the namespace's
  // URI must be what is compared. The empty Body holds two spaces, which don't count as content.
  for (const Case& c : {
           Case{"not XML", "erro interno", "no XML document"},
           Case{"cut off", "<s:Envelope xmlns:s=\"" + env + "\"><s:Body>", "no XML document"},
           Case{"a DTD with an entity",
                "<!DOCTYPE s [<!ENTITY e \"x\">]><s:Envelope xmlns:s=\"" + env +
                    "\"><s:Body><a>&e;</a></s:Body></s:Envelope>",
                "DTD"},
           Case{"another namespace", "<s:Envelope xmlns:s=\"urn:outro\"><s:Body><a/></s:Body></s:Envelope>",
                "no SOAP 1.1 envelope"},
           Case{"no Body", "<s:Envelope xmlns:s=\"" + env + "\"><s:Header/></s:Envelope>", "no Body"},
           Case{"an empty Body", "<s:Envelope xmlns:s=\"" + env + "\"><s:Body>  </s:Body></s:Envelope>",
                "Body is empty"},
           Case{"nested too deep", "<s:Envelope xmlns:s=\"" + env + "\"><s:Body>" + deep + "</s:Body></s:Envelope>",
                "too deep"},
       }) {
    SCOPED_TRACE(c.name);
    try {
      bodyElement(c.answer);
      ADD_FAILURE() << "no error";
    } catch (const BadEnvelope& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

TEST(SoapText, EscapesMarkup) {
  // Quotes may stand as they are in element text; only inside an attribute, as in the next check,
  // does a double quote have to become an entity.
  EXPECT_EQ(escapeText("a & b < c > d \"e\" 'f'"), "a &amp; b &lt; c &gt; d \"e\" 'f'");
  EXPECT_EQ(escapeAttribute("urn:a&\"b\""), "urn:a&amp;&quot;b&quot;");
}

// A folder of certificates, with a junk file that only looks like one and a file of another kind.
class CertificateFolder : public ::testing::Test {
 protected:
  // The first letters of the names fix the order of the search: the junk file comes first, then
  // client B's, then client A's. The upper-case PFX shows that the extension's case doesn't
  // matter. The test's name in the path keeps the folders of different tests apart, and copy_file
  // throws if its target already exists.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("apit8-certs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(TestCertificates::clientB().pkcs12File, folder_ / "b-escola.PFX");
    std::filesystem::copy_file(TestCertificates::clientA().pkcs12File, folder_ / "c-escola.p12");
    std::ofstream(folder_ / "a-quebrado.p12") << "nada disso";
    std::filesystem::copy_file(TestCertificates::clientA().certFile, folder_ / "a-certificado.pem");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(CertificateFolder, TheFileWhoseSubjectHasTheNameOrTheFirstOne) {
  const std::string& password = TestCertificates::clientA().pkcs12Password;
  // Client A's file comes last in the order, so it can be found only by its subject, not by being
  // first.
  EXPECT_EQ(clientCertificateNamed(folder_, password, "apiT8 client A"), folder_ / "c-escola.p12");
  EXPECT_EQ(clientCertificateNamed(folder_, password, "apiT8 client B"), folder_ / "b-escola.PFX");
  EXPECT_EQ(clientCertificateNamed(folder_, password, ""), folder_ / "b-escola.PFX");  // the junk one is passed over

  struct Case {
    const char* name;
    std::filesystem::path folder;
    std::string password;
    std::string cn;
    std::string why;
  };
  // "apiT8 client" is the beginning of both subjects, so a partial match must not do, nor one that
  // ignores case. The wrong password counts 3 files: the junk one and the two real ones; the .pem
  // is no candidate and isn't counted.
  for (const Case& c : {
           Case{"no such name", folder_, password, "apiT8 client", "no client certificate named 'apiT8 client'"},
           Case{"the name in another case", folder_, password, "APIT8 CLIENT A", "named 'APIT8 CLIENT A'"},
           Case{"a wrong password", folder_, "senha-errada", "", "3 files could not be opened"},
           Case{"no folder", folder_ / "nao-existe", password, "", "can't be read"},
           Case{"no folder set", "", password, "apiT8 client A", "no folder of client certificates is set"},
       }) {
    SCOPED_TRACE(c.name);
    try {
      clientCertificateNamed(c.folder, c.password, c.cn);
      ADD_FAILURE() << "no error";
    } catch (const CertificateNotFound& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(password), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace apit8::http::soap
