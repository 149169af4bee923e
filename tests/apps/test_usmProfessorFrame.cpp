// The conventions of the teachers' app module that every feature uses: request bodies read as
// named keys, as a posted array walked record by record or by the first record, the batch reply,
// the roads and nested JSON texts (in process), and each road's answer to a malformed body
// (through HTTP).
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProfessorTestSupport.h"
#include "apps/usmProfessor.h"
#include "apps/usmProfessorTurmas.h"
#include "platform/db/Query.h"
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
  using TsmProfessor::percorrerRegistros;
  using TsmProfessor::primeiroRegistro;
  using TsmProfessor::textoJson;
  using RespostaLote = frame::RespostaLote;
};

// Runs `body` as an operation on the road given, as the REST layer does.
rest::Result naEstrada(const Road& road, Frame& module, const std::function<Answer()>& body) {
  // Most tests drop this result and read the reply from the call's metadata, since the road writes
  // status and body there.
  return answerOnRoad(road, module, body);
}

// Gives each test an open call to answer into. Members are built in the order written, so the
// context exists before the scope that refers to it and outlives it on the way out.
class FrameTest : public ::testing::Test {
 protected:
  rest::CallContext call;
  rest::CallScope scope{call};
  Frame frame;
  // A reference, not a copy: after a second naEstrada in the same test it shows the second reply.
  const rest::ResponseMetadata& md = call.metadata;
};

// Collects one name per record through the callback. A record without "nome" makes chave throw,
// and that exception leaves through the walk to the caller.
std::vector<std::string> nomesPercorridos(const std::string& body) {
  std::vector<std::string> nomes;
  Frame::percorrerRegistros(json::parse(body),
                            [&](const json::Value& r) { nomes.push_back(Frame::chave(r, "nome")); });
  return nomes;
}

}  // namespace

// A number is read as it was written, so 7.50 stays "7.50". A null key counts as present and reads
// as empty text, while a missing key gives nullopt from one reader and an exception from the
// other.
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
  // Both readers go through the same table, so a key that is optional text for one must be a value
  // or an invalid_argument for the other.
  for (const Case& c : cases) {
    EXPECT_EQ(Frame::chaveOpcional(body, c.key), c.text) << c.key;
    if (c.text) EXPECT_EQ(Frame::chave(body, c.key), *c.text);
    else EXPECT_THROW(Frame::chave(body, c.key), std::invalid_argument) << c.key;
  }
  // An array is refused even when its single element would have been a valid object.
  EXPECT_THROW(Frame::corpoObjeto(json::parse(R"([{"usuario":"1"}])")), std::invalid_argument);
}

// The first two names travel as raw UTF-8 and the third as JSON escapes, so both ways of writing
// an accent must end as the same kind of text.
TEST_F(FrameTest, ThePostedArrayIsWalkedInOrderAndAccentsSurviveTheCopy) {
  EXPECT_EQ(nomesPercorridos(R"([{"nome":"JOÃO"},{"nome":"CONCEIÇÃO"},{"nome":"a\/b \u00e7"}])"),
            (std::vector<std::string>{"JOÃO", "CONCEIÇÃO", "a/b ç"}));
  // An empty array is valid input: the callback does not run and nothing is thrown.
  EXPECT_TRUE(nomesPercorridos("[]").empty());
}

TEST_F(FrameTest, AnElementThatIsNoObjectStopsTheWalkThere) {
  // Declared outside the walk so that the names gathered before the exception can still be checked
  // afterwards.
  std::vector<std::string> nomes;
  EXPECT_THROW(Frame::percorrerRegistros(json::parse(R"([{"nome":"A"},{"nome":"B"},3,{"nome":"C"}])"),
                                         [&](const json::Value& r) { nomes.push_back(Frame::chave(r, "nome")); }),
               std::invalid_argument);
  // The walk checks each element as it reaches it, not the array beforehand: A and B have already
  // been handled when 3 is met, and C is not reached. A callback that writes data therefore leaves
  // its earlier records done.
  EXPECT_EQ(nomes, (std::vector<std::string>{"A", "B"}));
  EXPECT_THROW(nomesPercorridos(R"({"nome":"A"})"), std::invalid_argument);  // not an array
}

