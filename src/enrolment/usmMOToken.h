// The acceptance token of the re-enrolment documents: six digits in the student's
// aluno.matricula_origem, with its issue time and wrong tries in the service's own table
// apit8_tokenaceite of each school database.
//
// A token holds for [ReEnrolment] TokenHours (48) from its issue; after five wrong tries every
// check fails until a new one is issued. `vigente` gives the student's token, issuing a new one
// (drawn from the system's CSPRNG) when there is none or it expired or was tried out; a new token
// is stored by a conditional update (only while the stored value is the one read) and read back,
// so calls at the same time agree on one token. The token never goes to the log.
//
// Guessing is bounded across tokens: in a window of [ReEnrolment] TokenWindowHours (24) from the
// first token sent or wrong try, a student gets at most TokenMaxSent (5) tokens sent and
// TokenMaxWrongTries (10) wrong tries, counted in the service's table apit8_tokenlimite of the
// database, so every host and every call at the same time sees one count. Past a bound, sending
// and checking raise a Refusal (kLimiteDoToken) until the window ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "forms/smMOToken.h"

namespace apit8 {

// The refusal past the bound of tokens sent or of wrong tries.
inline constexpr const char* kLimiteDoToken =
    "Limite de tentativas excedido; tente novamente amanhã ou procure a escola.";

class TokenDeAceite {
 public:
  TokenDeAceite(db::Connection& conexao, forms::smMOToken& form) : conexao_(conexao), form_(form) {}

  // Raises Refusal(kLimiteDoToken) when the student's window has no token to send left (or no
  // wrong try); changes nothing. For a refusal before any work is done.
  void exigirEnvioNoLimite(std::int64_t codigo);
  // The student's token in force (issued now when needed), to be sent: takes one sending of the
  // window, or raises Refusal(kLimiteDoToken) past a bound. Raises for an unknown student.
  std::string paraEnviar(std::int64_t codigo);
  // The student's token in force, issued now when needed. Raises for an unknown student.
  std::string vigente(std::int64_t codigo);
  // Whether `digitado` is the student's token in force: exactly six digits, equal, not expired,
  // not tried out. Every check takes one try of the token and one of the window, and a right one
  // gives both back; past the window's bound of wrong tries it raises Refusal(kLimiteDoToken).
  bool confere(std::int64_t codigo, std::string_view digitado);

 private:
  struct Estado {
    bool existe = false;             // the student exists
    std::optional<long long> token;  // the stored value
    bool emVigor = false;            // six digits, issued and not expired
    long long tentativas = 0;        // the tries taken
  };
  Estado ler(std::int64_t codigo);
  // The window's row made, or begun again when its hours are over.
  void janelaEmVigor(long long codigo);

  db::Connection& conexao_;
  forms::smMOToken& form_;
};

// The contracting party of the re-enrolment year (conf 12 `valor`, trimmed) and the school's name.
struct ContratanteDoAno {
  std::string nome, celular, escola;
  std::optional<std::string> email;  // nullopt when NULL or blank
};
std::optional<ContratanteDoAno> contratanteDoAno(forms::smMOToken& form, std::int64_t codigo);

// What the mail of a signed document needs (QryCorreioDoAno): the party's address (trimmed), the
// school, the party's and the student's names and the copies' addresses (trimmed); all "" when
// the student has no contracting party of the year.
struct CorreioDoAno {
  std::string email, escola, contratante, aluno, copias;
};
CorreioDoAno correioDoAno(forms::smMOToken& form, std::int64_t codigo);

// The code of the first student of that name (the lowest); raises a Refusal when none has it.
std::int64_t alunoPorNome(forms::smMOToken& form, const std::string& nome);

// The text before the first blank of a name (the whole name without one).
std::string primeiraPalavra(std::string_view nome);

}  // namespace apit8
