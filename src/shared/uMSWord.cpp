#include "shared/uMSWord.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "platform/db/Query.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {
const settings::Declare kSettings{
    {.section = "Office",
     .key = "Program",
     .byDefault = "/usr/lib/libreoffice/program/soffice.bin",
     .meaning = "the office suite that merges and converts documents"},
    {.section = "Office",
     .key = "Python",
     .byDefault = "/usr/bin/python3",
     .meaning = "a Python interpreter with the uno module, for the office worker"},
    {.section = "Office",
     .key = "WorkFolder",
     .meaning = "where the office processes keep their profiles (none: a temporary folder)"},
    {.section = "Office",
     .key = "StartTimeoutSeconds",
     .byDefault = "60",
     .meaning = "how long an office process may take to start"},
    {.section = "Office",
     .key = "CallTimeoutSeconds",
     .byDefault = "60",
     .meaning = "how long one merge or conversion may take"},
    {.section = "Office", .key = "MaxProcesses", .byDefault = "4", .meaning = "most office processes at a time"},
    {.section = "Office",
     .key = "WarmProcesses",
     .byDefault = "1",
     .meaning = "office processes kept started while idle"},
    {.section = "Office",
     .key = "ConversionsPerProcess",
     .byDefault = "200",
     .meaning = "conversions after which an office process is replaced"},
};
}  // namespace

namespace fs = std::filesystem;

namespace {

constexpr const char* kCamposSQL =
    "Select NomeCampo, DisplayFormat, SQL from EditorDeTexto where upper(nomecampo) = "
    "coalesce(:nomecampo,upper(nomecampo)) and sql is not null and not cast(grupo as integer) in "
    "(70,80) order by 1";

// A fixed-point money amount (four decimals) as the display format reads it.
double moneyValue(const db::Field& field) {
  if (field.isNull()) return 0;
  return std::nearbyint(field.asFloat() * 10000.0) / 10000.0;
}

// The template's file: AFileName must be a bare name, and the file (after links) must lie in the
// work folder.
fs::path documentPath(const fs::path& folder, const std::string& name, const char* extension) {
  const bool bare =
      !name.empty() && name != "." && name != ".." &&
      std::none_of(name.begin(), name.end(), [](unsigned char c) { return c == '/' || c == '\\' || c < 0x20; });
  if (!bare) throw EMSWord("Nome de arquivo inválido: \"" + name + "\"");
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::absolute(folder), ec);
  if (ec) {
    TLog::Log().Add("TMSWord: pasta de trabalho inacessível: " + folder.string(), true);
    throw EMSWord("Pasta de trabalho inacessível");
  }
  const fs::path file = fs::weakly_canonical(base / (name + extension), ec);
  if (ec || file.parent_path() != base)
    throw EMSWord("O arquivo " + name + extension + " não está na pasta de trabalho");
  return file;
}

std::chrono::milliseconds secondsSetting(const char* key, long long fallback) {
  const long long s = DeploySettings::instance().readInteger("Office", key, fallback);
  return std::chrono::seconds(std::max(1LL, s));
}

}  // namespace

office::OfficeOptions TMSWord::officeOptions() {
  const DeploySettings& s = DeploySettings::instance();
  office::OfficeOptions o;
  o.program = s.read("Office", "Program", o.program.string());
  o.python = s.read("Office", "Python", o.python.string());
  o.workFolder = s.read("Office", "WorkFolder");
  o.startTimeout = secondsSetting("StartTimeoutSeconds", 60);
  o.callTimeout = secondsSetting("CallTimeoutSeconds", 60);
  o.maxProcesses = static_cast<std::size_t>(std::max(1LL, s.readInteger("Office", "MaxProcesses", 4)));
  o.warmProcesses = static_cast<std::size_t>(
      std::clamp(s.readInteger("Office", "WarmProcesses", 1), 0LL, static_cast<long long>(o.maxProcesses)));
  o.conversionsPerProcess =
      static_cast<std::size_t>(std::max(1LL, s.readInteger("Office", "ConversionsPerProcess", 200)));
  return o;
}