TEST_F(FrameTest, OnlyTheFirstRecordIsRead) {
  // The parsed array is a temporary that lives until the end of this full expression, so chave
  // must read the record within it.
  EXPECT_EQ(Frame::chave(Frame::primeiroRegistro(json::parse(R"([{"nome":"Ç1"},{"nome":"2"}])")), "nome"), "Ç1");
  // Three ways to have no first record: an empty array, a first element that is no object, and an
  // object in place of the array.
  EXPECT_THROW(Frame::primeiroRegistro(json::parse("[]")), std::invalid_argument);
  EXPECT_THROW(Frame::primeiroRegistro(json::parse("[1]")), std::invalid_argument);
  EXPECT_THROW(Frame::primeiroRegistro(json::parse(R"({"nome":"A"})")), std::invalid_argument);
}

TEST_F(FrameTest, BatchReplyAfterSuccessAndAfterAnEarlyFailure) {
  naEstrada(Road::Batch, frame, [&] {
    frame.lote.totalCount = 2;
    frame.lote.data = json::parse(R"([{"id":"1"},{"id":"2"}])");
    return Answer::batch(std::move(frame.lote));
  });
  EXPECT_EQ(md.ResponseCode, 200);
  // On success errorMessage is still written, as empty text, and the keys keep this order.
  EXPECT_EQ(md.ResponseContent, R"({"totalCount":2,"data":[{"id":"1"},{"id":"2"}],"errorMessage":""})");

  // A new module, because the batch reply of the first one was moved into its answer. The metadata
  // is still that of the same call, so the checks below read the second reply.
  Frame other;
  naEstrada(Road::Batch, other, []() -> Answer { throw std::runtime_error("falhou no primeiro comando"); });
  EXPECT_EQ(md.ResponseCode, 200);
  // Nothing was set before the failure, so totalCount and data are left out of the reply instead
  // of being written as 0 or null.
  EXPECT_EQ(md.ResponseContent, R"({"errorMessage":"falhou no primeiro comando"})");
  EXPECT_EQ(other.lote.errorMessage, "falhou no primeiro comando");
}

TEST_F(FrameTest, BatchReplyKeepsWhatWasSetBeforeTheFailure) {
  naEstrada(Road::Batch, frame, [&]() -> Answer {
    frame.lote.totalCount = 1;
    frame.lote.data = json::Value();  // null, as a few operations answer
    throw std::runtime_error("ç");
  });
  EXPECT_EQ(md.ResponseContent, R"({"totalCount":1,"data":null,"errorMessage":"\u00E7"})");
}

TEST_F(FrameTest, OwnFailuresAreAnswered400WithThePlainMessage) {
  const rest::Result r = naEstrada(Road::Message400, frame, []() -> Answer {
    throw std::runtime_error("linha um\r\nlinha dois ã");
  });
  // The returned text is empty because the reply travels in the metadata.
  EXPECT_EQ(std::get<std::string>(r), "");
  EXPECT_EQ(md.ResponseCode, 400);
  // In this raw string each backslash is doubled, so a client that parses the reply gets the
  // characters backslash, r, backslash, n and no real line break.
  EXPECT_EQ(md.ResponseContent, R"({"message":"linha um\\r\\nlinha dois ã"})");
}

// Where each kind of failure goes on each road, before and after the guarded part begins.
TEST_F(FrameTest, EachRoadAnswersItsFailuresInItsEnvelope) {
  // The flag refusal picks a Refusal over a plain runtime_error, and guarded tells whether guard()
  // is called before the throw.
  struct Case {
    const char* what;
    Road road;
    bool refusal;
    bool guarded;
    int status;  // 0: the failure leaves for the REST layer (500)
    const char* body;
  };
  // A plain road covers the operation from its start. With checkedFirst() the road's own envelope
  // applies only once guard() has been called: before that a fault leaves for the REST layer and a
  // refusal is answered 400. On the batch road a refusal is no different from a fault and gives
  // 200 with errorMessage.
  const Case cases[] = {
      {"fault on the REST road", Road::Rest500, false, false, 0, ""},
      {"refusal on the REST road", Road::Rest500, true, false, 400, R"({"message":"x"})"},
      {"fault on the 400 road", Road::Message400, false, false, 400, R"({"message":"x"})"},
      {"fault on the batch road", Road::Batch, false, false, 200, R"({"errorMessage":"x"})"},
      {"refusal on the batch road", Road::Batch, true, false, 200, R"({"errorMessage":"x"})"},
      {"fault before the guard", Road::Message400.checkedFirst(), false, false, 0, ""},
      {"refusal before the guard", Road::Message400.checkedFirst(), true, false, 400, R"({"message":"x"})"},
      {"fault after the guard", Road::Batch.checkedFirst(), false, true, 200, R"({"errorMessage":"x"})"},
  };
  for (const Case& c : cases) {
    // A context per case, so a code of 0 means that this case wrote no answer and is not left over
    // from the one before.
    rest::CallContext own;
    rest::CallScope s{own};
    Frame m;
    auto body = [&]() -> Answer {
      // Must come before the throw, as it affects only failures raised after it.
      if (c.guarded) m.guard();
      if (c.refusal) throw Refusal("x");
      throw std::runtime_error("x");
    };
    if (c.status == 0) {
      EXPECT_THROW(naEstrada(c.road, m, body), std::runtime_error) << c.what;
      EXPECT_EQ(own.metadata.ResponseCode, 0) << c.what;
      continue;
    }
    naEstrada(c.road, m, body);
    EXPECT_EQ(own.metadata.ResponseCode, c.status) << c.what;
    EXPECT_EQ(own.metadata.ResponseContent, c.body) << c.what;
  }
}

