/*
 * Answers a list of student codes with one object per student: course data, photo and documents.
 * updateDados checks each code, starts a fresh joAluno and calls the three adicionar methods,
 * which write their keys into that shared member before it is moved into jaAluno. The queries and
 * working values are members too, so one object can serve only one call at a time. An exception in
 * one element ends the whole call, and no list is returned for the students already done.
 */
#include "apps/usmAlunoApp.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/image/Jpeg.h"
#include "shared/uDados.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Request values.

// Blanks and control characters removed at both ends.
std::string trimmed(const std::string& s) {
  // Compared as unsigned char, bytes from 128 up, as in accented letters, do not turn negative and
  // get cut off. A text of blanks alone gives an empty string.
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// The student code of a request: an optional minus sign and decimal digits, within the 32-bit
// range of the database's student codes.
int codigoDoAluno(const std::string& texto) {
  auto invalid = [&] { return std::invalid_argument("'" + texto + "' is not a valid integer value"); };
  std::size_t i = texto.empty() || texto[0] != '-' ? 0 : 1;
  // Refuses an empty text and a lone minus sign. At most ten digits keep value below 10^10, so the
  // loop cannot overflow; 2147483648 passes here and is refused by the range check below.
  if (i == texto.size() || texto.size() - i > 10) throw invalid();
  long long value = 0;
  for (; i < texto.size(); ++i) {
    if (texto[i] < '0' || texto[i] > '9') throw invalid();
    value = value * 10 + (texto[i] - '0');
  }
  if (texto[0] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) throw invalid();
  return static_cast<int>(value);
}

// The photo of a student: "<folder>/FotoAluno/<codigo>.jpg", when it is a file whose real place is
// the photo folder itself. `codigo` has passed codigoDoAluno, so it names no other folder; a link
// that leads out of the photo folder is not followed.
std::optional<fs::path> arquivoDaFoto(const std::string& pastaDoSite, const std::string& codigo) {
  const std::string pasta = trimmed(pastaDoSite);
  if (pasta.empty()) return std::nullopt;  // no site folder configured: no photos
  const fs::path fotos = fs::path(pasta) / "FotoAluno";
  const fs::path arquivo = fotos / (codigo + ".jpg");
  std::error_code ec;
  if (!fs::is_regular_file(arquivo, ec)) return std::nullopt;
  const fs::path realFotos = fs::canonical(fotos, ec);
  if (ec) return std::nullopt;
  const fs::path realArquivo = fs::canonical(arquivo, ec);
  if (ec) return std::nullopt;
  // Both sides are resolved, so a photo folder that is itself a link still matches. A 123.jpg that
  // links to /other/9.jpg has the parent /other and is refused here, although is_regular_file,
  // which follows links, accepted it.
  if (realArquivo.parent_path() != realFotos) {
    TLog::Log().Add("Foto do aluno " + codigo + " fora da pasta de fotos: " + realArquivo.string());
    return std::nullopt;
  }
  return arquivo;
}

json::Value textOrNull(const db::Field* field) {
  if (!field || field->isNull()) return json::Value();
  return json::Value(field->asString());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TsmAlunoApp::TsmAlunoApp() {
  // The database is chosen when the connection is about to open, not while this object is built.
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
}

void TsmAlunoApp::ConexaoBeforeConnect(db::Connection& sender) { useSchoolDatabase(sender); }

rest::ServerClass TsmAlunoApp::serverClass() {
  rest::ServerClass c("TsmAlunoApp");
  c.method("updateDados", &TsmAlunoApp::updateDados, {"Data"}, Road::Rest500);
  return c;
}

Answer TsmAlunoApp::updateDados(const json::Value& Data) {
  if (!Data.isArray()) throw std::invalid_argument("The body of updateDados must be a JSON array");
  arr2 = Data;
  jaAluno = json::Value::array();
  for (std::size_t i = 0; i < arr2.size(); ++i) {
    objeto = arr2[i];
    if (!objeto.isObject())
      throw std::invalid_argument("Element " + std::to_string(i + 1) + " of the body is not a JSON object");
    const json::Value* valor = objeto.find("codigo");
    if (!valor) throw std::invalid_argument("Element " + std::to_string(i + 1) + " of the body has no \"codigo\"");
    // The text is kept beside the number: for "007" the queries look up 7, while the answer
    // repeats "007" and the photo sought is 007.jpg.
    const std::string codigo = valor->asText();
    const int aluno = codigoDoAluno(codigo);

    joAluno = json::Value::object();
    joAluno.add("codigo", codigo);
    adicionarDados(aluno);
    adicionarFoto(codigo);
    adicionarDocumentos(aluno);
    jaAluno.push(std::move(joAluno));
  }
  return Answer::list(std::move(jaAluno));
}

void TsmAlunoApp::adicionarDados(int codigo) {
  // An earlier call that threw between open and close may have left the query open.
  QryDados.close();
  QryDados.paramByName("CODIGO").setInteger(codigo);
  QryDados.open();
  // A student without a row is no error: the same six keys are added with a default Value, so the
  // object keeps its shape.
  const bool temLinha = !QryDados.eof();
  static constexpr std::pair<const char*, const char*> kColunas[] = {{"curso", "CURSO"}, {"dcurso", "DCURSO"},
                                                                     {"turma", "TURMA"}, {"dturma", "DTURMA"},
                                                                     {"bloq", "BLOQ"},   {"cursoId", "CURSOID"}};
  for (const auto& [chave, coluna] : kColunas)
    joAluno.add(chave, temLinha ? textOrNull(&QryDados.fieldByName(coluna)) : json::Value());
  QryDados.close();
}

void TsmAlunoApp::adicionarFoto(const std::string& codigo) {
  TDados& dados = TDados::Dados();
  std::optional<fs::path> arquivo = arquivoDaFoto(dados.localApiT8(), codigo);
  if (!arquivo) {
    joAluno.add("foto", json::Value());
    return;
  }
  std::istringstream foto(image::recompressJpegFile(*arquivo, 100), std::ios::binary);
  joAluno.add("foto", dados.saveToBase64(foto));
}

void TsmAlunoApp::adicionarDocumentos(int codigo) {
  QryTemp.close();
  QryTemp.setSQL(forms::kDocumentosDoAluno);
  QryTemp.paramByName("CODIGO").setInteger(codigo);
  QryTemp.open();
  arr = json::Value::array();
  for (QryTemp.first(); !QryTemp.eof(); QryTemp.next()) {
    jo = json::Value::object();
    jo.add("descricao", QryTemp.fieldByName("DESCRICAO").asString());
    arr.push(std::move(jo));
  }
  QryTemp.close();
  o = json::Value::object();
  // Counted before arr is moved away on the next line. Without rows this gives totalCount 0 and an
  // empty data array.
  o.add("totalCount", json::Value(static_cast<std::int64_t>(arr.size())));
  o.add("data", std::move(arr));
  joAluno.add("documento", std::move(o));
}

}  // namespace apit8
