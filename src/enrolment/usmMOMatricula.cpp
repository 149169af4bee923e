// TsmMOMatricula: enrolment confirmation and contract.
#include "enrolment/usmMOMatricula.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "enrolment/usmMOCorreio.h"
#include "enrolment/usmMOLinhaDeFalha.h"
#include "enrolment/usmMOToken.h"
#include "platform/db/Claim.h"
#include "platform/db/Turn.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "platform/rest/CallContext.h"
#include "shared/DocumentFolder.h"
#include "shared/Lib.h"
#include "shared/Relogio.h"
#include "shared/uCrypto.h"
#include "shared/uDados.h"
#include "shared/uEmail.h"
#include "shared/uLog.h"
#include "shared/uMSWord.h"
#include "shared/uMesclagem.h"

namespace fs = std::filesystem;

namespace apit8 {

namespace {

const char* const kTokenErrado = "O token de validação está errado ou expirou: peça um novo token e tente novamente.";

std::optional<long long> numeroOuNulo(const std::string& texto) {
  long long n = 0;
  if (format::TryStrToInt(format::Trim(texto), n)) return n;
  return std::nullopt;
}

// An http or https address with a host, and nothing that could leave the attribute it goes in.
bool enderecoWeb(const std::string& url) {
  const std::string minusculo = format::LowerCase(url);
  std::size_t resto = 0;
  if (minusculo.rfind("https://", 0) == 0)
    resto = 8;
  else if (minusculo.rfind("http://", 0) == 0)
    resto = 7;
  else
    return false;
  if (url.size() <= resto || url[resto] == '/') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == '"' || c == '<' || c == '>' || c == 0x7F) return false;
  return true;
}

}  // namespace

void TsmMOMatricula::registrar(rest::ServerClass& c) {
  using T = TsmMOMatricula;
  c.method("updateGerarMatricula", &T::updateGerarMatricula, {"Data"}, Road::Message400.logged());
  c.method("updateGerarMatricula2", &T::updateGerarMatricula2, {"Data"}, Road::Message400.logged());
  c.method("updateLetivo", &T::updateLetivo, {"Data"}, Road::Message400);
  c.method("updateContratoPDF", &T::updateContratoPDF, {"Data"}, Road::Message400.logged());
  c.method("updateContrato", &T::updateContrato, {"Data"}, Road::Message400);
}

bool TsmMOMatricula::rematriculaRegistrada(std::int64_t aluno, const std::string& ano,
                                           std::optional<long long> operador) {
  db::Query& conta = form.QryContaRematricula;
  conta.open({{"codigo", static_cast<long long>(aluno)}, {"ano", ano}, {"operador", operador}});
  const bool registrada = conta.field(0).asLargeInt() > 0;
  conta.close();
  return registrada;
}

bool TsmMOMatricula::registrarRematricula(std::int64_t aluno, const std::string& ano,
                                          std::optional<long long> operador) {
  if (rematriculaRegistrada(aluno, ano, operador)) return false;
  form.QryInsRematricula.execSQL(
      {{"operador", operador}, {"codigo", static_cast<long long>(aluno)}, {"obs", "REMATRICULA " + ano}, {"ano", ano}});
  return true;
}

std::string TsmMOMatricula::chaveDaRematricula(std::int64_t aluno, const std::string& ano) {
  return chaveDaVez("rematricula", {std::to_string(aluno), ano});
}

TsmMOMatricula::Escola TsmMOMatricula::escola() {
  db::Query& q = form.QryEscola;
  q.open({});
  if (q.eof()) throw std::runtime_error("A tabela config não tem registro");
  Escola e;
  e.codigo = q.fieldByName("CODESCOLA").asInteger();
  e.ano = format::Trim(frame::campo(q, "ANO"));
  e.usuario = numeroOuNulo(frame::campo(q, "USUARIO"));
  e.emailCC = format::Trim(frame::campo(q, "EMAILCC"));
  q.close();
  if (e.ano.empty())
    throw std::runtime_error("A escola não tem o ano da rematrícula (tabela conf, id 12, coluna valor)");
  return e;
}

