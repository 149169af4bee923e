#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/format/FormatSettings.h"
#include "shared/Lib.h"
#include "ShortenerFake.h"
#include "UtilFixtures.h"

using namespace apit8;
using format::EncodeDate;
using format::EncodeTime;

namespace {

// Differs from the Brazilian record in every field that a date-time text reads.
format::FormatSettings isoRecord() {
  format::FormatSettings fs = format::brazilian();
  fs.DecimalSeparator = ".";
  fs.ThousandSeparator = ",";
  fs.DateSeparator = "-";
  fs.ShortDateFormat = "yyyy/mm/dd";
  fs.LongDateFormat = "yyyy/mm/dd";
  fs.TimeSeparator = ".";
  fs.CurrencyString = "$";
  return fs;
}

void expectBrazilian(const format::FormatSettings& fs) {
  EXPECT_EQ(fs.CurrencyString, "R$");
  EXPECT_EQ(fs.CurrencyDecimals, 2);
  EXPECT_EQ(fs.DateSeparator, "/");
  EXPECT_EQ(fs.TimeSeparator, ":");
  EXPECT_EQ(fs.ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(fs.LongDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(fs.TimeAMString, "AM");
  EXPECT_EQ(fs.TimePMString, "PM");
  EXPECT_EQ(fs.ShortTimeFormat, "hh:nn");
  EXPECT_EQ(fs.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(fs.ThousandSeparator, ".");
  EXPECT_EQ(fs.DecimalSeparator, ",");
  EXPECT_EQ(fs.ListSeparator, ";");  // the regional defaults stay
  EXPECT_EQ(fs.LongMonthNames[2], "março");
}

class Formats : public ::testing::Test {
 protected:
  void TearDown() override { formatoBrasil(); }
};

}  // namespace

TEST_F(Formats, FormatoBrasilInstallsTheBrazilianRecord) {
  format::replace(isoRecord());
  ASSERT_EQ(format::FormatFloat("#,##0.00", 1234.5), "1,234.50");
  formatoBrasil();
  expectBrazilian(*format::current());
  EXPECT_EQ(format::FormatFloat("#,##0.00", 1234.5), "1.234,50");
  const auto d = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 0);
  EXPECT_EQ(format::DateToStr(d), "05/03/2024");
  EXPECT_EQ(format::FormatDateTime("c", d), "05/03/2024 07:08:09");
  EXPECT_EQ(format::FormatDateTime("t", d), "07:08");
  formatoBrasil();  // again: the same values
  expectBrazilian(*format::current());
}

TEST_F(Formats, ReadersSeeTheOldOrTheWholeNewRecordWhileFormatsSwitch) {
  const auto d = EncodeDate(2024, 3, 5) + EncodeTime(10, 20, 30, 0);
  const std::string brazilian = "05/03/2024 10:20:30";
  const std::string iso = "2024-03-05 10.20.30";
  format::replace(isoRecord());
  ASSERT_EQ(format::FormatDateTime("c", d), iso);

  std::atomic<bool> done{false};
  std::atomic<long> mixed{0}, seenBrazilian{0}, seenIso{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 32; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string text = format::FormatDateTime("c", d);
        if (text == brazilian) ++seenBrazilian;
        else if (text == iso) ++seenIso;
        else ++mixed;
      }
    });
  }
  std::thread switcher([&] {
    for (int i = 0; i < 20000; ++i) {
      formatoBrasil();
      format::replace(isoRecord());
    }
    formatoBrasil();
    done = true;
  });
  switcher.join();
  for (auto& r : readers) r.join();

  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(seenBrazilian.load() + seenIso.load(), 0);
  EXPECT_EQ(format::FormatDateTime("c", d), brazilian);
}

TEST_F(Formats, ConcurrentInstallsLeaveTheBrazilianRecord) {
  format::replace(isoRecord());
  std::vector<std::thread> installers;
  for (int t = 0; t < 8; ++t)
    installers.emplace_back([] {
      for (int i = 0; i < 1000; ++i) formatoBrasil();
    });
  for (auto& t : installers) t.join();
  expectBrazilian(*format::current());
}

