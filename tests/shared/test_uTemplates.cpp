// The five mail templates: one line each, their frame, and their placeholders in order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "shared/uTemplates.h"

using namespace apit8;

namespace {

std::vector<std::string> placeholders(const std::string& html) {
  std::vector<std::string> out;
  const std::regex re("<%[a-z]+%>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

const char* kDoctype = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"";

class Templates : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("APIT8_MAILTEMPLATES_HEADERPICTURE", "https://escola.example/topo.png", 1);
    setenv("APIT8_MAILTEMPLATES_FOOTERPICTURE", "https://escola.example/rodape.png?a=1&b=\"2\"", 1);
    setenv("APIT8_MAILTEMPLATES_DEBTNOTICEPICTURE", "https://escola.example/aviso.png", 1);
  }
  void TearDown() override {
    unsetenv("APIT8_MAILTEMPLATES_HEADERPICTURE");
    unsetenv("APIT8_MAILTEMPLATES_FOOTERPICTURE");
    unsetenv("APIT8_MAILTEMPLATES_DEBTNOTICEPICTURE");
  }
};

}  // namespace

TEST_F(Templates, EachTemplateIsOneLineWithItsPlaceholdersInOrder) {
  TTemplates t;
  struct Case {
    const char* name;
    const std::vector<std::string>& lines;
    std::vector<std::string> expected;
    bool declaration;
  };
  const std::vector<Case> cases = {
      {"BoletoHTML", t.BoletoHTML(),
       {"<%logo%>", "<%titulo%>", "<%obs%>", "<%foto%>", "<%texto%>", "<%ld%>", "<%url%>"}, false},
      {"OcorrenciaHTML", t.OcorrenciaHTML(),
       {"<%logo%>", "<%tipo%>", "<%foto%>", "<%nome%>", "<%data%>", "<%ocorrencia%>", "<%detalhe%>"},
       true},
      {"DebitoHTML", t.DebitoHTML(), {"<%logo%>", "<%texto%>"}, true},
      {"BoletimHTML", t.BoletimHTML(), {"<%logo%>", "<%ano%>", "<%foto%>", "<%texto%>", "<%url%>"}, true},
      {"MOHTML", t.MOHTML(),
       {"<%logo%>", "<%titulo%>", "<%foto%>", "<%texto%>", "<%url%>", "<%subtitulo%>"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.lines.size(), 1u);
    const std::string& html = c.lines[0];
    EXPECT_EQ(html.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(placeholders(html), c.expected);
    if (c.declaration) {
      EXPECT_TRUE(startsWith(html, kDoctype));
      EXPECT_NE(html.find("charset=UTF-8"), std::string::npos);
    } else {
      EXPECT_TRUE(startsWith(html, "<html>"));
      EXPECT_EQ(html.find("charset"), std::string::npos);
    }
    // The common frame.
    EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"),
              std::string::npos);
    EXPECT_NE(html.find("<body face=\"Helvetica,sans-serif\" style=\"background-color:#F6F6F6\">"),
              std::string::npos);
    EXPECT_NE(html.find("<img src=\"https://escola.example/topo.png\"><table width=\"600\" "
                        "style=\"background-color:#FFFFFF;margin-top:-0.3em\">"),
              std::string::npos);
    EXPECT_NE(html.find("<img src=\"https://escola.example/rodape.png?a=1&amp;b=&quot;2&quot;\" "
                        "class=\"card-img-top\">"),
              std::string::npos);
    EXPECT_NE(html.find("<img src=\"<%logo%>\" style=\"width: auto; height: 65px;\"><br><br><hr>"),
              std::string::npos);
    EXPECT_NE(html.find("<td width=\"150\" align=\"center\" valign=\"top\">"), std::string::npos);
  }
}

TEST_F(Templates, HeadingsAndTemplateDetails) {
  TTemplates t;
  const std::string& boletim = t.BoletimHTML()[0];
  const std::string& debito = t.DebitoHTML()[0];
  EXPECT_NE(boletim.find("BOLETIM ESCOLAR - <%ano%>"), std::string::npos);
  EXPECT_NE(boletim.find("<a href=\"<%url%>\" target=\"_blank\">[VISUALIZAR]</a>"), std::string::npos);
  EXPECT_NE(debito.find("COMUNICADO"), std::string::npos);
  EXPECT_EQ(debito.find("<%titulo%>"), std::string::npos);
  EXPECT_NE(debito.find("<img src=\"https://escola.example/aviso.png\" width=\"95\" height=\"100\">"),
            std::string::npos);
  EXPECT_NE(t.BoletoHTML()[0].find("<p style=\"color:red;font-size:11px\">[ <%obs%> ]</p><hr>"),
            std::string::npos);
  EXPECT_NE(t.OcorrenciaHTML()[0].find("<span class=\"sDetalhe\"></span>"), std::string::npos);
  EXPECT_NE(t.MOHTML()[0].find("background-color:#4CAF50;color:#fff;border-radius:3px;border-spacing:0;"),
            std::string::npos);
}

TEST_F(Templates, ListsCanBeReplaced) {
  TTemplates t;
  t.setMOHTML({"<p><%texto%></p>"});
  t.BoletoHTML().push_back("<p>extra</p>");
  EXPECT_EQ(t.MOHTML(), std::vector<std::string>{"<p><%texto%></p>"});
  EXPECT_EQ(t.BoletoHTML().size(), 2u);
}