fs::path TsmMOMatricula::assinarContrato(const std::string& codigo, const std::string& chave, const std::string& ano,
                                         const std::string& ip, const std::string& cdv) {
  const DocumentFolder temp = DocumentFolder::temp();
  if (!temp.exists(chave + ".rtf")) throw EMesclagem(temp.path(chave + ".rtf").string() + " não foi encontrado.");
  const std::optional<ContratanteDoAno> parte = contratanteDoAno(token, std::stoll(codigo));
  if (!parte) throw Refusal("O aluno " + codigo + " não tem contratante no ano " + ano);
  PedidoDeMesclagem p;
  p.origem = PedidoDeMesclagem::Origem::Temp;
  p.documento = "contrato";
  p.chave = chave;
  p.codigo = codigo;
  p.ano = ano;
  p.anoMesmoVazio = true;
  p.exigeLinha = true;
  p.assinatura = AssinaturaDoDocumento{.contratante = parte->nome,
                                       .ip = ip,
                                       .celular = parte->celular,
                                       .token = cdv,
                                       .quando = relogio::agora(),
                                       .titulo = chave + ".pdf",
                                       .rtfDoNumero = temp.path(chave + ".rtf")};
  p.exportacoes = {{chave + ".pdf", office::FileFormat::Pdf}};
  return mesclarDocumento(Conexao, p).back();
}

void TsmMOMatricula::enviarContrato(const Escola& e, const std::string& codigo, const std::string& ip,
                                    const std::string& cdv, const std::string& banner) {
  const std::string chave = "contrato-" + codigo + "-" + e.ano;
  const fs::path pdf = assinarContrato(codigo, chave, e.ano, ip, cdv);
  if (e.emailCC.empty()) return;

  const CorreioDoAno c = correioDoAno(token, std::stoll(codigo));
  if (c.email.empty()) throw Refusal(kContratanteSemEmail);
  if (fs::exists(pdf))
    enviarCorreio({.para = {e.emailCC, c.email},
                   .assunto = format::UpperCase(c.escola + ": CONTRATO " + e.ano + " DE " + c.aluno),
                   .corpo = {"Sr(a). " + htmlEscape(primeiraPalavra(c.contratante)) + ",", "<br/>", "<br/>",
                             "Segue em anexo o contrato " + htmlEscape(e.ano) + " de " + htmlEscape(c.aluno) + ".",
                             "<p><img src=\"" + htmlEscape(banner) + "\" /></p>"},
                   .anexos = {pdf.string()}},
                  "GerarMatricula " + codigo);
}

Answer TsmMOMatricula::updateGerarMatricula(json::Value Data) {
  const frame::Fechar fechar{Conexao};
  const json::Value& corpo = corpoObjeto(Data);
  const std::string codigo = texto(corpo, "CODIGO");
  const std::int64_t aluno = inteiro("CODIGO", codigo);
  const std::string ip = texto(corpo, "ip");
  const std::string cdv = texto(corpo, "cdv");
  const std::string banner = texto(corpo, "banner");
  verificarPedidoDeDocumento(codigo, "contrato");
  if (!enderecoWeb(banner)) throw Refusal("O banner não é um endereço http ou https: " + banner);
  const Escola e = escola();

  // Read before the claim: an entry that is there now was made by an earlier call, one that
  // appears while this call waits was made by a call at the same moment.
  const bool confirmadaAntes = rematriculaRegistrada(aluno, e.ano, e.usuario);
  // The confirmation, the signature and the mail are made under a claim of the student's year: a
  // committed row, so that no transaction stays open for as long as the office and the mail
  // server take (a mail server that does not answer, its whole bound). A call that finds the claim
  // held came at the same moment as the call that makes the contract: it waits for it, as long as
  // a write waits for a held row, and then mails nothing.
  bool aoMesmoTempo = false, retomado = false;
  const std::optional<db::Claim> vez = contratoDoAno(aluno, e.ano, aoMesmoTempo, retomado);
  enum class Desfecho { TokenErrado, ConfirmadaAoMesmoTempo, Confirmada };
  const Desfecho desfecho = db::runInTurn(Conexao, chaveDaRematricula(aluno, e.ano), "GerarMatricula", [&] {
    // Checked in the turn, so that checks at the same moment never take each other's tries; a
    // wrong token's try is committed with the unit.
    if (!TokenDeAceite(Conexao, token).confere(aluno, cdv)) return Desfecho::TokenErrado;
    // The confirmation, once per student, year and operator; it stays whatever fails after it.
    if (registrarRematricula(aluno, e.ano, e.usuario)) {
      try {
        form.QryConfirmaLetivo.execSQL({{"codigo", static_cast<long long>(aluno)}, {"ano", e.ano}});
      } catch (const std::exception& falha) {
        TLog::Log().Add("GerarMatricula: a matrícula " + e.ano + " do aluno " + codigo +
                            " não foi marcada como confirmada: " + falha.what(),
                        true);
      }
    } else if (retomado) {
      // The call whose claim this one took over confirmed the year and ended before its contract
      // was mailed (or before it could say it was): this call makes and mails it.
      return Desfecho::Confirmada;
    } else if (!confirmadaAntes || aoMesmoTempo) {
      return Desfecho::ConfirmadaAoMesmoTempo;
    }
    return Desfecho::Confirmada;
  });
  if (desfecho == Desfecho::TokenErrado) throw Refusal(kTokenErrado);
  // Once the confirmation is committed; a failure here leaves it in place.
  if (desfecho == Desfecho::Confirmada && e.codigo != 61) enviarContrato(e, codigo, ip, cdv, banner);
  return Answer::okRequest();
}

