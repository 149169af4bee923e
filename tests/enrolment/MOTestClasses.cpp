// A server class that only the test module serves: it drives the re-enrolment frame's helpers
// through real calls (the change log inside a transaction that fails, the connections' states).
#include <stdexcept>

#include "enrolment/usmMO.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"

namespace apit8 {

class TTesteMO : public TsmMO {
 public:
  // {"codigo1", "codigo2"}: inside one transaction, a change on the first student, a notice
  // posted for each student, another change on the first student, then a failure.
  Answer updateAvisos(json::Value Data) {
    const json::Value& corpo = corpoObjeto(Data);
    const std::int64_t codigo1 = chaveInteira(corpo, "codigo1"), codigo2 = chaveInteira(corpo, "codigo2");
    db::Query muda("QryMuda", &Conexao, "update aluno set descricao = :descricao where codigo = :codigo");
    db::Transaction t(Conexao);
    muda.execSQL({{"descricao", "ANTES DOS AVISOS"}, {"codigo", codigo1}});
    QryLog().post(codigo1, "primeiro aviso");
    QryLog().post(codigo2, std::nullopt);
    muda.execSQL({{"descricao", "DEPOIS DOS AVISOS"}, {"codigo", codigo1}});
    throw std::runtime_error("falhou depois dos avisos");
  }
  // {"codigo"}: the student's notice as QryLog reads it, then a post over it.
  Answer updateAviso(json::Value Data) {
    const json::Value& corpo = corpoObjeto(Data);
    const std::int64_t codigo = chaveInteira(corpo, "codigo");
    const std::optional<std::string> antes = QryLog().ler(codigo);
    QryLog().post(codigo, texto(corpo, "obs"));
    return Answer::result({"antes"}, {antes ? *antes : "(nenhum)"});
  }
  // Teste, and whether Conexao is connected after it.
  Answer TesteEConexao() {
    Teste();
    return Answer::result({"conectado"}, {Conexao.connected() ? "S" : "N"});
  }
  // A query on Conexao, a failure to open BD002 (answered as the service answers it), the query again.
  Answer ConexaoAposBD002() {
    db::Query q("QryConta", &Conexao, "select count(*) from aluno");
    q.open({});
    const std::string antes = q.field(0).asString();
    std::string bd002 = "aberto";
    try {
      BD002.open();
    } catch (const std::exception& e) {
      bd002 = textoDaFalha(e).resposta;  // as the service answers it
    }
    q.open({});
    return Answer::result({"antes", "bd002", "depois", "conectado"},
                          {antes, bd002, q.field(0).asString(), Conexao.connected() ? "S" : "N"});
  }
  // The school settings as the frame reads them.
  Answer Escola() {
    Configuracao::Config c = conf().config();
    return Answer::result({"codigo", "ic", "chave", "valor", "usuario"},
                          {std::to_string(c.codigo), c.icPrematricula ? std::to_string(*c.icPrematricula) : "NULL",
                           conf().anoRematricula(Configuracao::Coluna::Chave),
                           conf().anoRematricula(Configuracao::Coluna::Valor), conf().usuarioOnline().value_or("NULL")});
  }
};

void registerMOTestClasses(rest::Registry& registry) {
  using T = TTesteMO;
  rest::ServerClass c("TTesteMO");
  c.method("updateAvisos", &T::updateAvisos, {"Data"}, Road::Message400.logged());
  c.method("updateAviso", &T::updateAviso, {"Data"}, Road::Message400);
  c.method("TesteEConexao", &T::TesteEConexao, {}, Road::Rest500);
  c.method("ConexaoAposBD002", &T::ConexaoAposBD002, {}, Road::Rest500);
  c.method("Escola", &T::Escola, {}, Road::Rest500);
  registry.add(std::move(c));
}

}  // namespace apit8
