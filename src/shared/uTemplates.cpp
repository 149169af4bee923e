/*
 * Builds the five mail bodies once, in the constructor, by passing each notice's own pieces
 * through the shared `frame`. Two kinds of values are involved: picture addresses come from the
 * settings and are escaped and fixed at that moment, while the "<%name%>" marks are left untouched
 * for whoever fills in a mail. A change to `frame` reaches all five bodies, and one to `photo` or
 * `viewLink` each body that uses it.
 */
#include "shared/uTemplates.h"

#include "shared/Lib.h"
#include "shared/Settings.h"
#include "shared/uDados.h"

namespace apit8 {

namespace {
// The section and key names here are the ones the constructor reads, so a key renamed in one place
// has to be renamed in the other.
const settings::Declare kSettings{
    {.section = "MailTemplates",
     .key = "HeaderPicture",
     .meaning = "the address of the picture at the top of the mails"},
    {.section = "MailTemplates",
     .key = "FooterPicture",
     .meaning = "the address of the picture at the foot of the mails"},
    {.section = "MailTemplates",
     .key = "DebtNoticePicture",
     .meaning = "the address of the picture of the debt notices"},
};
}  // namespace

namespace {

// Holds the addresses as they were read; they are escaped where they enter the HTML, so escaping
// them here would do it twice.
struct Pictures {
  std::string header, footer, debt;
};

constexpr const char* kDoctype =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
    "\"http://www.w3.org/TR/html4/loose.dtd\">";
constexpr const char* kCharset = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
// Opens a paragraph and leaves it open: a text that starts with it has to bring its own "</p>", as
// the bank-slip and enrolment bodies do after "<%texto%>".
constexpr const char* kJustified = "<p style=\"text-align: justify;text-justify: inter-word;\">";

// Decides the doctype and the charset line together; with None the page has neither.
enum class Declaration { None, Html401 };

// The frame of every template: page, header picture, the white card with the logo and the grey
// heading, the note under the heading (a rule, or the bank-slip notice's own), the inner table with
// the picture on the left and the text on the right, and the footer picture.
std::string frame(Declaration declaration, const Pictures& pictures, const std::string& heading,
                  const std::string& underHeading, const std::string& innerTableStyle, const std::string& picture,
                  const std::string& text) {
  std::string html;
  if (declaration == Declaration::Html401) html += kDoctype;
  html += "<html><head>";
  if (declaration == Declaration::Html401) html += kCharset;
  html += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  html += "</head>";
  html += "<body face=\"Helvetica,sans-serif\" style=\"background-color:#F6F6F6\"><center><div>";
  // The address stands inside a quoted attribute, so a character such as "&" or a quote has to be
  // escaped. `heading`, `underHeading`, `picture` and `text` go in as they are because they carry
  // markup and placeholders, so their callers must escape any outside value first.
  html += "<img src=\"" + htmlEscape(pictures.header) + "\">";
  html += "<table width=\"600\" style=\"background-color:#FFFFFF;margin-top:-0.3em\"><tr><td align=\"center\">";
  html += "<img src=\"<%logo%>\" style=\"width: auto; height: 65px;\"><br><br><hr>";
  html += "<h3><font color=\"grey\">" + heading + "</font></h3>";
  html += underHeading;
  html += "<table width=\"100%\"";
  // An empty style leaves the attribute out altogether instead of writing style="".
  if (!innerTableStyle.empty()) html += " style=\"" + innerTableStyle + "\"";
  html +=
      "><tr><td width=\"150\" align=\"center\" valign=\"top\">" + picture + "</td><td>" + text + "</td></tr></table>";
  html += "</td></tr></table>";
  html += "<img src=\"" + htmlEscape(pictures.footer) + "\" class=\"card-img-top\">";
  html += "</div></center></body></html>";
  return html;
}

// The attributes follow "<img" directly, so they must begin with a space, as in "
// class=\"imgFoto\"". The same holds for `target` in `viewLink`.
std::string photo(const std::string& extraAttributes = {}) {
  return "<img" + extraAttributes + " src=\"<%foto%>\" width=\"95\" height=\"100\">";
}

std::string viewLink(const std::string& target) {
  return "<center><a href=\"<%url%>\"" + target + ">[VISUALIZAR]</a></center>";
}

}  // namespace

TTemplates::TTemplates() {
  const DeploySettings& settings = DeploySettings::instance();
  const Pictures pictures{settings.read("MailTemplates", "HeaderPicture"),
                          settings.read("MailTemplates", "FooterPicture"),
                          settings.read("MailTemplates", "DebtNoticePicture")};

  // The braces turn the one string into a list with a single element. This is the only body that
  // replaces the plain rule under the heading, so it adds its own "<hr>" after the note.
  FBoletoHTML = {frame(Declaration::None, pictures, "<%titulo%>",
                       "<p style=\"color:red;font-size:11px\">[ <%obs%> ]</p><hr>", "", photo(),
                       std::string(kJustified) + "<%texto%></p><hr><%ld%><hr><br>" + viewLink(""))};

  FOcorrenciaHTML = {frame(Declaration::Html401, pictures, "<%tipo%>", "<hr>",
                           "border-radius:2px;box-shadow: 0 4px 9px 0 rgba(67, 65, 79, 0.1);",
                           photo(" class=\"imgFoto\""),
                           "<p class=\"pNome\"><%nome%></p><p class=\"pData\"><%data%></p>"
                           "<p class=\"pOcorrencia\"><%ocorrencia%></p>"
                           "<p class=\"pDetalhe\"><%detalhe%></p>"
                           "<p>&nbsp;<span class=\"sDetalhe\"></span></p>")};

  // The picture is the same for every recipient, hence an address from the settings and no
  // "<%foto%>". It is escaped here because `frame` inserts `picture` unchanged.
  FDebitoHTML = {frame(Declaration::Html401, pictures, "COMUNICADO", "<hr>", "",
                       "<img src=\"" + htmlEscape(pictures.debt) + "\" width=\"95\" height=\"100\">",
                       "<%texto%><hr><br>")};

  FBoletimHTML = {frame(Declaration::Html401, pictures, "BOLETIM ESCOLAR - <%ano%>", "<hr>", "", photo(),
                        "<%texto%><hr><br>" + viewLink(" target=\"_blank\""))};

  // The link is drawn as a button with a small coloured table, which relies on inline styles
  // alone. Its label is a placeholder too, unlike the fixed "[VISUALIZAR]" of `viewLink`.
  FMOHTML = {frame(Declaration::None, pictures, "<%titulo%>", "<hr>", "", photo(),
                   std::string(kJustified) +
                       "<%texto%></p><hr><br>"
                       "<table align=\"center\" width=\"60%\" cellpadding=\"0\" cellspacing=\"0\" "
                       "style=\"background-color:#4CAF50;color:#fff;border-radius:3px;border-spacing:0;\">"
                       "<tr><td width=\"12\">&nbsp;</td>"
                       "<td valign=\"middle\" style=\"padding-top:10px;padding-bottom:10px;"
                       "padding-right:0;padding-left:0;\">"
                       "<a href=\"<%url%>\" style=\"text-decoration: none;color:#fff;\"><%subtitulo%></a>"
                       "</td><td width=\"12\">&nbsp;</td></tr></table>")};
}

}  // namespace apit8
