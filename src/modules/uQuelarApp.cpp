#include "modules/uQuelarApp.h"

#include <stdexcept>

#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/LimiteDeLogin.h"
#include "shared/uCrypto.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {

constexpr const char* kLoginInvalido = "Login e(ou) senha invalida!";

// A month's sum; a month without rows (NULL) is 0.
double soma(db::DataSet& ds, std::string_view nome) {
  const db::Field& f = ds.fieldByName(nome);
  return f.isNull() ? 0.0 : f.asFloat();
}

std::string dinheiro(double valor) { return format::FormatFloat(",0.00", valor); }

}  // namespace

void TQuelarApp::registrar(rest::ServerClass& c) {
  using T = TQuelarApp;
  c.method("updateLogin", &T::updateLogin, {"Data"}, Road::Message400);
  c.method("Perfil", &T::Perfil, {"Key"}, Road::Rest500);
  c.method("updatePerfil", &T::updatePerfil, {"Data"}, Road::Message400);
  c.method("Funcionarios", &T::Funcionarios, {}, Road::Rest500);
  c.method("valores", &T::valores, {"_Ano"}, Road::Rest500);
}

Answer TQuelarApp::updateLogin(json::Value Data) {
  std::string login;
  try {
    login = chave(Data, "Login");
    const std::string senha = chave(Data, "Senha");
    const bool porEmail = login.find('@') != std::string::npos;
    db::Query& q = porEmail ? form.qryLoginEmail : form.qryLoginCodigo;
    if (porEmail)
      q.open({{"LOGIN", login}});
    else
      q.open({{"CODIGO", format::StrToInt(login)}});
    // The tries are bounded per user, and per login text for a login that names nobody.
    LimiteDeLogin limite(Conexao);
    const QuemTenta quem{
        .chave = q.eof() ? LimiteDeLogin::doTexto(login) : LimiteDeLogin::doUsuario(frame::campo(q, "USUARIO")),
        .login = login,
        .operacao = "updateLogin"};
    limite.tentativa(quem);
    if (q.eof()) throw Refusal(kLoginInvalido);
    const std::string gravada = format::Trim(TCrypto::Crypto().CriptoDecripto(format::Trim(frame::campo(q, "SENHA"))));
    // A user without a stored password has none to give.
    if (gravada.empty() || format::UpperCase(gravada) != format::Trim(format::UpperCase(senha)))
      throw Refusal(kLoginInvalido);
    limite.acerto(quem);
    json::Value o = json::Value::object();
    o.add("id", frame::campo(q, "ID"));
    return Answer::object(std::move(o));
  } catch (const std::exception& e) {
    // The login and the cause; never a password.
    TLog::Log().Add("updateLogin " + login + ": " + e.what(), true);
    throw;
  }
}

Answer TQuelarApp::Perfil(std::string Key) { return perfil(Key); }

// The profile through the shared writer of one row (upper-cased values, 404 at no row); the
// writer sets the call's answer, so the REST result is the empty text it returns.
Answer TQuelarApp::perfil(const std::string& codigo) {
  form.QryFunc.open({{"codigo", format::StrToInt(codigo)}});
  return Answer::text(TJson::Json().dataSetToJobj(form.QryFunc));
}

Answer TQuelarApp::updatePerfil(json::Value Data) {
  const std::string id = chave(Data, "id");
  const long long codigo = format::StrToInt(id);
  form.QryUpdFunc.execSQL({{"codigo", codigo}, {"email", chave(Data, "email")}, {"celular", chave(Data, "celular")}});
  return perfil(id);
}

Answer TQuelarApp::Funcionarios() {
  form.QryFuncionarios.open();
  return Answer::rows(form.QryFuncionarios);
}

Answer TQuelarApp::valores(std::string _Ano) {
  db::Query& q = form.QryValores;
  q.open({{"Ano", format::StrToInt(_Ano)}});
  json::Value lista = json::Value::array();
  for (q.first(); !q.eof(); q.next()) {
    const double adimplencia = soma(q, "ADIMPLENCIA");
    const double despesa = soma(q, "DESPESA");
    json::Value o = json::Value::object();
    o.add("id", frame::campo(q, "ID"));
    o.add("descricao", frame::campo(q, "DESCRICAO"));
    o.add("adimplencia", dinheiro(adimplencia));
    o.add("inadimplencia", dinheiro(soma(q, "INADIMPLENCIA")));
    o.add("despesa", dinheiro(despesa));
    o.add("saldo", dinheiro(adimplencia - despesa));
    lista.push(std::move(o));
  }
  return Answer::list(std::move(lista));
}

}  // namespace apit8