TEST(IsoParaData, ReadsYearMonthDay) {
  struct Case {
    std::string text;
    format::TDateTime expected;
  };
  const std::vector<Case> cases = {
      {"2024-03-05", EncodeDate(2024, 3, 5)},
      {"2024-3-5", EncodeDate(2024, 3, 5)},
      {"2024-02-29", EncodeDate(2024, 2, 29)},
      {"1899-12-30", 0},
      {"2024-03-05-12", EncodeDate(2024, 3, 5)},  // pieces after the third are not read
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(isoParaData(k.text), k.expected);
  }
}

TEST(IsoParaData, RaisesOnTextThatIsNoDate) {
  for (const std::string text : {"2024-03", "", "2024", "2024/03/05", "2024-02-30", "2023-02-29",
                                 "2024-13-01", " 2024-03-05", "2024-03-05 ", "2024-03-05T10:00",
                                 "aaaa-bb-cc", "--"}) {
    SCOPED_TRACE(text);
    try {
      isoParaData(text);
      ADD_FAILURE() << "no error";
    } catch (const format::EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid date");
    }
  }
}

TEST(DataFixa, ReadsOnlyTheTwoFixedDigitForms) {
  struct Case {
    std::string text;
    FormaDaData forma;
    std::optional<format::TDateTime> expected;
  };
  const std::vector<Case> cases = {
      {"05/03/2024", FormaDaData::DiaMesAno, EncodeDate(2024, 3, 5)},
      {"29/02/2024", FormaDaData::DiaMesAno, EncodeDate(2024, 2, 29)},
      {"2024-03-05", FormaDaData::AnoMesDia, EncodeDate(2024, 3, 5)},
      {"30/02/2024", FormaDaData::DiaMesAno, std::nullopt},  // no such day
      {"2023-02-29", FormaDaData::AnoMesDia, std::nullopt},
      {"5/3/2024", FormaDaData::DiaMesAno, std::nullopt},    // digits are fixed
      {"05/03/24", FormaDaData::DiaMesAno, std::nullopt},
      {" 05/03/2024", FormaDaData::DiaMesAno, std::nullopt},  // nothing around it
      {"05/03/2024 10:00", FormaDaData::DiaMesAno, std::nullopt},
      {"2024-03-05", FormaDaData::DiaMesAno, std::nullopt},  // the other form
      {"05/03/2024", FormaDaData::AnoMesDia, std::nullopt},
      {"+5/03/2024", FormaDaData::DiaMesAno, std::nullopt},
      {"2024-0a-05", FormaDaData::AnoMesDia, std::nullopt},
      {"", FormaDaData::AnoMesDia, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dataFixa(c.text, c.forma), c.expected);
  }
}

TEST(EntradasDaLista, SplitsAtCommasAndSemicolonsAndDropsBlankEntries) {
  struct Case {
    std::string lista;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" ; ,, ", {}},
      {"aluno", {"aluno"}},
      {" Aluno , curso;Turma ", {"Aluno", "curso", "Turma"}},
      {"a@x.example;;b@y.example,", {"a@x.example", "b@y.example"}},
      {"TSM.Busca, Tnurnet", {"TSM.Busca", "Tnurnet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lista);
    EXPECT_EQ(entradasDaLista(c.lista), c.expected);
  }
}

TEST(HtmlEscape, EscapesTheFiveMarkupCharacters) {
  EXPECT_EQ(htmlEscape("<a href=\"x?a=1&b='2'\">Ana & Zé</a>"),
            "&lt;a href=&quot;x?a=1&amp;b=&#39;2&#39;&quot;&gt;Ana &amp; Zé&lt;/a&gt;");
  EXPECT_EQ(htmlEscape(""), "");
}

// ---------------------------------------------------------------------------------------------
// Short links, against a service on loopback

namespace {

class Shortener : public apit8::testing::TempModuleFolder {
 protected:
  void SetUp() override {
    TempModuleFolder::SetUp();
    setenv("APIT8_HOSTING_SHORTENERURL", fake.address().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("APIT8_HOSTING_SHORTENERURL");
    unsetenv("APIT8_HTTP_READTIMEOUT");
    TempModuleFolder::TearDown();
  }
  apit8::testing::ShortenerFake fake;
};

}  // namespace

TEST_F(Shortener, SendsTheLongAddressAsOneQueryValue) {
  fake.answer({.status = 200, .body = "https://tinyurl.com/2abc9xyz"});
  const std::string shortUrl =
      encurtarURL("https://escola.exemplo/indicacao?aluno=12&nome=João Silva#topo");
  EXPECT_EQ(shortUrl, "https://tinyurl.com/2abc9xyz");
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target,
            "/api-create.php?url=https%3A%2F%2Fescola.exemplo%2Findicacao%3Faluno%3D12%26nome%3DJo%C3"
            "%A3o%20Silva%23topo");
  EXPECT_EQ(seen[0].version, "HTTP/1.1");
  EXPECT_EQ(seen[0].host, fake.address().substr(7));
  EXPECT_EQ(seen[0].body, "");
}

TEST_F(Shortener, KeepsThePercentSignsOfTheLongAddress) {
  fake.answer({.status = 200, .body = "http://s.exemplo/a"});
  encurtarURL("http://x.exemplo/a%41b?q=%2F");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].target,
            "/api-create.php?url=http%3A%2F%2Fx.exemplo%2Fa%2541b%3Fq%3D%252F");
}

