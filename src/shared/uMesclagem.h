// The merge of a document template with one student's data, shared by the modules that make
// contracts and terms: the template copied into the document folder (Temp) under the document's
// key, the tags of table editordetexto that it contains filled from one merge query, an optional
// signature block on a last page of its own, and the exports (RTF and PDF) beside the copy.
//
//   PedidoDeMesclagem p;
//   p.documento = "contrato"; p.chave = "contrato-1234-2025"; p.codigo = "1234"; p.ano = "2025";
//   p.exportacoes = {{"ocontrato-1234-2025.rtf", office::FileFormat::Rtf},
//                    {"contrato-1234-2025.pdf", office::FileFormat::Pdf}};
//   mesclarDocumento(Conexao, p);
//
// Tags ("<" + editordetexto.nomecampo + ">") are found with letter case ignored, also when
// formatting runs split them, and every occurrence takes the first merge row's value as plain
// text: braces, backslashes, square brackets and tag-like text in a value stay literal and are
// never searched again. A tag that the table does not know stays in the document. The school's
// logo (column LOGOMARCA) only fills the signature block's picture; a <LOGOMARCA> tag becomes
// empty text.
//
// The page is A4 portrait with 10 mm margins. PDFs are PDF/A-2b (tagged, fonts embedded). Every
// file is written through a temporary file renamed into place; the copy of the template is made
// without replacing one that exists, so a copy once made is used unchanged.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Connection.h"
#include "platform/format/FormatSettings.h"
#include "platform/office/Office.h"

namespace apit8 {

// Who accepted the document, when, from where, with which token: the signature block.
struct AssinaturaDoDocumento {
  std::string contratante;  // the contracting party's name
  std::string ip;
  std::string celular;
  std::string token;
  format::TDateTime quando = 0;
  std::string titulo;                 // the signed PDF's file name
  std::filesystem::path rtfDoNumero;  // the RTF whose MD5 is the document number
};

struct ExportacaoDoDocumento {
  std::string arquivo;  // bare file name in Temp
  office::FileFormat formato;
};

struct PedidoDeMesclagem {
  enum class Origem { Textos, Temp };
  Origem origem = Origem::Textos;  // the Textos template (copied first) or the Temp copy
  std::string documento;           // the template's name, without ".rtf"
  std::string chave;               // the document key: name-code-year
  std::string codigo;              // the student's code, digits
  std::string ano;                 // bound to :Ano when the query has it ...
  bool anoMesmoVazio = false;      // ... and not empty, unless this is set
  bool exigeLinha = false;         // a merge query without a row fails ("Sem dados para listar")
  std::optional<AssinaturaDoDocumento> assinatura;
  std::vector<ExportacaoDoDocumento> exportacoes;
};

// A document that cannot be made; the message is for the user.
class EMesclagem : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The guards of a document request, before any file is touched: a student code that is not all
// digits raises Refusal (400); a document name with "\", "/", "..", NUL or another control
// character names no template and raises EMesclagem(nome + ".rtf não encontrado!").
void verificarPedidoDeDocumento(std::string_view codigo, std::string_view nome);

// Runs the merge; the exported files' paths, in the order asked. Raises EMesclagem (template or
// copy missing, no merge row, an export that failed), Refusal (the guards) or the database's
// error.
std::vector<std::filesystem::path> mesclarDocumento(db::Connection& conexao, const PedidoDeMesclagem& pedido);

// The document reply of a PDF: codigo, file_name, content_base64, md5 (of the same bytes).
struct RespostaDeDocumento {
  std::string codigo, fileName, base64, md5;
};
RespostaDeDocumento respostaDeDocumento(const std::string& codigo, const std::filesystem::path& pdf);

// The whole file's bytes; EMesclagem(path + " não encontrado!") when it can't be read.
std::string lerArquivo(const std::filesystem::path& file);
// A fresh random part for the name of a work file (decimal digits).
std::string sufixoAleatorio();

// MD5 (lower-case hex) of bytes.
std::string md5Hex(std::string_view bytes);

// The signature block as an RTF document (exposed for the tests).
std::string blocoDeAssinatura(const AssinaturaDoDocumento& a, std::string_view logomarca);

}  // namespace apit8
