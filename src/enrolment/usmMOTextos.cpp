// TsmMOTextos: document downloads of the re-enrolment site.
#include "enrolment/usmMOTextos.h"

#include <optional>

#include "platform/db/Transaction.h"
#include "platform/format/Encoding.h"
#include "shared/DocumentFolder.h"
#include "shared/Settings.h"
#include "shared/uCrypto.h"
#include "shared/uDados.h"
#include "shared/uMesclagem.h"

namespace fs = std::filesystem;

namespace apit8 {

// Serves a student's merged documents as JSON with the file in base64, by two routes. The first
// looks in the Temp folder for a PDF under a key of document, student and year, and merges one
// only when none is there; a contract request also files the login link of the slip. The second
// looks for the student's log row of the document, and merges and records one only when there is
// none, so its answer is built from that row. Both check the request before they use the student
// code as a number or the document name in a file key.
json::Value TsmMOTextos::resposta(const RespostaDeDocumento& r) {
  json::Value o = json::Value::object();
  o.add("codigo", r.codigo);
  o.add("file_name", r.fileName);
  o.add("content_base64", r.base64);
  o.add("md5", r.md5);
  return o;
}

void TsmMOTextos::registrar(rest::ServerClass& c) {
  using T = TsmMOTextos;
  c.method("imptexto", &T::imptexto, {"codigo", "arquivo"}, Road::Message400.logged());
  c.method("imptexto2", &T::imptexto2, {"codigo", "descricao"}, Road::Message400.logged());
}

// Returns the template name without its extension. The default is "contrato"; schools 21 and 61
// choose by student and year, and an empty result means school 61 found no row for the student.
std::string TsmMOTextos::modeloDoContrato(const std::string& codigo, const std::string& ano) {
  const int escola = conf().config().codigo;
  std::string arquivo = "contrato.rtf";
  const long long aluno = std::stoll(codigo);
  if (escola == 21) {
    db::Query& q = form.qryContrato;
    q.open({{"codigo", aluno}, {"ano", ano}});
    // No row or a null field keeps the default. Lowercasing lets the case-sensitive removal below
    // match: "Contrato.RTF" becomes "contrato".
    if (!q.eof() && !q.field(0).isNull()) arquivo = format::LowerCase(q.field(0).asString());
    q.close();
  } else if (escola == 61) {
    const auto linha = conf().conf(12);
    // This year hides the parameter of the same name: school 61 looks the student up by the value
    // of conf 12, or by an empty year when that is absent.
    const std::string ano = format::Trim(linha && linha->valor ? *linha->valor : std::string());
    db::Query& q = form.qryCicloDoCurso;
    q.open({{"codigo", aluno}, {"ano", ano}});
    if (q.eof())
      arquivo.clear();
    else
      arquivo = format::Trim(q.field(0).asString()) == "1" ? "ContratoEducacaoInfantil.rtf"
                                                           : "ContratoEducacaoFundamental.rtf";
    q.close();
  }
  // Every ".rtf" removed, then trimmed.
  for (std::size_t at; (at = arquivo.find(".rtf")) != std::string::npos;) arquivo.erase(at, 4);
  return format::Trim(arquivo);
}

// The login link of the first instalment's slip, filed once per student and instalment. The link
// holds the party's web password, which the site's login page reads; it never goes to the log.
void TsmMOTextos::arquivarLinkDoBoleto(const std::string& codigo) {
  const long long aluno = std::stoll(codigo);
  db::Query& q = form.QryTemp2;
  q.open({{"codigo", aluno}});
  // No instalment means nothing to file, and the contract is still delivered.
  if (q.eof()) {
    q.close();
    return;
  }
  const std::string descricao = "BOLETO REMATRICULA " + q.fieldByName("ID").asString();
  const std::string link =
      linkDeLoginDoBoleto(enderecoDoSiteDaRematricula(), "/Rematricula", q.fieldByName("CODESCOLA").asString(),
                          q.fieldByName("CODIGO").asString(), q.fieldByName("PSENHANET").asString());
  // The row's values are copied into strings before the query closes, since the filing below runs
  // after that.
  const std::optional<std::string> usuario = frame::textoOuNulo(q.fieldByName("USR").asString());
  q.close();
  arquivarLinkUmaVez(
      form.QryContaArquivos, form.QryInsArquivo, aluno, descricao, [&] { return link; }, usuario);
}

Answer TsmMOTextos::imptexto(std::string codigo, std::string arquivo) {
  const frame::Fechar fechar{Conexao};
  verificarPedidoDeDocumento(codigo, arquivo);
  const bool contrato = format::LowerCase(arquivo) == "contrato";
  const std::string ano = conf().anoDaChave();
  const std::string chave = arquivo + "-" + codigo + "-" + ano;
  const DocumentFolder temp = DocumentFolder::temp();

  // The key keeps the name as it was sent: "contrato", student 123 and year 2025 look for
  // "contrato-123-2025.pdf". A PDF found here is returned without a new merge.
  std::optional<fs::path> pdf = temp.find(chave + ".pdf");
  if (!pdf) {
    PedidoDeMesclagem p;
    p.documento = contrato ? modeloDoContrato(codigo, ano) : arquivo;
    p.chave = chave;
    p.codigo = codigo;
    p.ano = ano;
    // The PDF must stay last, because back() takes the last exported path as the answer.
    p.exportacoes = {{"o" + chave + ".rtf", office::FileFormat::Rtf}, {chave + ".pdf", office::FileFormat::Pdf}};
    pdf = mesclarDocumento(Conexao, p).back();
  }
  json::Value reply = resposta(respostaDeDocumento(codigo, *pdf));
  // Runs for a reused PDF too. An exception here fails the request, but the PDF stays in Temp for
  // the next call.
  if (contrato) arquivarLinkDoBoleto(codigo);
  return Answer::okRequest(std::move(reply));
}

json::Value TsmMOTextos::linhaDoLog(long long id) {
  db::Query& q = form.QryLogDocumentoId;
  q.open({{"id", id}});
  json::Value o = frame::row(q, form.kLogDocumento);
  const db::Field& assinado = q.fieldByName("ARQUIVOASSINADO");
  // The signed file wins whenever its column is not null; the original is used only for a null.
  const std::string arquivo = assinado.isNull() ? q.fieldByName("ARQUIVOORIGINAL").asString() : assinado.asString();
  q.close();
  o.add("content_base64", arquivo.empty() ? std::string() : TCrypto::Crypto().ConvertToBase64(arquivo));
  return o;
}

Answer TsmMOTextos::imptexto2(std::string codigo, std::string descricao) {
  verificarPedidoDeDocumento(codigo, descricao);
  const long long aluno = std::stoll(codigo);
  const std::string nome = format::UpperCase(descricao);
  // The student's log row of this document, when there is one.
  auto registrado = [&]() -> std::optional<long long> {
    db::Query& busca = form.QryLogDocumento;
    busca.open({{"codigo", aluno}, {"descricao", nome}});
    std::optional<long long> id;
    if (!busca.eof()) id = busca.fieldByName("ID").asLargeInt();
    busca.close();
    return id;
  };
  // A recorded document is answered from its row, with no merge.
  if (const std::optional<long long> id = registrado()) return Answer::direct(200, json::writeEscaped(linhaDoLog(*id)));

  const std::string ano = conf().anoDaChave();
  const std::string chave = descricao + "-" + codigo + "-" + ano;
  PedidoDeMesclagem p;
  p.documento = descricao;
  p.chave = chave;
  p.codigo = codigo;
  p.ano = ano;
  p.exportacoes = {{"o" + chave + ".rtf", office::FileFormat::Rtf}, {"o" + chave + ".pdf", office::FileFormat::Pdf}};
  // Merged before the transaction opens, so the student's row is not locked while the document is
  // made.
  const fs::path pdf = mesclarDocumento(Conexao, p).back();

  // Recorded once, behind the student's row lock: a request that made the same document at the
  // same moment and recorded it first leaves this one its row, answered as a later request is.
  const std::string anoDoLog = conf().anoRematricula(Configuracao::Coluna::Valor);
  struct Registro {
    long long id;
    bool novo;
  };
  const Registro registro = db::runInTransaction(Conexao, [&]() -> Registro {
    form.QryTravaAluno.open({{"codigo", aluno}});
    form.QryTravaAluno.close();
    // Looked up again under the lock, because another request may have inserted the row since the
    // first lookup.
    if (const std::optional<long long> id = registrado()) return {*id, false};
    const long long id = Conexao.nextKey("logrematricula");
    form.QryInsLogDocumento.execSQL(
        {{"id", id}, {"codigo", aluno}, {"ano", anoDoLog}, {"descricao", nome}, {"arquivooriginal", pdf.string()}});
    return {id, true};
  });
  // 201 only when this call inserted the row; otherwise 200 with the row that was already there.
  return Answer::direct(registro.novo ? 201 : 200, json::writeEscaped(linhaDoLog(registro.id)));
}

}  // namespace apit8
