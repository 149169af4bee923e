/*
 * Checks that TJson turns objects and dataset rows into JSON text and fills in the current call's
 * answer. The fixture makes a CallContext current through a CallScope, and most tests then call
 * the single TJson instance and read status, content type and body back from that context's
 * metadata. Other methods hand their JSON straight back, so those tests compare the returned value
 * instead. Datasets are built in memory from rows of text.
 */
#include <gtest/gtest.h>

#include "platform/db/DataSet.h"
#include "platform/format/FormatSettings.h"
#include "platform/rest/CallContext.h"
#include "shared/uJson.h"

using namespace apit8;
using db::FieldType;

namespace {

// One in-memory dataset per test: columns by name and type, rows of texts ("\0" for NULL).
struct Rows {
  std::vector<db::MemDataSet::Column> columns;
  std::vector<std::vector<const char*>> rows;

  // Callers read the first row straight after this returns, so the rows are all appended before
  // open() and the cursor needs no first().
  std::unique_ptr<db::MemDataSet> build() const {
    auto ds = std::make_unique<db::MemDataSet>("qryTeste", columns);
    for (const auto& r : rows) {
      ds->append();
      for (std::size_t i = 0; i < r.size(); ++i) {
        db::Field& f = ds->field(i);
        // A null pointer leaves the field unset, which is how a test gets a NULL column.
        if (!r[i]) continue;
        switch (f.type()) {
          case FieldType::Integer:
          case FieldType::SmallInt:
          case FieldType::BigInt: f.setInteger(std::stoll(r[i])); break;
          case FieldType::Double: f.setFloat(std::stod(r[i])); break;
          case FieldType::Date: {
            int d, m, y;
            // Texts are day first: "05/03/2010" gives d=5, m=3, y=2010, passed on as year, month,
            // day.
            std::sscanf(r[i], "%d/%d/%d", &d, &m, &y);
            f.setDateTime(format::EncodeDate(y, m, d));
            break;
          }
          default: f.setString(r[i]);
        }
      }
    }
    ds->open();
    return ds;
  }
};

const Rows kAlunos{{{"CODIGO", FieldType::Integer}, {"NOME", FieldType::VarChar},
                    {"NASC", FieldType::Date}, {"MEDIA", FieldType::Double}},
                   {{"1", "José/Ávila", "05/03/2010", "7.5"}, {"2", nullptr, nullptr, nullptr}}};

class TJsonTest : public ::testing::Test {
 protected:
  rest::CallContext call;
  // Must stay declared after call: members are destroyed in reverse order, so the scope ends while
  // its context still exists.
  rest::CallScope scope{call};
  rest::ResponseMetadata& md = call.metadata;
  TJson& json = TJson::Json();
  const std::string kType = "application/json; charset=utf-8";
};

}  // namespace

TEST_F(TJsonTest, OkWithAndWithoutObject) {
  EXPECT_EQ(json.Ok(nullptr), "");
  EXPECT_EQ(md.ResponseCode, 200);
  EXPECT_EQ(md.ResponseContentType, kType);
  EXPECT_EQ(md.ResponseContent, "");  // the REST layer wraps the empty result

  json::Value o = json::Value::object();
  o.add("data", "01/02/2024");
  o.add("nome", "ação");
  json.Ok(&o);
  EXPECT_EQ(md.ResponseContent, R"({"data":"01\/02\/2024","nome":"a\u00E7\u00E3o"})");
}

TEST_F(TJsonTest, OkRequestAndJsonToResult) {
  json.OkRequest(nullptr);
  EXPECT_EQ(md.ResponseContent, R"([{"Message":"Ok"}])");
  json::Value o = json::Value::object();
  o.add("id", 5);
  json.OkRequest(&o);
  EXPECT_EQ(md.ResponseContent, R"([{"id":5}])");

  json.jsonToResult({"a", "b"}, {"1", "ç"});
  EXPECT_EQ(md.ResponseCode, 200);
  EXPECT_EQ(md.ResponseContentType, kType);
  EXPECT_EQ(md.ResponseContent, R"([{"a":"1","b":"\u00E7"}])");
  // One name with no value: lists of unequal length throw.
  EXPECT_THROW(json.jsonToResult({"a"}, {}), std::invalid_argument);
}

TEST_F(TJsonTest, BadRequestIsPlainWithCrLfPairsSpelledOut) {
  // A CR LF pair comes out as a doubled backslash, so a client parsing the JSON sees the four
  // characters \r\n and no line break. A lone LF gets the ordinary JSON escape and parses back to
  // a real break. Accented letters stay as UTF-8 here.
  struct Case {
    std::string message;
    std::string body;
  } cases[] = {
      {"Linha 1\r\nLinha 2", R"({"message":"Linha 1\\r\\nLinha 2"})"},
      {"só\nfim", R"({"message":"só\nfim"})"},
      {"aspas \" barra / e \\", R"({"message":"aspas \" barra \/ e \\"})"},
      {"", R"({"message":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json.badRequest(c.message), "");
    EXPECT_EQ(md.ResponseCode, 400);
    EXPECT_EQ(md.ResponseContentType, kType);
    EXPECT_EQ(md.ResponseContent, c.body) << c.message;
    EXPECT_EQ(md.ResponseMessage, c.message);
  }
}

