#include "modules/uNurnetLogin.h"

#include "platform/format/Encoding.h"
#include "shared/LimiteDeLogin.h"
#include "shared/uJson.h"

namespace apit8 {

void TnurnetLogin::registrar(rest::ServerClass& c) {
  using T = TnurnetLogin;
  c.method("updateLoginT", &T::updateLoginT, {"Data"}, Road::Message400);
  // A body that is not an object is the REST layer's; what fails after it is answered 400.
  c.method("updateBloq", &T::updateBloq, {"Data"}, Road::Message400.checkedFirst());
}

Answer TnurnetLogin::updateLoginT(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  const std::int64_t escola = inteiro("Escola", chaveDoCorpo(corpo, "Escola"));
  const std::int64_t codigo = inteiro("Codigo", chaveDoCorpo(corpo, "Codigo"));
  // A blank password matches none (a student without one cannot log in with nothing).
  const std::optional<std::string> senha =
      frame::textoOuNulo(format::CodePointSubstr(chaveDoCorpo(corpo, "SenhaNet"), 0, 5));

  // The student's tries are bounded whether the code names a student or not.
  LimiteDeLogin limite(Conexao);
  const QuemTenta quem{.chave = LimiteDeLogin::doAluno(codigo), .login = std::to_string(codigo), .operacao = "LoginT"};
  limite.tentativa(quem);

  db::Query& q = form.QryLoginTec;
  q.close();
  q.open({{"codEscola", static_cast<long long>(escola)},
          {"pmatricula", static_cast<long long>(codigo)},
          {"pSenhaNet", senha}});
  if (q.eof()) throw Refusal("Login inexistente!");
  std::string linhas = TJson::Json().JsonToString(q);
  q.close();
  limite.acerto(quem);
  return Answer::direct(200, std::move(linhas));
}

Answer TnurnetLogin::updateBloq(json::Value Data) {
  const json::Value& corpo = corpoObjeto(Data);
  guard();
  json::Value resposta = json::Value::object();
  resposta.add("bloqueado", bloqueado(chaveDoCorpo(corpo, "Codigo")));
  return Answer::direct(200, json::writePlain(resposta));
}

}  // namespace apit8
