// A server class that only the test module serves: it exercises the REST layer's roads.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/rest/CallContext.h"
#include "platform/rest/ServerClass.h"
#include "platform/db/Query.h"
#include "platform/extension/ModulePath.h"
#include "shared/uConexao.h"
#include "shared/uDados.h"
#include "shared/uJson.h"

namespace apit8 {

class TTeste : public rest::ServerModule {
 public:
  TTeste() {
    Conexao.setBeforeConnect([](db::Connection& c) { useSchoolDatabase(c); });
    ConexaoSemPool.setBeforeConnect([](db::Connection& c) { useSchoolDatabase(c); });
    ConexaoSemPool.setPooling(db::Pooling::Unpooled);
  }
  db::Connection Conexao{"Conexao", firebirdParams()};
  db::Connection ConexaoSemPool{"ConexaoSemPool", firebirdParams()};

  // One indexed row through the shared query runner, on a pooled or a fresh connection.
  std::string aluno(std::string codigo) { return alunoEm(Conexao, codigo); }
  std::string alunoSemPool(std::string codigo) { return alunoEm(ConexaoSemPool, codigo); }
  std::string alunoEm(db::Connection& c, const std::string& codigo) {
    db::Query q("qryAluno", &c, "select codigo, descricao from aluno where codigo = :codigo",
                {{"codigo", db::ParamType::Integer}});
    return TJson::Json().dataSetToString(q, {"codigo"}, {codigo});
  }

  std::string eco(std::string a, std::string b) { return a + "|" + b; }
  long long soma(int a, long long b) { return a + b; }
  std::string updateCorpo(json::Value corpo) { return json::writePlain(corpo); }
  std::string updateDoisCampos(std::string id, json::Value corpo) { return id + ":" + json::writePlain(corpo); }
  std::string acceptCoisa(std::string x) { return "accept " + x; }
  std::string cancelCoisa(std::string x) { return "cancel " + x; }
  std::string semPrefixo() { return "sem prefixo"; }
  void nada() {}

  std::string umBranco() {
    rest::invocationMetadata().ResponseContent = " ";
    return {};
  }
  std::string naoEncontrado() { return TJson::Json().NotFound(); }
  std::string falha() { throw std::runtime_error("falhou aqui"); }
  std::string falhaComStatus() {
    rest::invocationMetadata().ResponseCode = 409;
    throw std::runtime_error("conflito");
  }
  std::string falhaComConteudo() {
    rest::invocationMetadata().ResponseContent = R"({"parcial":true})";
    throw std::runtime_error("depois do conteudo");
  }
  std::string semConteudo() {
    rest::invocationMetadata().ResponseCode = 204;
    rest::invocationMetadata().ResponseContent = "No Content";
    return {};
  }
  std::string pedidoRuim() { return TJson::Json().badRequest("Linha 1\r\nLinha 2: ação \"x\"/y"); }
  std::string motivo(std::string texto) {
    auto& md = rest::invocationMetadata();
    md.ResponseCode = 400;
    md.ResponseMessage = texto;
    md.ResponseContent = "{}";
    return {};
  }
  std::string tipo() {
    auto& md = rest::invocationMetadata();
    md.ResponseContentType = "text/plain; charset=utf-8";
    md.ResponseContent = "texto puro";
    return {};
  }
  rest::Stream arquivo() { return rest::Stream{std::string("PDF\0bytes", 9), "application/pdf"}; }
  std::string okRequest() { return TJson::Json().OkRequest(nullptr); }
  std::string resultado() { return TJson::Json().jsonToResult({"a", "b"}, {"1", "ç"}); }

  // Writes its tag into the call's metadata, waits, and answers what the metadata holds then.
  std::string marca(std::string tag, int ms) {
    auto& md = rest::invocationMetadata();
    md.ResponseCode = 200;
    md.ResponseContent = tag;
    TDados::Dados().setTemp(tag);
    TJson::Json().setErro(tag);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    md.ResponseContent = md.ResponseContent + "|" + TJson::Json().Erro() + "|" +
                         TDados::Dados().Temp();
    return {};
  }
  std::string dados() { return TDados::Dados().DataBase(); }