TEST_F(Shortener, KeepsThePathOfTheConfiguredAddress) {
  setenv("APIT8_HOSTING_SHORTENERURL", (fake.address() + "/curto/").c_str(), 1);
  fake.answer({.status = 200, .body = "https://tinyurl.com/x"});
  encurtarURL("https://a.exemplo/");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].target, "/curto/api-create.php?url=https%3A%2F%2Fa.exemplo%2F");
}

TEST_F(Shortener, AnswersTheShortAddressWithoutSurroundingBlanks) {
  fake.answer({.status = 201, .body = "  https://tinyurl.com/abc\r\n"});
  EXPECT_EQ(encurtarURL("https://a.exemplo/"), "https://tinyurl.com/abc");
}

TEST_F(Shortener, FailsOnAnErrorAnswerOrABodyThatIsNoAddress) {
  struct Case {
    int status;
    std::string body;
  };
  for (const Case& k : std::vector<Case>{{500, "Error"},
                                         {400, "https://tinyurl.com/parece-um-link"},
                                         {302, ""},
                                         {200, "Error"},
                                         {200, ""},
                                         {200, "<html><body>Erro</body></html>"},
                                         {200, "https://tinyurl.com/a b"},
                                         {200, "ftp://tinyurl.com/a"},
                                         {200, "https://"},
                                         {200, std::string(70000, 'h')}}) {
    SCOPED_TRACE(std::to_string(k.status) + " " + k.body.substr(0, 40));
    fake.answer({.status = k.status, .body = k.body});
    EXPECT_THROW(encurtarURL("https://a.exemplo/"), EShortURLError);
  }
}

TEST_F(Shortener, FailsWhenNotConfiguredOrUnreachable) {
  unsetenv("APIT8_HOSTING_SHORTENERURL");
  try {
    encurtarURL("https://a.exemplo/");
    FAIL() << "no error";
  } catch (const EShortURLError& e) {
    EXPECT_NE(std::string(e.what()).find("ShortenerURL"), std::string::npos) << e.what();
  }
  setenv("APIT8_HOSTING_SHORTENERURL", "tinyurl.com", 1);
  EXPECT_THROW(encurtarURL("https://a.exemplo/"), EShortURLError);

  // A port that nothing listens on.
  std::string closed;
  {
    apit8::testing::ShortenerFake gone;
    closed = gone.address();
  }
  setenv("APIT8_HOSTING_SHORTENERURL", closed.c_str(), 1);
  EXPECT_THROW(encurtarURL("https://a.exemplo/"), EShortURLError);
}

TEST_F(Shortener, GivesUpOnAServiceThatDoesNotAnswer) {
  setenv("APIT8_HTTP_READTIMEOUT", "1", 1);
  fake.answer({.status = 200, .body = "https://tinyurl.com/tarde", .delay = std::chrono::seconds(3)});
  EXPECT_THROW(encurtarURL("https://a.exemplo/"), EShortURLError);
}

TEST_F(Shortener, AnHttpsServiceMustProveItself) {
  // The loopback service speaks no TLS: the handshake fails and nothing is sent in the clear.
  setenv("APIT8_HOSTING_SHORTENERURL", ("https://" + fake.address().substr(7)).c_str(), 1);
  setenv("APIT8_HTTP_READTIMEOUT", "2", 1);
  fake.answer({.status = 200, .body = "https://tinyurl.com/x"});
  EXPECT_THROW(encurtarURL("https://a.exemplo/"), EShortURLError);
  for (const auto& r : fake.requests()) EXPECT_EQ(r.target.find("api-create"), std::string::npos);
}
