// The conventions of the teachers' app module that every feature uses: request bodies read as
// named keys, as a posted array walked record by record or by the first record, the batch reply,
// the 400 road and nested JSON texts (in process), and the REST layer's answers (through HTTP).
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "ProfessorTestSupport.h"
#include "apps/usmProfessor.h"
#include "platform/json/Json.h"
#include "platform/rest/CallContext.h"

using namespace apit8;
using namespace apit8::testing;
using namespace apit8::testing::professor;

namespace {

// The frame's helpers, opened for the tests.
struct Frame : TsmProfessor {
  using TsmProfessor::chave;
  using TsmProfessor::chaveOpcional;
  using TsmProfessor::corpoObjeto;
  using TsmProfessor::errorMsg;
  using TsmProfessor::LinhaDeLog;
  using TsmProfessor::percorrerRegistros;
  using TsmProfessor::primeiroRegistro;
  using TsmProfessor::responder400;
  using TsmProfessor::responderEmLote;
  using TsmProfessor::RespostaLote;
  using TsmProfessor::textoJson;
};

class FrameTest : public ::testing::Test {
 protected:
  rest::CallContext call;
  rest::CallScope scope{call};
  Frame frame;
  const rest::ResponseMetadata& md = call.metadata;
};

std::vector<std::string> nomesPercorridos(const std::string& body) {
  std::vector<std::string> nomes;
  Frame::percorrerRegistros(json::parse(body),
                            [&](const json::Value& r) { nomes.push_back(Frame::chave(r, "nome")); });
  return nomes;
}

}  // namespace

TEST_F(FrameTest, NamedKeysAreExactFirstWinsAndReadAsTheirText) {
  const json::Value body = json::parse(R"({"usuario":12,"nota":7.50,"nome":"Ana","nome":"Bia","x":null,"IDALUNO":"1"})");
  struct Case {
    const char* key;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"usuario", "12"}, {"nota", "7.50"}, {"nome", "Ana"}, {"x", ""}, {"idAluno", std::nullopt},
      {"IDALUNO", "1"},  {"Usuario", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Frame::chaveOpcional(body, c.key), c.text) << c.key;
    if (c.text) EXPECT_EQ(Frame::chave(body, c.key), *c.text);
    else EXPECT_THROW(Frame::chave(body, c.key), std::invalid_argument) << c.key;
  }
  EXPECT_THROW(Frame::corpoObjeto(json::parse(R"([{"usuario":"1"}])")), std::invalid_argument);
}

TEST_F(FrameTest, ThePostedArrayIsWalkedInOrderAndAccentsSurviveTheCopy) {
  EXPECT_EQ(nomesPercorridos(R"([{"nome":"JOÃO"},{"nome":"CONCEIÇÃO"},{"nome":"a\/b \u00e7"}])"),
            (std::vector<std::string>{"JOÃO", "CONCEIÇÃO", "a/b ç"}));
  EXPECT_TRUE(nomesPercorridos("[]").empty());
}

TEST_F(FrameTest, AnElementThatIsNoObjectStopsTheWalkThere) {
  std::vector<std::string> nomes;
  EXPECT_THROW(Frame::percorrerRegistros(json::parse(R"([{"nome":"A"},{"nome":"B"},3,{"nome":"C"}])"),
                                         [&](const json::Value& r) { nomes.push_back(Frame::chave(r, "nome")); }),
               std::invalid_argument);
  EXPECT_EQ(nomes, (std::vector<std::string>{"A", "B"}));
  EXPECT_THROW(nomesPercorridos(R"({"nome":"A"})"), std::invalid_argument);  // not an array
}

TEST_F(FrameTest, OnlyTheFirstRecordIsRead) {
  EXPECT_EQ(Frame::chave(Frame::primeiroRegistro(json::parse(R"([{"nome":"Ç1"},{"nome":"2"}])")), "nome"), "Ç1");
  EXPECT_THROW(Frame::primeiroRegistro(json::parse("[]")), std::invalid_argument);
  EXPECT_THROW(Frame::primeiroRegistro(json::parse("[1]")), std::invalid_argument);
  EXPECT_THROW(Frame::primeiroRegistro(json::parse(R"({"nome":"A"})")), std::invalid_argument);
}

