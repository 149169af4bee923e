// TsmMOAceite: token acceptance of documents.
#include "enrolment/usmMOAceite.h"

#include "enrolment/usmMOCorreio.h"
#include "enrolment/usmMOTextos.h"
#include "enrolment/usmMOToken.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/DocumentFolder.h"
#include "shared/Lib.h"
#include "shared/Relogio.h"
#include "shared/uLog.h"
#include "shared/uMesclagem.h"

namespace fs = std::filesystem;

namespace apit8 {

namespace {

Answer retorno(bool certo) {
  json::Value o = json::Value::object();
  o.add("return", certo);
  return Answer::direct(200, json::writePlain(o));
}

}  // namespace

void TsmMOAceite::registrar(rest::ServerClass& c) {
  using T = TsmMOAceite;
  c.method("updateVerTexto", &T::updateVerTexto, {"Data"}, Road::Message400.logged());
  c.method("updateValidarTexto", &T::updateValidarTexto, {"Data"}, Road::Message400.logged());
}

TsmMOAceite::Banco TsmMOAceite::banco(const std::string& nome) {
  const std::string n = format::LowerCase(nome);
  if (n == "conexao") return Banco::Escola;
  if (n == "bd002") return Banco::Segundo;
  throw BodyShapeError("\"connection\" deve ser Conexao ou BD002, não \"" + nome + "\"");
}

Answer TsmMOAceite::updateVerTexto(json::Value Data) {
  const frame::Fechar fechar{Conexao, BD002};
  const json::Value& corpo = corpoObjeto(Data);
  const Banco b = banco(texto(corpo, "connection"));
  const std::string descricao = texto(corpo, "descricao");
  const std::string arquivo = texto(corpo, "Arquivo");

  const std::int64_t aluno = alunoPorNome(form(b), descricao);
  const std::string codigo = std::to_string(aluno);
  verificarPedidoDeDocumento(codigo, arquivo);
  TokenDeAceite(conexao(b), form(b)).exigirEnvioNoLimite(aluno);  // past the bounds, nothing is made
  const std::string ano = configuracao(b).anoDaChave();
  const std::string chave = arquivo + "-" + codigo + "-" + ano;

  // The document: the PDF of imptexto when there is one, else merged from the template.
  std::optional<fs::path> pdf = DocumentFolder::temp().find(chave + ".pdf");
  if (!pdf) {
    PedidoDeMesclagem p;
    p.documento = arquivo;
    p.chave = chave;
    p.codigo = codigo;
    p.ano = ano;
    p.exportacoes = {{"o" + chave + ".rtf", office::FileFormat::Rtf}, {"o" + chave + ".pdf", office::FileFormat::Pdf}};
    pdf = mesclarDocumento(conexao(b), p).back();
  }
  json::Value reply = TsmMOTextos::resposta(respostaDeDocumento(codigo, *pdf));

  const std::optional<ContratanteDoAno> parte = contratanteDoAno(form(b), aluno);
  if (!parte) throw Refusal("O aluno " + codigo + " não tem contratante no ano da rematrícula");
  const std::string token = TokenDeAceite(conexao(b), form(b)).paraEnviar(aluno);

  // The token goes to the party alone.
  const std::string rotulo = "VerTexto " + codigo;
  if (parte->email)
    enviarCorreio({.para = {*parte->email},
                   .assunto = parte->escola + ": Token de validação",
                   .corpo = {"Sr(a). " + htmlEscape(primeiraPalavra(parte->nome)) + ",", "<br/>",
                             "<b>Seu token de validação é " + token + "</b>"}},
                  rotulo);
  else
    TLog::Log().Add(rotulo + ": o contratante não tem e-mail; o token vai só por SMS", true);
  if (parte->celular.empty())
    TLog::Log().Add(rotulo + ": o contratante não tem celular; o token não vai por SMS", true);
  else
    enviarSms(parte->celular, "Seu token de validação é " + token + "\r" + parte->escola, rotulo);
  return Answer::okRequest(std::move(reply));
}

Answer TsmMOAceite::updateValidarTexto(json::Value Data) {
  const frame::Fechar fechar{Conexao, BD002};
  const json::Value& corpo = corpoObjeto(Data);
  const Banco b = banco(texto(corpo, "connection"));
  const std::string descricao = texto(corpo, "descricao");
  const std::string digitado = texto(corpo, "token");
  const std::string arquivo = texto(corpo, "arquivo");
  const std::string ip = texto(corpo, "ip");
  const std::string introducao = texto(corpo, "texto");

  const std::int64_t aluno = alunoPorNome(form(b), descricao);
  const std::string codigo = std::to_string(aluno);
  verificarPedidoDeDocumento(codigo, arquivo);
  if (!TokenDeAceite(conexao(b), form(b)).confere(aluno, digitado)) return retorno(false);

  const std::string ano = format::Trim(configuracao(b).anoRematricula(Configuracao::Coluna::Valor));
  const std::string chave = arquivo + "-" + codigo + "-" + ano;
  const DocumentFolder temp = DocumentFolder::temp();
  if (!temp.exists(chave + ".rtf"))
    throw EMesclagem(temp.path(chave + ".rtf").string() + " não encontrado! Abra o documento antes de assiná-lo.");
  const std::optional<ContratanteDoAno> parte = contratanteDoAno(form(b), aluno);
  if (!parte) throw Refusal("O aluno " + codigo + " não tem contratante no ano " + ano);

  PedidoDeMesclagem p;
  p.origem = PedidoDeMesclagem::Origem::Temp;
  p.documento = arquivo;
  p.chave = chave;
  p.codigo = codigo;
  p.ano = ano;
  p.anoMesmoVazio = true;
  p.assinatura = AssinaturaDoDocumento{.contratante = parte->nome,
                                       .ip = ip,
                                       .celular = parte->celular,
                                       .token = digitado,
                                       .quando = relogio::agora(),
                                       .titulo = chave + "_assinado.pdf",
                                       .rtfDoNumero = temp.path("o" + chave + ".rtf")};
  p.exportacoes = {{chave + "_assinado.pdf", office::FileFormat::Pdf}};
  const fs::path assinado = mesclarDocumento(conexao(b), p).back();

  const CorreioDoAno c = correioDoAno(form(b), aluno);
  if (c.email.empty()) throw Refusal(kContratanteSemEmail);
  enviarCorreio({.para = {c.email, c.copias},
                 .assunto = format::UpperCase(c.escola) + ":" + chave,
                 .corpo = {"Sr(a). " + htmlEscape(primeiraPalavra(c.contratante)) + ",", "<br/>", "<br/>",
                           htmlEscape(introducao) + " de " + htmlEscape(c.aluno) + "."},
                 .anexos = {assinado.string()}},
                "ValidarTexto " + codigo);
  return retorno(true);
}

}  // namespace apit8
