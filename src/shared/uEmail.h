// The mail sender: one SMTP conversation per message. Creating a TEmail connects and logs in;
// one send method builds the message and hands it to the server; failures never leave the
// sender as exceptions, they are kept on it (LogErro for connect, login and refused recipients,
// Mensagem for the last send failure).
//
// Transport. With TSmtpSecurity::ImplicitTls the TLS handshake follows the TCP connect at once
// (port [Mail] SslPort, 465). With TSmtpSecurity::StartTls the connection opens plain (port
// [Mail] Port, 587) and switches to TLS with STARTTLS whenever the server offers it. TLS is 1.2
// or newer and always verifies the server's certificate chain and its host name. A password
// never goes over a connection without TLS, unless the server is on the loopback interface and
// [Mail] PlainLoginOnLoopback allows it; when it may not go, the sender logs nothing in, records
// an "Authenticate:" line and closes the connection, so nothing is sent. The login is "AUTH
// LOGIN", made when a user name is given and the server lists LOGIN.
//
// Settings (deploy.ini beside the module; each key overridable by APIT8_<SECTION>_<KEY>):
//   [Mail] Port                  port without implicit TLS; 587
//   [Mail] SslPort               port with implicit TLS; 465
//   [Mail] PlainLoginOnLoopback  a password may go without TLS to a loopback server; on
//   [Mail] CAFile                the certificate authorities (PEM) that TLS trusts; else [Http]
//                                CAFile; else the system's
//   [Mail] ConnectTimeout        seconds for the TCP connect and the TLS handshake; else [Http]
//                                ConnectTimeout; else 10
//   [Mail] ReadTimeout           seconds to wait for each server answer and for each write;
//                                else [Http] ReadTimeout; else 30
// Nothing of the account (user, password) is a setting here: the caller brings it.
//
// Message bodies are HTML: the lines of Acorpo, each ended by CR LF. The ISO-8859-1 forms write
// real Latin-1 bytes; a character outside Latin-1 is written as an HTML character reference
// ("&#8364;"), so no text is lost. Header texts outside ASCII are written as UTF-8 encoded words.
// Recipient texts are address lists: entries separated by "," or ";", each a bare address or a
// display name with the address in angle brackets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/peer/Peer.h"

namespace apit8 {

// Where a sender shows a text: a label's caption, a status panel's text, or a memo's first line.
class TTextTarget {
 public:
  virtual ~TTextTarget() = default;
  virtual void show(const std::string& text) = 0;
};

// Where a sender shows the progress of a transfer, in bytes.
class TProgressTarget {
 public:
  virtual ~TProgressTarget() = default;
  virtual void setMax(std::uint64_t maximum) = 0;
  virtual void setPosition(std::uint64_t position) = 0;
};

// Plain targets that keep what they are shown.
class TLabel : public TTextTarget {
 public:
  void show(const std::string& text) override { Caption = text; }
  std::string Caption;
};

class TStatusPanel : public TTextTarget {
 public:
  void show(const std::string& text) override { Text = text; }
  std::string Text;
};

// The newest text first.
class TMemo : public TTextTarget {
 public:
  void show(const std::string& text) override;
  std::vector<std::string> Lines;
};

class TProgressBar : public TProgressTarget {
 public:
  void setMax(std::uint64_t maximum) override { Max = maximum; }
  void setPosition(std::uint64_t position) override { Position = position; }
  std::uint64_t Max = 0;
  std::uint64_t Position = 0;
};

// What the SMTP conversation is doing, as the status target shows it.
enum class TSmtpStatus {
  Resolving,        // "Resolvendo.."
  Connecting,       // "Conectando.."
  Connected,        // "Conectado..."
  Disconnecting,    // "Desconectando.."
  Disconnected,     // "Desconectado!"
  Transferring,     // "Transferindo.."
  TransferReady,    // "Lendo..."
  TransferAborted,  // "Abortado!"
  Text              // a free text, shown as it comes
};
std::string smtpStatusText(TSmtpStatus status, const std::string& freeText);

enum class TSmtpSecurity {
  StartTls,     // port [Mail] Port (587); STARTTLS whenever the server offers it
  ImplicitTls,  // port [Mail] SslPort (465); TLS from the first byte
};

// AisBodyHtml of the list form: the body goes as "text/html" either way.
enum class TBodyKind { Text, Html };
// AusarApelido of the list form: NameAndAddress reads "name;address" (one recipient with that
// display name; entries after the second are ignored); a text without ";" is an address list.
enum class TRecipientText { AddressList, NameAndAddress };
// quebrarLinha of the one-attachment form: no effect.
enum class TLineBreak { Keep, Break };

namespace detail {
class SmtpConnection;
struct Outgoing;
}  // namespace detail

class TEmail {
 public:
  // Connects (up to three attempts, each failure a "Connect:" line in LogErro) and logs in (a
  // refusal is an "Authenticate:" line). Raises only when the sender cannot be built at all. The
  // opening (the attempts and the login together) waits at most [Mail] ConnectTimeout +
  // ReadTimeout, and an attempt that the server left without an answer is not repeated; after it
  // each reply of the server waits at most ReadTimeout. The mail server is a peer (platform/peer): the connection
  // holds a place at it while it lives; without one (all taken, or the server known dead) the
  // sender is not connected and every send fails at once.
  TEmail(const std::string& Ausuario, const std::string& ASenha, const std::string& Ahost, TSmtpSecurity AenableSsl,
         const std::string& AapelidoConta);
  ~TEmail();
  // What a sender to `Ahost` would meet now, without trying it and taking nothing: the failure
  // (the peer's words) while the mail server is known dead or every place at it waits on it;
  // empty while a sender would be let through. For a caller with work of its own to do before it
  // mails, which it need not do for a mail that cannot go out.
  static std::optional<std::string> Indisponivel(const std::string& Ahost, TSmtpSecurity AenableSsl);
  // A sender's time-outs as it reads them: [Mail] ConnectTimeout and ReadTimeout (none: the
  // outgoing calls' own). Its opening waits at most both together, each later reply `resposta`.
  struct Prazos {
    std::chrono::seconds conexao;
    std::chrono::seconds resposta;
  };
  static Prazos PrazosDoEnvio();
  TEmail(const TEmail&) = delete;
  TEmail& operator=(const TEmail&) = delete;

