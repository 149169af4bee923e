#include "shared/uMesclagem.h"

#include <unistd.h>

#include <Poco/MD5Engine.h>

#include <cctype>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/db/Query.h"
#include "platform/files/FileFailure.h"
#include "platform/format/Base64.h"
#include "platform/format/Encoding.h"
#include "platform/report/Rtf.h"
#include "shared/ArquivoDeTrabalho.h"
#include "shared/DocumentFolder.h"
#include "shared/Frame.h"
#include "shared/Lib.h"
#include "shared/uEditorDeTexto.h"
#include "shared/uLog.h"
#include "shared/uMSWord.h"

namespace fs = std::filesystem;

namespace apit8 {

namespace {

constexpr double kPaginaLargura = 210, kPaginaAltura = 297, kMargem = 10;
constexpr report::Color kCinza = 0x808080, kPreto = 0x000000, kVerde = 0x2E9E3E;

// A document's file named in a message by its own name: the message may reach an answer, the
// folder it lies in never does.
std::string nomeDe(const fs::path& file) { return file.filename().string(); }

// M1: the template copied to Temp under the key, unless a copy exists. The copy is written to a
// work file and linked into place, which fails when the name is taken: a copy that another call
// made first is kept, and no reader ever sees half of one. The work file goes on every road.
fs::path copiarModelo(const PedidoDeMesclagem& p, const DocumentFolder& temp) {
  const std::string nomeCopia = p.chave + ".rtf";
  if (std::optional<fs::path> existente = temp.find(nomeCopia)) return *existente;

  const std::optional<fs::path> modelo = DocumentFolder::textos().find(p.documento + ".rtf");
  if (!modelo) throw EMesclagem(p.documento + ".rtf não encontrado!");
  const fs::path destino = temp.path(nomeCopia);
  std::error_code ec;
  fs::create_directories(destino.parent_path(), ec);
  if (!ec) {
    const ArquivoDeTrabalho tmp = ArquivoDeTrabalho::aoLadoDe(destino);
    fs::copy_file(*modelo, tmp.caminho(), fs::copy_options::overwrite_existing, ec);
    if (!ec && ::link(tmp.caminho().c_str(), destino.c_str()) != 0 && errno != EEXIST)
      ec.assign(errno, std::generic_category());
  }
  if (std::optional<fs::path> feito = temp.find(nomeCopia)) return *feito;
  // The template exists: the copy could not be made, and the answer says so in the service's
  // words; the log has the path and the system's reason.
  const EFileFailure falha = EFileFailure::of(FileAction::Write, "a cópia de " + p.documento + ".rtf", destino,
                                              ec ? ec : std::error_code(EIO, std::generic_category()));
  TLog::Log().Add("Mesclagem: " + falha.detail(), true);
  throw falha;
}

struct Campo {
  std::string nome, sql;
};

std::vector<Campo> camposDoEditor(db::Connection& conexao) {
  db::Query q("QryTemp", &conexao, "Select nomecampo,sql from editordetexto");
  q.open();
  std::vector<Campo> campos;
  for (q.first(); !q.eof(); q.next()) campos.push_back({q.field(0).asString(), q.field(1).asString()});
  q.close();
  return campos;
}

void exportar(office::Document& doc, const fs::path& arquivo, office::FileFormat formato) {
  try {
    if (formato == office::FileFormat::Pdf) {
      office::PdfOptions o;
      o.archive = true;
      o.author = "FastReport";
      o.subject = "FastReport PDF export";
      o.quality = 95;
      doc.saveAsPdf(arquivo, o);
    } else {
      doc.saveAs(arquivo, formato);
    }
  } catch (const office::EOfficeError& e) {
    TLog::Log().Add("Mesclagem: " + arquivo.string() + ": " + e.detail(), true);
    throw EMesclagem("Não foi possível exportar " + arquivo.filename().string());
  }
}

bool nomeDeModeloValido(std::string_view nome) {
  if (nome.find("..") != std::string_view::npos) return false;
  for (unsigned char c : nome)
    if (c == '\\' || c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

std::string lerArquivo(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    TLog::Log().Add("Mesclagem: " + file.string() + " não encontrado", true);
    throw EMesclagem(nomeDe(file) + " não encontrado!");
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sufixoAleatorio() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

std::string md5Hex(std::string_view bytes) {
  Poco::MD5Engine engine;
  engine.update(bytes.data(), static_cast<unsigned>(bytes.size()));
  return Poco::DigestEngine::digestToHex(engine.digest());
}

void verificarPedidoDeDocumento(std::string_view codigo, std::string_view nome) {
  const bool digitos = !codigo.empty() && codigo.size() <= 10 &&
                       std::all_of(codigo.begin(), codigo.end(), [](unsigned char c) { return std::isdigit(c); });
  if (!digitos) throw Refusal("O código do aluno \"" + std::string(codigo) + "\" não é um número inteiro");
  if (!nomeDeModeloValido(nome)) {
    std::string legivel(nome);
    for (char& c : legivel)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    throw EMesclagem(legivel + ".rtf não encontrado!");
  }
}

RespostaDeDocumento respostaDeDocumento(const std::string& codigo, const fs::path& pdf) {
  const std::string bytes = lerArquivo(pdf);
  return {codigo, pdf.filename().string(), format::Base64Encode(bytes), md5Hex(bytes)};
}

std::string blocoDeAssinatura(const AssinaturaDoDocumento& a, std::string_view logomarca) {
  report::RtfWriter rtf;
  if (!logomarca.empty()) rtf.picture(logomarca, 62, 23, 2);  // an unreadable logo is left out
  rtf.rule(kCinza, 2);
  rtf.paragraph({{a.titulo}}, 16, kCinza, 0.5);
  std::string numero = "Documento de número #qde-";
  numero += md5Hex(lerArquivo(a.rtfDoNumero));
  rtf.paragraph({{numero}}, 8, kCinza, 2);
  rtf.rule(kCinza, 2);
  rtf.paragraph({{"Assinatura"}}, 16, kPreto, 1.5);
  rtf.paragraph({{"\u2714"}}, 10, kVerde, 0);
  rtf.paragraph({{a.contratante}}, 10, kCinza, 0);
  rtf.paragraph({{"assinou como contratante"}}, 8, kCinza, 2);
  rtf.rule(kCinza, 1);
  // The values go in once each; none of them is searched for the tags that follow.
  const std::string data = dataPorExtenso(a.quando) + " às " + format::FormatDateTime("hh:nn:ss", a.quando);
  rtf.paragraph({{a.contratante + " assinou como contratante em " + data + ". Pontos de autenticacao: IP: " + a.ip +
                  ". Celular " + a.celular + " (via token "},
                 {a.token, true},
                 {")."}},
                8, kCinza, 0);
  return rtf.text();
}

std::vector<fs::path> mesclarDocumento(db::Connection& conexao, const PedidoDeMesclagem& p) {
  verificarPedidoDeDocumento(p.codigo, p.documento);
  const DocumentFolder temp = DocumentFolder::temp();
  for (const ExportacaoDoDocumento& e : p.exportacoes) temp.path(e.arquivo);  // refuses a bad name

  // M1: the copy (or the Temp file the operation starts from).
  fs::path copia;
  if (p.origem == PedidoDeMesclagem::Origem::Textos) {
    copia = copiarModelo(p, temp);
  } else {
    const std::optional<fs::path> f = temp.find(p.chave + ".rtf");
    if (!f) throw EMesclagem(p.chave + ".rtf não encontrado!");
    copia = *f;
  }

  // M3 and M4 need the database; they run before the office is leased.
  const std::vector<Campo> campos = camposDoEditor(conexao);

  office::configure(TMSWord::officeOptions());
  office::Office escritorio;
  office::Document doc = [&] {
    try {
      return escritorio.open(copia);
    } catch (const office::EOfficeError& e) {
      TLog::Log().Add("Mesclagem: " + copia.string() + ": " + e.detail(), true);
      throw EMesclagem("Não foi possível abrir " + nomeDe(copia));
    }
  }();
  doc.setPage(kPaginaLargura, kPaginaAltura, kMargem);

  // M3: the expressions of the tags that the document contains.
  std::vector<std::string> tags;
  for (const Campo& c : campos) tags.push_back("<" + c.nome + ">");
  const std::vector<bool> presente = doc.contains(tags);
  TEditorDeTexto editor;
  for (std::size_t i = 0; i < campos.size(); ++i) {
    if (!presente[i] || campos[i].sql.empty()) continue;
    editor.setSelect(editor.Select().empty() ? campos[i].sql : editor.Select() + ", " + campos[i].sql);
  }

  // M4: the merge query.
  db::Query qry("QryTemp", &conexao, editor.Script());
  qry.paramByName("codigo").setString(p.codigo);
  if (db::Param* ano = qry.params().find("Ano"))
    if (p.anoMesmoVazio || !p.ano.empty()) ano->setString(p.ano);
  qry.open();
  qry.first();
  std::string logomarca;
  if (qry.eof()) {
    if (p.exigeLinha) {
      TLog::Log().Add(qry.sql(), true);
      throw EMesclagem("Sem dados para listar");
    }
  } else {
    // M5: the first row's values; tags gone after it, so later rows would change nothing.
    std::vector<std::pair<std::string, std::string>> valores;
    for (std::size_t i = 0; i < qry.fieldCount(); ++i) {
      const db::Field& f = qry.field(i);
      const bool logo = format::UpperCase(f.name()) == "LOGOMARCA";
      if (logo && !f.isNull()) logomarca = f.asBytes();
      valores.emplace_back("<" + f.name() + ">", logo || f.isNull() ? std::string() : f.asString());
    }
    doc.replaceAll(valores);
  }
  qry.close();

  // M6: the signature block on a page of its own, from a work file that goes on every road.
  if (p.assinatura) {
    const std::string bloco = blocoDeAssinatura(*p.assinatura, logomarca);
    const ArquivoDeTrabalho arquivo = ArquivoDeTrabalho::aoLadoDe(temp.path(p.chave + "-assinatura.rtf"));
    {
      std::ofstream out(arquivo.caminho(), std::ios::binary | std::ios::trunc);
      out << bloco;
      out.close();
      if (!out) throw EMesclagem("Não foi possível gravar a assinatura de " + p.chave);
    }
    doc.append(arquivo.caminho());
  }

  // M7: the exports, in order.
  std::vector<fs::path> feitos;
  for (const ExportacaoDoDocumento& e : p.exportacoes) {
    const fs::path arquivo = temp.path(e.arquivo);
    exportar(doc, arquivo, e.formato);
    feitos.push_back(arquivo);
  }
  doc.close();
  return feitos;
}

}  // namespace apit8
