// The outgoing client against HTTPS fakes on loopback: what reaches the server, what comes back,
// which peers it refuses, its client certificates, and how each failure is named.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>

#include "platform/http/Client.h"
#include "support/FakeBank.h"

namespace apit8::http {
namespace {

using test::ClientAuth;
using test::FakeAnswer;
using test::FakeBank;
using test::ServerCertificate;
using test::TestCertificates;

// Options that accept the fakes' certificates, with limits of 5 s that a healthy call on loopback
// does not reach. Each test changes its own copy, so a shorter limit or another certificate stays
// within that test.
Options trusting() {
  Options o;
  o.caFile = TestCertificates::get().caFile;
  o.connectTimeout = std::chrono::seconds(5);
  o.readTimeout = std::chrono::seconds(5);
  return o;
}

TEST(HttpClient, SendsTheRequestAsGivenAndReadsTheWholeAnswer) {
  FakeBank bank;
  bank.script("/cobranca/v1", {.status = 201, .contentType = "application/json", .body = "{\"codigo\":\"7\"}"});
  const std::string body = "{\"nome\":\"Educação\"}";
  const Answer a = send({.method = "POST",
                         .url = bank.address() + "/cobranca/v1?chave=a%2Fb&x=1#parte",
                         .headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}},
                         .body = body},
                        trusting());
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.reason, "Created");
  // The answer's header is found by a name in lower case, so the lookup must not depend on how the
  // server spells it.
  EXPECT_EQ(a.header("content-type"), "application/json");
  EXPECT_EQ(a.body, "{\"codigo\":\"7\"}");

  const auto seen = bank.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/cobranca/v1?chave=a%2Fb&x=1");  // as encoded, no fragment
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer abc");
  // The length counts bytes, not letters: in UTF-8 "ç" and "ã" take two each, so this body of 19
  // characters is announced as 21.
  EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(body.size()));
  // The port belongs in Host because it is not the default one of https.
  EXPECT_EQ(seen[0].header("Host"), "127.0.0.1:" + std::to_string(bank.port()));
  EXPECT_EQ(seen[0].clientCN, "");
  EXPECT_EQ(bank.unscripted(), 0);

  // Any status comes back as an answer; an unscripted path is the fake's 500.
  const Answer missing = send({.url = bank.address() + "/outro"}, trusting());
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(bank.unscripted(), 1);
  EXPECT_EQ(bank.requests("/outro").size(), 1u);
}