std::optional<db::Claim> TsmMOMatricula::contratoDoAno(std::int64_t aluno, const std::string& ano, bool& aoMesmoTempo,
                                                       bool& retomado) {
  const std::string chave = chaveDaVez("contrato", {std::to_string(aluno), ano});
  // Its holder keeps it alive while the office and the mail server answer; one left by a host
  // that died is taken over once it is seen unbeaten, and this call then does what that one left.
  const office::OfficeOptions office = TMSWord::officeOptions();
  const TEmail::Prazos correio = TEmail::PrazosDoEnvio();
  const auto idade = std::chrono::ceil<std::chrono::seconds>(office.startTimeout + 3 * office.callTimeout) +
                     correio.conexao + 6 * correio.resposta + std::chrono::seconds(30);
  std::optional<db::Claim> vez = db::Claim::takeWhenFree(
      Conexao, chave, idade, fimDaEsperaPelaVez(),
      [&](const db::Claim::TakenOver& deixada) {
        retomado = true;
        TLog::Log().Add("GerarMatricula: o contrato " + ano + " do aluno " + std::to_string(aluno) +
                            " em andamento desde " + deixada.claimedAt + " (" + deixada.owner +
                            ") não terminou e foi retomado",
                        true);
      },
      &aoMesmoTempo, [] { return rest::CallContext::currentClientGone(); });
  if (!vez) throw Refusal(std::string(frame::kRegistroEmUso));
  return vez;
}

Answer TsmMOMatricula::updateGerarMatricula2(json::Value Data) {
  const frame::Fechar fechar{Conexao};
  const json::Value& corpo = corpoObjeto(Data);
  const std::int64_t aluno = chaveInteira(corpo, "CODIGO");
  const std::string ano = texto(corpo, "ANO");
  // Nothing is recorded for a student the school does not have.
  db::Query& existe = form.QryExisteAluno;
  existe.open({{"codigo", static_cast<long long>(aluno)}});
  const bool existente = existe.field(0).asLargeInt() > 0;
  existe.close();
  if (!existente) throw Refusal("O aluno " + std::to_string(aluno) + " não existe.");
  db::Query& usuario = form.QryUsuario;
  usuario.open({});
  const std::optional<long long> operador =
      usuario.eof() ? std::nullopt : numeroOuNulo(frame::campo(usuario, "USUARIO"));
  usuario.close();
  db::runInTurn(Conexao, chaveDaRematricula(aluno, ano), "GerarMatricula2", [&] {
    if (registrarRematricula(aluno, ano, operador))
      form.QryDtMatricula.execSQL({{"codigo", static_cast<long long>(aluno)}, {"ano", ano}});
  });
  return Answer::noContent();
}

