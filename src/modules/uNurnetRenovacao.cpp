#include "modules/uNurnetRenovacao.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/format/Encoding.h"
#include "platform/office/Office.h"
#include "shared/DocumentFolder.h"
#include "shared/Lib.h"
#include "shared/Relogio.h"
#include "shared/Settings.h"
#include "shared/uDados.h"
#include "shared/uEmail.h"
#include "shared/uLog.h"
#include "shared/uMesclagem.h"

namespace fs = std::filesystem;

namespace apit8 {

namespace {

const settings::Declare kSettings{
    {.section = "PortalRenewal", .key = "TemplateFolder",
     .meaning = "the folder of the renewal contracts' templates (none: apiT8.ini Path + \"Textos\")"},
    {.section = "PortalRenewal", .key = "SchoolMailbox", .meaning = "the school's mailbox that gets every renewal receipt"},
    {.section = "PortalRenewal", .key = "SupportMailbox", .meaning = "the support mailbox that gets every renewal receipt"},
    {.section = "PortalRenewal", .key = "LogoBaseURL",
     .meaning = "the school web site's address, before the logo's path in the renewal receipt"},
};

const char* const kContrato = "contrato.rtf";

std::string lerArquivo(const fs::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw std::runtime_error("Não foi possível ler " + arquivo.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sufixoDaChamada() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

// Where the templates are: the setting, else the school's Textos folder.
DocumentFolder pastaDosModelos() {
  const std::string pasta = DeploySettings::instance().read("PortalRenewal", "TemplateFolder");
  return pasta.empty() ? DocumentFolder::textos() : DocumentFolder(pasta);
}

struct Pedido {
  std::string codigoTexto;
  std::int64_t codigo = 0;
  std::int64_t etapa = 0;
  std::string data, descricao, ip, city, region, country;
};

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
  const json::Value& corpo = corpoObjeto(Data);
  Pedido p;
  p.codigoTexto = chaveDoCorpo(corpo, "codigo");
  // The code goes into file names: only a whole number, written back in digits.
  p.codigo = inteiro("codigo", p.codigoTexto);
  p.etapa = inteiro("etapa", chaveDoCorpo(corpo, "etapa"));
  p.data = chaveDoCorpo(corpo, "data");
  p.descricao = chaveDoCorpo(corpo, "descricao");
  p.ip = chaveDoCorpo(corpo, "ip");
  p.city = chaveDoCorpo(corpo, "city");
  p.region = chaveDoCorpo(corpo, "region");
  p.country = chaveDoCorpo(corpo, "country");
  const long long codigo = p.codigo;

  // The student's course and course group.
  db::Query& curso = form.QryCurso;
  curso.close();
  curso.open({{"codigo", codigo}});
  if (curso.eof()) throw Refusal("Grupo do curso não informado");
  curso.first();
  const long long idCurso = curso.fieldByName("IDCURSO").asLargeInt();
  const std::string grupo = frame::campo(curso, "GRUPODOCURSO");
  curso.close();

  // The step, recorded before anything else can fail (each statement commits by itself).
  const format::TDateTime agora = relogio::agora();
  const db::Value hoje = db::Value::dateTime(std::trunc(agora)), momento = db::Value::dateTime(agora);
  db::Query& conta = form.QryContaEtapa;
  conta.open({{"codigo", codigo}, {"idcurso", idCurso}, {"etapa", static_cast<long long>(p.etapa)}});
  const bool gravada = conta.fieldByName("TOTAL").asLargeInt() > 0;
  conta.close();
  if (!gravada)
    form.QryInsereEtapa.execSQL({{"codigo", codigo},
                                 {"idcurso", idCurso},
                                 {"data", p.data},
                                 {"hoje", hoje},
                                 {"agora", momento},
                                 {"etapa", static_cast<long long>(p.etapa)}});
  else
    form.QryAtualizaEtapa.execSQL(
        {{"codigo", codigo}, {"idcurso", idCurso}, {"etapa", static_cast<long long>(p.etapa)}, {"hoje", hoje}, {"agora", momento}});

  // The template of the course group, copied into the work folder under the renewal's key.
  const std::string modelo = modeloDoGrupo(grupo);
  const std::string chave = chaveDaRenovacao(modelo, p.codigo, agora);
  const std::optional<fs::path> origem = pastaDosModelos().find(modelo);
  if (!origem) throw std::runtime_error(modelo + " não encontrado.");

  // The call works on a copy of its own and renames it into place at the end, so two calls that
  // make the same key never write one file at the same time; the exports are renamed into place
  // as well.
  const DocumentFolder temp = DocumentFolder::temp();
  const std::string trabalho = chave + "~" + sufixoDaChamada();
  try {
    temp.write(trabalho + ".rtf", lerArquivo(*origem));
  } catch (const std::exception& e) {
    TLog::Log().Add("renovar: a cópia de " + modelo + " não foi feita: " + e.what(), true);
    return Answer::ok();
  }
  struct NoLugar {
    fs::path de, para;
    ~NoLugar() {
      std::error_code ec;
      fs::rename(de, para, ec);
      if (ec) fs::remove(de, ec);
    }
  } noLugar{temp.path(trabalho + ".rtf"), temp.path(chave + ".rtf")};

  PedidoDeMesclagem mesclagem;
  mesclagem.origem = PedidoDeMesclagem::Origem::Temp;
  mesclagem.documento = chave;
  mesclagem.chave = trabalho;
  mesclagem.codigo = std::to_string(p.codigo);
  mesclagem.exportacoes = {{"o" + chave + ".rtf", office::FileFormat::Rtf}, {chave + ".pdf", office::FileFormat::Pdf}};
  fs::path pdf;
  try {
    pdf = mesclarDocumento(Conexao, mesclagem).back();
  } catch (const EMesclagem& e) {
    TLog::Log().Add("renovar: o documento " + chave + " não foi feito: " + e.what(), true);
    return Answer::ok();
  } catch (const office::EOfficeError& e) {
    TLog::Log().Add("renovar: o documento " + chave + " não foi feito: " + e.what(), true);
    return Answer::ok();
  }

  // The receipt: the steps of the student's courses, the client's address and place, the moment.
  auto& s = DeploySettings::instance();
  std::string logo = s.read("PortalRenewal", "LogoBaseURL");
  while (!logo.empty() && logo.back() == '/') logo.pop_back();
  std::vector<std::string> corpoDoRecibo = {
      "<!doctype html><html lang=\"en\"> <head>             <meta charset=\"UTF-8\"> </head>                     "
      "<style>  table { border-collapse: collapse; }  td, th { border: 1px solid; text-align: center; }</style>",
      "<body>",
      "<div style=\"text-align: center;\"><img width=\"80px\" height=\"73px\" src=\"" + htmlEscape(logo) +
          "/assets/site/images/logos/logo-branel.png\"/></div>",
      "<h3>Olá, " + htmlEscape(primeiroNome(p.descricao)) + "</h3>",
      "<p style=\"font-size: 18px\">Sua renovação de matrícula foi realizada com sucesso, fique atento a sua próxima "
      "data de renovação.</p>",
      "<table style=\"font-family: courier new;\">",
      "<tr>",
      "<td>&nbsp;ETAPA&nbsp;</td>",
      "<td>&nbsp;RENOVADO EM&nbsp;</td>",
      "<td>&nbsp;RENOVÁVEL ATÉ&nbsp;</td>",
      "</tr>"};
  std::string email;
  db::Query& etapas = form.QryEtapas;
  etapas.close();
  etapas.open({{"codigo", codigo}});
  for (etapas.first(); !etapas.eof(); etapas.next()) {
    corpoDoRecibo.insert(corpoDoRecibo.end(),
                         {"<tr>", "<td>" + htmlEscape(frame::campo(etapas, "ETAPA")) + "</td>",
                          "<td>" + htmlEscape(frame::campo(etapas, "DATARENOVACAO")) + "</td>",
                          "<td>" + htmlEscape(frame::campo(etapas, "RENOVAVELATE")) + "</td>", "</tr>"});
    email = frame::campo(etapas, "EMAIL");
  }
  etapas.close();
  corpoDoRecibo.insert(corpoDoRecibo.end(),
                       {"</table>", "<hr/>", "<strong style=\"color: #777;\">IP</strong><br/>", htmlEscape(p.ip), "<hr/>",
                        "<strong style=\"color: #777;\">Localização</strong><br/>",
                        htmlEscape(p.city) + ", " + htmlEscape(p.region) + ", " + htmlEscape(p.country), "<hr/>",
                        "<strong style=\"color: #777;\">Hora</strong><br/>",
                        dataPorExtenso(agora) + ", " + format::FormatDateTime("hh:nn", agora), "</body>", "</html>"});

  // The two mailboxes, then the contracting party's address; empty entries are left out.
  std::string destinatarios;
  for (const std::string& d : {s.read("PortalRenewal", "SchoolMailbox"), s.read("PortalRenewal", "SupportMailbox"),
                               format::LowerCase(format::Trim(email))}) {
    const std::string e = format::Trim(d);
    if (e.empty()) continue;
    if (!destinatarios.empty()) destinatarios += ";";
    destinatarios += e;
  }

  const std::string host = s.read("SupportMail", "Host");
  std::string falha;
  if (host.empty()) {
    falha = "não há conta de e-mail";
  } else if (destinatarios.empty()) {
    falha = "não há destinatários";
  } else {
    try {
      TEmail mail(s.read("SupportMail", "User"), s.read("SupportMail", "Password"), host, TSmtpSecurity::StartTls, "NUR");
      if (!mail.Enviar(s.read("SupportMail", "From"), destinatarios, "BRANEL - contrato do RM: " + std::to_string(p.codigo),
                       corpoDoRecibo, {pdf.string()}, TBodyKind::Html, TRecipientText::AddressList)) {
        falha = mail.Mensagem();
        for (const std::string& l : mail.LogErro()) falha += (falha.empty() ? "" : "; ") + l;
      }
    } catch (const std::exception& e) {
      falha = e.what();
    }
  }
  if (!falha.empty()) TLog::Log().Add("renovar: o recibo de " + chave + " não foi enviado: " + falha, true);
  return Answer::ok();
}

}  // namespace apit8