  // Holds its worker until the file "<gate>.open" is in the module's folder (two minutes at
  // most); on entering it leaves "<gate>.<tag>.in" there, so that a test sees which calls are
  // held. Answers the tag.
  std::string segura(std::string gate, std::string tag) {
    auto plain = [](const std::string& s) {
      return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); });
    };
    if (!plain(gate) || !plain(tag)) throw std::runtime_error("a gate and a tag are letters and digits");
    const std::filesystem::path folder = ext::moduleFolder();
    std::ofstream(folder / (gate + "." + tag + ".in")).close();
    const auto open = folder / (gate + ".open");
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::error_code ec;
    while (!std::filesystem::exists(open, ec) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return tag;
  }

  // Counts its calls, for tests that show a request never reached the module.
  static std::atomic<long long> chamadas;
  long long updateConta(json::Value) { return ++chamadas; }
  long long contagem() { return chamadas; }

  // The database layer's figures of this process: the statements run and, of those, the
  // catalogue reads, as {"executions": n, "catalogReads": n}. Runs no statement itself.
  std::string estatisticasDoBanco() {
    const db::PoolStatistics s = db::poolStatistics();
    auto& md = rest::invocationMetadata();
    md.ResponseContent =
        "{\"executions\":" + std::to_string(s.executions) + ",\"catalogReads\":" + std::to_string(s.catalogReads) + "}";
    return {};
  }
};

std::atomic<long long> TTeste::chamadas{0};

void registerMOTestClasses(rest::Registry& registry);
void registerNurnetTestClasses(rest::Registry& registry);
void registerIsCoolTestClasses(rest::Registry& registry);

void registerTestClasses(rest::Registry& registry) {
  registerMOTestClasses(registry);
  registerNurnetTestClasses(registry);
  registerIsCoolTestClasses(registry);
  rest::ServerClass c("TTeste");
  c.method("eco", &TTeste::eco, {"a", "b"})
      .method("soma", &TTeste::soma, {"a", "b"})
      .method("updateCorpo", &TTeste::updateCorpo, {"corpo"})
      .method("updateDoisCampos", &TTeste::updateDoisCampos, {"id", "corpo"})
      .method("acceptCoisa", &TTeste::acceptCoisa, {"x"})
      .method("cancelCoisa", &TTeste::cancelCoisa, {"x"})
      .method("updateSemPrefixo", &TTeste::semPrefixo)
      .method("nada", &TTeste::nada)
      .method("umBranco", &TTeste::umBranco)
      .method("naoEncontrado", &TTeste::naoEncontrado)
      .method("falha", &TTeste::falha)
      .method("falhaComStatus", &TTeste::falhaComStatus)
      .method("falhaComConteudo", &TTeste::falhaComConteudo)
      .method("semConteudo", &TTeste::semConteudo)
      .method("pedidoRuim", &TTeste::pedidoRuim)
      .method("motivo", &TTeste::motivo, {"texto"})
      .method("tipo", &TTeste::tipo)
      .method("arquivo", &TTeste::arquivo)
      .method("okRequest", &TTeste::okRequest)
      .method("resultado", &TTeste::resultado)
      .method("marca", &TTeste::marca, {"tag", "ms"})
      .method("dados", &TTeste::dados)
      .method("segura", &TTeste::segura, {"gate", "tag"})
      .method("updateConta", &TTeste::updateConta, {"corpo"})
      .method("contagem", &TTeste::contagem)
      .method("estatisticasDoBanco", &TTeste::estatisticasDoBanco)
      .method("aluno", &TTeste::aluno, {"codigo"})
      .method("alunoSemPool", &TTeste::alunoSemPool, {"codigo"});
  registry.add(std::move(c));
}

}  // namespace apit8