Answer TsmMOMatricula::updateLetivo(json::Value Data) {
  const frame::Fechar fechar{Conexao};
  const json::Value& corpo = corpoObjeto(Data);
  const std::string anoTexto = texto(corpo, "ANO");
  const std::int64_t ano = inteiro("ANO", anoTexto);
  const std::int64_t aluno = chaveInteira(corpo, "CODIGO");
  const std::int64_t idcm = chaveInteira(corpo, "IDCM");
  db::StoredProc& sp = form.SpgerarLetivo;
  sp.prepare();
  sp.paramByName("codigo").setInteger(aluno);
  sp.paramByName("anoanterior").setString(std::to_string(ano - 1));
  sp.paramByName("ano").setString(std::to_string(ano));
  sp.paramByName("idcm").setInteger(idcm);
  sp.execProc();
  return Answer::okRequest();
}

Answer TsmMOMatricula::updateContratoPDF(json::Value Data) {
  const frame::Fechar fechar{Conexao};
  const json::Value& corpo = corpoObjeto(Data);
  const std::string codigo = texto(corpo, "CODIGO");
  const std::int64_t aluno = inteiro("CODIGO", codigo);
  const std::string ip = texto(corpo, "ip");
  const std::string dataHora = texto(corpo, "dataHora");
  const std::string cdv = texto(corpo, "cdv");
  verificarPedidoDeDocumento(codigo, "contrato");
  format::TDateTime quando = 0;
  if (!format::TryStrToDateTime(format::Trim(dataHora), quando, *format::current()))
    throw Refusal("'" + dataHora + "' não é uma data e hora válida (dd/mm/aaaa hh:nn:ss)");
  const Escola e = escola();
  if (!TokenDeAceite(Conexao, token).confere(aluno, cdv)) throw Refusal(kTokenErrado);
  assinarContrato(codigo, "contrato-" + codigo + "-" + e.ano, e.ano, ip, cdv);
  return Answer::okRequest();
}

Answer TsmMOMatricula::updateContrato(json::Value Data) {
  const frame::Fechar fechar{Conexao};
  const json::Value& corpo = corpoObjeto(Data);
  const std::string codigo = texto(corpo, "CODIGO");
  return comLinhaDeFalha(
      [&] {
        verificarPedidoDeDocumento(codigo, "contrato");
        if (!DocumentFolder::textos().exists("contrato.rtf")) throw EMesclagem("Contrato não encontrado!");
        const std::string ano = conf().anoRematricula(Configuracao::Coluna::Chave);
        const std::string chave = "contrato_" + codigo + "_" + ano;
        const DocumentFolder temp = DocumentFolder::temp();
        std::unique_ptr<TMSWord> word;
        if (!temp.exists(chave + ".rtf")) {
          const fs::path copia = temp.path(chave + ".rtf");
          {
            // Written whole under its name (a temporary file renamed), so no merge reads half of it.
            std::ifstream modelo(*DocumentFolder::textos().find("contrato.rtf"), std::ios::binary);
            std::ostringstream bytes;
            bytes << modelo.rdbuf();
            if (modelo) temp.write(chave + ".rtf", bytes.str());
          }
          if (!temp.exists(chave + ".rtf")) throw EMesclagem(copia.string() + " não encontrado!");
          std::error_code ec;
          try {
            word = std::make_unique<TMSWord>(Conexao, codigo, chave, ano);
          } catch (...) {
            // A merge that failed leaves no copy behind, so the next call merges again.
            fs::remove(copia, ec);
            throw;
          }
          if (!temp.exists(chave + ".pdf")) throw EMesclagem(temp.path(chave + ".pdf").string() + " não encontrado!");
        }
        json::Value o = json::Value::object();
        o.add("file_name", chave + ".pdf");
        if (conf().config().codigo != 206) {
          const std::optional<fs::path> pdf = temp.find(chave + ".pdf");
          o.add("content_base64", pdf ? TCrypto::Crypto().ConvertToBase64(pdf->string()) : std::string());
        }
        return Answer::okRequest(std::move(o));
      },
      [&](const std::string& m) { return "Contrato " + codigo + " [" + m + "]"; });
}

}  // namespace apit8
