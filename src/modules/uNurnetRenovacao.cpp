#include "modules/uNurnetRenovacao.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/db/Transaction.h"
#include "platform/format/Encoding.h"
#include "platform/office/Office.h"
#include "shared/ArquivoDeTrabalho.h"
#include "shared/DocumentFolder.h"
#include "shared/Lib.h"
#include "shared/Relogio.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uEmail.h"
#include "shared/uJson.h"
#include "shared/uLog.h"
#include "shared/uMesclagem.h"

namespace fs = std::filesystem;

namespace apit8 {

namespace {

const settings::Declare kSettings{
    {.section = "PortalRenewal",
     .key = "TemplateFolder",
     .meaning = "the folder of the renewal contracts' templates (none: apiT8.ini Path + \"Textos\")"},
    {.section = "PortalRenewal",
     .key = "SchoolMailbox",
     .meaning = "the school's mailbox that gets every renewal receipt"},
    {.section = "PortalRenewal",
     .key = "SupportMailbox",
     .meaning = "the support mailbox that gets every renewal receipt"},
    {.section = "PortalRenewal",
     .key = "LogoBaseURL",
     .meaning = "the school web site's address, before the logo's path in the renewal receipt"},
};

const char* const kContrato = "contrato.rtf";

// What a step that owes its contract and receipt answers: it is recorded, the family can call again.
const char* const kContratoNaoFeito =
    "A renovação foi registrada, mas o contrato não pôde ser feito; tente novamente mais tarde.";
const char* const kReciboNaoEnviado =
    "A renovação foi registrada, mas o contrato não pôde ser enviado; tente novamente mais tarde.";
// Who holds an owed row of apit8_reserva: kept ("!") until the request that makes the contract.
const char* const kDonoDoDevido = "!renovar: contrato e recibo por fazer";

// Where the templates are: the setting, else the school's Textos folder.
DocumentFolder pastaDosModelos() {
  const std::string pasta = DeploySettings::instance().read("PortalRenewal", "TemplateFolder");
  return pasta.empty() ? DocumentFolder::textos() : DocumentFolder(pasta);
}

// "descricao" up to its first blank; "" when it has none.
std::string primeiroNome(const std::string& descricao) {
  const std::size_t espaco = descricao.find(' ');
  return espaco == std::string::npos ? std::string() : descricao.substr(0, espaco);
}

}  // namespace

void TnurnetRenovacao::registrar(rest::ServerClass& c) {
  c.method("updaterenovar", &TnurnetRenovacao::updaterenovar, {"Data"}, Road::Message400.logged());
}

std::string TnurnetRenovacao::modeloDoGrupo(const std::string& grupo) {
  static const std::map<std::string, std::string> kModelos = {
      {"EUE", "Renovação Contratual da BRANEL de ESP. em EMERGENCIA E URGENCIA.rtf"},
      {"ETT", "Renovação Contratual da BRANEL de ESP. em ENFERMAGEM DO TRABALHO.rtf"},
      {"EHD", "Renovação Contratual da BRANEL de ESP. em HEMODIALISE.rtf"},
      {"ETI", "Renovação Contratual da BRANEL de ESP. em TERAPIA INTENSIVA.rtf"},
      {"ETC", "Renovação Contratual da BRANEL de Esp. em TOMOGRAFIA COMPUTADORIZADA.rtf"},
      {"TAC", "Renovação Contratual da BRANEL de Tec. em ANALISES CLINICAS.rtf"},
      {"TENF", "Renovação Contratual da BRANEL de Tec. em ENFERMAGEM.rtf"},
      {"TND", "Renovação Contratual da BRANEL de Tec. em NUTRICAO E DIETETICA.rtf"},
      {"TRAD", "Renovação Contratual da BRANEL de Tec. em RADIOLOGIA.rtf"},
      {"CLAF", "Renovação Contratual da BRANEL em ATENDENTE DE FARMACIA.rtf"},
      {"CEPE", "Renovação Contratual da BRANEL em CURSO LIVRE.rtf"},
      {"CLRF", "Renovação Contratual da BRANEL em CURSO LIVRE.rtf"},
  };
  const auto m = kModelos.find(grupo);
  return m == kModelos.end() ? kContrato : m->second;
}

std::string TnurnetRenovacao::chaveDaRenovacao(const std::string& modelo, std::int64_t codigo,
                                               format::TDateTime momento) {
  std::string nome = modelo;
  for (std::size_t p; (p = nome.find(".rtf")) != std::string::npos;) nome.erase(p, 4);
  return format::Trim(nome) + "-" + std::to_string(codigo) + format::FormatDateTime("ddmmyyyyhhnnss", momento);
}

Answer TnurnetRenovacao::updaterenovar(json::Value Data) {
  const Renovacao r = renovacaoDoCorpo(corpoObjeto(Data));
  const long long codigo = r.codigo;

  // The student's course and course group.
  db::Query& curso = form.QryCurso;
  curso.close();
  curso.open({{"codigo", codigo}});
  if (curso.eof()) throw Refusal("Grupo do curso não informado");
  curso.first();
  const long long idCurso = curso.fieldByName("IDCURSO").asLargeInt();
  const std::string grupo = frame::campo(curso, "GRUPODOCURSO");
  curso.close();

  const format::TDateTime agora = relogio::agora();
  const std::string devido = chaveDoDevido(r, idCurso);
  db::runInTransaction(Conexao, [&] { gravarEtapa(r, idCurso, devido, agora); });

  // The template of the course group, copied into the work folder under the renewal's key.
  const std::string modelo = modeloDoGrupo(grupo);
  const std::string chave = chaveDaRenovacao(modelo, r.codigo, agora);
  const std::optional<fs::path> origem = pastaDosModelos().find(modelo);
  if (!origem) throw std::runtime_error(modelo + " não encontrado.");
  // A step whose contract and receipt were made is answered as it was, and nothing is made again;
  // one that still owes them (made now, or failed before) gets them here, once.
  fazerSeDevido(devido, [&] {
    const std::optional<fs::path> pdf = fazerDocumento(r, *origem, chave);
    if (!pdf) throw Refusal(kContratoNaoFeito);
    if (!enviarRecibo(r, chave, *pdf, agora)) throw Refusal(kReciboNaoEnviado);
  });
  return Answer::ok();
}

std::string TnurnetRenovacao::chaveDoDevido(const Renovacao& r, long long idCurso) {
  return "renovar:" + std::to_string(r.codigo) + ":" + std::to_string(idCurso) + ":" + std::to_string(r.etapa);
}

// The owed row is locked for the whole of the work: an identical request waits for it, and then
// finds the row gone (done: nothing to make) or still there (failed: it tries in its turn). A
// process that dies while it holds the row leaves it owed, since its transaction is rolled back.
// Only taking the lock runs again on a conflict; the work itself, which leaves the database,
// runs once per turn.
void TnurnetRenovacao::fazerSeDevido(const std::string& devido, const std::function<void()>& fazer) {
  db::ConflictRetry retry(Conexao.params().conflictRetries, Conexao.params().lockTimeoutSeconds);
  for (;;) {
    db::Transaction transacao(Conexao);
    bool deve = false;
    try {
      db::Query& trava = form.QryTravaDevido;
      trava.close();
      trava.open({{"chave", devido}});
      deve = !trava.eof();
      trava.close();
    } catch (const db::EDatabaseError& e) {
      if (retry.again(e)) continue;
      throw;
    }
    if (!deve) {
      transacao.commit();
      return;
    }
    fazer();  // a failure rolls back: the row stays owed
    form.QryDocumentoFeito.execSQL({{"chave", devido}});
    transacao.commit();
    return;
  }
}

TnurnetRenovacao::Renovacao TnurnetRenovacao::renovacaoDoCorpo(const json::Value& corpo) {
  Renovacao r;
  // The code goes into file names: only a whole number, written back in digits.
  r.codigo = inteiro("codigo", chaveDoCorpo(corpo, "codigo"));
  r.etapa = inteiro("etapa", chaveDoCorpo(corpo, "etapa"));
  r.data = chaveDoCorpo(corpo, "data");
  r.descricao = chaveDoCorpo(corpo, "descricao");
  r.ip = chaveDoCorpo(corpo, "ip");
  r.city = chaveDoCorpo(corpo, "city");
  r.region = chaveDoCorpo(corpo, "region");
  r.country = chaveDoCorpo(corpo, "country");
  return r;
}

// The step, recorded (and committed) before anything else can fail: a new row, or the step's rows
// without a renewal date renewed, with a date and time already stored kept. A step whose rows all
// have their renewal date is left alone. The student's enrolments are locked first, so that
// renewals of one student look at the step one after the other, on any host: the second of two
// identical requests finds the row the first one made. A step renewed now owes its contract and
// receipt (`devido`), in the same transaction. Runs in the caller's transaction; it may run
// again on a concurrent change, so it does nothing outside the database.
void TnurnetRenovacao::gravarEtapa(const Renovacao& r, long long idCurso, const std::string& devido,
                                   format::TDateTime agora) {
  const db::Value hoje = db::Value::dateTime(std::trunc(agora)), momento = db::Value::dateTime(agora);
  const long long codigo = r.codigo, etapa = r.etapa;
  db::Query& trava = form.QryTravaAluno;
  trava.close();
  trava.open({{"codigo", codigo}});
  trava.close();

  db::Query& conta = form.QryContaEtapa;
  conta.close();
  conta.open({{"codigo", codigo}, {"idcurso", idCurso}, {"etapa", etapa}});
  const long long total = conta.fieldByName("TOTAL").asLargeInt();
  const long long renovadas = conta.fieldByName("RENOVADAS").asLargeInt();
  conta.close();
  if (total > 0 && renovadas == total) return;
  if (total > 0)
    form.QryAtualizaEtapa.execSQL(
        {{"codigo", codigo}, {"idcurso", idCurso}, {"etapa", etapa}, {"hoje", hoje}, {"agora", momento}});
  else
    form.QryInsereEtapa.execSQL({{"codigo", codigo},
                                 {"idcurso", idCurso},
                                 {"data", r.data},
                                 {"hoje", hoje},
                                 {"agora", momento},
                                 {"etapa", etapa}});
  // Renewed now: its contract and receipt are owed until a request makes them.
  form.QryDeveDocumento.execSQL({{"chave", devido}, {"dono", std::string(kDonoDoDevido)}});
}

std::optional<fs::path> TnurnetRenovacao::fazerDocumento(const Renovacao& r, const fs::path& modelo,
                                                         const std::string& chave) {
  // The call works on a copy of its own and renames it into place at the end, so two calls that
  // make the same key never write one file at the same time; the exports are renamed into place
  // as well.
  const DocumentFolder temp = DocumentFolder::temp();
  const std::string trabalho = chave + "~" + sufixoAleatorio();
  // The work copy goes on every road, unless it went into place.
  ArquivoDeTrabalho copia(temp.path(trabalho + ".rtf"));
  try {
    temp.write(trabalho + ".rtf", lerArquivo(modelo));
  } catch (const std::exception& e) {
    TLog::Log().Add("renovar: a cópia de " + modelo.filename().string() + " não foi feita: " + textoDaFalha(e).log,
                    true);
    return std::nullopt;
  }

  // The merge's values go in as plain text: nothing in them is evaluated or searched again.
  PedidoDeMesclagem mesclagem;
  mesclagem.origem = PedidoDeMesclagem::Origem::Temp;
  mesclagem.documento = chave;
  mesclagem.chave = trabalho;
  mesclagem.codigo = std::to_string(r.codigo);
  mesclagem.exportacoes = {{"o" + chave + ".rtf", office::FileFormat::Rtf}, {chave + ".pdf", office::FileFormat::Pdf}};
  std::optional<fs::path> pdf;
  try {
    pdf = mesclarDocumento(Conexao, mesclagem).back();
  } catch (const EMesclagem& e) {
    TLog::Log().Add("renovar: o documento " + chave + " não foi feito: " + e.what(), true);
  } catch (const office::EOfficeError& e) {
    TLog::Log().Add("renovar: o documento " + chave + " não foi feito: " + e.detail(), true);
  }
  // The copy, made or not, goes into place under the key, as a copy of the template does.
  std::error_code ec;
  fs::rename(copia.caminho(), temp.path(chave + ".rtf"), ec);
  if (ec)
    TLog::Log().Add("renovar: a cópia " + chave + ".rtf não foi posta no lugar: " + ec.message(), true);
  else
    copia.manter();
  return pdf;
}

bool TnurnetRenovacao::enviarRecibo(const Renovacao& r, const std::string& chave, const fs::path& pdf,
                                    format::TDateTime agora) {
  auto& s = DeploySettings::instance();
  std::string logo = s.read("PortalRenewal", "LogoBaseURL");
  while (!logo.empty() && logo.back() == '/') logo.pop_back();
  // Every value of the request or the database goes in as HTML text.
  std::vector<std::string> linhas = {
      "<!doctype html><html lang=\"en\"> <head>             <meta charset=\"UTF-8\"> </head>                     "
      "<style>  table { border-collapse: collapse; }  td, th { border: 1px solid; text-align: center; }</style>",
      "<body>",
      "<div style=\"text-align: center;\"><img width=\"80px\" height=\"73px\" src=\"" + htmlEscape(logo) +
          "/assets/site/images/logos/logo-branel.png\"/></div>",
      "<h3>Olá, " + htmlEscape(primeiroNome(r.descricao)) + "</h3>",
      "<p style=\"font-size: 18px\">Sua renovação de matrícula foi realizada com sucesso, fique atento a sua próxima "
      "data de renovação.</p>",
      "<table style=\"font-family: courier new;\">",
      "<tr>",
      "<td>&nbsp;ETAPA&nbsp;</td>",
      "<td>&nbsp;RENOVADO EM&nbsp;</td>",
      "<td>&nbsp;RENOVÁVEL ATÉ&nbsp;</td>",
      "</tr>"};
  // One row per step; the contracting party's address is the one of the last row.
  std::string email;
  db::Query& etapas = form.QryEtapas;
  etapas.close();
  etapas.open({{"codigo", static_cast<long long>(r.codigo)}});
  for (etapas.first(); !etapas.eof(); etapas.next()) {
    linhas.insert(linhas.end(), {"<tr>", "<td>" + htmlEscape(frame::campo(etapas, "ETAPA")) + "</td>",
                                 "<td>" + htmlEscape(frame::campo(etapas, "DATARENOVACAO")) + "</td>",
                                 "<td>" + htmlEscape(frame::campo(etapas, "RENOVAVELATE")) + "</td>", "</tr>"});
    email = frame::campo(etapas, "EMAIL");
  }
  etapas.close();
  linhas.insert(linhas.end(),
                {"</table>", "<hr/>", "<strong style=\"color: #777;\">IP</strong><br/>", htmlEscape(r.ip), "<hr/>",
                 "<strong style=\"color: #777;\">Localização</strong><br/>",
                 htmlEscape(r.city) + ", " + htmlEscape(r.region) + ", " + htmlEscape(r.country), "<hr/>",
                 "<strong style=\"color: #777;\">Hora</strong><br/>",
                 dataPorExtenso(agora) + ", " + format::FormatDateTime("hh:nn", agora), "</body>", "</html>"});

  // The two mailboxes, then the contracting party's address; empty entries are left out.
  std::string destinatarios;
  for (const std::string& d : {s.read("PortalRenewal", "SchoolMailbox"), s.read("PortalRenewal", "SupportMailbox"),
                               format::LowerCase(email)}) {
    const std::string e = format::Trim(d);
    if (e.empty()) continue;
    if (!destinatarios.empty()) destinatarios += ";";
    destinatarios += e;
  }

  // A receipt that did not go out is logged. One that the mail server did not take stays owed to the
  // step; one that this deployment cannot send at all (no mail account, nobody to send it to) is not
  // owed: no later call could send it, so the step answers as made.
  const ContaDeSuporte conta = contaDeSuporte();
  const char* semEnvio = conta.host.empty()      ? "não há conta de e-mail"
                         : destinatarios.empty() ? "não há destinatários"
                                                 : nullptr;
  if (semEnvio) {
    TLog::Log().Add("renovar: o recibo de " + chave + " não foi enviado: " + semEnvio, true);
    return true;
  }
  std::string falha;
  {
    try {
      TEmail mail(conta.user, conta.password, conta.host, TSmtpSecurity::StartTls, "NUR");
      if (!mail.Enviar(conta.from, destinatarios, "BRANEL - contrato do RM: " + std::to_string(r.codigo), linhas,
                       {pdf.string()}, TBodyKind::Html, TRecipientText::AddressList)) {
        falha = mail.Mensagem();
        for (const std::string& l : mail.LogErro()) falha += (falha.empty() ? "" : "; ") + l;
        if (falha.empty()) falha = "o servidor não aceitou a mensagem";
      }
    } catch (const std::exception& e) {
      falha = e.what();
    }
  }
  if (falha.empty()) return true;
  TLog::Log().Add("renovar: o recibo de " + chave + " não foi enviado: " + falha, true);
  return false;
}

}  // namespace apit8