TEST_F(TJsonTest, NotFoundLeavesContentTypeAlone) {
  // Starting from non-empty values shows that the body is cleared while the type survives.
  md.ResponseContentType = "text/plain";
  md.ResponseContent = "x";
  json.NotFound();
  EXPECT_EQ(md.ResponseCode, 404);
  EXPECT_EQ(md.ResponseContent, "");
  EXPECT_EQ(md.ResponseContentType, "text/plain");
}

TEST_F(TJsonTest, RowsAsTextsInFieldOrder) {
  auto ds = kAlunos.build();
  // Every value is a string, even the integer; 7.5 gets a decimal comma and NULL becomes "".
  EXPECT_EQ(json.JsonToString(*ds),
            R"([{"CODIGO":"1","NOME":"Jos\u00E9\/\u00C1vila","NASC":"05\/03\/2010","MEDIA":"7,5"},)"
            R"({"CODIGO":"2","NOME":"","NASC":"","MEDIA":""}])");
  EXPECT_TRUE(ds->eof());
  // Past the last row the dataset gives no text, rows or not.
  EXPECT_EQ(json.JsonToString(*ds), "");
  ds->close();
  EXPECT_EQ(json.JsonToString(*ds), "");
}

TEST_F(TJsonTest, CurrentRowUpperCased) {
  auto ds = kAlunos.build();
  json.dataSetToJobj(*ds);
  EXPECT_EQ(md.ResponseCode, 200);
  EXPECT_EQ(md.ResponseContentType, "");
  EXPECT_EQ(md.ResponseContent,
            R"({"CODIGO":"1","NOME":"JOS\u00C9\/\u00C1VILA","NASC":"05\/03\/2010","MEDIA":"7,5"})");

  auto empty = Rows{kAlunos.columns, {}}.build();
  // md is a reference, so this resets the call's own metadata; otherwise the first answer's body
  // would still be there.
  md = {};
  json.dataSetToJobj(*empty);
  EXPECT_EQ(md.ResponseCode, 404);
  EXPECT_EQ(md.ResponseContent, "");
}

TEST_F(TJsonTest, TypedRowsAndTheCallsArray) {
  auto ds = kAlunos.build();
  // Here only the integer is a JSON number; the double stays the text "7,5".
  EXPECT_EQ(json::writePlain(json.ObjToJson(*ds)),
            R"({"CODIGO":1,"NOME":"José\/Ávila","NASC":"05\/03\/2010","MEDIA":"7,5"})");
  auto all = json.DataSetToJsonTxt(*ds);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  EXPECT_TRUE((*all)[1].find("CODIGO")->isNumber());
  // NOME is NULL in this second row, yet it is still a string and not a JSON null.
  EXPECT_TRUE((*all)[1].find("NOME")->isString());

  // Each dataSetToJsonArray call adds just the current row, so the test moves the cursor itself.
  ds->first();
  json.dataSetToJsonArray(*ds);
  ds->next();
  json.dataSetToJsonArray(*ds);
  EXPECT_EQ(json.JsonArr().size(), 2u);
  {
    rest::CallContext other;
    rest::CallScope s(other);
    EXPECT_EQ(json.JsonArr().size(), 0u);  // per call, never shared
  }
  ds->close();
  EXPECT_EQ(json::writePlain(json.ObjToJson(*ds)), "{}");
  EXPECT_FALSE(json.DataSetToJsonTxt(*ds));
}

TEST_F(TJsonTest, ResultEnvelopes) {
  json::Value o = json::Value::object();
  o.add("error", "falhou: ação");
  EXPECT_EQ(json.objToString(std::move(o)), R"([{"error":"falhou: ação"}])");
  EXPECT_EQ(json::writePlain(json.JsonResult("ok")), R"([{"result":"ok"}])");
  EXPECT_EQ(json.ResultToString("a/é"), R"([{"result":"a\/é"}])");
}

TEST_F(TJsonTest, ErroIsPerCall) {
  json.setErro("primeira");
  {
    rest::CallContext other;
    rest::CallScope s(other);
    EXPECT_EQ(json.Erro(), "");
  }
  // Leaving the inner scope makes the outer call current again, with its error text intact.
  EXPECT_EQ(json.Erro(), "primeira");
}

TEST(Singletons, PublicConstructorsNameTheAccessor) {
  auto messageOf = [](auto make) -> std::string {
    try {
      make();
    } catch (const std::exception& e) {
      return e.what();
    }
    // Returned when nothing is thrown, so the comparison fails with a readable text.
    return "no exception";
  };
  EXPECT_EQ(messageOf([] { TJson j; }), "Para obter uma instância de TJson utilize TJson.Json!");
  EXPECT_EQ(&TJson::Json(), &TJson::Json());
}

TEST(TJsonOutsideACall, AnswersNeedACall) {
  // A plain TEST has no fixture and so no CallScope, leaving Ok without a call to answer.
  EXPECT_THROW(TJson::Json().Ok(nullptr), rest::NoCallError);
}
