#include "shared/LimiteDeLogin.h"

#include <algorithm>
#include <stdexcept>

#include "platform/db/KeyDigest.h"
#include "platform/db/Query.h"
#include "shared/Frame.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {

using db::ParamType;

const settings::Declare kSettings{
    {.section = "Login",
     .key = "MaxWrongTries",
     .byDefault = "10",
     .meaning = "wrong passwords tried in one window for one login (a student of the portal's LoginT, a user of "
                "TsmProfessor Entrar and TQuelar Login, or a login text that names nobody); past it the login "
                "answers 400 and checks no password, the right one included, until the window ends (none or not "
                "above 0: 10)"},
    {.section = "Login",
     .key = "WindowMinutes",
     .byDefault = "15",
     .meaning = "minutes of the window in which a login's wrong passwords are counted, from the first try; a right "
                "password within the bound ends the window and clears the count (none or not above 0: 15)"},
    {.section = "Login",
     .key = "MaxRecoveryMails",
     .byDefault = "3",
     .meaning = "password recovery mails of TsmProfessor Entrar sent for one user in one window; past it the "
                "recovery answers 400, mails nothing and leaves the stored password as it is (none or not above 0: "
                "3)"},
    {.section = "Login",
     .key = "RecoveryWindowHours",
     .byDefault = "24",
     .meaning = "hours of the window in which a user's recovery mails are counted, from the first of them (none or "
                "not above 0: 24)"},
};

// A setting of [Login] above 0, else its default.
long long positivo(const char* chave, long long padrao) {
  return DeploySettings::instance().readPositive("Login", chave, padrao);
}

// A count and its unit, singular for one ("1 minuto", "15 minutos").
std::string quantos(long long n, const char* singular, const char* plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

}  // namespace

std::string LimiteDeLogin::doAluno(std::int64_t codigo) { return "aluno:" + std::to_string(codigo); }

std::string LimiteDeLogin::doUsuario(std::string_view codigo) { return "usuario:" + std::string(codigo); }

std::string LimiteDeLogin::daRecuperacao(std::string_view codigo) { return "recuperacao:" + std::string(codigo); }

std::string LimiteDeLogin::doTexto(std::string_view login) { return "login:" + db::keyDigest(login); }

bool LimiteDeLogin::tomar(const std::string& chave, const Janela& janela) {
  db::Query abre("QryAbreLimiteDeLogin", &conexao_,
                 "insert into apit8_loginlimite (chave, inicio, vezes)\n"
                 "select cast(:chave as varchar(100)), current_timestamp, 0 from rdb$database\n"
                 "where not exists (select 1 from apit8_loginlimite l where l.chave = :chave)",
                 {{"chave", ParamType::String}});
  db::Query renova(
      "QryRenovaLimiteDeLogin", &conexao_,
      "update apit8_loginlimite set\n"
      "  vezes = iif(vezes = 0 or datediff(second from inicio to current_timestamp) >= :segundos, 0, vezes),\n"
      "  inicio = current_timestamp\n"
      "where chave = :chave and (vezes = 0 or inicio > current_timestamp\n"
      "  or datediff(second from inicio to current_timestamp) >= :segundos)",
      {{"chave", ParamType::String}, {"segundos", ParamType::BigInt}});
  db::Query toma("QryTomaLimiteDeLogin", &conexao_,
                 "update apit8_loginlimite set vezes = vezes + 1 where chave = :chave and vezes < :maximo",
                 {{"chave", ParamType::String}, {"maximo", ParamType::BigInt}});
  db::Query existe("QryLimiteDeLogin", &conexao_, "select 1 from apit8_loginlimite where chave = :chave",
                   {{"chave", ParamType::String}});
  // A row deleted meanwhile as ended (see limparTerminadas) is made again.
  for (int volta = 0;; ++volta) {
    try {
      abre.execSQL({{"chave", chave}});
      if (abre.rowsAffected() == 1) limparTerminadas();
    } catch (const db::EDatabaseError& e) {
      if (!db::isDuplicateKey(e)) throw;  // another call made the row first
    }
    renova.execSQL({{"chave", chave}, {"segundos", janela.segundos}});
    toma.execSQL({{"chave", chave}, {"maximo", janela.maximo}});
    if (toma.rowsAffected() == 1) return true;
    existe.open({{"chave", chave}});
    const bool cheia = !existe.eof();
    existe.close();
    if (cheia || volta >= 2) return false;
  }
}