// A road that leaves the engine's text unsaid answers a database error that would carry it in the
// service's words, and leaves every other failure as it was; the log keeps the text.
TEST_F(FrameTest, ARoadThatLeavesTheEngineUnsaidAnswersItsErrorsInTheServicesWords) {
  // The text contains quotes, which JSON escapes, so the replies below are parsed before they are
  // compared.
  const std::string motor = "violation of PRIMARY or UNIQUE KEY constraint \"PK_X\" on table \"X\"";
  struct Case {
    const char* what;
    Road road;
    std::function<void()> falha;
    int status;  // 0: the failure leaves for the REST layer
    std::string answered;
  };
  // The same number 335544665 gives the general sentence as an EDatabaseEngineError but the "em
  // uso" one as an ETurnTaken, so the type counts as well as the code. On the REST road the
  // failure still leaves as an exception, with its text already replaced.
  const Case cases[] = {
      {"engine error on the 400 road", Road::Message400.logged().engineUnsaid(),
       [&] { throw db::EDatabaseEngineError(motor, db::ErrorScope::Statement, 335544665); }, 400,
       "Erro no banco de dados da escola."},
      {"lock conflict on the 400 road", Road::Message400.engineUnsaid(),
       [&] { throw db::EDatabaseEngineError(motor, db::ErrorScope::Statement, 335544336); }, 400,
       "O registro está em uso; tente novamente."},
      {"turn taken on the 400 road", Road::Message400.engineUnsaid(), [&] { throw db::ETurnTaken(motor, 335544665); },
       400, "O registro está em uso; tente novamente."},
      {"own failure on the 400 road", Road::Message400.engineUnsaid(), [] { throw std::runtime_error("x"); }, 400, "x"},
      {"engine error on the REST road", Road::Rest500.engineUnsaid(),
       [&] { throw db::EDatabaseEngineError(motor, db::ErrorScope::Statement, 335544665); }, 0,
       "Erro no banco de dados da escola."},
      {"engine error on a road that says it", Road::Message400,
       [&] { throw db::EDatabaseEngineError(motor, db::ErrorScope::Statement, 335544665); }, 400, motor},
  };
  for (const Case& c : cases) {
    rest::CallContext own;
    rest::CallScope s{own};
    Frame m;
    auto body = [&]() -> Answer {
      c.falha();
      // Needed for the lambda's return type; each falha in the table throws before it.
      return Answer::ok();
    };
    if (c.status == 0) {
      try {
        naEstrada(c.road, m, body);
        // Without this, a case that answered instead of throwing would pass unnoticed.
        ADD_FAILURE() << c.what;
      } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), c.answered) << c.what;
      }
      continue;
    }
    naEstrada(c.road, m, body);
    EXPECT_EQ(own.metadata.ResponseCode, c.status) << c.what;
    const json::Value answer = json::parse(own.metadata.ResponseContent);
    // ASSERT, not EXPECT, because the next line dereferences the key that was found.
    ASSERT_TRUE(answer.isObject() && answer.find("message")) << c.what;
    EXPECT_EQ(answer.find("message")->asText(), c.answered) << c.what;
  }
}

