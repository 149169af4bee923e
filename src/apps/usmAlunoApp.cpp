#include "apps/usmAlunoApp.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

// libjpeg needs FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "shared/uDados.h"
#include "shared/uJson.h"
#include "shared/uLog.h"

namespace apit8 {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// JPEG pictures: decoded to pixels and compressed again with libjpeg.

// Pictures above this many pixels are refused rather than decoded into memory.
constexpr unsigned long long kMaxPixels = 100'000'000;

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to the
// routine that started the work, with the decoder's message kept here.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool cutOff;  // the data ended before the picture did (a warning to libjpeg)
};

void alunoJpegError(j_common_ptr info) {
  auto* failure = reinterpret_cast<JpegFailure*>(info->err);
  (*info->err->format_message)(info, failure->message);
  std::longjmp(failure->jump, 1);
}

void alunoJpegMessage(j_common_ptr) {}

void alunoJpegEmit(j_common_ptr info, int level) {
  auto* failure = reinterpret_cast<JpegFailure*>(info->err);
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) failure->cutOff = true;
}

void installFailure(JpegFailure& failure, jpeg_error_mgr*& err) {
  err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = alunoJpegError;
  failure.manager.output_message = alunoJpegMessage;
  failure.manager.emit_message = alunoJpegEmit;
  failure.message[0] = '\0';
  failure.cutOff = false;
}

// A picture as rows of samples, top row first, `components` samples a pixel.
struct Picture {
  std::vector<unsigned char> samples;
  unsigned width = 0;
  unsigned height = 0;
  int components = 0;
  J_COLOR_SPACE colorSpace = JCS_RGB;
};

// Decodes the JPEG data into `picture`: grey pictures stay grey, CMYK pictures stay CMYK, every
// other picture becomes RGB. On failure, false with the decoder's message. No object with a
// destructor is created in this frame after setjmp: the decoder leaves it by longjmp.
bool decodeJpeg(const std::string& data, Picture& picture, std::string& message) {
  jpeg_decompress_struct info;
  JpegFailure failure;
  installFailure(failure, info.err);
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&info);
    message = failure.message;
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE: info.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: info.out_color_space = JCS_CMYK; break;
    default: info.out_color_space = JCS_RGB; break;
  }
  jpeg_start_decompress(&info);
  picture.width = info.output_width;
  picture.height = info.output_height;
  picture.components = info.output_components;
  picture.colorSpace = info.out_color_space;
  if (static_cast<unsigned long long>(picture.width) * picture.height > kMaxPixels) {
    jpeg_destroy_decompress(&info);
    message = "the picture is too large";
    return false;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * picture.components;
  try {
    picture.samples.resize(rowBytes * picture.height);
  } catch (...) {
    jpeg_destroy_decompress(&info);
    throw;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = picture.samples.data() + static_cast<std::size_t>(info.output_scanline) * rowBytes;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (failure.cutOff) {
    message = "the picture's data end before the picture does";
    return false;
  }
  return true;
}

// Where the compressor puts its output: a buffer that libjpeg allocates with malloc. It lives in
// the caller's frame, so that it is still valid after a longjmp.
struct CompressedBuffer {
  unsigned char* data = nullptr;
  unsigned long size = 0;
  ~CompressedBuffer() { std::free(data); }
};

// Compresses the picture as a baseline JPEG at the given quality (0 to 100) into `out`. On
// failure, false with the encoder's message. As in decodeJpeg, nothing with a destructor lives in
// this frame.
bool encodeJpeg(const Picture& picture, int quality, CompressedBuffer& out, std::string& message) {
  jpeg_compress_struct info;
  JpegFailure failure;
  installFailure(failure, info.err);
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    message = failure.message;
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out.data, &out.size);
  info.image_width = picture.width;
  info.image_height = picture.height;
  info.input_components = picture.components;
  info.in_color_space = picture.colorSpace;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * picture.components;
  while (info.next_scanline < info.image_height) {
    auto row = const_cast<JSAMPROW>(picture.samples.data() +
                                    static_cast<std::size_t>(info.next_scanline) * rowBytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// The JPEG file loaded and compressed again at the given quality, as the bytes of a JPEG file.
// std::system_error when the file cannot be read, std::runtime_error when it holds no JPEG
// picture that can be read.
std::string recompressJpegFile(const fs::path& file, int quality) {
  // Messages name the file only: they reach the caller, the folder is the server's business.
  const std::string name = file.filename().string();
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot open the photo " + name);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::system_error(errno, std::generic_category(), "cannot read the photo " + name);

  Picture picture;
  std::string message;
  if (!decodeJpeg(data, picture, message))
    throw std::runtime_error("The photo " + name + " is no JPEG picture that can be read: " + message);
  CompressedBuffer out;
  if (!encodeJpeg(picture, quality, out, message))
    throw std::runtime_error("The photo " + name + " cannot be compressed again: " + message);
  return std::string(reinterpret_cast<const char*>(out.data), out.size);
}

// ---------------------------------------------------------------------------------------------
// Request values.

// Blanks and control characters removed at both ends.
std::string trimmed(const std::string& s) {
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
  Conexao.setBeforeConnect([this](db::Connection& c) { ConexaoBeforeConnect(c); });
}

void TsmAlunoApp::ConexaoBeforeConnect(db::Connection& sender) { useSchoolDatabase(sender); }

rest::ServerClass TsmAlunoApp::serverClass() {
  rest::ServerClass c("TsmAlunoApp", [] { return std::make_unique<TsmAlunoApp>(); });
  c.method("updateDados", &TsmAlunoApp::updateDados, {"Data"});
  return c;
}

std::string TsmAlunoApp::updateDados(const json::Value& Data) {
  if (!Data.isArray()) throw std::invalid_argument("The body of updateDados must be a JSON array");
  arr2 = Data;
  jaAluno = json::Value::array();
  for (std::size_t i = 0; i < arr2.size(); ++i) {
    objeto = arr2[i];
    if (!objeto.isObject())
      throw std::invalid_argument("Element " + std::to_string(i + 1) + " of the body is not a JSON object");
    const json::Value* valor = objeto.find("codigo");
    if (!valor)
      throw std::invalid_argument("Element " + std::to_string(i + 1) + " of the body has no \"codigo\"");
    const std::string codigo = valor->asText();
    const int aluno = codigoDoAluno(codigo);

    joAluno = json::Value::object();
    joAluno.add("codigo", codigo);
    adicionarDados(aluno);
    adicionarFoto(codigo);
    adicionarDocumentos(aluno);
    jaAluno.push(std::move(joAluno));
  }
  return TJson::Json().listaToString(std::move(jaAluno));
}

void TsmAlunoApp::adicionarDados(int codigo) {
  QryDados.close();
  QryDados.paramByName("CODIGO").setInteger(codigo);
  QryDados.open();
  const bool temLinha = !QryDados.eof();
  static constexpr std::pair<const char*, const char*> kColunas[] = {
      {"curso", "CURSO"}, {"dcurso", "DCURSO"}, {"turma", "TURMA"},
      {"dturma", "DTURMA"}, {"bloq", "BLOQ"},   {"cursoId", "CURSOID"}};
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
  std::istringstream foto(recompressJpegFile(*arquivo, 100), std::ios::binary);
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
  o.add("totalCount", json::Value(static_cast<std::int64_t>(arr.size())));
  o.add("data", std::move(arr));
  joAluno.add("documento", std::move(o));
}

}  // namespace apit8
