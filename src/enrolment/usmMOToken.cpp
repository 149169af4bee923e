#include "enrolment/usmMOToken.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/db/Transaction.h"
#include "platform/format/Encoding.h"
#include "shared/Frame.h"
#include "shared/Settings.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {

const settings::Declare kSettings{
    {.section = "ReEnrolment",
     .key = "TokenHours",
     .byDefault = "48",
     .meaning = "hours an acceptance token holds from its issue (a value that is none or not above 0: 48)"},
    {.section = "ReEnrolment",
     .key = "TokenWindowHours",
     .byDefault = "24",
     .meaning = "hours of the window in which a student's acceptance tokens sent and wrong tries are counted, "
                "from the first of them (a value that is none or not above 0: 24)"},
    {.section = "ReEnrolment",
     .key = "TokenMaxSent",
     .byDefault = "5",
     .meaning = "acceptance tokens sent to a student's contracting party in one window (a new one or the same "
                "again); past it VerTexto refuses and sends nothing (none or not above 0: 5)"},
    {.section = "ReEnrolment",
     .key = "TokenMaxWrongTries",
     .byDefault = "10",
     .meaning = "wrong acceptance tokens tried for a student in one window, across tokens; past it VerTexto "
                "and ValidarTexto refuse (none or not above 0: 10)"},
};

constexpr long long kMenor = 100000, kMaior = 999999;
constexpr int kTentativas = 5;

// A setting of [ReEnrolment] above 0, else its default.
long long positivo(const char* chave, long long padrao) {
  return DeploySettings::instance().readPositive("ReEnrolment", chave, padrao);
}

long long segundosDeVigencia() { return positivo("TokenHours", 48) * 3600; }

// A number from 100000 to 999999, uniform, from the system's CSPRNG.
long long sortearToken() {
  constexpr std::uint32_t faixa = kMaior - kMenor + 1;
  constexpr std::uint32_t limite = UINT32_MAX - UINT32_MAX % faixa;
  for (;;) {
    unsigned char bytes[4];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("Sem números aleatórios para o token");
    std::uint32_t n;
    std::memcpy(&n, bytes, sizeof n);
    if (n < limite) return kMenor + n % faixa;
  }
}

struct Limites {
  long long segundos, enviados, erros;
};

Limites limites() {
  return {.segundos = positivo("TokenWindowHours", 24) * 3600,
          .enviados = positivo("TokenMaxSent", 5),
          .erros = positivo("TokenMaxWrongTries", 10)};
}

