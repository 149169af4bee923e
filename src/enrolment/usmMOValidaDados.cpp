// TsmMOValidaDados: the re-enrolment gate.
//
// Every value of the request is bound. The columns of the options come from the school's option
// rows (conf 28 and 29); each must be a column of alunoletivo that the catalogue knows, and is
// written as the catalogue spells it, quoted. School data placed inside the HTML messages (the
// names of the pending documents) is escaped; the contact texts are HTML of the deployment's own.
#include "enrolment/usmMOValidaDados.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "enrolment/usmMOAluno.h"
#include "platform/db/Catalog.h"
#include "platform/format/Encoding.h"
#include "platform/format/FormatSettings.h"
#include "shared/Lib.h"
#include "shared/uLog.h"

namespace apit8 {

namespace {

// The schools whose debt check counts the overdue instalments of every year.
bool contaTodosOsAnos(int escola) { return escola == 14 || escola == 92 || escola == 65; }

}  // namespace

void TsmMOValidaDados::registrar(rest::ServerClass& c) {
  c.method("updateValidaDados", &TsmMOValidaDados::updateValidaDados, {"Data"}, Road::Message400);
}

db::Query& TsmMOValidaDados::abrir(db::Query& q, db::NamedValues valores) {
  vSQL = q.sql();
  q.open(valores);
  return q;
}

Answer TsmMOValidaDados::updateValidaDados(json::Value Data) {
  const frame::Fechar fechar{Conexao};
  const std::int64_t codigo = chaveInteira(corpoObjeto(Data), "CODIGO");
  try {
    verificar(codigo);
    return Answer::okRequest(opcoes(codigo));
  } catch (const std::exception& e) {
    TLog::Log().Add(e.what(), true);
    std::string linha = vSQL;  // one line in the log
    for (char& c : linha)
      if (c == '\n' || c == '\r') c = ' ';
    TLog::Log().Add(linha, true);
    throw;
  }
}

void TsmMOValidaDados::verificar(std::int64_t codigo) {
  const long long aluno = codigo;
  vSQL = "select first 1 codigo, ic_prematricula from config";
  const int escola = conf().config().codigo;
  const std::string contato = TsmMOAluno::contato(escola);

  const std::optional<long long> usuario = conf().usuarioOnlineNumero();
  db::Query& obstaculos = abrir(painel.QryObstaculos, {{"codigo", aluno}, {"usuario", usuario}});
  if (obstaculos.fieldByName("USUARIO").asLargeInt() == 0) throw Refusal("Informe o usuário da matrícula on-line");

  if (escola == 11)
    throw Refusal("<strong>Matricula online não disponível!</strong>" + contato + " para realizar o agendamento.");

  db::Query& vagas = abrir(registro.QryVagas, {{"codigo", aluno}});
  if (vagas.eof() || vagas.field(0).asLargeInt() < 1)
    throw Refusal("<strong>Capacidade do curso esgotada, vagas indisponível neste momento!</strong>");

  if (obstaculos.fieldByName("BLOQUEADO").asLargeInt() > 0)
    throw Refusal("<strong>ALUNO BLOQUEADO!</strong><p>" + contato + "</p>");

  std::int64_t debitos = 0;
  if (contaTodosOsAnos(escola)) {
    debitos = obstaculos.fieldByName("PENDENTE").asLargeInt();
  } else {
    const std::string ano = format::Trim(conf().anoRematricula(Configuracao::Coluna::Valor));
    long long anoNumero = 0;
    if (!format::TryStrToInt(ano, anoNumero))
      throw std::runtime_error("O ano da rematrícula (tabela conf, id 12) não é um número: \"" + ano + "\"");
    debitos = abrir(form.QryDebitoDoAno, {{"codigo", aluno}, {"ano", std::to_string(anoNumero - 1)}})
                  .fieldByName("DEBITOS")
                  .asLargeInt();
  }
  if (debitos > 0) throw Refusal("No momento sua matrícula on-line não está disponível, " + contato);

  if (escola == 65) {
    std::string lista;
    db::Query& documentos = abrir(form.QryDocumentos, {{"codigo", aluno}});
    for (documentos.first(); !documentos.eof(); documentos.next()) {
      if (!lista.empty()) lista += ", ";
      lista += format::Trim(documentos.field(0).asString());
    }
    if (!lista.empty())
      throw Refusal(
          "<p>No momento sua matrícula on-line não está disponível.</p><strong>O(s) seguinte(s) documento(s) não "
          "foram entregue(s): </strong>" +
          htmlEscape(format::UpperCase(lista)) + "<br/><p>" + contato + "</p>");
  }
}

json::Value TsmMOValidaDados::opcoes(std::int64_t codigo) {
  json::Value resposta = json::Value::object();
  db::Query& linhas = abrir(form.QryOpcoes, {});
  std::vector<std::string> colunas;
  std::string lista;
  for (linhas.first(); !linhas.eof(); linhas.next()) {
    const std::string id = linhas.fieldByName("ID").asString();
    resposta.add("col" + id, linhas.fieldByName("VALOR").asString());
    const std::string chave = format::Trim(linhas.fieldByName("CHAVE").asString());
    if (colunas.empty()) colunas = db::tableColumns(Conexao, "ALUNOLETIVO");
    const std::optional<std::string> coluna = db::catalogName(chave, colunas);
    if (!coluna)
      throw Refusal("A opção " + id + " (tabela conf) não indica uma coluna de alunoletivo: \"" + chave + "\"");
    if (!lista.empty()) lista += ",";
    lista += db::quotedIdentifier(*coluna) + " as op" + id;
  }
  if (lista.empty()) return resposta;

  const std::string ano = conf().anoRematricula(Configuracao::Coluna::Chave);
  db::Query& escolhas = form.QryEscolhas;
  escolhas.setSQL("select first 1 " + lista + " from alunoletivo where codigo = :codigo and ano = :ano order by id");
  escolhas.declare("codigo", db::ParamType::Integer);
  escolhas.declare("ano", db::ParamType::String);
  vSQL = lista;
  escolhas.open({{"codigo", static_cast<long long>(codigo)}, {"ano", ano}});
  for (std::size_t i = 0; i < escolhas.fieldCount(); ++i) {
    const db::Field& f = escolhas.field(i);
    resposta.add(format::LowerCase(f.name()), escolhas.eof() ? std::string() : f.asString());
  }
  return resposta;
}

}  // namespace apit8
