// TsmProfessorLogin: login and password recovery, password change, the app's settings, the
// school's code and the auxiliary tables published for the app.
#include "apps/usmProfessorLogin.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/Lib.h"
#include "shared/LimiteDeLogin.h"
#include "shared/uCrypto.h"
#include "shared/uDados.h"
#include "shared/uEmail.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

void TsmProfessorLogin::registrar(rest::ServerClass& c) {
  using T = TsmProfessorLogin;
  c.method("Entrar", &T::Entrar, {"AcodEscola", "ALogin", "ASenha", "ArecuperarSenha"}, Road::Message400);
  c.method("trocarSenha", &T::trocarSenha, {"Ausuario", "ASenhaAtual", "ASenha"}, Road::Message400.checkedFirst());
  c.method("configuracoes2021", &T::configuracoes2021, {}, Road::Rest500);
  // The school's code is the REST layer's integer result (the frame class's codEscola).
  c.method("codEscola", &T::codEscola);
  c.method("updateTabelasAuxiliares", &T::updateTabelasAuxiliares, {"Data"}, Road::Rest500);
  c.method("updateTeste", &T::updateTeste, {"Data"}, Road::Rest500);
}

namespace {

using frame::campo;

const char* const kLoginInvalido = "Login e(ou) senha invalida!";

// The user that a login names: by e-mail when it holds "@", else by user code. A login that is
// neither matches nobody (the query is not even run). The first row counts.
db::Query* usuarioDoLogin(forms::smProfessorLogin& form, const std::string& login) {
  db::Query* q = nullptr;
  if (login.find('@') != std::string::npos) {
    q = &form.qryLoginEmail;
    q->open({{"login", login}});
  } else {
    long long codigo = 0;
    if (!format::TryStrToInt(login, codigo)) return nullptr;
    q = &form.qryLoginCodigo;
    q->open({{"codigo", codigo}});
  }
  if (q->eof()) return nullptr;
  q->first();
  return q;
}

// 8 upper-case letters of the basic Latin alphabet from the system's secure random source.
std::string senhaAleatoria() {
  std::string senha;
  while (senha.size() < 8) {
    unsigned char bytes[16];
    ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    for (ssize_t i = 0; i < got && senha.size() < 8; ++i)
      if (bytes[i] < 26 * 9) senha += static_cast<char>('A' + bytes[i] % 26);  // no bias
  }
  return senha;
}

}  // namespace

Answer TsmProfessorLogin::Entrar(std::string AcodEscola, std::string ALogin, std::string ASenha,
                                 std::string ArecuperarSenha) {
  if (ArecuperarSenha == "S") return entrarRecuperarSenha(ALogin);
  return entrarLogin(AcodEscola, ALogin, ASenha);
}

Answer TsmProfessorLogin::entrarLogin(const std::string& AcodEscola, const std::string& ALogin,
                                      const std::string& ASenha) {
  db::Query* u = usuarioDoLogin(form, ALogin);
  // The tries are bounded per user, and per login text for a login that names nobody.
  LimiteDeLogin limite(Conexao);
  const QuemTenta quem{.chave = u ? LimiteDeLogin::doUsuario(campo(*u, "CODIGO")) : LimiteDeLogin::doTexto(ALogin),
                       .login = ALogin,
                       .operacao = "Entrar"};
  limite.tentativa(quem);
  if (!u) throw std::runtime_error(kLoginInvalido);
  const std::string gravada = TCrypto::Crypto().CriptoDecripto(format::Trim(campo(*u, "SENHA")));
  // A user without a stored password has none to give: such a user goes through the recovery mail.
  if (format::Trim(gravada).empty()) throw std::runtime_error(kLoginInvalido);
  if (format::UpperCase(format::Trim(gravada)) != format::UpperCase(format::Trim(ASenha)))
    throw std::runtime_error(kLoginInvalido);
  limite.acerto(quem);
  const std::string retorno = campo(*u, "CODIGO") + "|" + campo(*u, "NOME") + "|" + ALogin + "|" +
                              campo(*u, "TPCLIENTE") + "|" + campo(*u, "FANTASIA") + "|" + AcodEscola + "|" +
                              campo(*u, "IDFUNCIONARIO");
  return Answer::result({"RETORNO"}, {retorno});
}