// The login windows (not the recovery ones) that ended: their rows are of no use, and texts that
// name nobody would otherwise pile up.
void LimiteDeLogin::limparTerminadas() {
  db::Query limpa("QryLimpaLimiteDeLogin", &conexao_,
                  "delete from apit8_loginlimite\n"
                  "where inicio < dateadd(:menos second to current_timestamp)\n"
                  "  and chave not starting with 'recuperacao:'",
                  {{"menos", ParamType::BigInt}});
  try {
    limpa.execSQL({{"menos", -positivo("WindowMinutes", 15) * 60}});
  } catch (const db::EDatabaseError& e) {
    if (!db::isLockConflict(e)) throw;  // another call is deleting the same rows
  }
}

long long LimiteDeLogin::minutosRestantes(const std::string& chave, const Janela& janela) {
  db::Query idade(
      "QryIdadeLimiteDeLogin", &conexao_,
      "select datediff(second from inicio to current_timestamp) from apit8_loginlimite where chave = :chave",
      {{"chave", ParamType::String}});
  idade.open({{"chave", chave}});
  const long long passados = idade.eof() || idade.field(0).isNull() ? 0 : idade.field(0).asLargeInt();
  idade.close();
  // A start ahead of the clock (stepped back since) is a window that just began.
  const long long restantes =
      std::clamp<long long>(janela.segundos - std::max<long long>(passados, 0), 1, janela.segundos);
  return (restantes + 59) / 60;
}

std::string LimiteDeLogin::escola() {
  try {
    db::Query q("QryEscolaDoLimite", &conexao_, "select first 1 codigo from config order by codigo");
    q.open();
    const std::string codigo = q.eof() ? std::string("?") : q.field(0).asString();
    q.close();
    return codigo;
  } catch (const db::EDatabaseError&) {
    return "?";  // the refusal goes out all the same; the error hook has the cause
  }
}

void LimiteDeLogin::tentativa(const QuemTenta& quem) {
  const Janela janela{.segundos = positivo("WindowMinutes", 15) * 60, .maximo = positivo("MaxWrongTries", 10)};
  if (tomar(quem.chave, janela)) return;
  const long long minutos = minutosRestantes(quem.chave, janela);
  TLog::Log().Add(
      quem.operacao + ": limite de tentativas de login excedido (login " + quem.login + ", escola " + escola() + ")",
      true);
  throw Refusal("Muitas tentativas de login; tente novamente em " + quantos(minutos, "minuto", "minutos") + ".");
}

void LimiteDeLogin::acerto(const QuemTenta& quem) {
  db::Query zera("QryZeraLimiteDeLogin", &conexao_,
                 "update apit8_loginlimite set vezes = 0 where chave = :chave and vezes > 0",
                 {{"chave", ParamType::String}});
  zera.execSQL({{"chave", quem.chave}});
}

void LimiteDeLogin::envioDeRecuperacao(const QuemTenta& quem) {
  const Janela janela{.segundos = positivo("RecoveryWindowHours", 24) * 3600,
                      .maximo = positivo("MaxRecoveryMails", 3)};
  if (tomar(quem.chave, janela)) return;
  const long long horas = (minutosRestantes(quem.chave, janela) + 59) / 60;
  TLog::Log().Add(quem.operacao + ": limite de e-mails de recuperação de senha excedido (login " + quem.login +
                      ", escola " + escola() + ")",
                  true);
  throw Refusal("Muitos pedidos de recuperação de senha; tente novamente em " + quantos(horas, "hora", "horas") + ".");
}

void LimiteDeLogin::envioDevolvido(const QuemTenta& quem) {
  db::Query devolve("QryDevolveLimiteDeLogin", &conexao_,
                    "update apit8_loginlimite set vezes = vezes - 1 where chave = :chave and vezes > 0",
                    {{"chave", ParamType::String}});
  devolve.execSQL({{"chave", quem.chave}});
}

}  // namespace apit8
