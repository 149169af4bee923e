// The mail sender against a real SMTP server on loopback (SmtpTestServer): STARTTLS and implicit
// TLS with a CA made by the tests, logins, refusals, time-outs, and the messages as a reader
// decodes them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include <Poco/Base64Encoder.h>
#include <Poco/Net/NetworkInterface.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "SmtpTestServer.h"
#include "platform/extension/ModulePath.h"
#include "shared/uEmail.h"

using namespace apit8;
using namespace apit8::test;
namespace fs = std::filesystem;

namespace {

const std::string kUser = "nur@escola.test";
const std::string kPassword = "s3nh@-Secreta!";

std::string base64(const std::string& bytes) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder.rdbuf()->setLineLength(0);
  encoder << bytes;
  encoder.close();
  return out.str();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out;
  for (int b = 0; b < 256; ++b) out += static_cast<char>(b);  // every byte value, "\r\n.\r\n" too
  out += "\r\n.\r\n..\r\n";
  while (out.size() < n) out += static_cast<char>(gen() & 0xFF);
  return out;
}

// The leaf whose Content-Type names `name`, or null.
const MimePart* partNamed(const MimePart& message, const std::string& name) {
  for (const MimePart* p : message.leaves())
    if (p->parameter("content-type", "name") == name) return p;
  return nullptr;
}

// The media type as written, without parameters.
std::string rawType(const MimePart& part) {
  std::string t = part.header("content-type");
  return t.substr(0, t.find(';'));
}

bool anyLineContains(const std::vector<ClientLine>& lines, const std::string& needle) {
  for (const auto& l : lines)
    if (l.text.find(needle) != std::string::npos) return true;
  return false;
}

int countPrefixed(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "apit8-mail-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(templ.data()));
    folder = templ;
    ext::setModuleFile(folder / "libapiT8.so");
    setenv("APIT8_MAIL_CAFILE", TestCertificates::get().caFile.c_str(), 1);
    setenv("APIT8_MAIL_CONNECTTIMEOUT", "5", 1);
    setenv("APIT8_MAIL_READTIMEOUT", "5", 1);
  }
  void TearDown() override {
    for (const char* name : {"APIT8_MAIL_CAFILE", "APIT8_MAIL_CONNECTTIMEOUT", "APIT8_MAIL_READTIMEOUT",
                             "APIT8_MAIL_PORT", "APIT8_MAIL_SSLPORT", "APIT8_MAIL_PLAINLOGINONLOOPBACK",
                             "APIT8_PEERS_FAILURESTODEAD", "APIT8_PEERS_COOLDOWN"})
      unsetenv(name);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  void pointAt(std::uint16_t port) {
    setenv("APIT8_MAIL_PORT", std::to_string(port).c_str(), 1);
    setenv("APIT8_MAIL_SSLPORT", std::to_string(port).c_str(), 1);
  }
  std::string file(const std::string& name, const std::string& bytes) {
    writeFile(folder / name, bytes);
    return (folder / name).string();
  }
  static SmtpServerOptions withAccount(ServerTls tls) {
    SmtpServerOptions o;
    o.tls = tls;
    o.user = kUser;
    o.password = kPassword;
    o.requireAuth = true;
    return o;
  }
  fs::path folder;
};

// ---------------------------------------------------------------------------------------------

struct TransportCase {
  const char* name;
  ServerTls server;
  TSmtpSecurity client;
};
void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }

class MailTransport : public MailTest, public ::testing::WithParamInterface<TransportCase> {};