Answer TsmProfessorLogin::entrarRecuperarSenha(const std::string& ALogin) {
  db::Query* u = usuarioDoLogin(form, ALogin);
  if (!u) throw std::runtime_error("Login inexistente!");
  const std::string codigo = campo(*u, "CODIGO");
  const std::string nome = campo(*u, "NOME");
  const std::string eMail = campo(*u, "EMAIL");

  const std::string nova = senhaAleatoria();
  // Encoded before the mail goes out, so a password that could not be stored is never sent.
  const std::string gravada = TCrypto::Crypto().CriptoDecripto(nova);

  // The recovery mail goes through the support notice's account. A mail server known dead (or
  // whose places all wait on it) fails the mail at once: answered before the user's recovery window
  // is written, so that the teachers who try again while it is down cost the school's database
  // no writes.
  const ContaDeSuporte conta = contaDeSuporte();
  const bool comCorreio = !conta.host.empty() && !format::Trim(eMail).empty();
  if (comCorreio)
    if (const std::optional<std::string> recusa = TEmail::Indisponivel(conta.host, TSmtpSecurity::StartTls)) {
      TLog::Log().Add("Entrar: a recuperação de senha de " + ALogin + " não foi enviada: " + *recusa, true);
      return Answer::result({"Message"}, {"Falha no envio do e-Mail"});
    }

  // The user's recovery mails are bounded: past the bound nothing is mailed or stored. A mail
  // that does not go out gives its sending back.
  LimiteDeLogin limite(Conexao);
  const QuemTenta quem{.chave = LimiteDeLogin::daRecuperacao(codigo), .login = ALogin, .operacao = "Entrar"};
  limite.envioDeRecuperacao(quem);

  bool enviou = false;
  if (comCorreio) {
    TEmail mail(conta.user, conta.password, conta.host, TSmtpSecurity::StartTls, "NUR");
    enviou = mail.Enviar(conta.from, eMail, "Recuperação de senha", {"Olá " + nome + " sua senha é " + nova});
  }
  if (!enviou) {
    limite.envioDevolvido(quem);
    return Answer::result({"Message"}, {"Falha no envio do e-Mail"});
  }

  form.qryGravarSenha.execSQL({{"senha", gravada}, {"codigo", codigo}});
  return Answer::result({"Message"}, {"Sua senha foi enviada para " + eMail});
}

Answer TsmProfessorLogin::trocarSenha(std::string Ausuario, std::string ASenhaAtual, std::string ASenha) {
  // Before the guarded part: a failure here is the REST layer's.
  db::Query& atual = form.qrySenhaAtual;
  atual.open({{"usuario", Ausuario}});
  const std::string gravada = atual.eof() ? std::string() : campo(atual, "SENHA");
  const std::string senhaAtual = TCrypto::Crypto().CriptoDecripto(gravada);

  // Without a stored password there is nothing the current one could match (the recovery mail
  // sets one).
  if (format::Trim(senhaAtual).empty() || ASenhaAtual != senhaAtual) throw Refusal("A senha atual não confere!");
  guard();
  if (format::Trim(ASenha).empty()) throw std::runtime_error("A nova senha não pode ser vazia!");
  if (ASenha == ASenhaAtual) throw std::runtime_error("A nova senha é igual a atual!");
  if (format::CodePointLength(ASenha) > 8) throw std::runtime_error("A nova senha deve conter no máximo 8 caracteres!");
  const std::string codificada = TCrypto::Crypto().CriptoDecripto(ASenha);
  // A password that would not read back as typed would lock the teacher out.
  if (TCrypto::Crypto().CriptoDecripto(codificada) != ASenha)
    throw std::runtime_error(
        "A nova senha contém caracteres que não podem ser gravados (use letras, números e espaços "
        "apenas entre eles)!");
  db::Query& grava = form.qryGravarSenha;
  grava.execSQL({{"senha", codificada}, {"codigo", Ausuario}});
  // Only employees' passwords are changed here; for anybody else the check above had nothing
  // to compare with.
  if (grava.rowsAffected() < 1) throw std::runtime_error("A senha atual não confere!");
  return Answer::result({"RETORNO"}, {"Senha atualizada com sucesso!"});
}

Answer TsmProfessorLogin::configuracoes2021() {
  const std::string ano = anoLetivo().valor.value_or("");
  form.qryConceitos.open({{"ano", ano}});
  form.qryOcorrenciaTipo.open({});

  json::Value o = json::Value::object();
  o.add("Ano", ano);
  o.add("Conceitos", frame::rows(form.qryConceitos, form.kConceito));
  o.add("Vs", "4");
  o.add("OcorrenciaTipo", frame::rows(form.qryOcorrenciaTipo, form.kOcorrenciaTipo));
  return Answer::object(std::move(o));
}

Answer TsmProfessorLogin::updateTabelasAuxiliares(json::Value Data) {
  const std::string tabela = chave(corpoObjeto(Data), "tabela");

  // Only a table of the catalogue that has the columns internet and descricao; the statement
  // is written from the catalogue's names, never from the request's text.
  db::Query& catalogo = form.qryTabelaAuxiliar;
  catalogo.close();
  if (format::CodePointLength(tabela) <= 63) catalogo.open({{"tabela", tabela}});
  if (!catalogo.active() || catalogo.eof())
    throw std::invalid_argument("Tabela auxiliar não permitida: \"" + tabela +
                                "\" (a tabela deve ter as colunas internet e descricao)");
  catalogo.first();
  const std::string sql = "select * from " + db::quotedIdentifier(campo(catalogo, "TABELA")) + " where " +
                          db::quotedIdentifier(campo(catalogo, "INTERNET")) + " = 'S' order by " +
                          db::quotedIdentifier(campo(catalogo, "DESCRICAO"));

  db::Query& q = form.QryTabelasAuxiliares;
  q.close();
  q.setSQL(sql);
  q.open();  // outside the runner: a failing statement is the REST layer's
  q.close();
  return Answer::rows(q);
}

Answer TsmProfessorLogin::updateTeste(json::Value) {
  formatoBrasil();
  return Answer::ok();
}

}  // namespace apit8