TEST_F(FrameTest, BatchReplyAfterSuccessAndAfterAnEarlyFailure) {
  frame.responderEmLote(Frame::LinhaDeLog::Nenhuma, [](Frame::RespostaLote& r) {
    r.totalCount = 2;
    r.data = json::parse(R"([{"id":"1"},{"id":"2"}])");
  });
  EXPECT_EQ(md.ResponseCode, 200);
  EXPECT_EQ(md.ResponseContent, R"({"totalCount":2,"data":[{"id":"1"},{"id":"2"}],"errorMessage":""})");

  Frame other;
  other.responderEmLote(Frame::LinhaDeLog::Nenhuma, [](Frame::RespostaLote&) {
    throw std::runtime_error("falhou no primeiro comando");
  });
  EXPECT_EQ(md.ResponseCode, 200);
  EXPECT_EQ(md.ResponseContent, R"({"errorMessage":"falhou no primeiro comando"})");
  EXPECT_EQ(other.errorMsg, "falhou no primeiro comando");
}

TEST_F(FrameTest, BatchReplyKeepsWhatWasSetBeforeTheFailure) {
  frame.responderEmLote(Frame::LinhaDeLog::Nenhuma, [](Frame::RespostaLote& r) {
    r.totalCount = 1;
    r.data = json::Value();  // null, as a few operations answer
    throw std::runtime_error("ç");
  });
  EXPECT_EQ(md.ResponseContent, R"({"totalCount":1,"data":null,"errorMessage":"\u00E7"})");
}

TEST_F(FrameTest, OwnFailuresAreAnswered400WithThePlainMessage) {
  const std::string r = frame.responder400(Frame::LinhaDeLog::Nenhuma, []() -> std::string {
    throw std::runtime_error("linha um\r\nlinha dois ã");
  });
  EXPECT_EQ(r, "");
  EXPECT_EQ(md.ResponseCode, 400);
  EXPECT_EQ(md.ResponseContent, R"({"message":"linha um\\r\\nlinha dois ã"})");
}

TEST_F(FrameTest, ANestedListParsesBackToTheSameArray) {
  const json::Value inner = json::parse(R"([{"Id":"1","Descricao":"CIÊNCIAS \/ ARTES"}])");
  json::Value outer = json::Value::object();
  outer.add("Disciplina", Frame::textoJson(inner));
  const std::string text = json::writeEscaped(outer);
  EXPECT_EQ(text, R"({"Disciplina":"[{\"Id\":\"1\",\"Descricao\":\"CI\\u00CANCIAS \\\/ ARTES\"}]"})");
  const json::Value back = json::parse(json::parse(text).find("Disciplina")->stringValue());
  EXPECT_EQ(json::writePlain(back), json::writePlain(inner));
}

// Through HTTP: what the REST layer answers for the frame's failures of road 4.
TEST(FrameHttp, RestLayerFailuresOfParametersAndBodies) {
  EscolaDeTeste escola;
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"integer segment of letters", "GET", "getTurmas2021/abc", ""},
      {"key in another letter case", "POST", "Alunos", R"({"USUARIO":"20"})"},
      {"array where an object is read", "POST", "Alunos", R"([{"usuario":"20"}])"},
  };
  for (const Case& c : cases) {
    HttpResult r = c.method == "GET" ? escola.get(c.path) : escola.post(c.path, c.body);
    EXPECT_EQ(r.status, 500) << c.what << ": " << r.body;
    EXPECT_EQ(r.body.rfind(R"({"error":")", 0), 0u) << c.what << ": " << r.body;
  }
}

TEST(FrameHttp, TheJavaScriptProxyListsTheOperations) {
  EscolaDeTeste escola;
  HttpResult r = escola.host().request("GET", "/serverfunctions.js");
  ASSERT_EQ(r.status, 200);
  for (const char* op : {"Entrar", "trocarSenha", "configuracoes2021", "codEscola", "updateTabelasAuxiliares",
                         "updateTeste", "getTurmas", "getTurmas2021", "getCursoDisciplina",
                         "updateCursoDisciplina", "getAulas", "updateAulas", "getAlunoTurma", "getAluno",
                         "updateUsuarioCurso", "updateUsuarioTurma", "updateUsuarioDisciplina", "updateAlunos"})
    EXPECT_NE(r.body.find(op), std::string::npos) << op;
  EXPECT_NE(r.body.find("TsmProfessor"), std::string::npos);
}