TEST_P(MailTransport, AttachmentsArriveIntactAndThePasswordOnlyOverTls) {
  SmtpTestServer server(withAccount(GetParam().server));
  pointAt(server.port());
  const std::string pdf = randomBytes(300 * 1024, 7);
  const std::string csv = "nome;nota\r\nJoão;9,5\nMaria;10\r\n.\r\n";
  const std::string pdfPath = file("relatorio.pdf", pdf);
  const std::string csvPath = file("notas.csv", csv);

  TEmail mail(kUser, kPassword, "localhost", GetParam().client, "NUR");
  EXPECT_TRUE(mail.LogErro().empty()) << joined(mail.LogErro());
  ASSERT_TRUE(mail.Enviar(kUser, "suporte@escola.test", "Relatório", {"<p>Olá</p>"},
                          {pdfPath, "  " + csvPath + "  ", (folder / "nao-existe.pdf").string()}))
      << mail.Mensagem();

  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].overTls);
  EXPECT_TRUE(mails[0].authenticated);
  EXPECT_EQ(mails[0].from, kUser);
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"suporte@escola.test"});
  const MimePart message = parseMime(mails[0].data);
  EXPECT_EQ(message.contentType, "multipart/mixed");
  ASSERT_EQ(message.leaves().size(), 3u);
  const MimePart* pdfPart = partNamed(message, "relatorio.pdf");
  const MimePart* csvPart = partNamed(message, "notas.csv");
  ASSERT_TRUE(pdfPart && csvPart);
  EXPECT_TRUE(pdfPart->body == pdf) << "attachment bytes differ";
  EXPECT_TRUE(csvPart->body == csv) << "attachment bytes differ";
  EXPECT_EQ(rawType(*pdfPart), "application/pdf");
  EXPECT_EQ(pdfPart->header("content-disposition").rfind("attachment;", 0), 0u);
  EXPECT_EQ(pdfPart->parameter("content-disposition", "filename"), "relatorio.pdf");
  EXPECT_EQ(pdfPart->header("content-transfer-encoding"), "base64");
  EXPECT_EQ(rawType(*csvPart), "text/csv");

  // The login went over TLS only, after STARTTLS where the connection began plain.
  const auto lines = server.transcript();
  bool sawAuth = false;
  for (const auto& l : lines) {
    if (l.text.rfind("AUTH", 0) == 0) {
      sawAuth = true;
      EXPECT_TRUE(l.overTls) << l.text;
    }
  }
  EXPECT_TRUE(sawAuth);
  EXPECT_FALSE(server.plainBytesContain(base64(kPassword)));
  EXPECT_FALSE(server.plainBytesContain(kPassword));
  if (GetParam().server == ServerTls::StartTls) {
    EXPECT_TRUE(anyLineContains(lines, "STARTTLS"));
  }

  // The list form closes the connection: a second send finds none.
  EXPECT_FALSE(mail.Enviar(kUser, "suporte@escola.test", "De novo", {"x"}));
  EXPECT_EQ(server.mails().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Tls, MailTransport,
                         ::testing::Values(TransportCase{"StartTls", ServerTls::StartTls, TSmtpSecurity::StartTls},
                                           TransportCase{"ImplicitTls", ServerTls::Implicit,
                                                         TSmtpSecurity::ImplicitTls}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

enum class Form { List, ListNameAndAddress, OneAttachment, D6 };

struct RecipientCase {
  const char* name;
  Form form;
  std::string text;
  std::vector<std::string> envelope;
  std::vector<std::string> toContains;  // texts the decoded To header holds
};
void PrintTo(const RecipientCase& c, std::ostream* out) { *out << c.name; }

class MailRecipients : public MailTest, public ::testing::WithParamInterface<RecipientCase> {};

TEST_P(MailRecipients, ReachTheAddressesTheTextNames) {
  const RecipientCase& c = GetParam();
  SmtpTestServer server(withAccount(ServerTls::StartTls));
  pointAt(server.port());
  TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "");
  bool sent = false;
  switch (c.form) {
    case Form::List: sent = mail.Enviar(kUser, c.text, "Aviso", {"<p>x</p>"}); break;
    case Form::ListNameAndAddress:
      sent = mail.Enviar(kUser, c.text, "Aviso", {"<p>x</p>"}, {}, TBodyKind::Html, TRecipientText::NameAndAddress);
      break;
    case Form::OneAttachment: sent = mail.Enviar(kUser, c.text, "Aviso", {"<p>x</p>"}, "", TLineBreak::Keep); break;
    case Form::D6: sent = mail.EnviarD6(kUser, c.text, "Aviso", {"<p>x</p>"}); break;
  }
  ASSERT_TRUE(sent) << mail.Mensagem();
  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].recipients, c.envelope);
  const std::string to = parseMime(mails[0].data).header("to");
  for (const auto& text : c.toContains) EXPECT_NE(to.find(text), std::string::npos) << to;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MailRecipients,
    ::testing::Values(
        RecipientCase{"Semicolons",
                      Form::List,
                      "ana@escola.test;bruno@escola.test; carla@escola.test",
                      {"ana@escola.test", "bruno@escola.test", "carla@escola.test"},
                      {"ana@escola.test", "carla@escola.test"}},
        RecipientCase{"NamesAndCommas",
                      Form::List,
                      "\"Silva, Ana\" <ana@escola.test>, Bruno Lima <bruno@escola.test>",
                      {"ana@escola.test", "bruno@escola.test"},
                      {"\"Silva, Ana\" <ana@escola.test>", "\"Bruno Lima\" <bruno@escola.test>"}},
        RecipientCase{"AccentedName",
                      Form::List,
                      "José Araújo <jose@escola.test>",
                      {"jose@escola.test"},
                      {"José Araújo", "<jose@escola.test>"}},
        RecipientCase{"NameThenAddress",
                      Form::ListNameAndAddress,
                      "Maria Souza;maria@escola.test;outra@escola.test",
                      {"maria@escola.test"},
                      {"\"Maria Souza\" <maria@escola.test>"}},
        RecipientCase{"NameAndAddressWithoutSemicolon",
                      Form::ListNameAndAddress,
                      "Maria <maria@escola.test>, pai@escola.test",
                      {"maria@escola.test", "pai@escola.test"},
                      {"\"Maria\" <maria@escola.test>"}},
        RecipientCase{"OneAttachmentFormSemicolons",
                      Form::OneAttachment,
                      "ana@escola.test;bruno@escola.test",
                      {"ana@escola.test", "bruno@escola.test"},
                      {"bruno@escola.test"}},
        RecipientCase{"D6EachOnce",
                      Form::D6,
                      "ana@escola.test; bruno@escola.test;;ANA@escola.test;ana@escola.test",
                      {"ana@escola.test", "bruno@escola.test"},
                      {"ana@escola.test", "bruno@escola.test"}},
        RecipientCase{"D6OneEntry",
                      Form::D6,
                      "Ana <ana@escola.test>, bruno@escola.test",
                      {"ana@escola.test", "bruno@escola.test"},
                      {"\"Ana\" <ana@escola.test>"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(MailTest, SenderDisplayNameAndReadReceipt) {
  SmtpTestServer server(withAccount(ServerTls::StartTls));
  pointAt(server.port());
  {
    TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "Secretaria São José");
    mail.setConfirmacao(true);
    ASSERT_TRUE(mail.Enviar(kUser, "ana@escola.test", "Aviso", {"x"})) << mail.Mensagem();
  }
  {
    TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "   ");
    ASSERT_TRUE(mail.Enviar(kUser, "ana@escola.test", "Aviso", {"x"})) << mail.Mensagem();
  }
  {
    TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "ignored here");
    ASSERT_TRUE(mail.Enviar("Escola Nur <" + kUser + ">", "ana@escola.test", "Aviso", {"x"}, "", TLineBreak::Keep))
        << mail.Mensagem();
  }
  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 3u);
  const MimePart named = parseMime(mails[0].data);
  EXPECT_EQ(named.header("from"), "Secretaria São José <" + kUser + ">");
  EXPECT_EQ(named.header("disposition-notification-to"), kUser);
  EXPECT_EQ(named.header("return-receipt-to"), kUser);
  const MimePart bare = parseMime(mails[1].data);
  EXPECT_EQ(bare.header("from"), kUser);
  EXPECT_EQ(bare.header("disposition-notification-to"), "");
  const MimePart parsed = parseMime(mails[2].data);
  EXPECT_EQ(parsed.header("from"), "\"Escola Nur\" <" + kUser + ">");
  for (const auto& m : mails) EXPECT_EQ(m.from, kUser);
}