// Each case starts its own fake with one certificate and expects the call to end in the handshake,
// with the reason in the text. The third case has a good certificate but a client that does not
// know the test CA, which shows that trust comes from caFile and not from the fake being local.
TEST(HttpClient, RefusesAPeerItCannotVerify) {
  struct Case {
    const char* name;
    ServerCertificate certificate;
    bool testCa;
    // A piece of the TLS library's own wording, so an update of that library may change it without
    // any change in the client.
    std::string why;
  };
  for (const Case& c :
       {Case{"a CA it does not know", ServerCertificate::Untrusted, true, "local issuer"},
        Case{"a certificate for another name", ServerCertificate::WrongName, true, "IP address mismatch"},
        Case{"the test CA, with the system's authorities", ServerCertificate::Trusted, false,
             "self-signed certificate in certificate chain"}}) {
    SCOPED_TRACE(c.name);
    FakeBank bank({.certificate = c.certificate});
    bank.script("/x", {.body = "ok"});
    Options o = trusting();
    // With no file named, the client falls back on the system's authorities, which do not include
    // the test CA.
    if (!c.testCa) o.caFile.clear();
    try {
      send({.method = "POST", .url = bank.address() + "/x", .body = "dados"}, o);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.cause(), Error::Cause::Tls) << e.what();
      EXPECT_NE(std::string(e.what()).find("the server's certificate is refused: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    // The body was never delivered: the peer is verified before any part of the request goes out.
    EXPECT_TRUE(bank.requests().empty());
  }
}

TEST(HttpClient, PresentsTheConfiguredClientCertificateWhenAsked) {
  FakeBank bank({.clientAuth = ClientAuth::Required});
  bank.script("/ticket", {.body = "ok"});
  struct Case {
    const char* name;
    Options options;
    std::string cn;
  };
  // The two forms a client certificate may take: PEM with the key in a file of its own, and
  // PKCS#12, where one file protected by a password holds both, so keyFile stays unset.
  Options pem = trusting();
  pem.certificateFile = TestCertificates::clientA().certFile;
  pem.keyFile = TestCertificates::clientA().keyFile;
  Options pkcs12 = trusting();
  pkcs12.certificateFile = TestCertificates::clientB().pkcs12File;
  pkcs12.certificatePassword = TestCertificates::clientB().pkcs12Password;
  for (const Case& c : {Case{"PEM", pem, TestCertificates::clientA().commonName},
                        Case{"PKCS#12", pkcs12, TestCertificates::clientB().commonName}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send({.method = "POST", .url = bank.address() + "/ticket", .body = "x"}, c.options).body, "ok");
    // This has to stop the test, as back() on an empty list is undefined.
    ASSERT_FALSE(bank.requests().empty());
    EXPECT_EQ(bank.requests().back().clientCN, c.cn);
  }

  // Without a certificate the server ends the connection. Under TLS 1.3 the client has finished
  // its handshake by then, so the refusal reaches it as an alert or as a reset connection.
  const std::size_t before = bank.requests().size();
  try {
    send({.method = "POST", .url = bank.address() + "/ticket", .body = "x"}, trusting());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.cause() == Error::Cause::Tls || e.cause() == Error::Cause::BrokenAnswer) << e.what();
  }
  // A wrong password loads no certificate, and neither password is in the text.
  Options wrong = pkcs12;
  wrong.certificatePassword = "senha-errada-123";
  try {
    send({.method = "POST", .url = bank.address() + "/ticket", .body = "x"}, wrong);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.cause(), Error::Cause::Tls) << e.what();
    EXPECT_EQ(std::string(e.what()).find("senha-errada-123"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find(TestCertificates::clientB().pkcs12Password), std::string::npos) << e.what();
  }
  EXPECT_EQ(bank.requests().size(), before);
}

// Runs four failures through one loop and checks cause, address and requestSent for each. The
// query and the Authorization header carry marker words, and neither these nor the path may turn
// up in the error's text, which may end up in a log.
TEST(HttpClient, NamesEachFailureByWhereAndWhyNeverByAHeaderOrTheQuery) {
  FakeBank bank;
  bank.script("/fecha", FakeAnswer::close());
  bank.script("/trava", FakeAnswer::stall());
  bank.script("/grande", {.body = std::string(5000, 'x')});
  test::ClosedPort closed;
  struct Case {
    const char* name;
    std::string base;
    std::uint16_t port;
    std::string path;
    Error::Cause cause;
    bool requestSent;  // the whole request was written before the failure
  };
  Options o = trusting();
  o.readTimeout = std::chrono::milliseconds(1000);
  // Smaller than the 5000 bytes scripted for "/grande", so that answer breaks the limit although
  // the server sends it properly.
  o.maxAnswerBytes = 4096;
  for (const Case& c :
       {Case{"closed port", closed.address(), closed.port(), "/x", Error::Cause::Refused, false},
        Case{"connection closed", bank.address(), bank.port(), "/fecha", Error::Cause::BrokenAnswer, true},
        Case{"stall", bank.address(), bank.port(), "/trava", Error::Cause::Timeout, true},
        Case{"answer too long", bank.address(), bank.port(), "/grande", Error::Cause::BrokenAnswer, true}}) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    try {
      send({.method = "POST",
            .url = c.base + c.path + "?gw-dev-app-key=chave-secreta",
            .headers = {{"Authorization", "Bearer token-secreto"}},
            .body = "x"},
           o);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      const std::string what = e.what();
      EXPECT_EQ(e.cause(), c.cause) << what;
      // A caller needs this to know whether the server may have acted on the request; only the
      // closed port rules that out here.
      EXPECT_EQ(e.requestSent(), c.requestSent) << what;
      EXPECT_EQ(e.scheme(), "https");
      EXPECT_EQ(e.host(), "127.0.0.1");
      EXPECT_EQ(e.port(), c.port);
      EXPECT_NE(what.find("https://127.0.0.1:" + std::to_string(c.port)), std::string::npos) << what;
      EXPECT_EQ(what.find("token-secreto"), std::string::npos) << what;
      EXPECT_EQ(what.find("chave-secreta"), std::string::npos) << what;
      EXPECT_EQ(what.find(c.path), std::string::npos) << what;
    }
    // A stall ends with the read time-out, not before, with a margin for a loaded machine.
    const auto took = std::chrono::steady_clock::now() - start;
    // Only the stall has a lower bound, since the other cases fail as soon as the connection or
    // the answer does. The 50 ms below the limit allow for timer rounding.
    if (c.cause == Error::Cause::Timeout) {
      EXPECT_GE(took, std::chrono::milliseconds(950));
    }
    EXPECT_LT(took, std::chrono::milliseconds(1000 + 1500));
  }
}