bool seisDigitos(std::string_view texto) {
  if (texto.size() != 6) return false;
  for (char c : texto)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

TokenDeAceite::Estado TokenDeAceite::ler(std::int64_t codigo) {
  db::Query& q = form_.QryToken;
  q.open({{"codigo", static_cast<long long>(codigo)}});
  Estado e;
  if (!q.eof()) {
    e.existe = true;
    const db::Field& token = q.fieldByName("TOKEN");
    const db::Field& idade = q.fieldByName("IDADE");
    const db::Field& tentativas = q.fieldByName("TENTATIVAS");
    if (!token.isNull()) e.token = token.asLargeInt();
    // A token stamped ahead of the database's clock (a clock stepped back) was just issued.
    e.emVigor = e.token && *e.token >= kMenor && *e.token <= kMaior && !idade.isNull() &&
                std::max<long long>(idade.asLargeInt(), 0) < segundosDeVigencia();
    e.tentativas = tentativas.isNull() ? kTentativas : tentativas.asLargeInt();
  }
  q.close();
  return e;
}

// The counts' writes run each in a transaction of their own: one that meets a call writing the
// same row runs again in the database layer, after that call committed.
void TokenDeAceite::janelaEmVigor(long long codigo) {
  try {
    form_.QryAbreLimite.execSQL({{"codigo", codigo}});
  } catch (const db::EDatabaseError& e) {
    if (!db::isDuplicateKey(e)) throw;  // another call opened the student's window first
  }
  form_.QryRenovaLimite.execSQL({{"codigo", codigo}, {"segundos", limites().segundos}});
}

void TokenDeAceite::exigirEnvioNoLimite(std::int64_t codigo) {
  const Limites l = limites();
  db::Query& q = form_.QryLimite;
  q.open({{"codigo", static_cast<long long>(codigo)}});
  const bool acabou =
      !q.eof() && q.fieldByName("IDADE").asLargeInt() < l.segundos &&
      (q.fieldByName("ENVIADOS").asLargeInt() >= l.enviados || q.fieldByName("ERROS").asLargeInt() >= l.erros);
  q.close();
  if (acabou) throw Refusal(kLimiteDoToken);
}

std::string TokenDeAceite::paraEnviar(std::int64_t codigo) {
  const long long aluno = codigo;
  std::string token = vigente(codigo);  // an unknown student raises before anything is counted
  const Limites l = limites();
  janelaEmVigor(aluno);
  db::Query& envio = form_.QryEnvioNoLimite;
  envio.execSQL({{"codigo", aluno}, {"maxEnviados", l.enviados}, {"maxErros", l.erros}});
  if (envio.rowsAffected() != 1) throw Refusal(kLimiteDoToken);
  return token;
}

std::string TokenDeAceite::vigente(std::int64_t codigo) {
  const long long aluno = codigo;
  for (int volta = 0;; ++volta) {
    const Estado e = ler(codigo);
    if (!e.existe) throw Refusal("Aluno " + std::to_string(codigo) + " não encontrado");
    if (e.emVigor && e.tentativas < kTentativas) return std::to_string(*e.token);
    // A new token, only over the value read; another call that stored one first wins, and its
    // token is read back on the next turn.
    const long long novo = sortearToken();
    try {
      db::Transaction t(conexao_);
      db::Query& troca = form_.QryTrocaToken;
      troca.execSQL({{"novo", novo}, {"codigo", aluno}, {"antigo", e.token ? db::Value(*e.token) : db::Value()}});
      if (troca.rowsAffected() == 1) {
        form_.QryEmiteToken.execSQL({{"codigo", aluno}});
        t.commit();
        continue;  // read back
      }
    } catch (const db::EDatabaseError&) {
      if (volta >= 20) throw;  // a conflict with a call storing its own token: read again
    }
    if (volta >= 20) throw std::runtime_error("Não foi possível gravar o token do aluno " + std::to_string(codigo));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

bool TokenDeAceite::confere(std::int64_t codigo, std::string_view digitado) {
  const long long aluno = codigo;
  // The tries are taken first, the window's and then the token's, so checks at the same time
  // cannot pass either limit.
  janelaEmVigor(aluno);
  db::Query& erro = form_.QryErroNoLimite;
  erro.execSQL({{"codigo", aluno}, {"maxErros", limites().erros}});
  if (erro.rowsAffected() != 1) throw Refusal(kLimiteDoToken);
  db::Query& tentativa = form_.QryTentativa;
  tentativa.execSQL({{"codigo", aluno}});
  if (tentativa.rowsAffected() != 1) {  // no token issued, or tried out: nothing was guessed
    form_.QryDevolveErro.execSQL({{"codigo", aluno}});
    return false;
  }
  const Estado e = ler(codigo);  // its tries count this one, within the limit
  const bool certo = e.emVigor && seisDigitos(digitado) && std::to_string(*e.token) == digitado;
  if (certo) {
    form_.QryDevolveTentativa.execSQL({{"codigo", aluno}});
    form_.QryDevolveErro.execSQL({{"codigo", aluno}});
  }
  return certo;
}

CorreioDoAno correioDoAno(forms::smMOToken& form, std::int64_t codigo) {
  db::Query& q = form.QryCorreioDoAno;
  q.open({{"codigo", static_cast<long long>(codigo)}});
  CorreioDoAno c;
  if (!q.eof())
    c = {.email = format::Trim(frame::campo(q, "EMAIL")),
         .escola = frame::campo(q, "ESCOLA"),
         .contratante = frame::campo(q, "CONTRATANTE"),
         .aluno = frame::campo(q, "ALUNO"),
         .copias = format::Trim(frame::campo(q, "EMAILCC"))};
  q.close();
  return c;
}

std::optional<ContratanteDoAno> contratanteDoAno(forms::smMOToken& form, std::int64_t codigo) {
  db::Query& q = form.QryContratanteDoAno;
  q.open({{"codigo", static_cast<long long>(codigo)}});
  std::optional<ContratanteDoAno> c;
  if (!q.eof()) {
    c.emplace();
    c->nome = frame::campo(q, "DESCRICAO");
    c->celular = format::Trim(frame::campo(q, "CELULAR1"));
    c->escola = frame::campo(q, "ESCOLA");
    const std::string email = format::Trim(frame::campo(q, "EMAIL"));
    if (!email.empty()) c->email = email;
  }
  q.close();
  return c;
}

std::int64_t alunoPorNome(forms::smMOToken& form, const std::string& nome) {
  db::Query& q = form.QryAlunoPorNome;
  q.open({{"descricao", nome}});
  if (q.eof()) {
    q.close();
    throw Refusal("Nenhum aluno com o nome " + nome);
  }
  const std::int64_t codigo = q.field(0).asLargeInt();
  q.close();
  return codigo;
}

std::string primeiraPalavra(std::string_view nome) {
  const std::size_t branco = nome.find(' ');
  return std::string(branco == std::string_view::npos ? nome : nome.substr(0, branco));
}

}  // namespace apit8