TEST_F(MailTest, BodiesAreLatin1HtmlAndNothingIsLost) {
  SmtpTestServer server(withAccount(ServerTls::StartTls));
  pointAt(server.port());
  const std::vector<std::string> body = {"<p>Atenção: reunião às 18h — sala 5 €</p>", "<b>Olá</b>"};
  const std::string latin1 =
      "<p>Aten\xE7\xE3o: reuni\xE3o \xE0s 18h &#8212; sala 5 &#8364;</p>\r\n<b>Ol\xE1</b>\r\n";
  const std::string subject = "Aviso: manutenção às 18h";
  {
    TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
    ASSERT_TRUE(mail.Enviar(kUser, "ana@escola.test", subject, body, {}, TBodyKind::Text)) << mail.Mensagem();
  }
  {
    TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
    ASSERT_TRUE(mail.Enviar(kUser, "ana@escola.test", subject, body, "", TLineBreak::Break)) << mail.Mensagem();
    ASSERT_TRUE(mail.EnviarD6(kUser, "ana@escola.test", subject, body)) << mail.Mensagem();
  }
  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    const MimePart m = parseMime(mails[i].data);
    EXPECT_EQ(m.header("subject"), subject);
    const auto leaves = m.leaves();
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0]->header("content-type"), "text/html; charset=ISO-8859-1");
    EXPECT_TRUE(leaves[0]->body == latin1) << leaves[0]->body;
  }
  EXPECT_EQ(parseMime(mails[1].data).contentType, "multipart/alternative");
  // EnviarD6 writes UTF-8.
  const MimePart d6 = parseMime(mails[2].data);
  ASSERT_EQ(d6.leaves().size(), 2u);
  EXPECT_EQ(d6.leaves()[1]->header("content-type"), "text/html; charset=UTF-8");
  EXPECT_EQ(d6.leaves()[1]->body, body[0] + "\r\n" + body[1] + "\r\n");
}

// ---------------------------------------------------------------------------------------------

struct FileCase {
  std::string name;
  std::string type;       // as written in Content-Type
  std::string contentId;  // empty: none
  std::string disposition;  // without parameters
};

const std::vector<FileCase> kFiles = {
    {"logo.png", "image/png", "<logo.png>", "inline"},
    {"foto.jpeg", "image/jpe", "<foto.jpeg>", "inline"},
    {"Retrato.PNG", "image/PNG", "<Retrato.PNG>", "inline"},
    {"scan.tiff", "image/tif", "<scan.tiff>", "inline"},
    {"boletim.pdf", "application/pdf", "", "attachment"},
    {"LEIAME", "application/octet-stream", "", "attachment"},
};