TEST(HttpClient, TheHandshakeIsBoundByTheConnectTimeout) {
  // The kernel takes the connection, but nobody ever speaks TLS on it.
  Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0), 4);
  Options o = trusting();
  // The read time-out stays at 5 s, so ending before the 2.2 s allowed below shows that the
  // connect time-out covers the handshake too.
  o.connectTimeout = std::chrono::milliseconds(700);
  const auto start = std::chrono::steady_clock::now();
  try {
    send({.url = "https://127.0.0.1:" + std::to_string(silent.address().port()) + "/"}, o);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.cause(), Error::Cause::Timeout) << e.what();
    EXPECT_FALSE(e.requestSent());  // nothing was sent: the peer cannot have acted
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(650));
  EXPECT_LT(took, std::chrono::milliseconds(700 + 1500));
}

// A peer that answers a byte at a time, never silent for the read time-out, cannot hold the call
// past its whole deadline: the call ends as one left without an answer, after the request was sent.
// One that finishes within it is read whole.
TEST(HttpClient, AnAnswerDrippedPastTheWholeDeadlineEndsTheCall) {
  FakeBank bank;
  // Ten bytes 300 ms apart need at least 2.7 s. Each gap is far below the read time-out of 2 s set
  // below, so only the call's own limit of 1 s can end this.
  bank.script("/lento", FakeAnswer::drip("0123456789", std::chrono::milliseconds(300)));
  bank.script("/devagar", FakeAnswer::drip("abcd", std::chrono::milliseconds(50)));
  Options o = trusting();
  o.readTimeout = std::chrono::seconds(2);
  o.callTimeout = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  try {
    send({.method = "POST", .url = bank.address() + "/lento", .body = "titulo"}, o);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.cause(), Error::Cause::Timeout) << e.what();
    EXPECT_TRUE(e.requestSent()) << e.what();  // the bank may have acted on it
    EXPECT_NE(std::string(e.what()).find("no whole answer within the call's 1 s"), std::string::npos) << e.what();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(950));
  // The bound of 2.5 s is shorter than the whole drip, so the call cannot have waited for the last
  // byte.
  EXPECT_LT(took, std::chrono::milliseconds(1000 + 1500));
  // One request only: the client must not repeat a call that timed out, as the bank may have acted
  // on the first.
  EXPECT_EQ(bank.requests("/lento").size(), 1u);

  // The four bytes of "/devagar" take a fraction of a second, so with a wide deadline the slow
  // pace alone must not fail the call.
  o.callTimeout = std::chrono::seconds(20);
  EXPECT_EQ(send({.url = bank.address() + "/devagar"}, o).body, "abcd");
}

TEST(HttpClient, RefusesWhatItCannotSendWithoutConnecting) {
  // A live fake stands behind the addresses that are valid, so a request that slipped through
  // would be seen in the count at the end.
  FakeBank bank;
  // The cases are a scheme other than http or https, text that is no URL, a missing host, a space
  // in the method, a line break in a header's value, a space in a header's name, and a raw space
  // or accented letters in the path. The line break matters most: sent as it is, it would start a
  // second header. The last two show that the client does not encode a path itself, so callers
  // must do it beforehand.
  for (const Request& r :
       std::vector<Request>{{.url = "ftp://127.0.0.1/x"},
                            {.url = "sem endereço"},
                            {.url = "https:///x"},
                            {.method = "GE T", .url = bank.address() + "/x"},
                            {.url = bank.address() + "/x", .headers = {{"X-Valor", "a\r\nX-Injetado: 1"}}},
                            {.url = bank.address() + "/x", .headers = {{"Nome Ruim", "1"}}},
                            {.url = bank.address() + "/x y"},
                            {.url = bank.address() + "/ação"}}) {
    SCOPED_TRACE(r.url + " " + r.method);
    try {
      send(r, trusting());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.cause(), Error::Cause::BadRequest) << e.what();
      // The refused header's value must stay out of the text, as it could be a credential.
      EXPECT_EQ(std::string(e.what()).find("Injetado"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(bank.requests().empty());
}

// The two encoders differ on purpose-built input: formEncode turns a space into "+", keeps "*" and
// encodes "~", while percentEncode gives "%20", encodes "*" and keeps "~". Both work on UTF-8
// bytes, so "ã" becomes %C3%A3.
TEST(HttpEncoding, FormAndPercentEncoding) {
  EXPECT_EQ(formEncode({{"data", "{\"a\":\"São Paulo & cia*-._~+=\"}"}}),
            "data=%7B%22a%22%3A%22S%C3%A3o+Paulo+%26+cia*-._%7E%2B%3D%22%7D");
  EXPECT_EQ(formEncode({{"grant_type", "client_credentials"}, {"scope", "a b"}}),
            "grant_type=client_credentials&scope=a+b");
  EXPECT_EQ(formEncode({}), "");
  // The slash is encoded too, so this is for a single path segment or query value; a whole path
  // passed through it would lose its separators.
  EXPECT_EQ(percentEncode("a b/ç~-._*"), "a%20b%2F%C3%A7~-._%2A");
}

}  // namespace
}  // namespace apit8::http
