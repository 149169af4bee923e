// TsmProfessor: login and password recovery, password change, the app's settings, the school's
// code and the auxiliary tables published for the app.
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "apps/usmProfessor.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/Lib.h"
#include "shared/uCrypto.h"
#include "shared/uDados.h"
#include "shared/uEmail.h"
#include "shared/uJson.h"

namespace apit8 {

void TsmProfessor::registerLogin(rest::ServerClass& c) {
  c.method("Entrar", &TsmProfessor::Entrar, {"AcodEscola", "ALogin", "ASenha", "ArecuperarSenha"});
  c.method("trocarSenha", &TsmProfessor::trocarSenha, {"Ausuario", "ASenhaAtual", "ASenha"});
  c.method("configuracoes2021", &TsmProfessor::configuracoes2021);
  c.method("codEscola", &TsmProfessor::codEscola);
  c.method("updateTabelasAuxiliares", &TsmProfessor::updateTabelasAuxiliares, {"Data"});
  c.method("updateTeste", &TsmProfessor::updateTeste, {"Data"});
}

namespace {

const char* const kLoginInvalido = "Login e(ou) senha invalida!";

// The user that a login names: by e-mail when it holds "@", else by user code. A login that is
// neither matches nobody (the query is not even run). The first row counts.
db::Query* usuarioDoLogin(forms::smProfessorLogin& form, const std::string& login) {
  db::Query* q = nullptr;
  if (login.find('@') != std::string::npos) {
    q = &form.qryLoginEmail;
    q->close();
    q->paramByName("login").setString(login);
  } else {
    long long codigo = 0;
    if (!format::TryStrToInt(login, codigo)) return nullptr;
    q = &form.qryLoginCodigo;
    q->close();
    q->paramByName("codigo").setInteger(codigo);
  }
  q->open();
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

// The account of the support notice, which the recovery mail shares.
struct ContaDeEmail {
  std::string host, user, password, from;
};

ContaDeEmail contaDeEmail() {
  auto& s = DeploySettings::instance();
  return {s.read("SupportMail", "Host"), s.read("SupportMail", "User"),
          s.read("SupportMail", "Password"), s.read("SupportMail", "From")};
}

std::string campo(db::DataSet& ds, std::string_view nome) { return ds.fieldByName(nome).asString(); }

}  // namespace

std::string TsmProfessor::Entrar(std::string AcodEscola, std::string ALogin, std::string ASenha,
                                 std::string ArecuperarSenha) {
  return responder400(LinhaDeLog::Nenhuma, [&] {
    if (ArecuperarSenha == "S") return entrarRecuperarSenha(ALogin);
    return entrarLogin(AcodEscola, ALogin, ASenha);
  });
}

std::string TsmProfessor::entrarLogin(const std::string& AcodEscola, const std::string& ALogin,
                                      const std::string& ASenha) {
  db::Query* u = usuarioDoLogin(formLogin, ALogin);
  if (!u) throw std::runtime_error(kLoginInvalido);
  const std::string gravada = TCrypto::Crypto().CriptoDecripto(format::Trim(campo(*u, "SENHA")));
  if (format::UpperCase(format::Trim(gravada)) != format::UpperCase(format::Trim(ASenha)))
    throw std::runtime_error(kLoginInvalido);
  const std::string retorno = campo(*u, "CODIGO") + "|" + campo(*u, "NOME") + "|" + ALogin + "|" +
                              campo(*u, "TPCLIENTE") + "|" + campo(*u, "FANTASIA") + "|" + AcodEscola +
                              "|" + campo(*u, "IDFUNCIONARIO");
  return TJson::Json().jsonToResult({"RETORNO"}, {retorno});
}

std::string TsmProfessor::entrarRecuperarSenha(const std::string& ALogin) {
  db::Query* u = usuarioDoLogin(formLogin, ALogin);
  if (!u) throw std::runtime_error("Login inexistente!");
  const std::string codigo = campo(*u, "CODIGO");
  const std::string nome = campo(*u, "NOME");
  const std::string eMail = campo(*u, "EMAIL");

  const std::string nova = senhaAleatoria();
  // Encoded before the mail goes out, so a password that could not be stored is never sent.
  const std::string gravada = TCrypto::Crypto().CriptoDecripto(nova);

  const ContaDeEmail conta = contaDeEmail();
  bool enviou = false;
  if (!conta.host.empty() && !format::Trim(eMail).empty()) {
    TEmail mail(conta.user, conta.password, conta.host, TSmtpSecurity::StartTls, "NUR");
    enviou = mail.Enviar(conta.from, eMail, "Recuperação de senha",
                         {"Olá " + nome + " sua senha é " + nova});
  }
  if (!enviou) return TJson::Json().jsonToResult({"Message"}, {"Falha no envio do e-Mail"});

  db::Query& grava = formLogin.qryGravarSenha;
  grava.paramByName("senha").setString(gravada);
  grava.paramByName("codigo").setString(codigo);
  grava.execSQL();
  return TJson::Json().jsonToResult({"Message"}, {"Sua senha foi enviada para " + eMail});
}

std::string TsmProfessor::trocarSenha(std::string Ausuario, std::string ASenhaAtual, std::string ASenha) {
  // Outside the guarded part: a failure here is the REST layer's.
  db::Query& atual = formLogin.qrySenhaAtual;
  atual.close();
  atual.paramByName("usuario").setString(Ausuario);
  atual.open();
  const std::string gravada = atual.eof() ? std::string() : campo(atual, "SENHA");
  const std::string senhaAtual = TCrypto::Crypto().CriptoDecripto(gravada);

  if (ASenhaAtual != senhaAtual) return TJson::Json().badRequest("A senha atual não confere!");
  return responder400(LinhaDeLog::Nenhuma, [&] {
    if (ASenha == ASenhaAtual) throw std::runtime_error("A nova senha é igual a atual!");
    if (format::CodePointLength(ASenha) > 8)
      throw std::runtime_error("A nova senha deve conter no máximo 8 caracteres!");
    const std::string codificada = TCrypto::Crypto().CriptoDecripto(ASenha);
    // A password that would not read back as typed would lock the teacher out.
    if (TCrypto::Crypto().CriptoDecripto(codificada) != ASenha)
      throw std::runtime_error(
          "A nova senha contém caracteres que não podem ser gravados (use letras, números e espaços "
          "apenas entre eles)!");
    db::Query& grava = formLogin.qryGravarSenha;
    grava.paramByName("senha").setString(codificada);
    grava.paramByName("codigo").setString(Ausuario);
    grava.execSQL();
    // Only employees' passwords are changed here; for anybody else the check above had nothing
    // to compare with.
    if (grava.rowsAffected() < 1) throw std::runtime_error("A senha atual não confere!");
    return TJson::Json().jsonToResult({"RETORNO"}, {"Senha atualizada com sucesso!"});
  });
}

std::string TsmProfessor::configuracoes2021() {
  const std::string ano = anoLetivo().valor.value_or("");

  json::Value conceitos = json::Value::array();
  db::Query& c = formLogin.qryConceitos;
  c.close();
  c.paramByName("ano").setString(ano);
  c.open();
  for (c.first(); !c.eof(); c.next()) {
    json::Value o = json::Value::object();
    o.add("codigo", campo(c, "CODIGO"));
    conceitos.push(std::move(o));
  }

  json::Value tipos = json::Value::array();
  db::Query& t = formLogin.qryOcorrenciaTipo;
  t.close();
  t.open();
  for (t.first(); !t.eof(); t.next()) {
    json::Value o = json::Value::object();
    o.add("Codigo", campo(t, "CODIGO"));
    o.add("Descricao", campo(t, "DESCRICAO"));
    tipos.push(std::move(o));
  }

  json::Value o = json::Value::object();
  o.add("Ano", ano);
  o.add("Conceitos", std::move(conceitos));
  o.add("Vs", "4");
  o.add("OcorrenciaTipo", std::move(tipos));
  return TJson::Json().Ok(&o);
}

int TsmProfessor::codEscola() {
  qryConfig.close();
  qryConfig.open();
  if (qryConfig.eof()) throw std::runtime_error("A tabela config não tem registro");
  return qryConfig.fieldByName("CODIGO").asInteger();
}

std::string TsmProfessor::codEscolaCurso(std::optional<int> idCurso, std::optional<int> codigo,
                                         const std::string& ano, std::optional<format::TDateTime> dtBase) {
  db::Query& q = formLogin.QryEscola;
  q.close();
  q.paramByName("idcurso").setInteger(idCurso.value_or(-1));
  q.paramByName("codigo").setInteger(codigo.value_or(-1));
  q.paramByName("ano").setString(format::CodePointSubstr(ano, 0, 4));
  q.paramByName("dtbase").setDateTime(dtBase.value_or(format::Now()));
  q.open();
  if (q.eof()) return {};
  return campo(q, "RCODESCOLA");
}

namespace {

// Catalogue names are written as quoted identifiers.
std::string identificador(const std::string& nome) { return db::quotedIdentifier(nome); }

}  // namespace

std::string TsmProfessor::updateTabelasAuxiliares(json::Value Data) {
  const std::string tabela = chave(corpoObjeto(Data), "tabela");

  // Only a table of the catalogue that has the columns internet and descricao; the statement
  // is written from the catalogue's names, never from the request's text.
  db::Query& catalogo = formLogin.qryTabelaAuxiliar;
  catalogo.close();
  if (format::CodePointLength(tabela) <= 63) {
    catalogo.paramByName("tabela").setString(tabela);
    catalogo.open();
  }
  if (!catalogo.active() || catalogo.eof())
    throw std::invalid_argument("Tabela auxiliar não permitida: \"" + tabela +
                                "\" (a tabela deve ter as colunas internet e descricao)");
  catalogo.first();
  const std::string sql = "select * from " + identificador(campo(catalogo, "TABELA")) + " where " +
                          identificador(campo(catalogo, "INTERNET")) + " = 'S' order by " +
                          identificador(campo(catalogo, "DESCRICAO"));

  db::Query& q = formLogin.QryTabelasAuxiliares;
  q.close();
  q.setSQL(sql);
  q.open();  // outside the runner: a failing statement is the REST layer's
  q.close();
  return TJson::Json().dataSetToString(q, {}, {});
}

std::string TsmProfessor::updateTeste(json::Value) {
  formatoBrasil();
  return TJson::Json().Ok(nullptr);
}

}  // namespace apit8