// A call builds the form of its own feature and no other.
TEST(FrameCall, ACallBuildsOnlyTheFormOfItsFeature) {
  db::Connection conexao("c");
  // Measures what one form costs: the counter is read before it is built and again after the block
  // has destroyed it.
  const std::size_t antes = db::queriesConstructed();
  { forms::smProfessorTurmas form(conexao); }
  const std::size_t doFormulario = db::queriesConstructed() - antes;
  // With a cost of zero the last comparison would hold whatever the call built.
  ASSERT_GT(doFormulario, 0u);

  rest::ServerClass c = TsmProfessor::serverClass();
  const rest::MethodInfo* m = c.findMethod("updateCursoDisciplina");
  ASSERT_NE(m, nullptr);
  rest::CallContext call;
  rest::CallScope scope{call};
  std::vector<rest::Argument> args;
  args.emplace_back(json::parse("[]"));  // not an object: fails before any query runs
  // Read just before the call, so that nothing done to look up the method or prepare the arguments
  // is counted.
  const std::size_t antesDaChamada = db::queriesConstructed();
  EXPECT_THROW(m->invoke(args), std::invalid_argument);
  // Equality works both ways: a second form would raise the difference, and a form not built would
  // lower it.
  EXPECT_EQ(db::queriesConstructed() - antesDaChamada, doFormulario);
}

TEST_F(FrameTest, ANestedListParsesBackToTheSameArray) {
  const json::Value inner = json::parse(R"([{"Id":"1","Descricao":"CIÊNCIAS \/ ARTES"}])");
  json::Value outer = json::Value::object();
  outer.add("Disciplina", Frame::textoJson(inner));
  const std::string text = json::writeEscaped(outer);
  EXPECT_EQ(text, R"({"Disciplina":"[{\"Id\":\"1\",\"Descricao\":\"CI\\u00CANCIAS \\\/ ARTES\"}]"})");
  // Two parses undo the two levels: the first yields the string, the second the array.
  const json::Value back = json::parse(json::parse(text).find("Disciplina")->stringValue());
  EXPECT_EQ(json::writePlain(back), json::writePlain(inner));
}

// Through HTTP: a malformed body of an operation on each road gets that road's envelope.
TEST(FrameHttp, AMalformedBodyGetsTheEnvelopeOfItsOperationsRoad) {
  EscolaDeTeste escola;
  // Only the beginning of each reply is compared, so the rest of a message may change without
  // touching this table.
  struct Case {
    const char* road;
    std::string path;
    std::string body;
    int status;
    const char* begins;
  };
  // The two UpdDbLocal rows show one operation using two envelopes: an array fails while the body
  // is checked and gives 500, whereas an object that lacks a later key fails in the guarded part
  // and gives 200. Text that cannot be parsed, or that nests 10000 levels against a limit of 512,
  // is answered on the operation's road too.
  const Case cases[] = {
      {"REST layer (updateUsuarioTurma)", "UsuarioTurma", R"([{"usuario":"20"}])", 500, R"({"error":"Tipo inv)"},
      {"400 (updateAulas)", "Aulas", R"([{"usuario":"20"}])", 400, R"({"message":"Tipo inv)"},
      {"400 (updateAulas), missing key", "Aulas", R"({"usuario":"20"})", 400,
       R"({"message":"Chave \"data\" n)"},
      {"batch (updateDelete)", "Delete", R"([1])", 200, R"({"errorMessage":"Tipo inv)"},
      {"mixed, check part (updateUpdDbLocal)", "UpdDbLocal", R"([1])", 500, R"({"error":"Tipo inv)"},
      {"mixed, guarded part (updateUpdDbLocal)", "UpdDbLocal", R"({"table":"aluno"})", 200,
       R"({"errorMessage":"Chave)"},
      {"400 (updateAulas), nested too deep", "Aulas", std::string(10000, '[') + std::string(10000, ']'),
       400, R"({"message":"Corpo JSON inválido: mais de 512)"},
      {"batch (updateDelete), not JSON", "Delete", "[1,", 200, R"({"errorMessage":"Corpo JSON inv)"},
  };
  for (const Case& c : cases) {
    HttpResult r = escola.post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.road << ": " << r.body;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.body.rfind(c.begins, 0), 0u) << c.road << ": " << r.body;
  }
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
  // Different causes with one outcome: a path segment that is no integer, a key that differs only
  // in letter case, and an array body all leave the operation and come back as 500 with an "error"
  // key.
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
  // Checks that the names are present in the script; their order and parameters are not tested.
  for (const char* op : {"Entrar", "trocarSenha", "configuracoes2021", "codEscola", "updateTabelasAuxiliares",
                         "updateTeste", "getTurmas", "getTurmas2021", "getCursoDisciplina",
                         "updateCursoDisciplina", "getAulas", "updateAulas", "getAlunoTurma", "getAluno",
                         "updateUsuarioCurso", "updateUsuarioTurma", "updateUsuarioDisciplina", "updateAlunos"})
    EXPECT_NE(r.body.find(op), std::string::npos) << op;
  EXPECT_NE(r.body.find("TsmProfessor"), std::string::npos);
}