void expectFileParts(const MimePart& message, const std::map<std::string, std::string>& bytes,
                     const std::vector<FileCase>& files) {
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const MimePart* p = partNamed(message, f.name);
    ASSERT_TRUE(p);
    EXPECT_EQ(rawType(*p), f.type);
    EXPECT_EQ(p->header("content-id"), f.contentId);
    const std::string disposition = p->header("content-disposition");
    EXPECT_EQ(disposition.substr(0, disposition.find(';')), f.disposition);
    if (f.disposition == "attachment") {
      EXPECT_EQ(p->parameter("content-disposition", "filename"), f.name);
    }
    EXPECT_TRUE(p->body == bytes.at(f.name));
  }
}

TEST_F(MailTest, ImagesGoInlineWithTheirContentIds) {
  SmtpTestServer server(withAccount(ServerTls::StartTls));
  pointAt(server.port());
  std::vector<std::string> paths;
  std::map<std::string, std::string> bytes;
  unsigned seed = 1;
  for (const auto& f : kFiles) {
    bytes[f.name] = randomBytes(5000, seed++);
    paths.push_back(file(f.name, bytes[f.name]));
  }
  {
    TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
    ASSERT_TRUE(mail.Enviar(kUser, "ana@escola.test", "Fotos", {"<img src=\"cid:logo.png\">"}, paths))
        << mail.Mensagem();
  }
  {
    TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
    ASSERT_TRUE(mail.EnviarD6(kUser, "ana@escola.test", "Fotos", {"<img src=\"cid:logo.png\">"}, paths))
        << mail.Mensagem();
    // The one-attachment form keeps its connection: one file per message on the same sender.
    for (std::size_t i = 0; i < kFiles.size(); ++i)
      ASSERT_TRUE(mail.Enviar(kUser, "ana@escola.test", "Foto", {"<p>x</p>"}, paths[i], TLineBreak::Keep))
          << kFiles[i].name << ": " << mail.Mensagem();
  }
  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 2 + kFiles.size());

  const MimePart list = parseMime(mails[0].data);
  EXPECT_EQ(list.contentType, "multipart/mixed");
  EXPECT_EQ(list.leaves().size(), 1 + kFiles.size());
  expectFileParts(list, bytes, kFiles);

  // alternative: an empty text part, then related: the HTML and the files.
  const MimePart d6 = parseMime(mails[1].data);
  EXPECT_EQ(d6.contentType, "multipart/alternative");
  ASSERT_EQ(d6.parts.size(), 2u);
  EXPECT_EQ(d6.parts[0].header("content-type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(d6.parts[0].body, "");
  EXPECT_EQ(d6.parts[1].contentType, "multipart/related");
  ASSERT_EQ(d6.parts[1].parts.size(), 1 + kFiles.size());
  EXPECT_EQ(d6.parts[1].parts[0].contentType, "text/html");
  expectFileParts(d6, bytes, kFiles);

  for (std::size_t i = 0; i < kFiles.size(); ++i) {
    const MimePart one = parseMime(mails[2 + i].data);
    EXPECT_EQ(one.contentType, "multipart/mixed");
    ASSERT_EQ(one.parts.size(), 2u);
    EXPECT_EQ(one.parts[0].contentType, "text/html");
    expectFileParts(one, bytes, {kFiles[i]});
  }
}

TEST_F(MailTest, OneAttachmentFormFailsOnAMissingFileAndKeepsItsConnection) {
  SmtpTestServer server(withAccount(ServerTls::StartTls));
  pointAt(server.port());
  TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
  const std::string missing = (folder / "contrato.pdf").string();
  EXPECT_FALSE(mail.Enviar(kUser, "ana@escola.test", "Contrato", {"x"}, missing, TLineBreak::Keep));
  EXPECT_NE(mail.Mensagem().find("contrato.pdf"), std::string::npos) << mail.Mensagem();
  EXPECT_TRUE(server.mails().empty());
  ASSERT_TRUE(mail.Enviar(kUser, "ana@escola.test", "Contrato", {"x"}, "", TLineBreak::Keep)) << mail.Mensagem();
  EXPECT_TRUE(mail.Enviar(kUser, "ana@escola.test", "Contrato", {"x"}, "", TLineBreak::Keep)) << mail.Mensagem();
  EXPECT_EQ(server.mails().size(), 2u);
}

// ---------------------------------------------------------------------------------------------

TEST_F(MailTest, RefusedLoginIsRecordedAndTheSendFailsWithoutRaising) {
  SmtpTestServer server(withAccount(ServerTls::StartTls));
  pointAt(server.port());
  const std::string wrong = "senha-errada-42";
  TEmail mail(kUser, wrong, "localhost", TSmtpSecurity::StartTls, "NUR");
  ASSERT_EQ(mail.LogErro().size(), 1u) << joined(mail.LogErro());
  EXPECT_EQ(mail.LogErro()[0].rfind("Authenticate:", 0), 0u);
  EXPECT_NE(mail.LogErro()[0].find("535"), std::string::npos);
  EXPECT_EQ(mail.LogErro()[0].find(wrong), std::string::npos);
  EXPECT_FALSE(mail.Enviar(kUser, "ana@escola.test", "Aviso", {"x"}));
  EXPECT_NE(mail.Mensagem().find("530"), std::string::npos) << mail.Mensagem();
  EXPECT_TRUE(server.mails().empty());
}

TEST_F(MailTest, RefusedRecipientIsRecordedAndTheOthersStillGetTheMail) {
  SmtpServerOptions o = withAccount(ServerTls::StartTls);
  o.refusedRecipients = {"fantasma@escola.test"};
  SmtpTestServer server(o);
  pointAt(server.port());
  const std::string refusal =
      "550 - fantasma@escola.test: 5.1.1 <fantasma@escola.test>: Recipient address rejected: User unknown";
  {
    TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
    EXPECT_TRUE(mail.Enviar(kUser, "ana@escola.test;fantasma@escola.test", "Aviso", {"x"})) << mail.Mensagem();
    EXPECT_EQ(mail.Mensagem(), refusal);
    EXPECT_EQ(mail.LogErro(), std::vector<std::string>{refusal});
  }
  {
    TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
    EXPECT_FALSE(mail.EnviarD6(kUser, "fantasma@escola.test", "Aviso", {"x"}));
    EXPECT_EQ(mail.LogErro(), std::vector<std::string>{refusal});
    EXPECT_NE(mail.Mensagem().find("none of the recipients"), std::string::npos) << mail.Mensagem();
  }
  const auto mails = server.mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"ana@escola.test"});
}