TMSWord::TMSWord(db::Connection& AConexao, const std::string& AKey, const std::string& AFileName,
                 const std::string& yAno)
    : Editor(std::make_unique<TEditorDeTexto>()) {
  // Start the word processor and open the document; a failure here is logged.
  fs::path rtf, pdf;
  try {
    const std::string temp = TDados::Dados().Temp();
    if (format::Trim(temp).empty()) throw EMSWord("A pasta de trabalho (Temp) não está configurada");
    rtf = documentPath(temp, AFileName, ".rtf");
    pdf = documentPath(temp, AFileName, ".pdf");
    iniciar(rtf.string());
  } catch (const EMSWord& e) {
    TLog::Log().Add(e.what(), true);
    encerrar();
    throw;
  }

  // The tags of the document, and the select list of their fields.
  db::Query campos("QryCampos", &AConexao, kCamposSQL, {{"nomecampo", db::ParamType::String}});
  campos.open();
  struct Linha {
    std::string nome, formato, sql;
  };
  std::vector<Linha> linhas;
  std::vector<std::string> tags;
  for (campos.first(); !campos.eof(); campos.next()) {
    linhas.push_back({campos.fieldByName("NOMECAMPO").asString(), campos.fieldByName("DISPLAYFORMAT").asString(),
                      campos.fieldByName("SQL").asString()});
    tags.push_back("<" + linhas.back().nome + ">");
  }
  const std::vector<bool> presente = MsDoc->contains(tags);
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    if (!presente[i]) continue;
    auto same = std::find_if(Campos.begin(), Campos.end(), [&](const Campo& c) { return c.campo == linhas[i].nome; });
    if (same != Campos.end())
      same->formato = linhas[i].formato;
    else
      Campos.push_back({linhas[i].nome, linhas[i].formato});
    Editor->setSelect(Editor->Select().empty() ? linhas[i].sql : Editor->Select() + ", " + linhas[i].sql);
  }

  // The merge row.
  db::Query merge("QryEditor", &AConexao, Editor->Script());
  merge.paramByName("codigo").setString(AKey);
  if (!yAno.empty())
    if (db::Param* ano = merge.params().find("Ano")) ano->setString(yAno);
  merge.open();
  if (merge.eof()) throw EMSWord("Sem dados para gerar o contrato");

  // Every tag of a field with a column takes the first row's value; the values go in as text and
  // are not searched again, so the later rows would change nothing.
  std::vector<std::pair<std::string, std::string>> valores;
  for (const Campo& c : Campos) {
    const db::Field* field = merge.findField(c.campo);
    if (!field) continue;
    std::string valor =
        format::Trim(c.formato).empty() ? field->asString() : format::FormatFloat(c.formato, moneyValue(*field));
    valores.emplace_back("<" + c.campo + ">", std::move(valor));
  }
  if (!valores.empty()) MsDoc->replaceAll(valores);

  MsDoc->saveAs(rtf, office::FileFormat::Rtf);
  MsDoc->saveAs(pdf, office::FileFormat::Pdf);
  encerrar();
}

TMSWord::~TMSWord() { encerrar(); }

void TMSWord::iniciar(const std::string& documento) {
  std::error_code ec;
  // The messages name the document by its own name; the folder goes to the log only.
  const std::string nome = fs::path(documento).filename().string();
  if (!fs::is_regular_file(documento, ec)) {
    TLog::Log().Add("TMSWord: " + documento + " não encontrado", true);
    throw EMSWord("Documento não encontrado: " + nome);
  }
  try {
    office::configure(officeOptions());
    MsApp = std::make_unique<office::Office>();
    MsDoc.emplace(MsApp->open(documento));
  } catch (const office::EOfficeError& e) {
    TLog::Log().Add("TMSWord: " + documento + ": " + e.detail(), true);
    throw EMSWord("Não foi possível abrir " + nome + " no processador de texto");
  }
}

// Closes the document and gives the word processor back (a warm process waits for the next
// merge; one that failed is ended).
void TMSWord::encerrar() {
  MsDoc.reset();
  MsApp.reset();
}

}  // namespace apit8
