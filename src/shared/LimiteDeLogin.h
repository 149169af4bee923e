// The bounds of the logins with a password (the portal's, the teachers' app's and the staff
// app's) and of the teachers' app's password recovery, counted in the service's table
// apit8_loginlimite of the school's database, so every host that serves the school and every
// call at the same moment sees one count.
//
// A login takes one try of its window before its password is checked:
//
//   LimiteDeLogin limite(Conexao);
//   const QuemTenta quem{.chave = LimiteDeLogin::doUsuario(codigo), .login = ALogin, .operacao = "..."};
//   limite.tentativa(quem);          // past the bound: Refusal, and no password is checked
//   ... check the password; a wrong one raises, its try stays counted ...
//   limite.acerto(quem);             // a right one ends the window
//
// In a window of deploy.ini [Login] WindowMinutes (15) that begins with a try, a login gets at
// most MaxWrongTries (10) tries that were not right; past them every try is refused with
// "Muitas tentativas de login; tente novamente em N minutos." until the window ends. A right
// password within the bound clears the count, and the next try begins a new window. A window
// whose start lies ahead of the database's clock (a clock stepped back) begins again at the next
// try, keeping its count, so a refusal never names more than the window's minutes. A user gets
// at most MaxRecoveryMails (3) recovery mails in RecoveryWindowHours (24).
//
// The count's rows are written by statements that each commit by themselves: one that meets a
// call writing the same row runs again in the database layer, after that call committed, and
// sees its count. Every refusal is logged with the login and the school, never a password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/Connection.h"

namespace apit8 {

// Who tries, as the bound counts and logs it.
struct QuemTenta {
  std::string chave;     // the row of the count: doAluno, doUsuario, doTexto or daRecuperacao
  std::string login;     // the login as the request gave it (for the log)
  std::string operacao;  // the operation, the log line's beginning
};

class LimiteDeLogin {
 public:
  explicit LimiteDeLogin(db::Connection& conexao) : conexao_(conexao) {}

  // The keys: a portal student by code; a user of the school product by code; a login text
  // that names nobody (its SHA-256 digest, so any text fits the key); a user's recovery mails.
  static std::string doAluno(std::int64_t codigo);
  static std::string doUsuario(std::string_view codigo);
  static std::string doTexto(std::string_view login);
  static std::string daRecuperacao(std::string_view codigo);

  // Takes one try of the login's window, or raises Refusal (logged) when none is left.
  void tentativa(const QuemTenta& quem);
  // A right password: the window ends, its count cleared.
  void acerto(const QuemTenta& quem);
  // Takes one recovery mail of the user's window, or raises Refusal (logged) when none is left.
  void envioDeRecuperacao(const QuemTenta& quem);
  // A recovery mail that did not go out gives its sending back.
  void envioDevolvido(const QuemTenta& quem);

 private:
  struct Janela {
    long long segundos;  // its length
    long long maximo;    // the tries (or mails) it allows
  };
  // True when a try (or mail) of the window was taken; the window's row made, or begun again
  // when it ended or nothing is counted in it, first.
  bool tomar(const std::string& chave, const Janela& janela);
  // Deletes the rows of login windows (not of recovery windows) that ended.
  void limparTerminadas();
  // The whole minutes (at least 1) until the window of `chave` ends.
  long long minutosRestantes(const std::string& chave, const Janela& janela);
  // The school's code (config), for the log; "?" when it cannot be read.
  std::string escola();

  db::Connection& conexao_;
};

}  // namespace apit8