TEST_F(MailTest, RefusedMessageIsRecordedWithoutRaising) {
  SmtpServerOptions o = withAccount(ServerTls::StartTls);
  o.refuseMessages = true;
  SmtpTestServer server(o);
  pointAt(server.port());
  TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
  EXPECT_FALSE(mail.Enviar(kUser, "ana@escola.test", "Aviso", {"x"}, "", TLineBreak::Keep));
  EXPECT_NE(mail.Mensagem().find("554 5.7.1 Message rejected"), std::string::npos) << mail.Mensagem();
  EXPECT_TRUE(mail.LogErro().empty()) << joined(mail.LogErro());
  EXPECT_TRUE(server.mails().empty());
}

// ---------------------------------------------------------------------------------------------

struct PlainCase {
  const char* name;
  const char* plainLoginOnLoopback;  // null: not set
  bool loginAllowed;
};
void PrintTo(const PlainCase& c, std::ostream* out) { *out << c.name; }

class MailPlain : public MailTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(MailPlain, PasswordGoesWithoutTlsOnlyToALoopbackServerThatMayHaveIt) {
  if (GetParam().plainLoginOnLoopback) setenv("APIT8_MAIL_PLAINLOGINONLOOPBACK", GetParam().plainLoginOnLoopback, 1);
  SmtpTestServer server(withAccount(ServerTls::None));
  pointAt(server.port());
  TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
  const bool sent = mail.Enviar(kUser, "ana@escola.test", "Aviso", {"x"});
  if (GetParam().loginAllowed) {
    EXPECT_TRUE(mail.LogErro().empty()) << joined(mail.LogErro());
    EXPECT_TRUE(sent) << mail.Mensagem();
    EXPECT_TRUE(anyLineContains(server.transcript(), "AUTH LOGIN"));
    ASSERT_EQ(server.mails().size(), 1u);
    EXPECT_TRUE(server.mails()[0].authenticated);
  } else {
    ASSERT_EQ(mail.LogErro().size(), 1u) << joined(mail.LogErro());
    EXPECT_EQ(mail.LogErro()[0].rfind("Authenticate:", 0), 0u);
    EXPECT_FALSE(sent);
    EXPECT_EQ(mail.Mensagem(), "");
    EXPECT_FALSE(anyLineContains(server.transcript(), "AUTH"));
    EXPECT_FALSE(server.plainBytesContain(base64(kPassword)));
    EXPECT_FALSE(server.plainBytesContain(base64(kUser)));
    EXPECT_FALSE(server.plainBytesContain(kPassword));
    EXPECT_TRUE(server.mails().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Loopback, MailPlain,
                         ::testing::Values(PlainCase{"AllowedByDefault", nullptr, true},
                                           PlainCase{"AllowedWhenOn", "on", true},
                                           PlainCase{"RefusedWhenOff", "off", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailTest, PasswordNeverGoesWithoutTlsToAServerOffLoopback) {
  std::string address;
  for (const auto& nic : Poco::Net::NetworkInterface::list()) {
    const Poco::Net::IPAddress& ip = nic.address();
    if (ip.family() == Poco::Net::IPAddress::IPv4 && !ip.isLoopback() && !ip.isWildcard()) {
      address = ip.toString();
      break;
    }
  }
  if (address.empty()) GTEST_SKIP() << "no IPv4 address besides loopback on this machine";
  SmtpServerOptions o = withAccount(ServerTls::None);
  o.bindAddress = address;
  SmtpTestServer server(o);
  pointAt(server.port());
  TEmail mail(kUser, kPassword, address, TSmtpSecurity::StartTls, "NUR");
  ASSERT_EQ(mail.LogErro().size(), 1u) << joined(mail.LogErro());
  EXPECT_EQ(mail.LogErro()[0].rfind("Authenticate:", 0), 0u);
  EXPECT_FALSE(mail.Enviar(kUser, "ana@escola.test", "Aviso", {"x"}));
  EXPECT_FALSE(anyLineContains(server.transcript(), "AUTH"));
  EXPECT_FALSE(server.plainBytesContain(base64(kPassword)));
}

// ---------------------------------------------------------------------------------------------

struct TlsFailureCase {
  const char* name;
  ServerTls server;
  TSmtpSecurity client;
  bool strangerCa;  // else: a certificate for another host name
};
void PrintTo(const TlsFailureCase& c, std::ostream* out) { *out << c.name; }

class MailTlsFailure : public MailTest, public ::testing::WithParamInterface<TlsFailureCase> {};

TEST_P(MailTlsFailure, AServerThatCannotProveItsNameGetsNothing) {
  const auto& certs = TestCertificates::get();
  SmtpServerOptions o = withAccount(GetParam().server);
  o.certFile = GetParam().strangerCa ? certs.strangerCert : certs.wrongNameCert;
  o.keyFile = GetParam().strangerCa ? certs.strangerKey : certs.wrongNameKey;
  SmtpTestServer server(o);
  pointAt(server.port());
  TEmail mail(kUser, kPassword, "localhost", GetParam().client, "NUR");
  EXPECT_EQ(mail.LogErro().size(), 3u) << joined(mail.LogErro());
  EXPECT_EQ(countPrefixed(mail.LogErro(), "Connect:"), 3) << joined(mail.LogErro());
  EXPECT_FALSE(mail.Enviar(kUser, "ana@escola.test", "Aviso", {"x"}));
  EXPECT_EQ(mail.Mensagem(), "");
  EXPECT_FALSE(anyLineContains(server.transcript(), "AUTH"));
  EXPECT_FALSE(anyLineContains(server.transcript(), base64(kPassword)));
  EXPECT_TRUE(server.mails().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, MailTlsFailure,
    ::testing::Values(TlsFailureCase{"StartTlsStrangerCa", ServerTls::StartTls, TSmtpSecurity::StartTls, true},
                      TlsFailureCase{"StartTlsOtherName", ServerTls::StartTls, TSmtpSecurity::StartTls, false},
                      TlsFailureCase{"ImplicitStrangerCa", ServerTls::Implicit, TSmtpSecurity::ImplicitTls, true},
                      TlsFailureCase{"ImplicitOtherName", ServerTls::Implicit, TSmtpSecurity::ImplicitTls, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailTest, UnreachableServerGivesThreeConnectLinesAndNoMessage) {
  std::uint16_t port;
  {
    Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
    port = probe.address().port();
  }
  pointAt(port);
  TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
  EXPECT_EQ(mail.LogErro().size(), 3u) << joined(mail.LogErro());
  EXPECT_EQ(countPrefixed(mail.LogErro(), "Connect:"), 3);
  EXPECT_FALSE(mail.Enviar(kUser, "ana@escola.test", "Aviso", {"x"}));
  EXPECT_FALSE(mail.EnviarD6(kUser, "ana@escola.test", "Aviso", {"x"}));
  EXPECT_FALSE(mail.Enviar(kUser, "ana@escola.test", "Aviso", {"x"}, "", TLineBreak::Keep));
  EXPECT_EQ(mail.Mensagem(), "");
}

TEST_F(MailTest, AServerThatHangsUpInsideAReplyEndsTheAttempt) {
  SmtpServerOptions o = withAccount(ServerTls::StartTls);
  o.hangUpInsideEhloReply = true;
  SmtpTestServer server(o);
  pointAt(server.port());
  TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
  ASSERT_EQ(countPrefixed(mail.LogErro(), "Connect:"), 3) << joined(mail.LogErro());
  EXPECT_NE(mail.LogErro()[0].find("closed the connection"), std::string::npos) << mail.LogErro()[0];
  EXPECT_FALSE(mail.Enviar(kUser, "ana@escola.test", "Aviso", {"x"}));
  EXPECT_EQ(server.connections(), 3);
}

// ---------------------------------------------------------------------------------------------

struct SilenceCase {
  const char* name;
  ServerTls server;
  TSmtpSecurity client;
  Silence silence;
};
void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

class MailSilence : public MailTest, public ::testing::WithParamInterface<SilenceCase> {};

// The attempts together wait at most one connect and one read time-out (3 s here): three of
// them, each the whole read time-out, would take 6 s.
TEST_P(MailSilence, AServerThatNeverAnswersEndsByTheTimeOut) {
  setenv("APIT8_MAIL_CONNECTTIMEOUT", "1", 1);
  setenv("APIT8_MAIL_READTIMEOUT", "2", 1);
  SmtpServerOptions o = withAccount(GetParam().server);
  o.silence = GetParam().silence;
  SmtpTestServer server(o);
  pointAt(server.port());
  const auto start = std::chrono::steady_clock::now();
  bool sent = true;
  std::vector<std::string> log;
  std::string message;
  {
    TEmail mail(kUser, kPassword, "localhost", GetParam().client, "NUR");
    sent = mail.Enviar(kUser, "ana@escola.test", "Aviso", {"x"});
    log = mail.LogErro();
    message = mail.Mensagem();
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(sent);
  EXPECT_GE(seconds, 0.9);
  if (GetParam().silence != Silence::AfterData) {
    EXPECT_LT(seconds, 3.0 + 2.0) << "the attempts waited past the connect and the read time-out";
    EXPECT_EQ(countPrefixed(log, "Connect:"), 1) << joined(log);
    EXPECT_NE(log.front().find(GetParam().silence == Silence::FromStart && GetParam().client == TSmtpSecurity::StartTls
                                   ? "within 2 s"
                                   : "within 1 s"),
              std::string::npos)
        << log.front();
    EXPECT_EQ(message, "");
  } else {
    EXPECT_LT(seconds, 30.0) << "the time-outs did not end the conversation";
    EXPECT_TRUE(log.empty()) << joined(log);
    EXPECT_NE(message.find("no answer"), std::string::npos) << message;
  }
}

// A mail server that left its calls without an answer is known dead: the next sender fails at
// once, without connecting, for the cool-down.
TEST_F(MailTest, AMailServerKnownDeadFailsTheNextSenderAtOnce) {
  setenv("APIT8_MAIL_CONNECTTIMEOUT", "1", 1);
  setenv("APIT8_MAIL_READTIMEOUT", "1", 1);
  setenv("APIT8_PEERS_FAILURESTODEAD", "1", 1);
  setenv("APIT8_PEERS_COOLDOWN", "60", 1);
  SmtpServerOptions o = withAccount(ServerTls::StartTls);
  o.silence = Silence::FromStart;
  SmtpTestServer server(o);
  pointAt(server.port());
  {
    TEmail first(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
    EXPECT_FALSE(first.Enviar(kUser, "ana@escola.test", "Aviso", {"x"}));
  }
  const auto start = std::chrono::steady_clock::now();
  TEmail next(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
  EXPECT_FALSE(next.Enviar(kUser, "ana@escola.test", "Aviso", {"x"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ASSERT_EQ(countPrefixed(next.LogErro(), "Connect:not sent to the mail server"), 1) << joined(next.LogErro());
  EXPECT_EQ(server.connections(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    TimeOuts, MailSilence,
    ::testing::Values(SilenceCase{"NoGreeting", ServerTls::None, TSmtpSecurity::StartTls, Silence::FromStart},
                      SilenceCase{"NoHandshake", ServerTls::Implicit, TSmtpSecurity::ImplicitTls, Silence::FromStart},
                      SilenceCase{"NoHandshakeAfterStartTls", ServerTls::StartTls, TSmtpSecurity::StartTls,
                                  Silence::AfterStartTls},
                      SilenceCase{"NoAnswerToTheMessage", ServerTls::StartTls, TSmtpSecurity::StartTls,
                                  Silence::AfterData}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

struct InjectionCase {
  const char* name;
  std::string recipients;
  std::string subject;
  bool sent;
};
void PrintTo(const InjectionCase& c, std::ostream* out) { *out << c.name; }

class MailInjection : public MailTest, public ::testing::WithParamInterface<InjectionCase> {};

TEST_P(MailInjection, LineBreaksInTextsStartNoCommandAndNoHeader) {
  SmtpTestServer server(withAccount(ServerTls::StartTls));
  pointAt(server.port());
  TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR\r\nBcc: intruso@fora.test");
  EXPECT_EQ(mail.Enviar(kUser, GetParam().recipients, GetParam().subject, {"x"}), GetParam().sent) << mail.Mensagem();
  EXPECT_FALSE(anyLineContains(server.transcript(), "intruso"));
  for (const auto& m : server.mails()) {
    EXPECT_EQ(m.recipients, std::vector<std::string>{"ana@escola.test"});
    const MimePart message = parseMime(m.data);
    EXPECT_EQ(message.header("bcc"), "");
    EXPECT_EQ(message.header("subject").find('\n'), std::string::npos);
  }
  if (!GetParam().sent) {
    EXPECT_NE(mail.Mensagem().find("invalid e-mail address"), std::string::npos) << mail.Mensagem();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MailInjection,
    ::testing::Values(InjectionCase{"Subject", "ana@escola.test", "Aviso\r\nBcc: intruso@fora.test", true},
                      InjectionCase{"Recipient", "ana@escola.test>\r\nRCPT TO:<intruso@fora.test", "Aviso", false},
                      InjectionCase{"RecipientLineBreak", "ana@escola.test\r\nRCPT TO:<intruso@fora.test>", "Aviso",
                                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST(MailStatus, TextsOfTheConversation) {
  const std::pair<TSmtpStatus, std::string> table[] = {
      {TSmtpStatus::Resolving, "Resolvendo.."},        {TSmtpStatus::Connecting, "Conectando.."},
      {TSmtpStatus::Connected, "Conectado..."},        {TSmtpStatus::Disconnecting, "Desconectando.."},
      {TSmtpStatus::Disconnected, "Desconectado!"},    {TSmtpStatus::Transferring, "Transferindo.."},
      {TSmtpStatus::TransferReady, "Lendo..."},        {TSmtpStatus::TransferAborted, "Abortado!"},
      {TSmtpStatus::Text, "Encoding attachment"},
  };
  for (const auto& [status, text] : table) EXPECT_EQ(smtpStatusText(status, "Encoding attachment"), text);
}

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ".");
  return digits;
}

TEST_F(MailTest, StatusCounterAndProgressFollowTheTransfer) {
  SmtpTestServer server(withAccount(ServerTls::StartTls));
  pointAt(server.port());
  const std::string big = file("grande.bin", randomBytes(1536 * 1024, 3));
  TEmail mail(kUser, kPassword, "localhost", TSmtpSecurity::StartTls, "NUR");
  auto* ownStatus = dynamic_cast<TLabel*>(mail.Status());
  ASSERT_TRUE(ownStatus);
  EXPECT_EQ(ownStatus->Caption, "Conectado...");
  ASSERT_TRUE(dynamic_cast<TProgressBar*>(mail.Progresso()));
  EXPECT_EQ(mail.Velocidade(), nullptr);
  EXPECT_EQ(mail.Tempo(), nullptr);
  EXPECT_EQ(mail.BytesToTransfer(), 0u);

  TMemo status;
  TStatusPanel counter;
  TLabel rate, time;
  TProgressBar progress;
  mail.setStatus(&status);
  mail.setContador(&counter);
  mail.setVelocidade(&rate);
  mail.setTempo(&time);
  mail.setProgresso(&progress);
  ASSERT_TRUE(mail.Enviar(kUser, "ana@escola.test", "Arquivo", {"x"}, {big})) << mail.Mensagem();

  EXPECT_EQ(status.Lines, (std::vector<std::string>{"Desconectado!", "Desconectando..", "Lendo...", "Transferindo.."}));
  EXPECT_GT(mail.BytesToTransfer(), 1536u * 1024u * 4 / 3);
  EXPECT_EQ(progress.Max, mail.BytesToTransfer());
  EXPECT_EQ(progress.Position, mail.BytesToTransfer());
  EXPECT_EQ(counter.Text, "Transferidos: " + grouped(mail.BytesToTransfer() / 1024) + " Kb");
  EXPECT_EQ(rate.Caption.rfind("Taxa de Transferência: ", 0), 0u) << rate.Caption;
  EXPECT_NE(rate.Caption.find(" KB/s; "), std::string::npos) << rate.Caption;
}

TEST(MailEvents, WorkTextsUseTheNumberFormat) {
  setenv("APIT8_MAIL_PORT", "1", 1);  // nothing listens there: no conversation, only the events
  TEmail mail("", "", "127.0.0.1", TSmtpSecurity::StartTls, "");
  unsetenv("APIT8_MAIL_PORT");
  TStatusPanel counter;
  TLabel rate, time;
  TProgressBar progress;
  mail.setContador(&counter);
  mail.setVelocidade(&rate);
  mail.setTempo(&time);
  mail.setProgresso(&progress);
  mail.SMTPWorkBegin(3'000'000);
  EXPECT_EQ(progress.Max, 3'000'000u);
  EXPECT_EQ(progress.Position, 0u);
  mail.SMTPWork(1'500'000);
  EXPECT_EQ(counter.Text, "Transferidos: 1.464 Kb de 2.929 Kb");
  EXPECT_EQ(progress.Position, 1'500'000u);
  EXPECT_EQ(rate.Caption.rfind("Taxa de Transferência: ", 0), 0u);
  mail.SMTPWorkEnd();
  EXPECT_EQ(counter.Text, "Transferidos: 2.929 Kb");
  mail.SMTPFailedRecipient(550, "x@y.test", "no such user");
  EXPECT_EQ(mail.Mensagem(), "550 - x@y.test: no such user");
  EXPECT_EQ(mail.LogErro().back(), "550 - x@y.test: no such user");
}

}  // namespace