  // ISO-8859-1 "text/html" body; every listed file that exists is attached (names trimmed,
  // missing ones skipped); images go inline with the content id "<" + file name + ">". The From
  // is Aremetente with ApelidoConta as display name. Closes the connection afterwards, sent or
  // not, so a second send on this sender returns false. True when the server took the message.
  bool Enviar(const std::string& Aremetente, const std::string& Adestinatario, const std::string& Aassunto,
              const std::vector<std::string>& Acorpo, const std::vector<std::string>& Aanexo = {},
              TBodyKind AisBodyHtml = TBodyKind::Html, TRecipientText AusarApelido = TRecipientText::AddressList);

  // Aremetente is one address text ("Name <address>" or a bare address). One "text/html" part,
  // and the file Aanexo when it is not empty (a file that cannot be read fails the send). The
  // connection stays open until the sender is destroyed.
  bool Enviar(const std::string& Aremetente, const std::string& Adestinatario, const std::string& Aassunto,
              const std::vector<std::string>& Acorpo, const std::string& Aanexo, TLineBreak quebrarLinha);

  // multipart/alternative: an empty UTF-8 "text/plain" part and a multipart/related part with
  // the UTF-8 "text/html" body and the listed files that exist. Recipients "a;b;..." each once.
  // The connection stays open until the sender is destroyed.
  bool EnviarD6(const std::string& Aremetente, const std::string& Adestinatario, const std::string& Aassunto,
                const std::vector<std::string>& Acorpo, const std::vector<std::string>& Aanexo = {});

  // The last send failure or refused recipient; "" after creation.
  const std::string& Mensagem() const { return fMensagem; }
  void setMensagem(std::string value) { fMensagem = std::move(value); }
  // Connect, login and refused-recipient failures, in order.
  const std::vector<std::string>& LogErro() const { return FLogErro; }
  std::vector<std::string>& LogErro() { return FLogErro; }
  // Ask for a read receipt (to the account's user name); false after creation.
  bool Confirmacao() const { return fConfirmacao; }
  void setConfirmacao(bool value) { fConfirmacao = value; }
  const std::string& ApelidoConta() const { return fApelidoConta; }
  void setApelidoConta(std::string value) { fApelidoConta = std::move(value); }

  // Display targets: null shows nothing. The sender creates a label for Status and Contador
  // and a progress bar for Progresso; targets set by the caller stay the caller's.
  TTextTarget* Status() const { return fStatus; }
  void setStatus(TTextTarget* target) { fStatus = target; }
  TTextTarget* Contador() const { return fContador; }
  void setContador(TTextTarget* target) { fContador = target; }
  TTextTarget* Velocidade() const { return fVelocidade; }
  void setVelocidade(TTextTarget* target) { fVelocidade = target; }
  TTextTarget* Tempo() const { return fTempo; }
  void setTempo(TTextTarget* target) { fTempo = target; }
  TProgressTarget* Progresso() const { return fProgresso; }
  void setProgresso(TProgressTarget* target) { fProgresso = target; }

  // Size in bytes of the message on the wire, set when a transfer begins; 0 after creation.
  std::uint64_t BytesToTransfer() const { return fBytesToTransfer; }

  // Handlers of the SMTP conversation's events.
  void SMTPStatus(TSmtpStatus status, const std::string& text = {});
  void SMTPWorkBegin(std::uint64_t bytesToTransfer);
  void SMTPWork(std::uint64_t bytesSent);
  void SMTPWorkEnd();
  // "%d - %s: %s" of the reply code, the refused address and the reply text, into Mensagem and
  // LogErro.
  void SMTPFailedRecipient(int replyCode, const std::string& address, const std::string& replyText);

 private:
  bool conectar();
  void login();
  bool connected() const;
  void disconnect();
  enum class Depois { Manter, Fechar };
  bool enviarMontada(const std::function<detail::Outgoing()>& montar, Depois depois);

  std::unique_ptr<detail::SmtpConnection> FSMTP;
  std::optional<peer::Place> fPlace;  // at the mail server, while connected
  std::string fUsuario;
  std::string fSenha;
  std::string fHost;
  TSmtpSecurity fSecurity;

  std::chrono::steady_clock::time_point STime{};
  std::uint64_t fBytesToTransfer = 0;
  double fTaxa = 0;  // KB per second of the current transfer

  std::unique_ptr<TLabel> fOwnStatus;
  std::unique_ptr<TLabel> fOwnContador;
  std::unique_ptr<TProgressBar> fOwnProgresso;
  TTextTarget* fStatus = nullptr;
  TTextTarget* fContador = nullptr;
  TProgressTarget* fProgresso = nullptr;
  TTextTarget* fVelocidade = nullptr;
  TTextTarget* fTempo = nullptr;

  std::vector<std::string> FLogErro;
  std::string fMensagem;
  bool fConfirmacao = false;
  std::string fApelidoConta;
};

}  // namespace apit8
